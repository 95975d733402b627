// LZW streams, encoder and PackBits on small hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

using namespace codectest;

namespace {

// Packs codes of the given widths, most significant bit first.
std::vector<uint8_t> Codes(const std::vector<std::pair<int, int>>& codes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | uint32_t(code);
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
    acc &= (1u << bits) - 1;
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

std::vector<uint8_t> Encode(std::vector<uint8_t> data, int rowLength = 0, bool predictor = false) {
  std::unique_ptr<LZWEncoder> encoder(createLZWEncoder());
  std::vector<uint8_t> out(lzwMaxEncodedSize(int(data.size())));
  encoder->Encode(data.data(), out.data(), int(data.size()), rowLength, predictor);
  int size = encoder->Flush();
  EXPECT_LE(size, int(out.size()));
  out.resize(size);
  return out;
}

// Reads `want` bytes through a memory + LZW chain; returns what came and the result.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& coded, int want, bool* ok) {
  LZWDecodeStream lzw(new MemoryStream(coded.data(), int(coded.size())), true);
  lzw.Reset(int(coded.size()), 1);
  std::vector<uint8_t> out(want);
  int length = want;
  *ok = lzw.Read(out.data(), length);
  out.resize(length);
  return out;
}

TEST(LZW, EncodeAndFlushOfNothingWritesClearEndAndPadding) {
  std::unique_ptr<LZWEncoder> encoder(createLZWEncoder());
  uint8_t out[8] = {};
  EXPECT_EQ(encoder->Encode(nullptr, out, 0, 0, false), 1);  // one whole byte of the clear code
  EXPECT_EQ(encoder->Flush(), 3);
  EXPECT_EQ(out[0], 0x80);  // 100000000 100000001 000000
  EXPECT_EQ(out[1], 0x40);
  EXPECT_EQ(out[2], 0x40);
}

TEST(LZW, RoundTripsAcrossEveryCodeWidthAndTableReset) {
  std::mt19937 rng(42);
  for (int size : {1, 2, 3, 511, 70000, 300000}) {
    std::vector<uint8_t> data(size);
    // Mostly random bytes from a small alphabet: the table fills and is reset several times.
    for (auto& b : data) b = uint8_t(rng() % 5 == 0 ? rng() : rng() % 4);
    std::vector<uint8_t> coded = Encode(data);
    EXPECT_LE(int(coded.size()), lzwMaxEncodedSize(size));
    bool ok = false;
    EXPECT_EQ(Decode(coded, size, &ok), data) << size;
    EXPECT_TRUE(ok);
    // Reading past the data meets the end code: false, with every byte delivered.
    std::vector<uint8_t> more = Decode(coded, size + 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(int(more.size()), size);
  }
}

TEST(LZW, WorstCaseOutputStaysWithinTheMaximum) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(200000);
  for (auto& b : data) b = uint8_t(rng());
  std::vector<uint8_t> coded = Encode(data);
  EXPECT_LE(int(coded.size()), lzwMaxEncodedSize(int(data.size())));
}

TEST(LZW, CodeEqualToTheNextCodeDecodes) {
  // "aaaaaa": a, then code 258 (= next code: "aa") before it is in the table, then 259 ("aaa").
  std::vector<uint8_t> coded = Codes({{256, 9}, {'a', 9}, {258, 9}, {259, 9}, {257, 9}});
  bool ok = false;
  std::vector<uint8_t> out = Decode(coded, 6, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaaaa");
}

TEST(LZW, CodesWidenAfterEntry510) {
  // 253 literal codes after the first fill the table up to entry 510 (next
  // code 511): the code after them is read with 10 bits.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  std::string expected;
  for (int i = 0; i < 254; ++i) {
    codes.push_back({i & 0x7F, 9});
    expected += char(i & 0x7F);
  }
  codes.push_back({'z', 10});
  codes.push_back({257, 10});
  expected += 'z';
  std::vector<uint8_t> coded = Codes(codes);
  bool ok = false;
  std::vector<uint8_t> out = Decode(coded, int(expected.size()), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  // Read as 9 bits the same stream would not give the 'z'.
  codes[codes.size() - 2].second = 9;
  codes.back().second = 9;
  out = Decode(Codes(codes), int(expected.size()), &ok);
  EXPECT_NE(std::string(out.begin(), out.end()), expected);
}

TEST(LZW, BadStreamsStopWithAnError) {
  struct Case {
    std::vector<std::pair<int, int>> codes;
    int want;
    int delivered;
    const char* message;
  } cases[] = {
      {{{256, 9}, {'a', 9}, {300, 9}}, 4, 1, "LZWDecode: invalid code 300 (next code 258)\n"},
      {{{256, 9}, {258, 9}}, 2, 0, "LZWDecode: invalid code 258 after clear\n"},
      {{{256, 9}, {'a', 9}, {257, 9}}, 4, 1, nullptr},  // ends early
      {{{256, 9}, {'a', 9}, {'b', 9}}, 4, 2, nullptr},  // input ends
      {{{'a', 9}, {'b', 9}, {258, 9}}, 4, 4, nullptr},  // no clear code first: still a byte
      {{{260, 9}}, 1, 0, "LZWDecode: invalid code 260 after clear\n"},  // no clear, not a byte
  };
  for (const Case& c : cases) {
    TakeErrors();
    bool ok = true;
    std::vector<uint8_t> out = Decode(Codes(c.codes), c.want, &ok);
    EXPECT_EQ(ok, int(out.size()) == c.want);
    EXPECT_EQ(int(out.size()), c.delivered);
    if (c.message) {
      EXPECT_TRUE(ErrorsContain(TakeErrors(), c.message)) << c.message;
    }
  }
}

// The whole-block decoder against the stream chain: the same bytes and the
// same count, also for cut, corrupt and over-asked data.
void ExpectBlockAsStream(const std::vector<uint8_t>& coded, int want, const std::string& what) {
  bool ok = false;
  std::vector<uint8_t> stream = Decode(coded, want, &ok);
  std::vector<uint8_t> block(size_t(want) + kLZWBlockSlack, 0xEE);
  int produced = LZWDecodeBlock(coded.data(), int(coded.size()), block.data(), want);
  ASSERT_EQ(produced, int(stream.size())) << what;
  EXPECT_EQ(ok, produced == want) << what;
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), block.begin())) << what;
}

