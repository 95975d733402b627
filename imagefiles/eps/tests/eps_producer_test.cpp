// Hand-made fixtures for each producer dialect and data layout the reader
// knows: Scitex MonoScan and Smart scanner files (plain and Vexform),
// Autologic, Fuji, EPSI previews, skipped ICC/XML/clip sections, colour
// tables of indexed images, QeloScan CCITT option lines and tiled tables,
// Creo files with separations at negative offsets, and the delivery of
// chunky and multi-sample lines. Each fixture is opened, its parsed fields
// checked, and every line decoded against the known image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/eps/eps_reader.h"
#include "imagefiles/eps/tests/eps_test_util.h"

using namespace epstest;

namespace {

std::string Head(const std::string& creator, const std::string& box, const std::string& comments) {
  // comments is placed just before %%EndComments, so each line in it must end in a newline.
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: " + creator +
         "\n%%Title: fixture.eps\n%%CreationDate: 2024-01-01\n%%For: " + std::string(120, '-') +
         "\n%%BoundingBox: " + box + "\n" + comments + "%%EndComments\n";
}

// Takes rows by value and returns a complemented copy.
std::vector<std::string> Inverted(std::vector<std::string> rows) {
  for (std::string& r : rows) {
    for (char& c : r) c = static_cast<char>(~c);
  }
  return rows;
}

// Opens (verbose 1), checks every line against want; returns the reader
// (the caller closes it) or null after a failed expectation.
::testing::AssertionResult LinesAre(EPSReader* eps, const std::vector<std::string>& want) {
  std::vector<std::string> got;
  if (!ReadAllLines(eps, &got))
    return ::testing::AssertionFailure() << "read failed: " << ErrorText();
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " lines";
  for (size_t y = 0; y < got.size(); ++y) {
    if (got[y] != want[y]) {
      return ::testing::AssertionFailure() << "line " << y << " differs: got " << HexLines(got[y])
                                           << " want " << HexLines(want[y]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Expects the open to fail. The message only has to occur somewhere in ErrorText, so a prefix (for
// example one ending in "(") is enough.
void ExpectError(const std::string& name, const std::string& text, const std::string& message) {
  EPSReader* eps = OpenText(name, text);
  EXPECT_EQ(eps, nullptr) << name;
  CloseReadEPS(eps);
  EXPECT_NE(ErrorText().find(message), std::string::npos) << name << ": " << ErrorText();
}

// ---------------------------------------------------------------------------
// Scitex MonoScan and Smart scanner files described by %ImageData:

struct ScitexCase {
  // A Scitex fixture. type, k and flags drive the test's CCITT encoder. kind, compression, K and
  // options are the expected parse results.
  const char* name;
  const char* creator;
  const char* format;  // the format comment line(s)
  int kind;
  int dataKind;      // %ImageData: data kind
  const char* dict;  // CCITTFaxDecode parameters
  int type;          // our encoder's coding type
  int k;
  int flags;
  // Columns the data are coded over: 24 for MonoScan (3 whole bytes of a 20-pixel line), 20 for
  // Smart scanner files.
  int ccittWidth;    // MonoScan lines are coded over whole bytes
  // Passed to Binary; -20 writes a %%BeginBinary count 20 below the real length.
  long countAdjust;  // Smart scanner counts are 20 short
  uint16_t compression;
  int K;
  int options[5];
};

// The %ImageData: line gives width 20, height 6, 1 bit, 1 sample, 0, 3 bytes a line, then the data
// kind. The prolog defines beginimage with the CCITT dictionary under test.
std::string ScitexFile(const ScitexCase& c, const std::string& data) {
  return Head(c.creator, "0 0 20 6", c.format) + "%ImageData: 20 6 1 1 0 3 " +
         std::to_string(c.dataKind) +
         " \"beginimage\"\n%%BeginProlog\n/beginimage { 20 6 true [20 0 0 -6 0 6] currentfile << " +
         c.dict + " >> /CCITTFaxDecode filter imagemask } bind def\n%%EndProlog\n" +
         Binary("beginimage\n" + data, "\n", c.countAdjust) + "\n%%EndBinary\n%%EOF\n";
}

TEST(EpsScitex, MonoScanAndSmartScannerFiles) {
  // Two MonoScan, one ScitexScan and one SEAL case. The last two are Smart scanner files with
  // 20-column coding and short counts.
  const ScitexCase cases[] = {
      {"mono_t42d",
       "(Scitex Mono 3.0)",
       "%Format: EPSF\n",
       kEPSMonoScan,
       1,
       "/K 4 /Columns 24 /BlackIs1 true /EndOfBlock true",
       kCCITTT42D,
       4,
       0,
       24,
       0,
       kEPSGroup32D,
       4,
       {0, 0, 0, 0, 0}},
      {"mono_t6_noeofb",
       "(Scitex Mono 3.0)",
       "%Format: EPSF\n",
       kEPSMonoScan,
       1,
       "/K -1 /BlackIs1 true /EndOfBlock false",
       kCCITTT6,
       0,
       kCCITTNoEOFB,
       24,
       0,
       kEPSGroup4,
       -1,
       {0, 0, 0, 0, 1}},
      {"smart_t6",
       "ScitexScan 5",
       "% Format: EPSF\n",
       kEPSSmartScanner,
       7,
       "/K -1 /BlackIs1 true",
       kCCITTT6,
       0,
       kCCITTNoEOFB,
       20,
       -20,
       kEPSGroup4,
       -1,
       {0, 0, 0, 0, 1}},
      {"seal_t41d",
       "Yorrel's SEAL lib 1",
       "",
       kEPSSmartScanner,
       1,
       "/K 0 /BlackIs1 true /EndOfBlock true",
       kCCITTT41D,
       0,
       0,
       20,
       -20,
       kEPSGroup31D,
       0,
       {0, 0, 0, 0, 0}},
  };
  for (const ScitexCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 3 bytes by 6 rows, the 20 x 6 image of the header.
    std::vector<std::string> rows = Rows(3, 6, 7, 20);
    // The data are coded over ccittWidth columns, which differs from the 20-pixel width for
    // MonoScan.
    std::string data = Ccitt(rows, c.ccittWidth, c.type, c.k, c.flags);
    ASSERT_FALSE(data.empty());
    CCITTParams* params = nullptr;
    EPSReader* eps = OpenText(std::string(c.name) + ".eps", ScitexFile(c, data), 0, 1, &params);
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->producer, c.kind);
    EXPECT_EQ(eps->languageLevel, 2);
    EXPECT_EQ(eps->encoding, kEPSBinary);
    EXPECT_EQ(eps->compression, c.compression);
    EXPECT_EQ(eps->iis->width, 20u);
    EXPECT_EQ(eps->iis->bits, 1);
    EXPECT_FLOAT_EQ(eps->iis->xRes, 72.0f);
    EXPECT_STREQ(eps->imageStart, "beginimage");
    EXPECT_EQ(eps->dataSize, static_cast<int32_t>(data.size()));  // Smart scanner: count + 20
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->K, c.K);
    // options are compared one index at a time; the trace shows the option number from 1.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(params->options[i], c.options[i]) << "option " << i + 1;
    delete params;
    EXPECT_TRUE(LinesAre(eps, rows));
    CloseReadEPS(eps);
  }
  // The error cases: MonoScan without a %Format: line, a Smart scanner file announcing TIFF, and a
  // Smart scanner dictionary with a positive K.
  ScitexCase bad = cases[0];
  // An empty format removes the line altogether, since Head copies comments verbatim.
  bad.format = "";
  ExpectError("mono_noformat.eps", ScitexFile(bad, "x"),
              "OpenReadEPS: error unable to locate \"%Format:\" string in mono_noformat.eps\n");
  bad = cases[2];
  bad.format = "% Format: TIFF\n";
  ExpectError("smart_tiff.eps", ScitexFile(bad, "x"),
              "OpenReadEPS: error: unsupported format \"TIFF\" in smart_tiff.eps\n");
  bad.format = "";
  bad.dict = "/K 4";  // a positive K only for MonoScan files
  ExpectError("smart_k4.eps", ScitexFile(bad, "x"),
              "OpenReadEPS: illegal value of CCITT k-factor: 4 in smart_k4.eps\n");
}

// ---------------------------------------------------------------------------
// Vexform files (Scitex) and the colour table of indexed images

// Three 256-entry columns as 24 lines of 64 hex digits with CR LF between
// them: 1536 + 23 x 2 bytes.
std::string LutBlock(std::vector<std::string>* columns) {
  // The three columns are i, 255 - i and i * 7 truncated to a byte. Entry 5 is therefore 5, 250,
  // 35, the debug line checked below.
  columns->assign(3, std::string(256, '\0'));
  for (int i = 0; i < 256; ++i) {
    (*columns)[0][static_cast<size_t>(i)] = static_cast<char>(i);
    (*columns)[1][static_cast<size_t>(i)] = static_cast<char>(255 - i);
    (*columns)[2][static_cast<size_t>(i)] = static_cast<char>(i * 7);
  }
  // 64 hex digits are 32 bytes, so the 768 bytes fill 24 lines, with CR LF only between them.
  return HexLines((*columns)[0] + (*columns)[1] + (*columns)[2], 64, "\r\n");
}

struct VexCase {
  const char* name;
  const char* creator;
  const char* comments;  // format, type and info lines
  const char* colours;
  // Text after "/HRFileNameType": one parenthesised PS name and "def", or the four DC plate names.
  const char* hrLines;  // the /HRFileNameType value and lines
  int width, height;
  int samples, bits, table;
  long countAdjust;
  // 2 when the high-resolution file is a single PS separation, 1 for the DCS1 plate list.
  int dcsKind;
  int padChannels;
  // Bytes of one stored line: sample planes plus the pad plane.
  int lineBytes;
};

// The body is the LUT text (if any) followed by the lines. countAdjust shortens the %%BeginBinary
// count for ScitexScan files.
std::string VexFile(const VexCase& c, const std::string& body) {
  return Head(c.creator, "0 0 " + std::to_string(c.width) + " " + std::to_string(c.height),
              std::string("%%DocumentProcessColors: ") + c.colours + "\n" + c.comments) +
         "/WidthPIX " + std::to_string(c.width) + " def\n/HeightPIX " + std::to_string(c.height) +
         " def\n/HRFileNameType" + c.hrLines + "\n/beginimage { } bind def\n" +
         Binary("beginimage\n" + body, "\n", c.countAdjust) + "\n%%EOF\n";
}

TEST(EpsVexform, ProofImagesAndHighResolutionFiles) {
  // Four plate names ending in "!DC!"; the reader is expected to report only "pic.C" ... "pic.K".
  const char* dc1 = "\n (pic.C!DC!)\n (pic.M!DC!)\n (pic.Y!DC!)\n (pic.K!DC!)";
  // lineBytes is the sample planes plus one pad plane: vex_bitmap 2 + 2 = 4, vex_gray 3 + 3 = 6,
  // vex_cmyk 4 x 8 + 8 = 40. vex_index has a table and no pad plane, so it is 5.
  const VexCase cases[] = {
      {"vex_bitmap", "(Scitex Mono 3.0)", "%Format: Vexform\n%Type: PS\n%Info: proofData=Bitmap\n",
       "Black", " (hr/mono.ps!PS!) def", 12, 3, 1, 1, 0, 0, 2, 1, 4},
      {"vex_gray", "ScitexScan 5", "% Format: Vexform\n% Type: PS\n% Info: proofData=grayscale\n",
       "Black", " (hr/gray.ps!PS!) def", 3, 2, 1, 8, 0, -20, 2, 1, 6},
      {"vex_cmyk", "ScitexScan 5", "% Format: Vexform\n% Type: DC\n% Info: proofData=CMYK\n",
       "Cyan Magenta Yellow Black", dc1, 8, 2, 4, 8, 0, -20, 1, 1, 40},
      {"vex_index", "(Scitex Mono 3.0)", "%Format: Vexform\n%Type: PS\n%Info: proofData=Index\n",
       "Black", " (hr/index.ps!PS!) def", 5, 2, 1, 8, 1, 0, 2, 1, 5},
  };
  for (const VexCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Planes of each line: the samples, then the pad channel (none with a table).
    int plane = c.bits == 1 ? (c.width + 7) / 8 : c.width;
    // Each planar row is lineBytes long, samples first and pad plane last.
    std::vector<std::string> planar = Rows(c.lineBytes, c.height, 11, 0);
    std::vector<std::string> lut;
    std::string lutText = c.table ? LutBlock(&lut) : "";
    // 1536 hex digits plus 23 CR LF pairs give 1582.
    ASSERT_EQ(lutText.size(), c.table ? 1582u : 0u);
    EPSReader* eps =
        OpenText(std::string(c.name) + ".eps", VexFile(c, lutText + Join(planar)), 0, 2);
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->vexform, 1);
    EXPECT_EQ(eps->dcsKind, c.dcsKind);
    EXPECT_EQ(eps->iis->samples, c.samples);
    EXPECT_EQ(eps->iis->bits, c.bits);
    EXPECT_EQ(eps->iis->table, c.table);
    EXPECT_EQ(eps->padChannels, c.padChannels);
    EXPECT_EQ(eps->lineBytes, static_cast<uint32_t>(c.lineBytes));
    EXPECT_EQ(static_cast<int>(eps->iis->bytesPerLine), plane);
    // A PS high-resolution file becomes one Mono separation in black; the other kind keeps a DCS1
    // plate list and no separations.
    if (c.dcsKind == 2) {
      // The high-resolution file is the one separation.
      ASSERT_EQ(eps->sepCount, 1);
      EXPECT_STREQ(eps->seps[0]->colourName, "Mono");
      EXPECT_STREQ(eps->seps[0]->plateExt, ".");
      EXPECT_EQ(eps->seps[0]->ink[3], 1.0f);
      EXPECT_EQ(eps->seps[0]->plateSize, -1);
      EXPECT_NE(std::strstr(eps->seps[0]->plateFile, ".ps"), nullptr);
      EXPECT_EQ(eps->currentSep, 1);
    } else {
      EXPECT_EQ(eps->sepCount, 0);
      ASSERT_NE(eps->dcs1Plates[3], nullptr);
      EXPECT_STREQ(eps->dcs1Plates[0], "pic.C");
      EXPECT_STREQ(eps->dcs1Plates[3], "pic.K");
    }
    if (c.table) {
      for (int col = 0; col < 3; ++col) {
        ASSERT_NE(eps->lut[col], nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(eps->lut[col]), 256),
                  lut[static_cast<size_t>(col)]);
      }
      // dataSize counts only the lines and leaves out the LUT text that precedes them.
      EXPECT_EQ(eps->dataSize, static_cast<int32_t>(Join(planar).size()));
      EXPECT_NE(DebugText().find("OpenReadEPS: LUT data          :\n"), std::string::npos);
      // The debug listing prints entry 5 of the three columns: 5, 250 and 35.
      EXPECT_NE(DebugText().find("               5:     5   250    35\n"), std::string::npos);
    }
    // Several 8-bit samples are interleaved into pixels; the pad channel's
    // plane follows them.
    std::vector<std::string> want = planar;
    // For vex_cmyk (plane 8, 4 samples), output byte x * 4 + s comes from row[s * 8 + x]. Example:
    // x = 1, s = 2 takes byte 17. The pad plane is then appended unchanged.
    if (c.samples > 1) {
      for (std::string& row : want) {
        std::string px;
        for (int x = 0; x < plane; ++x) {
          for (int s = 0; s < c.samples; ++s) px += row[static_cast<size_t>(s * plane + x)];
        }
        row = px + row.substr(static_cast<size_t>(c.samples * plane));
      }
    }
    EXPECT_TRUE(LinesAre(eps, want));
    CloseReadEPS(eps);
  }
  // Without proof data there is no image.
  VexCase none = cases[0];
  // proofData=None opens without an image but still lists the high-resolution file as a
  // separation.
  none.comments = "%Format: Vexform\n%Type: PS\n%Info: proofData=None\n";
  EPSReader* eps = OpenText("vex_none.eps", VexFile(none, ""));
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->hasImage, 0);
  EXPECT_EQ(eps->sepCount, 1);
  CloseReadEPS(eps);

  // Error cases: an RGB proof, a DC file with one colour, an unquoted high-resolution name, and a
  // LUT with a bad hex digit.
  VexCase bad = cases[0];
  bad.comments = "%Format: Vexform\n%Type: PS\n%Info: proofData=RGB\n";
  ExpectError(
      "vex_rgb.eps", VexFile(bad, "x"),
      "OpenReadEPS: error: unexpected Info string: \"proofData=RGB\" string in vex_rgb.eps\n");
  bad.comments = "%Format: Vexform\n%Type: DC\n%Info: proofData=Bitmap\n";
  ExpectError("vex_dc1.eps", VexFile(bad, "x"),
              "OpenReadEPS: no support for Vexform DC with 1 colors: Black in vex_dc1.eps\n");
  bad = cases[0];
  bad.hrLines = " hr/mono.ps def";
  ExpectError("vex_hr.eps", VexFile(bad, "x"),
              "OpenReadEPS: error reading Vexform PS sep.file name in vex_hr.eps\n");
  bad = cases[3];
  std::vector<std::string> lut;
  std::string text = LutBlock(&lut);
  // 'x' is not a hex digit, so the first column (lut data 0) fails to parse. The ten 'a' bytes
  // stand in for image lines.
  text[10] = 'x';
  ExpectError("vex_lut.eps", VexFile(bad, text + std::string(10, 'a')),
              "OpenReadEPS: warning: unable to extract lut data 0 from vex_lut.eps\n");
}

// ---------------------------------------------------------------------------
// Autologic RIP2DCS / RIP2LAN

struct AutologicCase {
  const char* name;
  // Parameters read from it: bits, colour space, compression filter, encoding filter, two
  // resolutions, height and width.
  const char* imageData;  // the line after %%EndProlog
  const char* prolog;
  int width, height;
  bool chunky;
  uint16_t encoding, compression;
  // Expected value of eps->invert.
  int invert;
};

// The image data line comes directly after %%EndProlog, before the binary section.
std::string AutologicFile(const AutologicCase& c, const std::string& body) {
  return Head("Autologic Plugin - RIP2DCS 2.1",
              "0 0 " + std::to_string(c.width) + " " + std::to_string(c.height), "") +
         "%%BeginProlog\n" + c.prolog + "%%EndProlog\n" + c.imageData + "\n" +
         Binary("beginimage\n" + body) + "\n%%EOF\n";
}

// The four planes of chunky 1-bit CMYK (a nibble per pixel, cyan highest):
// a plane bit is set where the source bit is clear, then every byte is
// inverted unless the invert flag is set.
std::string SplitChunky(const std::string& src, bool invert) {
  // Bytes of one plane: a quarter of the chunky line. A 16-pixel line of 8 bytes gives 2-byte
  // planes.
  int plane = static_cast<int>(src.size()) / 4;
  std::string out(src.size(), '\0');
  for (int px = 0; px < plane * 8; ++px) {
    // Pixel px is in byte px / 2; even pixels use the high nibble. Example: byte 0xA0 gives pixel
    // 0 the nibble 1010, so with invert false cyan and yellow get bit 0x80 in byte 0 of their
    // planes.
    int nibble = (static_cast<uint8_t>(src[static_cast<size_t>(px / 2)]) >> (px % 2 ? 0 : 4)) & 15;
    for (int s = 0; s < 4; ++s) {
      bool bit = (nibble >> (3 - s)) & 1;
      // Setting the bit where it differs from invert equals the header rule: set where clear, then
      // invert every byte unless the flag is set.
      if (bit != invert)
        out[static_cast<size_t>(s * plane + px / 8)] |= static_cast<char>(0x80 >> (px % 8));
    }
  }
  return out;
}

TEST(EpsAutologic, GrayAndChunkyCmykData) {
  // In al_gray_rle_hex, "300 600 4 20" become yRes 300, xRes 600, height 4 and width 20, as the
  // checks below expect. The G4 prolog codes 64 columns, 16 pixels times 4 samples.
  const AutologicCase cases[] = {
      {"al_gray_rle_hex", "%ImageData: 1 /DeviceGray /RunLengthDecode /ASCIIHexDecode 300 600 4 20",
       "", 20, 4, false, kEPSAsciiHex, kEPSPackBits, 0},
      {"al_cmyk_binary", "%ImageData: 1 /DeviceCMYK /NullDecode /NullDecode 1200 1200 2 16", "", 16,
       2, true, kEPSBinary, kEPSNoCompression, 0},
      {"al_cmyk_g4", "%ImageData: 1 /DeviceCMYK /CCITTFaxDecode /NullDecode 1200 1200 3 16",
       "/beginimage { currentfile << /K -1 /Columns 64 /BlackIs1 true >> /CCITTFaxDecode filter } "
       "def\n",
       16, 3, true, kEPSBinary, kEPSGroup4, 1},
  };
  for (const AutologicCase& c : cases) {
    SCOPED_TRACE(c.name);
    int samples = c.chunky ? 4 : 1;
    int planeBytes = (c.width + 7) / 8;
    // Chunky lines hold all four samples, 8 bytes for 16 pixels.
    std::vector<std::string> rows = Rows(planeBytes * samples, c.height, 3, c.chunky ? 0 : c.width);
    std::string body;
    if (c.compression == kEPSGroup4) {
      // Chunky lines are coded as one bilevel line of width x samples columns.
      body = Ccitt(rows, c.width * samples, kCCITTT6, 0, 0);
    } else if (c.compression == kEPSPackBits) {
      body = RunLength(Join(rows));
    } else {
      body = Join(rows);
    }
    // ">" ends the ASCIIHex data.
    if (c.encoding == kEPSAsciiHex) body = HexLines(body) + ">";
    EPSReader* eps = OpenText(std::string(c.name) + ".eps", AutologicFile(c, body));
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->producer, kEPSAutologic);
    EXPECT_EQ(eps->iis->samples, samples);
    EXPECT_EQ(eps->iis->chunky, c.chunky ? 1 : 0);
    EXPECT_EQ(eps->iis->width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(eps->iis->height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(eps->encoding, c.encoding);
    EXPECT_EQ(eps->compression, c.compression);
    EXPECT_EQ(eps->invert, c.invert);
    EXPECT_EQ(eps->lineBytes, static_cast<uint32_t>(planeBytes * samples));
    if (c.encoding == kEPSAsciiHex) {
      EXPECT_EQ(eps->eolType, 1);  // the line end after the count
    }
    if (!c.chunky) {
      EXPECT_FLOAT_EQ(eps->iis->xRes, 600.0f);
      EXPECT_FLOAT_EQ(eps->iis->yRes, 300.0f);
    }
    std::vector<std::string> want = rows;
    if (c.chunky) {
      // The reader is expected to deliver the four planes one after another, not the chunky
      // nibbles.
      for (std::string& r : want) r = SplitChunky(r, c.invert != 0);
    }
    EXPECT_TRUE(LinesAre(eps, want));
    CloseReadEPS(eps);
  }
  // Each bad %ImageData: line replaces the one in the gray case and must produce its message.
  struct Bad {
    const char* imageData;
    const char* message;
  } bad[] = {
      {"%ImageData: 8 /DeviceGray /NullDecode /NullDecode 300 300 2 8",
       "OpenReadEPS: only 1-bit files supported from Autologic RIP2DCS/RIP2LAN in al_bad.eps\n"},
      {"%ImageData: 1 /DeviceRGB /NullDecode /NullDecode 300 300 2 8",
       "OpenReadEPS: only DeviceGray and DeviceCMYK files supported from Autologic "
       "RIP2DCS/RIP2LAN in al_bad.eps\n"},
      {"%ImageData: 1 /DeviceGray /LZWDecode /NullDecode 300 300 2 8",
       "OpenReadEPS: /LZWDecode not a supported compression type for Autologic RIP2DCS/RIP2LAN "
       "files in al_bad.eps\n"},
      {"%ImageData: 1 /DeviceGray /NullDecode /Base64 300 300 2 8",
       "OpenReadEPS: /Base64 not a supported encoding type for Autologic RIP2DCS/RIP2LAN files in "
       "al_bad.eps\n"},
      {"%ImageData: 1 /DeviceGray",
       "OpenReadEPS: unable to read parameters in \"%ImageData:\" in al_bad.eps\n"},
  };
  for (const Bad& b : bad) {
    AutologicCase c = cases[0];
    c.imageData = b.imageData;
    ExpectError("al_bad.eps", AutologicFile(c, "xx"), b.message);
  }
}

// ---------------------------------------------------------------------------
// Fuji CDot

struct FujiCase {
  const char* name;
  // Value written after /IsASCII: "True" selects hex data, "false" binary.
  const char* isAscii;
  const char* filters;
  bool cmyk;
  int width, height;
  uint16_t encoding, compression;
  // Expected eps->invert. A dictionary with /BlackIs1 false gives 1.
  int invert;
};

// The procedure is /myimage, and its filters decide compression and encoding. CMYK files also set
// the colour space.
std::string FujiFile(const FujiCase& c, const std::string& body) {
  return Head("Fsys CDot 4", "0 0 " + std::to_string(c.width) + " " + std::to_string(c.height),
              "") +
         "/ImageWidth " + std::to_string(c.width) + " def\n/ImageHeight " +
         std::to_string(c.height) + " def\n/IsASCII " + c.isAscii + " def\n" +
         (c.cmyk ? "/DeviceCMYK setcolorspace\n" : "") + "/myimage { currentfile " + c.filters +
         " } bind def\n" + Binary("myimage\n" + body) + "\n%%EOF\n";
}

TEST(EpsFuji, GrayAndCompositeCmyk) {
  // The CMYK case codes 96 columns: 4 planes of 3 bytes, 24 pixels each.
  const FujiCase cases[] = {
      {"fuji_hex", "True", "/ASCIIHexDecode filter", false, 12, 3, kEPSAsciiHex, kEPSNoCompression,
       0},
      {"fuji_g4_white1", "false", "<< /K -1 /BlackIs1 false >> /CCITTFaxDecode filter", false, 12,
       3, kEPSBinary, kEPSGroup4, 1},
      // Composite CMYK toggles the invert flag, the missing /BlackIs1 again.
      {"fuji_cmyk_g4", "false", "<< /K -1 /Columns 96 >> /CCITTFaxDecode filter", true, 20, 3,
       kEPSBinary, kEPSGroup4, 0},
  };
  for (const FujiCase& c : cases) {
    SCOPED_TRACE(c.name);
    int samples = c.cmyk ? 4 : 1;
    int planeBytes = (c.width + 7) / 8;
    // Composite lines hold the four planes one after the other.
    std::vector<std::string> rows(static_cast<size_t>(c.height));
    // Each plane uses its own seed (20 + s) and is masked to the width; a line joins the planes in
    // C, M, Y, K order.
    for (int s = 0; s < samples; ++s) {
      std::vector<std::string> plane = Rows(planeBytes, c.height, 20 + s, c.width);
      for (int y = 0; y < c.height; ++y)
        rows[static_cast<size_t>(y)] += plane[static_cast<size_t>(y)];
    }
    std::string body;
    if (c.compression == kEPSGroup4) {
      // Composite lines are coded over whole bytes, gray ones over the width.
      body = Ccitt(rows, c.cmyk ? planeBytes * 8 * samples : c.width, kCCITTT6, 0, 0);
    } else {
      body = Join(rows);
    }
    if (c.encoding == kEPSAsciiHex) body = HexLines(body) + ">";
    EPSReader* eps = OpenText(std::string(c.name) + ".eps", FujiFile(c, body));
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->producer, kEPSFuji);
    EXPECT_STREQ(eps->imageStart, "myimage");
    EXPECT_EQ(eps->iis->samples, samples);
    EXPECT_EQ(eps->encoding, c.encoding);
    EXPECT_EQ(eps->compression, c.compression);
    EXPECT_EQ(eps->invert, c.invert);
    // Composite CMYK is reported as four separations, with plates named by colour and extension.
    EXPECT_EQ(eps->sepCount, c.cmyk ? 4 : 0);
    if (c.cmyk) {
      EXPECT_STREQ(eps->seps[1]->colourName, "Magenta");
      EXPECT_STREQ(eps->seps[3]->plateExt, ".K");
    }
    // Single samples are inverted with the flag; several 1-bit samples are
    // inverted unless it is set.
    bool flip = samples == 1 ? c.invert != 0 : c.invert == 0;
    // fuji_hex is not flipped, fuji_g4_white1 (invert 1) is, and fuji_cmyk_g4 (4 samples, invert
    // 0) is.
    EXPECT_TRUE(LinesAre(eps, flip ? Inverted(rows) : rows));
    CloseReadEPS(eps);
  }
  std::string text = FujiFile(cases[0], "00>");
  // Renaming the procedure definition (8 characters) leaves the file without /myimage.
  text.replace(text.find("/myimage"), 8, "/yourimg");
  ExpectError("fuji_noproc.eps", text,
              "OpenReadEPS: unable to locate \"/myimage\" in fuji_noproc.eps\n");
  text = FujiFile(cases[0], "00>");
  // "/ImageHeight 3" is 14 characters; the non-numeric replacement fails the parameter read.
  text.replace(text.find("/ImageHeight 3"), 14, "/ImageHeight x");
  ExpectError("fuji_noh.eps", text,
              "OpenReadEPS: unable to read parameter in \"/ImageHeight\" in fuji_noh.eps\n");
}

// ---------------------------------------------------------------------------
// EPSI previews

struct PreviewCase {
  const char* name;
  const char* keyword;
  // Line end used throughout the file: the preview lines, the data lines and the line after the
  // procedure name.
  const char* eol;
  const char* params;  // width height bits lines
  // Only checked for passing cases. 1 for LF and 2 for CR LF.
  int eolType;         // expected, for the image data too
  int previewKind;
  // Null for files that must open; otherwise the expected message or its prefix.
  const char* error;
};

std::string PreviewFile(const PreviewCase& c, const std::string& imageHex) {
  std::string eol = c.eol;
  // params is width, height, bits and number of lines.
  std::string preview = std::string(c.keyword) + " " + c.params + eol;
  // 9 lines of 18 1-bit pixels: "%" and 6 hex digits each.
  for (int y = 0; y < 9; ++y) preview += "%" + HexLines(Rows(3, 1, 40 + y)[0]) + eol;
  // The image is 8 x 4 in a 72 x 36 point box, so the expected resolution is 8 per inch. The data
  // line "8 4 8 1 0 8 2" is width, height, bits, samples, 0, bytes a line and data kind.
  preview += "%%EndPreview" + eol;
  return Head("VelqorTest", "0 0 72 36", "") + preview +
         "%ImageData: 8 4 8 1 0 8 2 \"beginimage\"\n" +
         "/beginimage { currentfile /ASCIIHexDecode filter } bind def\n" +
         Binary("beginimage" + eol + imageHex, eol) + eol + "%%EOF" + eol;
}

TEST(EpsPreview, EpsiPreviewIsPassedOver) {
  const PreviewCase cases[] = {
      {"epsi_lf", "%%StartPreview:", "\n", "18 9 1 9", 1, 1, nullptr},
      {"epsi_crlf", "%%StartPreview:", "\r\n", "18 9 1 9", 2, 1, nullptr},
      // Only %%StartPreview announces a preview; a %%BeginPreview: section is
      // read past like any other comments.
      {"epsi_begin", "%%BeginPreview:", "\n", "18 9 1 9", 1, -1, nullptr},
      {"epsi_mismatch", "%%StartPreview:", "\n", "18 18 1 9", 0, 0,
       "OpenReadEPS: preview resolution mismatch: (18.00,36.00) in epsi_mismatch.eps\n"},
      {"epsi_bpp", "%%StartPreview:", "\n", "18 9 4 9", 0, 0,
       "OpenReadEPS: illegal BitsPerPixel value (4) in EPSI preview in epsi_bpp.eps\n"},
      {"epsi_lines", "%%StartPreview:", "\n", "18 9 1 90", 0, 0,
       "OpenReadEPS: unable to locate \"%%EndPreview\" string in epsi_lines.eps\n"},
      {"epsi_past_end", "%%StartPreview:", "\n", "18 9 1 9000", 0, 0,
       "OpenReadEPS: unable to seek to EndPreview epsi_past_end.eps ("},
      {"epsi_params", "%%StartPreview:", "\n", "18 9 1", 0, 0,
       "OpenReadEPS: unable to read parameters in \"%%StartPreview\" in epsi_params.eps\n"},
      {"epsi_eol", "%%StartPreview:", "\n", "18 9 1 9 x", 0, 0,
       "EndOfLineType: illegal input data in epsi_eol.eps\n"},
  };
  // 8 bytes by 4 rows; hex lines of 16 digits put one row on each line.
  std::vector<std::string> rows = Rows(8, 4, 5);
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = PreviewFile(c, HexLines(Join(rows), 16, c.eol) + ">");
    std::string name = std::string(c.name) + ".eps";
    if (c.error) {
      ExpectError(name, text, c.error);
      continue;
    }
    EPSReader* eps = OpenText(name, text);
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->preview->kind, c.previewKind);
    EXPECT_EQ(eps->eolType, c.eolType);
    EXPECT_EQ(eps->encoding, kEPSAsciiHex);
    if (c.previewKind == 1) {
      EXPECT_EQ(eps->hasPreview, 1);
      EXPECT_EQ(eps->preview->resolution, 18);
      ASSERT_NE(eps->preview->iis, nullptr);
      EXPECT_EQ(eps->preview->iis->width, 18u);
      EXPECT_EQ(eps->preview->iis->bits, 1);
      EXPECT_STREQ(eps->preview->iis->name, "PREVIEW");
      size_t eolChars = std::strlen(c.eol);
      // Each preview line is "%", 6 hex digits and the line end. For LF that is 9 x 2 + 54 = 72
      // bytes, which end exactly at %%EndPreview.
      EXPECT_EQ(eps->epsiSize, static_cast<int32_t>((eolChars + 1) * 9 + 3 * 9 * 2));
      EXPECT_EQ(text.substr(static_cast<size_t>(eps->epsiPos + eps->epsiSize), 12), "%%EndPreview");
    } else {
      EXPECT_EQ(eps->hasPreview, 0);
    }
    // The 8 x 4 image spans 72 points, so the resolution is 8.
    EXPECT_FLOAT_EQ(eps->iis->xRes, 8.0f);
    EXPECT_TRUE(LinesAre(eps, rows));
    CloseReadEPS(eps);
  }
}

