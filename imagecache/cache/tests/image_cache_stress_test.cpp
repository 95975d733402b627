// Stress: 16 threads, each with its own image cache over one pool, read
// random areas of three real TIFF files at random zooms (square and one-line
// ones), in high quality or not, some with a render start near the limit,
// some with a region, while another thread cancels random caches and now and
// then marks every file for closing, and two prefetch threads load, compress
// and swap tiles. Every thread makes a new cache from time to time, placing
// the files at one of three offsets, so files are opened, loaded, closed and
// destroyed all the time. Nothing may deadlock or fail; high-quality areas
// that completed while no file was marked for closing must hold the files'
// box averages (within 1: a coarse level averages averages).
//
// The run lasts VELQOR_STRESS_SECONDS seconds (3 by default; 60 for the
// long run under the sanitizers).
#include "imagecache/cache/image_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "foundation/locks.h"
#include "foundation/tests/test_folder.h"
#include "imagecache/cache/tests/cache_test_util.h"

namespace {

int StressSeconds() {
  const char* text = std::getenv("VELQOR_STRESS_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 3;
  return seconds > 0 ? seconds : 3;
}

TEST(CacheStress, SixteenThreadsRandomAreasZoomsAndCancels) {
  const cachetest::Source* files[3] = {
      &cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64"),
      &cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8"),
      &cachetest::MakeSource("packbits_tiles.tif", 1, 1024, 768, "-c packbits -t -w 256 -l 128"),
  };
  TEST_FOLDER swap;
  ImageFilePool pool(&cachetest::OpenTiff);
  pool.Prefetcher().SetSettings({2, 2});
  pool.TileMemory().SetSwapFolders({swap.Path()});

  constexpr int kThreads = 16;
  // Offsets of whole multiples of 16 pixels (the files say 72 dpi).
  const int kShifts[3] = {0, 32, 48};
  const double dotsPerMm = 72.0 / 25.4;
  // One thread's cache and where its files lie; the canceller reaches the
  // caches under a lock, since their owners replace them.
  struct Slot {
    MUTEX lock;
    std::unique_ptr<ImageCache> cache;
    std::array<int, 3> image{};
    std::array<int, 3> shift{};
  };
  std::vector<Slot> slots(kThreads);
  auto renew = [&](Slot& slot, std::mt19937& rng) {
    auto cache = std::make_unique<ImageCache>(pool);
    std::array<int, 3> image{}, shift{};
    for (int f = 0; f < 3; ++f) {
      shift[size_t(f)] = kShifts[rng() % 3];
      const double offset[2] = {shift[size_t(f)] / dotsPerMm, shift[size_t(f)] / dotsPerMm};
      image[size_t(f)] =
          cache->AddImage(cachetest::Channel(files[f]->path), offset, 0, nullptr, nullptr);
    }
    std::unique_ptr<ImageCache> old;
    {
      MUTEX_LOCK l(slot.lock);
      old = std::move(slot.cache);
      slot.cache = std::move(cache);
      slot.image = image;
      slot.shift = shift;
    }
  };
  std::atomic<int> closeGeneration{0};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StressSeconds());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, cancels{0}, timeouts{0}, checked{0};
  std::atomic<int> failures{0};
  MUTEX failureLock;
  std::string firstFailure;
  auto fail = [&](const std::string& text) {
    if (failures.fetch_add(1) == 0) {
      MUTEX_LOCK l(failureLock);
      firstFailure = text;
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(unsigned(1234 + t));
      Slot& slot = slots[size_t(t)];
      std::vector<uint8_t> out;
      int readsHere = 0;
      while (std::chrono::steady_clock::now() < deadline && failures.load() == 0) {
        if (readsHere++ % 40 == 0) {
          try {
            renew(slot, rng);
          } catch (const std::exception& e) {
            fail(std::string("AddImage threw: ") + e.what());
            break;
          }
        }
        ImageCache& cache = *slot.cache;  // replaced only by this thread
        const int f = int(rng() % 3);
        const cachetest::Source& s = *files[f];
        const int zooms[] = {1, 2, 4, 8, 16};
        int zx = zooms[rng() % 5], zy = zx;
        if (rng() % 8 == 0) zy = 64;  // one line per block
        const bool hq = rng() % 2 == 0;
        const bool region = rng() % 10 == 0;
        cache.SetZoom(zx, zy);
        cache.SetFill(false, true, false);
        if (region) {
          cache.SetRegion(1.0, 2.0, 9.0, 7.0);
        } else {
          cache.ClearRegion();
        }
        switch (rng() % 4) {
          case 0:
            cache.ClearRenderStart();
            break;
          case 1:
            cache.SetRenderStart(cache.Clock().Now() - 2995);
            break;
          default:
            cache.SetRenderStart(cache.Clock().Now());
            break;
        }
        const int w = s.width / zx, h = s.height / zy;
        const int aw = 1 + int(rng() % 200), ah = 1 + int(rng() % 120);
        const int x0 = int(rng() % unsigned(w + 40)) - 20, y0 = int(rng() % unsigned(h + 40)) - 20;
        const int image = slot.image[size_t(f)];
        const int shift = slot.shift[size_t(f)];
        out.assign(size_t(cache.OutputBytesPerLine(image, x0, x0 + aw)) * size_t(ah), 0);
        const int generation = closeGeneration.load();
        try {
          const bool done = cache.ReadArea(image, x0, y0, x0 + aw, y0 + ah, out.data(), hq);
          reads.fetch_add(1);
          if (!done) {
            timeouts.fetch_add(1);
            continue;
          }
          if (!hq || region || zx != zy || closeGeneration.load() != generation) continue;
          for (int k = 0; k < 20; ++k) {
            const int x = x0 + int(rng() % unsigned(aw)), y = y0 + int(rng() % unsigned(ah));
            const int want = cachetest::ExpectedFromRecords(s, x - shift / zx, y - shift / zx, zx,
                                                            true, 1, 1, 0);
            const int got = out[size_t(y - y0) * size_t(aw) + size_t(x - x0)];
            if (std::abs(got - want) > 1) {
              fail("file " + std::to_string(f) + " zoom " + std::to_string(zx) + " pixel " +
                   std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(got) +
                   ", want " + std::to_string(want));
              break;
            }
            checked.fetch_add(1);
          }
        } catch (const CANCELED_EXCEPTION&) {
          cancels.fetch_add(1);
        } catch (const std::exception& e) {
          fail(std::string("read threw: ") + e.what());
        }
      }
    });
  }
  std::thread canceller([&] {
    std::mt19937 rng(99);
    int round = 0;
    while (!stop.load()) {
      {
        Slot& slot = slots[rng() % kThreads];
        MUTEX_LOCK l(slot.lock);
        if (slot.cache != nullptr) slot.cache->Cancel();
      }
      if (++round % 100 == 0) {
        // As a request for other files does: every file is marked for
        // closing; those still in caches are revived by their next use.
        closeGeneration.fetch_add(1);
        pool.CloseFilesNotIn({});
        closeGeneration.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 3000));
    }
  });
  for (auto& thread : threads) thread.join();
  stop.store(true);
  canceller.join();
  std::printf("reads %d, cancelled %d, timed out %d, pixels checked %d\n", reads.load(),
              cancels.load(), timeouts.load(), checked.load());
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_GT(reads.load(), 0);
  for (Slot& slot : slots) slot.cache.reset();
  EXPECT_LE(pool.Entries().size(), 9u);  // three files at three offsets at most
  EXPECT_TRUE(pool.Shutdown());
}

}  // namespace
