/*
 * Tests the TIFF reader TIFFIMAGEFILE against files written by libtiff's tiffcp and ImageMagick's
 * convert, and against small files built byte by byte with TiffBuilder. Each test writes a file
 * into the work folder and opens it through Open. It then checks the layout, resolution, polarity,
 * separations, XMP or pixels, reading pixels both by blocks and by line sources and comparing them
 * with a known source image. Malformed files must fail while opening or reading, with an
 * ERROR_STRING whose text names the file's path once. Tests that need an external tool skip when
 * it is missing. Many cases reuse one work path, so each case overwrites the previous file.
 */
#include "imagefiles/tiff/tiff_image_file.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "foundation/named_values.h"
#include "foundation/unicode.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/sepsets/separation_set.h"
#include "imagefiles/tiff/tests/tiff_test_util.h"
#include "metadata/merinth_flat.h"

using codectest::Image;
using tifftest::TiffBuilder;

namespace {

std::u16string W(const std::string& s) { return AnsiToWide(s); }

// TIFF ASCII values end in a NUL, so callers pass text.size() + 1 as the value count to cover the
// terminator.
std::vector<uint8_t> WithNul(const std::string& s) {
  std::vector<uint8_t> bytes(s.begin(), s.end());
  bytes.push_back(0);
  return bytes;
}

// Opening failures surface as exceptions from the constructor; the tests catch them with Thrown,
// EXPECT_THROW or try blocks.
std::unique_ptr<TIFFIMAGEFILE> Open(const std::string& path) {
  return std::make_unique<TIFFIMAGEFILE>(W(path).c_str(), nullptr);
}

// The ASSERTs leave only this helper, at the first mismatch; the message gives the caller's label
// and, for pixel data, the index of the first differing row.
void ExpectSameImage(const Image& ours, const Image& theirs, const std::string& what) {
  ASSERT_EQ(ours.width, theirs.width) << what;
  ASSERT_EQ(ours.height, theirs.height) << what;
  ASSERT_EQ(ours.rowBytes, theirs.rowBytes) << what;
  for (int y = 0; y < ours.height; ++y) {
    ASSERT_EQ(std::memcmp(ours.Row(y), theirs.Row(y), size_t(ours.rowBytes)), 0)
        << what << ": line " << y;
  }
}

// Built once per process through a function-local static and shared by every test. A width of 333
// is not a multiple of 8, so each row ends in a partly used byte.
const Image& Bilevel() {
  static const Image image = codectest::MakeBilevel(333, 157, 5);
  return image;
}
const Image& Grey() {
  static const Image image = codectest::MakeGrey(251, 133, 7);
  return image;
}

// The source file is written only when it does not yet exist, so later tests and later runs reuse
// whatever file is already in the work folder.
std::string Source(int bits) {
  std::string path = codectest::WorkPath(bits == 1 ? "source1.tif" : "source8.tif");
  if (!std::filesystem::exists(path))
    codectest::WriteTiff(path, bits == 1 ? Bilevel() : Grey(), 1000);
  return path;
}

// bits picks the source image (1 for Bilevel, anything else for Grey); options is passed verbatim
// to tiffcp.
struct Conversion {
  int bits;
  const char* options;
};

class TiffcpTest : public ::testing::TestWithParam<Conversion> {};

// Every compression and layout that libtiff's tiffcp writes, read line by
// line through both paths and compared with the known source pixels.
TEST_P(TiffcpTest, ReadsWhatLibtiffWrote) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  const Conversion& c = GetParam();
  // Each case gets its own output name. For example, bits 1 with "-c g4 -r 16" gives "cp1-c g4 -r
  // 16", and replacing every non-alphanumeric character gives "cp1-c-g4--r-16".
  std::string name = std::string("cp") + std::to_string(c.bits) + c.options;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
  }
  std::string out = codectest::WorkPath(name + ".tif");
  ASSERT_TRUE(
      codectest::RunCommand(std::string("tiffcp ") + c.options + " " + Source(c.bits) + " " + out));
  const Image& expected = c.bits == 1 ? Bilevel() : Grey();
  auto file = Open(out);
  EXPECT_EQ(file->Layout().depth, c.bits == 1 ? kDepthOneBit : kDepthGrey);
  // Line mode is expected exactly when the options ask for no compression.
  EXPECT_EQ(file->LineMode(), std::strstr(c.options, "none") != nullptr);
  // Both read paths must yield the same pixels, so a fault in either the block unpacker or the
  // line source shows up under its own label.
  ExpectSameImage(tifftest::ReadByBlocks(*file), expected, std::string(c.options) + " blocks");
  ExpectSameImage(tifftest::ReadByLineSources(*file), expected,
                  std::string(c.options) + " line sources");
}

// The cases mix strips (-r rows per strip) and tiles (-t with -w and -l), big-endian output (-B),
// the lsb2msb fill order, the CCITT G3 1D/2D and G4 codecs, LZW with and without predictor 2, and
// PackBits.
INSTANTIATE_TEST_SUITE_P(
    Conversions, TiffcpTest,
    ::testing::Values(Conversion{1, "-c none -r 16"}, Conversion{1, "-c none -t -w 64 -l 48"},
                      Conversion{1, "-c none -B -r 10"}, Conversion{1, "-c g3 -r 20"},
                      Conversion{1, "-c g3:2d -r 20"}, Conversion{1, "-c g3:2d:fill -r 20"},
                      Conversion{1, "-c g3:fill -s -r 157"}, Conversion{1, "-c g4 -r 16"},
                      Conversion{1, "-c g4 -t -w 128 -l 64"}, Conversion{1, "-c g4 -B -s -r 40"},
                      Conversion{1, "-c g4 -f lsb2msb -r 30"},
                      Conversion{1, "-c g3:2d -f lsb2msb -B -r 50"},
                      Conversion{1, "-c g3:2d -t -w 64 -l 48"}, Conversion{1, "-c lzw -r 16"},
                      Conversion{1, "-c lzw -t -w 64 -l 64"}, Conversion{1, "-c packbits -r 16"},
                      Conversion{1, "-c packbits -B -t -w 64 -l 32"}, Conversion{8, "-c none -r 7"},
                      Conversion{8, "-c none -B -t -w 32 -l 48"}, Conversion{8, "-c lzw -r 16"},
                      Conversion{8, "-c lzw:2 -r 16"}, Conversion{8, "-c lzw:2 -t -w 64 -l 64"},
                      Conversion{8, "-c lzw:2 -B -s -r 33"}, Conversion{8, "-c packbits -r 9"},
                      Conversion{8, "-c packbits -t -w 48 -l 16"}));

