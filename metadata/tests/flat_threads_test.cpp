// Handles made, read and deleted by 8 threads at once, and one handle
// shared by all of them (run under tsan with label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "metadata/merinth_flat.h"

TEST(FlatThreadsTest, EightThreadsMakeReadAndDeleteHandles) {
  XMPHandle* shared = XMPCreate(nullptr, 1, 0, "o", "d", "file:///shared");
  ASSERT_NE(shared, nullptr);
  XMPSetSize(shared, 10, 20);
  // Asking with a null buffer and length 0 returns the size the packet needs; the second call
  // fills a buffer of exactly that size.
  int size = XMPGetString(shared, nullptr, 0);
  std::string packet(static_cast<size_t>(size), '\0');
  XMPGetString(shared, packet.data(), size);
  packet.resize(static_cast<size_t>(size - 1));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Even iterations build the handle from the shared packet text and odd ones from nothing,
        // so XMPHasTextOrigin is expected to alternate between 1 and 0.
        const bool fromText = (i % 2) == 0;
        XMPHandle* h = XMPCreate(fromText ? packet.c_str() : nullptr, static_cast<uint32_t>(i), 0,
                                 "owner", "domain", "file:///f");
        if (!h) {
          ++failures;
          continue;
        }
        XMPSetSize(h, t, i);
        XMPSetResolution(h, 100 + t, 200 + i, t);
        XMPSetDigitalColor(h, "Cyan", 0x112233, 1, t, 7);
        XMPSetDescription2(h, "d", i % 3, "tool", "2020-01-02T03:04:05.0Z", "");
        XMPInfo* info = XMPGetInfo3(h);
        // Each check uses values this thread has just set. For thread 3, iteration 5: hsize 3,
        // vsize 5, nrInksOriginal 3, one ink, and fileSizeLow 5 from the second XMPCreate
        // argument.
        if (!info || info->dimDatDigFilm.hsize != t || info->dimDatDigFilm.vsize != i ||
            info->dimDatDigFilm.nrInksOriginal != t || info->inksDigFilm.size() != 1 ||
            info->createInfo.fileSizeLow != static_cast<uint32_t>(i) ||
            XMPHasTextOrigin(h) != (fromText ? 1 : 0)) {
          ++failures;
        }
        XMPFreeInfo(info);
        XMPDelete(h);

        // The shared handle: read by all, written by all.
        XMPInfo* s = XMPGetInfo2(shared);
        if (!s || s->dimDatDigFilm.hsize != 10) ++failures;
        XMPFreeInfo(s);
        XMPSetDescription(shared, "x", 1, "t");
      }
    });
  }
  // All threads are joined before failures is read and the shared handle is deleted, so no thread
  // can still be using it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  XMPDelete(shared);
}
