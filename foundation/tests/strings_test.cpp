/*
 * Checks the string helpers and two small value types: bounded copy and append of narrow and
 * UTF-16 text, where the size counts bytes and a cut never splits a character; conversions between
 * code pages and UTF-16, with invalid UTF-8 read as Windows-1252; case changes, stripping, prefix
 * matching and rounding; LOCAL_TIME day numbers; and INT_RECT normalizing. Each test calls the
 * functions and compares their results, so the expected values here are the behavior a change must
 * keep.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/local_time.h"

namespace {

// The size counts the terminator. With 5, "abcd" and its null fit and the call returns true. With
// 4, only "abc" is kept and the call returns false. With the last argument true, that cut raises
// ERROR_RES carrying the whole source instead. A size of 0 raises even when raising was not asked
// for.
TEST(SafeStrCopy, FitsAndCuts) {
  char buf[8];
  EXPECT_TRUE(SafeStrCopy(buf, "abcd", 5, false));
  EXPECT_STREQ(buf, "abcd");
  EXPECT_FALSE(SafeStrCopy(buf, "abcd", 4, false));
  EXPECT_STREQ(buf, "abc");
  try {
    SafeStrCopy(buf, "abcd", 4, true);
    FAIL();
  } catch (const ERROR_RES& e) {
    EXPECT_STREQ(e.what(), "The string is too long: abcd");
  }
  EXPECT_THROW(SafeStrCopy(buf, "", 0, false), ERROR_RES);
}

// A size of n leaves n - 1 bytes, and the cut falls back to the last whole character. With size 6
// there are 5 bytes: "a" and the e-acute take 3, but the euro's 3 more would need 6, so 3 are
// kept.
TEST(SafeStrCopy, NeverSplitsUtf8Characters) {
  // "a" + e-acute (2 bytes) + euro (3 bytes) + G clef (4 bytes).
  const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
  struct Case {
    int size;
    size_t kept;
  } cases[] = {{2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 3}, {7, 6}, {8, 6}, {9, 6}, {10, 6}, {11, 10}};
  for (const Case& c : cases) {
    char buf[16];
    SafeStrCopy(buf, text, c.size, false);
    EXPECT_EQ(std::strlen(buf), c.kept) << c.size;
  }
  // Bytes that are not UTF-8 are cut like single bytes.
  char buf[4];
  // Four such bytes in a size of 4 keep the first three, just as plain ASCII would.
  SafeStrCopy(buf, "\xE9\xE9\xE9\xE9", 4, false);
  EXPECT_EQ(std::strlen(buf), 3u);
}

// The size covers the text already in buf. "abc" plus "de" needs 6 bytes with the null, so size 5
// keeps only "abcd" and returns false. A size of 0 raises.
TEST(SafeStrCat, AppendsWithinSize) {
  char buf[8] = "abc";
  EXPECT_TRUE(SafeStrCat(buf, "de", 6, false));
  EXPECT_STREQ(buf, "abcde");
  std::strcpy(buf, "abc");
  EXPECT_FALSE(SafeStrCat(buf, "de", 5, false));
  EXPECT_STREQ(buf, "abcd");
  std::strcpy(buf, "abc");
  EXPECT_THROW(SafeStrCat(buf, "de", 5, true), ERROR_RES);
  EXPECT_THROW(SafeStrCat(buf, "x", 0, false), ERROR_RES);
}

// For the W forms the size is in bytes. 2 bytes hold only the terminator (empty result, false),
// and 1 byte, less than one unit, raises. A size of 4 leaves room for a single unit, so "a" is
// kept and the pair after it is dropped. For the append, 12 bytes give 5 units of text.
TEST(SafeStrCopyW, SizesInBytes) {
  char16_t buf[4] = {u'z', u'z', u'z', u'z'};
  EXPECT_FALSE(SafeStrCopyW(buf, u"ab", 2, false));
  EXPECT_EQ(buf[0], 0);
  EXPECT_THROW(SafeStrCopyW(buf, u"ab", 1, false), ERROR_RES);
  EXPECT_TRUE(SafeStrCopyW(buf, u"abc", 8, false));
  EXPECT_EQ(std::u16string(buf), u"abc");
  // A surrogate pair is kept whole or dropped whole.
  EXPECT_FALSE(SafeStrCopyW(buf, u"a\U0001D11E", 4, false));
  EXPECT_EQ(std::u16string(buf), u"a");
  char16_t cat[6] = u"ab";
  EXPECT_TRUE(SafeStrCatW(cat, u"cd", 12, false));
  EXPECT_EQ(std::u16string(cat), u"abcd");
  EXPECT_FALSE(SafeStrCatW(cat, u"ef", 12, false));
  EXPECT_EQ(std::u16string(cat), u"abcde");
}

// 256 units of 2 bytes hold 255 characters plus the null, so the 300 'q' are cut to 255. Asked to
// raise, this cut throws ERROR_OS with code 122 and the message shown.
TEST(CodePageToWide, OverflowKeepsFirstCharactersAndRaises122) {
  std::string text(300, 'q');
  char16_t wide[256];
  EXPECT_FALSE(CodePageToWide(wide, text.c_str(), sizeof wide, CP_ACP, false));
  EXPECT_EQ(WideLength(wide), 255u);
  try {
    CodePageToWide(wide, text.c_str(), sizeof wide, CP_ACP, true);
    FAIL();
  } catch (const ERROR_OS& e) {
    EXPECT_EQ(e.Code(), 122);
    EXPECT_STREQ(e.what(),
                 "The operating system reported error 122 (Numerical result out of range)");
  }
}

// Under CP_ACP each byte that does not start valid UTF-8 falls back to Windows-1252 on its own, so
// one string can mix both readings. CP_WINDOWS_1252 forces the one-byte reading even on valid
// UTF-8, giving two characters for the e-acute pair. Under CP_UTF8 the five rejected bytes come
// out as one character each.
TEST(CodePageToWide, InvalidUtf8ReadsAsWindows1252) {
  char16_t wide[16];
  // 0xE9 alone is e-acute in Windows-1252, 0x80 the euro sign; a valid
  // sequence beside them still decodes as UTF-8.
  ASSERT_TRUE(CodePageToWide(wide, "\xE9t\x80 \xC3\xA9", sizeof wide, CP_ACP, true));
  EXPECT_EQ(std::u16string(wide), u"\u00e9t\u20ac \u00e9");
  ASSERT_TRUE(CodePageToWide(wide, "\xC3\xA9", sizeof wide, CP_WINDOWS_1252, true));
  EXPECT_EQ(std::u16string(wide), u"\u00c3\u00a9");
  // Overlong forms and encoded surrogates are not UTF-8.
  ASSERT_TRUE(CodePageToWide(wide, "\xC0\xAF\xED\xA0\x80", sizeof wide, CP_UTF8, true));
  EXPECT_EQ(wide[0], u'\u00c0');
  EXPECT_EQ(WideLength(wide), 5u);
}

// Six bytes hold two e-acutes (4 bytes) and the null but not a third, so the cut stops on a whole
// character. Under CP_ACP a lone high surrogate becomes a 3-byte marker. Under CP_WINDOWS_1252 the
// euro maps to one byte, and a character with no mapping becomes '?'.
TEST(WideToCodePage, CutsOnWholeCharactersAndMarksLoneSurrogates) {
  char out[6];
  EXPECT_FALSE(WideToCodePage(out, u"\u00e9\u00e9\u00e9", sizeof out, CP_UTF8, false));
  EXPECT_STREQ(out, "\xC3\xA9\xC3\xA9");
  char big[16];
  ASSERT_TRUE(WideToCodePage(big, u"a\xD800z", sizeof big, CP_ACP, true));
  EXPECT_STREQ(big, "a\xEF\xBF\xBDz");
  ASSERT_TRUE(WideToCodePage(big, u"\u20ac\u4e00", sizeof big, CP_WINDOWS_1252, true));
  EXPECT_STREQ(big, "\x80?");
  EXPECT_THROW(WideToCodePage(out, u"1234567", sizeof out, CP_ACP, true), ERROR_OS);
}

// "abc" fills all 4 bytes, so appending "d" fails: the call returns false, or raises ERROR_RES
// when asked to.
TEST(SafeStrCatFromWide, AppendsOrRaisesWhenFull) {
  char buf[8] = "ab";
  EXPECT_TRUE(SafeStrCatFromWide(buf, u"cd", sizeof buf, CP_ACP, true));
  EXPECT_STREQ(buf, "abcd");
  char full[4] = "abc";
  EXPECT_FALSE(SafeStrCatFromWide(full, u"d", sizeof full, CP_ACP, false));
  EXPECT_THROW(SafeStrCatFromWide(full, u"d", sizeof full, CP_ACP, true), ERROR_RES);
}

// Bytes that are not UTF-8 are read as Windows-1252 and written back as UTF-8. The return value is
// the converted text.
TEST(AnsiToUtf8, RepairsWindows1252Bytes) {
  char out[16];
  EXPECT_STREQ(AnsiToUtf8("caf\xE9", out, sizeof out), "caf\xC3\xA9");
}

// StrUpper and StrLower change only ASCII letters, leaving the two-byte e-acute untouched.
// StrStripChar's third argument picks the ends: 3 strips both ends, 2 only the tail.
// MatchPrefixNoCase gives the length of the case-blind common prefix. RoundToInt rounds halves
// upward (2.5 to 3, -2.5 to -2) and clamps to the int range.
TEST(TextHelpers, CaseStripPrefixRound) {
  char text[] = "Ab\xC3\xA9z";
  StrUpper(text);
  EXPECT_STREQ(text, "AB\xC3\xA9Z");
  StrLower(text);
  EXPECT_STREQ(text, "ab\xC3\xA9z");
  char strip[] = "xxabxx";
  StrStripChar(strip, 'x', 3);
  EXPECT_STREQ(strip, "ab");
  char end[] = "xxabxx";
  StrStripChar(end, 'x', 2);
  EXPECT_STREQ(end, "xxab");
  EXPECT_EQ(MatchPrefixNoCase("JPEG", "jp"), 2);
  EXPECT_EQ(MatchPrefixNoCase("JP", "jpeg"), 2);
  EXPECT_EQ(MatchPrefixNoCase("", "x"), 0);
  EXPECT_EQ(RoundToInt(2.5), 3);
  EXPECT_EQ(RoundToInt(-2.5), -2);
  EXPECT_EQ(RoundToInt(1e300), 2147483647);
  EXPECT_EQ(RoundToInt(-1e300), -2147483647 - 1);
}

// Day 1 is 1980-01-01, and the count runs through leap days. March 1 of leap year 1980 is 31 + 29
// + 1 = 61, and 1981-01-01 is 366 + 1 = 367.
TEST(LocalTime, DayNumbers) {
  struct Case {
    uint16_t y, m, d;
    int day;
  } cases[] = {{1980, 1, 1, 1},
               {1980, 3, 1, 61},
               {1981, 1, 1, 367},
               {2000, 12, 31, 7671},
               {2024, 2, 29, 16131}};
  for (const Case& c : cases) {
    LOCAL_TIME t;
    t.wYear = c.y, t.wMonth = c.m, t.wDay = c.d;
    EXPECT_EQ(t.DayNumber(), c.day) << c.y << "-" << c.m << "-" << c.d;
  }
  // Now reads the clock, so only a plausible range is checked.
  LOCAL_TIME now;
  now.Now();
  EXPECT_GE(now.wYear, 2020);
  EXPECT_GE(now.wMonth, 1);
}

// The test checks only that a default INT_RECT's fields sum to zero. Normalize swaps left/right
// and top/bottom independently, so each lower bound ends up the smaller.
TEST(IntRect, NormalizeSwaps) {
  INT_RECT r;
  EXPECT_EQ(r.left + r.top + r.right + r.bottom, 0);
  r.left = 5, r.right = 1, r.top = 9, r.bottom = 2;
  r.Normalize();
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 5);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.bottom, 9);
}

}  // namespace