// Grey is 251 x 133. With 96-pixel tiles there are 3 tile columns, since 3 x 96 = 288 covers 251.
// In line mode each block is one line of one tile column, so a padded line holds 288 bytes.
TEST(TiffImageFile, GeometryOfAnUncompressedTiledFile) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  std::string out = codectest::WorkPath("tiled-none.tif");
  ASSERT_TRUE(codectest::RunCommand("tiffcp -c none -t -w 96 -l 64 " + Source(8) + " " + out));
  auto file = Open(out);
  EXPECT_TRUE(file->LineMode());
  EXPECT_EQ(file->BlocksAcross(), 3);
  EXPECT_EQ(file->BlocksDown(), 133);
  EXPECT_EQ(file->Layout().linesPerBlock, 1);
  EXPECT_EQ(file->BytesPerBlockLine(), 96);
  EXPECT_EQ(file->Layout().bytesPerLine, 96 * 3);
  EXPECT_EQ(file->ReadOrderKind(), kReadAnyOrder);
  EXPECT_EQ(file->FlipInversion(), 1);
  // Line 5 of the second tile column is block 5 x 3 + 1.
  BYTE_BUFFER data;
  ASSERT_EQ(file->ReadBlock(5 * 3 + 1, data), 96);
  EXPECT_EQ(std::memcmp(data.Data(), Grey().Row(5) + 96, 96), 0);
}

// With 32 rows per strip, block 1 starts at image row 32. A one-record table with the last
// argument true must decode just that first line into the record's buffer.
TEST(TiffImageFile, OneLineDecodesOnlyTheFirstLine) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  std::string out = codectest::WorkPath("oneline-g4.tif");
  ASSERT_TRUE(codectest::RunCommand("tiffcp -c g4 -r 32 " + Source(1) + " " + out));
  auto file = Open(out);
  BYTE_BUFFER data;
  file->ReadBlock(1, data);
  std::vector<uint8_t> line(size_t(file->BytesPerBlockLine()));
  LineRecord record{line.data(), 0, nullptr};
  LineTable table{&record, 1, int(line.size())};
  file->UnpackBlock(ImageBlockView{1, data.Data(), data.Size()}, table, 0, true);
  EXPECT_EQ(std::memcmp(line.data(), Bilevel().Row(32), line.size()), 0);
}

// --- hand-made files ---

std::vector<uint8_t> Rational(uint32_t n, uint32_t d) {
  // Eight bytes: the numerator, then the denominator, each as a little-endian 32-bit value, which
  // is the layout of a TIFF RATIONAL.
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24),
          uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

// A little-endian DOUBLE.
std::vector<uint8_t> Double(double value) {
  // The bytes are copied in the host's own order.
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// A 16 x 4 one-bit uncompressed image, one strip, with its pixel rows.
TiffBuilder SmallImage(std::vector<uint8_t>* pixels = nullptr, bool bigEndian = false,
                       int photometric = 0) {
  // The tags are ImageWidth 16 (256), ImageLength 4 (257), BitsPerSample 1 (258), Compression 1
  // (259, none), PhotometricInterpretation (262), StripOffsets (273), RowsPerStrip 4 (278) and
  // StripByteCounts 8 (279). Type 3 is SHORT and type 4 is LONG. At one bit per pixel, 16 pixels
  // make 2 bytes per row, so 4 rows make the 8 data bytes.
  TiffBuilder b(bigEndian);
  std::vector<uint8_t> rows = {0xF0, 0x0F, 0xAA, 0x55, 0x01, 0x80, 0xFF, 0x00};
  uint32_t at = b.AddData(rows);
  b.Add(256, 3, {16});
  b.Add(257, 3, {4});
  b.Add(258, 3, {1});
  b.Add(259, 3, {1});
  b.Add(262, 3, {uint32_t(photometric)});
  b.Add(273, 4, {at});
  b.Add(278, 3, {4});
  b.Add(279, 4, {8});
  if (pixels != nullptr) *pixels = rows;
  return b;
}

TEST(TiffImageFile, BigEndianShortsAndDefaultStrip) {
  std::vector<uint8_t> rows;
  TiffBuilder b = SmallImage(&rows, true);
  std::string path = codectest::WorkPath("small-mm.tif");
  b.Write(path);
  auto file = Open(path);
  EXPECT_TRUE(file->File().BigEndian());
  EXPECT_EQ(file->Layout().width, 16);
  EXPECT_EQ(file->Layout().height, 4);
  Image im = tifftest::ReadByBlocks(*file);
  EXPECT_EQ(im.pixels, rows);

  // Without RowsPerStrip the image is one strip (PackBits: a literal run
  // of two bytes per line).
  std::vector<uint8_t> packed;
  // A PackBits header byte n below 128 means n + 1 literal bytes follow. Header 1 carries the
  // row's 2 bytes, so each row packs into 3 bytes and all four rows into 12.
  for (size_t i = 0; i < rows.size(); i += 2) {
    for (uint8_t v : {uint8_t(1), rows[i], rows[i + 1]}) packed.push_back(v);
  }
  // This file has no BitsPerSample, PhotometricInterpretation or RowsPerStrip, so the reader's
  // defaults decide the depth and the strip height.
  TiffBuilder pb(false);
  uint32_t pat = pb.AddData(packed);
  pb.Add(256, 4, {16});
  pb.Add(257, 4, {4});
  pb.Add(259, 3, {32773});
  pb.Add(273, 4, {pat});
  pb.Add(279, 4, {uint32_t(packed.size())});
  std::string ppath = codectest::WorkPath("small-packbits.tif");
  pb.Write(ppath);
  auto packedFile = Open(ppath);
  EXPECT_EQ(packedFile->File().Main().blockHeight, 4);
  EXPECT_EQ(packedFile->BlocksDown(), 1);
  EXPECT_EQ(tifftest::ReadByBlocks(*packedFile).pixels, rows);
}

// Expected values are in pixels per millimetre. For example, 300 per inch gives 300 / 25.4 =
// 11.811023622. 11811/100 per centimetre (unit 3) gives 118.11 / 10 = 11.811. Every case that is
// read as "no resolution" expects 2.834645669, which equals 72 / 25.4.
TEST(TiffImageFile, Resolutions) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> add;
    double x, y;
  };
  const Case cases[] = {
      {"300 dpi",
       [](TiffBuilder& b) {
         b.AddBytes(282, 5, 1, Rational(300, 1));
         b.Add(296, 3, {2});
       },
       11.811023622, 11.811023622},
      {"118.11 per cm",
       [](TiffBuilder& b) {
         b.AddBytes(282, 5, 1, Rational(11811, 100));
         b.AddBytes(283, 5, 1, Rational(23622, 100));
         b.Add(296, 3, {3});
       },
       11.811, 23.622},
      {"none", [](TiffBuilder&) {}, 2.834645669, 2.834645669},
      {"zero denominator", [](TiffBuilder& b) { b.AddBytes(282, 5, 1, Rational(300, 0)); },
       2.834645669, 2.834645669},
      // A negative resolution is read as none, never as a negative size.
      {"negative SRATIONAL",
       [](TiffBuilder& b) {
         // As SRATIONAL (type 10), uint32_t(-300) over 1 and 300 over uint32_t(-1) both come out
         // as -300.
         b.AddBytes(282, 10, 1, Rational(uint32_t(-300), 1));
         b.AddBytes(283, 10, 1, Rational(300, uint32_t(-1)));
       },
       2.834645669, 2.834645669},
      {"negative x, no y",
       [](TiffBuilder& b) { b.AddBytes(282, 10, 1, Rational(uint32_t(-1200), 1)); }, 2.834645669,
       2.834645669},
      // So small a resolution (DOUBLE, subnormal) would make the side endless.
      {"subnormal DOUBLE",
       [](TiffBuilder& b) {
         // Type 12 is DOUBLE. Both values are below the smallest normal double.
         b.AddBytes(282, 12, 1, Double(1e-322));
         b.AddBytes(283, 12, 1, Double(1e-310));
       },
       2.834645669, 2.834645669},
  };
  // Every case writes the same res.tif, starting again from a fresh SmallImage, so no tag carries
  // over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b = SmallImage();
    c.add(b);
    std::string path = codectest::WorkPath("res.tif");
    b.Write(path);
    auto file = Open(path);
    double res[2];
    file->GetResolution(res, false);
    EXPECT_NEAR(res[0], c.x, 1e-6);
    EXPECT_NEAR(res[1], c.y, 1e-6);
  }
}

