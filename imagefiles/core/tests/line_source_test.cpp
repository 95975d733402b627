// Line sources over strips written by libtiff's tools, compared with the
// image that went in.
#include "imagefiles/core/line_source.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

namespace {

using codectest::Image;

// Decodes every strip of the file through line sources; each line must equal
// the image's.
void ExpectStripsDecode(const std::string& path, const Image& want, const std::string& what) {
  codectest::RawTiff raw = codectest::ReadRawTiff(path);
  ASSERT_EQ(raw.width, want.width) << what;
  // At least two strips are required, so each source starts afresh in the middle of the image.
  ASSERT_GT(raw.strips.size(), 1u) << what;
  std::vector<uint8_t> line(want.rowBytes);
  for (size_t s = 0; s < raw.strips.size(); ++s) {
    // Strip s starts at row s × rowsPerStrip. With 70 rows and 24 rows per strip, the last strip
    // starts at 48 and holds min(24, 22) = 22 lines.
    int first = int(s) * raw.rowsPerStrip;
    int lines = std::min(raw.rowsPerStrip, raw.height - first);
    LineSourceParams p;
    p.compression = raw.compression;
    p.data = raw.strips[s].data();
    p.size = int(raw.strips[s].size());
    p.lineBytes = want.rowBytes;
    p.width = want.width;
    p.lines = lines;
    p.t4Options = raw.t4Options;
    p.predictor = raw.predictor;
    // Each strip is coded on its own, so every strip gets a new source.
    std::unique_ptr<LineSource> source = MakeLineSource(p);
    for (int k = 0; k < lines; ++k) {
      // The try turns a decode error into a failure that names the strip and line.
      try {
        ASSERT_NE(source->NextLine(line.data()), 0) << what;
      } catch (const ERROR_STRING& e) {
        FAIL() << what << ": strip " << s << " line " << k << ": " << e.what();
      }
      ASSERT_EQ(0, memcmp(line.data(), want.Row(first + k), size_t(want.rowBytes)))
          << what << ": strip " << s << " line " << k;
    }
  }
}

struct ToolCase {
  const char* option;
  int bits;
  int compression;
};

class LineSourceFromTiffcp : public ::testing::TestWithParam<ToolCase> {};

TEST_P(LineSourceFromTiffcp, DecodesEveryLine) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  const ToolCase c = GetParam();
  // 1203 pixels is not a multiple of 8, so the last byte of each bilevel row is partly padding.
  Image image = c.bits == 1 ? codectest::MakeBilevel(1203, 70, 5) : codectest::MakeGrey(301, 70, 5);
  std::string name = std::string(c.option) + "-" + std::to_string(c.bits);
  // Options such as "g3:1d" contain ':', which is replaced so the option can be used in a file
  // name.
  for (char& ch : name) ch = ch == ':' ? '_' : ch;
  std::string in = codectest::WorkPath("in-" + name + ".tif");
  std::string out = codectest::WorkPath("out-" + name + ".tif");
  // A single strip goes in; tiffcp then re-cuts the image into strips of 24 rows.
  codectest::WriteTiff(in, image, image.height);
  // 24 rows per strip: the last strip is shorter.
  ASSERT_TRUE(
      codectest::RunCommand(std::string("tiffcp -c ") + c.option + " -r 24 " + in + " " + out));
  // These are the TIFF compression tags: 1 none, 3 and 4 CCITT, 5 LZW and 32773 PackBits. The
  // check confirms the tool really applied the scheme.
  ASSERT_EQ(codectest::ReadRawTiff(out).compression, c.compression) << c.option;
  ExpectStripsDecode(out, image, name);
}

INSTANTIATE_TEST_SUITE_P(Compressions, LineSourceFromTiffcp,
                         ::testing::Values(ToolCase{"none", 1, 1}, ToolCase{"none", 8, 1},
                                           ToolCase{"g4", 1, 4}, ToolCase{"g3:1d", 1, 3},
                                           ToolCase{"g3:2d", 1, 3}, ToolCase{"g3:1d:fill", 1, 3},
                                           ToolCase{"g3:2d:fill", 1, 3},
                                           ToolCase{"packbits", 1, 32773},
                                           ToolCase{"packbits", 8, 32773}, ToolCase{"lzw", 1, 5},
                                           ToolCase{"lzw", 8, 5}, ToolCase{"lzw:2", 8, 5}));

TEST(LineSource, ModifiedHuffmanWrittenByLibtiff) {
  Image image = codectest::MakeBilevel(1500, 40, 7);
  std::string path = codectest::WorkPath("mh.tif");
  // libtiff writes compression 2 (modified Huffman) itself. With 16 rows per strip, the 40 rows
  // become strips of 16, 16 and 8.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < image.height; ++y) ASSERT_EQ(TIFFWriteScanline(tif, image.Row(y), y, 0), 1);
  TIFFClose(tif);
  ExpectStripsDecode(path, image, "compression 2");
}

