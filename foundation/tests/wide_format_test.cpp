/*
 * Tests FormatWideV, FormatWide and FormatNarrow. UTF-16 formatting follows Windows conventions:
 * %s and %c take wide arguments, while %S, %hs and %C take narrow ones. The tests also cover the
 * return value and the cutting rules when output does not fit. Fmt forwards its arguments through
 * a va_list into a 128-unit buffer.
 */
#include "foundation/wide_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::u16string Fmt(const char16_t* format, ...) {
  char16_t buf[128];
  va_list args;
  va_start(args, format);
  FormatWideV(buf, 128, format, args);
  va_end(args);
  return buf;
}

TEST(FormatWide, WindowsWideConventions) {
  EXPECT_EQ(Fmt(u"%s=%d", u"key", 42), u"key=42");
  EXPECT_EQ(Fmt(u"%S|%hs|%ls", "narrow", "caf\xC3\xA9", u"wide"), u"narrow|caf\u00e9|wide");
  EXPECT_EQ(Fmt(u"%c%C", u'\u00e9', 'x'), u"\u00e9x");
  EXPECT_EQ(Fmt(u"[%5s][%-4s][%.2s]", u"ab", u"c", u"xyz"), u"[   ab][c   ][xy]");
  EXPECT_EQ(Fmt(u"%x %08X %lld %I64d %zu", 255u, 0xABCu, -5LL, 7LL, size_t{9}),
            u"ff 00000ABC -5 7 9");
  // 1.005 is stored as a double slightly below 1.005, so %.2f gives 1.00.
  EXPECT_EQ(Fmt(u"%.2f %g %%", 1.005, 0.5), u"1.00 0.5 %");
  // A null string argument prints as "(null)".
  EXPECT_EQ(Fmt(u"%*d|%s", 4, 7, static_cast<const char16_t*>(nullptr)), u"   7|(null)");
  // %n writes nothing and consumes its argument, so stored stays 5.
  int stored = 5;
  EXPECT_EQ(Fmt(u"a%nb", &stored), u"ab");
  EXPECT_EQ(stored, 5);
}

// Returns the units written, not counting the null. A count of 4 holds 3 units, and a surrogate
// pair that would not fit whole is dropped whole.
TEST(FormatWide, CutsToCountOnWholeCharacters) {
  char16_t buf[4];
  EXPECT_EQ(FormatWide(buf, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(FormatWide(buf, 4, u"ab\U0001D11E"), 2u);
  EXPECT_EQ(std::u16string(buf), u"ab");
}

TEST(FormatNarrow, CutsOnWholeCharacters) {
  char buf[4];
  // Three bytes of room take 'a' but not the three-byte euro, so 1 is returned. With 3002 bytes
  // the 3000 'y' fit, but the two-byte e-acute would need 3002 plus the null, so it is dropped.
  EXPECT_EQ(FormatNarrow(buf, sizeof buf, "%s", "a\xE2\x82\xAC"), 1u);
  EXPECT_STREQ(buf, "a");
  std::string big(3000, 'y');
  big += "\xC3\xA9";
  std::string out(4000, '\0');
  EXPECT_EQ(FormatNarrow(out.data(), 3002, "%s", big.c_str()), 3000u);
}

}  // namespace