TEST(LZW, BlockDecoderGivesWhatTheStreamGives) {
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (int size : {1, 2, 3, 17, 511, 5000, 70000, 300000}) {
    std::vector<uint8_t> mixed(size), runs(size), noise(size);
    for (auto& b : mixed) b = uint8_t(rng() % 5 == 0 ? rng() : rng() % 4);
    for (int i = 0; i < size; ++i)
      runs[size_t(i)] = uint8_t((i / 997) % 2 ? 0xFF : 0x00);  // long strings
    for (auto& b : noise) b = uint8_t(rng());
    inputs.push_back({"mixed " + std::to_string(size), mixed});
    inputs.push_back({"runs " + std::to_string(size), runs});
    inputs.push_back({"noise " + std::to_string(size), noise});
  }
  for (const auto& [name, data] : inputs) {
    std::vector<uint8_t> coded = Encode(data);
    const int size = int(data.size());
    for (int want : {size, size + 10, size / 2 + 1, 1}) {
      ExpectBlockAsStream(coded, want, name + " want " + std::to_string(want));
    }
    // Cut anywhere, and with a byte changed.
    for (size_t cut : {size_t(1), coded.size() / 3, coded.size() - 1}) {
      std::vector<uint8_t> part(coded.begin(), coded.begin() + std::min(cut, coded.size()));
      ExpectBlockAsStream(part, size, name + " cut " + std::to_string(cut));
    }
    std::vector<uint8_t> corrupt = coded;
    corrupt[corrupt.size() / 2] ^= 0x5A;
    ExpectBlockAsStream(corrupt, size, name + " corrupt");
  }
  ExpectBlockAsStream(Codes({{256, 9}, {'a', 9}, {258, 9}, {259, 9}, {257, 9}}), 6, "next code");
  ExpectBlockAsStream(Codes({{256, 9}, {'a', 9}, {300, 9}}), 4, "invalid code");
  ExpectBlockAsStream(Codes({{256, 9}, {258, 9}}), 2, "invalid after clear");
  ExpectBlockAsStream(Codes({{'a', 9}, {'b', 9}, {258, 9}}), 4, "no clear first");
  ExpectBlockAsStream({}, 4, "no data");
}