// ---------------------------------------------------------------------------
// ICC profiles, XML packets and clip resources are passed over

// Text that would mislead the data search if it were read: another
// definition of the procedure with a Flate filter and a byte count.
const char kDecoy[] =
    "/beginimage { currentfile /FlateDecode filter } def\n%%BeginBinary: 3\nbeginimage\nxyz\n";

std::string Section(const std::string& begin, const std::string& content, const std::string& end) {
  // content has no trailing newline, so the end marker follows it on the same line and a byte
  // count of content.size() ends right at the marker.
  return begin + "\n" + content + end + "\n";
}

TEST(EpsSkipped, ProfilesPacketsAndClipsArePassedOver) {
  // small is 200 + the decoy + 100 bytes, and n is its length. large has no count and is passed
  // over by searching for the end marker.
  std::string small = std::string(200, 'p') + kDecoy + std::string(100, 'q');
  std::string large = std::string(20000, 'p') + kDecoy + std::string(30000, 'q');
  std::string n = std::to_string(small.size());
  struct Case {
    const char* name;
    std::string sections;
    std::string message;  // verbose or error text
    bool fails;
  } cases[] = {
      {"icc_count",
       Section("%%BeginICCProfile: (sRGB v4) " + n + " Hex Bytes", small, "%%EndICCProfile"),
       "OpenReadEPS: Embedded ICC Profile (sRGB v4) " + n + " Bytes\n", false},
      {"icc_plain", Section("%%BeginICCProfile: sRGB " + n, small, "%%EndICCProfile"),
       "OpenReadEPS: Embedded ICC Profile (sRGB) " + n + " Bytes\n", false},
      {"icc_search", Section("%%BeginICCProfile: (sRGB IEC61966-2.1)", large, "%%EndICCProfile"),
       "OpenReadEPS: unable to read profile name in \"%%BeginICCProfile:\"", false},
      {"xml_count", Section("%begin_xml_packet: " + n, small, "%end_xml_packet"),
       "OpenReadEPS: Embedded XML Packet " + n + " Bytes\n", false},
      {"xml_search", Section("%begin_xml_packet: none", large, "%end_xml_packet"),
       "OpenReadEPS: unable to read XML packet length in \"%begin_xml_packet:\"", false},
      {"clip_count", Section("%BeginClip: " + n, small, "%EndClip"), "", false},
      {"all_three",
       Section("%%BeginICCProfile: (a) " + n, small, "%%EndICCProfile") +
           Section("%begin_xml_packet: " + n, small, "%end_xml_packet") +
           Section("%BeginClip: " + n, small, "%EndClip"),
       "", false},
      {"icc_past_end", Section("%%BeginICCProfile: (a) 99999999", small, "%%EndICCProfile"),
       "OpenReadEPS: unable to locate \"%%EndICCProfile\" string in icc_past_end.eps\n", true},
      {"icc_no_end", Section("%%BeginICCProfile: (a)", large, ""),
       "OpenReadEPS: unable to locate \"%%EndICCProfile\" string in icc_no_end.eps\n", true},
      {"clip_no_end", Section("%BeginClip: " + n, small, ""),
       "OpenReadEPS: unable to locate \"%EndClip\" string in clip_no_end.eps\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpsImage im;
    im.width = 6;
    im.height = 3;
    im.data = Join(Rows(6, 3, 9));
    // The sections go into the prolog ahead of the image procedure, so the decoy comes before the
    // real data.
    im.extraProlog = c.sections;
    std::string name = std::string(c.name) + ".eps";
    if (c.fails) {
      ExpectError(name, MakeEps(im), c.message);
      continue;
    }
    EPSReader* eps = OpenText(name, MakeEps(im));
    ASSERT_NE(eps, nullptr) << ErrorText();
    if (!c.message.empty()) {
      EXPECT_NE(DebugText().find(c.message), std::string::npos) << DebugText();
    }
    EXPECT_EQ(eps->compression, kEPSNoCompression);
    // 6 bytes x 3 rows. The decoy's count of 3 must not have been used.
    EXPECT_EQ(eps->dataSize, 18);
    EXPECT_TRUE(LinesAre(eps, Rows(6, 3, 9)));
    CloseReadEPS(eps);
  }
}

// ---------------------------------------------------------------------------
// QeloScan files: CCITT options in lines of their own, tiled data

struct QeloCase {
  const char* name;
  const char* dict;
  // Option lines after "144 2 144 2": an optional integer K when the dictionary says "kfactor",
  // then booleans.
  const char* lines;  // the lines after the resolution line
  int type, k, flags;
  uint16_t compression;
  int K;
  int options[5];
  // Expected eps->ccitt->bits.
  uint16_t bits;  // CCITTOptions bits
};

std::string QeloFile(const QeloCase& c, const std::string& body) {
  // Header line: 20 x 5 pixels, 1 bit, 1 sample, 0, 3 bytes a line, data kind 1.
  return Head("Qelo Scan 3", "0 0 20 5", "") + "%ImageData: 20 5 1 1 0 3 1 \"beginimage\"\n" +
         "/beginimage { 20 5 true [20 0 0 -5 0 5] currentfile << " + c.dict +
         " >> /CCITTFaxDecode filter imagemask } bind def\n144 2 144 2\n" + c.lines +
         Binary("beginimage\n" + body) + "\n%%EOF\n";
}

TEST(EpsQeloScan, CcittOptionLines) {
  // Each case pairs its option lines with the encoder flags that made the data, and with the
  // parsed K and five options. -1 marks options that do not apply to that coding.
  const QeloCase cases[] = {
      {"qelo_t6",
       "/K -1 /BlackIs1 true",
       "true\nfalse\n",
       kCCITTT6,
       0,
       kCCITTAlignT6 | kCCITTNoEOFB,
       kEPSGroup4,
       -1,
       {-1, -1, -1, 1, 1},
       0x30},
      {"qelo_t6_plain",
       "/K -1 /BlackIs1 true",
       "false\ntrue\n",
       kCCITTT6,
       0,
       0,
       kEPSGroup4,
       -1,
       {-1, -1, -1, 0, 0},
       0},
      {"qelo_t41d",
       "/K 0 /BlackIs1 true",
       "false\ntrue\ntrue\n",
       kCCITTT41D,
       0,
       0,
       kEPSGroup31D,
       0,
       {0, 0, 0, -1, -1},
       0},
      {"qelo_t41d_bare",
       "/K 0 /BlackIs1 true",
       "true\nfalse\nfalse\n",
       kCCITTT41D,
       0,
       kCCITTAlignT4 | kCCITTNoEOL | kCCITTNoRTC,
       kEPSGroup31D,
       0,
       {1, 1, 1, -1, -1},
       0x7},
      {"qelo_t42d_kfact",
       "/K kfactor /BlackIs1 true",
       "3\nfalse\ntrue\ntrue\n",
       kCCITTT42D,
       3,
       0,
       kEPSGroup32D,
       3,
       {0, 0, 0, -1, -1},
       0},
  };
  for (const QeloCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = Rows(3, 5, 31, 20);
    // Coded over 24 columns, whole bytes of the 20-pixel lines.
    std::string data = Ccitt(rows, 24, c.type, c.k, c.flags);
    ASSERT_FALSE(data.empty());
    CCITTParams* params = nullptr;
    EPSReader* eps = OpenText(std::string(c.name) + ".eps", QeloFile(c, data), 0, 1, &params);
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->producer, kEPSQeloScan);
    EXPECT_EQ(eps->imageCommand, 0);
    EXPECT_EQ(eps->compression, c.compression);
    EXPECT_FLOAT_EQ(eps->iis->xRes, 72.0f);
    EXPECT_EQ(eps->tiled, 0);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->K, c.K);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(params->options[i], c.options[i]) << "option " << i + 1;
    delete params;
    ASSERT_NE(eps->ccitt, nullptr);
    EXPECT_EQ(eps->ccitt->bits, c.bits);
    EXPECT_TRUE(LinesAre(eps, rows));
    CloseReadEPS(eps);
  }
  QeloCase bad = cases[0];
  // Words other than true and false are rejected as booleans.
  bad.lines = "yes\nno\n";
  ExpectError("qelo_bool.eps", QeloFile(bad, "x"),
              "OpenReadEPS: unable to read boolean parameter in \"yes\" in qelo_bool.eps\n");
  bad = cases[4];
  bad.lines = "three\n";
  ExpectError("qelo_k.eps", QeloFile(bad, "x"),
              "OpenReadEPS: unable to read integer parameter in \"three\" in qelo_k.eps\n");
  bad = cases[0];
  // A third line after the T.6 options has to be %%BeginBinary:.
  bad.lines = "true\nfalse\n%%Comment\n";
  ExpectError("qelo_next.eps", QeloFile(bad, "x"),
              "OpenReadEPS: expected to find %%BeginBinary: in ");
  std::string text = QeloFile(cases[0], "x");
  // Changing the second resolution pair makes the file fail, and the error text holds the warning.
  text.replace(text.find("144 2 144 2"), 11, "144 2 100 2");
  ExpectError("qelo_res.eps", text,
              "OpenReadEPS: warning: unable to locate resolution parameters in qelo_res.eps\n");
}

