// Reads that are not high-quality, of plates nothing has loaded yet (the
// pool's threads are off, so no prefetch step ran before the request: what
// a busy machine leaves the first request of a file) or that one prefetch
// step loaded in part: at every zoom they show the whole plate where it
// is, within what their quality says, on the first request and on
// repeated ones; never the paper alone or a part of the plate.
#include <gtest/gtest.h>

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
        ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        });
        pool.SetThreadsEnabled(false);
        auto set = GetFileFormat(pool, AnsiToWide(plate.path).c_str(), kZero, 0);
        ASSERT_EQ(set->ChannelCount(), 1);
        std::vector<Request> fast;
        {
          // The file is placed (and so loadable) once a renderer holds it.
          auto holder = createImageFileReader(pool, 1);
          holder->AddChannel(*set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
          for (int i = 0; i < prefetchSteps; ++i) {
            pool.Prefetcher().Step(nullptr);
            while (pool.ReadStep()) {
            }
          }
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

}  // namespace