// Both orders are tried, so the main directory must be picked by resolution (2400 against 72) and
// not by its place in the chain. Both directories point at the same strip bytes: 8 bytes for the 8
// x 8 thumbnail and 16 bytes for the 16 x 8 main image.
TEST(TiffImageFile, MainDirectoryHasTheHighestResolution) {
  for (bool thumbnailFirst : {true, false}) {
    TiffBuilder b;
    std::vector<uint8_t> rows(2 * 8, 0x5A);
    uint32_t at = b.AddData(rows);
    auto thumbnail = [&] {
      b.Add(256, 3, {8});
      b.Add(257, 3, {8});
      b.Add(273, 4, {at});
      b.Add(279, 4, {8});
      b.AddBytes(282, 5, 1, Rational(72, 1));
    };
    auto main = [&] {
      b.Add(256, 3, {16});
      b.Add(257, 3, {8});
      b.Add(273, 4, {at});
      b.Add(279, 4, {16});
      b.AddBytes(282, 5, 1, Rational(2400, 1));
    };
    if (thumbnailFirst)
      thumbnail();
    else
      main();
    b.NextDirectory();
    if (thumbnailFirst)
      main();
    else
      thumbnail();
    std::string path = codectest::WorkPath("twodirs.tif");
    b.Write(path);
    auto file = Open(path);
    EXPECT_EQ(file->File().DirectoryCount(), 2);
    EXPECT_EQ(file->Layout().width, 16);
    double res[2];
    // 2400 per inch is 2400 / 25.4, about 94.488 pixels per millimetre, and it comes from the
    // second directory when the thumbnail comes first.
    EXPECT_NEAR(file->GetResolution(res, false)[0], 2400 / 25.4, 1e-9);
  }
}

// PhotometricInterpretation 1 and 2 give polarity -1; 0 and 5 give 0.
TEST(TiffImageFile, PolarityFromPhotometric) {
  for (auto [photometric, polarity] : {std::pair{0, 0}, {1, -1}, {2, -1}, {5, 0}}) {
    TiffBuilder b = SmallImage(nullptr, false, photometric);
    std::string path = codectest::WorkPath("polarity.tif");
    b.Write(path);
    EXPECT_EQ(Open(path)->Polarity(), polarity) << photometric;
  }
}

