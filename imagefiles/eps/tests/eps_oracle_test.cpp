// Image data decoding checked against streams that ghostscript's encode
// filters and ImageMagick's EPS writer made, and against ghostscript's
// rendering of the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imagefiles/eps/eps_reader.h"
#include "imagefiles/eps/tests/eps_test_util.h"

using namespace epstest;

namespace {

// The gray source has 37 x 23 one-byte samples. The bilevel source has 45 x 19 pixels, so a packed
// row takes (45 + 7) / 8 = 6 bytes and leaves 3 padding bits at the end.
constexpr int kW = 37, kH = 23;    // gray source
constexpr int kBW = 45, kBH = 19;  // bilevel source

// Builds the 8-bit image row by row, kW bytes a row and kH rows. Each sample mixes x, y and (x *
// y) % 13 so that no two neighbours repeat simply. Example: x = 2, y = 1 gives 14 + 11 + 2 = 27.
std::string GraySource() {
  std::string s;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) s += static_cast<char>((x * 7 + y * 11 + (x * y) % 13) & 0xFF);
  }
  return s;
}

// Packed rows, 1 = black, padding bits 0.
std::string BilevelSource() {
  std::string s;
  // Rounding up to whole bytes: 45 pixels need 6 bytes.
  int rowBytes = (kBW + 7) / 8;
  for (int y = 0; y < kBH; ++y) {
    // Each row starts all zero, so the padding bits stay 0 and only black pixels set bits.
    std::string row(static_cast<size_t>(rowBytes), '\0');
    for (int x = 0; x < kBW; ++x) {
      // Diagonal stripes from (x / 3 + y / 2) % 3, plus the line x == y, which only reaches x < 19
      // because y < kBH.
      bool black = ((x / 3 + y / 2) % 3 == 0) || x == y;
      // Pixel x goes to byte x / 8, most significant bit first. Example: x = 10 sets 0x80 >> 2 =
      // 0x20 in byte 1.
      if (black)
        row[static_cast<size_t>(x / 8)] =
            static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
    }
    s += row;
  }
  return s;
}

// One parameterised oracle case. The name doubles as the test suffix and the file name. bits picks
// the gray (8) or bilevel (1) source. The encode chain is run through ghostscript, and decode is
// the filter text written into the EPS file; a null decode is derived from the encode chain in the
// test.
struct FilterCase {
  const char* name;
  int bits;
  std::vector<std::string> encode;  // ghostscript encode chain
  const char* decode;               // the matching decode filters
  // Copied into EpsImage.dataKind. Only the ASCIIHex case uses 2.
  int dataKind;
  // Expected reader fields after opening the generated file.
  uint16_t encoding;
  uint16_t compression;
};

// Builds a CCITTFaxEncode invocation; extra is inserted before ">>" and must end in a space.
// Example: Ccitt(-1, 45, 19, "") gives "<< /K -1 /Columns 45 /Rows 19 /BlackIs1 true >>
// /CCITTFaxEncode filter".
std::string Ccitt(int k, int w, int h, const char* extra) {
  return "<< /K " + std::to_string(k) + " /Columns " + std::to_string(w) + " /Rows " +
         std::to_string(h) + " /BlackIs1 true " + extra + ">> /CCITTFaxEncode filter";
}

