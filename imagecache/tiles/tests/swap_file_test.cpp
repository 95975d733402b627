// Swap files: tiles of every stored form (Group 4, LZW, raw, still being
// written) evicted to a private "VW" scratch file in steps of a byte
// budget and read back exactly; writing tiles rewritten in place; a file
// that cannot be made turns swapping off without losing a tile. Time is a
// fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagecache/tiles/swap_file.h"
#include "imagecache/tiles/tile_memory.h"
#include "imagecache/tiles/tile_plane.h"
#include "imagecache/tiles/tile_pyramid.h"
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

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vq_swap_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// Fills a tile with one of four kinds of content by its index: halftone or
// gradient (they shrink), noise (kept raw), or left writing (mode 1).
std::vector<uint8_t> Content(int bytes, bool oneBit, int index) {
  std::vector<uint8_t> t(static_cast<size_t>(bytes));
  std::mt19937 rng(unsigned(index) * 7919u + 1u);
  const int lineBytes = oneBit ? 64 : 256;
  for (int i = 0; i < bytes; ++i) {
    const int y = i / lineBytes, x = i % lineBytes;
    switch (index % 3) {
      case 0:
        t[size_t(i)] = oneBit ? uint8_t(((x / 2 + y / 16 + index) & 1) ? 0x3C : 0x00)
                              : uint8_t(x / 4 + y / 8 + index);
        break;
      default:
        t[size_t(i)] = uint8_t(rng());
        break;
    }
  }
  return t;
}

struct Filled {
  std::vector<std::vector<uint8_t>> contents;
  uint64_t bytes = 0;
};

// Writes every tile of the plane, completes all but every fifth (those stay
// writing), unlocks them, and lets them grow old enough to be compressed.
Filled Fill(TileMemoryManager& manager, TilePlane& plane, platform::FakeTickClock& clock) {
  Filled f;
  const bool oneBit = plane.Layout().depth == kDepthOneBit;
  const int n = plane.TilesAcross() * plane.TilesDown();
  for (int i = 0; i < n; ++i) {
    Tile& tile = plane.TileAt(i % plane.TilesAcross(), i / plane.TilesAcross());
    f.contents.push_back(Content(plane.TileBytes(), oneBit, i));
    manager.LockTile(tile);
    std::memcpy(tile.working, f.contents.back().data(), size_t(plane.TileBytes()));
    tile.mode = i % 5 == 4 ? kTileWriting : kTileComplete;
    manager.UnlockTile(tile);
    f.bytes += uint64_t(plane.TileBytes());
  }
  clock.Advance(TileMemoryManager::kIdleAge);
  while (manager.CompressIdle()) {
  }
  return f;
}

// Bytes of tile data held in memory.
uint64_t Held(TilePlane& plane) {
  uint64_t held = 0;
  for (int r = 0; r < plane.TilesDown(); ++r) {
    for (int c = 0; c < plane.TilesAcross(); ++c) {
      Tile& t = plane.TileAt(c, r);
      if (t.working != nullptr) held += uint64_t(plane.TileBytes());
      if (t.stored != nullptr) held += uint64_t(t.storedSize);
    }
  }
  return held;
}

void ExpectAllBack(TileMemoryManager& manager, TilePlane& plane, const Filled& f) {
  for (size_t i = 0; i < f.contents.size(); ++i) {
    Tile& tile = plane.TileAt(int(i) % plane.TilesAcross(), int(i) / plane.TilesAcross());
    TILE_LOCK lock(manager, tile);
    ASSERT_NE(tile.working, nullptr) << "tile " << i;
    EXPECT_EQ(std::memcmp(tile.working, f.contents[i].data(), f.contents[i].size()), 0)
        << "tile " << i << " mode " << tile.mode;
  }
}

TEST_F(SwapTest, EvictedTilesOfEveryFormComeBackExactly) {
  for (const int depth : {kDepthOneBit, kDepthGrey}) {
    SCOPED_TRACE(depth);
    platform::FakeTickClock clock(100);
    TileMemoryManager manager(clock);
    manager.SetSwapFolders({dir_});
    SwapFile swap;
    // 1-bit 4096 x 4096 (64 tiles of 32 KiB) or 8-bit 2560 x 2560 (100
    // tiles of 64 KiB): several MB, more than a step's budget below.
    const int side = depth == kDepthOneBit ? 4096 : 2560;
    TilePlane plane(manager, 1);
    plane.SetGeometry(Layout(depth, side, side), 0, 0, 0);
    plane.SetSwap(&swap);
    const Filled f = Fill(manager, plane, clock);
    const int listed = manager.SwapListCount();
    ASSERT_EQ(listed, int(f.contents.size()));

    // Steps of a 1,000,000-byte budget until the list is empty: each step
    // stops once its budget is taken.
    const uint64_t budget = 1000000;
    int steps = 0;
    while (manager.Evict(budget)) {
      ++steps;
      ASSERT_LT(steps, 1000);
    }
    EXPECT_EQ(manager.SwapListCount(), 0);
    // A step ends with the tile that reaches its budget.
    EXPECT_GE(uint64_t(steps) * (budget + uint64_t(plane.TileBytes())), uint64_t(swap.Position()));
    EXPECT_GT(steps, 1);
    EXPECT_EQ(Held(plane), 0u);
    EXPECT_EQ(manager.Statistics().swapWrites, uint32_t(listed));

    // The file: "VW....tmp" in the chosen folder, private to this user.
    const std::string path = swap.Path();
    ASSERT_EQ(path.substr(0, dir_.size() + 3), dir_ + "/VW");
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(int64_t(st.st_size), swap.Position());

    ExpectAllBack(manager, plane, f);
    EXPECT_EQ(manager.Statistics().swapReads, uint32_t(listed));
    // Idle again: coded and raw tiles need no second write (their forms
    // are in the file), so nothing is listed and all comes back once more.
    clock.Advance(TileMemoryManager::kIdleAge);
    while (manager.CompressIdle()) {
    }
    EXPECT_EQ(manager.SwapListCount(), 0);
    EXPECT_EQ(Held(plane), 0u);
    ExpectAllBack(manager, plane, f);
  }
}

