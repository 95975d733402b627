// Where tile data comes from: tile-sized buffers cut from slabs, handed out
// again when given back, filled as asked (new memory is already zero), the
// slabs returned to the system when empty (one kept); other sizes and
// buffers made elsewhere are plain heap memory.
#include "imagecache/tiles/tile_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  return std::all_of(p, p + n, [value](uint8_t b) { return b == value; });
}

TEST(TileBuffers, BuffersReadAsTheirFillNewOrHandedOutAgain) {
  struct Case {
    int bytes;
    int fill;
    bool reused;
  } cases[] = {
      {32768, 0, false},   {32768, 0xFF, false}, {32768, 0, true}, {32768, 0xFF, true},
      {65536, 0, false},   {65536, 0xFF, true},  {100, 0, false},  {100, 0xFF, true},
      {3 << 20, 0, false}, {12288, 0xFF, true},
  };
  for (const Case& c : cases) {
    TileBuffers buffers;
    uint8_t* buffer = buffers.Take(c.bytes, c.fill);
    if (c.reused) {
      std::memset(buffer, 0x5A, size_t(c.bytes));
      buffers.Give(buffer);
      buffer = buffers.Take(c.bytes, c.fill);
    }
    EXPECT_TRUE(AllBytes(buffer, size_t(c.bytes), uint8_t(c.fill)))
        << c.bytes << " bytes, fill " << c.fill << (c.reused ? ", handed out again" : "");
    buffers.Give(buffer);
  }
}

TEST(TileBuffers, AGivenBufferIsHandedOutBeforeNewMemory) {
  TileBuffers buffers;
  const int perSlab = int(TileBuffers::kSlabBytes / 32768);
  std::vector<uint8_t*> taken;
  for (int i = 0; i < perSlab; ++i) taken.push_back(buffers.Take(32768, 0));
  EXPECT_EQ(buffers.SlabCount(), 1);
  EXPECT_EQ(std::set<uint8_t*>(taken.begin(), taken.end()).size(), taken.size());
  uint8_t* back = taken[10];
  buffers.Give(back);
  uint8_t* again = buffers.Take(32768, -1);
  EXPECT_EQ(again, back);
  EXPECT_EQ(buffers.SlabCount(), 1);
  taken.push_back(buffers.Take(32768, 0));  // the slab is full: a second one
  EXPECT_EQ(buffers.SlabCount(), 2);
  // Each size has slabs of its own.
  uint8_t* large = buffers.Take(65536, 0);
  EXPECT_EQ(buffers.SlabCount(), 3);
  // The tiles of small planes (without huge pages) too.
  uint8_t* small = buffers.Take(32768, 0xFF, false);
  EXPECT_EQ(buffers.SlabCount(), 4);
  EXPECT_TRUE(AllBytes(small, 32768, 0xFF));
  buffers.Give(small);
  buffers.Give(large);
  for (uint8_t* p : taken) buffers.Give(p);
}

TEST(TileBuffers, EmptySlabsGoBackToTheSystemButOne) {
  TileBuffers buffers;
  const int perSlab = int(TileBuffers::kSlabBytes / 32768);
  std::vector<uint8_t*> taken;
  for (int i = 0; i < 3 * perSlab; ++i) taken.push_back(buffers.Take(32768, 0));
  ASSERT_EQ(buffers.SlabCount(), 3);
  // The first two slabs emptied: one is kept, one returned; the third (the
  // one new buffers are cut from) stays.
  for (int i = 0; i < 2 * perSlab; ++i) buffers.Give(taken[size_t(i)]);
  EXPECT_EQ(buffers.SlabCount(), 2);
  for (int i = 2 * perSlab; i < 3 * perSlab; ++i) buffers.Give(taken[size_t(i)]);
  EXPECT_EQ(buffers.SlabCount(), 2);
  // Handed out again from what is kept, without new slabs, and readable.
  taken.clear();
  for (int i = 0; i < 2 * perSlab; ++i) taken.push_back(buffers.Take(32768, 0x11));
  EXPECT_EQ(buffers.SlabCount(), 2);
  for (uint8_t* p : taken) EXPECT_TRUE(AllBytes(p, 32768, 0x11));
  for (uint8_t* p : taken) buffers.Give(p);
}

TEST(TileBuffers, BuffersMadeElsewhereAreFreed) {
  TileBuffers buffers;
  // A compressed form and a raw one from the heap (the leak checker of the
  // sanitizer build finds them if they are not freed).
  buffers.Give(new uint8_t[40]);
  buffers.Give(new uint8_t[32768]);
  buffers.Give(nullptr);
  EXPECT_EQ(buffers.SlabCount(), 0);
}

}  // namespace
