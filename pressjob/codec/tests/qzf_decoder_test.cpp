// Scan decoder and decoding tables: built-in values, the table file, the
// calling protocol, hand-computed cells and the bounds on stream values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pressjob/codec/qzf_decoder.h"
#include "pressjob/codec/qzfc.h"
#include "pressjob/codec/tests/qzf_writer.h"
#include "pressjob/codec/tests/test_support.h"

namespace {

using qzftest::Generation;
using qzftest::StreamFormat;

const QzfTables& T() {
  EXPECT_EQ(qzfInLoadTables(), 0);
  return *qzfInGetTables();
}

TEST(QzfTables, BuiltinGreyTable) {
  const QzfTables& t = T();
  EXPECT_EQ(t.grey[0], 1);
  EXPECT_EQ(t.grey[1], 0);
  for (int c = 2; c <= 19; ++c) EXPECT_EQ(t.grey[c], 2 * c - 2) << c;
  EXPECT_EQ(t.grey[20], 39);
  int v = 39;
  for (int c = 21; c <= 125; ++c) {
    v += (c == 37 || c == 54 || c == 72 || c == 89 || c == 106) ? 3 : 2;
    EXPECT_EQ(t.grey[c], v) << c;
  }
  EXPECT_EQ(t.grey[125], 254);
  EXPECT_EQ(t.grey[126], 255);
  EXPECT_EQ(t.grey[127], 255);
}

TEST(QzfTables, BuiltinLevelsPairsAndVectors) {
  const QzfTables& t = T();
  const uint8_t levels[13] = {1, 0, 8, 20, 47, 74, 101, 128, 155, 182, 209, 236, 255};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(t.levels[i], levels[i]) << i;
  // Pairs (i, j) in order; the pair with the TR row (1) as its high index is reversed.
  int n = 0;
  for (int i = 0; i < 13; ++i)
    for (int j = i + 1; j < 13; ++j, ++n) {
      const int lo = j == 1 ? j : i, hi = j == 1 ? i : j;
      EXPECT_EQ(t.pairLow[n], levels[lo]) << n;
      EXPECT_EQ(t.pairHigh[n], levels[hi]) << n;
    }
  EXPECT_EQ(t.specialPair, 11);  // 0x8B in the bilevel mode
  EXPECT_EQ(t.common800[0], 0x3333);
  EXPECT_EQ(t.common800[31], 0xCC33);
  EXPECT_EQ(t.common400[0], 0x5);   // 0x3333: right column set in both rows
  EXPECT_EQ(t.common400[1], 0x3);   // 0x00FF: bottom row
  EXPECT_EQ(t.common400[12], 0xF);  // 0x8888 is not made of 2x2 blocks
  EXPECT_EQ(t.common600[0], 0444);
  EXPECT_EQ(t.common600[15], 0117);
  EXPECT_EQ(t.pair400Low[0], 0);
  EXPECT_EQ(t.pair400High[0], 1);
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(t.pair400Low[k], levels[k - 1]);
    EXPECT_EQ(t.pair400High[k], 255);
  }
  // Code book: every code has a distinct pattern; the stated ones are drawn.
  std::array<bool, 512> seen{};
  for (int c = 0; c < 64; ++c) {
    ASSERT_GE(t.codebook1200[c], 0);
    EXPECT_FALSE(seen[t.codebook1200[c]]);
    seen[t.codebook1200[c]] = true;
  }
  EXPECT_EQ(t.codebook1200[0], 0);
  EXPECT_EQ(t.codebook1200[1], 1);
  EXPECT_EQ(t.codebook1200[3], 4);
  EXPECT_EQ(t.codebook1200[56], 511);
}

// The rows of the built-in [BWT_1200DPI_9_TO_6] section: nine-bit value to code.
std::vector<int> builtinNineToSix() {
  const std::string text = qzfInBuiltinTableText();
  size_t at = text.find("[BWT_1200DPI_9_TO_6]");
  EXPECT_NE(at, std::string::npos);
  std::vector<int> six;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') break;
    int nine = -1, code = -1;
    std::istringstream(line) >> nine >> code;
    EXPECT_EQ(nine, static_cast<int>(six.size())) << line;  // all 512 values, in order
    six.push_back(code);
  }
  return six;
}

// The 1200 dpi code book of the built-in text agrees with every value the
// format states, and each code draws the first value listed with it.
TEST(QzfTables, Builtin1200CodeBookStatedValues) {
  const std::vector<int> six = builtinNineToSix();
  ASSERT_EQ(six.size(), 512u);
  const std::pair<int, int> stated[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 3}, {511, 56}};
  for (const auto& [nine, code] : stated) EXPECT_EQ(six[nine], code) << nine;
  std::array<int, 64> first;
  first.fill(-1);
  for (int v = 0; v < 512; ++v) {
    ASSERT_GE(six[v], 0);
    ASSERT_LT(six[v], 64);
    if (first[six[v]] < 0) first[six[v]] = v;
  }
  const QzfTables& t = T();
  for (int c = 0; c < 64; ++c) {
    EXPECT_GE(first[c], 0) << "code " << c << " is never listed";
    EXPECT_EQ(t.codebook1200[c], first[c]) << c;
  }
  // Ink never vanishes: only the empty fragment gives the empty code.
  for (int v = 1; v < 512; ++v) EXPECT_NE(six[v], 0) << v;
}