// Each entry is "(name) c m y k mixMode flags (file)". Names and file names are trimmed of
// surrounding spaces, and &rbr; becomes ')'. So "( Spot &rbr;x )" reads as "Spot )x", and 9.7 in
// the flags place reads as 9.
TEST(TiffImageFile, DocumentNameSeparationList) {
  std::string text =
      "2 3 (Cyan) 1 0 0 0 0 1 ( job_C.tif ) (Magenta) 0 1 0 0 1 2 (list_M.tif) "
      "( Spot &rbr;x ) 0.5 0.25 0 0 0 9.7 (spot.tif)";
  TiffBuilder b = SmallImage();
  b.AddBytes(269, 2, uint32_t(text.size() + 1), WithNul(text));
  std::string path = codectest::WorkPath("list_M.tif");
  b.Write(path);
  auto file = Open(path);
  EXPECT_EQ(file->Separations(), 3);
  // Entry 1 is the one whose file name, list_M.tif, is the name of the opened file.
  EXPECT_EQ(file->SelectedSeparation(), 1);
  EXPECT_EQ(file->File().Main().masterSeparation, 1);
  SeparationRecord s;
  file->GetSepInfo(2, s, true);
  EXPECT_EQ(std::u16string(s.name), u"Spot )x");
  EXPECT_EQ(std::u16string(s.fileName), u"spot.tif");
  EXPECT_DOUBLE_EQ(s.cyan, 0.5);
  EXPECT_DOUBLE_EQ(s.magenta, 0.25);
  EXPECT_EQ(s.flags, 9);
  file->GetSepInfo(1, s, true);
  EXPECT_EQ(s.flags, 3);  // 2 becomes 3
  EXPECT_EQ(s.mixMode, 1);
  file->GetSepInfo(0, s, false);  // the file's own separation
  EXPECT_EQ(std::u16string(s.name), u"Magenta");
  EXPECT_EQ(std::u16string(s.fileName), u"list_M.tif");

  // Without the last file name the whole list is dropped.
  std::string cut = "1 2 (Cyan) 1 0 0 0 0 1 (a.tif) (Magenta) 0 1 0 0 0 1";
  TiffBuilder d = SmallImage();
  d.AddBytes(269, 2, uint32_t(cut.size() + 1), WithNul(cut));
  std::string dpath = codectest::WorkPath("dropped.tif");
  d.Write(dpath);
  auto dropped = Open(dpath);
  EXPECT_EQ(dropped->Separations(), 1);
  EXPECT_EQ(dropped->File().Main().separationCount, 0);
  dropped->GetSepInfo(0, s, true);
  EXPECT_EQ(std::u16string(s.name), u"Mono");
}

TEST(TiffImageFile, XmpPacketOrMadeForTheFile) {
  const std::string packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/tiff</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // Tag 700 holds the XMP packet as BYTE values, and the directory keeps it byte for byte.
  TiffBuilder with = SmallImage();
  with.AddBytes(700, 1, uint32_t(packet.size()),
                std::vector<uint8_t>(packet.begin(), packet.end()));
  std::string path = codectest::WorkPath("xmp.tif");
  with.Write(path);
  auto file = Open(path);
  EXPECT_EQ(file->File().Main().xmp, packet);
  NAMED_OBJECT format(32);
  XMPHandle* handle = file->GetXmp(format);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(format.Name(), "TIFF");
  EXPECT_EQ(XMPHasTextOrigin(handle), 1);
  // A second call hands back the same handle, so the packet is parsed only once per open file.
  EXPECT_EQ(file->GetXmp(format), handle);  // made once

  // Without a packet, a handle is still made, but it has no text origin.
  TiffBuilder without = SmallImage();
  std::string plain = codectest::WorkPath("noxmp.tif");
  without.Write(plain);
  auto other = Open(plain);
  XMPHandle* made = other->GetXmp(format);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(XMPHasTextOrigin(made), 0);
  SeparationRecord s;
  other->GetSepInfo(0, s, false);
  EXPECT_EQ(std::u16string(s.name), u"Mono");
}

// --- separations from the names of files beside the file ---

std::vector<SetPaletteColour> ProcessPalette() {
  // Four process inks, each at 1.0 in its own channel only: Cyan in c, Magenta in m, Yellow in y
  // and Black in k.
  std::vector<SetPaletteColour> p;
  for (const char* n : {"Cyan", "Magenta", "Yellow", "Black"}) {
    SetPaletteColour e;
    e.name = n;
    p.push_back(e);
  }
  p[0].c = p[1].m = p[2].y = p[3].k = 1.0;
  return p;
}

// A separation list names files from inside the file: names that lead out of
// the file's folder are refused when the separation is asked for.
TEST(TiffImageFile, SeparationListNamesStayInTheFolder) {
  std::string text =
      "1 3 (Cyan) 1 0 0 0 0 1 (listout_C.tif) (Magenta) 0 1 0 0 0 1 (../../etc/passwd) "
      "(Yellow) 0 0 1 0 0 1 (/etc/shadow)";
  TiffBuilder b = SmallImage();
  b.AddBytes(269, 2, uint32_t(text.size() + 1), WithNul(text));
  std::string path = codectest::WorkPath("listout_C.tif");
  b.Write(path);
  auto file = Open(path);
  ASSERT_EQ(file->Separations(), 3);
  SeparationRecord s;
  file->GetSepInfo(0, s, true);
  EXPECT_EQ(std::u16string(s.fileName), u"listout_C.tif");
  for (int n : {1, 2}) {
    try {
      file->GetSepInfo(n, s, true);
      ADD_FAILURE() << "separation " << n << " handed out";
    } catch (const ERROR_STRING& e) {
      EXPECT_NE(std::string(e.what()).find("leads outside the folder of"), std::string::npos)
          << e.what();
    }
  }
}

TEST(TiffImageFile, SeparationFilesBesideTheFile) {
  // The palette source is set only around Open, so the names are matched against process colours
  // while the file is opened. It is reset to null afterwards so later tests do not see it.
  SetSeparationPaletteSource(ProcessPalette);
  std::string dir = codectest::WorkPath("sets");
  std::filesystem::create_directories(dir);
  Image small = codectest::MakeBilevel(40, 10);
  for (const char* n : {"job_Black.tif", "job_Cyan.tif", "job_Magenta.tif", "job_116.tif"}) {
    codectest::WriteTiff(dir + "/" + n, small, 10);
  }
  auto file = Open(dir + "/job_Magenta.tif");
  SetSeparationPaletteSource(nullptr);
  ASSERT_EQ(file->Separations(), 4);
  EXPECT_EQ(file->File().Main().masterSeparation, 1);
  EXPECT_EQ(file->SelectedSeparation(), 1);
  // Process colours come first in palette order (Cyan, Magenta, Black), then the name with no
  // palette match (116). The opened Magenta file is therefore index 1 and the master.
  const char16_t* names[] = {u"Cyan", u"Magenta", u"Black", u"116"};
  SeparationRecord s;
  for (int i = 0; i < 4; ++i) {
    file->GetSepInfo(i, s, true);
    EXPECT_EQ(std::u16string(s.name), names[i]) << i;
  }
  file->GetSepInfo(3, s, true);
  EXPECT_EQ(s.flags, 9);
  EXPECT_DOUBLE_EQ(s.magenta, double(0.2f));
  EXPECT_EQ(std::u16string(s.fileName), W(dir + "/job_116.tif"));
  file->GetSepInfo(0, s, false);
  EXPECT_EQ(std::u16string(s.name), u"Magenta");
  NAMED_OBJECT format(32);
  EXPECT_NE(file->GetXmp(format), nullptr);

  // Four process-colour files spelled alike.
  std::string cmyk = codectest::WorkPath("cmyk");
  std::filesystem::create_directories(cmyk);
  for (const char* n : {"scan_C.tif", "scan_M.tif", "scan_Y.tif", "scan_K.tif"}) {
    codectest::WriteTiff(cmyk + "/" + n, small, 10);
  }
  auto scan = Open(cmyk + "/scan_Y.tif");
  ASSERT_EQ(scan->Separations(), 4);
  EXPECT_EQ(scan->File().Main().masterSeparation, 2);
  EXPECT_EQ(scan->SelectedSeparation(), 2);
  scan->GetSepInfo(3, s, true);
  EXPECT_EQ(std::u16string(s.name), u"Black");
  EXPECT_EQ(std::u16string(s.fileName), W(cmyk + "/scan_K.tif"));
  EXPECT_DOUBLE_EQ(s.black, 1.0);
  EXPECT_EQ(s.flags, 1);
}

