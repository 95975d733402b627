// Many threads at once through one registry: the first outputs race to
// build the list, then keep loading, parking and freeing drivers while
// images of both real drivers and the test driver are written side by side.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/drivers/driver_writer.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

RasterLayout RgbLayout(int width, int height) {
  RasterLayout layout;
  layout.depth = 2;
  layout.interleave = 2;
  layout.width = width;
  layout.height = height;
  layout.bytesPerLine = width * 3;
  layout.linesPerBlock = height;
  layout.samples = 3;
  return layout;
}

}  // namespace

TEST(DriverThreads, ConcurrentOutputsThroughOneRegistry) {
  DRIVER_FOLDER drivers;
  drivers.AddReal("jpeg.so");
  drivers.AddReal("png.so");
  drivers.AddFake("fake.so");
  DRIVER_FOLDER out;
  constexpr int kThreads = 8;
  constexpr int kOutputs = 12;
  for (int round = 0; round < 3; ++round) {
    DriverRegistry registry(drivers.Path());
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const char* names[] = {"jpeg", "png", "fake"};
        std::vector<unsigned char> band(48 * 3 * 32, static_cast<unsigned char>(t * 20));
        const std::u16string folder = Wide(out.Path());
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kOutputs; ++i) {
          const std::u16string name =
              Wide("r" + std::to_string(round) + "t" + std::to_string(t) + "i" + std::to_string(i));
          try {
            DriverWriter writer(registry, names[(t + i) % 3], 0, 2);
            writer.Create(folder.c_str(), name.c_str(), 10.0, 10.0, RgbLayout(48, 32), {}, 0);
            writer.Write(band.data(), 16);
            writer.Write(band.data() + 48 * 3 * 16, 16);
            writer.Close();
          } catch (...) {
            failures.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One node per library, however many threads found them first.
    int nodes = 0;
    for (const DriverNode* node = registry.Find(nullptr, kDriverKindAny); node != nullptr;
         node = node->Next()) {
      ++nodes;
      EXPECT_EQ(node->UseCount() > 0, node == registry.Parked()) << node->DriverName();
    }
    EXPECT_EQ(nodes, 3);
  }
  // Every jpeg and png output is a whole file (the fake driver writes none).
  int jpegs = 0, pngs = 0;
  for (const std::string& entry : out.Entries()) {
    if (entry.ends_with(".jpg"))
      ++jpegs;
    else if (entry.ends_with(".png"))
      ++pngs;
    else
      ADD_FAILURE() << "left in the folder: " << entry;
  }
  EXPECT_EQ(jpegs + pngs, 3 * kThreads * kOutputs * 2 / 3);
}
