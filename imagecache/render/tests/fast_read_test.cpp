// Reads that are not high-quality, of plates nothing has loaded yet (the
// pool's threads are off, so no prefetch step ran before the request: what
// a busy machine leaves the first request of a file) or that one prefetch
// step loaded in part: at every zoom they show the whole plate where it
// is, within what their quality says, on the first request and on
// repeated ones; never the paper alone or a part of the plate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagecache/render/tests/fast_read_util.h"
#include "imagefiles/opener/image_file_opener.h"

using namespace fast_read;

namespace {

const double kZero[2] = {0.0, 0.0};

class FastReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TEST_FOLDER;
    plates = new std::vector<Plate>(MakePlates(*folder));
  }
  static void TearDownTestSuite() {
    delete plates;
    delete folder;
  }

  static inline TEST_FOLDER* folder = nullptr;
  static inline std::vector<Plate>* plates = nullptr;
};

// One request: a new renderer over the pool's open file, the whole plate
// at `ry` plate lines per output line, in grey (single separation black).
struct Request {
  std::unique_ptr<IMAGEREADER> reader;
  Rectangle rect;
  int quality = 0;
  std::vector<double> means;
};

Request Render(ImageFilePool& pool, const CompositeImage& set, double ry, bool highQuality) {
  Request r;
  r.reader = createImageFileReader(pool, 1);
  r.reader->SetSingleSepBlack(1);
  r.reader->AddChannel(*const_cast<CompositeImage&>(set).Channel(0), 0, 0, nullptr, kZero, 0, kZero,
                       kZero);
  const double resolution = kDotsPerMm / ry;
  r.reader->SetView(resolution, resolution, 0xFFFFFF, false, 3);
  const int side = int(std::lround(kSide / ry));
  r.rect = Rectangle{0, 0, side, side};
  std::vector<uint8_t> rgb(size_t(side) * size_t(side) * 3);
  r.quality = r.reader->ReadArea(r.rect, rgb.data(), highQuality, std::nullopt);
  r.means = LineMeans(rgb, side, side);
  return r;
}

