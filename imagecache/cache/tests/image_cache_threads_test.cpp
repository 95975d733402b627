// The image cache with the pool's threads running: a cancel from another
// thread ends a read that waits for a block read that does not come; the
// high-quality limit on the injected clock ends a wait for level lines that
// the prefetch threads cannot deliver; a high-quality read without a render
// start (an analysis read) stops waiting for level lines when its file is
// dropped by another request; a high-quality read decodes its file itself
// while the prefetch thread is busy elsewhere; rows are decoded while the
// pyramid is locked; reads with no prefetch thread and
// reads while two prefetch threads load the file give the file's pixels; a
// read whose block reads are dropped at every pass still gets every row.
#include "imagecache/cache/image_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "foundation/tests/bounded_waits.h"
#include "foundation/unicode.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/tiles/sampled_line.h"

namespace {

using namespace std::chrono_literals;

// A fake file whose unpacking waits while its gate is closed (so a test
// holds a prefetch thread inside an unpack step); reads wait at the read
// gate (may be null).
class HeldUnpackFile : public FakeImageFile {
 public:
  HeldUnpackFile(const char16_t* path, const double distortion[2], int w, int h, int bw, int l,
                 FakeFileControl* reads, FakeFileControl* gate)
      : FakeImageFile(path, distortion, w, h, bw, l, 1, reads), m_Gate(gate) {}
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override {
    {
      MUTEX_LOCK l(m_Gate->lock);
      ++m_Gate->waiting;
      m_Gate->changed.NotifyAll();
      while (m_Gate->gateClosed) m_Gate->changed.Wait(l);
      --m_Gate->waiting;
    }
    FakeImageFile::UnpackBlock(block, lines, byteOffset, oneLine);
  }

 private:
  FakeFileControl* m_Gate;
};

// Files named "fake:WxH:BWxL" (width, height, block width, lines per block);
// "held:WxH:BWxL" unpack at the unpack gate.
struct FakeOpener {
  FakeFileControl* control = nullptr;
  FakeFileControl* unpackGate = nullptr;
  std::unique_ptr<IMAGEFILE> operator()(const char16_t* name, const double distortion[2]) const {
    std::string n = WideToAnsi(std::u16string_view(name));
    int w, h, bw, l;
    if (std::sscanf(n.c_str(), "held:%dx%d:%dx%d", &w, &h, &bw, &l) == 4 && unpackGate != nullptr)
      return std::make_unique<HeldUnpackFile>(name, distortion, w, h, bw, l, control, unpackGate);
    if (std::sscanf(n.c_str(), "fake:%dx%d:%dx%d", &w, &h, &bw, &l) != 4) throw UNKNOWNFORMAT();
    return std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, 1, control);
  }
};

// Whether a thread waits at the gate within the limit.
bool WaitsAtGate(FakeFileControl& gate, std::chrono::seconds limit) {
  MUTEX_LOCK l(gate.lock);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gate.waiting == 0) {
    if (!gate.changed.WaitUntil(l, deadline)) break;
  }
  return gate.waiting > 0;
}

SeparationDescriptor Channel(const char16_t* name) {
  SeparationDescriptor c;
  c.fileName = name;
  return c;
}

// The box average of the fake file's pixels (all lines of the box).
int Expected(int x, int y, int z, int width, int height) {
  int sum = 0, count = 0;
  for (int yy = y * z; yy < (y + 1) * z && yy < height; ++yy)
    for (int xx = x * z; xx < (x + 1) * z && xx < width; ++xx, ++count)
      sum += FakeImageFile::Pixel(xx, yy, 0);
  return count == 0 ? 0 : sum / count;
}