TEST(EpsQeloScan, LineEndAfterTheImageStartName) {
  // The line may end with CR alone: CR LF and a byte other than LF start the
  // data at that LF; CR LF LF pass two characters, the data starting at the
  // second LF. Either way the data begin with a LF byte.
  struct Case {
    const char* after;
    std::string firstByte;
  } cases[] = {{"\r\n", "\n"}, {"\r\n\n", "\n"}};
  for (const Case& c : cases) {
    // Only the first 5 of these 6 bytes are written. With the leading LF they make three 2-byte
    // lines of the 16-pixel image.
    std::string data = std::string("\xAA\x55\x0F\xF0\x81\x7E", 6);
    std::string body = "beginimage" + std::string(c.after) + data.substr(0, 5);
    std::string t = Head("Qelo Scan 3", "0 0 16 3", "") +
                    "%ImageData: 16 3 1 1 0 2 1 \"beginimage\"\n" +
                    "/beginimage { 16 3 true [16 0 0 -3 0 3] { currentfile 2 string readstring pop "
                    "} imagemask } "
                    "bind def\n144 2 144 2\n" +
                    Binary(body) + "\n%%EOF\n";
    EPSReader* eps = OpenText("qelo_eol.eps", t);
    ASSERT_NE(eps, nullptr) << ErrorText();
    std::string all = c.firstByte + data.substr(0, 5);
    std::vector<std::string> want = {all.substr(0, 2), all.substr(2, 2), all.substr(4, 2)};
    EXPECT_TRUE(LinesAre(eps, want)) << HexLines(c.after);
    CloseReadEPS(eps);
  }
}