TEST_F(FastReadTest, FirstAndRepeatedRequestsShowTheWholePlate) {
  ASSERT_FALSE(plates->empty()) << "convert or tiffcp failed";
  // 2.4 lines per output line: one line per 432-line strip would be 213
  // times coarser; 4.7 and 20: one line per strip or tile is shown.
  for (const Plate& plate : *plates) {
    for (double ry : {2.4, 4.7, 20.0}) {
      for (int prefetchSteps : {0, 1}) {
        SCOPED_TRACE(std::string(plate.name) + ", " + std::to_string(ry) + " lines per line, " +
                     std::to_string(prefetchSteps) + " prefetch steps");
        auto owner = ThreadlessPool();
        ImageFilePool& pool = *owner;
        auto set = GetFileFormat(pool, AnsiToWide(plate.path).c_str(), kZero, 0);
        ASSERT_EQ(set->ChannelCount(), 1);
        std::vector<Request> fast;
        {
          // The file is placed (and so loadable) once a renderer holds it.
          auto holder = createImageFileReader(pool, 1);
          holder->AddChannel(*set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
          for (int i = 0; i < prefetchSteps; ++i) LoadStep(pool);
          fast.push_back(Render(pool, *set, ry, false));
          fast.push_back(Render(pool, *set, ry, false));
        }
        const Request exact = Render(pool, *set, ry, true);
        EXPECT_EQ(exact.quality, 0);
        for (size_t i = 0; i < fast.size(); ++i) {
          // At least two plate lines for the area, each where it lies.
          EXPECT_LT(fast[i].quality * 2, fast[i].rect.Height()) << "request " << i + 1;
          EXPECT_EQ(Misdrawn(fast[i].means, exact.means, fast[i].quality), "")
              << "request " << i + 1 << " at quality " << fast[i].quality;
        }
      }
    }
  }
}

// A fast read of a loaded plate reports no coarser quality and then shows
// what the high-quality read shows, byte for byte, also in the output lines
// and columns that hold the image's bottom and right edges, where the
// plate's size is not a multiple of the output's box: whole areas, and
// bands that begin at the edge line or just below it (whose resampled
// lines still reach into the image).
TEST(FastReadEdges, QualityZeroEqualsTheHighQualityReadAtTheEdges) {
  TEST_FOLDER folder;
  struct Case {
    const char* name;
    const char* command;  // writes the plate to "%s"
    int width, height;
    double ratios[4];  // plate lines per output line
  };
  const Case cases[] = {
      {"8-bit LZW 256 x 256 tiles (convert, tiffcp)",
       "convert -size 1501x2003 gradient:white-black -colorspace Gray -type Grayscale -depth 8 "
       "-units PixelsPerInch -density 300 -compress LZW 'TIFF:%s.source' && "
       "tiffcp -c lzw -t -w 256 -l 256 '%s.source' '%s'",
       1501,
       2003,
       {2003.0 / 607.2, 2.7, 5.3, 1.5}},
      {"G4 in 64-line strips (netpbm)",
       "pgmramp -diag 2401 3003 | pamditherbw -cluster4 | pamtopnm | pnmtotiff -g4 "
       "-rowsperstrip 64 -xresolution 254 -yresolution 254 -resolutionunit inch > '%s'",
       2401,
       3003,
       {3003.0 / 1385.0, 4.4, 9.7, 1.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / ("plate" + std::to_string(c.width) + ".tif");
    std::string command = c.command;
    for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, path);
    ASSERT_EQ(std::system(("(" + command + ") 2>/dev/null").c_str()), 0) << command;
    auto owner = ThreadlessPool();
    ImageFilePool& pool = *owner;
    auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kZero, 0);
    ASSERT_EQ(set->ChannelCount(), 1);
    auto holder = createImageFileReader(pool, 1);
    holder->AddChannel(*set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
    ASSERT_EQ(pool.Entries().size(), 1u);
    ImageFileEntry* entry = pool.Entries().front();
    for (int i = 0; i < 100000 && !entry->Pyramid(0).Complete(); ++i) LoadStep(pool);
    ASSERT_TRUE(entry->Pyramid(0).Complete());
    double resolution[2];
    entry->Reader()->GetResolution(resolution, true);
    for (double ratio : c.ratios) {
      const int width = int(std::ceil(c.width / ratio)) + 2;
      const int height = int(std::ceil(c.height / ratio)) + 2;
      const int edge = int(c.height / ratio);  // the output line of the last plate line
      const Rectangle areas[] = {{0, 0, width, height},
                                 {width / 2, edge, width, height},
                                 {0, edge - 1, width, edge + 1},
                                 {0, edge + 1, width, height}};
      for (const Rectangle& area : areas) {
        SCOPED_TRACE(std::to_string(ratio) + " lines per line, lines " + std::to_string(area.y0) +
                     " to " + std::to_string(area.y1));
        std::vector<uint8_t> read[2];
        int quality[2];
        for (int hq : {1, 0}) {
          auto reader = createImageFileReader(pool, 1);
          reader->SetSingleSepBlack(1);
          reader->AddChannel(*set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
          reader->SetView(resolution[0] / ratio, resolution[1] / ratio, 0xFFFFFF, false, 3);
          read[hq].resize(size_t(area.Width()) * size_t(area.Height()) * 3);
          quality[hq] = reader->ReadArea(area, read[hq].data(), hq == 1, std::nullopt);
        }
        EXPECT_EQ(quality[1], 0);
        ASSERT_EQ(quality[0], 0);
        size_t differ = 0, first = read[0].size();
        for (size_t k = 0; k < read[0].size(); ++k) {
          if (read[0][k] == read[1][k]) continue;
          ++differ;
          first = std::min(first, k);
        }
        EXPECT_EQ(differ, 0u) << "first at line "
                              << first / 3 / size_t(area.Width()) + size_t(area.y0) << ", column "
                              << first / 3 % size_t(area.Width()) << ": fast "
                              << int(read[0][first]) << ", high quality " << int(read[1][first]);
      }
    }
  }
}

}  // namespace