// --- files that must be refused ---

TEST(TiffImageFile, NotATiffOrMissing) {
  // A text file and an empty file are both refused as an unknown format. A missing file raises
  // ERROR_OS with code 2, the POSIX "no such file" errno.
  std::string text = codectest::WorkPath("text.tif");
  std::ofstream(text) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
  EXPECT_THROW(Open(text), UNKNOWNFORMAT);
  std::string empty = codectest::WorkPath("empty.tif");
  std::ofstream{empty};
  EXPECT_THROW(Open(empty), UNKNOWNFORMAT);
  try {
    Open(codectest::WorkPath("missing.tif"));
    FAIL();
  } catch (const ERROR_OS& e) {
    EXPECT_EQ(e.Code(), 2);
  }
}

// A nextOverride of 0 makes the directory's next offset point back at itself. Any other value is
// passed to Write: 1 << 30 puts a directory past the end of the file, and -1 is used where only
// tags change. A case has either openError, or readError for the reading of block 0.
struct Hostile {
  const char* name;
  std::function<void(TiffBuilder&)> change;  // applied to SmallImage()
  int64_t nextOverride;
  const char* openError;  // null: opens, then reading block 0 fails
  const char* readError;
};

// Turns the outcome of f into text: the ERROR_STRING message, "other: " plus the message for other
// std::exception types, or "no error". Exceptions of any other type still propagate.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERROR_STRING& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

// A failure of the plate at path names it, once (by its path, though the
// file is read through its descriptor).
void ExpectNamesThePlate(const std::string& error, const std::string& path) {
  const size_t at = error.find(path);
  EXPECT_NE(at, std::string::npos) << error;
  if (at != std::string::npos) {
    EXPECT_EQ(error.find(path, at + 1), std::string::npos) << error;
  }
  EXPECT_EQ(error.find("/proc/self/fd"), std::string::npos) << error;
}

// What libtiff makes of a file: refused (no directory) or its depth.
struct LibtiffVerdict {
  bool refused = true;
  int bits = 0;
  std::string photometricLine;  // the directory's line as tiffinfo prints it
};

// Errors and warnings from libtiff are silenced only while TIFFOpen runs, then the previous
// handlers are restored. BitsPerSample falls back to libtiff's default when absent. The
// Photometric line is cut from the printed directory after its 28-character label.
LibtiffVerdict AskLibtiff(const std::string& path) {
  LibtiffVerdict v;
  TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  TIFFSetErrorHandler(errors);
  TIFFSetWarningHandler(warnings);
  if (tif == nullptr) return v;
  v.refused = false;
  uint16_t bits = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  v.bits = bits;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  TIFFPrintDirectory(tif, out, 0);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  size_t at = printed.find("Photometric Interpretation: ");
  if (at != std::string::npos) {
    size_t end = printed.find('\n', at);
    v.photometricLine = printed.substr(at + 28, end - at - 28);
  }
  TIFFClose(tif);
  return v;
}

// A 16 x 4 uncompressed image of one strip whose BitsPerSample entry (and
// SamplesPerPixel, when given) the caller writes.
std::string ImageWithBits(const std::function<void(TiffBuilder&)>& bits, int samples) {
  TiffBuilder b;
  uint32_t at = b.AddData(std::vector<uint8_t>(64, 0x5A));
  b.Add(256, 3, {16});
  b.Add(257, 3, {4});
  bits(b);
  b.Add(259, 3, {1});
  b.Add(262, 3, {1});
  b.Add(273, 4, {at});
  if (samples > 0) b.Add(277, 3, {uint32_t(samples)});
  b.Add(278, 3, {4});
  b.Add(279, 4, {64});
  std::string path = codectest::WorkPath("bits.tif");
  b.Write(path);
  return path;
}

