// CCITT decoder and encoder behaviour on small hand-made streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

using namespace codectest;

namespace {

// Builds a stream from groups of '0'/'1' characters (blanks ignored),
// padded with 0 bits to whole bytes.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // A new zero byte is opened whenever the bit count reaches a multiple of 8, so the last byte's
    // unused low bits stay 0; for example "101" yields the single byte 0xA0.
    if (n % 8 == 0) out.push_back(0);
    // Bit n goes into bit 7 - (n mod 8) of its byte, most significant bit first.
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Eleven 0 bits and a 1 form the T.4 end-of-line code; two in a row make the T.6 end-of-facsimile
// block.
const std::string kEOL = "000000000001";

struct Line {
  std::vector<uint8_t> bytes;
  int result;
};

TEST(CCITTDecode, T6LinesAgainstTheReferenceLine) {
  // Width 16. Line 1: horizontal white 3 black 5 (a1 = 3, a2 = 8), then V0 to
  // b1 = width. Line 2: V0 (3), VR1 (9), V0 (16).
  std::vector<uint8_t> src = Bits(
      "001 1000 0011 1"  // H W3 B5, V0
      "1 011 1"          // V0 VR1 V0
      + kEOL + kEOL);
  uint8_t line[2];
  CCITTState* state = nullptr;
  int pos = 0;
  // Empties the collected messages first, so the emptiness check at the end sees only what these
  // two calls report.
  TakeErrors();
  // The first of the seven flags marks the first line, which starts a new state against an
  // all-white reference line; the second flag marks the last line.
  ASSERT_EQ(1, T6DecodeLine(&state, line, 16, src.data(), &pos, int(src.size()), true, false, false,
                            false, false, false, false));
  EXPECT_EQ(line[0], 0x1F);  // 000 11111
  EXPECT_EQ(line[1], 0x00);
  ASSERT_EQ(1, T6DecodeLine(&state, line, 16, src.data(), &pos, int(src.size()), false, true, false,
                            false, false, false, false));
  EXPECT_EQ(line[0], 0x1F);
  EXPECT_EQ(line[1], 0x80);  // black 3..8 (VR1 of b1 = 8)
  // After the last line and its EOFB, the decoder frees the state and nulls the pointer, so no
  // CCITTFree is needed here.
  EXPECT_EQ(state, nullptr);
  // 12 + 5 + 24 = 41 bits fill six bytes, so the last bit read sits in byte 5.
  EXPECT_EQ(pos, int(src.size()) - 1);  // the byte holding the last bit read
  EXPECT_TRUE(TakeErrors().empty());
}

// Decodes a T.6 stream line by line; returns the lines that decoded, their
// bytes and the final load position.
struct Decoded {
  // Lines that decoded before the first failing one.
  int lines = 0;
  std::vector<uint8_t> bytes;
  // Load position the decoder leaves behind after the last call.
  int pos = 0;
};
// Calls T6DecodeLine once per row, flagging the first and last rows, and stops at the first row
// that returns 0, so a damaged stream yields a short result instead of further rows.
Decoded DecodeT6ByLines(const std::vector<uint8_t>& code, int width, int lines, bool byteAlign,
                        bool noEOFB, bool invert) {
  Decoded d;
  // Rows are whole bytes: width 3001 gives (3001 + 7) / 8 = 376 bytes per row.
  const size_t rowBytes = size_t(width + 7) / 8;
  std::vector<uint8_t> line(rowBytes);
  CCITTState* state = nullptr;
  for (int y = 0; y < lines; ++y) {
    if (!T6DecodeLine(&state, line.data(), width, code.data(), &d.pos, int(code.size()), y == 0,
                      y == lines - 1, byteAlign, noEOFB, invert, false, false)) {
      break;
    }
    d.bytes.insert(d.bytes.end(), line.begin(), line.end());
    ++d.lines;
  }
  // A failed line leaves the state allocated (the tests below assert this), so it is released
  // here.
  CCITTFree(state);
  return d;
}

// Decodes the same stream through T6DecodeLines, which asks a callback for each row's address and
// returns how many rows it decoded.
Decoded DecodeT6AsBlock(const std::vector<uint8_t>& code, int width, int lines, bool byteAlign,
                        bool noEOFB, bool invert) {
  Decoded d;
  const size_t rowBytes = size_t(width + 7) / 8;
  // Prefilled with 0xA5, so any byte of a decoded row that the block decoder skipped would differ
  // from the line decoder's output.
  std::vector<uint8_t> all(rowBytes * size_t(lines), 0xA5);
  struct Out {
    uint8_t* base;
    size_t rowBytes;
    // Turns row k into base + k * rowBytes; the decoder passes the Out object back as self.
    static uint8_t* At(void* self, int k) {
      auto* o = static_cast<Out*>(self);
      return o->base + size_t(k) * o->rowBytes;
    }
  } out{all.data(), rowBytes};
  CCITTState* state = nullptr;
  d.lines = T6DecodeLines(&state, &Out::At, &out, width, code.data(), &d.pos, int(code.size()),
                          lines, lines, byteAlign, noEOFB, invert);
  CCITTFree(state);
  // Only the rows reported as decoded are kept, so the leftover 0xA5 rows of a failed decode are
  // not compared.
  d.bytes.assign(all.begin(), all.begin() + std::ptrdiff_t(rowBytes * size_t(d.lines)));
  return d;
}

TEST(CCITTDecode, T6BlockDecodingAgreesWithTheLineDecoder) {
  struct Case {
    int width, height, flags;
    bool invert;
    int damageAt;  // -1: none; otherwise a byte of the code to flip
  };
  // The widths 1, 63, 64, 65 and 3001 fall on and around 64-bit and byte boundaries, each with a
  // different alignment/EOFB flag mix or polarity; the last two cases damage the coded stream.
  const Case cases[] = {
      {1, 9, 0, false, -1},
      {63, 20, kCCITTNoEOFB, false, -1},
      {64, 20, 0, true, -1},
      {65, 20, kCCITTAlignT6, false, -1},
      {256, 64, kCCITTNoEOFB, false, -1},
      {3001, 24, kCCITTAlignT6 | kCCITTNoEOFB, true, -1},
      {256, 64, kCCITTNoEOFB, false, 300},
      {3001, 24, 0, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " flags " << c.flags
                                      << " damage " << c.damageAt);
    Image image = MakeBilevel(c.width, c.height, 3);
    CCITTEncodeStream stream;
    stream.Init(0, image.width, image.rowBytes, image.height, 0, c.flags, false, true);
    // Three times the raw size plus 64 bytes of room; EncodeLines returns false when the code does
    // not fit.
    std::vector<uint8_t> code(image.pixels.size() * 3 + 64);
    int len = 0;
    ASSERT_TRUE(stream.EncodeLines(image.pixels.data(), int(image.pixels.size()), code.data(),
                                   int(code.size()), &len));
    // Trimmed to the coded length, so the decoders see exactly the stream.
    code.resize(size_t(len));
    if (c.damageAt >= 0) {
      ASSERT_LT(size_t(c.damageAt), code.size());
      // XOR with 0x5A flips four bits of one byte.
      code[size_t(c.damageAt)] ^= 0x5A;
    }
    // The decoders take as booleans what the encoder took as flag bits.
    const bool byteAlign = (c.flags & kCCITTAlignT6) != 0;
    const bool noEOFB = (c.flags & kCCITTNoEOFB) != 0;
    TakeErrors();
    Decoded byLines = DecodeT6ByLines(code, c.width, c.height, byteAlign, noEOFB, c.invert);
    const std::vector<std::string> lineErrors = TakeErrors();
    Decoded block = DecodeT6AsBlock(code, c.width, c.height, byteAlign, noEOFB, c.invert);
    EXPECT_EQ(block.lines, byLines.lines);
    EXPECT_EQ(block.pos, byLines.pos);
    EXPECT_EQ(block.bytes, byLines.bytes);
    // Both paths must also report the same messages in the same order.
    EXPECT_EQ(TakeErrors(), lineErrors);
    if (c.damageAt < 0) {
      EXPECT_EQ(block.lines, c.height);
      // Only the plain decode is compared with the source pixels.
      if (!c.invert) {
        EXPECT_EQ(block.bytes, image.pixels);
      }
    } else {
      // A flipped byte must stop decoding before the last row.
      EXPECT_LT(block.lines, c.height);
    }
  }
}

TEST(CCITTDecode, T6LastLineWithoutEOFBFailsAndKeepsThePosition) {
  // Each 1 is a V0 code against an all-white reference, so each line is all white at width 8; the
  // stream ends after two bits, with no EOFB.
  std::vector<uint8_t> src = Bits("1 1");  // two all-white lines, no EOFB
  uint8_t line[1];
  CCITTState* state = nullptr;
  int pos = 0;
  ASSERT_EQ(1, T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false, false,
                            false, false, false, false));
  // Kept to show that a failed last line does not advance the position.
  int before = pos;
  // The last-line flag makes the decoder require an EOFB, which is absent, so the call fails.
  EXPECT_EQ(0, T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), false, true, false,
                            false, false, false, false));
  EXPECT_EQ(pos, before);
  ASSERT_NE(state, nullptr);  // kept for the caller
  // The same line decodes when the EOFB is not asked for.
  EXPECT_EQ(1, T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), false, true, false,
                            true, false, false, false));
  EXPECT_EQ(state, nullptr);
}

