/*
 * Tests the colour model: colour entries holding a name and four values, ink sets that turn ink
 * amounts and entries into display colours, blending of a tint into a base colour, and name
 * matching at graded levels. Matching reads either a level passed in or the process-wide
 * g_ColourMatchLevel, so each test that sets that global puts it back to 0 before it ends. Most
 * tests run tables of cases and print the failing case with each expectation.
 */
#include "foundation/colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Builds an entry from a name and values; the defaults (no cyan, magenta or yellow, full black, no
// flags, mix mode 0) match a default-constructed entry apart from the name, so a case spells out
// only what it varies.
COLOUR_ENTRY Entry(const char* name, double c = 0, double m = 0, double y = 0, double k = 1,
                   int flags = 0, int mixMode = 0) {
  COLOUR_ENTRY e;
  e.SetNameA(name);
  e.cyan = c;
  e.magenta = m;
  e.yellow = y;
  e.black = k;
  e.flags = flags;
  e.mixMode = mixMode;
  return e;
}

TEST(ColourEntry, Defaults) {
  COLOUR_ENTRY e;
  EXPECT_EQ(std::u16string(e.name), u"Mono");
  EXPECT_EQ(e.cyan, 0.0);
  EXPECT_EQ(e.black, 1.0);
  EXPECT_EQ(e.flags, 0);
  EXPECT_EQ(e.mixMode, 0);

  COLOUR_ENTRY copy;
  // CopyColour takes the name, the values, the flags and the mix mode, as the fields read back
  // show.
  copy.CopyColour(Entry("Spot", 0.1, 0.2, 0.3, 0.4, 2, 1));
  EXPECT_EQ(std::u16string(copy.name), u"Spot");
  EXPECT_EQ(copy.yellow, 0.3);
  EXPECT_EQ(copy.flags, 2);
  EXPECT_EQ(copy.mixMode, 1);

  // Names are cut at 127 characters.
  copy.SetNameA(std::string(300, 'x').c_str());
  EXPECT_EQ(std::u16string(copy.name).size(), 127u);
}

TEST(InkColours, Presets) {
  struct Preset {
    int n;
    uint32_t c, m, y, k;
  } presets[] = {{1, 0xE08F00, 0x7A17DF, 0x00F8FE, 0x303030},
                 {2, 0xEAA600, 0x8400E4, 0x00EDFF, 0x201B1C},
                 {0, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000},
                 {7, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000}};
  // Each preset is checked twice: the four stored inks, and that no ink and each full single ink
  // reach the end points of CmykToDisplay. Preset 0 and the unlisted 7 both give the plain inks
  // 0xFFFF00, 0xFF00FF, 0x00FFFF and 0x000000.
  for (const Preset& p : presets) {
    INK_COLOURS inks;
    inks.LoadPreset(p.n);
    EXPECT_EQ(inks.cyan, p.c);
    EXPECT_EQ(inks.magenta, p.m);
    EXPECT_EQ(inks.yellow, p.y);
    EXPECT_EQ(inks.black, p.k);
    // No ink is white; a full single ink is that ink exactly.
    EXPECT_EQ(inks.CmykToDisplay(0, 0, 0, 0), 0xFFFFFFu) << p.n;
    EXPECT_EQ(inks.CmykToDisplay(255, 0, 0, 0), p.c) << p.n;
    EXPECT_EQ(inks.CmykToDisplay(0, 255, 0, 0), p.m) << p.n;
    EXPECT_EQ(inks.CmykToDisplay(0, 0, 255, 0), p.y) << p.n;
    EXPECT_EQ(inks.CmykToDisplay(0, 0, 0, 255), p.k) << p.n;
  }
}

