#include "service/analysis/align_measure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/text_output.h"

namespace {

class Log : public TEXT_OUTPUT {
 public:
  void WriteA(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

struct CandidateCase {
  const char* name;
  std::vector<std::pair<double, double>> in;
  bool found;
  double dx, dy;
};

TEST(AlignCandidates, ChoiceAmongCandidates) {
  std::vector<CandidateCase> cases = {
      {"closest to all others", {{1, 1}, {1, 1.2}, {5, 5}}, true, 1, 1.2},
      {"two are averaged", {{1, 2}, {3, 4}}, true, 2, 3},
      {"zeros dropped", {{0, 0}, {1, 2}, {0, 0}}, true, 1, 2},
      {"only zeros", {{0, 0}}, false, 0, 0},
      {"none", {}, false, 0, 0},
      {"ties keep the first", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, true, 2, 0},
  };
  for (const CandidateCase& c : cases) {
    Log log;
    std::vector<AlignCandidate> in;
    for (auto [dx, dy] : c.in) in.push_back({dx, dy, u"Cyan"});
    std::optional<AlignCandidate> out = chooseAlignCandidate(in, log);
    ASSERT_EQ(out.has_value(), c.found) << c.name;
    if (out) {
      EXPECT_DOUBLE_EQ(out->dx, c.dx) << c.name;
      EXPECT_DOUBLE_EQ(out->dy, c.dy) << c.name;
    }
  }
}

class StripFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velqor-strip-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    setAlignStripFolder(m_Dir);
  }
  void TearDown() override {
    setAlignStripFolder("");
    std::string cmd = "rm -rf '" + m_Dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string m_Dir;
};

TEST_F(StripFiles, EachSideHasItsFileAndIsRewritten) {
  Log log;
  std::vector<uint8_t> a(kAlignStripBytes, 7), b(kAlignStripBytes, 9);
  {
    MUTEX_LOCK guard(AlignmentLock());
    writeAlignStrip(true, a.data(), log);
    writeAlignStrip(false, b.data(), log);
    writeAlignStrip(true, b.data(), log);
  }
  EXPECT_EQ(Read(m_Dir + "/autoalign1.dat"), std::string(kAlignStripBytes, char(9)));
  EXPECT_EQ(Read(m_Dir + "/autoalign0.dat"), std::string(kAlignStripBytes, char(9)));
}

TEST_F(StripFiles, LinkPlantedInTheFolderIsNotFollowed) {
  Log log;
  std::string target = m_Dir + "/victim";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), (m_Dir + "/autoalign1.dat").c_str()), 0);
  std::vector<uint8_t> a(kAlignStripBytes, 1);
  {
    MUTEX_LOCK guard(AlignmentLock());
    writeAlignStrip(true, a.data(), log);
  }
  EXPECT_EQ(Read(target), "keep");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("cannot write"), std::string::npos);
}

TEST(StripFolder, PrivateFolderIsMadeAtFirstWrite) {
  Log log;
  setAlignStripFolder("");
  std::vector<uint8_t> a(kAlignStripBytes, 3);
  {
    MUTEX_LOCK guard(AlignmentLock());
    writeAlignStrip(false, a.data(), log);
  }
  std::string folder = alignStripFolder();
  ASSERT_FALSE(folder.empty());
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(unlink((folder + "/autoalign0.dat").c_str()), 0);
  EXPECT_EQ(rmdir(folder.c_str()), 0);
  setAlignStripFolder("");
}

TEST_F(StripFiles, TwoRequestsNeverMixTheirStrips) {
  // Each thread writes both sides of its own value under the lock and reads
  // them back before releasing it: both files always hold one request's data.
  std::atomic<int> mixed{0};
  auto run = [&](uint8_t value) {
    Log log;
    std::vector<uint8_t> strip(kAlignStripBytes, value);
    for (int i = 0; i < 20; ++i) {
      MUTEX_LOCK guard(AlignmentLock());
      writeAlignStrip(true, strip.data(), log);
      writeAlignStrip(false, strip.data(), log);
      std::string one = Read(m_Dir + "/autoalign1.dat"), zero = Read(m_Dir + "/autoalign0.dat");
      if (one != zero || one[0] != char(value)) ++mixed;
    }
  };
  std::thread t1(run, 1), t2(run, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