TEST(CacheThreads, CancelFromAnotherThreadEndsAWaitForReads) {
  FakeFileControl control;
  control.Close();
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({0, 2});
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(u"fake:300x200:300x20"), nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> out(300 * 200);
  BoundedTask read([&] { return cache.ReadArea(image, 0, 0, 300, 200, out.data(), false); });
  control.WaitForReader();  // the read thread is inside the block read
  ASSERT_EQ(read.wait_for(100ms), std::future_status::timeout);
  const auto before = std::chrono::steady_clock::now();
  cache.Cancel();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_THROW(read.get(), CANCELED_EXCEPTION);
  control.Open();
  // The cancel was one-shot: the next read delivers.
  cache.SetZoom(2, 2);
  ASSERT_TRUE(cache.ReadArea(image, 0, 0, 150, 100, out.data(), true));
  EXPECT_EQ(out[7 * 150 + 9], Expected(9, 7, 2, 300, 200));
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheThreads, HighQualityLimitEndsAWaitForLevelLines) {
  FakeFileControl control;
  control.Close();  // nothing is ever read: no level line arrives
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({1, 2});
  platform::FakeTickClock clock(7000);
  ImageCache cache(pool, clock);
  const int image = cache.AddImage(Channel(u"fake:300x200:100x20"), nullptr, 0, nullptr, nullptr);
  cache.SetRenderStart(clock.Now());
  std::vector<uint8_t> out(300 * 200);
  BoundedTask read([&] { return cache.ReadArea(image, 0, 0, 300, 200, out.data(), true); });
  control.WaitForReader();
  ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout);
  clock.Advance(2999);
  ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout);
  clock.Advance(2);
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(read.get());
  control.Open();
  EXPECT_TRUE(pool.Shutdown());
}

// A prefetch step holds the file's pyramid lock while it writes its group
// into the tiles, below normal priority, for as long as the machine's load
// makes that take (seconds on a busy core; the test holds the lock the same
// way): the high-quality wait still ends at its limit, counted on its clock.
TEST(CacheThreads, HighQualityLimitEndsAWaitWhileAStepHoldsThePyramidLock) {
  FakeFileControl control;
  control.Close();  // nothing is read: no level line arrives
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({1, 2});
  platform::FakeTickClock clock(7000);
  ImageCache cache(pool, clock);
  const int image = cache.AddImage(Channel(u"fake:300x200:100x20"), nullptr, 0, nullptr, nullptr);
  TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
  cache.SetRenderStart(clock.Now());
  std::vector<uint8_t> out(300 * 200);
  std::future<bool> read;
  bool ended = false;
  {
    SCOPED_LOCK step(pyramid.Lock());
    read = std::async(std::launch::async,
                      [&] { return cache.ReadArea(image, 0, 0, 300, 200, out.data(), true); });
    control.WaitForReader();
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);  // within the limit
    clock.Advance(ImageCache::kHighQualityLimit + 1);
    ended = read.wait_for(10s) == std::future_status::ready;
  }  // a read that waited for the lock goes on now, and ends at its limit
  EXPECT_TRUE(ended);
  EXPECT_FALSE(read.get());
  control.Open();
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheThreads, AnAnalysisReadStopsWaitingForTilesOfADroppedFile) {
  FakeFileControl control;
  control.Close();
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({1, 2});
  const double origin[2] = {0.0, 0.0};
  // Another plate holds the block-read thread inside a read: nothing of the
  // cache's file is loaded meanwhile.
  EntryRef other(pool, pool.selectImageFile(u"fake:200x100:100x10", origin, nullptr));
  control.WaitForReader();
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(u"fake:300x200:100x20"), nullptr, 0, nullptr, nullptr);
  ImageFileEntry* file = cache.Image(image).file;
  cache.SetZoom(2, 2);
  std::vector<uint8_t> out(150 * 100);
  // High quality without a render start: no time limit.
  BoundedTask read([&] { return cache.ReadArea(image, 0, 0, 150, 100, out.data(), true); });
  // The read has moved the prefetcher to its file: it waits for level lines.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pool.Prefetcher().WorksOn(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (!pool.Prefetcher().WorksOn(file)) cache.Cancel();  // let the test end
  ASSERT_TRUE(pool.Prefetcher().WorksOn(file));
  // A request for the other plate alone drops the file: no step will ever
  // put its lines into tiles, so the read makes them from the records.
  pool.CloseFilesNotIn({other.get()});
  control.Open();
  const bool ended = read.wait_for(20s) == std::future_status::ready;
  if (!ended) cache.Cancel();  // let the test end
  ASSERT_TRUE(ended);
  ASSERT_TRUE(read.get());
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x)
      ASSERT_EQ(out[size_t(y) * 150 + size_t(x)], Expected(x, y, 2, 300, 200)) << x << "," << y;
  EXPECT_TRUE(pool.Shutdown());
}

