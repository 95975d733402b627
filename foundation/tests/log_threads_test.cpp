// The program log written from many threads at once, across a swap.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_file.h"
#include "test_folder.h"

namespace {

// Eight threads write 2000 formatted lines each through the shared g_Log while it swaps to the lo2
// file. The two files are then joined, and every line must match one whole pattern, so a line torn
// apart or mixed with another thread's line fails the regex.
TEST(LogThreads, EveryLineIsWholeAcrossASwap) {
  TEST_FOLDER folder;
  std::string log = folder / "Velqor.log";
  g_Log.SetFileName(log.c_str());
  g_Log.Start();
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;  // about 860 KB in all: one swap
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LogPrintf(g_Log, "thread %d line %d payload %s", t, i, "abcdefghijklmnop");
    });
  }
  // Closing while nobody writes; writers after closing are dropped.
  for (std::thread& thread : threads) thread.join();
  g_Log.Close();
  g_Log.SetFileName("");

  std::string old = ReadWhole(folder / "Velqor.lo2");
  ASSERT_GE(old.size(), 10u);
  EXPECT_EQ(old.substr(old.size() - 10), "Log swap\r\n");
  // The 10-byte "Log swap\r\n" marker is cut off so that both parts read as one run of prefixed
  // lines.
  std::string all = old.substr(0, old.size() - 10) + ReadWhole(log);

  const std::regex line(
      R"( *\d+ [0-9a-f]+: (thread (\d) line (\d+) payload abcdefghijklmnop|Start log|Restart log|Close Log))");
  std::set<std::pair<int, int>> seen;
  std::istringstream in(all);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    ++count;
    // getline splits at LF and leaves the CR of each CR LF behind.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << "line " << count << ": " << text;
    if (match[2].matched) {
      // Each thread and line pair may appear only once; a false from insert means a line was
      // written twice.
      EXPECT_TRUE(seen.insert({std::stoi(match[2]), std::stoi(match[3])}).second) << text;
    }
  }
  // Together with the uniqueness check, 16000 pairs show that no line was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