TEST(InkColours, CmykToDisplayValues) {
  INK_COLOURS pure;
  // Half an ink on a default INK_COLOURS lands between white and that ink: the channel the ink
  // empties goes from 0xFF to 0x7F (255 - 128), and the other channels stay at 0xFF.
  EXPECT_EQ(pure.CmykToDisplay(128, 0, 0, 0), 0xFFFF7Fu);
  INK_COLOURS press;
  press.LoadPreset(1);
  // All four inks at full strength on preset 1 give 0x000200, not pure black.
  EXPECT_EQ(press.CmykToDisplay(255, 255, 255, 255), 0x000200u);
  // Amounts outside 0..255 are clamped.
  EXPECT_EQ(press.CmykToDisplay(-40, 0, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(press.CmykToDisplay(1000, 0, 0, 0), 0xE08F00u);
}

TEST(InkColours, EntryToDisplay) {
  INK_COLOURS inks;
  inks.LoadPreset(1);
  // With COLOUR_FLAG_INVERTED_RGB the three values are read as inverted RGB, not as inks: cyan 0,
  // magenta 1, yellow 1 gives 0x0000FF, and cyan 0.5 with yellow 1 gives 0x00FF80, the 0.5 landing
  // on 0x80.
  EXPECT_EQ(inks.EntryToDisplay(Entry("R", 0, 1, 1, 0, COLOUR_FLAG_INVERTED_RGB)), 0x0000FFu);
  EXPECT_EQ(inks.EntryToDisplay(Entry("G", 0.5, 0, 1, 0, COLOUR_FLAG_INVERTED_RGB)), 0x00FF80u);
  EXPECT_EQ(inks.EntryToDisplay(Entry("C", 1, 0, 0, 0)), 0xE08F00u);
  // A default entry holds black only, so it shows preset 1's black ink.
  EXPECT_EQ(inks.EntryToDisplay(COLOUR_ENTRY()), 0x303030u);
  // The inverted-RGB bit beside the own-colour bit (palette plates) and the
  // ink kind bits still reads the values as RGB.
  EXPECT_EQ(inks.EntryToDisplay(Entry("R", 0, 1, 1, 0, COLOUR_FLAG_INVERTED_RGB | 1)), 0x0000FFu);
  EXPECT_EQ(inks.EntryToDisplay(Entry("R", 0, 1, 1, 0, COLOUR_FLAG_INVERTED_RGB | 1 | 8)),
            0x0000FFu);
  EXPECT_EQ(inks.EntryToDisplay(Entry("C", 1, 0, 0, 0, 1)), 0xE08F00u);
  // Values from files outside 0..1 (or not numbers) are clamped.
  EXPECT_EQ(inks.EntryToDisplay(Entry("C", 1.7, -2, NAN, 0)), 0xE08F00u);
}

TEST(InkColours, MixColour) {
  struct Case {
    uint32_t base, tint;
    int mode, percent;
    uint32_t expected;
  } cases[] = {
      {0x123456, 0x0000FF, 0, 0, 0x123456},
      {0x123456, 0x0000FF, 1, 100, 0x0000FF},
      {0xFFFFFF, 0x654321, 0, 100, 0x654321},
      {0x808080, 0x0000FF, 0, 50, 0x404080},
      {0x808080, 0x0000FF, 1, 50, 0x6060C0},
      {0x808080, 0x0000FF, 1, 150, 0x0000FF},  // percent clamped to 100
      {0x808080, 0x0000FF, 0, -5, 0x808080},   // and to 0
  };
  // Mode 0 at 50% turns grey 0x808080 and blue 0x0000FF into 0x404080, while mode 1 gives
  // 0x6060C0; at 0% the base comes back unchanged.
  for (const Case& c : cases)
    EXPECT_EQ(INK_COLOURS::MixColour(c.base, c.tint, c.mode, c.percent), c.expected)
        << std::hex << c.base << " " << c.tint << " " << std::dec << c.mode << " " << c.percent;

  INK_COLOURS inks;
  COLOUR_ENTRY red = Entry("R", 0, 1, 1, 0, COLOUR_FLAG_INVERTED_RGB, 1);
  // MixEntry takes its mode from the entry (1 here), and this red entry gives the same 0x6060C0 as
  // the mode-1 row with tint 0x0000FF.
  EXPECT_EQ(inks.MixEntry(0x808080, red, 50), 0x6060C0u);
}

TEST(ColourNames, Normalize) {
  struct Case {
    int level;
    const char* name;
    const char* out;
  } cases[] = {
      {1, "cyan", "cyan"},
      {2, "cyan", "c"},
      {2, "magenta", "m"},
      {2, "yellow", "y"},
      {2, "black", "k"},
      {2, "pantone 185 c", "185"},
      {2, "pantone 185", "185"},
      {2, "pantone", "pantone"},
      {2, "pantone1", "pantone1"},  // not longer than 8
      {2, "pantone process cyan", "c"},
      {2, "pantone   ab", "ab"},  // 2 characters: not cut at a blank
      {2, "processcyan", "processcyan"},
      {3, "processcyan", "c"},
      {3, "processc", "processc"},
      {3, "process cyan", "cyan"},  // the leading blank keeps it from the mapping
      {3, "process black", "black"},
      {5, "processcyan", "c"},
  };
  // Level 1 keeps the names as they are; level 2 turns the four process ink names into one letter
  // and cuts a leading pantone word; level 3 also maps a name that runs 'process' straight into an
  // ink name; level 5 acts like 3.
  for (const Case& c : cases) {
    char out[128];
    NormalizeColourName(c.level, c.name, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.level << " " << c.name;
  }
  // The output is cut to the buffer size with room kept for the terminator, so four bytes hold
  // 'mag'.
  char small[4];
  NormalizeColourName(1, "magenta", small, sizeof small);
  EXPECT_STREQ(small, "mag");
}

TEST(ColourNames, Paths) {
  struct Case {
    const char* name;
    bool hasPath;
    const char* stripped;
  } cases[] = {
      {"a/b/c/d", true, "a"},   {"/a/b/c", false, "/a/b/c"},
      {"/a/b/c/d", true, "/a"}, {"a/b/c/d/e", true, "a/b"},
      {"x///", true, "x"},      {"////", true, "/"},
      {"abc", false, "abc"},    {"", false, ""},
  };
  // As the cases show, a name has a path when something is left in front of its last three
  // slashes; stripping removes those slashes and everything after them, and a name without a path
  // stays as it is.
  for (const Case& c : cases) {
    EXPECT_EQ(ColourNameHasPath(c.name), c.hasPath) << c.name;
    char buf[64];
    std::strcpy(buf, c.name);
    StripColourNamePath(buf);
    EXPECT_STREQ(buf, c.stripped) << c.name;
  }
}

TEST(ColourEntry, MatchesByLevel) {
  struct Case {
    int level;
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {0, "Cyan", "cyan", false},
      {0, "Cyan", "Cyan", true},
      {1, "Cyan", "cyan", true},
      {1, " Cyan  ", "cyan", true},
      {1, "Cyan", "C", false},
      {2, "Cyan", "C", true},
      {2, "Black", "k", true},
      {2, "Yellow", "Y", true},
      {2, "PANTONE 185 C", "pantone 185", true},
      {2, "Pantone Process Magenta", "M", true},
      {1, "a/b/c/d", "a", false},
      {2, "a/b/c/d", "a", true},
      {2, "processcyan", "cyan", false},
      {3, "processcyan", "cyan", true},
      {3, "processcyan", "c", true},
      {3, "process black", "black", false},
      {3, "process black", "k", false},
      {3, "Process Cyan", "Cyan", false},
      {9, "processcyan", "c", true},
      {-1, "Cyan", "Cyan", false},
  };
  INK_COLOURS inks;
  // Each case runs twice, once with the level as an argument and once through g_ColourMatchLevel,
  // so both ways must agree. Level -1 rejects even equal names, 0 compares exactly, 1 ignores case
  // and outer blanks, 2 adds the one-letter ink names, the pantone forms and paths, 3 the
  // run-together process names, and 9 acts like 3.
  for (const Case& c : cases) {
    COLOUR_ENTRY a = Entry(c.a);
    COLOUR_ENTRY b = Entry(c.b);
    EXPECT_EQ(a.Matches(b, inks, c.level), c.match) << c.level << " " << c.a << " " << c.b;
    g_ColourMatchLevel = static_cast<int16_t>(c.level);
    EXPECT_EQ(a.Matches(b, inks), c.match) << c.level << " " << c.a << " " << c.b;
  }
  // Restores the global level so that later tests match at level 0.
  g_ColourMatchLevel = 0;
}

TEST(ColourEntry, SameColourNeedsNameModeAndDisplay) {
  INK_COLOURS inks;
  inks.LoadPreset(1);
  COLOUR_ENTRY a = Entry("Spot", 0.2, 0.4, 0, 0);
  // Entries are the same colour only with the same name (case counts), the same mix mode and equal
  // display colours; cyan 0.2001 rounds to the same display colour as 0.2.
  EXPECT_TRUE(a.IsSameColour(Entry("Spot", 0.2, 0.4, 0, 0), inks));
  // Values that give the same display colour are the same colour.
  EXPECT_TRUE(a.IsSameColour(Entry("Spot", 0.2001, 0.4, 0, 0), inks));
  EXPECT_FALSE(a.IsSameColour(Entry("Spot", 0.3, 0.4, 0, 0), inks));
  EXPECT_FALSE(a.IsSameColour(Entry("spot", 0.2, 0.4, 0, 0), inks));
  EXPECT_FALSE(a.IsSameColour(Entry("Spot", 0.2, 0.4, 0, 0, 0, 1), inks));
}

// One thread changes the process-wide level while others match: every match
// sees one whole level, so its answer is that of level 1 or of level 2.
TEST(ColourEntry, LevelChangesWhileMatching) {
  INK_COLOURS inks;
  COLOUR_ENTRY cyan = Entry("Cyan");
  COLOUR_ENTRY c = Entry("C");
  COLOUR_ENTRY lower = Entry("cyan");
  g_ColourMatchLevel = 1;
  // The writer flips the global level between 1 and 2 while the reader matches. Only the
  // lower-case match, which is true at both levels, can be asserted; the one-letter match runs to
  // read the level again partway through.
  std::thread writer([] {
    for (int i = 0; i < 20000; ++i) g_ColourMatchLevel = static_cast<int16_t>(1 + (i & 1));
  });
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(cyan.Matches(lower, inks));  // true at 1 and 2
      (void)cyan.Matches(c, inks);             // true only at 2
    }
  });
  // Both threads are joined before the level goes back to 0.
  writer.join();
  reader.join();
  g_ColourMatchLevel = 0;
}

}  // namespace