// The only prefetch thread is held inside an unpack step of another file:
// a high-quality read of a second file decodes that file's groups itself
// and gets the file's averages from the tiles, without waiting for the
// prefetch thread or reaching the time limit (the injected clock stands
// still).
TEST(CacheThreads, HighQualityReadDecodesBesideABusyPrefetchThread) {
  FakeFileControl gate;
  gate.Close();
  ImageFilePool pool(FakeOpener{nullptr, &gate});
  pool.Prefetcher().SetSettings({1, 2});
  platform::FakeTickClock clock(7000);
  ImageCache held(pool, clock);
  held.AddImage(Channel(u"held:200x100:200x10"), nullptr, 0, nullptr, nullptr);
  gate.WaitForReader();  // the prefetch thread is inside an unpack of the held file
  ImageCache cache(pool, clock);
  const int image = cache.AddImage(Channel(u"fake:480x400:160x16"), nullptr, 0, nullptr, nullptr);
  cache.SetRenderStart(clock.Now());
  cache.SetZoom(8, 8);
  std::vector<uint8_t> out(60 * 50);
  BoundedTask read([&] { return cache.ReadArea(image, 0, 0, 60, 50, out.data(), true); });
  const bool finished = read.wait_for(10s) == std::future_status::ready;
  if (!finished) clock.Advance(ImageCache::kHighQualityLimit + 1);  // lets the read end
  EXPECT_TRUE(finished);
  EXPECT_TRUE(read.get());
  EXPECT_TRUE(cache.Image(image).file->Pyramid(0).Complete());
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(out[size_t(y) * 60 + size_t(x)], Expected(x, y, 8, 480, 400)) << x << "," << y;
  gate.Open();
  EXPECT_TRUE(pool.Shutdown());
}

// A prefetch step decodes a row while another thread holds the file's
// pyramid lock (as a step writing its group into the tiles does): the lock
// is needed only to put the decoded lines into the records.
TEST(CacheThreads, RowsAreDecodedWhileThePyramidIsLocked) {
  FakeFileControl reads, gate;
  reads.Close();
  gate.Close();
  ImageFilePool pool(FakeOpener{&reads, &gate});
  pool.Prefetcher().SetSettings({1, 2});
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(u"held:200x100:200x10"), nullptr, 0, nullptr, nullptr);
  TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
  reads.WaitForReader();  // nothing is loaded yet
  {
    SCOPED_LOCK lock(pyramid.Lock());
    reads.Open();
    EXPECT_TRUE(WaitsAtGate(gate, 10s));  // the step is inside the decoding
  }
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return pyramid.Complete(); }));
  cache.SetZoom(2, 2);
  std::vector<uint8_t> out(100 * 50);
  ASSERT_TRUE(cache.ReadArea(image, 0, 0, 100, 50, out.data(), true));
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(out[size_t(y) * 100 + size_t(x)], Expected(x, y, 2, 200, 100)) << x << "," << y;
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheThreads, HighQualityReadWithoutPrefetchThreads) {
  ImageFilePool pool(FakeOpener{});
  pool.Prefetcher().SetSettings({0, 2});
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(u"fake:333x201:100x16"), nullptr, 0, nullptr, nullptr);
  cache.SetRenderStart(cache.Clock().Now());
  for (int z : {1, 4}) {
    cache.SetZoom(z, z);
    const int w = (333 + z - 1) / z, h = (201 + z - 1) / z;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    ASSERT_TRUE(cache.ReadArea(image, 0, 0, w, h, out.data(), true));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(out[size_t(y) * size_t(w) + size_t(x)], Expected(x, y, z, 333, 201))
            << x << "," << y;
  }
  EXPECT_TRUE(pool.Shutdown());
}

// Two prefetch threads load the file while the test thread reads areas in
// high quality: whether a line comes from the tiles or from the records,
// the pixels are the file's averages.
TEST(CacheThreads, ReadsWhilePrefetchThreadsLoad) {
  ImageFilePool pool(FakeOpener{});
  pool.Prefetcher().SetSettings({2, 2});
  for (int round = 0; round < 3; ++round) {
    ImageCache cache(pool);
    const int image = cache.AddImage(Channel(u"fake:480x400:160x16"), nullptr, 0, nullptr, nullptr);
    for (int z : {1, 2, 4, 8, 16}) {
      cache.SetZoom(z, z);
      const int w = 480 / z, h = 400 / z;
      std::vector<uint8_t> out(size_t(w) * size_t(h));
      ASSERT_TRUE(cache.ReadArea(image, 0, 0, w, h, out.data(), true));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(out[size_t(y) * size_t(w) + size_t(x)], Expected(x, y, z, 480, 400))
              << "zoom " << z << " " << x << "," << y;
    }
  }
  EXPECT_TRUE(pool.Shutdown());
}

