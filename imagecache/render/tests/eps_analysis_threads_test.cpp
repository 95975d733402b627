// An analysis read (high quality, no time limit) of an EPS plate written by
// libtiff's tiff2ps while another request leaves the plate out: its rows
// can only be loaded in order by the prefetch steps, so the read must wait
// for them and count the plate's ink, not the paper of rows never loaded.
// The race is placed with a gate that holds every block read: the
// block-read thread is inside the plate's first read when the plate is
// dropped, and the gate opens only once the drop waits for that read.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "foundation/tests/bounded_waits.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagecache/render/tests/gated_image_file.h"
#include "imagefiles/opener/image_file_opener.h"

namespace {

using namespace std::chrono_literals;

const double kZero[2] = {0.0, 0.0};
constexpr int kWidth = 640, kHeight = 480;

// The black pixels of a raw PBM (P4) file, 1 per pixel, row by row; empty
// when the file cannot be read.
std::vector<uint8_t> ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto token = [&] {
    std::string t;
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += bytes[at++];
      }
    }
    return t;
  };
  if (token() != "P4") return {};
  const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  ++at;  // the one blank after the height
  const size_t row = size_t(w + 7) / 8;
  if (w != kWidth || h != kHeight || bytes.size() < at + row * size_t(h)) return {};
  std::vector<uint8_t> black(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      black[size_t(y) * size_t(w) + size_t(x)] =
          (uint8_t(bytes[at + size_t(y) * row + size_t(x / 8)]) >> (7 - x % 8)) & 1;
  return black;
}

TEST(EpsAnalysisThreads, DotsOfAPlateLeftOutByAnotherRequestCountItsInk) {
  TEST_FOLDER folder;
  const std::string pbm = folder / "plate.pbm", tif = folder / "plate.tif",
                    eps = folder / "plate.eps";
  const std::string commands[] = {
      "convert -size 640x480 xc:white +antialias -fill black -draw 'circle 320,240 320,40' "
      "-draw 'rectangle 20,20 200,90' -monochrome '" +
          pbm + "'",
      "convert '" + pbm + "' -units PixelsPerInch -density 600 -compress Group4 '" + tif + "'",
      "tiff2ps -e '" + tif + "' > '" + eps + "'",
  };
  for (const std::string& command : commands)
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
  const std::vector<uint8_t> black = ReadPbm(pbm);
  ASSERT_FALSE(black.empty());

  ReadGate gate;
  gate.Close();
  ImageFilePool pool([&gate](const char16_t* name, const double distortion[2]) {
    return std::unique_ptr<IMAGEFILE>(new GatedImageFile(openImageFile(name, distortion), gate));
  });
  pool.Prefetcher().SetSettings({1, 2});
  {
    auto set = GetFileFormat(pool, AnsiToWide(eps).c_str(), kZero, 0);
    ASSERT_NE(set, nullptr);
    auto reader = createSingleImageReader(pool, *set->Channel(0), kZero, 0, kZero, kZero);
    ASSERT_NE(reader, nullptr);
    // The block-read thread is inside the plate's first read, held.
    ASSERT_TRUE(Eventually([&] { return pool.CurrentReadJob() != nullptr; }));
    pool.SetDropWaitHook([&](ImageBlock*) { gate.Open(); });
    pool.CloseFilesNotIn({});
    // Counted as dots are: zoom 1, outside 0, one-bit output (a set bit is ink).
    reader->Configure(1, false, false, nullptr);
    const Rectangle rect{96, 40, 544, 440};
    const size_t lineBytes = size_t(rect.Width() + 7) / 8;
    std::vector<uint8_t> out(lineBytes * size_t(rect.Height()));
    BoundedTask read([&] { return reader->ReadArea(rect, out.data()); });
    const bool ended = read.wait_for(20s) == std::future_status::ready;
    if (!ended) gate.Open();  // a failing test still ends
    ASSERT_TRUE(ended) << "the read did not end";
    EXPECT_EQ(read.get(), 0);
    long ink = 0, expected = 0;
    for (uint8_t byte : out) ink += std::popcount(byte);
    for (int y = rect.y0; y < rect.y1; ++y)
      for (int x = rect.x0; x < rect.x1; ++x) expected += black[size_t(y) * kWidth + size_t(x)];
    ASSERT_GT(expected, 0);
    EXPECT_EQ(ink, expected);
  }
  EXPECT_TRUE(pool.Shutdown());
}

}  // namespace