// Little-endian bytes of v. The FLOAT case passes 0x41000000, which is 8.0 in IEEE single
// precision.
std::vector<uint8_t> Le32Bytes(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// BitsPerSample is refused whenever libtiff refuses it, and otherwise read
// as libtiff reads it (the first of a per-sample list).
TEST(TiffImageFile, BitsPerSampleAsLibtiffReadsIt) {
  // Numbers worth tracing: SSHORT 0xFFF8 is -8. LONG 65536 + 8 is 65544. 30000 SHORTs need 60000
  // bytes, more than the file holds. "values differ" has two values, 8 and 16, with no
  // SamplesPerPixel.
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> bits;
    int samples;       // SamplesPerPixel entry, 0: none
    const char* text;  // our error, null: opens
  } cases[] = {
      {"SHORT 1", [](TiffBuilder& b) { b.Add(258, 3, {1}); }, 0, nullptr},
      {"SHORT 8", [](TiffBuilder& b) { b.Add(258, 3, {8}); }, 0, nullptr},
      {"BYTE 8", [](TiffBuilder& b) { b.Add(258, 1, {8}); }, 0, nullptr},
      {"LONG 1", [](TiffBuilder& b) { b.Add(258, 4, {1}); }, 0, nullptr},
      {"SSHORT 8", [](TiffBuilder& b) { b.Add(258, 8, {8}); }, 0, nullptr},
      {"per sample, one sample",
       [](TiffBuilder& b) {
         b.Add(258, 3, {1, 1, 1});
       },
       1, nullptr},
      {"first of the list counts",
       [](TiffBuilder& b) {
         b.Add(258, 3, {1, 8, 8});
       },
       1, nullptr},
      {"RATIONAL", [](TiffBuilder& b) { b.AddBytes(258, 5, 1, Rational(8, 1)); }, 0,
       "BitsPerSample of type 5 is not an integer"},
      {"ASCII", [](TiffBuilder& b) { b.Add(258, 2, {8}); }, 0,
       "BitsPerSample of type 2 is not an integer"},
      {"UNDEFINED", [](TiffBuilder& b) { b.Add(258, 7, {8}); }, 0,
       "BitsPerSample of type 7 is not an integer"},
      {"FLOAT", [](TiffBuilder& b) { b.AddBytes(258, 11, 1, Le32Bytes(0x41000000)); }, 0,
       "BitsPerSample of type 11 is not an integer"},
      {"no value",
       [](TiffBuilder& b) {
         b.AddBytes(258, 3, 0, {8, 0});
       },
       0, "BitsPerSample has 0 values"},
      {"LONG above 16 bits", [](TiffBuilder& b) { b.Add(258, 4, {65536 + 8}); }, 0,
       "BitsPerSample 65544 is out of range"},
      {"negative", [](TiffBuilder& b) { b.Add(258, 8, {0xFFF8}); }, 0,
       "BitsPerSample -8 is out of range"},
      {"zero", [](TiffBuilder& b) { b.Add(258, 3, {0}); }, 0, "Unsupported TIFF bit depth 0"},
      {"fewer values than samples",
       [](TiffBuilder& b) {
         b.Add(258, 3, {8, 8});
       },
       3, "has more than one sample per pixel"},
      {"values differ",
       [](TiffBuilder& b) {
         b.Add(258, 3, {8, 16});
       },
       0, "has more than one sample per pixel"},
      {"list past the end",
       [](TiffBuilder& b) { b.AddBytes(258, 3, 30000, std::vector<uint8_t>(8, 8)); }, 1,
       "holds 60000 bytes, more than the file"},
  };
  // The rule has two parts: each file that opens must have the depth libtiff reports, and each
  // file libtiff refuses must be refused here too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ImageWithBits(c.bits, c.samples);
    const LibtiffVerdict libtiff = AskLibtiff(path);
    std::unique_ptr<TIFFIMAGEFILE> file;
    const std::string error = Thrown([&] { file = Open(path); });
    if (c.text == nullptr) {
      ASSERT_EQ(error, "no error");
      ASSERT_FALSE(libtiff.refused);
      EXPECT_EQ(file->File().Main().bitsPerSample, libtiff.bits);
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      ExpectNamesThePlate(error, path);
    }
    // Every file libtiff refuses is refused here too.
    if (libtiff.refused) {
      EXPECT_NE(error, "no error");
    }
  }
  // Only the main directory's BitsPerSample counts: a thumbnail's that
  // cannot be read does not stop the image.
  TiffBuilder b = SmallImage();
  b.NextDirectory();
  b.Add(256, 3, {4});
  b.Add(257, 3, {1});
  b.AddBytes(258, 3, 30000, std::vector<uint8_t>(8, 8));
  const std::string path = codectest::WorkPath("thumbnail-bits.tif");
  b.Write(path);
  EXPECT_EQ(Thrown([&] { Open(path); }), "no error");
}

// Photometric values the format does not define are refused (libtiff has no
// name for them); every defined one opens with the polarity it had.
TEST(TiffImageFile, PhotometricOutsideTheFormatIsRefused) {
  // These are the PhotometricInterpretation values that open; 1 and 2 give polarity -1 and all the
  // others give 0.
  const int defined[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 32803, 32844, 32845};
  for (int photometric : defined) {
    TiffBuilder b = SmallImage(nullptr, false, photometric);
    std::string path = codectest::WorkPath("photometric.tif");
    b.Write(path);
    std::unique_ptr<TIFFIMAGEFILE> file;
    ASSERT_EQ(Thrown([&] { file = Open(path); }), "no error") << photometric;
    EXPECT_EQ(file->Polarity(), photometric == 1 || photometric == 2 ? -1 : 0) << photometric;
  }
  // libtiff has no name for these values, so it prints them as "number (0xhex)". Our message must
  // match exactly, including the path.
  for (int photometric : {7, 11, 12, 34892, 65535}) {
    TiffBuilder b = SmallImage(nullptr, false, photometric);
    std::string path = codectest::WorkPath("photometric.tif");
    b.Write(path);
    char number[64];
    std::snprintf(number, sizeof number, "%d (0x%x)", photometric, photometric);
    EXPECT_EQ(AskLibtiff(path).photometricLine, number);
    EXPECT_EQ(Thrown([&] { Open(path); }), "TIFF photometric interpretation " +
                                               std::to_string(photometric) + " is not defined in " +
                                               path);
  }
  // No photometric interpretation at all is read as before.
  TiffBuilder none;
  uint32_t at = none.AddData(std::vector<uint8_t>(8, 0));
  none.Add(256, 3, {16});
  none.Add(257, 3, {4});
  none.Add(273, 4, {at});
  none.Add(279, 4, {8});
  std::string path = codectest::WorkPath("photometric.tif");
  none.Write(path);
  EXPECT_EQ(Open(path)->Polarity(), 0);
}