struct QeloTileCase {
  const char* name;
  // When ccitt is false the procedure has no decode filter.
  const char* dict;   // empty: uncompressed
  const char* lines;  // option lines
  bool ccitt;
};

// A QeloScan file of 24 x 5 pixels in tiles of 16 x 3: the last column is 8
// pixels wide and the last row 2 lines high. Tiles follow the marker line,
// each "beginimage" and its data; the table is the last thing in the file.
// A line of a tile holds its part of each sample plane, one after the other.
std::string QeloTiled(const QeloTileCase& c, const std::vector<std::vector<std::string>>& tiles,
                      const std::string& tableKeyword, int bits = 1, int samples = 1) {
  // "24 5 bits samples 0 bytes" gives 3 bytes a plane for 1 bit and 24 for 8 bits.
  std::string geometry = "24 5 " + std::to_string(bits) + " " + std::to_string(samples) + " 0 " +
                         std::to_string(24 * bits / 8);
  std::string head =
      Head("Qelo Scan 3", "0 0 24 5", "") + "%ImageData: " + geometry + " 1 \"beginimage\"\n" +
      "/beginimage { 24 5 true [24 0 0 -5 0 5] currentfile " +
      (c.ccitt ? std::string("<< ") + c.dict + " >> /CCITTFaxDecode filter " : std::string()) +
      "imagemask } bind def\n216 3 216 3\n" + c.lines + "beginimage\n";
  std::string file = head;
  std::string table;
  for (size_t t = 0; t < tiles.size(); ++t) {
    // Even tiles are in the 16-pixel left column, odd ones in the 8-pixel right column. A coded
    // tile line spans every sample plane.
    int width = (t % 2 == 0 ? 16 : 8) * samples;
    // Each table entry is the file offset of the tile's "beginimage" line, taken before the tile
    // is appended.
    table += Le32(static_cast<uint32_t>(file.size()));
    std::string data = c.ccitt ? Ccitt(tiles[t], width, kCCITTT6, 0, kCCITTNoEOFB) : Join(tiles[t]);
    file += "beginimage\n" + data;
  }
  // "16 3 2 2" is tile width, height, columns and rows, as the checks below expect. The table is
  // hex and ends with ">".
  return file + "\n" + tableKeyword + " 16 3 2 2\n" + HexLines(table) + ">\n%Trailer\n%%EOF\n";
}

