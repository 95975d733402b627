// Fast reads of a plate that loads while it is read. The fallback walk of
// a read that is not high-quality reads each part of output lines whose
// lines are loaded (or missing) by itself; when the rest of the plate loads
// between two parts (a prefetch step; the walk's seam places it there),
// every later part is loaded and the read answers quality 0, which promises
// the bytes of the high-quality read (mirror modes and repeated boxes:
// service_fast_read_mirror_test). Plates: netpbm noise at 600 dpi and tiffcp's copies,
// read as the pixel arrays fit them into a box (centred, so the area
// begins above the image).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/resample_buffer.h"
#include "imagecache/render/tests/fast_read_util.h"

using namespace fast_read;

namespace {

const double kZero[2] = {0.0, 0.0};

// The pixel arrays' fit: the plate's size scaled into px x py pixels and
// centred (SetUpRenderer, RequestRectangle).
struct Fit {
  double resolution;
  Rectangle rect;
};
Fit FitInto(const CompositeImage& set, int px, int py) {
  const auto [width, height] = set.SizeMm();
  const double resolution = std::min(px / width, py / height);
  const int dx = (int(std::lround(resolution * width)) - px) / 2;
  const int dy = (int(std::lround(resolution * height)) - py) / 2;
  return {resolution, Rectangle{dx, dy, dx + px, dy + py}};
}

std::unique_ptr<IMAGEFILEREADER> Renderer(ImageFilePool& pool, const CompositeImage& set,
                                          double resolution) {
  auto reader = std::make_unique<IMAGEFILEREADER>(pool, 1);
  reader->SetSingleSepBlack(1);
  reader->AddChannel(*const_cast<CompositeImage&>(set).Channel(0), 0, 0, nullptr, kZero, 0, kZero,
                     kZero);
  reader->SetView(resolution, resolution, 0xFFFFFF, false, 3);
  reader->SetResampleKind(0);
  return reader;
}

// "n bytes differ, the first at line y, column x: fast a, high quality b",
// or empty.
std::string Differences(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& exact,
                        const Rectangle& rect) {
  size_t differ = 0, first = fast.size();
  for (size_t k = 0; k < fast.size(); ++k) {
    if (fast[k] == exact[k]) continue;
    ++differ;
    first = std::min(first, k);
  }
  if (differ == 0) return "";
  const size_t pixel = first / 3, width = size_t(rect.Width());
  return std::to_string(differ) + " bytes differ, the first at line " +
         std::to_string(int64_t(pixel / width) + rect.y0) + ", column " +
         std::to_string(pixel % width) + ": fast " + std::to_string(fast[first]) +
         ", high quality " + std::to_string(exact[first]);
}

TEST(FastReadWhileLoading, QualityZeroEqualsTheHighQualityReadWhenTheRestLoadsDuringTheRead) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakeNoisePlates(folder);
  ASSERT_FALSE(plates.empty()) << "pgmnoise, pamditherbw, pnmtotiff or tiffcp failed";
  // Boxes of the pixel arrays' fit (400 x 400: 3.09 plate lines to an
  // output line, read at zoom 2; 640: 1.93 at zoom 2; 250 x 180: 4.95 at
  // zoom 4; 900 x 300: 2.44 at zoom 2).
  const int boxes[][2] = {{400, 400}, {640, 640}, {250, 180}, {900, 300}};
  for (const Plate& plate : plates) {
    for (const auto& box : boxes) {
      SCOPED_TRACE(std::string(plate.name) + ", box " + std::to_string(box[0]) + " x " +
                   std::to_string(box[1]));
      auto pool = ThreadlessPool();
      auto set = GetFileFormat(*pool, AnsiToWide(plate.path).c_str(), kZero, 0);
      ASSERT_EQ(set->ChannelCount(), 1);
      const Fit fit = FitInto(*set, box[0], box[1]);
      const size_t bytes = size_t(fit.rect.Width()) * size_t(fit.rect.Height()) * 3;

      auto fast = Renderer(*pool, *set, fit.resolution);
      ASSERT_EQ(pool->Entries().size(), 1u);
      ImageFileEntry& entry = *pool->Entries().front();
      TilePlane& level0 = entry.Pyramid(0).Level(0);
      // The first group of block rows loads (as the prefetch threads
      // load it while the request is on its way).
      int loaded = 0;
      for (int i = 0; i < 100 && loaded == 0; ++i) {
        LoadStep(*pool);
        loaded = level0.RowsPresent(0, level0.Height());
      }
      ASSERT_GT(loaded, 0);
      ASSERT_LT(loaded, level0.Height());
      // Between the walk's runs the rest of the plate loads.
      int hooks = 0;
      fast->Resampler().SetRunHook([&] {
        ++hooks;
        for (int i = 0; i < 100000 && !entry.Pyramid(0).Complete(); ++i) LoadStep(*pool);
      });
      std::vector<uint8_t> read[2];
      read[0].resize(bytes);
      const int quality = fast->ReadArea(fit.rect, read[0].data(), false, std::nullopt);
      ASSERT_TRUE(entry.Pyramid(0).Complete());
      ASSERT_GE(hooks, 1) << "the walk read the area in one run";
      ASSERT_EQ(quality, 0) << loaded << " lines loaded before the read";

      auto exact = Renderer(*pool, *set, fit.resolution);
      read[1].resize(bytes);
      EXPECT_EQ(exact->ReadArea(fit.rect, read[1].data(), true, std::nullopt), 0);
      EXPECT_EQ(Differences(read[0], read[1], fit.rect), "")
          << loaded << " lines loaded before the read";
    }
  }
}

// What the walk relies on: the lines of an area read in two parts, split
// at any line, are the bytes of the area read at once, in high quality and
// not (both from the tiles of the loaded plate).
TEST(FastReadWhileLoading, AnAreaReadInPartsEqualsTheAreaReadAtOnce) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakeNoisePlates(folder);
  ASSERT_FALSE(plates.empty()) << "pgmnoise, pamditherbw, pnmtotiff or tiffcp failed";
  const Plate& plate = plates.front();
  auto pool = ThreadlessPool();
  auto set = GetFileFormat(*pool, AnsiToWide(plate.path).c_str(), kZero, 0);
  ASSERT_EQ(set->ChannelCount(), 1);
  const int boxes[][2] = {{400, 400}, {250, 180}};
  for (const auto& box : boxes) {
    const Fit fit = FitInto(*set, box[0], box[1]);
    auto reader = Renderer(*pool, *set, fit.resolution);
    ImageFileEntry& entry = *pool->Entries().front();
    for (int i = 0; i < 100000 && !entry.Pyramid(0).Complete(); ++i) LoadStep(*pool);
    ASSERT_TRUE(entry.Pyramid(0).Complete());
    ResampleBuffer& resampler = reader->Resampler();
    const Rectangle& area = fit.rect;
    const size_t width = size_t(area.Width());
    for (bool highQuality : {true, false}) {
      SCOPED_TRACE("box " + std::to_string(box[0]) + " x " + std::to_string(box[1]) +
                   (highQuality ? ", high quality" : ", fast"));
      std::vector<uint8_t> whole(width * size_t(area.Height())), parts(whole.size());
      ASSERT_EQ(resampler.ReadResampled(0, area, whole.data(), highQuality, true), 0);
      int splits = 0;
      for (int32_t at = area.y0 + 1; at < area.y1; ++at) {
        ASSERT_EQ(resampler.ReadResampled(0, area, area.y0, at, parts.data(), highQuality, true),
                  0);
        ASSERT_EQ(
            resampler.ReadResampled(0, area, at, area.y1,
                                    parts.data() + size_t(at - area.y0) * width, highQuality, true),
            0);
        if (parts == whole) continue;
        if (++splits > 1) continue;
        const size_t k =
            size_t(std::mismatch(parts.begin(), parts.end(), whole.begin()).first - parts.begin());
        ADD_FAILURE() << "split at line " << at << ": line " << int64_t(k / width) + area.y0
                      << ", column " << k % width << " is " << int(parts[k]) << ", read at once "
                      << int(whole[k]);
      }
      EXPECT_EQ(splits, 0) << "splits whose parts differ from the whole";
    }
  }
}

}  // namespace
