// High-quality reads of a file read in order (as EPS, QV and VORK files):
// the cache cannot read such a file itself, so its lines come only from the
// prefetch steps. A read without a time limit (an analysis read) must get
// the file's pixels, never the paper of lines nobody loaded: with no
// prefetch thread running, and when another request leaves the file out
// (marks it closing and drops its queued reads) while its rows load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "foundation/log_file.h"
#include "foundation/tests/bounded_waits.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

// Files named "fake:WxH:BWxL" (width, height, block width, lines per
// block), read in order.
struct InOrderOpener {
  FakeFileControl* control = nullptr;
  std::unique_ptr<IMAGEFILE> operator()(const char16_t* name, const double distortion[2]) const {
    std::string n = WideToAnsi(std::u16string_view(name));
    int w, h, bw, l;
    if (std::sscanf(n.c_str(), "fake:%dx%d:%dx%d", &w, &h, &bw, &l) != 4) throw UNKNOWNFORMAT();
    auto file = std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, 1, control);
    file->ReadInOrder();
    return file;
  }
};

SeparationDescriptor Channel(const char16_t* name) {
  SeparationDescriptor c;
  c.fileName = name;
  return c;
}

// One-line blocks, as EPS: the rows load in two joined groups (128, 72).
constexpr char16_t kFile[] = u"fake:300x200:300x1";
constexpr int kWidth = 300, kHeight = 200, kZoom = 2;

// The first output pixel of an area at zoom 2 that is not the box average
// of the file's pixels, as "x,y: got, expected"; "" when all are.
std::string Misread(const std::vector<uint8_t>& out) {
  const int w = kWidth / kZoom, h = kHeight / kZoom;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int yy = y * kZoom; yy < (y + 1) * kZoom; ++yy)
        for (int xx = x * kZoom; xx < (x + 1) * kZoom; ++xx) sum += FakeImageFile::Pixel(xx, yy, 0);
      const int got = out[size_t(y) * size_t(w) + size_t(x)];
      if (got != sum / (kZoom * kZoom))
        return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + ", " +
               std::to_string(sum / (kZoom * kZoom));
    }
  }
  return "";
}

// Reads the whole file at zoom 2 in high quality without a render start,
// on another thread; a read that has not ended after 20 s is cancelled so
// that the test fails rather than hangs.
std::string AnalysisRead(ImageCache& cache, int image) {
  cache.SetZoom(kZoom, kZoom);
  cache.ClearRenderStart();
  std::vector<uint8_t> out(size_t(kWidth / kZoom) * size_t(kHeight / kZoom), 0xAA);
  BoundedTask read([&] {
    return cache.ReadArea(image, 0, 0, kWidth / kZoom, kHeight / kZoom, out.data(), true);
  });
  if (read.wait_for(20s) != std::future_status::ready) {
    cache.Cancel();  // the task waits (bounded) for the read to end
    return "the read did not end";
  }
  if (!read.get()) return "the read timed out";
  return Misread(out);
}

TEST(CacheInOrder, AnalysisReadWithoutPoolThreadsLoadsTheFile) {
  ImageFilePool pool(InOrderOpener{});
  pool.SetThreadsEnabled(false);
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(AnalysisRead(cache, image), "");
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheInOrder, AnalysisReadWithoutPrefetchThreadsLoadsTheFile) {
  ImageFilePool pool(InOrderOpener{});
  pool.Prefetcher().SetSettings({0, 2});  // the block-read thread runs
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(AnalysisRead(cache, image), "");
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheInOrder, AnalysisReadOfAFileLeftOutByAnotherRequestLoadsTheFile) {
  FakeFileControl control;
  control.Close();
  ImageFilePool pool(InOrderOpener{&control});
  pool.Prefetcher().SetSettings({1, 2});
  ImageCache cache(pool);
  // Selecting the file starts the threads; the prefetcher queues its first
  // rows and the block-read thread stops at the gate inside the first.
  const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
  control.WaitForReader();
  // Another request leaves the file out: its queued rows are dropped while
  // the first row's read is in flight (the gate opens once the drop waits
  // for that read), and it is marked closing. The cache still holds it.
  pool.SetDropWaitHook([&](ImageBlock*) { control.Open(); });
  pool.CloseFilesNotIn({});
  ASSERT_TRUE(cache.Image(image).file->closing.load());
  EXPECT_EQ(AnalysisRead(cache, image), "");
  EXPECT_EQ(cache.Image(image).file->ErrorText(), "");
  EXPECT_TRUE(pool.Shutdown());
}