TEST(LineSource, T4ReadsTheRtcWhenTheWriterPutOne) {
  if (!codectest::HaveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
  Image image = codectest::MakeBilevel(1728, 30, 3);
  std::string pbm = codectest::WorkPath("rtc.pbm");
  {
    std::ofstream f(pbm, std::ios::binary);
    f << "P4\n" << image.width << " " << image.height << "\n";
    f.write(reinterpret_cast<const char*>(image.pixels.data()),
            std::streamsize(image.pixels.size()));
  }
  // pbmtog3 writes an EOL before every line and six EOLs (the RTC) at the end.
  std::string g3 = codectest::WorkPath("rtc.g3");
  // -nofixedwidth keeps the image's own 1728-pixel width instead of a fixed fax width.
  ASSERT_TRUE(codectest::RunCommand("pbmtog3 -nofixedwidth " + pbm + " > " + g3 + " 2>/dev/null"));
  std::ifstream f(g3, std::ios::binary);
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
  // The whole stream is one block of all 30 lines, so the RTC after the last line must not be
  // taken for an error.
  T4LineSource source(stream.data(), int(stream.size()), image.rowBytes, image.width, image.height,
                      0);
  std::vector<uint8_t> line(image.rowBytes);
  for (int y = 0; y < image.height; ++y) {
    ASSERT_EQ(source.NextLine(line.data()), 1) << y;
    ASSERT_EQ(0, memcmp(line.data(), image.Row(y), line.size())) << y;
  }
}

// The error texts, with the line number counting the lines delivered.
TEST(LineSource, ErrorTexts) {
  const uint8_t none[1] = {0};
  const uint8_t raw[5] = {1, 2, 3, 4, 5};
  const uint8_t packbits[2] = {0x02, 'a'};  // a literal of 3 with 1 byte given
  struct Case {
    int compression;
    const uint8_t* data;
    int size;
    int lineBytes;
    int goodLines;
    const char* text;
  } cases[] = {
      {kCompressionNone, raw, 5, 3, 1, "Block data ends at line 1"},
      {kCompressionPackBits, packbits, 2, 3, 0, "PackBits data ends at line 0"},
      {kCompressionLZW, none, 0, 4, 0, "LZW decode error"},
      {kCompressionMH, none, 0, 4, 0, "CCITT Group 4 2D decode error at line 0"},
      {kCompressionT4, none, 0, 4, 0, "CCITT Group 4 2D decode error at line 0"},
      {kCompressionT6, none, 0, 4, 0, "CCITT Group 4 decode error at line 0"},
  };
  for (const Case& c : cases) {
    LineSourceParams p;
    p.compression = c.compression;
    p.data = c.data;
    p.size = c.size;
    p.lineBytes = c.lineBytes;
    // The width is lineBytes × 8 so that the CCITT width checks pass and the decode itself fails.
    p.width = c.lineBytes * 8;
    p.lines = 4;
    std::unique_ptr<LineSource> source = MakeLineSource(p);
    std::vector<uint8_t> line(size_t(c.lineBytes));
    for (int k = 0; k < c.goodLines; ++k) EXPECT_NE(source->NextLine(line.data()), 0) << c.text;
    try {
      source->NextLine(line.data());
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// These checks happen in MakeLineSource, before any data is decoded. For T6, 100 pixels need more
// than the 12 × 8 = 96 bits of the line.
TEST(LineSource, RefusesWhatItCannotDecode) {
  struct Case {
    int compression, lineBytes, width;
    const char* text;
  } cases[] = {
      {7, 10, 80, "Compression scheme 7 not implemented"},
      {kCompressionNone, 0, 0, "Unsupported line of 0 bytes"},
      {kCompressionLZW, -3, 0, "Unsupported line of -3 bytes"},
      {kCompressionT6, 12, 100, "Unsupported line of 100 pixels"},
      {kCompressionMH, 12, 0, "Unsupported line of 0 pixels"},
  };
  const uint8_t data[4] = {};
  for (const Case& c : cases) {
    LineSourceParams p;
    p.compression = c.compression;
    p.data = data;
    p.size = 4;
    p.lineBytes = c.lineBytes;
    p.width = c.width;
    p.lines = 1;
    try {
      MakeLineSource(p);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(LineSource, CcittSourceStopsAfterItsLines) {
  // Two white lines of 8 pixels in T.6: vertical mode 0 each (bit 1), then
  // EOFB; the source asks for no EOFB.
  const uint8_t g4[1] = {0xC0};
  // The arguments give one byte of data, a 1-byte line, 8 pixels and 2 lines.
  T6LineSource source(g4, 1, 1, 8, 2);
  uint8_t line = 0xFF;
  EXPECT_EQ(source.NextLine(&line), 1);
  // A white line decodes to 0 bits.
  EXPECT_EQ(line, 0);
  EXPECT_EQ(source.NextLine(&line), 1);
  try {
    source.NextLine(&line);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "CCITT Group 4 decode error at line 2");
  }
}

TEST(LineSource, PackBitsLiteralCrossingTheLineEndIsConsumedWhole) {
  // Line 1: a literal of 4 of which 2 fit; 0x80 is a no-op; line 2: a run.
  const uint8_t data[] = {0x03, 'a', 'b', 'c', 'd', 0x80, 0xFF, 'z'};
  // NextLine returns the bytes consumed: 1 header + 4 literal bytes = 5. The 0x80 no-op, the 0xFF
  // run header (a run of 2) and 'z' then make 3.
  PackBitsLineSource source(data, int(sizeof(data)), 2);
  uint8_t line[2];
  EXPECT_EQ(source.NextLine(line), 5);
  EXPECT_EQ(line[0], 'a');
  EXPECT_EQ(line[1], 'b');
  EXPECT_EQ(source.NextLine(line), 3);
  EXPECT_EQ(line[0], 'z');
  EXPECT_EQ(line[1], 'z');
}

TEST(LineSource, EndOfBlockBeforeTheLastLineFreesTheState) {
  // Only the first line is read; the destructor frees the coding state
  // (checked by the leak checker of the sanitizer build).
  const uint8_t g4[1] = {0xC0};
  auto source = std::make_unique<T6LineSource>(g4, 1, 1, 8, 2);
  uint8_t line;
  EXPECT_EQ(source->NextLine(&line), 1);
  source.reset();
}

}  // namespace