TEST(QzfTables, Builtin96Tables) {
  const QzfTables& t = T();
  EXPECT_EQ(t.grey96[0], 1);
  EXPECT_EQ(t.grey96[1], 2);
  EXPECT_EQ(t.grey96[44], 44);
  EXPECT_EQ(t.grey96[45], 46);
  EXPECT_EQ(t.grey96[82], 120);
  EXPECT_EQ(t.grey96[83], 123);
  EXPECT_EQ(t.grey96[127], 255);
  EXPECT_EQ(t.pair96High[0], 0xFF);
  EXPECT_EQ(t.pair96Low[0], 0xEF);
  EXPECT_EQ(t.pair96High[14], 0xFF);
  EXPECT_EQ(t.pair96Low[14], 0x01);
  EXPECT_EQ(t.pair96High[119], 0x12);
  EXPECT_EQ(t.pair96Low[119], 0x01);
}

// Runs each test in a temporary working folder, restoring the built-in tables.
class QzfTableFile : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("qzf_tables_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::remove(dir_ / kQzfTableFileName);
    qzfInFreeTables();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    EXPECT_EQ(qzfInLoadTables(), 0);
  }
  int loadWith(const std::string& text) {
    std::ofstream(kQzfTableFileName, std::ios::binary) << text;
    qzfInFreeTables();
    return qzfInLoadTables();
  }
  static std::string builtin() { return qzfInBuiltinTableText(); }
  std::filesystem::path old_, dir_;
};

TEST_F(QzfTableFile, GreyRow130IsMalformed) {
  std::string text = builtin();
  text.replace(text.find("\n5 "), 3, "\n130 ");
  EXPECT_EQ(loadWith(text), 6);
  EXPECT_NE(std::string(qzfInTablesError()).find("[CT_TO_128_GREY_LEVEL]"), std::string::npos);
  // The library "does not load": factories fail with a line saying why.
  testing::internal::CaptureStdout();
  qzftest::RecordingOutput out;
  EXPECT_EQ(new_QZFc_Qzf2Ct(out, QZFC_DECOMPRESSION_PARAMS{}), nullptr);
  EXPECT_EQ(new_QZFc_QueryProperties(), nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind(
                "Error in QZFc_LibraryEntry(): can't load the decoding tables (error type 6)", 0),
            0u)
      << printed;
}

TEST_F(QzfTableFile, OversizedFileIsRefused) {
  std::string text = builtin();
  text += std::string(15796 - text.size(), '#');
  ASSERT_EQ(text.size(), 15796u);
  EXPECT_EQ(loadWith(text), 2);
  text.pop_back();
  EXPECT_EQ(loadWith(text), 0);  // 15,795 bytes are accepted
}

TEST_F(QzfTableFile, MissingSectionAndBadRows) {
  const std::string text = builtin();
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"[600_DPI_COMMON_EDGE]", "[600_DPI_SOMETHING]"},  // section missing
      {"\n77 11 12\n", "\n78 11 12\n"},                  // pair number too large
      {"\n5 0 6\n", "\n5 6 0\n"},                        // LowIndex not below HighIndex
      {"\n5 0 6\n", "\n5 0 13\n"},                       // level index beyond the 13 levels
      {"\n3 15 33 20\n", "\n3 15 33 40\n"},              // Trans outside First..Last
      {"\n0 0x3333\n", "\n0 0x13333\n"},                 // vector wider than 16 bits
      {"\n5 12 4\n", "\n5 3 4\n"},                       // 400 dpi row of neither kind
      {"\n0 0444\n", "\n0 0999\n"},                      // not an octal number
      {"\n511 56\n", "\n511 64\n"},                      // six-bit code too large
  };
  for (const auto& [from, to] : edits) {
    std::string t = text;
    const size_t at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    EXPECT_EQ(loadWith(t), 6) << to;
  }
}

TEST_F(QzfTableFile, FileReplacesBuiltinTextAndIsNormalised) {
  std::string text = builtin();
  // Lower case, extra blanks, CR line ends and comments are normalised away.
  text.replace(text.find("[CT_TO_128_GREY_LEVEL]"), 22, "  [ ct_to_128_grey_level ]   # grey\r");
  text.replace(text.find("\n2 2\n"), 5, "\n2\t 0x4D   # 77 in hex\r\n");
  ASSERT_EQ(loadWith(text), 0);
  EXPECT_EQ(qzfInGetTables()->grey[2], 77);
}