TEST(CCITTDecode, T6EOFBMayFollowSevenFillBits) {
  // 0 and 7 zero bits between the data and the EOFB are accepted as fill; 8 are refused.
  for (int fill : {0, 7, 8}) {
    std::vector<uint8_t> src = Bits("1" + std::string(fill, '0') + kEOL + kEOL);
    uint8_t line[1];
    CCITTState* state = nullptr;
    int pos = 0;
    int ok = T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, true, false,
                          false, false, false, false);
    EXPECT_EQ(ok, fill <= 7 ? 1 : 0) << fill;
    // The refused case leaves a state to release.
    CCITTFree(state);
  }
}

TEST(CCITTDecode, RunningOutOfInputFailsTheLineAndResumesWithMoreInput) {
  // Two lines: white 3 black 5 (horizontal, V0) and all white again.
  std::vector<uint8_t> full = Bits("001 1000 0011  001 10011 0000110111" + kEOL + kEOL);
  uint8_t line[1];
  CCITTState* state = nullptr;
  int pos = 0;
  TakeErrors();
  // Only one byte: the first line needs 11 bits.
  EXPECT_EQ(0, T6DecodeLine(&state, line, 8, full.data(), &pos, 1, true, false, false, false, false,
                            false, false));
  // The position is unchanged and the state is kept, so the caller can retry once more bytes are
  // available.
  EXPECT_EQ(pos, 0);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(TakeErrors().empty());  // running short is not a coding error
  // With all the bytes the same call succeeds (first line again: a new state).
  ASSERT_EQ(1, T6DecodeLine(&state, line, 8, full.data(), &pos, int(full.size()), true, false,
                            false, false, false, false, false));
  // White 3 then black 5: 00011111.
  EXPECT_EQ(line[0], 0x1F);
  ASSERT_EQ(1, T6DecodeLine(&state, line, 8, full.data(), &pos, int(full.size()), false, true,
                            false, false, false, false, false));
  EXPECT_EQ(line[0], 0x00);
}

