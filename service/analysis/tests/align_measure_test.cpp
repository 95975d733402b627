#include "service/analysis/align_measure.h"
#include "service/analysis/align_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/tests/test_folder.h"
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

TEST(AlignCandidates, WithARepeatBoxTheOffsetNearestZero) {
  struct Case {
    double offset, period, expected;
  } cases[] = {
      {43.359375, 42.333, 1.026375},   // one box right
      {-41.796875, 42.333, 0.536125},  // one box up
      {-128.0, 42.0, -2.0},            // three boxes
      {1.016, 42.333, 1.016},          // within the box: as found
      // Half a box is +half, whichever whole box it came from.
      {21.0, 42.0, 21.0},
      {-21.0, 42.0, 21.0},
      {63.0, 42.0, 21.0},
      {-63.0, 42.0, 21.0},
      {20.999, 42.0, 20.999},
      {-20.999, 42.0, -20.999},
      {21.001, 42.0, -20.999},
      {5.0, 0.0, 5.0},  // an empty or inverted box repeats nothing
      {5.0, -2.0, 5.0},
      {5.0, std::numeric_limits<double>::infinity(), 5.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(nearestRepeatOffset(c.offset, c.period), c.expected, 1e-9)
        << c.offset << " in " << c.period;
}

// With a box, candidates are reduced and combined modulo it: two near the
// two ends of the half box lie a little apart across it, and their mean
// is half a box, not 0.
TEST(AlignCandidates, WithABoxCandidatesAreCombinedModuloIt) {
  AlignRepeatBox box;
  box.width = 42.3333;
  box.height = 10.0;
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> in;
    bool found;
    double dx, dy;
  } cases[] = {
      {"across the half box", {{20.727539, 0.537}, {-20.727539, 0.537}}, true, 21.16665, 0.537},
      {"reduced first",
       {{20.727539 - 42.3333, 0.537}, {-20.727539 + 84.6666, 0.537}},
       true,
       21.16665,
       0.537},
      {"the 10 mm box of the issue", {{1.0, 4.98}, {1.0, 5.02}}, true, 1.0, 5.0},
      {"measured apart", {{1.0, 4.98}, {1.0, -4.98}}, true, 1.0, 5.0},
      {"plain mean within the box", {{1.0, 2.0}, {3.0, 4.0}}, true, 2.0, 3.0},
      // The first two lie close modulo the box: the first of them.
      {"three: distances modulo the box",
       {{21.0, 4.9}, {-21.0, -4.9}, {0.5, 0.5}},
       true,
       21.0,
       4.9},
      {"a whole box is no offset", {{42.3333, 10.0}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    Log log;
    std::vector<AlignCandidate> in;
    for (auto [dx, dy] : c.in) in.push_back({dx, dy, u"Cyan"});
    std::optional<AlignCandidate> out = chooseAlignCandidate(in, log, box);
    ASSERT_EQ(out.has_value(), c.found) << c.name;
    if (!out) continue;
    EXPECT_NEAR(out->dx, c.dx, 1e-9) << c.name;
    EXPECT_NEAR(out->dy, c.dy, 1e-9) << c.name;
  }
}

// The strips read only where both plates lie and, with a repeat box, inside
// the box itself: no seam, no paper beyond a plate's edge.
TEST(AlignWindow, ReadsInsideTheBoxAndTheContent) {
  const RegionMm window{10, 20, 30, 40};  // 20 mm
  const RegionMm plates{0, 0, 100, 100};
  const struct {
    const char* name;
    std::optional<RegionMm> box;
    std::optional<RegionMm> content;
    std::optional<RegionMm> read;
  } cases[] = {
      {"plain, on the plates", std::nullopt, plates, RegionMm{10, 20, 30, 40}},
      {"plain, unknown content", std::nullopt, std::nullopt, RegionMm{10, 20, 30, 40}},
      {"plain, the plates end inside", std::nullopt, RegionMm{0, 0, 24, 33},
       RegionMm{10, 20, 24, 33}},
      {"plain, the plates lie inside", std::nullopt, RegionMm{15, 25, 18, 28},
       RegionMm{15, 25, 18, 28}},
      {"off the plates", std::nullopt, RegionMm{50, 50, 60, 60}, std::nullopt},
      {"a box holding the window", RegionMm{0, 0, 50, 50}, plates, RegionMm{10, 20, 30, 40}},
      {"a copy two boxes right and one down holds it", RegionMm{-95, -30, -45, 20}, std::nullopt,
       RegionMm{10 - 100, 20 - 50, 30 - 100, 40 - 50}},
      {"a box off the plates shows paper", RegionMm{-95, -30, -45, 20}, plates, std::nullopt},
      {"boxes smaller than the window: the box", RegionMm{1.5, 2.5, 6.5, 9.5}, plates,
       RegionMm{1.5, 2.5, 6.5, 9.5}},
      {"an edge of the box inside: moved in", RegionMm{0, 0, 25, 35}, plates,
       RegionMm{5, 15, 25, 35}},
      {"its left edge inside: moved in", RegionMm{15, 25, 50, 60}, plates,
       RegionMm{15, 25, 35, 45}},
      {"the box beyond the plates", RegionMm{-10, -10, 5, 5}, plates, RegionMm{0, 0, 5, 5}},
  };
  for (const auto& c : cases) {
    std::optional<RegionMm> read =
        alignReadArea(window, c.box ? &*c.box : nullptr, c.content ? &*c.content : nullptr);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.name;
    if (!read) continue;
    EXPECT_NEAR(read->x0, c.read->x0, 1e-9) << c.name;
    EXPECT_NEAR(read->y0, c.read->y0, 1e-9) << c.name;
    EXPECT_NEAR(read->x1, c.read->x1, 1e-9) << c.name;
    EXPECT_NEAR(read->y1, c.read->y1, 1e-9) << c.name;
  }
}

// Whole pixels inside the area, at most a side (cut about the centre).
TEST(AlignWindow, PixelsLieWhollyInsideTheArea) {
  const double res[2] = {10.0, 4.0};
  Rectangle r = alignReadPixels(RegionMm{1.05, 2.0, 3.0, 4.1}, res, 512);
  EXPECT_EQ(r.x0, 11);
  EXPECT_EQ(r.x1, 30);
  EXPECT_EQ(r.y0, 8);
  EXPECT_EQ(r.y1, 16);
  r = alignReadPixels(RegionMm{0.0, 0.0, 100.0, 10.0}, res, 512);
  EXPECT_EQ(r.x0, 244);
  EXPECT_EQ(r.x1, 756);
  EXPECT_EQ(r.y1, 40);
  EXPECT_TRUE(alignReadPixels(RegionMm{1.01, 0, 1.09, 10}, res, 512).Empty());
}

class StripFiles : public ::testing::Test {
 protected:
  void SetUp() override { setAlignStripFolder(m_Folder.Path()); }
  // The private folder a test may have made goes too.
  void TearDown() override {
    removeAlignStripFolder(false);
    setAlignStripFolder("");
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TEST_FOLDER m_Folder;
  const std::string m_Dir = m_Folder.Path();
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

// The private folder: made at the first strip (mode 0700), removed with
// its files (2 x 256 KB), made anew by the next strip, and at the end
// removed for good. A folder set from outside is never removed.
TEST_F(StripFiles, ThePrivateFolderIsMadeAtTheFirstStripAndRemovedWithItsFiles) {
  Log log;
  std::vector<uint8_t> a(kAlignStripBytes, 3);
  auto write = [&] {
    MUTEX_LOCK guard(AlignmentLock());
    writeAlignStrip(false, a.data(), log);
    writeAlignStrip(true, a.data(), log);
  };
  write();
  removeAlignStripFolder(false);  // the test's own folder stays
  EXPECT_TRUE(Exists(m_Folder / "autoalign0.dat"));
  setAlignStripFolder("");
  for (bool forGood : {false, true}) {
    write();
    const std::string folder = alignStripFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.find("/velqor-autoalign-"), std::string::npos) << folder;
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(Read(folder + "/autoalign0.dat").size(), size_t(kAlignStripBytes));
    EXPECT_EQ(Read(folder + "/autoalign1.dat").size(), size_t(kAlignStripBytes));
    removeAlignStripFolder(forGood);
    EXPECT_NE(stat(folder.c_str(), &info), 0) << folder << " is still there";
    EXPECT_EQ(alignStripFolder(), "");
  }
  // After the end nothing is written and no folder is made.
  log.lines.clear();
  write();
  EXPECT_EQ(alignStripFolder(), "");
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "getImageInfo: the alignment strips are not written any more");
  // A folder set from outside is written to again, and kept.
  setAlignStripFolder(m_Dir);
  write();
  removeAlignStripFolder(true);
  EXPECT_EQ(Read(m_Dir + "/autoalign1.dat").size(), size_t(kAlignStripBytes));
  setAlignStripFolder(m_Dir);
}

// The end removes the folder while a strip is being written: the write
// that already holds the folder may finish, but nothing stays behind.
TEST_F(StripFiles, TheEndDuringAWriteLeavesNothing) {
  setAlignStripFolder("");
  Log log;
  std::vector<uint8_t> a(kAlignStripBytes, 5);
  {
    MUTEX_LOCK guard(AlignmentLock());
    writeAlignStrip(true, a.data(), log);
  }
  const std::string folder = alignStripFolder();
  ASSERT_FALSE(folder.empty());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      MUTEX_LOCK guard(AlignmentLock());
      writeAlignStrip(false, a.data(), log);
      writeAlignStrip(true, a.data(), log);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  removeAlignStripFolder(true);
  stop.store(true);
  writer.join();
  struct stat info;
  EXPECT_NE(stat(folder.c_str(), &info), 0) << folder << " is still there";
  EXPECT_EQ(alignStripFolder(), "");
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

// A picture under a round-dot screen of 8 pixels that stays on the sheet:
// pixel x, y of a plate whose picture lies moved by (moveX, moveY).
uint8_t SheetScreened(int x, int y, int moveX, int moveY) {
  const double px = x - moveX, py = y - moveY;
  const double picture = 0.5 + 0.2 * std::sin(px / 97.0 * 6.283 + 0.3) +
                         0.17 * std::cos(py / 71.0 * 6.283) +
                         0.1 * std::sin((px + py) / 53.0 * 6.283);
  const double spot = (std::cos(x / 8.0 * 6.2831853) + std::cos(y / 8.0 * 6.2831853) + 2.0) / 4.0;
  return spot > picture ? 255 : 0;
}

TEST(AlignWindowTest, ScreenLatticeIsToldFromThePicturesOffset) {
  constexpr int kSide = 256;
  std::vector<uint8_t> main(kSide * kSide), second(main.size());
  // The second plate's picture lies 13, 7 pixels on; read there to the
  // nearest screen lattice point (16, 8), which is where correlating the
  // plates themselves is drawn.
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      main[size_t(y) * kSide + size_t(x)] = SheetScreened(x, y, 0, 0);
      second[size_t(y) * kSide + size_t(x)] = SheetScreened(x + 16, y + 8, 13, 7);
    }
  }
  EXPECT_GT(fineStructureLikeness(main.data(), kSide, kSide, kSide, 16, 8, 24), 0.5);
  EXPECT_LT(fineStructureLikeness(main.data(), kSide, kSide, kSide, 13, 7, 24), 0.5);
  EXPECT_LT(fineStructureLikeness(main.data(), kSide, kSide, kSide, 4, 4, 24), 0.5);
  std::optional<std::pair<int, int>> rest =
      bestSmoothedMove(main.data(), second.data(), kSide, kSide, kSide, 16, 24, 0.5);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->first, -3);
  EXPECT_EQ(rest->second, -1);
  // Unrelated pictures under the same screen: no move.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      second[size_t(y) * kSide + size_t(x)] = SheetScreened(y + 500, x + 300, 0, 0);
  EXPECT_FALSE(bestSmoothedMove(main.data(), second.data(), kSide, kSide, kSide, 16, 24, 0.5));
}

}  // namespace
