// The pool with its block-read thread: loading through the thread,
// shutdown within the stop limit (on an injected clock, with an idle thread
// and with one held inside a read), a file dropped while one of its blocks
// is being read (with its consumer waiting, asking again or gone), several
// threads asking for rows at once, and idle tiles written to swap files
// without any new read.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <random>
#include <thread>

#include "foundation/tests/bounded_waits.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/pool/tests/pool_test_util.h"

namespace {

using namespace std::chrono_literals;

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

// The stop limits' clock; it counts its reads, so that a test sees when a
// Stop has noted its start (its first read).
std::atomic<uint32_t> s_Now{1000};
std::atomic<int> s_TicksRead{0};
uint32_t FakeTicks() {
  ++s_TicksRead;
  return s_Now.load();
}

class PoolThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    control.Open();
    WORKER_THREAD::SetTickSource(nullptr);
  }
  FakeFileControl control;
  const double origin[2] = {0.0, 0.0};
};

TEST_F(PoolThreadsTest, TheReadThreadLoadsEntries) {
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  EntryRef e(pool, pool.selectImageFile(u"fake:900x2100:256x64:2", origin, nullptr));
  pooltest::LoadEntry(pool, *e.get(), false);
  for (int s = 0; s < 2; ++s) {
    pooltest::Grid image;
    image.width = 900;
    image.height = 2100;
    for (int y = 0; y < 2100; ++y) {
      for (int x = 0; x < 900; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
    }
    EXPECT_EQ(pooltest::CompareLevels(e->Pyramid(s), image, false, 0, 0, 0), "");
  }
  e.Reset();
  EXPECT_TRUE(pool.Shutdown());
}

TEST_F(PoolThreadsTest, AnIdleReadThreadStopsAtOnce) {
  WORKER_THREAD::SetTickSource(&FakeTicks);
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  EntryRef e(pool, pool.selectImageFile(u"fake:100x100:100x10:1", origin, nullptr));
  e->QueueBlockRow(0, 0, &pool.Prefetcher());
  ASSERT_TRUE(Eventually([&] { return e->Block(0).State() == BlockState::Loaded; }));
  // The clock does not move: the thread must stop because it was woken.
  BoundedTask stop([&] { return pool.Shutdown(2000); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  e.Reset();
}

TEST_F(PoolThreadsTest, AReadThreadHeldInAReadStopsWithinTheLimit) {
  WORKER_THREAD::SetTickSource(&FakeTicks);
  s_Now = 1000;
  auto* pool = new ImageFilePool(FakeOpener{&control});
  pool->Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  control.Close();
  {
    EntryRef e(*pool, pool->selectImageFile(u"fake:100x100:100x10:1", origin, nullptr));
    e->QueueBlockRow(0, 0, &pool->Prefetcher());
    control.WaitForReader();
    // The clock moves only once the read thread's Stop has noted its start
    // (no prefetch thread reads the clock before it): a Stop that began
    // after the move would count from 3000, with the read held for good.
    s_TicksRead = 0;
    BoundedTask stop([&] { return pool->Shutdown(2000); });
    ASSERT_TRUE(Eventually([] { return s_TicksRead.load() > 0; }));
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    s_Now = 1000 + 2000;  // the limit, counted from the first request
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(stop.get());
    // Released, the thread completes its read and ends; now it may go.
    control.Open();
    // Its limit is spent: each Stop answers at once, true once it ended.
    bool stopped = false;
    for (int i = 0; i < 4000 && !stopped; ++i) {
      stopped = pool->Shutdown(2000);
      if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(stopped);
  }
  if (!HasFailure()) delete pool;  // a thread still running keeps it
}

TEST_F(PoolThreadsTest, DroppingAFileWaitsForItsReadAndHandsTheBlockOver) {
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  ImageFileEntry* gone = pool.selectImageFile(u"fake:100x100:100x10:1", origin, nullptr);
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  control.Close();
  gone->RequestBlocks(0, 3, requests, &cache, conflicts);
  pool.QueueReads(requests);
  control.WaitForReader();
  BoundedTask close([&] { pool.CloseFilesNotIn({}); });
  EXPECT_EQ(close.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  control.Open();
  ASSERT_EQ(close.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  close.get();
  // The waiting consumer got its block although the file is closing.
  bool skipped = true;
  EXPECT_EQ(cache.TakeReady(&skipped), &gone->Block(3));
  EXPECT_FALSE(skipped);
  gone->Block(3).SetState(BlockState::Loaded);
  EXPECT_EQ(pool.Entries().size(), 1u);
  pool.ReleaseEntry(gone);
  EXPECT_TRUE(pool.Entries().empty());
  EXPECT_TRUE(pool.Shutdown());
}

// What the consumer of a row does while the row's file is dropped with
// the row's read in flight.
enum class WhileDropped { KeepsWaiting, AsksAgain, GoesAway };

class DroppedReadInFlight : public PoolThreadsTest,
                            public ::testing::WithParamInterface<WhileDropped> {};

TEST_P(DroppedReadInFlight, ReachesOnlyAConsumerStillWaitingAndOnlyOnce) {
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  std::promise<void> dropWaits;
  pool.SetDropWaitHook([&](ImageBlock*) { dropWaits.set_value(); });
  ImageFileEntry* gone = pool.selectImageFile(u"fake:100x100:100x10:1", origin, nullptr);
  ImageBlock& block = gone->Block(3);
  BlockConsumer cache;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  control.Close();
  gone->RequestBlocks(0, 3, requests, &cache, conflicts);
  pool.QueueReads(requests);
  control.WaitForReader();
  BoundedTask close([&] { pool.CloseFilesNotIn({}); });
  // The drop now waits for the read that the gate holds.
  ASSERT_EQ(dropWaits.get_future().wait_for(20s), std::future_status::ready);
  const WhileDropped what = GetParam();
  if (what == WhileDropped::AsksAgain) {
    // As an image cache does when it finds nothing attached any more.
    gone->RequestBlocks(0, 3, requests, &cache, conflicts);
    pool.QueueReads(requests);
  } else if (what == WhileDropped::GoesAway) {
    pool.DetachConsumer(&cache);  // a cancelled or timed-out cache
  }
  control.Open();
  if (what != WhileDropped::GoesAway) {
    // The consumer takes the row and samples one line, which leaves the
    // block loaded for others.
    bool skipped = true;
    ImageBlock* got = nullptr;
    while (got == nullptr) {
      ASSERT_TRUE(cache.Event().Wait(20000));
      got = cache.TakeReady(&skipped);
    }
    EXPECT_EQ(got, &block);
    EXPECT_FALSE(skipped);
    gone->UnpackBlockRow(got, true, nullptr, 0, 0);
    got->SetState(BlockState::Loaded);
  }
  ASSERT_EQ(close.wait_for(20s), std::future_status::ready);
  close.get();
  // Nothing more was handed to the consumer: the block is loaded and free.
  bool skipped = false;
  EXPECT_EQ(cache.TakeReady(&skipped), nullptr);
  EXPECT_EQ(cache.AttachedCount(), 0);
  EXPECT_EQ(block.State(), BlockState::Loaded);
  pool.DetachConsumer(&cache);
  pool.ReleaseEntry(gone);
  EXPECT_TRUE(pool.Entries().empty());
  EXPECT_TRUE(pool.Shutdown());
}

INSTANTIATE_TEST_SUITE_P(Consumers, DroppedReadInFlight,
                         ::testing::Values(WhileDropped::KeepsWaiting, WhileDropped::AsksAgain,
                                           WhileDropped::GoesAway));

// Once a file has loaded nothing is read any more; the tiles that idle
// prefetch steps compress must still reach the swap files, under any
// [memory] setting (mode 0; mode 1 with memory short; mode 1 with plenty).
TEST_F(PoolThreadsTest, IdleTilesReachTheSwapFilesWithoutANewRead) {
  struct Case {
    int mode;
    uint64_t limit;
    int64_t available;
  };
  const Case cases[] = {{0, 25000000, -1}, {1, 100000000, 10000000}, {1, 1000000, 8000000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " limit " << c.limit);
    TEST_FOLDER swap;
    platform::FakeTickClock clock;
    ImageFilePool pool(FakeOpener{&control}, clock);
    pool.Prefetcher().SetSettings({0, 2});  // the test plays the idle steps
    const int64_t available = c.available;
    pool.TileMemory().SetPolicy({c.mode, c.limit, [available] { return available; }});
    pool.TileMemory().SetSwapFolders({swap.Path()});
    EntryRef e(pool, pool.selectImageFile(u"fake:730x1200:300x50:2", origin, nullptr));
    pooltest::LoadEntry(pool, *e.get(), false);
    // Idle from now on: the tiles grow old and an idle step compresses them.
    clock.Advance(TileMemoryManager::kIdleAge);
    int compressed = 0;
    while (pool.TileMemory().CompressIdle()) ++compressed;
    ASSERT_GT(compressed, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pool.TileMemory().SwapListCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(pool.TileMemory().SwapListCount(), 0);
    EXPECT_GT(pool.TileMemory().Statistics().swapWrites, 0u);
    // They come back from there.
    for (int s = 0; s < 2; ++s) {
      pooltest::Grid image;
      image.width = 730;
      image.height = 1200;
      for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 730; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
      }
      EXPECT_EQ(pooltest::CompareLevels(e->Pyramid(s), image, false, 0, 0, 0), "");
    }
    EXPECT_GT(pool.TileMemory().Statistics().swapReads, 0u);
    e.Reset();
    EXPECT_TRUE(pool.Shutdown());
  }
}

// A plate replaced on disk while the block-read thread reads a row of it
// for a reader: the selection that finds the new plate retires the old
// entry, which waits for that read (held at the gate) and stays until its
// reader lets go; the reader gets the old plate's row, whole.
TEST_F(PoolThreadsTest, AReplacedPlateClosesOnlyAfterTheReadsAndReadersOfItsOldFile) {
  TEST_FOLDER folder;
  const std::string path = folder / "plate";
  const std::u16string name = AnsiToWide(path);
  WriteFakePlate(path, "100x100:100x10:1:17", false);
  ImageFilePool pool([this](const char16_t* file, const double distortion[2]) {
    return OpenFakePlate(file, distortion, &control);
  });
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  std::promise<void> dropWaits;
  pool.SetDropWaitHook([&](ImageBlock*) { dropWaits.set_value(); });
  ImageFileEntry* old = pool.selectImageFile(name.c_str(), origin, nullptr);
  BlockConsumer reader;
  std::vector<ImageBlock*> conflicts;
  BlockList requests;
  control.Close();
  old->RequestBlocks(0, 3, requests, &reader, conflicts);
  pool.QueueReads(requests);
  control.WaitForReader();
  WriteFakePlate(path, "60x40:60x10:1:9", false);
  BoundedTask select([&] { return pool.selectImageFile(name.c_str(), origin, nullptr); });
  ASSERT_EQ(dropWaits.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(select.wait_for(50ms), std::future_status::timeout);
  control.Open();
  ASSERT_EQ(select.wait_for(20s), std::future_status::ready);
  ImageFileEntry* fresh = select.get();
  ASSERT_NE(fresh, old);
  EXPECT_EQ(fresh->Reader()->Layout().width, 60);
  EXPECT_TRUE(old->stale.load());
  EXPECT_EQ(pool.Entries().size(), 2u);
  // The reader's row arrives and is the old plate's.
  ImageBlock* got = nullptr;
  bool skipped = true;
  while (got == nullptr) {
    ASSERT_TRUE(reader.Event().Wait(20000));
    got = reader.TakeReady(&skipped);
  }
  ASSERT_EQ(got, &old->Block(3));
  EXPECT_EQ(old->UnpackBlockRow(got, false, nullptr, 0, 0), 10);
  {
    TilePyramid& pyramid = old->Pyramid(0);
    SCOPED_LOCK lock(pyramid.Lock());
    int wrong = 0;
    for (int y = 30; y < 40; ++y) {
      const uint8_t* line = pyramid.Lines()[y].buffer;
      ASSERT_NE(line, nullptr);
      for (int x = 0; x < 100; ++x) wrong += line[x] != FakeImageFile::Pixel(x, y, 0, 17);
    }
    EXPECT_EQ(wrong, 0);
  }
  pool.DetachConsumer(&reader);
  EXPECT_EQ(pool.Entries().size(), 2u);
  pool.ReleaseEntry(old);
  EXPECT_EQ(pool.Entries(), std::vector<ImageFileEntry*>{fresh});
  pool.ReleaseEntry(fresh);
  EXPECT_TRUE(pool.Shutdown());
}

TEST_F(PoolThreadsTest, ManyThreadsAskForRowsAtOnce) {
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});  // the test unpacks itself
  EntryRef a(pool, pool.selectImageFile(u"fake:600x640:200x16:2", origin, nullptr));
  EntryRef b(pool, pool.selectImageFile(u"fake:300x320:300x8:1", origin, nullptr));
  // The prefetcher reads in the background meanwhile.
  for (int r = 0; r < 40; ++r) a->QueueBlockRow(0, r, &pool.Prefetcher());
  std::atomic<int> rowsSeen{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    BlockConsumer cache;
    for (int n = 0; n < 150; ++n) {
      ImageFileEntry* e = (rng() & 1) ? a.get() : b.get();
      const int sep = int(rng() % unsigned(e->PyramidCount()));
      const int row = int(rng() % unsigned(e->Reader()->BlocksDown()));
      const int across = e->Reader()->BlocksAcross();
      ImageBlock* last = &e->Block(e->BlockIndex(sep, row, across - 1));
      for (;;) {
        BlockList requests;
        std::vector<ImageBlock*> conflicts;
        e->RequestBlocks(sep, row, requests, &cache, conflicts);
        pool.QueueReads(requests);
        if (!conflicts.empty() || last->State() == BlockState::Unpacked) break;
        cache.Event().Wait(20);
        bool got = false, skipped = false;
        while (ImageBlock* block = cache.TakeReady(&skipped)) {
          if (skipped) continue;
          // A one-line sample, then the block goes back to "loaded".
          block->file->UnpackBlockRow(block, true, nullptr, 0, 0);
          block->SetState(BlockState::Loaded);
          if (block == last) got = true;
        }
        if (got) {
          rowsSeen.fetch_add(1);
          break;
        }
        // Not there yet (or taken by another thread): ask again.
      }
    }
    pool.DetachConsumer(&cache);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
  for (auto& t : threads) t.join();
  EXPECT_GT(rowsSeen.load(), 0);
  a.Reset();
  b.Reset();
  EXPECT_TRUE(pool.Shutdown());
}

}  // namespace