std::vector<FilterCase> Cases() {
  std::string g4 = Ccitt(-1, kBW, kBH, "");
  // G3 is coded with end-of-line codes and an end-of-block; the derived decode chain drops the
  // end-of-block key.
  std::string g3 = Ccitt(0, kBW, kBH, "/EndOfLine true /EndOfBlock true ");
  std::string g4d = "<< /K -1 /Columns " + std::to_string(kBW) + " /Rows " + std::to_string(kBH) +
                    " /BlackIs1 true >> /CCITTFaxDecode filter";
  std::string g3d = "<< /K 0 /Columns " + std::to_string(kBW) + " /Rows " + std::to_string(kBH) +
                    " /EndOfLine true /BlackIs1 true >> /CCITTFaxDecode filter";
  // bilevel_g4 stores sg4d.c_str(), a pointer that must still be valid after Cases returns and
  // while the parameters are used, so the text lives in function statics rather than in the
  // locals.
  static std::string sg4d, sg3d;
  sg4d = g4d;
  sg3d = g3d;
  // Encode chains list their filters in the same order as the matching decode filters, the
  // outermost (ASCII) encoding first. The empty chains of "binary" and "bilevel_binary" embed the
  // raw source.
  return {
      {"binary", 8, {}, "", 1, kEPSBinary, kEPSNoCompression},
      {"asciihex",
       8,
       {"/ASCIIHexEncode filter"},
       "/ASCIIHexDecode filter",
       2,
       kEPSAsciiHex,
       kEPSNoCompression},
      {"ascii85",
       8,
       {"/ASCII85Encode filter"},
       "/ASCII85Decode filter",
       1,
       kEPSAscii85,
       kEPSNoCompression},
      {"runlength",
       8,
       {"0 /RunLengthEncode filter"},
       "/RunLengthDecode filter",
       1,
       kEPSBinary,
       kEPSPackBits},
      {"runlength_a85",
       8,
       {"/ASCII85Encode filter", "0 /RunLengthEncode filter"},
       "/ASCII85Decode filter /RunLengthDecode filter",
       1,
       kEPSAscii85,
       kEPSPackBits},
      {"lzw", 8, {"/LZWEncode filter"}, "/LZWDecode filter", 1, kEPSBinary, kEPSLZW},
      {"lzw_hex",
       8,
       {"/ASCIIHexEncode filter", "/LZWEncode filter"},
       "/ASCIIHexDecode filter /LZWDecode filter",
       1,
       kEPSAsciiHex,
       kEPSLZW},
      {"flate", 8, {"/FlateEncode filter"}, "/FlateDecode filter", 1, kEPSBinary, kEPSFlate},
      {"flate_a85",
       8,
       {"/ASCII85Encode filter", "/FlateEncode filter"},
       "/ASCII85Decode filter /FlateDecode filter",
       1,
       kEPSAscii85,
       kEPSFlate},
      {"bilevel_binary", 1, {}, "", 1, kEPSBinary, kEPSNoCompression},
      {"bilevel_g4", 1, {g4}, sg4d.c_str(), 1, kEPSBinary, kEPSGroup4},
      {"bilevel_g4_a85", 1, {"/ASCII85Encode filter", g4}, nullptr, 1, kEPSAscii85, kEPSGroup4},
      {"bilevel_g3", 1, {"/ASCIIHexEncode filter", g3}, nullptr, 1, kEPSAsciiHex, kEPSGroup31D},
      {"bilevel_flate",
       1,
       {"/FlateEncode filter"},
       "/FlateDecode filter",
       1,
       kEPSBinary,
       kEPSFlate},
  };
}

// Expected reader output: gray as is; bilevel inverted (the data are drawn
// with /Decode [1 0], which the reader reports by inverting).
std::vector<std::string> Expected(int bits) {
  std::string src = bits == 8 ? GraySource() : BilevelSource();
  // Bytes per row: 37 for gray, 6 for bilevel.
  int rowBytes = bits == 8 ? kW : (kBW + 7) / 8;
  int rows = bits == 8 ? kH : kBH;
  std::vector<std::string> out;
  for (int y = 0; y < rows; ++y) {
    std::string row = src.substr(static_cast<size_t>(y * rowBytes), static_cast<size_t>(rowBytes));
    if (bits == 1) {
      // Every byte of a bilevel row is complemented, padding bits included, so comparisons of
      // bilevel rows go through CheckBits, which looks only at the first width bits.
      for (char& c : row) c = static_cast<char>(~c);
    }
    out.push_back(row);
  }
  return out;
}

// Compares bit by bit, MSB first, over the first width pixels only, so padding bits are ignored.
// With invert set, got must be the complement of want. Example: x = 44 reads byte 5 shifted right
// by 7 - 4 = 3.
void CheckBits(const std::vector<std::string>& got, const std::vector<std::string>& want, int width,
               bool invert) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t y = 0; y < got.size(); ++y) {
    for (int x = 0; x < width; ++x) {
      int a = (static_cast<uint8_t>(got[y][static_cast<size_t>(x / 8)]) >> (7 - x % 8)) & 1;
      int b = (static_cast<uint8_t>(want[y][static_cast<size_t>(x / 8)]) >> (7 - x % 8)) & 1;
      ASSERT_EQ(a, invert ? 1 - b : b) << "line " << y << " pixel " << x;
    }
  }
}

// Ghostscript's gray rendering rounds through its colour conversion: each
// sample may differ by one.
void CheckGray(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t y = 0; y < got.size(); ++y) {
    ASSERT_EQ(got[y].size(), want[y].size());
    for (size_t x = 0; x < got[y].size(); ++x) {
      // Both samples are taken as unsigned before subtracting, so d lies in -255..255 and abs
      // gives the true distance.
      int d = static_cast<uint8_t>(got[y][x]) - static_cast<uint8_t>(want[y][x]);
      ASSERT_LE(std::abs(d), 1) << "line " << y << " pixel " << x;
    }
  }
}

class EpsOracle : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    // WorkDir runs before the tool check, so a skipped case has already called it.
    WorkDir();
    if (!HaveTool("gs")) GTEST_SKIP() << "ghostscript not installed";
  }
};

