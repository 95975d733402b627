/*
 * Tests how separation plates are recognised and gathered: reading a colour from a plate file
 * name, collecting a family of plates from one folder, the mono fallback, the CMYK single-letter
 * and whole-word spellings, and the default palette source. Each fixture test installs TestPalette
 * as the palette source and works in its own mkdtemp folder, which TearDown removes after clearing
 * the source. Touch creates one-byte files there and returns their wide paths, the form every call
 * under test takes.
 */
#include "imagefiles/sepsets/separation_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagefiles/palette/colour_palette.h"

namespace {

// The last three lambda arguments fill o, t and s. In the tables below Spot and Varnish (o = 1)
// read as opaque, and Orange (t = 3, s = 1) expects kindFlags 1 + 2 + 16 = 19 where the t = 1 inks
// expect 9.
std::vector<SetPaletteColour> TestPalette() {
  std::vector<SetPaletteColour> p;
  auto add = [&](const char* name, double c, double m, double y, double k, int o, int t, int s) {
    SetPaletteColour e;
    e.name = name;
    e.c = c, e.m = m, e.y = y, e.k = k, e.o = o, e.t = t, e.s = s;
    p.push_back(e);
  };
  add("Cyan", 1, 0, 0, 0, 0, 1, 0);
  add("Magenta", 0, 1, 0, 0, 0, 1, 0);
  add("Yellow", 0, 0, 1, 0, 0, 1, 0);
  add("Black", 0, 0, 0, 1, 0, 1, 0);
  add("Spot", 0.25, 0.5, 0, 0, 1, 1, 0);
  add("Orange", 0, 0.5, 1, 0, 0, 3, 1);
  add("Varnish", 0.1, 0, 0, 0, 1, 1, 0);
  return p;
}

class SepSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSeparationPaletteSource(TestPalette);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velqor-sepsets-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside pattern's own buffer, so dir_ is taken only after it
    // succeeds; the ASSERT ends SetUp if no folder could be made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Clears the test palette so no later test sees it as its source.
    SetSeparationPaletteSource(nullptr);
    std::error_code e;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, e);
  }
  std::u16string Touch(const std::string& name) {
    // The temporary stream writes and closes within this statement, so the file exists before any
    // Collect looks for it.
    std::ofstream(dir_ + "/" + name) << "x";
    return Path(name);
  }
  std::u16string Path(const std::string& name) { return AnsiToWide(dir_ + "/" + name); }
  std::string dir_;
};

// number -1 means colourFromFileName must leave the caller's -1 untouched; ink holds the four
// expected CMYK values.
struct NameCase {
  const char* name;
  bool ignoreCase;
  bool found;
  const char* colour;
  int kindFlags;
  int number;  // -1: unchanged
  float ink[4];
};

