// Prefetch steps without threads: a file is loaded group by group into
// every pyramid level by Step alone (reads by ReadStep), wraps and is
// closed when complete; a failing read ends the file with its error;
// SetPosition moves to the group holding a line; with no file a step
// compresses idle tiles; a row handed to a consumer that never takes it
// does not stop the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/pool/tests/pool_test_util.h"
#include "platform/clock.h"

namespace {

struct FakeOpener {
  FakeFileControl* control = nullptr;
  std::unique_ptr<IMAGEFILE> operator()(const char16_t* name, const double distortion[2]) const {
    std::string n = WideToAnsi(std::u16string_view(name));
    int w, h, bw, l, s;
    if (std::sscanf(n.c_str(), "fake:%dx%d:%dx%d:%d", &w, &h, &bw, &l, &s) != 5) {
      throw UNKNOWNFORMAT();
    }
    return std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, s, control);
  }
};

pooltest::Grid Image(int width, int height, int s) {
  pooltest::Grid image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
  }
  return image;
}

class PrefetchTest : public ::testing::Test {
 protected:
  PrefetchTest() : pool(FakeOpener{&control}, clock) { pool.SetThreadsEnabled(false); }
  // Reads and steps until the step asks to wait with nothing to read, or
  // the limit of steps is reached; returns the steps that did work.
  int Run(int limit = 10000) {
    int worked = 0;
    for (int i = 0; i < limit; ++i) {
      while (pool.ReadStep()) {
      }
      if (pool.Prefetcher().Step(nullptr)) {
        ++worked;
        continue;
      }
      if (pool.QueuedBlocks() == 0) break;
    }
    return worked;
  }
  bool Complete(ImageFileEntry& e) {
    for (int s = 0; s < e.PyramidCount(); ++s) {
      if (!e.Pyramid(s).Complete()) return false;
    }
    return true;
  }
  FakeFileControl control;
  platform::FakeTickClock clock;
  ImageFilePool pool;
  const double origin[2] = {0.0, 0.0};
};

TEST(PrefetchStack, StaggerIsTheThreadsIndexTimesItsShareOf8192BytesInWholeEights) {
  struct Case {
    int count;
    std::vector<size_t> bytes;
  };
  const Case cases[] = {{1, {0}},
                        {2, {0, 4096}},
                        {3, {0, 2728, 5456}},
                        {5, {0, 1632, 3264, 4896, 6528}},
                        {7, {0, 1168, 2336, 3504, 4672, 5840, 7008}}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(PrefetchStackStagger(i, c.count), c.bytes[size_t(i)])
          << "thread " << i << " of " << c.count;
    }
  }
  EXPECT_EQ(PrefetchStackStagger(0, 0), 0u);
  EXPECT_EQ(PrefetchStackStagger(1, -1), 0u);
}

TEST_F(PrefetchTest, StepsLoadEveryLevelOfEveryFileAndCloseThem) {
  struct Case {
    const char16_t* name;
    int width, height, separations;
  };
  const Case cases[] = {{u"fake:900x2100:256x64:2", 900, 2100, 2},  // 4 columns, 2 separations
                        {u"fake:700x1000:700x7:1", 700, 1000, 1},   // joined rows, short last row
                        {u"fake:300x200:300x200:3", 300, 200, 3}};  // one block per separation
  std::vector<EntryRef> entries;
  for (const Case& c : cases)
    entries.emplace_back(pool, pool.selectImageFile(c.name, origin, nullptr));
  Run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    ImageFileEntry& e = *entries[i].get();
    ASSERT_TRUE(Complete(e)) << "case " << i;
    EXPECT_TRUE(e.inactive.load()) << "case " << i;  // "Closing file"
    EXPECT_EQ(e.ErrorText(), "");
    for (int s = 0; s < cases[i].separations; ++s) {
      EXPECT_EQ(pooltest::CompareLevels(e.Pyramid(s), Image(cases[i].width, cases[i].height, s),
                                        false, 0, 0, 0),
                "")
          << "case " << i << " separation " << s;
    }
    EXPECT_EQ(e.useCount.load(), 0);
  }
  // Every block was read exactly once.
  EXPECT_EQ(control.reads.load(), 4 * 33 * 2 + 143 + 3);
  EXPECT_EQ(pool.Prefetcher().CurrentFile(), nullptr);
}