TEST(LZW, StringsSplitAcrossReadsAndPredictorRows) {
  std::vector<uint8_t> rows(4 * 50);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i % 50) * 3 + i / 50);
  std::vector<uint8_t> data = rows;
  std::vector<uint8_t> coded = Encode(data, 50, true);
  // The encoder left the differences in the caller's buffer.
  std::vector<uint8_t> input = rows;
  std::unique_ptr<LZWEncoder> encoder(createLZWEncoder());
  std::vector<uint8_t> out(lzwMaxEncodedSize(int(input.size())));
  encoder->Encode(input.data(), out.data(), int(input.size()), 50, true);
  EXPECT_EQ(input[0], rows[0]);
  EXPECT_EQ(input[1], 3);
  EXPECT_EQ(input[50], rows[50]);

  // Read back in pieces of 7 bytes through the predictor.
  auto* lzw = new LZWDecodeStream(new MemoryStream(coded.data(), int(coded.size())), true);
  lzw->Reset(int(coded.size()), 1);
  PredictorStream predictor(lzw, true, 50);
  std::vector<uint8_t> back;
  while (back.size() < rows.size()) {
    uint8_t piece[7];
    int length = int(std::min<size_t>(7, rows.size() - back.size()));
    ASSERT_TRUE(predictor.Read(piece, length));
    back.insert(back.end(), piece, piece + length);
  }
  EXPECT_EQ(back, rows);
}

TEST(EPSLZW, DecodesLinesFromGrowingInputAndReportsUnderrun) {
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 / 13);
  std::vector<uint8_t> coded = Encode(data);
  EPSLZWDecodeStream stream;
  std::vector<uint8_t> out(data.size());
  int pos = 0;
  int limit = 0;
  int written = 0;
  // The reader's input arrives 100 bytes at a time; lines are 300 bytes.
  while (written < int(data.size())) {
    int produced = 0;
    EPSLZWDecodeStream::Result r = stream.DecodeLine(
        coded.data(), &pos, limit, out.data() + written, 300 - written % 300, &produced);
    written += produced;
    if (r == EPSLZWDecodeStream::kUnderrun) {
      ASSERT_LT(limit, int(coded.size()));
      limit = std::min(int(coded.size()), limit + 100);
      continue;
    }
    ASSERT_EQ(r, EPSLZWDecodeStream::kLineDone);
  }
  EXPECT_EQ(out, data);
  // Past the data: the end code stops the stream for good.
  int produced = 0;
  uint8_t extra[4];
  EXPECT_EQ(stream.DecodeLine(coded.data(), &pos, int(coded.size()), extra, 4, &produced),
            EPSLZWDecodeStream::kError);
  EXPECT_TRUE(stream.Done());
  EXPECT_EQ(stream.DecodeLine(coded.data(), &pos, int(coded.size()), extra, 4, &produced),
            EPSLZWDecodeStream::kError);
}

TEST(PackBits, DecodesWithinItsBounds) {
  struct Case {
    std::vector<uint8_t> in;
    int outLength;
    int consumed;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0xFE, 0x00}, 3, 2, {0, 0, 0}},
      {{0x80, 0xFF, 0x07}, 2, 3, {7, 7}},           // 0x80 is a one-byte no-op
      {{0x03, 1, 2, 3, 4, 0x00, 9}, 2, 5, {1, 2}},  // the literal run is consumed whole
      {{0x01, 5}, 2, -1, {}},                       // literal run past the input
      {{0xFF}, 1, -1, {}},                          // repeat byte missing
      {{0x80, 0x80, 0x80}, 1, -1, {}},              // no-ops up to the end
      {{}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.outLength + 1, 0xEE);
    int consumed = PackBitsDecodeBounded(c.in.data(), int(c.in.size()), c.outLength, out.data());
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(out[c.outLength], 0xEE);
    if (consumed >= 0) {
      out.resize(c.outLength);
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace
