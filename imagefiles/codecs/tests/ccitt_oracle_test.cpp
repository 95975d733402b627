// CCITT and byte codecs against streams made by libtiff's tools and netpbm,
// and our encoders' output read back by libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

using namespace codectest;

namespace {

// The four CCITT codings DecodeCCITTStrip dispatches on; CheckCCITTFile picks one from the file's
// compression and T4 options.
enum class Coding { kMH, kT41D, kT42D, kT6 };

// Decodes one strip of `lines` lines the way the TIFF line sources do; the
// last line is decoded with the end code check unless noEnd.
std::vector<uint8_t> DecodeCCITTStrip(Coding coding, const std::vector<uint8_t>& strip, int width,
                                      int lines, bool byteAlign, bool noEnd, int* failedLine) {
  int rowBytes = (width + 7) / 8;
  // Rows that are never decoded keep the 0xAA pattern rather than zeros.
  std::vector<uint8_t> out(size_t(rowBytes) * lines, 0xAA);
  // The state starts null and is passed by address to every line call; CCITTFree releases it after
  // the loop. pos is shared so each line continues where the previous one stopped.
  CCITTState* state = nullptr;
  int pos = 0;
  *failedLine = -1;
  for (int y = 0; y < lines; ++y) {
    bool first = y == 0, last = y == lines - 1;
    uint8_t* dst = out.data() + size_t(y) * rowBytes;
    int ok = 0;
    switch (coding) {
      // MH (TIFF compression 2) rows are byte aligned and carry no EOLs, so the 1D decoder gets
      // fixed flags here instead of byteAlign and noEnd.
      case Coding::kMH:
        ok = T41DDecodeLine(&state, dst, width, strip.data(), &pos, int(strip.size()), first, last,
                            true, true, true, false, false);
        break;
      case Coding::kT41D:
        ok = T41DDecodeLine(&state, dst, width, strip.data(), &pos, int(strip.size()), first, last,
                            byteAlign, false, noEnd, false, false);
        break;
      case Coding::kT42D:
        ok = T42DDecodeLine(&state, dst, width, strip.data(), &pos, int(strip.size()), first, last,
                            byteAlign, false, noEnd, false, false, false);
        break;
      case Coding::kT6:
        ok = T6DecodeLine(&state, dst, width, strip.data(), &pos, int(strip.size()), first, last,
                          false, noEnd, false, false, false);
        break;
    }
    // Stops at the first failing line and reports its index; later rows stay unwritten.
    if (!ok) {
      *failedLine = y;
      break;
    }
  }
  CCITTFree(state);
  return out;
}

// An ASSERT failure returns only from this helper, so the first differing row is reported and the
// caller goes on.
void ExpectSameRows(const Image& expected, const std::vector<uint8_t>& rows, int firstRow,
                    int count, const std::string& what) {
  for (int y = 0; y < count; ++y) {
    ASSERT_EQ(0, std::memcmp(expected.Row(firstRow + y),
                             rows.data() + size_t(y) * expected.rowBytes, expected.rowBytes))
        << what << ": row " << firstRow + y;
  }
}

// Decodes every strip of a CCITT TIFF and compares it with the image.
void CheckCCITTFile(const std::string& path, const Image& expected, const std::string& what) {
  RawTiff raw = ReadRawTiff(path);
  ASSERT_EQ(raw.width, expected.width) << what;
  ASSERT_EQ(raw.height, expected.height) << what;
  ASSERT_FALSE(raw.strips.empty()) << what;
  Coding coding;
  // FILLBITS means each EOL ends on a byte boundary, which becomes the decoders' byteAlign.
  bool fill = (raw.t4Options & GROUP3OPT_FILLBITS) != 0;
  // Compression 2 and 4 fix the coding. A Fax3 file is 2D only when its T4 options say so, and 1D
  // otherwise.
  if (raw.compression == COMPRESSION_CCITTRLE)
    coding = Coding::kMH;
  else if (raw.compression == COMPRESSION_CCITTFAX4)
    coding = Coding::kT6;
  else if (raw.t4Options & GROUP3OPT_2DENCODING)
    coding = Coding::kT42D;
  else
    coding = Coding::kT41D;
  ASSERT_TRUE(raw.compression == COMPRESSION_CCITTRLE || raw.compression == COMPRESSION_CCITTFAX3 ||
              raw.compression == COMPRESSION_CCITTFAX4)
      << what << ": compression " << raw.compression;
  // Image rows with 1 = black whatever the file's photometric says.
  Image want = expected;
  // The expected image has 1 = black. For a MINISBLACK file every byte is flipped, and the pad
  // bits are cleared again. With width 2777, 2777 & 7 = 1, and (uint8_t)(0xFF00 >> 1) = 0x80 keeps
  // only the last byte's single pixel.
  if (raw.photometric == PHOTOMETRIC_MINISBLACK) {
    for (auto& b : want.pixels) b = uint8_t(~b);
    if (want.width & 7) {
      for (int y = 0; y < want.height; ++y)
        want.Row(y)[want.rowBytes - 1] &= uint8_t(0xFF00 >> (want.width & 7));
    }
  }
  for (size_t s = 0; s < raw.strips.size(); ++s) {
    int firstRow = int(s) * raw.rowsPerStrip;
    // With 80 rows and 32 per strip, the strips start at 0, 32 and 64, and the last one has 16
    // lines.
    int lines = std::min(raw.rowsPerStrip, raw.height - firstRow);
    int failed = -1;
    // The end codes that libtiff leaves out are not asked for: G3 strips carry no RTC.
    bool noEnd = coding != Coding::kT6;
    std::vector<uint8_t> rows =
        DecodeCCITTStrip(coding, raw.strips[s], raw.width, lines, fill, noEnd, &failed);
    ASSERT_EQ(failed, -1) << what << ": strip " << s << " failed at line " << failed;
    ExpectSameRows(want, rows, firstRow, lines, what + " strip " + std::to_string(s));
  }
}

class CCITTFromLibtiff : public ::testing::TestWithParam<const char*> {};

TEST_P(CCITTFromLibtiff, DecodesEveryLineOfTiffcpOutput) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  // 2777 is not a multiple of 8, so each row ends in a partial byte, and it is wider than 2560,
  // the longest single make-up code.
  Image image = MakeBilevel(2777, 80);
  std::string in = WorkPath("bilevel.tif");
  WriteTiff(in, image, image.height);
  std::string option = GetParam();
  // Hashing the option gives each parameter its own file name without putting ':' into the path.
  std::string out = WorkPath("ccitt-" + std::to_string(std::hash<std::string>()(option)) + ".tif");
  // 32 rows per strip: the last strip is shorter.
  ASSERT_TRUE(RunCommand("tiffcp -c " + option + " -r 32 " + in + " " + out)) << option;
  CheckCCITTFile(out, image, option);
}

