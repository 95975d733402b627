// Prefetch threads: two threads load three files into their pyramids while
// the read thread reads; the pool's shutdown stops and wakes them all
// within its limit, also while they wait for a read that does not come.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/tests/bounded_waits.h"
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

pooltest::Grid Image(int width, int height, int s) {
  pooltest::Grid image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, s));
  }
  return image;
}

TEST(PrefetchThreads, LoadFilesAndStopWhenShutDown) {
  FakeFileControl control;
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({2, 2});
  const double origin[2] = {0.0, 0.0};
  struct Case {
    const char16_t* name;
    int width, height, separations;
  };
  const Case cases[] = {{u"fake:900x2100:256x64:2", 900, 2100, 2},
                        {u"fake:700x1000:700x7:1", 700, 1000, 1},
                        {u"fake:300x200:300x200:3", 300, 200, 3}};
  std::vector<EntryRef> entries;
  for (const Case& c : cases)
    entries.emplace_back(pool, pool.selectImageFile(c.name, origin, nullptr));
  EXPECT_EQ(pool.Prefetcher().ThreadCount(), 2);
  auto complete = [&] {
    for (auto& e : entries) {
      if (!e->inactive.load()) return false;
    }
    return true;
  };
  for (int i = 0; i < 2000 && !complete(); ++i) pool.Prefetcher().DecodeEvent().Wait(50);
  ASSERT_TRUE(complete());
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int s = 0; s < cases[i].separations; ++s) {
      SCOPED_LOCK lock(entries[i]->Pyramid(s).Lock());
      EXPECT_TRUE(entries[i]->Pyramid(s).Complete());
      EXPECT_EQ(pooltest::CompareLevels(entries[i]->Pyramid(s),
                                        Image(cases[i].width, cases[i].height, s), false, 0, 0, 0),
                "")
          << "case " << i;
    }
  }
  entries.clear();
  BoundedTask stop([&] { return pool.Shutdown(2000); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
}

TEST(PrefetchThreads, ThreadsWaitingForReadsAreWokenByShutdown) {
  FakeFileControl control;
  control.Close();  // no read completes
  ImageFilePool pool(FakeOpener{&control});
  pool.Prefetcher().SetSettings({3, 2});
  const double origin[2] = {0.0, 0.0};
  EntryRef e(pool, pool.selectImageFile(u"fake:100x1000:100x10:1", origin, nullptr));
  control.WaitForReader();
  // The read thread is held in a read; opening the gate after the request
  // lets it end, and the prefetch threads must wake from their waits.
  BoundedTask stop([&] { return pool.Shutdown(2000); });
  control.Open();
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
  e.Reset();
}

TEST(PrefetchThreads, EachThreadRunsItsStepsBelowItsStackStagger) {
  // Three threads stagger by 0, 2728 and 5456 bytes: their steps run that
  // much deeper below their Run frames than the first thread's do (the
  // reservation is rounded up to the stack's alignment, and a sanitizer
  // puts guard bytes around it).
  ImageFilePool pool(FakeOpener{});
  pool.Prefetcher().SetSettings({3, 2});
  const double origin[2] = {0.0, 0.0};
  EntryRef e(pool, pool.selectImageFile(u"fake:100x100:100x10:1", origin, nullptr));
  ASSERT_EQ(pool.Prefetcher().ThreadCount(), 3);
  auto running = [&] {
    for (int i = 0; i < 3; ++i) {
      if (pool.Prefetcher().Thread(i).stepsDepth.load() == 0) return false;
    }
    return true;
  };
  for (int i = 0; i < 2000 && !running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(running());
  const size_t base = pool.Prefetcher().Thread(0).stepsDepth.load();
  const size_t expected[] = {0, 2728, 5456};
  for (int i = 0; i < 3; ++i) {
    PrefetchThread& thread = pool.Prefetcher().Thread(i);
    EXPECT_EQ(thread.StackStagger(), expected[i]);
    const size_t depth = thread.stepsDepth.load() - base;
    EXPECT_GE(depth, expected[i]) << "thread " << i;
    EXPECT_LT(depth, expected[i] + 128) << "thread " << i;
  }
  e.Reset();
  EXPECT_TRUE(pool.Shutdown(2000));
}

}  // namespace