TEST(CCITTDecode, T4FillBeforeEOLNeedsTheFillFlag) {
  // EOL preceded by four fill bits, then an all-white line of 8 (10011).
  std::vector<uint8_t> src = Bits("0000" + kEOL + "10011");
  uint8_t line[1];
  CCITTState* state = nullptr;
  int pos = 0;
  TakeErrors();
  // The third flag (fill) is false, so the four 0 bits before the EOL make the EOL unreadable.
  EXPECT_EQ(0, T41DDecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false,
                              false, false, true, false, false));
  EXPECT_TRUE(ErrorsContain(TakeErrors(), "T41DDecodeLine: unable to read EOL code\n"));
  // The failure keeps the position.
  EXPECT_EQ(pos, 0);
  // With fill allowed (byte-aligned lines, TIFF's fill flag) it decodes.
  EXPECT_EQ(1, T41DDecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false, true,
                              false, true, false, false));
  EXPECT_EQ(line[0], 0x00);
  // Any amount of fill, here enough to put the EOL's 1 at the end of a
  // 64-bit load.
  for (int zeros : {52, 53, 60, 100}) {
    std::vector<uint8_t> longer = Bits(std::string(zeros, '0') + kEOL + "10011");
    // Each stream is decoded from its start with the same state and the first-line flag set.
    pos = 0;
    EXPECT_EQ(1, T41DDecodeLine(&state, line, 8, longer.data(), &pos, int(longer.size()), true,
                                false, true, false, true, false, false))
        << zeros;
  }
  CCITTFree(state);
}