TEST(EpsQeloScan, TiledFilesAndTheirTileTable) {
  const QeloTileCase cases[] = {
      {"qtile_plain", "", "", false},
      {"qtile_t6", "/K -1 /BlackIs1 true", "false\nfalse\n", true},
  };
  for (const QeloTileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> tiles;
    for (int t = 0; t < 4; ++t)
      tiles.push_back(Rows(t % 2 == 0 ? 2 : 1, t < 2 ? 3 : 2, 50 + t, t % 2 == 0 ? 16 : 8));
    EPSReader* eps =
        OpenText(std::string(c.name) + ".eps", QeloTiled(c, tiles, "%BeginQeloEPSTileTable:"));
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->tiled, 1);
    EXPECT_EQ(eps->tileWidth, 16);
    EXPECT_EQ(eps->tileHeight, 3);
    EXPECT_EQ(eps->tileColumns, 2);
    EXPECT_EQ(eps->tileRows, 2);
    EXPECT_EQ(eps->tilesPerSep, 4);
    EXPECT_EQ(eps->compression, c.ccitt ? kEPSGroup4 : kEPSNoCompression);
    // 216 units over 3 gives 72.
    EXPECT_FLOAT_EQ(eps->iis->xRes, 216.0f / 3.0f);
    std::vector<std::string> want;
    for (int y = 0; y < 5; ++y) {
      size_t row = y < 3 ? 0 : 2;
      size_t line = static_cast<size_t>(y < 3 ? y : y - 3);
      want.push_back(tiles[row][line] + tiles[row + 1][line]);
    }
    EXPECT_TRUE(LinesAre(eps, want));
    CloseReadEPS(eps);
  }
  // Without its table the backward search stops at the trailer.
  std::vector<std::vector<std::string>> tiles;
  for (int t = 0; t < 4; ++t) tiles.push_back(Rows(t % 2 == 0 ? 2 : 1, t < 2 ? 3 : 2, 50 + t, 0));
  // With the table keyword renamed, the backward search reaches %Trailer. The warning and the
  // table-read error must both be in the error text.
  ExpectError("qtile_none.eps", QeloTiled(cases[0], tiles, "%NoTable:"),
              "OpenReadEPS: warning: located string \"%Trailer\" before "
              "\"%BeginQeloEPSTileTable:\" in qtile_none.eps\n");
  EXPECT_NE(ErrorText().find("OpenReadEPS: error: failed to read tile table in qtile_none.eps\n"),
            std::string::npos);
}