INSTANTIATE_TEST_SUITE_P(Options, CCITTFromLibtiff,
                         ::testing::Values("g4", "g3", "g3:1d", "g3:2d", "g3:fill", "g3:2d:fill"));

// Writes compression 2 with libtiff itself, 16 rows per strip. MINISWHITE keeps 1 = black, so
// CheckCCITTFile compares without inverting.
TEST(CCITTFromLibtiff, DecodesModifiedHuffmanWrittenByLibtiff) {
  Image image = MakeBilevel(1500, 40, 7);
  std::string path = WorkPath("rle.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  // TIFFWriteScanline returns 1 on success.
  for (int y = 0; y < image.height; ++y) ASSERT_EQ(TIFFWriteScanline(tif, image.Row(y), y, 0), 1);
  TIFFClose(tif);
  CheckCCITTFile(path, image, "compression 2");
}

TEST(CCITTFromLibtiff, DecodesFaxToolsStreams) {
  if (!HaveTool("pbmtog3") || !HaveTool("fax2tiff")) GTEST_SKIP() << "pbmtog3/fax2tiff missing";
  Image image = MakeBilevel(1728, 48, 3);
  // A raw PBM with the same rows (1 = black).
  std::string pbm = WorkPath("fax.pbm");
  {
    // P4 rows are packed first pixel in the most significant bit with 1 = black, so the image's
    // bytes are written unchanged.
    std::ofstream f(pbm, std::ios::binary);
    f << "P4\n" << image.width << " " << image.height << "\n";
    f.write(reinterpret_cast<const char*>(image.pixels.data()),
            std::streamsize(image.pixels.size()));
  }
  // pbmtog3 writes an EOL before every line and the RTC at the end; with
  // -align8 it puts fill before each EOL so that the EOL ends on a byte
  // boundary. Decode all of it, the RTC included.
  for (std::string align : {"", "-align8"}) {
    std::string g3 = WorkPath("fax.g3");
    ASSERT_TRUE(
        RunCommand("pbmtog3 -nofixedwidth " + align + " " + pbm + " > " + g3 + " 2>/dev/null"));
    std::ifstream f(g3, std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
    ASSERT_FALSE(stream.empty());
    int failed = -1;
    // The whole stream is decoded as one strip of every row. byteAlign follows -align8, and noEnd
    // is false so that the RTC is read as well.
    std::vector<uint8_t> rows = DecodeCCITTStrip(Coding::kT41D, stream, image.width, image.height,
                                                 !align.empty(), false, &failed);
    ASSERT_EQ(failed, -1) << align;
    ExpectSameRows(image, rows, 0, image.height, "pbmtog3 " + align);
  }

  // fax2tiff rewraps the stream as G4 and as 2D and 1D G3. It keeps the six
  // EOLs of the RTC as six more (white) rows.
  std::string g3 = WorkPath("fax.g3");
  // An unaligned stream for fax2tiff to rewrap.
  ASSERT_TRUE(RunCommand("pbmtog3 -nofixedwidth " + pbm + " > " + g3 + " 2>/dev/null"));
  for (std::string option : {"-8", "-6 -a", "-5 -p"}) {
    std::string tif = WorkPath("fax2tiff.tif");
    ASSERT_TRUE(RunCommand("fax2tiff -M -m -X " + std::to_string(image.width) + " " + option +
                           " -o " + tif + " " + g3 + " >/dev/null 2>&1"))
        << option;
    // The extra rows fax2tiff adds for the RTC's EOLs are compared as zero, that is white.
    Image padded = image;
    padded.height = ReadRawTiff(tif).height;
    ASSERT_GE(padded.height, image.height);
    padded.pixels.resize(size_t(padded.rowBytes) * padded.height, 0);
    CheckCCITTFile(tif, padded, "fax2tiff " + option);
  }
}

// Our encoder's output, wrapped in a TIFF, read back by libtiff and by us.
struct EncodeCase {
  // The encoder's coding type and flags, with the TIFF compression and T4 options that describe
  // its output to libtiff.
  int type;
  int flags;
  int compression;
  uint32_t t4Options;
};

class CCITTEncoderRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(CCITTEncoderRoundTrip, LibtiffAndOurDecodersReadIt) {
  const EncodeCase c = GetParam();
  Image image = MakeBilevel(3001, 64, 11);
  CCITTEncodeStream stream;
  stream.Init(c.type, image.width, image.rowBytes, image.height, 0, c.flags, false, false);
  // Three times the raw size plus 64 bytes leaves room even for rows that code longer than they
  // are raw.
  std::vector<uint8_t> out(image.pixels.size() * 3 + 64);
  int outLen = 0;
  ASSERT_TRUE(stream.EncodeLines(image.pixels.data(), int(image.pixels.size()), out.data(),
                                 int(out.size()), &outLen));
  // After the last row the encode stream holds no coder state.
  EXPECT_EQ(stream.state, nullptr);
  out.resize(outLen);
  std::string path = WorkPath("encoded.tif");
  // The T4 options in the TIFF tell libtiff about the 2D coding and fill bits.
  WriteRawTiff(path, image.width, image.height, 1, c.compression, out, c.t4Options);
  Image back = ReadTiffImage(path);
  ASSERT_EQ(back.pixels.size(), image.pixels.size());
  for (int y = 0; y < image.height; ++y) {
    ASSERT_EQ(0, std::memcmp(back.Row(y), image.Row(y), image.rowBytes))
        << "libtiff, type " << c.type << " row " << y;
  }
  CheckCCITTFile(path, image, "our encoder type " + std::to_string(c.type));
}

// The G3 cases use kCCITTNoRTC, matching the TIFF strips CheckCCITTFile decodes with noEnd. MH is
// written byte aligned by type, with no flags.
INSTANTIATE_TEST_SUITE_P(
    Types, CCITTEncoderRoundTrip,
    ::testing::Values(EncodeCase{kCCITTT6, 0, COMPRESSION_CCITTFAX4, 0},
                      EncodeCase{kCCITTT41D, kCCITTNoRTC, COMPRESSION_CCITTFAX3, 0},
                      EncodeCase{kCCITTT41D, kCCITTNoRTC | kCCITTFillBits | kCCITTAlignT4,
                                 COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
                      EncodeCase{kCCITTT42D, kCCITTNoRTC, COMPRESSION_CCITTFAX3,
                                 GROUP3OPT_2DENCODING},
                      EncodeCase{kCCITTT42D, kCCITTNoRTC | kCCITTFillBits | kCCITTAlignT4,
                                 COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
                      EncodeCase{kCCITTMH, 0, COMPRESSION_CCITTRLE, 0}));

// ---------------------------------------------------------------------------
// LZW and PackBits

std::vector<uint8_t> DecodeLZWStrip(const std::vector<uint8_t>& strip, int rowBytes, int lines,
                                    bool predictor, bool* ok) {
  std::vector<uint8_t> rows(size_t(rowBytes) * lines);
  auto* memory = new MemoryStream(strip.data(), int(strip.size()));
  auto* lzw = new LZWDecodeStream(memory, true);
  lzw->Reset(int(strip.size()), 1);
  DecodeStream* top = lzw;
  // With predictor 2, a PredictorStream over the LZW stream undoes the differences per row of
  // rowBytes.
  if (predictor) top = new PredictorStream(lzw, true, rowBytes);
  *ok = true;
  for (int y = 0; y < lines && *ok; ++y) {
    int length = rowBytes;
    *ok = top->Read(rows.data() + size_t(y) * rowBytes, length) && length == rowBytes;
  }
  delete top;
  return rows;
}

void CheckByteCodedFile(const std::string& path, const Image& image, const std::string& what) {
  RawTiff raw = ReadRawTiff(path);
  ASSERT_EQ(raw.width, image.width) << what;
  ASSERT_FALSE(raw.strips.empty()) << what;
  for (size_t s = 0; s < raw.strips.size(); ++s) {
    int firstRow = int(s) * raw.rowsPerStrip;
    int lines = std::min(raw.rowsPerStrip, raw.height - firstRow);
    std::vector<uint8_t> rows;
    if (raw.compression == COMPRESSION_LZW) {
      bool ok = false;
      rows = DecodeLZWStrip(raw.strips[s], image.rowBytes, lines, raw.predictor == 2, &ok);
      ASSERT_TRUE(ok) << what << " strip " << s;
    } else {
      ASSERT_EQ(raw.compression, COMPRESSION_PACKBITS) << what;
      rows.resize(size_t(image.rowBytes) * lines);
      int at = 0;
      for (int y = 0; y < lines; ++y) {
        // Each row is decoded on its own. The return value is the input bytes consumed, so at
        // moves to the next row's codes, and -1 for bad input fails ASSERT_GT.
        int used = PackBitsDecodeBounded(raw.strips[s].data() + at, int(raw.strips[s].size()) - at,
                                         image.rowBytes, rows.data() + size_t(y) * image.rowBytes);
        ASSERT_GT(used, 0) << what << " strip " << s << " line " << y;
        at += used;
      }
    }
    ExpectSameRows(image, rows, firstRow, lines, what + " strip " + std::to_string(s));
  }
}

class ByteCodecsFromLibtiff : public ::testing::TestWithParam<const char*> {};

TEST_P(ByteCodecsFromLibtiff, DecodesEveryLineOfTiffcpOutput) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  std::string option = GetParam();
  for (int bits : {8, 1}) {
    // The 8-bit image covers predictor 2. The 1-bit image, 1203 wide, ends each row in a partial
    // byte.
    if (bits == 1 && option == "lzw:2") continue;  // libtiff has no predictor for 1-bit samples
    Image image = bits == 8 ? MakeGrey(1203, 150) : MakeBilevel(1203, 150);
    std::string in = WorkPath("bytes.tif");
    WriteTiff(in, image, image.height);
    std::string out = WorkPath("bytes-out.tif");
    // 64 rows per strip: several strips, each long enough for 10-, 11- and 12-bit codes.
    ASSERT_TRUE(RunCommand("tiffcp -c " + option + " -r 64 " + in + " " + out)) << option;
    CheckByteCodedFile(out, image, option + " " + std::to_string(bits) + "-bit");
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ByteCodecsFromLibtiff,
                         ::testing::Values("lzw", "lzw:2", "packbits"));

TEST(ByteCodecsFromLibtiff, DecodesTiff2bwOutput) {
  if (!HaveTool("tiff2bw")) GTEST_SKIP() << "tiff2bw missing";
  // An RGB picture turned grey and LZW-coded by tiff2bw; libtiff's own decode
  // of the result is the expected image.
  Image grey = MakeGrey(640, 96, 5);
  std::string rgb = WorkPath("rgb.tif");
  TIFF* tif = TIFFOpen(rgb.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, grey.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, grey.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, grey.height);
  std::vector<uint8_t> line(size_t(grey.width) * 3);
  // The three channels are derived from one grey value. The expected image is libtiff's decode of
  // tiff2bw's output, so the test does not depend on tiff2bw's channel weights.
  for (int y = 0; y < grey.height; ++y) {
    for (int x = 0; x < grey.width; ++x) {
      uint8_t v = grey.Row(y)[x];
      line[3 * x] = v;
      line[3 * x + 1] = uint8_t(255 - v);
      line[3 * x + 2] = uint8_t(v ^ 0x5A);
    }
    ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
  }
  TIFFClose(tif);
  for (const char* option : {"lzw", "lzw:2"}) {
    std::string out = WorkPath("bw.tif");
    ASSERT_TRUE(RunCommand(std::string("tiff2bw -c ") + option + " -r 40 " + rgb + " " + out));
    Image expected = ReadTiffImage(out);
    CheckByteCodedFile(out, expected, std::string("tiff2bw ") + option);
  }
}

TEST(LZWEncoderRoundTrip, LibtiffAndOurStreamsReadIt) {
  for (bool predictor : {false, true}) {
    Image image = MakeGrey(777, 300, 9);
    // Encode differences the buffer in place when the predictor is on, so it gets a copy and
    // image.pixels stays the expected image.
    std::vector<uint8_t> data = image.pixels;  // Encode changes it with the predictor
    std::unique_ptr<LZWEncoder> encoder(createLZWEncoder());
    std::vector<uint8_t> out(lzwMaxEncodedSize(int(data.size())));
    // One Encode and one Flush make a whole strip: a clear first, then the end code and padding.
    encoder->Encode(data.data(), out.data(), int(data.size()), image.rowBytes, predictor);
    int size = encoder->Flush();
    ASSERT_LE(size, int(out.size()));
    out.resize(size);
    std::string path = WorkPath("lzw-ours.tif");
    // The last argument is the TIFF predictor tag, 2 for horizontal differencing and 1 for none.
    WriteRawTiff(path, image.width, image.height, 8, COMPRESSION_LZW, out, 0, predictor ? 2 : 1);
    Image back = ReadTiffImage(path);
    ASSERT_EQ(back.pixels, image.pixels) << "libtiff, predictor " << predictor;
    CheckByteCodedFile(path, image, predictor ? "our lzw:2" : "our lzw");
  }
}

}  // namespace
