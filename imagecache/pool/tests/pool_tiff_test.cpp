// Real TIFF files made by libtiff's tiffcp and ImageMagick's convert, read
// through the pool (TIFFIMAGEFILE behind the opener seam) into pyramids:
// level 0 must equal libtiff's own decoding, every coarser level the box
// averages computed here from the level before.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/pool_test_util.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

// The opener passed to each pool: every name the pool selects is opened as a TIFF file, with the
// distortion handed on.
std::unique_ptr<IMAGEFILE> OpenTiff(const char16_t* name, const double distortion[2]) {
  return std::make_unique<TIFFIMAGEFILE>(name, distortion);
}

// Writes the shared source image into the work folder only when it is not there yet, so later
// cases and runs reuse it; 1-bit sources are 2100x1700, others 8-bit 1500x1300.
std::string Source(int bits) {
  std::string path = codectest::WorkPath(bits == 1 ? "pool_source1.tif" : "pool_source8.tif");
  if (!std::filesystem::exists(path)) {
    codectest::WriteTiff(
        path,
        bits == 1 ? codectest::MakeBilevel(2100, 1700, 3) : codectest::MakeGrey(1500, 1300, 4),
        1000);
  }
  return path;
}

// Places the decoded image at (x0, y0) so that Grid::At takes the same absolute coordinates as the
// pyramid; 1-bit rows are packed with the leftmost pixel in the top bit, so pixel 10 is bit 5 of
// byte 1.
pooltest::Grid AsGrid(const codectest::Image& image, int64_t x0, int64_t y0) {
  pooltest::Grid g;
  g.x0 = x0;
  g.y0 = y0;
  g.width = image.width;
  g.height = image.height;
  g.v.resize(size_t(image.width) * size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width; ++x) {
      g.v[size_t(y) * size_t(image.width) + size_t(x)] =
          image.bitsPerSample == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
    }
  }
  return g;
}

struct Case {
  const char* name;
  int bits;
  // Used as a printf format, so it must hold exactly two %s, filled in that order.
  const char* command;  // %s: source, %s: output
  bool threads;
};

TEST(PoolTiff, LevelsOfFilesMadeByLibtiffAndImageMagick) {
  const Case cases[] = {
      {"g4_strips.tif", 1, "tiffcp -c g4 -r 64 %s %s", false},
      {"lines.tif", 1, "tiffcp -c none %s %s", false},
      {"packbits_tiles.tif", 1, "tiffcp -c packbits -t -w 256 -l 128 %s %s", false},
      {"lzw_predictor.tif", 8, "tiffcp -c lzw:2 -r 32 %s %s", false},
      {"lzw_tiles.tif", 8, "tiffcp -c lzw -t -w 256 -l 64 %s %s", false},
      {"g4_threads.tif", 1, "tiffcp -c g4 -r 100 %s %s", true},
      {"magick.tif", 8, "convert %s -compress LZW -define tiff:rows-per-strip=50 %s", false}};
  const double offsets[][2] = {{0.0, 0.0}, {-0.3, 0.7}};
  for (const Case& c : cases) {
    // The tool is the command up to its first space, such as tiffcp or convert; a missing tool
    // skips the case instead of failing it.
    const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!codectest::HaveTool(tool.c_str())) {
      std::printf("%s is not installed: %s skipped\n", tool.c_str(), c.name);
      continue;
    }
    const std::string out = codectest::WorkPath(c.name);
    char command[1024];
    std::snprintf(command, sizeof command, c.command, Source(c.bits).c_str(), out.c_str());
    ASSERT_TRUE(codectest::RunCommand(command)) << command;
    // libtiff decodes the file (tiles through tiffcp into strips first).
    const std::string oracle = out + ".strips.tif";
    ASSERT_TRUE(codectest::RunCommand("tiffcp -c none -s -r 1000 " + out + " " + oracle));
    const codectest::Image decoded = codectest::ReadTiffImage(oracle);
    const std::u16string path = AnsiToWide(out);

    // Each case gets its own pool; only the case marked threads lets the block-read thread do the
    // reads.
    ImageFilePool pool(&OpenTiff);
    pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
    pool.SetThreadsEnabled(c.threads);
    for (const auto& offset : offsets) {
      EntryRef e(pool, pool.selectImageFile(path.c_str(), offset, nullptr));
      double resolution[2];
      e->Reader()->GetResolution(resolution, true);
      // The offset is scaled by the file's resolution and rounded to whole pixels: at a resolution
      // of 300, -0.3 gives X = -90.
      const int64_t X = std::llround(offset[0] * resolution[0]);
      const int64_t Y = std::llround(offset[1] * resolution[1]);
      // Without threads, LoadEntry reads on the test thread through ReadStep.
      pooltest::LoadEntry(pool, *e.get(), !c.threads);
      TilePyramid& pyramid = e->Pyramid(0);
      EXPECT_TRUE(pyramid.Complete()) << c.name;
      EXPECT_EQ(pooltest::CompareLevels(pyramid, AsGrid(decoded, X, Y), c.bits == 1,
                                        e->Reader()->Polarity(), X, Y),
                "")
          << c.name << " at " << offset[0] << "," << offset[1];
    }
    // Each EntryRef was released at the end of its offset's loop, so the pool holds no entries
    // here.
    EXPECT_TRUE(pool.Shutdown());
  }
}

}  // namespace