TEST(CacheInOrder, AnalysisReadOfAClosingFileWithoutPoolThreadsLoadsTheFile) {
  ImageFilePool pool(InOrderOpener{});
  pool.SetThreadsEnabled(false);
  ImageCache cache(pool);
  const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
  // Half of the first group read, then the file is left out.
  pool.Prefetcher().SetPosition(cache.Image(image).file, 0, 0);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(pool.ReadStep());
  pool.CloseFilesNotIn({});
  EXPECT_EQ(AnalysisRead(cache, image), "");
  EXPECT_TRUE(pool.Shutdown());
}

// With no prefetch thread the waiting thread loads the file step by step
// itself: a high-quality read with a render start still ends at its limit
// (here already passed on the injected clock) instead of after the whole
// file, and leaves the rest of the file unloaded.
TEST(CacheInOrder, HighQualityReadWithoutPoolThreadsEndsAtItsLimit) {
  ImageFilePool pool(InOrderOpener{});
  pool.SetThreadsEnabled(false);
  platform::FakeTickClock clock(9000);
  ImageCache cache(pool, clock);
  const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
  cache.SetZoom(kZoom, kZoom);
  cache.SetRenderStart(clock.Now() - ImageCache::kHighQualityLimit - 1);
  std::vector<uint8_t> out(size_t(kWidth / kZoom) * size_t(kHeight / kZoom));
  EXPECT_FALSE(cache.ReadArea(image, 0, 0, kWidth / kZoom, kHeight / kZoom, out.data(), true));
  EXPECT_FALSE(cache.Image(image).file->Pyramid(0).Complete());
  EXPECT_TRUE(pool.Shutdown());
}

// A file read in order whose row 20 is damaged: every row after it fails
// too (read out of order), and with the rows queued ahead those failures
// came last. The read answers the damaged row, with the pool's threads or
// without, and the program log holds that one failure once.
TEST(CacheInOrder, ADamagedRowIsTheAnswerAndTheOnlyFailureLogged) {
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "pool threads" : "no pool threads");
    TEST_FOLDER folder;
    const std::string logName = folder / "Velqor.log";
    g_Log.SetFileName(logName.c_str());
    g_Log.Start();
    FakeFileControl control;
    control.failBlock = 20;
    control.failText = "damaged row";
    {
      ImageFilePool pool(InOrderOpener{&control});
      if (threads) {
        pool.Prefetcher().SetSettings({2, 2});
      } else {
        pool.SetThreadsEnabled(false);
      }
      ImageCache cache(pool);
      const int image = cache.AddImage(Channel(kFile), nullptr, 0, nullptr, nullptr);
      for (int attempt = 0; attempt < 2; ++attempt) {
        std::string answer = "no error";
        try {
          answer = AnalysisRead(cache, image);
        } catch (const ERROR_STRING& e) {
          answer = e.what();
        }
        EXPECT_EQ(answer, "damaged row 20") << "attempt " << attempt;
      }
      // The rows after the damaged one were not read.
      EXPECT_EQ(control.reads.load(), 21);
      EXPECT_TRUE(pool.Shutdown());
    }
    g_Log.Close();
    g_Log.SetFileName("");
    std::ifstream in(logName, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t failures = 0;
    for (size_t at = log.find("damaged row"); at != std::string::npos;
         at = log.find("damaged row", at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, 1u) << log;
    EXPECT_EQ(log.find("out of order"), std::string::npos) << log;
  }
}

}  // namespace