TEST_P(EpsOracle, DecodesEveryLineAsGhostscriptDoes) {
  const FilterCase& fc = GetParam();
  std::vector<FilterCase> all = Cases();
  // A non-null decode is used as given; otherwise it is built below from fc.encode.
  std::string decode = fc.decode ? fc.decode : "";
  if (!fc.decode) {
    // Decode chain from the encode chain.
    for (const std::string& e : fc.encode) {
      std::string d = e;
      // Replaces the first "Encode" (6 characters) with "Decode". Every encode entry in Cases
      // contains it.
      size_t at = d.find("Encode");
      d.replace(at, 6, "Decode");
      // For a G3 chain (K 0), "/EndOfBlock true " (17 characters) is cut, leaving "... /BlackIs1
      // true /EndOfLine true >> /CCITTFaxDecode filter".
      size_t k = d.find("/K 0");
      if (k != std::string::npos) d.replace(d.find("/EndOfBlock true "), 17, "");
      // The decode filters are joined with single spaces in encode-chain order.
      decode += (decode.empty() ? "" : " ") + d;
    }
  }
  std::string raw = fc.bits == 8 ? GraySource() : BilevelSource();
  std::string data = fc.encode.empty() ? raw : GsEncode(raw, fc.encode);
  // An empty result means GsEncode produced nothing, and the case stops here.
  ASSERT_FALSE(data.empty());
  EpsImage im;
  im.width = fc.bits == 8 ? kW : kBW;
  im.height = fc.bits == 8 ? kH : kBH;
  im.bits = fc.bits;
  im.dataKind = fc.dataKind;
  im.decodeFilters = decode;
  // The bilevel data are drawn with /Decode [1 0], which the reader reports by inverting; see
  // Expected.
  im.decodeArray = fc.bits == 8 ? "[0 1]" : "[1 0]";
  im.data = data;
  std::string path = std::string("oracle_") + fc.name + ".eps";
  WriteFile(path, MakeEps(im));

  ClearLogs();
  CCITTParams* params = nullptr;
  EPSReader* eps = OpenReadEPS(path.c_str(), &params, 0, 1);
  ASSERT_NE(eps, nullptr) << ErrorText();
  // params is deleted right away; only the reader's own fields are checked.
  delete params;
  // MakeEps writes a generic file, so no producer dialect is recognised.
  EXPECT_EQ(eps->producer, kEPSUnknown);
  EXPECT_EQ(eps->encoding, fc.encoding);
  EXPECT_EQ(eps->compression, fc.compression);
  EXPECT_EQ(eps->iis->width, static_cast<uint32_t>(im.width));
  EXPECT_FLOAT_EQ(eps->iis->xRes, 72.0f);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  CloseReadEPS(eps);
  std::vector<std::string> want = Expected(fc.bits);
  // Gray lines must match byte for byte. Bilevel lines are compared over kBW bits only, because
  // Expected also inverted the padding bits.
  if (fc.bits == 8) {
    EXPECT_EQ(lines, want);
  } else {
    CheckBits(lines, want, kBW, false);
  }
  // Ghostscript draws the same file as the source image.
  int w = 0, h = 0;
  // GsRender reports the page size it drew through w and h, which must equal the image size before
  // the samples are compared.
  std::vector<std::string> rendered = GsRender(path, fc.bits == 1, &w, &h);
  ASSERT_EQ(w, im.width);
  ASSERT_EQ(h, im.height);
  if (fc.bits == 8) {
    CheckGray(rendered, want);
  } else {
    // Ghostscript draws the source polarity, which is the complement of the reader's inverted
    // output.
    CheckBits(rendered, want, kBW, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, EpsOracle, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                           // Test names come from FilterCase.name, which are unique and use only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// ImageMagick's EPS writers: their files use a drawing procedure whose image
// size is given in named variables, which this reader does not follow; the
// compressed streams they hold are decoded here inside the generic form.
struct MagickCase {
  // Value passed to convert's -compress option; it also forms the output file names.
  const char* compress;
  bool bilevel;
  // Read back from the twelfth parameter line (params[11]) and compared.
  int param;  // ImageMagick's compression number in the file
  // Filter text for the generic wrapper around the extracted stream.
  const char* decode;
};

class EpsMagick : public ::testing::TestWithParam<MagickCase> {
 protected:
  void SetUp() override {
    WorkDir();
    if (!HaveTool("convert") || !HaveTool("gs"))
      GTEST_SKIP() << "ImageMagick or ghostscript not installed";
  }
};

TEST_P(EpsMagick, DecodesImageMagickStreams) {
  const MagickCase& mc = GetParam();
  int width = mc.bilevel ? kBW : kW, height = mc.bilevel ? kBH : kH;
  std::string src = mc.bilevel ? BilevelSource() : GraySource();
  // PGM (P5) with a maxval line for gray, PBM (P4) for bilevel. PBM packs rows MSB first with 1 =
  // black, which is the BilevelSource layout.
  std::string header = std::string(mc.bilevel ? "P4\n" : "P5\n") + std::to_string(width) + " " +
                       std::to_string(height) + "\n" + (mc.bilevel ? "" : "255\n");
  WriteFile("magick_src.pnm", header + src);
  std::string out = std::string("magick_") + mc.compress + (mc.bilevel ? "_bw" : "") + ".eps";
  // The eps3 prefix selects ImageMagick's EPS level 3 writer; the output is discarded and only the
  // command's success is checked.
  ASSERT_TRUE(RunCommand(std::string("convert magick_src.pnm -compress ") + mc.compress +
                         " eps3:" + out + " >/dev/null 2>&1"));
  std::string file = ReadFileBytes(out);
  // The file as ImageMagick wrote it fails cleanly.
  ClearLogs();
  // The unchanged ImageMagick file must fail to open, with the /Width message in the error text.
  EPSReader* direct = OpenReadEPS(out.c_str(), nullptr, 0, 0);
  EXPECT_EQ(direct, nullptr);
  EXPECT_NE(ErrorText().find("OpenReadEPS: unable to read parameters in \"/Width\""),
            std::string::npos)
      << ErrorText();
  CloseReadEPS(direct);
  // Its stream: after the data comment's line, the procedure name and 13 parameter lines.
  size_t at = file.find("%%BeginData:");
  ASSERT_NE(at, std::string::npos);
  size_t pos = file.find('\n', at) + 1;
  // "%%BeginData:" is 12 characters long, so stol starts right after the colon and skips the space
  // before the byte count.
  long count = std::stol(file.substr(at + 12));
  // The body begins on the line after %%BeginData: and is count bytes long.
  std::string body = file.substr(pos, static_cast<size_t>(count));
  size_t p = 0;
  std::vector<std::string> params;
  // 14 lines: the procedure name plus 13 parameters. p ends just past the last of them, at the
  // compressed stream.
  for (int i = 0; i < 14; ++i) {
    size_t nl = body.find('\n', p);
    params.push_back(body.substr(p, nl - p));
    p = nl + 1;
  }
  ASSERT_EQ(std::stoi(params[11]), mc.param);
  EpsImage im;
  im.width = width;
  im.height = height;
  im.bits = mc.bilevel ? 1 : 8;
  im.decodeFilters = mc.decode;
  im.decodeArray = "[0 1]";
  // Everything after the parameter lines is the encoded image stream, embedded as is.
  im.data = body.substr(p);
  std::string path = std::string("wrapped_") + mc.compress + (mc.bilevel ? "_bw" : "") + ".eps";
  WriteFile(path, MakeEps(im));
  ClearLogs();
  EPSReader* eps = OpenReadEPS(path.c_str(), nullptr, 0, 0);
  ASSERT_NE(eps, nullptr) << ErrorText();
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  CloseReadEPS(eps);
  std::vector<std::string> want = Expected(mc.bilevel ? 1 : 8);
  if (mc.bilevel) {
    CheckBits(lines, want, kBW, false);
  } else {
    EXPECT_EQ(lines, want);
  }
  int w = 0, h = 0;
  std::vector<std::string> rendered = GsRender(path, mc.bilevel, &w, &h);
  // Only the rendered height is asserted here; the width is not.
  ASSERT_EQ(h, height);
  if (mc.bilevel) {
    CheckBits(rendered, want, kBW, true);
  } else {
    CheckGray(rendered, want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, EpsMagick,
    ::testing::Values(
        MagickCase{"None", false, 0, "/ASCII85Decode filter"},
        MagickCase{"RLE", false, 4, "/RunLengthDecode filter"},
        MagickCase{"LZW", false, 3, "/LZWDecode filter"},
        MagickCase{"Zip", false, 5, "/FlateDecode filter"},
        MagickCase{"Group4", true, 1, "<< /K -1 /Columns 45 /Rows 19 >> /CCITTFaxDecode filter"},
        MagickCase{"Fax", true, 1, "<< /K -1 /Columns 45 /Rows 19 >> /CCITTFaxDecode filter"},
        MagickCase{"Zip", true, 5, "/FlateDecode filter"}),
    [](const ::testing::TestParamInfo<MagickCase>& info) {
      // "Zip" appears twice, so the bilevel flag keeps the test names distinct.
      return std::string(info.param.compress) + (info.param.bilevel ? "_bilevel" : "_gray");
    });

}  // namespace