TEST(EpsQeloScan, TiledLinesOfSeveralSamples) {
  // The known image: 24 x 5 pixels, 4 planes per line. Each tile line holds
  // the tile's slice of plane 0, then of plane 1, ...; the delivered line
  // holds whole planes (1 bit: inverted, no invert flag) or interleaved
  // pixels (8 bits), as in untiled files.
  struct Case {
    // bits picks 1-bit planes (3 bytes) or 8-bit planes (24 bytes) for the 24-pixel line.
    QeloTileCase file;
    int bits;
  } cases[] = {
      {{"qtile4_plain", "", "", false}, 1},
      {{"qtile4_t6", "/K -1 /BlackIs1 true", "false\nfalse\n", true}, 1},
      {{"qtile4_8bit", "", "", false}, 8},
  };
  const int samples = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.name);
    int plane = 24 * c.bits / 8;  // bytes of one plane of a line
    int left = 16 * c.bits / 8;   // bytes of a plane in the first tile column
    // 4 planes of plane bytes in each of the 5 lines.
    std::vector<std::string> image = Rows(plane * samples, 5, 80, 0);
    std::vector<std::vector<std::string>> tiles(4);
    for (int y = 0; y < 5; ++y) {
      for (int col = 0; col < 2; ++col) {
        std::string line;
        for (int s = 0; s < samples; ++s) {
          // At 1 bit a tile-0 line takes bytes 0-1, 3-4, 6-7 and 9-10 of the 12-byte image line,
          // and tile 1 takes bytes 2, 5, 8 and 11.
          line += col == 0
                      ? image[static_cast<size_t>(y)].substr(static_cast<size_t>(s * plane),
                                                             static_cast<size_t>(left))
                      : image[static_cast<size_t>(y)].substr(static_cast<size_t>(s * plane + left),
                                                             static_cast<size_t>(plane - left));
        }
        tiles[static_cast<size_t>((y < 3 ? 0 : 2) + col)].push_back(line);
      }
    }
    EPSReader* eps = OpenText(std::string(c.file.name) + ".eps",
                              QeloTiled(c.file, tiles, "%BeginQeloEPSTileTable:", c.bits, samples));
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->tiled, 1);
    EXPECT_EQ(eps->iis->samples, samples);
    EXPECT_EQ(eps->lineBytes, static_cast<uint32_t>(plane * samples));
    EXPECT_EQ(eps->invert, 0);
    std::vector<std::string> want = image;
    if (c.bits == 1) {
      want = Inverted(image);
    } else {
      for (std::string& r : want) {
        std::string px;
        for (int x = 0; x < plane; ++x) {
          for (int s = 0; s < samples; ++s) px += r[static_cast<size_t>(s * plane + x)];
        }
        r = px;
      }
    }
    EXPECT_TRUE(LinesAre(eps, want));
    CloseReadEPS(eps);
  }
}