TEST_F(SepSetTest, ColourFromFileNameTable) {
  // A _c suffix needs three digits (c01 fails), only the given .tif extension matches (the .eps
  // fails), and upper case matches only with ignoreCase. Names absent from TestPalette, such as
  // 147 or Pantone 116, are still expected to resolve with the listed inks.
  const NameCase cases[] = {
      {"job_Cyan_c001.tif", false, true, "Cyan", 9, 1, {1, 0, 0, 0}},
      {"job_Cyan_c01.tif", false, false, "", 0, -1, {}},
      {"job_Cyan.tif", false, true, "Cyan", 9, -1, {1, 0, 0, 0}},
      {"job_Orange.tif", false, true, "Orange", 1 + 2 + 16, -1, {0, 0.5f, 1, 0}},
      {"job_Pantone_Spot.tif", false, true, "Spot", 9, -1, {0.25f, 0.5f, 0, 0}},
      {"job_DSpot.tif", false, true, "Spot", 13, -1, {0.25f, 0.5f, 0, 0}},
      {"job_Spot.eps", false, false, "", 0, -1, {}},
      {"job_Pantone 185.tif", false, false, "", 0, -1, {}},
      {"job_p_116 2X.tif", false, true, "p_116 2X", 9, -1, {0, 0.31f, 1, 0}},
      {"job_p_116 2X.tif", true, true, "p_116 2X", 9, -1, {0, 0.31f, 1, 0}},
      {"job_Pantone 116.tif", true, true, "Pantone 116", 9, -1, {0, 0.2f, 1, 0}},
      {"job_D147.tif", false, true, "147", 13, -1, {0.49f, 0.57f, 1, 0.36f}},
      {"job_100.tif", false, true, "100", 9, -1, {0.08f, 0, 0.61f, 0}},
      {"job_1655.tif", false, true, "1655", 9, -1, {0, 0.84f, 1, 0}},
      {"job_100_c007.tif", false, true, "100", 9, 7, {0.08f, 0, 0.61f, 0}},
      {"JOB_CYAN.TIF", true, true, "Cyan", 9, -1, {1, 0, 0, 0}},
      {"JOB_CYAN.TIF", false, false, "", 0, -1, {}},
      {"a_b_Magenta.tif", false, true, "Magenta", 9, -1, {0, 1, 0, 0}},
      {"job.tif", false, false, "", 0, -1, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    SeparationInfo info{};
    int number = -1;
    // The folder part has no underscore, so any colour must come from the file name; plateFile
    // must still keep the whole path.
    std::u16string path = u"/data/plates/" + AnsiToWide(c.name);
    ASSERT_EQ(colourFromFileName(path.c_str(), &info, &number, c.ignoreCase, u".tif"), c.found);
    EXPECT_EQ(number, c.number);
    if (!c.found) continue;
    EXPECT_STREQ(info.colourName, c.colour);
    EXPECT_EQ(info.kindFlags, c.kindFlags);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(info.ink[i], c.ink[i]) << i;
    EXPECT_EQ(std::string(info.plateFile), "/data/plates/" + std::string(c.name));
  }
}

TEST_F(SepSetTest, TailAndOpaqueFlag) {
  SeparationInfo info{};
  int number = 0;
  ASSERT_TRUE(colourFromFileName(u"/x_y/job_Spot_c001.tif", &info, &number, false, u".tif"));
  // plateExt runs from the underscore before the colour through the extension.
  EXPECT_STREQ(info.plateExt, "_Spot_c001.tif");
  EXPECT_EQ(info.opaque, 1);
  EXPECT_EQ(number, 1);
  // An underscore only in the folder names no colour.
  EXPECT_FALSE(colourFromFileName(u"/x_Cyan.tif/job.tif", &info, &number, false, u".tif"));
}

TEST_F(SepSetTest, CollectOrdersProcessColoursFirst) {
  for (const char* n : {"job_Black.tif", "job_Cyan.tif", "job_Spot.tif", "job_Yellow.tif",
                        "job_Magenta.tif", "job_Varnish.tif"}) {
    Touch(n);
  }
  // Not of the set: no colour, another base name, another extension.
  Touch("job_Unknown.tif");
  Touch("jobx_Cyan.tif");
  Touch("job_Cyan.zrl");
  // A folder named as a member is one: whoever opens the set's files leaves
  // it out with a word, as a DCS plate file that is a folder.
  std::filesystem::create_directory(dir_ + "/job_Orange.tif");
  SeparationSet set(u".tif");
  ASSERT_TRUE(set.Collect(Path("job_Black.tif").c_str(), true, true, false));
  ASSERT_EQ(set.Count(), 7);
  // The four process colours come first in C, M, Y, K order, then the rest by name; the Orange
  // folder counts as a member.
  const char* expected[] = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Spot", "Varnish"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(set.Record(i)->colourName, expected[i]) << i;
  // Current is 1-based: Black, the named file, sits at index 3, so 4.
  EXPECT_EQ(set.Current(), 4);
  EXPECT_EQ(std::string(set.Record(0)->plateFile), dir_ + "/job_Cyan.tif");
  EXPECT_EQ(std::string(set.Record(3)->plateFile), dir_ + "/job_Black.tif");

  SeparationSet alone(u".tif");
  // With the second argument false only the named plate is read, so it is both the only record and
  // the current one.
  ASSERT_TRUE(alone.Collect(Path("job_Black.tif").c_str(), false, true, false));
  EXPECT_EQ(alone.Count(), 1);
  EXPECT_EQ(alone.Current(), 1);
}

TEST_F(SepSetTest, CollectKeepsTheNumberedSet) {
  Touch("a_Cyan_c001.tif");
  Touch("a_Magenta_c001.tif");
  Touch("a_Yellow_c002.tif");
  Touch("a_Black.tif");
  SeparationSet set(u".tif");
  // Naming a _c001 member keeps only the c001 members: Yellow_c002 and the unnumbered Black stay
  // out, giving two records and Number() 1.
  ASSERT_TRUE(set.Collect(Path("a_Magenta_c001.tif").c_str(), true, true, false));
  ASSERT_EQ(set.Count(), 2);
  EXPECT_EQ(set.Number(), 1);
  EXPECT_STREQ(set.Record(0)->colourName, "Cyan");
  EXPECT_STREQ(set.Record(1)->colourName, "Magenta");
  EXPECT_EQ(set.Current(), 2);
}

// A family of more than 32 members reads the first 32 by name whichever
// member is named; a member past them opens alone.
TEST_F(SepSetTest, CollectStopsAt32RecordsWhicheverIsNamed) {
  int count = 0;
  const ColourBookEntry* book = ColourBook(&count);
  // The book must hold 100 entries so that 40 distinct colour names exist for the big_ family.
  ASSERT_EQ(count, 100);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(std::string("big_") + book[i].name + ".tif");
  for (const std::string& name : names) Touch(name);
  std::sort(names.begin(), names.end());
  auto members = [&](const std::string& named) {
    SeparationSet set(u".tif");
    EXPECT_TRUE(set.Collect(Path(named).c_str(), true, false, false));
    std::vector<std::string> found;
    for (int i = 0; i < set.Count(); ++i) {
      const std::string path = WideToAnsi(set.PlatePath(i));
      found.push_back(path.substr(path.rfind('/') + 1));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // names is sorted, so these are the first 32 by name; names[35] lies past them and is expected
  // to form a set of one.
  const std::vector<std::string> first32(names.begin(), names.begin() + kMaxSetSeparations);
  EXPECT_EQ(members(names[0]), first32);
  EXPECT_EQ(members(names[20]), first32);
  EXPECT_EQ(members(names[31]), first32);
  EXPECT_EQ(members(names[35]), std::vector<std::string>{names[35]});
}

// The plate's base name is matched as written: its own wildcard
// characters match only themselves (case still aside).
TEST_F(SepSetTest, TheBaseNameIsANameNotAPattern) {
  for (const char* name :
       {"jo?_100.tif", "job_116.tif", "jox_123.tif", "JO?_130.tif", "a[1]_100.tif", "a[1]_116.tif",
        "a1_123.tif", "s*_100.tif", "st_116.tif"})
    Touch(name);
  // Joins the member file names with single spaces in set order.
  auto members = [&](const std::string& named) {
    SeparationSet set(u".tif");
    EXPECT_TRUE(set.Collect(Path(named).c_str(), true, true, false));
    std::string found;
    for (int i = 0; i < set.Count(); ++i) {
      const std::string path = WideToAnsi(set.PlatePath(i));
      found += (found.empty() ? "" : " ") + path.substr(path.rfind('/') + 1);
    }
    return found;
  };
  // JO?_130 joins because case is not compared, while job_116 and jox_123 stay out because the ?
  // matches only a ?.
  EXPECT_EQ(members("jo?_100.tif"), "jo?_100.tif JO?_130.tif");
  EXPECT_EQ(members("a[1]_100.tif"), "a[1]_100.tif a[1]_116.tif");
  // st_116 stays out: the * matches only a *.
  EXPECT_EQ(members("s*_100.tif"), "s*_100.tif");
}

TEST_F(SepSetTest, MonoFallback) {
  Touch("plain.tif");
  SeparationSet with(u".tif");
  // With the fourth argument true, a file naming no colour becomes one Mono record inked in black
  // only, with an empty plateExt.
  ASSERT_TRUE(with.Collect(Path("plain.tif").c_str(), true, true, true));
  ASSERT_EQ(with.Count(), 1);
  EXPECT_STREQ(with.Record(0)->colourName, "Mono");
  EXPECT_EQ(with.Record(0)->kindFlags, 0);
  EXPECT_FLOAT_EQ(with.Record(0)->ink[3], 1.0f);
  EXPECT_STREQ(with.Record(0)->plateExt, "");
  EXPECT_EQ(std::string(with.Record(0)->plateFile), dir_ + "/plain.tif");
  SeparationSet without(u".tif");
  ASSERT_TRUE(without.Collect(Path("plain.tif").c_str(), true, true, false));
  // Without the fallback the set is empty and Record(0) gives null rather than failing.
  EXPECT_EQ(without.Count(), 0);
  EXPECT_EQ(without.Record(0), nullptr);
}

TEST_F(SepSetTest, CmykFileSetSpellings) {
  for (const char* n : {"scan_C.tif", "scan_M.tif", "scan_Y.tif", "scan_K.tif"}) Touch(n);
  CmykFileSet k(Path("scan_M.tif").c_str());
  ASSERT_TRUE(k.Find());
  // Colour is the named plate's 0-based place in C, M, Y, K: scan_M gives 1.
  EXPECT_EQ(k.Colour(), 1);
  EXPECT_EQ(k.Spelling(), 0);
  EXPECT_EQ(k.PlatePath(3), Path("scan_K.tif"));

  for (const char* n : {"b_C.tif", "b_M.tif", "b_Y.tif", "b_B.tif"}) Touch(n);
  CmykFileSet b(Path("b_C.tif").c_str());
  ASSERT_TRUE(b.Find());
  // Spelling picks the naming form in use: single letters 0, B for black 1, whole lower-case words
  // 5; PlatePath rebuilds each sibling in that form.
  EXPECT_EQ(b.Spelling(), 1);
  EXPECT_EQ(b.PlatePath(3), Path("b_B.tif"));

  for (const char* n : {"w_cyan.tif", "w_magenta.tif", "w_yellow.tif", "w_black.tif"}) Touch(n);
  CmykFileSet w(Path("w_yellow.tif").c_str());
  ASSERT_TRUE(w.Find());
  EXPECT_EQ(w.Spelling(), 5);
  EXPECT_EQ(w.Colour(), 2);
  EXPECT_EQ(w.PlatePath(0), Path("w_cyan.tif"));

  Touch("lone_C.tif");
  CmykFileSet none(Path("lone_C.tif").c_str());
  // One plate alone is not a set: Find fails and Colour stays -1.
  EXPECT_FALSE(none.Find());
  EXPECT_EQ(none.Colour(), -1);
}

// Without a source of its own the set reads the process-wide colour palette.
TEST(SepSetPalette, DefaultSourceIsTheColourPalette) {
  // Drops any installed source so the lookup falls through to the process-wide palette, emptied
  // first.
  SetSeparationPaletteSource(nullptr);
  resetColorPalette();
  ASSERT_EQ(storeColorPaletteEntry("Fuchsia", 10, 200, 0, 0, 1, 0), 1);
  SeparationInfo info{};
  int number = 0;
  ASSERT_TRUE(colourFromFileName(u"/d/job_Fuchsia.tif", &info, &number, true, u".tif"));
  EXPECT_STREQ(info.colourName, "Fuchsia");
  // The stored 0–255 magenta value 200 is read back as 200/255.
  EXPECT_FLOAT_EQ(info.ink[1], float(200 / 255.0));
  EXPECT_EQ(info.opaque, 1);
  EXPECT_EQ(info.kindFlags, 1 + 4 * (3 + 1));  // stored entries have T = 3
  // Empties the process-wide palette again so the entry stored here does not reach other tests.
  resetColorPalette();
}

}  // namespace