TEST_F(PrefetchTest, AFailedReadEndsTheFileWithItsError) {
  control.failBlock = 50;  // the other file has 10 blocks
  EntryRef bad(pool, pool.selectImageFile(u"fake:100x1000:100x10:1", origin, nullptr));
  EntryRef good(pool, pool.selectImageFile(u"fake:100x100:100x10:1", origin, nullptr));
  Run();
  EXPECT_TRUE(bad->inactive.load());
  EXPECT_EQ(bad->ErrorText().substr(0, 3), "eee");  // the read's text (cut at 255)
  EXPECT_FALSE(Complete(*bad.get()));
  EXPECT_EQ(bad->useCount.load(), 0);
  // The threads moved on to the next file.
  EXPECT_TRUE(Complete(*good.get()));
}

TEST_F(PrefetchTest, SetPositionMovesToTheGroupHoldingTheLine) {
  // 4 block columns, 10 lines per block, 100 rows per separation, 2
  // separations; 3000-byte lines join rows into ~5,000,000-byte groups.
  EntryRef e(pool, pool.selectImageFile(u"fake:400x1000:100x10:2", origin, nullptr));
  const int joined = e->JoinedCount();
  ASSERT_GE(joined, 1);
  pool.Prefetcher().SetPosition(e.get(), 1, 500);
  {
    SCOPED_LOCK lock(pool.Prefetcher().Lock());
    const int rowOfGroup = joined * (500 / (joined * 10));
    EXPECT_EQ(e->prefetchStart, std::min(400 + (rowOfGroup + 1) * 4 - 1, e->BlockCount() - 1));
    EXPECT_EQ(pool.Prefetcher().CurrentFile(), e.get());
  }
  // The rows from there are queued first.
  ImageBlock* first = pool.PopReadJob();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index / 400, 1);
  first->Read();
  pool.CompleteReadJob(first);
  Run();
  EXPECT_TRUE(Complete(*e.get()));
}

TEST_F(PrefetchTest, WithNoFileAStepCompressesIdleTiles) {
  TilePlane plane(pool.TileMemory(), 1);
  RasterLayout l;
  l.depth = kDepthGrey;
  l.interleave = kInterleavePlanar;
  l.width = l.bytesPerLine = 300;
  l.height = 300;
  l.linesPerBlock = 64;
  l.samples = 1;
  plane.SetGeometry(l, 0, 0, 0);
  Tile& tile = plane.TileAt(0, 0);
  pool.TileMemory().LockTile(tile);
  tile.mode = kTileComplete;
  pool.TileMemory().UnlockTile(tile);
  EXPECT_FALSE(pool.Prefetcher().Step(nullptr));  // too young
  clock.Advance(TileMemoryManager::kIdleAge);
  EXPECT_TRUE(pool.Prefetcher().Step(nullptr));
  EXPECT_EQ(tile.working, nullptr);
  EXPECT_EQ(tile.mode, kTileLzw);
}

TEST_F(PrefetchTest, ARowHandedToAConsumerThatNeverTakesItIsStillUnpacked) {
  EntryRef e(pool, pool.selectImageFile(u"fake:300x100:100x10:1", origin, nullptr));
  // An image cache asked for row 4 and went on without taking it.
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  e->RequestBlocks(0, 4, requests, &cache, conflicts);
  pool.QueueReads(requests);
  while (pool.ReadStep()) {
  }
  ImageBlock& last = e->Block(e->BlockIndex(0, 4, 2));
  ASSERT_EQ(last.State(), BlockState::HandedOver);
  Run();
  EXPECT_TRUE(Complete(*e.get()));
  EXPECT_EQ(pooltest::CompareLevels(e->Pyramid(0), Image(300, 100, 0), false, 0, 0, 0), "");
  // Taking it late, the cache finds it claimed, as a conflict.
  bool skipped = false;
  EXPECT_EQ(cache.TakeReady(&skipped), &last);
  EXPECT_TRUE(skipped);
  EXPECT_EQ(last.State(), BlockState::Unpacked);
  EXPECT_EQ(cache.AttachedCount(), 0);
}

}  // namespace
