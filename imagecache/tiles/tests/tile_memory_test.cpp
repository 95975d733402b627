// The tile memory manager: idle tiles compressed (Group 4 for 1-bit tiles,
// LZW for 8-bit tiles, raw when that does not help) and restored exactly;
// the stored forms checked by libtiff (wrapped in a one-strip TIFF); the
// memory policy deciding when locking compresses; the swap listener told of
// newly stored tiles; a pyramid built while its tiles are compressed along
// the way. Time is a fake clock.
#include "imagecache/tiles/tile_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagecache/tiles/tile_plane.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "platform/clock.h"

namespace {

RasterLayout Layout(int depth, int width, int height) {
  RasterLayout l;
  l.depth = depth;
  l.interleave = kInterleavePlanar;
  l.width = width;
  l.height = height;
  l.bytesPerLine = depth == kDepthOneBit ? (width + 7) / 8 : width;
  l.linesPerBlock = 64;
  l.samples = 1;
  return l;
}

enum class Content { Halftone, Noise, Gradient };

std::vector<uint8_t> MakeTile(int bytes, bool oneBit, Content content, unsigned seed) {
  std::vector<uint8_t> t(static_cast<size_t>(bytes));
  std::mt19937 rng(seed);
  const int lineBytes = oneBit ? 64 : 256;
  for (int i = 0; i < bytes; ++i) {
    const int y = i / lineBytes, x = i % lineBytes;
    switch (content) {
      case Content::Halftone:
        t[size_t(i)] = uint8_t(((x / 2 + y / 16) & 1) ? 0x3C : 0x00);
        break;
      case Content::Noise:
        t[size_t(i)] = uint8_t(rng());
        break;
      case Content::Gradient:
        t[size_t(i)] = uint8_t(x / 4 + y / 8);
        break;
    }
  }
  return t;
}

TEST(TileCompression, IdleTilesAreStoredAndRestoredExactly) {
  struct Case {
    bool oneBit;
    Content content;
    int32_t mode;
    int compression;
  };
  const Case cases[] = {{true, Content::Halftone, kTileG4, 4},
                        {true, Content::Noise, kTileRaw, 0},
                        {false, Content::Gradient, kTileLzw, 5},
                        {false, Content::Noise, kTileRaw, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    platform::FakeTickClock clock(100);
    TileMemoryManager manager(clock);
    TilePlane plane(manager, 1);
    plane.SetGeometry(Layout(c.oneBit ? kDepthOneBit : kDepthGrey, 600, 600), 0, 0, 0);
    Tile& tile = plane.TileAt(0, 0);
    const std::vector<uint8_t> content =
        MakeTile(plane.TileBytes(), c.oneBit, c.content, unsigned(i));
    manager.LockTile(tile);
    std::memcpy(tile.working, content.data(), content.size());
    tile.mode = kTileComplete;
    manager.UnlockTile(tile);
    EXPECT_FALSE(manager.CompressIdle()) << "case " << i;  // not idle long enough
    clock.Advance(TileMemoryManager::kIdleAge);
    ASSERT_TRUE(manager.CompressIdle()) << "case " << i;
    EXPECT_EQ(tile.mode, c.mode) << "case " << i;
    EXPECT_EQ(tile.working, nullptr) << "case " << i;
    ASSERT_NE(tile.stored, nullptr) << "case " << i;
    EXPECT_EQ(manager.SwapListCount(), 1);
    EXPECT_EQ(manager.IdleCount(), 0);
    if (c.mode == kTileRaw) {
      EXPECT_EQ(tile.storedSize, plane.TileBytes());
    } else {
      EXPECT_LT(tile.storedSize, plane.TileBytes());
      // libtiff decodes the stored form as a one-strip TIFF.
      const std::string path = codectest::WorkPath("tile" + std::to_string(i) + ".tif");
      codectest::WriteRawTiff(path, plane.TileWidth(), plane.TileHeight(), c.oneBit ? 1 : 8,
                              c.compression,
                              std::vector<uint8_t>(tile.stored, tile.stored + tile.storedSize));
      codectest::Image back = codectest::ReadTiffImage(path);
      EXPECT_EQ(back.pixels, content) << "case " << i;
    }
    manager.LockTile(tile);
    ASSERT_NE(tile.working, nullptr);
    EXPECT_EQ(std::memcmp(tile.working, content.data(), content.size()), 0) << "case " << i;
    // Loaded again: off the swap list (nothing of it is in a swap file).
    EXPECT_EQ(manager.SwapListCount(), 0);
    manager.UnlockTile(tile);
    // A second compression of a coded tile only frees its working data.
    clock.Advance(TileMemoryManager::kIdleAge);
    ASSERT_TRUE(manager.CompressIdle());
    EXPECT_EQ(tile.working, nullptr);
    EXPECT_EQ(tile.mode, c.mode);
    manager.LockTile(tile);
    EXPECT_EQ(std::memcmp(tile.working, content.data(), content.size()), 0) << "case " << i;
    manager.UnlockTile(tile);
  }
}

TEST(TileCompression, DamagedStoredFormsRaiseTheirErrors) {
  struct Case {
    bool oneBit;
    int32_t mode;
    const char* text;
  };
  const Case cases[] = {{false, kTileLzw, "Error in LZW expansion"},
                        {true, kTileG4, "CCITT Group 4 decode error at line "}};
  for (const Case& c : cases) {
    TileMemoryManager manager;
    TilePlane plane(manager, 1);
    plane.SetGeometry(Layout(c.oneBit ? kDepthOneBit : kDepthGrey, 600, 600), 0, 0, 0);
    Tile& tile = plane.TileAt(0, 0);
    tile.mode = c.mode;
    tile.stored = new uint8_t[4]{0xFF, 0xFF, 0xFF, 0xFF};
    tile.storedSize = 4;
    try {
      manager.LockTile(tile);
      ADD_FAILURE() << c.text;
    } catch (const ERROR_STRING& e) {
      // The Group 4 text names the line that failed ("... at line %d in tile").
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
    EXPECT_EQ(tile.lockCount, 0);
  }
}

TEST(TileCompression, MemoryIsShortOnlyWhenTheLimitIsAboveTheAvailableMemory) {
  // The amount is how far the limit lies above the available memory.
  struct Case {
    int mode;
    uint64_t limit;
    int64_t available;
    uint64_t over;
  };
  const Case cases[] = {
      {0, 100000000, 200000000, UINT64_MAX},  // mode 0: always short
      {1, 100000000, 200000000, 0},          {1, 100000000, 100000001, 0},
      {1, 100000000, 100000000, 0},  // equal: not short
      {1, 100000000, 99999999, 1},           {1, 100000000, 40000000, 60000000},
      {1, 100000000, 0, 100000000},          {1, 100000000, -1, 0}};  // unknown: not short
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TileMemoryManager manager;
    TileMemoryPolicy policy;
    policy.mode = c.mode;
    policy.limit = c.limit;
    policy.availablePhysical = [&c] { return c.available; };
    manager.SetPolicy(policy);
    EXPECT_EQ(manager.BytesOverLimit(), c.over) << "case " << i;
  }
}

TEST(TileCompression, LockingCompressesIdleTilesOnlyWhenMemoryIsShort) {
  struct Case {
    int mode;
    uint64_t limit;
    int64_t available;
    bool compresses;
  };
  const Case cases[] = {{0, 0, 0, true},                   // mode 0: always short
                        {1, 100000000, 200000000, false},  // plenty available
                        {1, 100000000, 100000000, false},  // exactly the limit
                        {1, 100000000, 99999999, true},    // just below it
                        {1, 100000000, -1, false}};        // unknown: not short
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    platform::FakeTickClock clock(100);
    TileMemoryManager manager(clock);
    TileMemoryPolicy policy;
    policy.mode = c.mode;
    policy.limit = c.limit;
    policy.availablePhysical = [&c] { return c.available; };
    manager.SetPolicy(policy);
    EXPECT_EQ(manager.BytesOverLimit() != 0, c.compresses) << "case " << i;
    TilePlane plane(manager, 1);
    plane.SetGeometry(Layout(kDepthGrey, 800, 300), 0, 0, 0);
    Tile& old = plane.TileAt(0, 0);
    manager.LockTile(old);
    std::memset(old.working, 0x40, size_t(plane.TileBytes()));
    old.mode = kTileComplete;
    manager.UnlockTile(old);
    clock.Advance(TileMemoryManager::kIdleAge - 1);
    Tile& young = plane.TileAt(1, 0);
    manager.LockTile(young);  // too young to be compressed
    young.mode = kTileWriting;
    manager.UnlockTile(young);
    EXPECT_NE(old.working, nullptr);
    clock.Advance(1);
    Tile& next = plane.TileAt(2, 0);
    manager.LockTile(next);
    EXPECT_EQ(old.working == nullptr, c.compresses) << "case " << i;
    EXPECT_NE(young.working, nullptr);
    manager.UnlockTile(next);
    // Idle compression happens whatever the memory.
    clock.Advance(TileMemoryManager::kIdleAge);
    while (manager.CompressIdle()) {
    }
    EXPECT_EQ(old.working, nullptr);
    EXPECT_EQ(old.mode, kTileLzw);
    EXPECT_EQ(manager.IdleCount(), 0);
    manager.LockTile(old);
    EXPECT_EQ(old.working[12345], 0x40);
    manager.UnlockTile(old);
  }
}

// A lock while memory is short packs one idle tile, not every tile that has
// grown idle: a step writing its group (under the pyramid lock, which a
// waiting high-quality read needs) did the packing of a whole plate's idle
// tiles at the first tile it locked, for seconds on a busy core.
TEST(TileCompression, ALockPacksOneIdleTileAtMost) {
  platform::FakeTickClock clock(100);
  TileMemoryManager manager(clock);
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthGrey, 2400, 2400), 0, 0, 0);  // mode 0: always short
  const int idle = plane.TilesAcross();
  ASSERT_GE(idle, 4);
  ASSERT_GE(plane.TilesDown(), 2);
  for (int c = 0; c < idle; ++c) {
    Tile& tile = plane.TileAt(c, 0);
    manager.LockTile(tile);
    std::memset(tile.working, 0x40 + c, size_t(plane.TileBytes()));
    tile.mode = kTileComplete;
    manager.UnlockTile(tile);
  }
  clock.Advance(TileMemoryManager::kIdleAge);
  auto packed = [&] {
    int n = 0;
    for (int c = 0; c < idle; ++c) n += plane.TileAt(c, 0).working == nullptr ? 1 : 0;
    return n;
  };
  manager.LockTile(plane.TileAt(0, 1));
  EXPECT_EQ(packed(), 1);
  EXPECT_EQ(plane.TileAt(0, 0).working, nullptr);  // the oldest
  manager.UnlockTile(plane.TileAt(0, 1));
  manager.LockTile(plane.TileAt(1, 1));  // the next lock packs the next one
  EXPECT_EQ(packed(), 2);
  manager.UnlockTile(plane.TileAt(1, 1));
  // The rest goes by idle steps, and every tile reads back as written.
  while (manager.CompressIdle()) {
  }
  EXPECT_EQ(packed(), idle);
  for (int c = 0; c < idle; ++c) {
    Tile& tile = plane.TileAt(c, 0);
    manager.LockTile(tile);
    EXPECT_EQ(tile.working[77], uint8_t(0x40 + c)) << c;
    manager.UnlockTile(tile);
  }
}