// Decodes one sequential scan with the decoder API.
struct Direct {
  explicit Direct(const std::vector<uint8_t>& header, int lineWidth) : width(lineWidth) {
    block.assign(6 * static_cast<size_t>(lineWidth) + 16, 0xAA);
    for (int r = 0; r < 6; ++r) lines[r] = block.data() + r * lineWidth;
    EXPECT_EQ(qzfInCreateContext(&cx, nullptr), 0);
    headerRc = qzfInDecodeScan(cx, header.data(), header.size(), lines, width, -1);
  }
  ~Direct() { qzfInCloseContext(cx); }
  int scan(const std::vector<uint8_t>& codes) {
    const auto s = qzftest::qzfScan(codes);
    const int rc = qzfInDecodeScan(cx, s.data(), s.size(), lines, width, -1);
    if (rc == 0) {
      EXPECT_EQ(qzfInDecodeScan(cx, nullptr, 0, lines, width, -1), 1);
    }
    return rc;
  }
  std::vector<uint8_t> row(int r, int n) const {
    return std::vector<uint8_t>(lines[r], lines[r] + n);
  }
  QzfDecodeContext* cx = nullptr;
  std::vector<uint8_t> block;
  unsigned char* lines[6] = {};
  int width;
  int headerRc = -1;
};

std::vector<uint8_t> header05(int dpi, int w, int h = 1, uint8_t flags = 0) {
  StreamFormat f;
  f.dpi = dpi;
  f.flags = flags;
  return qzftest::qzfHeader(f, w, h);
}

TEST(QzfDecoder, GreyCodesOfTheBuiltinTable) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0x02, 2}, {0x01, 0}, {0x00, 1}};
  for (const auto& [code, value] : cases) {
    Direct d(header05(800, 1), 4);
    ASSERT_EQ(d.headerRc, 1);
    ASSERT_EQ(d.scan({code}), 0);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(d.row(r, 4), std::vector<uint8_t>(4, value)) << int(code);
  }
}

TEST(QzfDecoder, LiteralRunsAndLongRepeat) {
  Direct d(header05(800, 260), 1040);
  ASSERT_EQ(d.scan({0xE1, 0x00, 0xFC, 0x00, 0x05}), 0);  // 3 cells of 1, 256 repeats, 1 grey cell
  EXPECT_EQ(d.row(3, 4 * 259), std::vector<uint8_t>(4 * 259, 1));
  EXPECT_EQ(d.row(0, 1040)[4 * 259], 8);
}

