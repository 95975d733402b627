// Documents used from several threads at once: the pool and every operation
// are guarded by the library lock (run under tsan with label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "metadata/merinth.h"

TEST(ThreadsTest, DocumentsAndSharedCopiesFromManyThreads) {
  Merinth shared;
  ASSERT_TRUE(shared.SetNrPages(3));
  const std::string packet = shared.GetXML();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Merinth own;
        if (!own.SetXML(packet)) ++failures;
        if (!own.SetNrPages(t * 1000 + i)) ++failures;
        int pages = -1;
        if (!own.GetNrPages(pages) || pages != t * 1000 + i) ++failures;
        MerDimDat dim;
        dim.vsize = i + 0.5;
        if (!own.SetDimDat(dim)) ++failures;

        Merinth copy(shared);  // shares the packet with every thread
        int sharedPages = 0;
        if (!copy.GetNrPages(sharedPages) || sharedPages != 3) ++failures;
        if (!copy.SetWendrax("t" + std::to_string(t))) ++failures;
        Merinth assigned;
        assigned = copy;
        std::string id;
        if (!assigned.GetWendrax(id) || id.empty()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int pages = 0;
  EXPECT_TRUE(shared.GetNrPages(pages));
  EXPECT_EQ(pages, 3);
}

TEST(ThreadsTest, MergesIntoASharedPacketFromManyThreads) {
  // Each thread merges its own layer and font into a copy that shares one
  // packet, and merges a pair of separation-less packets (no complete
  // packet: the first text wins) into its own document.
  Merinth shared;
  MerLay base;
  base.name = "base";
  ASSERT_TRUE(shared.SetLayers({base}));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Merinth other;
        MerLay layer;
        layer.name = "t" + std::to_string(t) + "-" + std::to_string(i);
        MerFont font(layer.name, "Type1", false);
        if (!other.SetLayers({layer}) || !other.SetFonts({font})) ++failures;
        Merinth copy(shared);
        if (!copy.MergeXML(other.GetXML())) ++failures;
        Merinth own;
        if (!own.MergeXML({other.GetXML(), copy.GetXML()}, t % 2)) ++failures;
        std::vector<MerLay> layers;
        if (!own.GetLayers(layers) || layers.size() != 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<MerLay> layers;
  EXPECT_TRUE(shared.GetLayers(layers));
  EXPECT_EQ(layers.size(), 1u + 6 * 40);
}