TEST_F(SwapTest, WritingTilesAreRewrittenInPlace) {
  platform::FakeTickClock clock(100);
  TileMemoryManager manager(clock);
  manager.SetSwapFolders({dir_});
  SwapFile swap;
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthGrey, 512, 256), 0, 0, 0);
  plane.SetSwap(&swap);
  Tile& a = plane.TileAt(0, 0);
  Tile& b = plane.TileAt(1, 0);
  for (Tile* t : {&a, &b}) {
    TILE_LOCK lock(manager, *t);
    std::memset(t->working, t == &a ? 0x11 : 0x22, size_t(plane.TileBytes()));
    t->mode = kTileWriting;
  }
  clock.Advance(TileMemoryManager::kIdleAge);
  while (manager.CompressIdle()) {
  }
  ASSERT_TRUE(manager.Evict(TileMemoryManager::kEvictBudget));
  const int64_t offsetA = a.swapOffset, end = swap.Position();
  EXPECT_EQ(a.mode, kTileRaw);
  EXPECT_EQ(end, 2 * int64_t(plane.TileBytes()));
  {
    // More lines arrive in a: it is writing again.
    TILE_LOCK lock(manager, a);
    ASSERT_EQ(a.working[7], 0x11);
    std::memset(a.working + 256, 0x33, 256);
    a.mode = kTileWriting;
  }
  clock.Advance(TileMemoryManager::kIdleAge);
  while (manager.CompressIdle()) {
  }
  ASSERT_TRUE(manager.Evict(TileMemoryManager::kEvictBudget));
  EXPECT_EQ(a.swapOffset, offsetA);
  EXPECT_EQ(swap.Position(), end);  // the file did not grow
  TILE_LOCK lock(manager, a);
  EXPECT_EQ(a.working[0], 0x11);
  EXPECT_EQ(a.working[256], 0x33);
  EXPECT_EQ(a.working[511], 0x33);
  EXPECT_EQ(a.working[512], 0x11);
}

TEST_F(SwapTest, AFileThatCannotBeMadeKeepsTilesInMemory) {
  platform::FakeTickClock clock(100);
  TileMemoryManager manager(clock);
  manager.SetSwapFolders({dir_ + "/missing", dir_ + "/also-missing"});
  SwapFile swap;
  TilePlane plane(manager, 1);
  plane.SetGeometry(Layout(kDepthGrey, 1024, 512), 0, 0, 0);
  plane.SetSwap(&swap);
  const Filled f = Fill(manager, plane, clock);
  const int listed = manager.SwapListCount();
  // One pass meets every tile once and stops; nothing was written.
  EXPECT_FALSE(manager.Evict(TileMemoryManager::kEvictBudget));
  EXPECT_TRUE(swap.Failed());
  EXPECT_EQ(manager.SwapListCount(), listed);
  EXPECT_FALSE(manager.Evict(TileMemoryManager::kEvictBudget));
  ExpectAllBack(manager, plane, f);
}

TEST_F(SwapTest, ThePyramidsSwapFileIsDeletedWithIt) {
  platform::FakeTickClock clock(100);
  TileMemoryManager manager(clock);
  manager.SetSwapFolders({dir_ + "/"});
  std::string path;
  {
    TilePyramid pyramid(manager, Layout(kDepthGrey, 700, 300), 0, 0, 0);
    TilePlane& plane = pyramid.Level(0);
    ASSERT_NE(plane.Swap(), nullptr);
    const Filled f = Fill(manager, plane, clock);
    ASSERT_TRUE(manager.Evict(TileMemoryManager::kEvictBudget));
    path = plane.Swap()->Path();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    ExpectAllBack(manager, plane, f);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(manager.SwapListCount(), 0);
}

TEST(TileMemoryLimit, DefaultIsATenthOfPhysicalMemoryAtLeast25MB) {
  const uint64_t limit = DefaultTileMemoryLimit();
  EXPECT_GE(limit, 25000000u);
  EXPECT_EQ(TileMemoryPolicy().limit, limit);
}

}  // namespace
