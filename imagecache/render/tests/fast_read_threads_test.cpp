// A read that is not high-quality with the pool's threads running and every
// block read held at a gate: the render meets a file of which nothing is
// loaded (as on a busy machine whose prefetch threads had no time yet). It
// must wait for its blocks, not answer the paper: the gate opens only once
// the render has either answered or asked for blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/tests/bounded_waits.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/tests/fast_read_util.h"
#include "imagecache/render/tests/gated_image_file.h"
#include "imagefiles/opener/image_file_opener.h"

using namespace fast_read;

namespace {

const double kZero[2] = {0.0, 0.0};

TEST(FastReadThreads, FirstRequestWaitsForHeldBlockReads) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakePlates(folder);
  ASSERT_FALSE(plates.empty()) << "convert or tiffcp failed";
  // 8-bit strips and one G4 strip, 2.4 plate lines per output line.
  for (const Plate& plate : {plates[0], plates[4]}) {
    SCOPED_TRACE(plate.name);
    ReadGate gate;
    gate.Close();
    ImageFilePool pool([&gate](const char16_t* name, const double distortion[2]) {
      return std::unique_ptr<IMAGEFILE>(new GatedImageFile(openImageFile(name, distortion), gate));
    });
    std::vector<double> fast, exact;
    int quality = -1;
    {
      auto set = GetFileFormat(pool, AnsiToWide(plate.path).c_str(), kZero, 0);
      const double ry = 2.4, resolution = kDotsPerMm / ry;
      const int side = int(std::lround(kSide / ry));
      const Rectangle rect{0, 0, side, side};
      auto make = [&] {
        auto reader = std::make_unique<IMAGEFILEREADER>(pool, 1);
        reader->SetSingleSepBlack(1);
        reader->AddChannel(*set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
        reader->SetView(resolution, resolution, 0xFFFFFF, false, 3);
        return reader;
      };
      auto reader = make();
      std::vector<uint8_t> rgb(size_t(side) * size_t(side) * 3);
      std::atomic<bool> done{false};
      std::thread render([&] {
        quality = reader->ReadArea(rect, rgb.data(), false, std::nullopt);
        done.store(true);
      });
      // Until the render answered or asked for blocks, nothing can load.
      EXPECT_TRUE(Eventually([&] { return done.load() || reader->Cache().AttachedCount() != 0; }));
      gate.Open();
      render.join();
      fast = LineMeans(rgb, side, side);
      auto second = make();
      EXPECT_EQ(second->ReadArea(rect, rgb.data(), true, std::nullopt), 0);
      exact = LineMeans(rgb, side, side);
      EXPECT_LT(quality * 2, side);
      EXPECT_EQ(Misdrawn(fast, exact, quality), "") << "quality " << quality;
    }
    EXPECT_TRUE(pool.Shutdown());
  }
}

}  // namespace
