/*
 * Tests writing and reading text. On the writing side: TEXT_WRITER's line endings and its narrow
 * or UTF-16 output, and the TEXT_OUTPUT defaults. On the reading side: TEXT_TOKENIZER reading
 * lines, words and delimited fields from memory, stream and file sources, and the conversions
 * TEXT_SOURCE makes between narrow and UTF-16 reads. MemoryOutput collects the written bytes, and
 * MemoryInput hands out a fixed string a few bytes per Read, so sources are exercised across short
 * reads. Each tokenizer is primed with NextChar before its first read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/text_output.h"
#include "foundation/text_source.h"
#include "foundation/tokenizer.h"
#include "platform/system_info.h"

namespace {

// Collects what is written.
class MemoryOutput : public OUTPUT_STREAM {
 public:
  int Close() override { return 0; }
  void Flush() override {}
  void Write(const void* bytes, size_t count) override {
    data.append(static_cast<const char*>(bytes), count);
  }
  std::string data;
};

// Hands out fixed bytes, a few at a time.
class MemoryInput : public INPUT_STREAM {
 public:
  explicit MemoryInput(std::string bytes, size_t step = 3) : data_(std::move(bytes)), step_(step) {}
  // Returns at most step_ bytes per call, and 0 once the data is used up.
  size_t Read(void* buffer, size_t size) override {
    size_t n = std::min({size, step_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

// Reads lines until AtEnd, each through a buffer of size bytes. A longer line is cut, but the
// tokenizer still consumes the rest of it.
std::vector<std::string> Lines(TEXT_TOKENIZER& tok, int size = 64) {
  std::vector<std::string> lines;
  std::vector<char> buf(static_cast<size_t>(size));
  while (!tok.AtEnd()) {
    tok.ReadLine(buf.data(), size);
    lines.emplace_back(buf.data());
  }
  return lines;
}

// "abc" gets CR LF, "cr\r" only LF, "lf\n" nothing, and the empty line CR LF. In narrow mode the
// wide text goes out as UTF-8 bytes.
TEST(TextWriter, LineEndRule) {
  MemoryOutput out;
  TEXT_WRITER writer(&out, false);
  writer.WriteLineA("abc");
  writer.WriteLineA("cr\r");
  writer.WriteLineA("lf\n");
  writer.WriteLineA("");
  writer.WriteLineW(u"w\u00e9");
  EXPECT_EQ(out.data, "abc\r\ncr\r\nlf\n\r\nw\xC3\xA9\r\n");
}

// In wide mode narrow input is converted and written as little-endian UTF-16, two bytes per unit,
// and the line end is written wide too.
TEST(TextWriter, WideModeWritesUtf16Bytes) {
  MemoryOutput out;
  TEXT_WRITER writer(&out, true);
  writer.WriteLineA("\xC3\xA9");
  writer.WriteW(u"x");
  EXPECT_EQ(out.data, std::string("\xE9\0\r\0\n\0x\0", 8));
}

// TEXT_OUTPUT overrides neither write, so each default would call the other. The m_Converting
// guard drops the text instead of recursing.
TEST(TextOutput, DefaultsWithoutOverrideDoNotRecurse) {
  TEXT_OUTPUT bare;
  bare.WriteA("dropped");
  bare.WriteLineW(u"dropped");
  SUCCEED();
}

// In the second source, LF CR counts as one line end like CR LF, while CR CR ends two lines. A
// line end at the very end of the text adds no empty line.
TEST(Tokenizer, ReadLinePairsAndSingles) {
  MEMORY_TEXT_SOURCE source("a\r\nb\n\nc");
  TEXT_TOKENIZER tok(&source);
  tok.NextChar();
  EXPECT_EQ(Lines(tok), (std::vector<std::string>{"a", "b", "", "c"}));
  MEMORY_TEXT_SOURCE mixed("x\n\ry\r\rz\n");
  TEXT_TOKENIZER tok2(&mixed);
  tok2.NextChar();
  EXPECT_EQ(Lines(tok2), (std::vector<std::string>{"x", "y", "", "z"}));
}

// Only size - 1 = 3 characters are stored, but ReadLine skips the rest of the line, so the next
// call starts at "next".
TEST(Tokenizer, ShortBufferStillConsumesWholeLine) {
  MEMORY_TEXT_SOURCE source("0123456789\nnext");
  TEXT_TOKENIZER tok(&source);
  tok.NextChar();
  char buf[4];
  tok.ReadLine(buf, sizeof buf);
  EXPECT_STREQ(buf, "012");
  tok.ReadLine(buf, sizeof buf);
  EXPECT_STREQ(buf, "nex");
  tok.ReadLine(nullptr, 10);  // a null buffer counts as size 0
  EXPECT_TRUE(tok.AtEnd());
}

// Spaces, tabs and the byte 0xE9 all separate words. A read may yield an empty word, and the
// buf[0] check skips it.
TEST(Tokenizer, ReadWordTreatsHighBytesAsSeparators) {
  MEMORY_TEXT_SOURCE source(
      "  foo\tbar ab\xE9"
      "cd");
  TEXT_TOKENIZER tok(&source);
  tok.NextChar();
  char buf[16];
  std::vector<std::string> words;
  while (!tok.AtEnd()) {
    tok.ReadWord(buf, sizeof buf);
    if (buf[0] != 0) words.emplace_back(buf);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"foo", "bar", "ab", "cd"}));
}

// ReadUntil returns 2 when it stops at the delimiter, which it consumes, so Current is 'v'.
// Running out of text returns less than 2.
TEST(Tokenizer, ReadUntilConsumesDelimiter) {
  MEMORY_TEXT_SOURCE source("key=value");
  TEXT_TOKENIZER tok(&source);
  tok.NextChar();
  char buf[16];
  EXPECT_EQ(tok.ReadUntil(buf, sizeof buf, '='), 2);
  EXPECT_STREQ(buf, "key");
  EXPECT_EQ(tok.Current(), 'v');
  EXPECT_LT(tok.ReadUntil(buf, sizeof buf, '='), 2);
  EXPECT_STREQ(buf, "value");
}

// ReadA returns the bytes written plus one for the null: 'a' gives 2, the two-byte e-acute 3, and
// the four-byte clef (read as one surrogate pair) 5.
TEST(Tokenizer, Utf16StreamGivesOneCharacterPerRead) {
  // "a" "e-acute" "G clef" CR LF "b", UTF-16LE.
  std::u16string text = u"a\u00e9\U0001D11E\r\nb";
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  MemoryInput input(bytes);
  STREAM_TEXT_SOURCE source(&input, true);
  TEXT_TOKENIZER tok(&source);
  tok.NextChar();
  // Characters that do not fit a one-byte read come as '?'.
  EXPECT_EQ(Lines(tok), (std::vector<std::string>{"a??", "b"}));
  MemoryInput input2(bytes);
  STREAM_TEXT_SOURCE wide(&input2, true);
  char narrow[16];
  EXPECT_EQ(wide.ReadA(narrow, sizeof narrow), 2);
  EXPECT_EQ(wide.ReadA(narrow, sizeof narrow), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");
  EXPECT_EQ(wide.ReadA(narrow, sizeof narrow), 5);
  EXPECT_STREQ(narrow, "\xF0\x9D\x84\x9E");
}

// Even fed one byte per Read, ReadW yields whole characters. Each return is 2 bytes per unit plus
// 2 for the null, so 2 means nothing was read. The final lone 0xE9 decodes as e-acute.
TEST(TextSource, NarrowStreamReadAsUtf16KeepsCharactersWhole) {
  MemoryInput input("a\xC3\xA9\xE2\x82\xAC\xE9", 1);
  STREAM_TEXT_SOURCE source(&input, false);
  std::u16string all;
  char16_t piece[8];
  while (source.ReadW(piece, sizeof piece) > 2) all += piece;
  EXPECT_EQ(all, u"a\u00e9\u20ac\u00e9");
}

// 20000 CR LF lines check that no line is lost or split across the file's reads. Once the file is
// removed, Open raises ERROR_OS.
TEST(TextFileTokenizer, ReadsAFile) {
  std::string path = platform::TempFolder() + "vq_tok_XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  { std::ofstream(path, std::ios::binary) << content; }
  TEXT_FILE_TOKENIZER tok;
  tok.Open(path.c_str());
  std::vector<std::string> lines = Lines(tok);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines[19999], "line 19999");
  std::remove(path.c_str());
  TEXT_FILE_TOKENIZER missing;
  EXPECT_THROW(missing.Open(path.c_str()), ERROR_OS);
}

}  // namespace