TEST(TiffImageFile, HostileFilesGiveClearErrors) {
  // Worked sizes: RowsPerStrip 1 makes 4 strips but leaves 1 offset and 1 count. 1,000,000 LONG
  // offsets need 4,000,000 bytes. A 1-byte strip cannot hold a 2-byte line. Compression 7 is not
  // implemented here.
  const Hostile cases[] = {
      {"directory chain loops", [](TiffBuilder&) {}, 0, "the directory chain loops", nullptr},
      {"directory past the end", [](TiffBuilder&) {}, 1 << 30, "lies outside the file", nullptr},
      {"zero rows per strip", [](TiffBuilder& b) { b.Add(278, 3, {0}); }, -1,
       "Unsupported TIFF block size", nullptr},
      {"zero tile width",
       [](TiffBuilder& b) {
         b.Add(322, 3, {0});
         b.Add(323, 3, {16});
       },
       -1, "Unsupported TIFF block size", nullptr},
      {"absurd dimensions", [](TiffBuilder& b) { b.Add(256, 4, {1u << 30}); }, -1,
       "Unsupported image size 1073741824x", nullptr},
      {"width beyond 2^31", [](TiffBuilder& b) { b.Add(256, 4, {4000000000u}); }, -1,
       "Unsupported image size 4000000000x", nullptr},
      {"offsets shorter than the blocks", [](TiffBuilder& b) { b.Add(278, 3, {1}); }, -1,
       "has 1 block offsets and 1 byte counts", nullptr},
      {"byte counts missing", [](TiffBuilder& b) { b.Add(279, 4, {}); }, -1,
       "has 1 block offsets and 0 byte counts", nullptr},
      {"strip past the end", [](TiffBuilder& b) { b.Add(273, 4, {100000}); }, -1, nullptr,
       "lies outside the file"},
      {"array past the end",
       [](TiffBuilder& b) { b.AddBytes(273, 4, 1000000, std::vector<uint8_t>(8, 0)); }, -1,
       "holds 4000000 bytes, more than the file", nullptr},
      {"three samples",
       [](TiffBuilder& b) {
         b.Add(258, 3, {8, 8, 8});
         b.Add(277, 3, {3});
       },
       -1, "has more than one sample per pixel", nullptr},
      {"sixteen bits per sample", [](TiffBuilder& b) { b.Add(258, 3, {16}); }, -1,
       "Unsupported TIFF bit depth 16", nullptr},
      {"two items in ImageWidth",
       [](TiffBuilder& b) {
         b.Add(256, 3, {16, 16});
       },
       -1, "Only one item expected in this TIFF tag", nullptr},
      {"DocumentName of type SHORT", [](TiffBuilder& b) { b.Add(269, 3, {1}); }, -1,
       "String type expected in this TIFF tag", nullptr},
      {"unknown compression", [](TiffBuilder& b) { b.Add(259, 3, {7}); }, -1, nullptr,
       "Compression scheme 7 not implemented"},
      {"strip shorter than its lines", [](TiffBuilder& b) { b.Add(279, 4, {1}); }, -1, nullptr,
       "TIFF block 0 holds 1 bytes, too few for line 0"},
      {"PackBits strip cut short",
       [](TiffBuilder& b) {
         b.Add(259, 3, {32773});
         b.Add(279, 4, {1});
       },
       -1, nullptr, "PackBits data ends at line 0 in block 0"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b = SmallImage();
    c.change(b);
    std::string path = codectest::WorkPath("hostile.tif");
    if (c.nextOverride == 0) {
      // The directory's next offset points at the directory itself.
      b.Build();
      b.Write(path, b.directoryOffsets[0]);
    } else {
      b.Write(path, c.nextOverride);
    }
    std::unique_ptr<TIFFIMAGEFILE> file;
    std::string error = Thrown([&] { file = Open(path); });
    if (c.openError != nullptr) {
      EXPECT_NE(error.find(c.openError), std::string::npos) << error;
      ExpectNamesThePlate(error, path);
      continue;
    }
    ASSERT_EQ(error, "no error");
    // The read path goes through ReadBlock, then UnpackBlock, then CreateLineSource. The expected
    // text may come from any of these steps.
    error = Thrown([&] {
      BYTE_BUFFER data;
      file->ReadBlock(0, data);
      std::vector<uint8_t> line(size_t(file->BytesPerBlockLine()));
      LineRecord record{line.data(), 0, nullptr};
      LineTable table{&record, 1, int(line.size())};
      file->UnpackBlock(ImageBlockView{0, data.Data(), data.Size()}, table, 0, false);
      file->CreateLineSource(ImageBlockView{0, data.Data(), data.Size()});
    });
    EXPECT_NE(error.find(c.readError), std::string::npos) << error;
    ExpectNamesThePlate(error, path);
  }
  // A block past the last one.
  const std::string path = codectest::WorkPath("hostile.tif");
  SmallImage().Write(path);
  auto file = Open(path);
  EXPECT_EQ(Thrown([&] {
              BYTE_BUFFER data;
              file->ReadBlock(4, data);
            }),
            "TIFF block 4 does not exist in " + path);
}

TEST(TiffImageFile, TruncatedStripsFailWithTheirTexts) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  struct Case {
    const char* options;
    const char* blockError;
    const char* sourceError;
  };
  const Case cases[] = {
      {"-c g4", "CCITT Group 4 decode error at line", "CCITT Group 4 decode error at line"},
      {"-c g3:2d", "CCITT Group 3 2D decode error at line",
       "CCITT Group 4 2D decode error at line"},
      {"-c g3", "CCITT Group 3 1D decode error at line", "CCITT Group 4 2D decode error at line"},
      {"-c lzw", "LZW decode error in block 0", "LZW decode error"},
      {"-c packbits", "PackBits data ends at line", "PackBits data ends at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string out = codectest::WorkPath("trunc-src.tif");
    // -r 157 puts all 157 rows of Bilevel into block 0. Each encoded block is then cut to half its
    // size, so decoding runs out partway through.
    ASSERT_TRUE(codectest::RunCommand(std::string("tiffcp -r 157 ") + c.options + " " + Source(1) +
                                      " " + out));
    auto file = Open(out);
    BYTE_BUFFER data;
    int size = file->ReadBlock(0, data);
    int cut = size / 2;
    std::vector<std::vector<uint8_t>> storage(
        157, std::vector<uint8_t>(size_t(file->BytesPerBlockLine())));
    std::vector<LineRecord> records(157);
    // Every table record gets its own line buffer, while the line source reuses storage[0] for
    // every line it delivers.
    for (int k = 0; k < 157; ++k) records[size_t(k)].buffer = storage[size_t(k)].data();
    LineTable table{records.data(), 157, file->BytesPerBlockLine()};
    std::string error = Thrown([&] {
      file->UnpackBlock(ImageBlockView{0, data.Data(), cut}, table, 0, false);
    });
    EXPECT_NE(error.find(c.blockError), std::string::npos) << error;
    ExpectNamesThePlate(error, out);
    error = Thrown([&] {
      auto source = file->CreateLineSource(ImageBlockView{0, data.Data(), cut});
      for (int k = 0; k < 157; ++k) source->NextLine(storage[0].data());
    });
    EXPECT_NE(error.find(c.sourceError), std::string::npos) << error;
    ExpectNamesThePlate(error, out);
  }
}

// Grey with alpha as ImageMagick writes it (two samples per pixel, in any
// compression) is refused with the reader's text instead of being read as
// garbled grey lines.
TEST(TiffImageFile, GreyWithAlphaIsRefused) {
  // convert adds an alpha channel to the grey source and writes it in each of three compressions.
  if (!codectest::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* compress : {"None", "LZW", "RLE"}) {
    SCOPED_TRACE(compress);
    std::string out = codectest::WorkPath(std::string("alpha-") + compress + ".tif");
    ASSERT_TRUE(codectest::RunCommand(std::string("convert ") + Source(8) +
                                      " -alpha on -compress " + compress + " " + out));
    std::string error = Thrown([&] { Open(out); });
    EXPECT_NE(error.find("has more than one sample per pixel"), std::string::npos) << error;
  }
  // The same as a hand-made file: SamplesPerPixel 2 without an
  // ExtraSamples tag.
  TiffBuilder b = SmallImage();
  b.Add(258, 3, {8, 8});
  b.Add(277, 3, {2});
  std::string path = codectest::WorkPath("two-samples.tif");
  b.Write(path);
  std::string error = Thrown([&] { Open(path); });
  EXPECT_NE(error.find("has more than one sample per pixel"), std::string::npos) << error;
}

// Opening a TIFF routes the codecs' diagnostics into the program log.
TEST(TiffImageFile, OpeningInstallsTheFormatLogHooks) {
  TiffBuilder b = SmallImage();
  std::string path = codectest::WorkPath("hooks.tif");
  b.Write(path);
  // Only the act of opening is checked here; the file is closed again at once.
  Open(path);
  EXPECT_TRUE(formatLogHooksInstalled());
}

// Lines and blocks come from read windows of the file: whatever the order
// of the reads, and for files larger than one window, every block holds its
// own bytes.
TEST(TiffImageFile, BlocksInAnyOrderAndAcrossReadWindows) {
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  // Each image is about 1 MB, so reading it needs more than one read window.
  static const Image big1 = codectest::MakeBilevel(2100, 4100, 9);  // 1.08 MB
  static const Image big8 = codectest::MakeGrey(1100, 1000, 4);     // 1.1 MB
  struct Case {
    const Image* image;
    const char* options;
  };
  const Case cases[] = {
      {&big1, "-c none -r 7"},
      {&big1, "-c none -t -w 256 -l 64"},
      {&big1, "-c none -f lsb2msb -r 1"},
      {&big8, "-c none -r 3"},
      {&big8, "-c none -t -w 128 -l 32"},
      {&big8, "-c lzw -r 3"},
      {&big8, "-c packbits -t -w 64 -l 64"},
      {&big1, "-c g4 -r 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string source = codectest::WorkPath(c.image == &big1 ? "big1.tif" : "big8.tif");
    if (!std::filesystem::exists(source)) codectest::WriteTiff(source, *c.image, 1000);
    std::string out = codectest::WorkPath("windows.tif");
    ASSERT_TRUE(
        codectest::RunCommand(std::string("tiffcp ") + c.options + " " + source + " " + out));
    // The block count comes from a file that is thrown away; each order then opens out afresh, so
    // no window left by an earlier order is reused.
    const int blocks = Open(out)->BlocksPerSeparation();
    std::vector<int> ascending(static_cast<size_t>(blocks));
    for (int n = 0; n < blocks; ++n) ascending[size_t(n)] = n;
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> shuffled = ascending;
    // A fixed seed makes the shuffled order the same on every run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    std::vector<int> runs;  // short runs in order, from places far apart
    // Seven starts, 3 apart, each stepping by 21, give the order 0, 1, 2, 21, 22, 23, ..., then 3,
    // 4, 5, 24, and so on. Every block appears exactly once, in short ascending runs taken from
    // places far apart.
    for (int start = 0; start < 7; ++start) {
      for (int n = start * 3; n < blocks; n += 21) {
        for (int k = n; k < n + 3 && k < blocks; ++k) runs.push_back(k);
      }
    }
    const std::pair<const char*, const std::vector<int>*> orders[] = {{"ascending", &ascending},
                                                                      {"descending", &descending},
                                                                      {"shuffled", &shuffled},
                                                                      {"runs", &runs}};
    for (const auto& [name, order] : orders) {
      auto file = Open(out);
      ExpectSameImage(tifftest::ReadByBlocksInOrder(*file, *order), *c.image,
                      std::string(c.options) + " " + name);
    }
  }
}

// A line or block already in a read window is not delivered after Close.
TEST(TiffImageFile, NothingIsReadAfterClose) {
  // Block 0 is read before Close, so the read window holds data. Reading block 1 afterwards must
  // still fail with "is closed" instead of handing out those bytes.
  if (!codectest::HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
  for (const char* options : {"-c none -r 4", "-c g4 -r 4"}) {
    SCOPED_TRACE(options);
    std::string out = codectest::WorkPath("closed.tif");
    ASSERT_TRUE(
        codectest::RunCommand(std::string("tiffcp ") + options + " " + Source(1) + " " + out));
    auto file = Open(out);
    BYTE_BUFFER data;
    file->ReadBlock(0, data);
    file->Close();
    std::string error = Thrown([&] { file->ReadBlock(1, data); });
    EXPECT_NE(error.find("is closed"), std::string::npos) << error;
  }
}

// Each byte's bit order is reversed in place, and the count of bytes is returned. For example,
// 0x35 (00110101) becomes 0xAC (10101100).
TEST(TiffImageFile, MapBytesReversesBits) {
  uint8_t bytes[] = {0x01, 0x80, 0xF0, 0x35};
  EXPECT_EQ(mapBytes(bytes, 4), 4);
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[2], 0x0F);
  EXPECT_EQ(bytes[3], 0xAC);
}

}  // namespace
