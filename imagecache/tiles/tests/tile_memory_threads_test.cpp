// Tiles locked by several threads while others compress them: every lock
// sees the tile's exact bytes, whether it waited for a compression in
// progress, decoded a stored form or found the working data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/tests/bounded_waits.h"
#include "imagecache/tiles/tile_memory.h"
#include "imagecache/tiles/tile_plane.h"
#include "platform/clock.h"

namespace {

uint8_t Expected(int tile, int i) { return uint8_t((i / 256) / 4 + (i % 256) / 8 + tile * 7); }

TEST(TileMemoryThreads, LocksSeeExactBytesWhileTilesAreCompressed) {
  platform::FakeTickClock clock(1000);
  TileMemoryManager manager(clock);  // mode 0: memory always counts as short
  TilePlane plane(manager, 1);
  RasterLayout layout;
  layout.depth = kDepthGrey;
  layout.interleave = kInterleavePlanar;
  layout.width = layout.height = layout.bytesPerLine = 2048;
  layout.linesPerBlock = 64;
  plane.SetGeometry(layout, 0, 0, 0);
  const int tiles = plane.TilesAcross() * plane.TilesDown();
  for (int t = 0; t < tiles; ++t) {
    Tile& tile = plane.TileAt(t % plane.TilesAcross(), t / plane.TilesAcross());
    manager.LockTile(tile);
    for (int i = 0; i < plane.TileBytes(); ++i) tile.working[i] = Expected(t, i);
    tile.mode = kTileComplete;
    manager.UnlockTile(tile);
  }
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread compressor([&] {
    while (!done.load()) {
      clock.Advance(2500);
      manager.CompressIdle();
    }
  });
  auto reader = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int n = 0; n < 400; ++n) {
      const int t = int(rng() % unsigned(tiles));
      Tile& tile = plane.TileAt(t % plane.TilesAcross(), t / plane.TilesAcross());
      TILE_LOCK lock(manager, tile);
      for (int i = 0; i < plane.TileBytes(); i += 4099) {
        if (tile.working[i] != Expected(t, i)) wrong.fetch_add(1);
      }
    }
  };
  // The readers start once the compressor has compressed tiles, so that
  // their locks meet compressed tiles however the threads are scheduled.
  EXPECT_TRUE(Eventually([&] { return manager.Statistics().compressions != 0; }));
  std::vector<std::thread> readers;
  for (unsigned r = 0; r < 4; ++r) readers.emplace_back(reader, r + 1);
  for (auto& r : readers) r.join();
  done = true;
  compressor.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(manager.Statistics().compressions, 0u);
  EXPECT_GT(manager.Statistics().decompressions, 0u);
}

}  // namespace
