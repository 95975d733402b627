/*
 * Checks the shared codec against tables of cases. The narrow decoder is run under both gap modes,
 * and the bare UTF-8 reader is run on the same bytes. The encoders are checked in both directions
 * by decoding their output back to the code point, and the UTF-16 decoder is run on lone and
 * cut-off surrogates. The Windows-1252 mapping is checked in both directions for all 256 bytes.
 * Each failure prints the offending bytes as hex.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Cp1252Gaps;

// Two uppercase hex digits and a space per byte, so "\xC3\xA9" prints as "C3 A9 ".
std::string Hex(const std::string& bytes) {
  std::string s;
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
    s += ' ';
  }
  return s;
}

// One character decoded from the front of each byte sequence.
TEST(TextCodec, DecodeNarrowCharTable) {
  constexpr char32_t kNone = platform::kNoCharacter;
  // c1 and none differ only for the five gap bytes; used is the same under both modes, because the
  // UTF-8 attempt comes first and does not depend on the mode.
  struct Case {
    std::string bytes;
    char32_t c1;    // with Cp1252Gaps::kC1Control
    char32_t none;  // with Cp1252Gaps::kNoCharacter
    size_t used;
  } cases[] = {
      {std::string(1, '\0'), 0, 0, 1},
      {"A", 0x41, 0x41, 1},
      {"\x7F", 0x7F, 0x7F, 1},
      {"\xC3\xA9", 0xE9, 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 0x10FFFF, 4},
      {"\xEF\xBF\xBF", 0xFFFF, 0xFFFF, 3},
      // Not UTF-8: the first byte alone, read as Windows-1252.
      {"\x80", 0x20AC, 0x20AC, 1},
      {"\x9F", 0x0178, 0x0178, 1},
      {"\xA0", 0xA0, 0xA0, 1},
      {"\xE9t", 0xE9, 0xE9, 1},
      {"\xFF", 0xFF, 0xFF, 1},
      {"\x81", 0x81, kNone, 1},
      {"\x8D", 0x8D, kNone, 1},
      {"\x8F", 0x8F, kNone, 1},
      {"\x90", 0x90, kNone, 1},
      {"\x9D", 0x9D, kNone, 1},
      // Overlong forms.
      {"\xC0\xAF", 0xC0, 0xC0, 1},
      {"\xC1\xBF", 0xC1, 0xC1, 1},
      {"\xE0\x80\xAF", 0xE0, 0xE0, 1},
      {"\xF0\x8F\xBF\xBF", 0xF0, 0xF0, 1},
      // Surrogates written as UTF-8, and values past U+10FFFF.
      {"\xED\xA0\x80", 0xED, 0xED, 1},
      {"\xED\xBF\xBF", 0xED, 0xED, 1},
      {"\xF4\x90\x80\x80", 0xF4, 0xF4, 1},
      {"\xF5\x80\x80\x80", 0xF5, 0xF5, 1},
      {"\xF8\x88\x80\x80\x80", 0xF8, 0xF8, 1},
      // Cut or broken sequences.
      {"\xE2\x82", 0xE2, 0xE2, 1},
      {"\xF0\x9F\x98", 0xF0, 0xF0, 1},
      {"\xC3", 0xC3, 0xC3, 1},
      {"\xC3"
       "A",
       0xC3, 0xC3, 1},
      {"\xE2\x82"
       "A",
       0xE2, 0xE2, 1},
  };
  for (const Case& c : cases) {
    // The codec takes unsigned bytes, so lead bytes from 0x80 up compare by value rather than as
    // negative chars.
    const auto* s = reinterpret_cast<const unsigned char*>(c.bytes.data());
    char32_t cp = 0;
    EXPECT_EQ(platform::DecodeNarrowChar(s, c.bytes.size(), Cp1252Gaps::kC1Control, &cp), c.used)
        << Hex(c.bytes);
    EXPECT_EQ(cp, c.c1) << Hex(c.bytes);
    EXPECT_EQ(platform::DecodeNarrowChar(s, c.bytes.size(), Cp1252Gaps::kNoCharacter, &cp), c.used)
        << Hex(c.bytes);
    // Rows whose first byte is not valid UTF-8 expect used 1, the one byte read as Windows-1252.
    EXPECT_EQ(cp, c.none) << Hex(c.bytes);
    // The bare UTF-8 reading: its length when valid, else 0.
    EXPECT_EQ(platform::Utf8Sequence(s, c.bytes.size(), &cp),
              c.used > 1 || s[0] < 0x80 ? c.used : 0)
        << Hex(c.bytes);
  }
}

// A valid sequence is only read within the bytes available.
TEST(TextCodec, SequenceLimitedToAvailableBytes) {
  // A valid three-byte sequence offered with avail 2: the reader must refuse it rather than look
  // past the end, and the narrow decoder falls back to the first byte alone.
  const auto* s = reinterpret_cast<const unsigned char*>("\xE2\x82\xAC");
  char32_t cp = 0;
  EXPECT_EQ(platform::Utf8Sequence(s, 2, &cp), 0u);
  EXPECT_EQ(platform::DecodeNarrowChar(s, 2, Cp1252Gaps::kC1Control, &cp), 1u);
  EXPECT_EQ(cp, 0xE2u);
}

// Code points on each side of every length boundary: 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000,
// plus the top value 0x10FFFF.
TEST(TextCodec, EncodeTable) {
  struct Case {
    char32_t cp;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {0, std::string(1, '\0'), std::u16string(1, u'\0')},
      {0x7F, "\x7F", u"\x7F"},
      {0x80, "\xC2\x80", u"\x80"},
      {0x7FF, "\xDF\xBF", u"\x7FF"},
      {0x800, "\xE0\xA0\x80", u"\x800"},
      {0x20AC, "\xE2\x82\xAC", u"\x20AC"},
      {0xFFFD, "\xEF\xBF\xBD", u"\xFFFD"},
      {0xFFFF, "\xEF\xBF\xBF", u"\xFFFF"},
      {0x10000, "\xF0\x90\x80\x80", u"\xD800\xDC00"},
      {0x1F600, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const Case& c : cases) {
    // Four bytes and two units are the most either encoder writes for a code point up to U+10FFFF.
    char bytes[4];
    EXPECT_EQ(std::string(bytes, platform::EncodeUtf8(c.cp, bytes)), c.utf8)
        << std::hex << static_cast<unsigned>(c.cp);
    char16_t units[2];
    EXPECT_EQ(std::u16string(units, platform::EncodeUtf16(c.cp, units)), c.utf16)
        << std::hex << static_cast<unsigned>(c.cp);
    // And back.
    char32_t back = 0;
    // Decoding the expected UTF-16 must use every unit and give back cp, so each row also checks
    // DecodeUtf16Char on valid input.
    EXPECT_EQ(platform::DecodeUtf16Char(c.utf16.data(), c.utf16.size(), &back), c.utf16.size());
    EXPECT_EQ(back, c.cp);
    EXPECT_EQ(platform::Utf8Sequence(reinterpret_cast<const unsigned char*>(c.utf8.data()),
                                     c.utf8.size(), &back),
              c.utf8.size());
    EXPECT_EQ(back, c.cp);
  }
}

TEST(TextCodec, LoneSurrogatesDecodeAsReplacement) {
  struct Case {
    std::u16string units;
    char32_t cp;
    size_t used;
  } cases[] = {
      {u"\xD83D", 0xFFFD, 1},  // high surrogate at the end
      {u"\xD83D"
       u"A",
       0xFFFD, 1},                   // high surrogate before a non-surrogate
      {u"\xD83D\xD83D", 0xFFFD, 1},  // two high surrogates
      {u"\xDE00\xD83D", 0xFFFD, 1},  // low surrogate first
      {u"\xDE00", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    // Each lone surrogate uses one unit, so the caller resumes at the next unit; of two high
    // surrogates, the second is read on the next call.
    EXPECT_EQ(platform::DecodeUtf16Char(c.units.data(), c.units.size(), &cp), c.used);
    EXPECT_EQ(cp, c.cp);
  }
  // A pair is not joined across the end of what is available.
  const char16_t pair[] = u"\xD83D\xDE00";
  char32_t cp = 0;
  // With avail 1 the low half is out of reach, so the high surrogate counts as lone.
  EXPECT_EQ(platform::DecodeUtf16Char(pair, 1, &cp), 1u);
  EXPECT_EQ(cp, 0xFFFDu);
}

TEST(TextCodec, Cp1252RoundTripsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    // kC1Control must map every byte back to itself. Under kNoCharacter, a gap byte must have
    // decoded to its own value under kC1Control and must not encode back; every other byte gives
    // the same character in both modes.
    const char32_t c = platform::Cp1252ToUnicode(byte, Cp1252Gaps::kC1Control);
    EXPECT_EQ(platform::UnicodeToCp1252(c, Cp1252Gaps::kC1Control), b) << b;
    const char32_t n = platform::Cp1252ToUnicode(byte, Cp1252Gaps::kNoCharacter);
    if (n == platform::kNoCharacter) {
      EXPECT_EQ(c, char32_t(b)) << b;
      EXPECT_EQ(platform::UnicodeToCp1252(c, Cp1252Gaps::kNoCharacter), -1) << b;
    } else {
      EXPECT_EQ(n, c) << b;
      EXPECT_EQ(platform::UnicodeToCp1252(n, Cp1252Gaps::kNoCharacter), b) << b;
    }
  }
  // Characters the code page lacks.
  for (char32_t c : {char32_t(0x80), char32_t(0x9F), char32_t(0x100), char32_t(0x20AD),
                     char32_t(0xFFFD), char32_t(0x1F600)}) {
    // 0x80 and 0x9F are C1 values that are not gaps, so neither mode gives them a byte; the other
    // values are characters the table does not hold.
    EXPECT_EQ(platform::UnicodeToCp1252(c, Cp1252Gaps::kC1Control), -1)
        << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(platform::UnicodeToCp1252(c, Cp1252Gaps::kNoCharacter), -1)
        << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