// Reads that are not high quality keep the lines they sample with the line
// records, which prefetch steps on another thread move into the tiles and
// free: each step runs while the test thread reads the view again (copying
// kept lines, sampling lines again, or reading the tiles). At zoom 4 x 1
// every source gives the same bytes: the average of 4 pixels of a line.
// Once the file is in the tiles no record keeps a line.
TEST(CacheThreads, FastReadsKeepSampledLinesWhileStepsMoveThemIntoTiles) {
  ImageFilePool pool(FakeOpener{});
  pool.SetThreadsEnabled(false);
  pool.Prefetcher().SetSettings({0, 2});
  const int64_t before = g_SampledLineBytes.load();
  {
    ImageCache cache(pool);
    const int image = cache.AddImage(Channel(u"fake:482x400:160x16"), nullptr, 0, nullptr, nullptr);
    TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
    cache.SetZoom(4, 1);
    cache.SetFill(false, true, false);
    const int w = 121, h = 400;
    auto read = [&]() {
      std::vector<uint8_t> out(size_t(w) * size_t(h));
      EXPECT_TRUE(cache.ReadArea(image, 0, 0, w, h, out.data(), false));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int sum = 0, count = 0;
          for (int xx = 4 * x; xx < 4 * x + 4 && xx < 482; ++xx, ++count)
            sum += FakeImageFile::Pixel(xx, y, 0);
          if (out[size_t(y) * size_t(w) + size_t(x)] != sum / count) return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(read());
    ASSERT_GT(g_SampledLineBytes.load(), before);
    int steps = 0;
    while (!pyramid.Complete() && steps < 200) {
      BoundedTask step([&] {
        pool.Prefetcher().Step(nullptr);
        while (pool.ReadStep()) {
        }
      });
      EXPECT_TRUE(read()) << "step " << steps;
      step.get();
      ++steps;
    }
    ASSERT_TRUE(pyramid.Complete());
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(read());
  }
  EXPECT_EQ(g_SampledLineBytes.load(), before);
  EXPECT_TRUE(pool.Shutdown());
}

// A fake file whose every block read, before it reads, lets another request
// drop the file's queued reads (CloseFilesNotIn keeping none, as a request
// for another plate does) and waits until that drop waits for this read in
// flight: each request pass of a read gets one row and loses the others.
class DroppingFile : public FakeImageFile {
 public:
  using FakeImageFile::FakeImageFile;
  std::function<void()> beforeRead;
  int ReadBlock(int block, BYTE_BUFFER& data) override {
    if (beforeRead) beforeRead();
    return FakeImageFile::ReadBlock(block, data);
  }
};

// A read (fast or high quality) whose queued block reads are dropped again
// and again by requests for other plates asks for them until they are
// read: all four block rows show the file's pixels, none is left as no ink.
TEST(CacheThreads, ReadWaitsForRowsWhoseReadsAreDroppedAgainAndAgain) {
  for (const bool highQuality : {false, true}) {
    SCOPED_TRACE(highQuality ? "high quality" : "fast");
    DroppingFile* file = nullptr;
    ImageFilePool pool([&](const char16_t* name, const double distortion[2]) {
      auto made = std::make_unique<DroppingFile>(name, distortion, 100, 40, 100, 10, 1, nullptr);
      file = made.get();
      return std::unique_ptr<IMAGEFILE>(std::move(made));
    });
    pool.SetThreadsEnabled(false);  // the reading thread reads the blocks itself
    MUTEX lock;
    CONDITION changed;
    bool dropWaits = false;
    pool.SetDropWaitHook([&](ImageBlock*) {
      {
        MUTEX_LOCK l(lock);
        dropWaits = true;
      }
      changed.NotifyAll();
    });
    std::vector<std::thread> closers;
    ImageCache cache(pool);
    const int image = cache.AddImage(Channel(u"drop:100x40"), nullptr, 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    file->beforeRead = [&] {
      {
        MUTEX_LOCK l(lock);
        dropWaits = false;
      }
      closers.emplace_back([&] { pool.CloseFilesNotIn({}); });
      MUTEX_LOCK l(lock);
      while (!dropWaits) changed.Wait(l);
    };
    cache.SetZoom(1, 1);
    std::vector<uint8_t> out(100 * 40);
    const bool done = cache.ReadArea(image, 0, 0, 100, 40, out.data(), highQuality);
    for (std::thread& t : closers) t.join();
    ASSERT_TRUE(done);
    EXPECT_GE(closers.size(), 4u);  // every row's read came with a drop
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x)
        ASSERT_EQ(out[size_t(y) * 100 + size_t(x)], Expected(x, y, 1, 100, 40)) << x << "," << y;
  }
}

}  // namespace