// ---------------------------------------------------------------------------
// Creo files with separations stored one after the other

// 32 x 2 pixels in tiles of 16 x 2 (2 columns, 1 row) for each of two
// separations, "Cyan" and a spot colour. Creo scanner files (kind 8) are 30
// pixels wide, keep raw T.6 tiles and state their coding in setup lines;
// toolkit files (kind 7) start each tile with the procedure name.
std::string CreoSeparated(bool scanner, const std::vector<std::vector<std::string>>& tiles,
                          std::vector<int32_t>* offsets) {
  // The tile size, rows, columns, resolution, sample count and spot colour lines are read by the
  // reader. The spot colour supplies the ".485" plate extension.
  std::string file =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Creo Toolkit\n%%Title: creosep.eps\n%%BoundingBox: 0 0 "
      "32 2\n"
      "%%EndComments\n%CreoScannerTileWidth: 16\n%CreoScannerTileHeight: 2\n%CreoScannerTileRows: "
      "1\n"
      "%CreoScannerTileColumns: 2\n%CreoScannerResolution: 2400 1200 "
      "DPI\n%CreoScannerSamplesPerPixel: 2\n"
      "%CreoScannerPhotometric: Separated\n%CreoSpotColor: (PANTONE_485) .485 0 1 1 0 1.0\n";
  if (scanner) file += "%CreoScannerImageSize: 30 2\n";
  // The four "%@@@@@@@@" lines are placeholders, overwritten below with 8-digit offsets.
  file +=
      "%CreoScannerTileOffsets: 4\n%@@@@@@@@\n%@@@@@@@@\n%@@@@@@@@\n%@@@@@@@@\n"
      "/CreoImage { } def\n/Creo1bpsSpotImage { } def\n";
  if (scanner) {
    // Scanner files state their T.6 coding here rather than in a filter dictionary.
    file +=
        "%%BeginSetup\nfalse SetInverting\n4 SetImgCompressionType\n-1 SetKValue\ntrue "
        "Set1IsBlack\n"
        "false SetEncodedByteAlign\n%%EndSetup\n";
  }
  const char* names[] = {"Cyan", "PANTONE_485"};
  offsets->clear();
  for (int s = 0; s < 2; ++s) {
    std::string body = scanner ? "Creo1bpsSpotImage\n" : "";
    std::vector<size_t> at;
    for (int t = 0; t < 2; ++t) {
      const std::vector<std::string>& rows = tiles[static_cast<size_t>(s * 2 + t)];
      if (!scanner) body += "Creo1bpsSpotImage\n";
      // Toolkit offsets subtract 18, the length of "Creo1bpsSpotImage\n", so they point at the
      // name line before each tile. Scanner offsets point at the raw CCITT data.
      at.push_back(body.size() - (scanner ? 0 : 18));
      body += scanner ? Ccitt(rows, 16, kCCITTT6, 0, kCCITTNoEOFB) : Join(rows);
    }
    file += std::string("%CreoSeparationColorName: ") + names[s] + "\n";
    std::string count = "%%BeginBinary: " + std::to_string(body.size()) + "\n";
    file += count;
    // Offsets are taken after the %%BeginBinary line is appended. The placeholders are the same
    // length as their replacement, so the offsets stay valid.
    for (size_t a : at) offsets->push_back(static_cast<int32_t>(file.size() + a));
    file += body + "\n";
  }
  file += "%%EOF\n";
  // Placeholders are filled in order: separation 0 tiles 0 and 1, then separation 1 tiles 0 and 1.
  for (int32_t off : *offsets) {
    char num[9];
    std::snprintf(num, sizeof num, "%08d", off);
    file.replace(file.find("@@@@@@@@"), 8, num);
  }
  return file;
}