// Whoever writes swap files hears of tiles newly on the swap list: once per
// call that listed some (idle or lock-time compression), never for tiles an
// eviction put back because their file cannot swap.
TEST(TileCompression, TheSwapListenerHearsOfNewlyStoredTiles) {
  platform::FakeTickClock clock(100);
  TileMemoryManager manager(clock);  // mode 0: memory counts as short
  int told = 0;
  manager.SetSwapListener([&told] { ++told; });
  manager.SetSwapFolders({"/nonexistent-velqor-swap-folder/"});
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthGrey, 1000, 300), 0, 0, 0);
  for (int c = 0; c < 3; ++c) {
    Tile& tile = plane.TileAt(c, 0);
    manager.LockTile(tile);
    std::memset(tile.working, 0x40 + c, size_t(plane.TileBytes()));
    tile.mode = kTileComplete;
    manager.UnlockTile(tile);
  }
  EXPECT_EQ(told, 0);
  clock.Advance(TileMemoryManager::kIdleAge);
  ASSERT_TRUE(manager.CompressIdle());
  EXPECT_EQ(told, 1);
  Tile& fresh = plane.TileAt(3, 0);
  manager.LockTile(fresh);  // compresses one other old tile first
  manager.UnlockTile(fresh);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(manager.SwapListCount(), 2);
  Tile& another = plane.TileAt(0, 1);
  manager.LockTile(another);  // and the last one
  manager.UnlockTile(another);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(manager.SwapListCount(), 3);
  EXPECT_FALSE(manager.Evict(TileMemoryManager::kEvictBudget));
  EXPECT_EQ(manager.SwapListCount(), 3);
  EXPECT_FALSE(manager.CompressIdle());  // nothing old: a call that lists nothing
  EXPECT_EQ(told, 3);
}

}  // namespace
