// The shared ASCII helpers: hexadecimal digits and case-blind compares fold
// only ASCII letters, never the neighbours that differ from them by one bit.
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, HexDigitValue) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},   {'a', 10},    {'f', 15},   {'A', 10}, {'F', 15},
               {'g', -1}, {'G', -1},  {'/', -1},    {':', -1},   {'@', -1}, {'`', -1},
               {' ', -1}, {'\0', -1}, {'\xC1', -1}, {'\xE1', -1}};
  for (const auto& c : cases) EXPECT_EQ(c.value, platform::HexDigitValue(c.c)) << int(c.c);
}

TEST(Ascii, CaseBlindCompares) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Cyan", "cYAN", true},
      {"", "", true},
      {"Black", "Blac", false},
      {"@[\\]^_", "`{|}~\x7F", false},    // one bit from the letters, not letters
      {"\xC9t\xE9", "\xE9T\xC9", false},  // Windows-1252 letters compare exactly
      {"\xC3\x89", "\xC3\xA9", false},    // so do UTF-8 ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.equal, platform::EqualsNoCase(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.equal, platform::EqualsNoCase(c.b, c.a)) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(platform::EqualsNoCase(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_TRUE(platform::EqualsNoCase(std::string_view("A\0b", 3), std::string_view("a\0B", 3)));

  EXPECT_TRUE(platform::StartsWithNoCase("PANTONE 123 C", "pantone"));
  EXPECT_TRUE(platform::StartsWithNoCase("Files:a", "files:"));
  EXPECT_TRUE(platform::StartsWithNoCase("x", ""));
  EXPECT_FALSE(platform::StartsWithNoCase("PANT", "pantone"));
  EXPECT_FALSE(platform::StartsWithNoCase("DESIG@", "design"));
}

}  // namespace