TEST(QzfDecoder, HandComputedCells) {
  {  // 800 dpi pair 11 = (1, 255), diagonal pattern
    Direct d(header05(800, 1), 4);
    ASSERT_EQ(d.scan({0x8B, 0x84, 0x21}), 0);
    EXPECT_EQ(d.row(0, 4), (std::vector<uint8_t>{255, 1, 1, 1}));
    EXPECT_EQ(d.row(3, 4), (std::vector<uint8_t>{1, 1, 1, 255}));
  }
  {  // 1200 dpi: the same pair with the top row set, widened
    Direct d(header05(1200, 1), 6);
    ASSERT_EQ(d.scan({0x8B, 0xF0, 0x00}), 0);
    EXPECT_EQ(d.row(0, 6), std::vector<uint8_t>(6, 255));
    EXPECT_EQ(d.row(1, 6), std::vector<uint8_t>(6, 128));
    for (int r = 2; r < 6; ++r) EXPECT_EQ(d.row(r, 6), std::vector<uint8_t>(6, 1));
  }
  {  // stripes: E5 rows 0/255 with row 0 set; columns with bit 0 = column 5
    Direct d(header05(1200, 2), 12);
    ASSERT_EQ(d.scan({0xE5, 0x01, 0xE4, 0xC1}), 0);
    EXPECT_EQ(d.row(0, 12), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(d.row(4, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  }
  {  // four-line cell by columns (even code): column 0 takes line 1 from its last pixel
    Direct d(header05(1200, 1), 6);
    // A = 0b100000, B = 0, digits: 1 then 0s.
    ASSERT_EQ(d.scan({0xF4, 0x80, 0x04, 0x00}), 0);
    EXPECT_EQ(d.row(5, 6), (std::vector<uint8_t>{255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.row(0, 6), std::vector<uint8_t>(6, 0));
  }
  {  // 600 dpi DC: levels 0 and 255, pattern bit 8 from the code
    Direct d(header05(600, 1), 3);
    ASSERT_EQ(d.scan({0xDD, 0x01}), 0);
    EXPECT_EQ(d.row(0, 3), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(d.row(2, 3), (std::vector<uint8_t>{0, 0, 255}));
  }
  {  // bilevel 05 800 dpi: clear, set, special pair pattern
    Direct d(header05(800, 3, 1, 4), 12);
    ASSERT_EQ(d.scan({0x00, 0x7F, 0x8B, 0x12, 0x34}), 0);
    // The low nibble of the last byte belongs to no cell and keeps its value.
    EXPECT_EQ(d.row(0, 2), (std::vector<uint8_t>{0x0F, 0x1A}));
    EXPECT_EQ(d.row(3, 2), (std::vector<uint8_t>{0x0F, 0x4A}));
  }
}

TEST(QzfDecoder, CallingProtocol) {
  const auto h = header05(800, 1);
  std::vector<uint8_t> block(64);
  unsigned char* lines[6] = {};
  for (int r = 0; r < 6; ++r) lines[r] = block.data() + r * 4;
  QzfDecodeContext* cx = nullptr;
  ASSERT_EQ(qzfInCreateContext(&cx, nullptr), 0);
  EXPECT_EQ(qzfInDecodeScan(cx, h.data(), 15, lines, 4, -1), 3);  // short header
  ASSERT_EQ(qzfInDecodeScan(cx, h.data(), 16, lines, 4, -1), 1);
  EXPECT_EQ(qzfInContextLineWidth(cx), 4);
  EXPECT_EQ(qzfInDecodeScan(cx, nullptr, 0, lines, 4, -1), 3);  // waiting: data required
  const auto s = qzftest::qzfScan({0x05});
  EXPECT_EQ(qzfInDecodeScan(cx, s.data(), s.size(), lines, 3, -1), 3);  // line too short
  ASSERT_EQ(qzfInDecodeScan(cx, s.data(), s.size(), lines, 4, -1), 0);
  EXPECT_EQ(qzfInDecodeScan(cx, s.data(), s.size(), lines, 4, -1),
            3);  // not waiting: no data allowed
  EXPECT_EQ(qzfInDecodeScan(cx, nullptr, 0, lines, 4, -1), 1);
  EXPECT_EQ(qzfInCloseContext(cx), 0);
  EXPECT_EQ(qzfInCloseContext(nullptr), 4);
  EXPECT_EQ(qzfInCreateContext(nullptr, nullptr), 3);
}

// A scan completed in the partial-scan buffer leaves no unread data; the call
// without data after it then waits (and copies nothing from a null pointer).
TEST(QzfDecoder, ScanCompletedFromPiecesThenWaits) {
  Direct d(header05(800, 1), 4);
  const auto s = qzftest::qzfScan({0x05});
  ASSERT_EQ(qzfInDecodeScan(d.cx, s.data(), 1, d.lines, 4, -1), 1);
  ASSERT_EQ(qzfInDecodeScan(d.cx, s.data() + 1, s.size() - 1, d.lines, 4, -1), 0);
  EXPECT_EQ(qzfInDecodeScan(d.cx, nullptr, 0, d.lines, 4, -1), 1);
  ASSERT_EQ(qzfInDecodeScan(d.cx, s.data(), s.size(), d.lines, 4, -1), 0);  // the next scan whole
  EXPECT_EQ(d.row(3, 4), std::vector<uint8_t>(4, 8));
}

TEST(QzfDecoder, HeaderErrors) {
  std::vector<uint8_t> block(64);
  unsigned char* lines[6] = {};
  for (int r = 0; r < 6; ++r) lines[r] = block.data();
  auto start = [&](std::vector<uint8_t> h) {
    QzfDecodeContext* cx = nullptr;
    qzfInCreateContext(&cx, nullptr);
    const int rc = qzfInDecodeScan(cx, h.data(), h.size(), lines, 64, -1);
    qzfInCloseContext(cx);
    return rc;
  };
  StreamFormat f;
  EXPECT_EQ(start(qzftest::qzfHeader(f, 1, 1, 3)), 3);  // invalid resolution byte
  auto bad = header05(800, 1);
  bad[0] = 'X';
  EXPECT_EQ(start(bad), 4);
  EXPECT_EQ(start(header05(400, 1, 1, 2)), 4);   // byte mode at 400 dpi defines no codes
  EXPECT_EQ(start(header05(1200, 1, 1, 4)), 4);  // bilevel mode only at 800 dpi
}

TEST(QzfDecoder, MissingLinesForTheCellSize) {
  const auto h = header05(1200, 1);
  std::vector<uint8_t> block(64);
  unsigned char* lines[6] = {block.data(),      block.data() + 6, block.data() + 12,
                             block.data() + 18, nullptr,          nullptr};
  QzfDecodeContext* cx = nullptr;
  ASSERT_EQ(qzfInCreateContext(&cx, nullptr), 0);
  EXPECT_EQ(qzfInDecodeScan(cx, h.data(), h.size(), lines, 6, -1), 3);
  qzfInCloseContext(cx);
}

struct MalformedCase {
  int dpi;
  uint8_t flags;
  std::vector<uint8_t> codes;
  const char* what;
};

TEST(QzfDecoder, StreamValuesAreBounded) {
  const MalformedCase cases[] = {
      {800, 0, {0xD9, 0xE0}, "common-edge pair 79"},
      {400, 0, {0xD9, 0xC0}, "common-edge pair 78 at 400 dpi"},
      {600, 0, {0xCE, 0xFE, 0x00}, "600 dpi pair 127"},
      {600, 0, {0xEC, 0xE0}, "600 dpi common-edge pair 78"},
      {800, 0, {0x80}, "pattern bytes missing"},
      {800, 0, {0xFC, 0x03}, "repeat without a previous cell"},
      {800, 0, {}, "scan ends before the row is full"},
      {800, 0, {0xFD, 0x00}, "skip code cut short"},
      {800, 0, {0xCE}, "code undefined at 800 dpi"},
      {400, 0, {0x80, 0, 0}, "code undefined at 400 dpi"},
      {200, 0, {0x80, 0, 0}, "code undefined at 200 dpi"},
      {1200, 0, {0xE4, 0x40}, "E4 below 0x80"},
      {1200, 0, {0xF9, 0x00}, "quadrant cut short"},
      {800, 2, {0x80}, "byte mode code undefined"},
      {800, 4, {0x05}, "bilevel grey code other than 0 and 127"},
      {800, 4, {0xE0, 0x07}, "bilevel run value other than 0 and 255"},
  };
  for (const auto& c : cases) {
    Direct d(header05(c.dpi, 1, 1, c.flags), 6);
    EXPECT_EQ(d.scan(c.codes), 4) << c.what;
  }
}

// 1200 dpi round trips: four fragments per quadrant cell, coded with the
// built-in list and decoded; each comes back as the fragment its code draws,
// which for the fragments that are drawn is the fragment itself.
TEST(QzfDecoder, QuadrantCellsRoundTripAt1200Dpi) {
  const std::vector<int> six = builtinNineToSix();
  ASSERT_EQ(six.size(), 512u);
  const QzfTables& t = T();
  int exact = 0;
  for (int v = 0; v < 512; v += 4) {
    uint32_t bits = 0;
    for (int q = 0; q < 4; ++q) bits = (bits << 6) | static_cast<uint32_t>(six[v + q]);
    Direct d(header05(1200, 1), 6);
    ASSERT_EQ(d.scan({0xFA, static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
                      static_cast<uint8_t>(bits)}),
              0);
    for (int q = 0; q < 4; ++q) {
      const int drawn = t.codebook1200[six[v + q]];
      int decoded = 0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          const uint8_t px = d.row((q >> 1) * 3 + r, 6)[(q & 1) * 3 + c];
          ASSERT_TRUE(px == 0 || px == 255);
          decoded = (decoded << 1) | (px == 255);
        }
      EXPECT_EQ(decoded, drawn) << v + q;
      if (drawn == v + q) ++exact;
    }
  }
  EXPECT_EQ(exact, 64);  // every code's own fragment comes back unchanged
}

// "FB 00" as the first cell of a row repeats nothing and then draws its one
// F9 cell; a nonzero repeat there has no cell to repeat.
TEST(QzfDecoder, FbWithoutRepeatAsFirstCell) {
  StreamFormat cells96;
  cells96.generation = Generation::k96;
  StreamFormat bilevel96 = cells96;
  bilevel96.flags = 4;
  const struct {
    StreamFormat f;
    int lineWidth;
  } kCases[] = {{cells96, 8}, {bilevel96, 8}};
  for (const auto& k : kCases) {
    Direct fb(qzftest::qzfHeader(k.f, 2, 1), k.lineWidth);
    ASSERT_EQ(fb.scan({0xFB, 0x00, 0x12, 0x34, 0xFB, 0x00, 0xAB, 0xCD}), 0);
    Direct f9(qzftest::qzfHeader(k.f, 2, 1), k.lineWidth);
    ASSERT_EQ(f9.scan({0xF9, 0x12, 0x34, 0xF9, 0xAB, 0xCD}), 0);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(fb.row(r, k.lineWidth), f9.row(r, k.lineWidth)) << r;
    Direct bad(qzftest::qzfHeader(k.f, 2, 1), k.lineWidth);
    EXPECT_EQ(bad.scan({0xFB, 0x01, 0x12, 0x34, 0xF9, 0x12, 0x34}), 4);
  }
}

TEST(QzfDecoder, Stream96ValuesAreBounded) {
  StreamFormat f;
  f.generation = Generation::k96;
  f.dpi = 800;
  const std::vector<std::vector<uint8_t>> cases = {{0xFF, 0x80, 0, 0}, {0xFF, 0xFE, 0, 0}, {0xF8}};
  for (const auto& codes : cases) {
    Direct d(qzftest::qzfHeader(f, 1, 1), 4);
    EXPECT_EQ(d.scan(codes), 4);
  }
}

TEST(QzfDecoder, ScanLengthBelowItsMarkerIsMalformed) {
  Direct d(header05(800, 1), 4);
  const std::vector<uint8_t> s = {0xFD, 0x00, 0x02, 0x05};
  EXPECT_EQ(qzfInDecodeScan(d.cx, s.data(), s.size(), d.lines, 4, -1), 4);
}

StreamFormat formatOf(Generation g, int dpi, uint8_t flags = 0) {
  StreamFormat f;
  f.generation = g;
  f.dpi = dpi;
  f.flags = flags;
  return f;
}

struct SkipCase {
  StreamFormat f;
  int width;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> withSkips;  // the same cells with skip codes among the codes
  const char* what;
};

// Skip codes write no cell: a row with them decodes to exactly the lines of
// the same row without them, and a repeat after a skip repeats the cell before
// the skip. Bytes 0xFD and 0xFE inside a code's operands are values, not skips.
TEST(QzfDecoder, SkipCodesInsideARowWriteNoCell) {
  const StreamFormat k800 = formatOf(Generation::k05, 800);
  const SkipCase cases[] = {
      {k800,
       3,
       {0x05, 0xFC, 0x02},
       {0xFE, 0x05, 0xFD, 0xFC, 0x00, 0xFC, 0x02},
       "800: skip between cell and repeat"},
      {k800,
       4,
       {0x05, 0xFC, 0x03},
       {0x05, 0xFC, 0x01, 0xFE, 0xFC, 0x01, 0xFD, 0x05, 0x06, 0xFC, 0x01},
       "800: repeat split by skips"},
      {k800,
       2,
       {0x8B, 0xFD, 0xFE, 0xE0, 0xFE},
       {0x8B, 0xFD, 0xFE, 0xFE, 0xE0, 0xFE},
       "800: FD/FE as pattern and value"},
      {formatOf(Generation::k05, 400),
       3,
       {0xED, 0x1A, 0xFC, 0x02},
       {0xED, 0x1A, 0xFD, 0xED, 0x1A, 0xFC, 0x02},
       "400: skip operands that look like a cell"},
      {formatOf(Generation::k05, 600),
       2,
       {0xDD, 0x01, 0xFC, 0x01},
       {0xDD, 0x01, 0xFE, 0xFE, 0xFC, 0x01},
       "600"},
      {formatOf(Generation::k05, 1200),
       3,
       {0xE5, 0x01, 0xF5, 0x12, 0x34, 0x56, 0xFC, 0x01},
       {0xE5, 0x01, 0xFD, 0xE4, 0xC1, 0xF5, 0x12, 0x34, 0x56, 0xFE, 0xFC, 0x01},
       "1200"},
      {formatOf(Generation::k05, 200),
       4,
       {0x05, 0xE1, 0x30},
       {0x05, 0xFD, 0xE1, 0x40, 0xE1, 0x30},
       "200"},
      {formatOf(Generation::k96, 800),
       4,
       {0xFF, 0xFF, 0xFB, 0x01, 0x12, 0x34, 0xF8, 0x40},
       {0xFF, 0xFF, 0xFE, 0xFB, 0x01, 0x12, 0x34, 0xFD, 0xF8, 0x40, 0xF8, 0x40},
       "96: FB after a skip"},
      {formatOf(Generation::k05, 800, 2),
       3,
       {0x05, 0xE0, 0x30},
       {0x05, 0xFD, 0xE3, 0x00, 0xE0, 0x30},
       "05 byte mode"},
      {formatOf(Generation::k96, 200, 2),
       3,
       {0xF8, 0x33, 0xFC, 0x01, 0xFF, 0xFF},
       {0xF8, 0x33, 0xFE, 0xFC, 0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF},
       "96 byte mode"},
      {formatOf(Generation::k05, 800, 4),
       3,
       {0x8B, 0x12, 0x34, 0xFC, 0x01, 0x7F},
       {0x8B, 0x12, 0x34, 0xFE, 0xFC, 0x01, 0xFD, 0x7F, 0x7F, 0x7F},
       "05 bilevel: repeat after a skip"},
      {formatOf(Generation::k96, 800, 4),
       3,
       {0xF9, 0xAB, 0xCD, 0xFB, 0x01, 0x12, 0x34},
       {0xF9, 0xAB, 0xCD, 0xFE, 0xFB, 0x01, 0x12, 0x34},
       "96 bilevel: FB after a skip"},
  };
  for (const SkipCase& c : cases) {
    const auto header = qzftest::qzfHeader(c.f, c.width, 1);
    Direct plain(header, 64), skipped(header, 64);
    ASSERT_EQ(plain.scan(c.plain), 0) << c.what;
    ASSERT_EQ(skipped.scan(c.withSkips), 0) << c.what;
    EXPECT_EQ(skipped.block, plain.block) << c.what;
  }
  // One hand check: pattern 0xFDFE between levels 1 and 255, then two cells of 0xFE.
  Direct d(header05(800, 3), 12);
  ASSERT_EQ(d.scan({0xFE, 0x8B, 0xFD, 0xFE, 0xFD, 0x00, 0x00, 0xE0, 0xFE}), 0);
  EXPECT_EQ(d.row(1, 12), (std::vector<uint8_t>{255, 255, 1, 255, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
                                                0xFE, 0xFE, 0xFE}));
  EXPECT_EQ(d.row(3, 4), (std::vector<uint8_t>{255, 255, 255, 1}));
}

struct RowEndCase {
  StreamFormat f;
  int width;
  std::vector<uint8_t> codes;
  int rc;
  std::vector<uint8_t> same;  // for rc 0: codes that give the same lines
  const char* what;
};

// Decoding stops when the row of cells is full: whatever follows (a skip code,
// even one cut short by the scan's end) is never read, and runs and repeats
// are cut at the row's end. A row that the skip codes leave short of cells is
// malformed; a skip's operands are never read past the scan's end.
TEST(QzfDecoder, SkipCodesAtAndPastTheRowEnd) {
  const StreamFormat k800 = formatOf(Generation::k05, 800);
  const StreamFormat bytes = formatOf(Generation::k05, 800, 2);
  const StreamFormat bilevel = formatOf(Generation::k05, 800, 4);
  const StreamFormat bilevel96 = formatOf(Generation::k96, 800, 4);
  const RowEndCase cases[] = {
      {k800, 2, {0x05, 0x06, 0xFD}, 0, {0x05, 0x06}, "skip code alone after the last cell"},
      {k800,
       2,
       {0x05, 0x06, 0xFD, 0x00},
       0,
       {0x05, 0x06},
       "skip code cut short after the last cell"},
      {k800,
       2,
       {0x05, 0xE3, 0x20, 0xFD, 0x01},
       0,
       {0x05, 0x11},
       "run cut at the row end, then a skip"},
      {k800,
       3,
       {0x05, 0xFC, 0x00, 0xFE, 0xFD},
       0,
       {0x05, 0x05, 0x05},
       "repeat of 256 cut at the row end"},
      {bytes, 2, {0x05, 0xE3, 0x20, 0xFD}, 0, {0x05, 0x11}, "byte mode: run cut, then a skip"},
      {bilevel,
       2,
       {0x00, 0xE3, 0xFF, 0xFD, 0x80},
       0,
       {0x00, 0x7F},
       "bilevel: run cut, then a skip"},
      {bilevel96,
       2,
       {0xF9, 0x12, 0x34, 0xFB, 0x05, 0xFD},
       0,
       {0xF9, 0x12, 0x34, 0xFC, 0x01},
       "96 bilevel: FB repeats to the row end, its F9 cell is not read"},
      {k800, 2, {0x05, 0xFE}, 4, {}, "row left one cell short by a skip"},
      {k800, 2, {0x05, 0xFD, 0x06, 0x07}, 4, {}, "skip operands are not cells"},
      {k800, 2, {0x05, 0xFD, 0x06}, 4, {}, "skip cut short inside the row"},
      {k800, 2, {0xFE, 0xFC, 0x01, 0x05}, 4, {}, "a skip is no previous cell for a repeat"},
      {bytes, 2, {0x05, 0xFD, 0x06, 0x07}, 4, {}, "byte mode: row left short"},
      {bytes, 2, {0xFD, 0x00, 0x00, 0xFC, 0x02}, 4, {}, "byte mode: repeat after only a skip"},
      {bilevel, 2, {0x7F, 0xFD, 0x00, 0x7F}, 4, {}, "bilevel: row left short"},
      {bilevel96, 2, {0xFE, 0xFB, 0x01, 0x12, 0x34}, 4, {}, "96 bilevel: FB after only a skip"},
  };
  for (const RowEndCase& c : cases) {
    const auto header = qzftest::qzfHeader(c.f, c.width, 1);
    Direct d(header, 64);
    ASSERT_EQ(d.scan(c.codes), c.rc) << c.what;
    if (c.rc != 0) continue;
    Direct same(header, 64);
    ASSERT_EQ(same.scan(c.same), 0) << c.what;
    EXPECT_EQ(d.block, same.block) << c.what;
  }
}

// A skip at the end of a scan does not take its operands from the bytes after
// the scan: neither from the next scan in the caller's data nor from what an
// earlier, longer scan left in the partial-scan buffer.
TEST(QzfDecoder, SkipOperandsStayInsideTheScan) {
  const auto header = header05(800, 2);
  {
    Direct d(header, 8);
    auto data = qzftest::qzfScan({0x05, 0xFD});
    const auto next = qzftest::qzfScan({0x05, 0x06});
    data.insert(data.end(), next.begin(), next.end());
    EXPECT_EQ(qzfInDecodeScan(d.cx, data.data(), data.size(), d.lines, 8, -1), 4);
  }
  Direct d(header, 8);
  auto inPieces = [&](const std::vector<uint8_t>& scan) {
    EXPECT_EQ(qzfInDecodeScan(d.cx, scan.data(), 2, d.lines, 8, -1), 1);
    return qzfInDecodeScan(d.cx, scan.data() + 2, scan.size() - 2, d.lines, 8, -1);
  };
  ASSERT_EQ(inPieces(qzftest::qzfScan({0x05, 0xFD, 0x00, 0x00, 0x06})), 0);
  EXPECT_EQ(d.row(0, 8), (std::vector<uint8_t>{8, 8, 8, 8, 10, 10, 10, 10}));
  ASSERT_EQ(qzfInDecodeScan(d.cx, nullptr, 0, d.lines, 8, -1), 1);
  // Read past its end, this scan's skip would find "00 00 06" of the last one.
  EXPECT_EQ(inPieces(qzftest::qzfScan({0x05, 0xFD})), 4);
}

// The writer's skip codes and clipped runs, at every resolution and mode.
TEST(QzfDecoder, WriterStreamsWithSkipsDecodeToTheirImage) {
  const StreamFormat formats[] = {
      formatOf(Generation::k96, 800),    formatOf(Generation::k96, 200, 2),
      formatOf(Generation::k96, 800, 4), formatOf(Generation::k05, 200),
      formatOf(Generation::k05, 400),    formatOf(Generation::k05, 600),
      formatOf(Generation::k05, 800),    formatOf(Generation::k05, 1200),
      formatOf(Generation::k05, 200, 2), formatOf(Generation::k05, 800, 2),
      formatOf(Generation::k05, 800, 4),
  };
  for (const StreamFormat& f : formats) {
    const int wc = 37, hc = 8;
    qzftest::Image img = qzftest::makeEncodableImage(f, wc, hc, 2024);
    qzftest::EncodeStats stats;
    const auto stream = qzftest::encodeQzf(img, f, &stats);
    for (const char* form : {"skip-mid", "skip-repeat", "skip-end", "clip"})
      EXPECT_GT(stats[form], 0) << form;
    const std::vector<uint8_t> header(stream.begin(), stream.begin() + 16);
    const std::vector<uint8_t> body(stream.begin() + 16, stream.end());
    const int side = f.imageCell();
    for (int k = 0; k < hc; ++k) {
      Direct d(header, 6 * wc);
      ASSERT_EQ(qzfInDecodeScan(d.cx, body.data(), body.size(), d.lines, 6 * wc, k), 0) << k;
      for (int r = 0; r < side; ++r) {
        const auto from = img.pixels.begin() + static_cast<ptrdiff_t>(k * side + r) * img.width;
        std::vector<uint8_t> expected(from, from + img.width);
        if (f.bilevel()) {  // packed bits, 2 cells a byte
          std::vector<uint8_t> packed((wc + 1) / 2, 0);
          for (int x = 0; x < img.width; ++x)
            if (expected[x]) packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          expected = packed;
        }
        std::vector<uint8_t> got = d.row(r, static_cast<int>(expected.size()));
        if (f.bilevel() && wc % 2) got.back() &= 0xF0;  // the last low nibble belongs to no cell
        EXPECT_EQ(got, expected) << k << " row " << r;
      }
    }
  }
}

TEST(QzfDecoder, DirectAccessThroughTheOffsetTable) {
  StreamFormat f;
  f.dpi = 800;
  const qzftest::Image img = qzftest::makeEncodableImage(f, 5, 4, 7);
  const auto stream = qzftest::encodeQzf(img, f);
  const std::vector<uint8_t> header(stream.begin(), stream.begin() + 16);
  const std::vector<uint8_t> body(stream.begin() + 16, stream.end());
  for (int k = 0; k < 4; ++k) {
    Direct d(header, 20);
    ASSERT_EQ(qzfInDecodeScan(d.cx, body.data(), body.size(), d.lines, 20, k), 0);
    for (int r = 0; r < 4; ++r)
      EXPECT_EQ(d.row(r, 20), std::vector<uint8_t>(img.pixels.begin() + (4 * k + r) * 20,
                                                   img.pixels.begin() + (4 * k + r + 1) * 20));
  }
  Direct d(header, 20);
  EXPECT_EQ(qzfInDecodeScan(d.cx, body.data(), body.size(), d.lines, 20, 4),
            3);  // beyond the height
  std::vector<uint8_t> broken = body;
  broken[broken.size() - 4] = 0x7F;  // entry 3 now points past the data
  EXPECT_EQ(qzfInDecodeScan(d.cx, broken.data(), broken.size(), d.lines, 20, 3), 4);
  EXPECT_EQ(qzfInDecodeScan(d.cx, body.data(), 8, d.lines, 20, 0), 4);  // shorter than the table
}

}  // namespace