TEST(CCITTDecode, T42DTagBitChoosesTheCoding) {
  // Line 1: EOL+1, 1D: white 2 (0111) black 6 (0010). Line 2: EOL+0, 2D: V0 V0.
  // Then the RTC: six EOL+1.
  std::string rtc;
  // Each of the six RTC EOLs carries a 1 tag bit.
  for (int i = 0; i < 6; ++i) rtc += kEOL + "1";
  std::vector<uint8_t> src = Bits(kEOL + "1 0111 0010" + kEOL + "0 1 1" + rtc);
  uint8_t line[1];
  CCITTState* state = nullptr;
  int pos = 0;
  ASSERT_EQ(1, T42DDecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false,
                              false, false, false, false, false, false));
  // White 2 then black 6: 00111111.
  EXPECT_EQ(line[0], 0x3F);
  ASSERT_EQ(1, T42DDecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), false, true,
                              false, false, false, false, false, false));
  EXPECT_EQ(line[0], 0x3F);
  // The RTC after the last line is consumed and the state freed.
  EXPECT_EQ(state, nullptr);
}

TEST(CCITTDecode, OneDimensionalLineLongerThanTheWidth) {
  // Width 8, no EOL: white 5 (1100), black 5 (0011) pass the width while input remains.
  std::vector<uint8_t> src = Bits("1100 0011 10011 0000000000 00000000 00000000 00000000");
  uint8_t line[1] = {0x5A};
  CCITTState* state = nullptr;
  int pos = 0;
  TakeErrors();
  EXPECT_EQ(0, T41DDecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false,
                              false, true, true, false, false));
  std::vector<std::string> errors = TakeErrors();
  // 5 + 5 = 10 decoded pixels against width 8, as the warning reports.
  EXPECT_TRUE(ErrorsContain(errors, "mhdecode: warning: linelen: 10; expected: 8\n"));
  EXPECT_TRUE(ErrorsContain(errors, "T41DDecodeLine: warning: unable to write output\n"));
  EXPECT_EQ(line[0], 0x5A);  // nothing written
  EXPECT_EQ(pos, 0);
  CCITTFree(state);
}

TEST(CCITTDecode, LongRunsUseRepeatedMakeUpCodes) {
  // Width 6000: white 2560 + 2560 + 832 + 48 = 6000.
  const std::string m2560 = "000000011111";
  // The make-up codes 2560, 2560 and 832 are followed by the terminating code for white 48, which
  // ends the run at 6000.
  std::vector<uint8_t> src = Bits(m2560 + m2560 + "011010010" + "00001011");
  // 750 bytes are exactly 6000 pixels; prefilled with 0xFF, so every byte must be overwritten with
  // white.
  std::vector<uint8_t> line(750, 0xFF);
  CCITTState* state = nullptr;
  int pos = 0;
  ASSERT_EQ(1, T41DDecodeLine(&state, line.data(), 6000, src.data(), &pos, int(src.size()), true,
                              true, false, true, true, false, false));
  for (uint8_t b : line) ASSERT_EQ(b, 0);
}

TEST(CCITTDecode, CodingErrorsFailWithTheirMessages) {
  struct Case {
    std::string bits;
    const char* message;
  } cases[] = {
      {"0000001 1111", "getnextmmrcode: decoding error\n"},       // extension code
      {"0000000000000000", "getnextmmrcode: decoding error\n"},   // no mode code
      {"001 000000000001 1111", "nextmhcode: decoding error\n"},  // EOL inside a run
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src = Bits(c.bits);
    // Four 0xFF bytes after the code keep input available, so each failure is a coding error and
    // not a shortage of input.
    src.resize(src.size() + 4, 0xFF);
    uint8_t line[1];
    CCITTState* state = nullptr;
    int pos = 0;
    TakeErrors();
    EXPECT_EQ(0, T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false,
                              false, false, false, false, false))
        << c.bits;
    EXPECT_TRUE(ErrorsContain(TakeErrors(), c.message)) << c.bits;
    // The failure keeps the position at 0.
    EXPECT_EQ(pos, 0);
    CCITTFree(state);
  }
}

TEST(CCITTDecode, ChangingElementLeftOfA0IsRefused) {
  // Reference line: black 4..5 (H white 4, black 2; V0). Current line: V0
  // (a1 = 4), then VL3 against b1 = 6: a1 = 3, left of a0 = 4.
  std::vector<uint8_t> src = Bits("001 1011 11 1  1 0000010 1111");
  uint8_t line[2];
  CCITTState* state = nullptr;
  int pos = 0;
  ASSERT_EQ(1, T6DecodeLine(&state, line, 16, src.data(), &pos, int(src.size()), true, false, false,
                            false, false, false, false));
  // Pixels 4 and 5 black: 00001100.
  EXPECT_EQ(line[0], 0x0C);
  TakeErrors();
  EXPECT_EQ(0, T6DecodeLine(&state, line, 16, src.data(), &pos, int(src.size()), false, false,
                            false, false, false, false, false));
  EXPECT_TRUE(ErrorsContain(TakeErrors(), "mmrdecode: error: changing element 3 left of 4\n"));
  CCITTFree(state);
}

TEST(CCITTDecode, DebugOutputOfAFailedT6Line) {
  std::vector<uint8_t> src = Bits("0000001 1111");
  uint8_t line[1];
  CCITTState* state = nullptr;
  int pos = 0;
  TakeErrors();
  // The sixth flag turns on debug output, which adds state counters and a hex dump to the warning.
  EXPECT_EQ(0, T6DecodeLine(&state, line, 8, src.data(), &pos, int(src.size()), true, false, false,
                            false, false, true, false));
  std::vector<std::string> errors = TakeErrors();
  EXPECT_TRUE(ErrorsContain(errors, "T6DecodeLine: warning: unable to decode line\n"));
  ASSERT_GE(errors.size(), 4u);
  // The counters message sits third from the end; rfind at position 0 checks only its prefix.
  EXPECT_EQ(errors[errors.size() - 3].rfind("T6DecodeLine: TEMPBC=0 TEMPMAXBC=2 TEMPBITC=0", 0),
            0u);
  // The two source bytes, 0x03 0xE0 from "0000001 1111", appear between XX entries.
  EXPECT_EQ(errors.back(), "XX XX XX XX XX XX XX XX  3 E0 XX XX XX XX XX XX \n");
  CCITTFree(state);
}

TEST(CCITTWriteLine, WritesRunsAndRefusesBadLists) {
  uint8_t line[2] = {0, 0};
  // Changing positions ended by -1: black from 1 up to 3 and from 9 to the width.
  const int runs[] = {1, 3, 9, -1};
  ASSERT_TRUE(CCITTWriteLine(line, 12, runs, false, false));
  // Pixels 1 and 2 black: 01100000; pixels 9, 10 and 11 give 01110000 in the second byte.
  EXPECT_EQ(line[0], 0x60);  // black 1..3, 9..12
  EXPECT_EQ(line[1], 0x70);
  // The fourth argument writes the complement within the 12 pixels: ~0x60 = 0x9F, and only pixel 8
  // is set in the second byte.
  ASSERT_TRUE(CCITTWriteLine(line, 12, runs, true, false));
  EXPECT_EQ(line[0], 0x9F);
  EXPECT_EQ(line[1], 0x80);  // padding bits stay 0
  const int beyond[] = {3, 13, -1};
  const int backwards[] = {5, 3, -1};
  line[0] = 0x55;
  // 13 lies past width 12, and 5 then 3 goes backwards; both lists are refused without writing, as
  // the unchanged 0x55 shows.
  EXPECT_FALSE(CCITTWriteLine(line, 12, beyond, false, false));
  EXPECT_FALSE(CCITTWriteLine(line, 12, backwards, false, false));
  EXPECT_EQ(line[0], 0x55);
  EXPECT_TRUE(CCITTWriteLine(nullptr, 12, runs, false, true));
}

// ---------------------------------------------------------------------------
// Encoder

TEST(CCITTEncode, WhiteTileOfTheTileManagerStream) {
  // 512 rows of 512 white pixels, 64 bytes each.
  std::vector<uint8_t> tile(64 * 512, 0);
  CCITTEncodeStream stream;
  stream.Init(0, 512, 64, -1, 512, 0, true, true);
  std::vector<uint8_t> out(5 * tile.size());
  for (int round = 0; round < 2; ++round) {  // the state lives on from tile to tile
    int len = 0;
    ASSERT_TRUE(
        stream.EncodeLines(tile.data(), int(tile.size()), out.data(), int(out.size()), &len));
    // 512 one-bit V0 codes fill 64 bytes, then the 24-bit EOFB 000000000001 000000000001 packs as
    // 0x00 0x10 0x01: 67 bytes.
    ASSERT_EQ(len, 67);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0xFF) << i;  // 512 V0 codes
    EXPECT_EQ(out[64], 0x00);
    EXPECT_EQ(out[65], 0x10);
    EXPECT_EQ(out[66], 0x01);
    // The encoder keeps its state between calls; Release frees it and nulls the pointer.
    ASSERT_NE(stream.state, nullptr);
  }
  stream.Release();
  EXPECT_EQ(stream.state, nullptr);
}

TEST(CCITTEncode, TooSmallCapacityFailsWithoutWritingPastIt) {
  Image image = MakeBilevel(512, 512, 2);
  CCITTEncodeStream stream;
  stream.Init(0, 512, 64, -1, 512, 0, true, true);
  // 16 guard bytes of 0xEE after the 1000 bytes passed as capacity show any write past it.
  std::vector<uint8_t> out(1000 + 16, 0xEE);
  int len = 0;
  EXPECT_FALSE(
      stream.EncodeLines(image.pixels.data(), int(image.pixels.size()), out.data(), 1000, &len));
  // On failure len still exceeds the capacity, and the state is released.
  EXPECT_GT(len, 1000);
  for (int i = 1000; i < 1016; ++i) EXPECT_EQ(out[i], 0xEE);
  EXPECT_EQ(stream.state, nullptr);
}

TEST(CCITTEncode, FillBitsEndEveryEOLOnAByteBoundary) {
  uint8_t white = 0;
  CCITTEncodeStream stream;
  // kCCITTFillBits pads before each EOL, so the EOL's final 1 ends a byte.
  stream.Init(1, 8, 1, 1, 0, kCCITTFillBits, false, false);
  uint8_t out[32];
  int len = 0;
  ASSERT_TRUE(stream.EncodeLines(&white, 1, out, sizeof out, &len));
  // EOL, white 8 (10011), then six EOLs, each with its fill.
  const uint8_t expected[] = {0x00, 0x01, 0x98, 0x00, 0x01, 0x00, 0x01, 0x00,
                              0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
  // Two bytes for the first EOL, 0x98 for 10011 and the next EOL's first zeros, then two bytes per
  // EOL: 15 in all.
  ASSERT_EQ(len, int(sizeof expected));
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof expected));
  EXPECT_EQ(stream.state, nullptr);
  // And it decodes with the fill flag, RTC included.
  CCITTState* state = nullptr;
  int pos = 0;
  uint8_t line = 0xFF;
  // First and last line in one call with the fill flag on; the last-line flag makes the decoder
  // read the RTC.
  EXPECT_EQ(1, T41DDecodeLine(&state, &line, 8, out, &pos, len, true, true, true, false, false,
                              false, false));
  EXPECT_EQ(line, 0);
}

TEST(CCITTEncode, ModifiedHuffmanDecodesAlignedWithoutEOLs) {
  Image image = MakeBilevel(3001, 32, 4);
  CCITTEncodeStream stream;
  stream.Init(3, image.width, image.rowBytes, image.height, 0, 0, false, false);
  std::vector<uint8_t> out(image.pixels.size() * 3);
  int len = 0;
  ASSERT_TRUE(stream.EncodeLines(image.pixels.data(), int(image.pixels.size()), out.data(),
                                 int(out.size()), &len));
  CCITTState* state = nullptr;
  int pos = 0;
  std::vector<uint8_t> line(image.rowBytes);
  for (int y = 0; y < image.height; ++y) {
    // Each row is decoded with its alignment flags set and compared byte for byte with the source
    // row.
    ASSERT_EQ(1, T41DDecodeLine(&state, line.data(), image.width, out.data(), &pos, len, y == 0,
                                y == image.height - 1, true, true, true, false, false))
        << y;
    ASSERT_EQ(0, std::memcmp(line.data(), image.Row(y), image.rowBytes)) << y;
  }
  // After the last row, pos is the byte holding the last bit read, so len - 1.
  EXPECT_EQ(pos, len - 1);
}

TEST(CCITTEncode, KGroupsStartOneDimensionalLinesAndEndWithRTC) {
  Image image = MakeBilevel(100, 8, 6);
  CCITTEncodeStream stream;
  // Eight rows coded in groups of 4 lines.
  stream.Init(2, 100, image.rowBytes, 8, 4, 0, true, true);
  std::vector<uint8_t> out(4096);
  int len = 0;
  ASSERT_TRUE(stream.EncodeLines(image.pixels.data(), int(image.pixels.size()), out.data(),
                                 int(out.size()), &len));
  // Two groups of four lines, each ending with an RTC and padding.
  CCITTState* state = nullptr;
  int pos = 0;
  std::vector<uint8_t> line(image.rowBytes);
  for (int group = 0; group < 2; ++group) {
    for (int y = 0; y < 4; ++y) {
      ASSERT_EQ(1, T42DDecodeLine(&state, line.data(), 100, out.data(), &pos, len, y == 0, y == 3,
                                  false, false, false, false, false, false))
          << group << " " << y;
      ASSERT_EQ(0, std::memcmp(line.data(), image.Row(group * 4 + y), image.rowBytes));
    }
    pos += 1;  // past the byte that holds the last bit of the group
  }
  // Two groups consume the whole stream.
  EXPECT_EQ(pos, len);
}

}  // namespace
