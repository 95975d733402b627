/*
 * Checks the file helpers on small, fixed inputs: format detection from the first bytes of a
 * buffer, bounded string copy and append, extension stripping, keyword lookup in text with
 * line-end characters, byte swapping, escape decoding and file size lookup. Each test compares
 * exact results. The size test writes a file in the work directory and reads reported messages
 * through TakeErrors.
 */
#include "imagefiles/codecs/file_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imagefiles/codecs/tests/tiff_oracle.h"

using namespace codectest;

namespace {

TEST(FileTypeFromHeader, KindsFromTheFirstBytes) {
  struct Case {
    std::string head;
    int length;
    int kind;
  } cases[] = {
      {"II*", 24, 0},
      {std::string("MM\0*", 4), 24, 0},
      {"MM*", 24, -1},
      {"%!PS-Adobe-3.0 EPSF-3.0", 24, 1},
      {"%!PS-Adobe-3.0 EPSF-3.0", 23, -1},
      {"%!Pxyz", 24, 1},
      {"\xC5\xD0\xD3\xC6", 24, 2},
      {"Scitex", 24, 3},
      {std::string("\x80\x00\x02", 3), 24, 4},
      {std::string("\x00\x80\x02", 3), 24, 4},
      {std::string("\x01\x00\x02", 3), 24, 4},
      {"hello", 24, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(100, ' ');
    std::memcpy(data.data(), c.head.data(), c.head.size());
    // Each head is copied over 100 blanks; the EPSF head is 23 characters, and a length of 23 is
    // refused while 24 is accepted.
    EXPECT_EQ(FileTypeFromHeader(data.data(), c.length), c.kind) << c.head;
  }
  std::vector<uint8_t> lw(100, ' ');
  lw[80] = 'L';
  lw[81] = 'W';
  lw[82] = 0;
  // The marker sits at bytes 80 to 82; a length of 83 covers all three.
  EXPECT_EQ(FileTypeFromHeader(lw.data(), 100), 5);
  EXPECT_EQ(FileTypeFromHeader(lw.data(), 83), 5);
  EXPECT_EQ(FileTypeFromHeader(lw.data(), 82), -1);  // the zero byte lies past the data
  EXPECT_EQ(FileTypeFromHeader(lw.data(), 81), -1);
}

TEST(SafeStr, CopyAndCatStayWithinTheirSize) {
  char buf[8];
  // Copies at most size - 1 characters and terminates: 7 of the 10 here.
  SafeStrNCopy(buf, "abcdefghij", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  buf[0] = 'x';
  // Size 0 writes nothing.
  SafeStrNCopy(buf, "abc", 0);
  EXPECT_EQ(buf[0], 'x');

  char cat[8] = "abc";
  // Returns true only when all of the source fits.
  EXPECT_TRUE(SafeStrNCat(cat, "de", sizeof cat));
  EXPECT_STREQ(cat, "abcde");
  // abcde plus fghij needs 11 bytes; only fg fits in 8, and false is returned.
  EXPECT_FALSE(SafeStrNCat(cat, "fghij", sizeof cat));
  EXPECT_STREQ(cat, "abcdefg");
  EXPECT_FALSE(SafeStrNCat(cat, "x", 0));
  char longer[16] = "abcdefghij";
  EXPECT_FALSE(SafeStrNCat(longer, "x", 5));  // already longer: cut at size - 1
  EXPECT_STREQ(longer, "abcd");
}

TEST(StripExtension, CutsOnlyAFileExtension) {
  char a[] = "folder/name.eps";
  stripExtension(a);
  EXPECT_STREQ(a, "folder/name");
  char b[] = "folder.d/name";
  // A dot in a directory name, before the last '/' or '\\', is left alone.
  stripExtension(b);
  EXPECT_STREQ(b, "folder.d/name");
  char c[] = "dir.x\\name";
  stripExtension(c);
  EXPECT_STREQ(c, "dir.x\\name");
}

TEST(FindKeyword, ValueLineAndInt) {
  const char* text = "%!PS-Adobe-3.0\r\n%%Title:   Cover\r\n%%Pages: 12\n%%End";
  char value[64];
  // Blanks after the keyword are skipped; the return points at the line end after the value.
  const char* after = FindKeywordValue(text, "%%Title:", "\r\n", value, sizeof value);
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(value, "Cover");
  EXPECT_EQ(*after, '\r');
  // A size of 4 keeps 3 characters.
  FindKeywordValue(text, "%%Title:", "\r\n", value, 4);
  EXPECT_STREQ(value, "Cov");
  EXPECT_EQ(FindKeywordValue(text, "%%Missing:", "\r\n", value, sizeof value), nullptr);
  // The whole value, however long (a plate file's 255-byte name here).
  const std::string plate = "%%PlateFile: (Cyan) EPS Local " + std::string(255, 'p') + "\r\n";
  std::string whole;
  // Returns the whole value in a std::string, without the size limit of a char buffer.
  ASSERT_TRUE(FindKeywordText(plate.c_str(), "%%PlateFile:", "\r\n", &whole));
  EXPECT_EQ(whole, "(Cyan) EPS Local " + std::string(255, 'p'));
  EXPECT_FALSE(FindKeywordText(text, "%%Missing:", "\r\n", &whole));

  char line[64];
  // Returns the whole matching line; the keyword may lie inside it.
  const char* start = FindKeywordLine(text, "Pages", "\r\n", line, sizeof line);
  ASSERT_NE(start, nullptr);
  EXPECT_STREQ(line, "%%Pages: 12");
  EXPECT_EQ(FindKeywordLine(text, "Adobe", "\r\n", line, sizeof line), nullptr);  // first line

  int pages = 0;
  // The value must parse as an integer; Cover does not, so the Title lookup returns null.
  EXPECT_NE(FindKeywordInt(text, "%%Pages:", "\r\n", value, sizeof value, &pages), nullptr);
  EXPECT_EQ(pages, 12);
  EXPECT_EQ(FindKeywordInt(text, "%%Title:", "\r\n", value, sizeof value, &pages), nullptr);

  // All line-end characters after the line are skipped, so next starts at second.
  const char* next = CopyToLineEnd("first\r\n\nsecond", "\r\n", value, sizeof value);
  EXPECT_STREQ(value, "first");
  EXPECT_STREQ(next, "second");
}

TEST(SmallRoutines, SwapDoubleAndUnescapeRbr) {
  uint64_t out = 0;
  // true reverses the eight bytes, false copies them unchanged.
  SwapDouble64(0x0102030405060708ull, &out, true);
  EXPECT_EQ(out, 0x0807060504030201ull);
  SwapDouble64(0x0102030405060708ull, &out, false);
  EXPECT_EQ(out, 0x0102030405060708ull);

  char dst[32];
  // &rbr; becomes ')'.
  UnescapeRbr("Reflex Blue (old&rbr;", sizeof dst, dst);
  EXPECT_STREQ(dst, "Reflex Blue (old)");
  // Size 4 leaves three characters and the terminator.
  UnescapeRbr("abcdef", 4, dst);
  EXPECT_STREQ(dst, "abc");
}

TEST(FileSize, SizeOrZeroWithTheMessage) {
  std::string path = WorkPath("size.bin");
  // The temporary stream writes the 1234 bytes and closes at the end of the statement.
  std::ofstream(path) << std::string(1234, 'x');
  EXPECT_EQ(FileSize(path.c_str()), 1234u);
  TakeErrors();
  std::string missing = WorkPath("missing.bin");
  // A missing file gives 0 and an error message naming the path.
  EXPECT_EQ(FileSize(missing.c_str()), 0u);
  EXPECT_TRUE(
      ErrorsContain(TakeErrors(), "FileSize: error reading file information on " + missing + "\n"));
}

}  // namespace