TEST(EpsCreo, SeparationsAtNegativeOffsets) {
  for (bool scanner : {false, true}) {
    SCOPED_TRACE(scanner ? "scanner" : "toolkit");
    std::vector<std::vector<std::string>> tiles;
    for (int t = 0; t < 4; ++t) tiles.push_back(Rows(2, 2, 60 + t, 0));
    std::vector<int32_t> offsets;
    std::string text = CreoSeparated(scanner, tiles, &offsets);
    // The whole file: two separations, no image of its own.
    EPSReader* eps = OpenText("creosep.eps", text, 0, 2);
    // Opened at offset 0, the file lists its separations as negative offsets to their first tiles.
    // Each plate size runs to the next separation's first tile, or to the end of the file.
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->producer, scanner ? kEPSCreoScanner : kEPSCreo);
    EXPECT_EQ(eps->dcsKind, 3);
    EXPECT_EQ(eps->hasImage, 0);
    EXPECT_EQ(eps->currentSep, 0);
    ASSERT_EQ(eps->sepCount, 2);
    EXPECT_STREQ(eps->seps[0]->colourName, "Cyan");
    EXPECT_STREQ(eps->seps[0]->plateExt, ".C");
    EXPECT_EQ(eps->seps[0]->ink[0], 1.0f);
    EXPECT_EQ(eps->seps[0]->plateOffset, -offsets[0]);
    EXPECT_EQ(eps->seps[0]->plateSize, offsets[2] - offsets[0]);
    EXPECT_STREQ(eps->seps[1]->colourName, "PANTONE_485");
    EXPECT_STREQ(eps->seps[1]->plateExt, ".485");
    EXPECT_EQ(eps->seps[1]->ink[1], 1.0f);
    EXPECT_EQ(eps->seps[1]->opaque, 1);
    EXPECT_EQ(eps->seps[1]->plateOffset, -offsets[2]);
    EXPECT_EQ(eps->seps[1]->plateSize, static_cast<int32_t>(text.size()) - offsets[2]);
    EXPECT_STREQ(eps->seps[1]->plateFile, "creosep.eps");
    std::vector<int32_t> plates = {eps->seps[0]->plateOffset, eps->seps[1]->plateOffset};
    CloseReadEPS(eps);
    // Each separation through its negative offset.
    for (int s = 0; s < 2; ++s) {
      CCITTParams* params = nullptr;
      // Opening with a separation's negative offset selects that separation (currentSep s + 1); it
      // then reports the positive offset.
      eps = OpenText("creosep.eps", text, plates[static_cast<size_t>(s)], 1, &params);
      ASSERT_NE(eps, nullptr) << ErrorText();
      EXPECT_EQ(eps->currentSep, s + 1);
      EXPECT_EQ(eps->seps[s]->plateOffset, offsets[static_cast<size_t>(s * 2)]);
      EXPECT_STREQ(eps->imageStart, "Creo1bpsSpotImage");
      // The image name is the file name without ".eps", plus the plate extension.
      EXPECT_STREQ(eps->iis->name, s == 0 ? "creosep.C" : "creosep.485");
      // Scanner files take the width from %CreoScannerImageSize (30); toolkit files use the full
      // tiles (32).
      EXPECT_EQ(eps->iis->width, scanner ? 30u : 32u);
      EXPECT_FLOAT_EQ(eps->iis->xRes, 2400.0f);
      EXPECT_FLOAT_EQ(eps->iis->yRes, 1200.0f);
      EXPECT_EQ(eps->tiled, 1);
      EXPECT_EQ(eps->tileTableCount, 4);
      EXPECT_EQ(eps->compression, scanner ? kEPSGroup4 : kEPSNoCompression);
      if (scanner) {
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->K, -1);
        EXPECT_EQ(params->options[0], 0);
        EXPECT_EQ(params->options[4], 1);
        EXPECT_EQ(eps->ccitt->bits, 0x2 | 0x4 | 0x20);
      }
      delete params;
      std::vector<std::string> want;
      for (size_t y = 0; y < 2; ++y)
        want.push_back(tiles[static_cast<size_t>(s * 2)][y] +
                       tiles[static_cast<size_t>(s * 2 + 1)][y]);
      EXPECT_TRUE(LinesAre(eps, want));
      CloseReadEPS(eps);
    }
  }
}

TEST(EpsCreo, ScannerTilesOfSeveralSamples) {
  // A Creo scanner file of 20 x 2 pixels, 4 samples, in two full 16-pixel
  // tiles of raw T.6 data: each plane of the second tile is cut at the
  // image's right edge (3 bytes a plane).
  std::vector<std::vector<std::string>> tiles = {Rows(8, 2, 90, 0), Rows(8, 2, 91, 0)};
  // This file has two %@@@@@@@@ placeholders, one for each tile.
  std::string file =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Creo Toolkit\n%%Title: creo4.eps\n%%BoundingBox: 0 0 20 "
      "2\n"
      "%%EndComments\n%CreoScannerTileWidth: 16\n%CreoScannerTileHeight: 2\n%CreoScannerTileRows: "
      "1\n"
      "%CreoScannerTileColumns: 2\n%CreoScannerResolution: 72 DPI\n%CreoScannerSamplesPerPixel: 4\n"
      "%CreoScannerImageSize: 20 2\n%CreoScannerTileOffsets: 4\n%@@@@@@@@\n%@@@@@@@@\n"
      "/CreoImage { } def\n%%BeginSetup\nfalse SetInverting\n4 SetImgCompressionType\n-1 "
      "SetKValue\n"
      "true Set1IsBlack\nfalse SetEncodedByteAlign\n%%EndSetup\n";
  std::string body = "CreoImage\n";
  std::vector<size_t> at;
  for (const std::vector<std::string>& rows : tiles) {
    // Offsets point at each tile's raw T.6 data. The first tile starts 10 bytes into the body,
    // after "CreoImage\n".
    at.push_back(body.size());
    // A tile line of 4 planes of 16 pixels is coded as 64 columns.
    body += Ccitt(rows, 64, kCCITTT6, 0, kCCITTNoEOFB);
  }
  file += "%%BeginBinary: " + std::to_string(body.size()) + "\n";
  for (size_t a : at) {
    char num[9];
    std::snprintf(num, sizeof num, "%08zu", file.size() + a);
    file.replace(file.find("@@@@@@@@"), 8, num);
  }
  file += body + "\n%%EOF\n";
  EPSReader* eps = OpenText("creo4.eps", file);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->producer, kEPSCreoScanner);
  EXPECT_EQ(eps->iis->samples, 4);
  EXPECT_EQ(eps->iis->width, 20u);
  // 4 planes of (20 + 7) / 8 = 3 bytes.
  EXPECT_EQ(eps->lineBytes, 12u);
  std::vector<std::string> want;
  for (size_t y = 0; y < 2; ++y) {
    std::string line;
    for (size_t s = 0; s < 4; ++s)
      line += tiles[0][y].substr(s * 2, 2) + tiles[1][y].substr(s * 2, 1);
    want.push_back(line);
  }
  // Several 1-bit samples without the invert flag are delivered inverted.
  EXPECT_TRUE(LinesAre(eps, Inverted(want)));
  CloseReadEPS(eps);
}

// ---------------------------------------------------------------------------
// Lines of several samples

TEST(EpsSamples, PlanarLinesAreDelivered) {
  struct Case {
    const char* name;
    int width, bits, samples;
    const char* error;
  } cases[] = {
      {"planar8", 5, 8, 4, nullptr},
      {"planar8_rgb", 4, 8, 3, nullptr},
      {"planar1", 16, 1, 4, nullptr},
      {"planar2", 4, 2, 4,
       "EPSReadScanline: does only support 1 or 8 bits per sample for color images in "
       "planar2.eps\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // planar8 has 5-byte planes and 20-byte lines, planar1 has 2-byte planes, and planar2 has
    // 1-byte planes.
    int plane = (c.width * c.bits + 7) / 8;
    std::vector<std::string> rows = Rows(plane * c.samples, 3, 70, 0);
    std::string t = Head("VelqorTest", "0 0 " + std::to_string(c.width) + " 3", "") +
                    "%ImageData: " + std::to_string(c.width) + " 3 " + std::to_string(c.bits) +
                    " " + std::to_string(c.samples) + " 0 " + std::to_string(plane) +
                    " 1 \"beginimage\"\n/beginimage { } bind def\n" +
                    Binary("beginimage\n" + Join(rows)) + "\n%%EOF\n";
    EPSReader* eps = OpenText(std::string(c.name) + ".eps", t);
    ASSERT_NE(eps, nullptr) << ErrorText();
    EXPECT_EQ(eps->lineBytes, static_cast<uint32_t>(plane * c.samples));
    // The 2-bit file opens and reports its line size; only reading a line fails.
    if (c.error) {
      std::vector<std::string> got;
      EXPECT_FALSE(ReadAllLines(eps, &got));
      EXPECT_NE(ErrorText().find(c.error), std::string::npos) << ErrorText();
      CloseReadEPS(eps);
      continue;
    }
    std::vector<std::string> want = rows;
    // 8-bit planes are interleaved into pixels: output byte x * samples + s comes from r[s * plane
    // + x].
    if (c.bits == 8) {
      for (std::string& r : want) {
        std::string px;
        for (int x = 0; x < plane; ++x) {
          for (int s = 0; s < c.samples; ++s) px += r[static_cast<size_t>(s * plane + x)];
        }
        r = px;
      }
    } else {
      want = Inverted(rows);  // several 1-bit samples without the invert flag
    }
    EXPECT_TRUE(LinesAre(eps, want));
    CloseReadEPS(eps);
  }
}

}  // namespace
