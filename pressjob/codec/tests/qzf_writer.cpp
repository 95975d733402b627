// Test-support QZF writer: stream builder, image encoder and random images.
#include "pressjob/codec/tests/qzf_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <stdexcept>

#include "pressjob/codec/qzf_decoder.h"

namespace qzftest {

namespace {

// Loads the decoder's tables on every call and returns them. It throws runtime_error if loading
// reports non-zero or the getter yields null, so the Encoder, codebookPattern and
// makeEncodableImage either get usable tables or an exception.
const QzfTables& tables() {
  if (qzfInLoadTables() != 0 || !qzfInGetTables())
    throw std::runtime_error("QZF tables not loaded");
  return *qzfInGetTables();
}

// Gives the byte that qzfHeader writes at offset 11 of a 05 header. A dpi other than the four
// listed gives 64; for example, 300 gives 64.
int resolutionByte(int dpi) {
  switch (dpi) {
    case 400:
      return 1;
    case 600:
      return 2;
    case 800:
      return 4;
    case 1200:
      return 8;
    default:
      return 64;
  }
}

// Writes the low 16 bits of x little-endian into bytes at and at+1, which must already exist; for
// example, 0x1234 becomes 0x34, 0x12.
void putLe16(std::vector<uint8_t>& v, size_t at, unsigned x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

using Cell = std::vector<uint8_t>;  // side x side values, row-major

// Positions in a 6-wide line that the four source samples land on; positions 1 and 4 are left for
// in-between averages.
constexpr int kDest[4] = {0, 2, 3, 5};

// Expands a 4x4 block to 36 values. For example, the source row 0,10,20,30 becomes
// 0,5,10,20,25,30.
Cell widen(const uint8_t (&v)[4][4]) {
  Cell w(36);
  // Columns first, then rows, averages rounded down; the four centre pixels
  // average their four source neighbours.
  uint8_t rows[4][6];
  // First pass: each source row is spread to six values, and positions 1 and 4 average their two
  // horizontal neighbours.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) rows[r][kDest[c]] = v[r][c];
    rows[r][1] = static_cast<uint8_t>((v[r][0] + v[r][1]) >> 1);
    rows[r][4] = static_cast<uint8_t>((v[r][2] + v[r][3]) >> 1);
  }
  // Second pass: the widened rows go to output rows 0, 2, 3 and 5, and rows 1 and 4 average the
  // rows above and below them.
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 4; ++r) w[kDest[r] * 6 + c] = rows[r][c];
    w[6 + c] = static_cast<uint8_t>((rows[0][c] + rows[1][c]) >> 1);
    w[24 + c] = static_cast<uint8_t>((rows[2][c] + rows[3][c]) >> 1);
  }
  // Runs last because it overwrites the four positions (1,1), (1,4), (4,1) and (4,4) that the
  // second pass filled with averages of averages.
  for (int qr = 0; qr < 2; ++qr)
    for (int qc = 0; qc < 2; ++qc) {
      const int r = 2 * qr, c = 2 * qc;
      w[(qr ? 4 : 1) * 6 + (qc ? 4 : 1)] =
          static_cast<uint8_t>((v[r][c] + v[r][c + 1] + v[r + 1][c] + v[r + 1][c + 1]) >> 2);
    }
  return w;
}

// Pattern (side*side bits, MSB = top-left) of a cell made only of low and
// high values; nullopt otherwise.
std::optional<unsigned> patternOf(const Cell& c, uint8_t low, uint8_t high) {
  unsigned p = 0;
  for (uint8_t v : c) {
    if (v != low && v != high) return std::nullopt;
    // When low equals high, every bit comes out 0. For example, a 2x2 cell low,high,high,low gives
    // 0b0110 = 6.
    p = (p << 1) | (v == high && v != low ? 1u : 0u);
  }
  return p;
}

// Inverse of patternOf: pixel i takes bit n-1-i, so the top-left pixel is the MSB and bits above n
// are ignored. For example, side 2 with pattern 6 gives low,high,high,low.
Cell twoLevelCell(int side, unsigned pattern, uint8_t low, uint8_t high) {
  Cell c(static_cast<size_t>(side) * side);
  const int n = side * side;
  for (int i = 0; i < n; ++i) c[i] = ((pattern >> (n - 1 - i)) & 1) ? high : low;
  return c;
}

// Reads 16 bits MSB-first as a 4x4 two-level block and widens it to a 6x6 cell for 1200-dpi
// images.
Cell widenedCell(unsigned pattern16, uint8_t low, uint8_t high) {
  uint8_t v[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v[r][c] = ((pattern16 >> (15 - 4 * r - c)) & 1) ? high : low;
  return widen(v);
}

// The level pairs tried, in order, by the 1200-dpi stripe, quadrant and four-line forms; the index
// k also selects the code variant.
constexpr std::array<std::pair<uint8_t, uint8_t>, 3> kFixedLevels = {{{0, 1}, {0, 255}, {1, 255}}};

// Turns one row of cells at a time into code bytes. rng_, clipNext_ and f8Next_ persist between
// rows, so the output depends on the whole sequence of rows given to one instance.
class Encoder {
 public:
  // Keeps references to the format and the tables, so the StreamFormat must outlive the Encoder.
  // Mode 5, an unlisted dpi, has no per-cell form, and single() throws for it.
  Encoder(const StreamFormat& f, EncodeStats* stats)
      : f_(f), t_(tables()), stats_(stats), loose_(f.midRowSkips) {
    is96_ = f.generation == Generation::k96;
    grey_ = is96_ ? t_.grey96 : t_.grey;
    mode_ = is96_           ? 0
            : f.dpi == 400  ? 1
            : f.dpi == 600  ? 2
            : f.dpi == 800  ? 3
            : f.dpi == 1200 ? 4
                            : 5;
    // Maps each codebook pattern to the lowest code giving it; negative entries are skipped, and a
    // duplicated pattern keeps its first code.
    for (int c = 0; c < 64; ++c)
      if (t_.codebook1200[c] >= 0 && !quadCode_.count(t_.codebook1200[c]))
        quadCode_[t_.codebook1200[c]] = c;
  }

  // Greedy left to right: each cell tries a repeat of the previous cell, then a literal run, a
  // grey code, and finally single(). Rows whose scan index mod 3 is 1 start with FE, those with 2
  // start with FD 12 34, and rows 0, 3, 6 and so on start with no skip.
  std::vector<uint8_t> row(const std::vector<Cell>& cells, int scanIndex) {
    std::vector<uint8_t> out;
    if (scanIndex % 3 == 1) {
      out.push_back(0xFE);
      count("skip");
    } else if (scanIndex % 3 == 2) {
      out.insert(out.end(), {0xFD, 0x12, 0x34});
      count("skip");
    }
    const int w = static_cast<int>(cells.size());
    int x = 0;
    while (x < w) {
      // In loose streams a skip goes before a cell about once in six, never before the first cell.
      if (loose_ && x > 0 && chance(6)) skip(out, "skip-mid");
      const Cell& c = cells[x];
      int run = 1;
      while (x + run < w && cells[x + run] == c) ++run;
      // A repeat needs a previous cell, so the first cell of a row never takes this form.
      if (x > 0 && c == cells[x - 1]) {
        // Caps the count at 256, which the count byte writes as 0. For example, 300 repeats give
        // FC 00 for 256 cells, then FC 2C for the remaining 44 on the next pass.
        int r = std::min(run, 256);
        // A repeat split in two with a skip code between the parts: the second
        // part repeats the cell before the skip.
        const bool split = loose_ && r >= 2 && chance(3);
        // Keeps between 1 and r-1 cells; the rest again match cells[x-1] on the next pass and
        // become a second repeat after the skip.
        if (split) r = 1 + static_cast<int>(rng_() % static_cast<unsigned>(r - 1));
        // FB joins a repeat of at most 255 cells with the F9 pattern of the cell after it and
        // consumes r+1 cells. It needs such a following cell inside the row and exists only in 96
        // non-byte streams.
        if (!split && canFB() && r <= 255 && x + r < w && f9Pattern(cells[x + r])) {
          const unsigned p = *f9Pattern(cells[x + r]);
          out.insert(out.end(), {0xFB, static_cast<uint8_t>(r), static_cast<uint8_t>(p >> 8),
                                 static_cast<uint8_t>(p)});
          count("FB");
          x += r + 1;
          continue;
        }
        // A repeat reaching the row's end may ask for 256 cells.
        const bool clip = !split && x + r == w && r < 256 && clipTurn();
        out.insert(out.end(), {0xFC, static_cast<uint8_t>(clip ? 0 : r & 0xFF)});
        count("repeat");
        if (clip) count("clip");
        x += r;
        if (split) skip(out, "skip-repeat");
        continue;
      }
      // A literal run writes 0xDE+n and the value, with n from 2 to 5. When clipped at the row's
      // end, 3 cells write E3 in place of E1.
      if (const int n = literalRun(c, run)) {
        const bool clip = n == run && n < 5 && x + n == w && clipTurn();
        out.insert(out.end(), {static_cast<uint8_t>(0xDE + (clip ? 5 : n)), c[0]});
        count("run");
        if (clip) count("clip");
        x += n;
        continue;
      }
      // Takes the first of the 128 grey entries equal to the constant value, so the code byte is
      // in 0..127.
      if (const int g = greyCode(c); g >= 0) {
        out.push_back(static_cast<uint8_t>(g));
        count("grey");
        ++x;
        continue;
      }
      // single() may consume several cells (FA and bilevel runs), so x advances by its return
      // value.
      x += single(cells, x, out);
    }
    // Bytes after the row's last cell are never read.
    if (loose_ && scanIndex % 4 == 3) skip(out, "skip-end");
    return out;
  }

 private:
  // Increments the named counter only when a stats object was given; the names match those listed
  // by formsOfTheCodes and expectedForms.
  void count(const char* name) {
    if (stats_) ++(*stats_)[name];
  }

  // Each call draws from rng_, so adding or removing a call shifts every later random choice in
  // the stream.
  bool chance(unsigned n) { return rng_() % n == 0; }

  // Every second run that could reach past the row's end does.
  bool clipTurn() {
    // Strict streams never clip. Otherwise the flag flips each call, so the first call returns
    // false, the second true, and so on.
    if (!loose_) return false;
    clipNext_ = !clipNext_;
    return !clipNext_;
  }

  // 0xFE, or 0xFD with two bytes that would be codes if they were read as such.
  void skip(std::vector<uint8_t>& out, const char* form) {
    // Operand bytes are drawn from this set; one draw chooses between FE and FD, and the FD form
    // draws two more values.
    static constexpr uint8_t kOperands[] = {0xFD, 0xFE, 0xFC, 0x00, 0x7F, 0x80, 0xE3, 0xF9, 0xFF};
    constexpr unsigned n = sizeof kOperands;
    if (chance(2))
      out.push_back(0xFE);
    else
      out.insert(out.end(), {0xFD, kOperands[rng_() % n], kOperands[rng_() % n]});
    count(form);
  }

  bool constant(const Cell& c) const {
    return std::all_of(c.begin(), c.end(), [&](uint8_t v) { return v == c[0]; });
  }

  bool canFB() const { return is96_ && !f_.byteMode(); }

  // Pattern of a 96 cell between grey codes 0 and 127 (F9 cells); bilevel
  // cells of a 96 stream always qualify.
  std::optional<unsigned> f9Pattern(const Cell& c) const {
    // Bilevel cells use levels 0 and 1. Byte-mode and constant cells get no pattern, so constant
    // cells go to the grey, F8 or FFFF forms.
    if (f_.bilevel()) return patternOf(c, 0, 1);
    if (f_.byteMode() || constant(c)) return std::nullopt;
    return patternOf(c, t_.grey96[0], t_.grey96[127]);
  }

  int literalRun(const Cell& c, int run) const {
    // Returns how many cells, 2 to 5, one literal run covers, or 0 when the form does not apply.
    // For example, 7 cells of value 200 give 5, and the last 2 then become FC 02 as a repeat of
    // the fifth.
    if (is96_ || run < 2 || !constant(c)) return 0;
    if (f_.bilevel()) return 0;  // runs of clear and set cells are handled in single()
    // Values 0 and 1 are never written as literal runs.
    return c[0] >= 2 ? std::min(run, 5) : 0;
  }

  int greyCode(const Cell& c) const {
    // Bilevel cells are excluded; they get their clear and set codes in bilevel().
    if (!constant(c) || f_.bilevel()) return -1;
    for (int g = 0; g < 128; ++g)
      if (grey_[g] == c[0]) return g;
    return -1;
  }

  [[noreturn]] void cannot(int x) const {
    throw std::runtime_error("qzf writer: cell " + std::to_string(x) + " cannot be encoded");
  }

  int findPair(const Cell& c, const uint8_t* low, const uint8_t* high, int n, unsigned& pattern,
               int from = 0) const {
    // Tries pairs from `from` to n-1 and returns the first index where the cell uses only that
    // pair's two levels. On -1, pattern is left unchanged.
    for (int p = from; p < n; ++p) {
      if (auto pt = patternOf(c, low[p], high[p])) {
        pattern = *pt;
        return p;
      }
    }
    return -1;
  }

  // Big-endian, unlike the header's putLe16.
  static void push16(std::vector<uint8_t>& out, unsigned p) {
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p));
  }

  // Encodes one cell (or several, for FA and bilevel runs); returns the cells used.
  int single(const std::vector<Cell>& cells, int x, std::vector<uint8_t>& out) {
    const Cell& c = cells[x];
    // For a 96 byte-mode stream, value 0 gives FF FF and any other value gives F8 and the value. A
    // 05 byte-mode cell reaching here throws, because those streams are encoded only through
    // repeats, runs and grey codes.
    if (f_.byteMode()) {
      if (is96_) {
        if (c[0] == 0)
          out.insert(out.end(), {0xFF, 0xFF}), count("FFFF");
        else
          out.insert(out.end(), {0xF8, c[0]}), count("F8");
        return 1;
      }
      cannot(x);
    }
    if (f_.bilevel()) return bilevel(cells, x, out);
    // Dispatches on mode_; mode 5 has no form for a non-constant cell and throws.
    switch (mode_) {
      case 0:
        return cell96(cells, x, out);
      case 1:
        return cell400(c, x, out);
      case 2:
        return cell600(c, x, out);
      case 3:
        return cell800(c, x, out);
      case 4:
        return cell1200(c, x, out);
      default:
        cannot(x);
    }
  }

  int bilevel(const std::vector<Cell>& cells, int x, std::vector<uint8_t>& out) {
    const Cell& c = cells[x];
    // A bilevel cell must hold only 0 and 1; otherwise encoding stops with an exception.
    if (!patternOf(c, 0, 1)) cannot(x);
    const unsigned p = *patternOf(c, 0, 1);
    int run = 1;
    while (x + run < static_cast<int>(cells.size()) && cells[x + run] == c) ++run;
    // In 05 streams, runs of 2 or more all-clear or all-set cells use the run code with value 0 or
    // 255, for at most 5 cells.
    if ((p == 0 || p == 0xFFFF) && !is96_ && run >= 2) {
      const int n = std::min(run, 5);
      const bool clip = n == run && n < 5 && x + n == static_cast<int>(cells.size()) && clipTurn();
      out.insert(out.end(),
                 {static_cast<uint8_t>(0xDE + (clip ? 5 : n)), static_cast<uint8_t>(p ? 255 : 0)});
      count("run");
      if (clip) count("clip");
      return n;
    }
    if (p == 0 || p == 0xFFFF) {
      // In 96 streams the first such cell gets grey code 00 or 7F and the second F8 00 or F8 FF,
      // and so on. 05 streams always use the grey code.
      f8Next_ = !f8Next_;  // clear and set cells alternate between their two forms
      if (is96_ && !f8Next_)
        out.insert(out.end(), {0xF8, static_cast<uint8_t>(p ? 255 : 0)}), count("F8");
      else
        out.push_back(p ? 0x7F : 0x00), count("grey");
      return 1;
    }
    if (is96_) return f9Run(cells, x, out);
    // Other 05 patterns use the table's special pair code followed by the 16-bit pattern; a
    // negative specialPair means no such code exists, and encoding throws.
    if (t_.specialPair < 0) cannot(x);
    out.push_back(static_cast<uint8_t>(0x80 + t_.specialPair));
    push16(out, p);
    count("special");
    return 1;
  }

  // F9 cell, or FA n for several in a row.
  int f9Run(const std::vector<Cell>& cells, int x, std::vector<uint8_t>& out) {
    // Counts consecutive F9-encodable cells, stopping at 256 or at a cell equal to its
    // predecessor, which is left for the repeat form.
    int m = 0;
    while (x + m < static_cast<int>(cells.size()) && m < 256 && f9Pattern(cells[x + m]) &&
           !(m > 0 && cells[x + m] == cells[x + m - 1]))
      ++m;
    if (m >= 2) {
      // For 256 cells the count byte is 0. For example, three differing cells give FA 03 and three
      // 16-bit patterns, 8 bytes in all.
      out.insert(out.end(), {0xFA, static_cast<uint8_t>(m & 0xFF)});
      for (int i = 0; i < m; ++i) push16(out, *f9Pattern(cells[x + i]));
      count("FA");
      return m;
    }
    out.push_back(0xF9);
    push16(out, *f9Pattern(cells[x]));
    count("F9");
    return 1;
  }

  int cell96(const std::vector<Cell>& cells, int x, std::vector<uint8_t>& out) {
    const Cell& c = cells[x];
    if (constant(c)) {
      const uint8_t v = c[0];
      if (v == 0) {
        out.insert(out.end(), {0xFF, 0xFF});
        count("FFFF");
      } else {
        // With flag bit 0 set, values below 255 are written one lower; for example, 10 gives F8
        // 09.
        const bool plusOne = f_.flags & 1;
        out.insert(out.end(), {0xF8, static_cast<uint8_t>(plusOne && v != 255 ? v - 1 : v)});
        count("F8");
      }
      return 1;
    }
    if (f9Pattern(c)) return f9Run(cells, x, out);
    // FF form: a pattern between 0 and grey96[g], with g from 2; the first matching g wins.
    for (int g = 2; g < 128; ++g) {
      if (auto p = patternOf(c, 0, t_.grey96[g])) {
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(g)});
        push16(out, *p);
        count("FF");
        return 1;
      }
    }
    unsigned p;
    // Last resort: the first of 120 96-level pairs the cell fits, written as 0x80+k and then the
    // pattern.
    const int k = findPair(c, t_.pair96Low, t_.pair96High, 120, p);
    if (k < 0) cannot(x);
    out.push_back(static_cast<uint8_t>(0x80 + k));
    push16(out, p);
    count("pair");
    return 1;
  }

  // Common-edge code for pair p and vector j: code 0xD0 + (p >> 3), b.
  void commonEdge(int p, int j, std::vector<uint8_t>& out) {
    // Pairs 0 to 77 give codes D0 to D9, and j must be below 32 to fit 5 bits. For example, pair
    // 13 with vector 7 gives D1 A7.
    out.insert(out.end(),
               {static_cast<uint8_t>(0xD0 + (p >> 3)), static_cast<uint8_t>(((p & 7) << 5) | j)});
    count("edge");
  }

  int cell400(const Cell& c, int x, std::vector<uint8_t>& out) {
    unsigned p;
    // 2x2 cells give 4-bit patterns, so ED packs pair k, below 16, and the pattern into one byte.
    const int k = findPair(c, t_.pair400Low, t_.pair400High, 16, p);
    if (k >= 0) {
      out.insert(out.end(), {0xED, static_cast<uint8_t>((k << 4) | p)});
      count("ED");
      return 1;
    }
    // A pair that fits but whose pattern is not among the 32 common vectors does not stop the
    // search; later pairs are still tried.
    for (int pair = 0; pair < 78; ++pair) {
      if (auto pt = patternOf(c, t_.pairLow[pair], t_.pairHigh[pair])) {
        for (int j = 0; j < 32; ++j)
          if (t_.common400[j] == *pt) return commonEdge(pair, j, out), 1;
      }
    }
    cannot(x);
  }

  int cell600(const Cell& c, int x, std::vector<uint8_t>& out) {
    static constexpr uint8_t kLowHigh[3][2] = {{0, 1}, {0, 255}, {1, 255}};
    // 3x3 cells give 9-bit patterns, and bit 8 goes into the code, giving DA to DF. The third
    // level pair uses grey[0] as its low value. For example, k=1 with pattern 0x1A5 gives DD A5.
    for (int k = 0; k < 3; ++k) {
      const uint8_t low = k == 2 ? t_.grey[0] : kLowHigh[k][0];
      if (auto p = patternOf(c, low, kLowHigh[k][1])) {
        out.insert(out.end(),
                   {static_cast<uint8_t>(0xDA + 2 * k + (*p >> 8)), static_cast<uint8_t>(*p)});
        count("DA");
        return 1;
      }
    }
    for (int pair = 0; pair < 78; ++pair) {
      if (auto pt = patternOf(c, t_.pairLow[pair], t_.pairHigh[pair])) {
        for (int j = 0; j < 16; ++j) {
          if (t_.common600[j] == *pt) {
            // Codes E8 to EC carry pair>>4, and the second byte packs the low four pair bits with
            // j.
            out.insert(out.end(), {static_cast<uint8_t>(0xE8 + (pair >> 4)),
                                   static_cast<uint8_t>(((pair & 15) << 4) | j)});
            count("E8");
            return 1;
          }
        }
        // The first fitting pair that has no common vector ends the search here; pair<<1 stays
        // below 156, so it fits one byte.
        out.insert(out.end(), {0xCE, static_cast<uint8_t>((pair << 1) | (*pt >> 8)),
                               static_cast<uint8_t>(*pt)});
        count("CE");
        return 1;
      }
    }
    cannot(x);
  }

  // 4x4 two-level cell through a common edge or a pair code.
  bool pairCell(const Cell& four, std::vector<uint8_t>& out) {
    // Common-edge codes are tried over all pairs before any pair code, so a cell that fits several
    // pairs takes the edge form when one exists.
    for (int pair = 0; pair < 78; ++pair) {
      if (auto pt = patternOf(four, t_.pairLow[pair], t_.pairHigh[pair])) {
        for (int j = 0; j < 32; ++j)
          if (t_.common800[j] == *pt) return commonEdge(pair, j, out), true;
      }
    }
    for (int pair = 0; pair < 78; ++pair) {
      if (auto pt = patternOf(four, t_.pairLow[pair], t_.pairHigh[pair])) {
        out.push_back(static_cast<uint8_t>(0x80 + pair));
        push16(out, *pt);
        count("pair");
        return true;
      }
    }
    return false;
  }

  int cell800(const Cell& c, int x, std::vector<uint8_t>& out) {
    if (!pairCell(c, out)) cannot(x);
    return 1;
  }

  int cell1200(const Cell& c, int x, std::vector<uint8_t>& out) {
    // Tries the three level pairs in order, each first as row stripes and then as column stripes.
    for (const auto& [low, high] : kFixedLevels) {
      // Stripe cells: whole rows or whole columns.
      for (int columns = 0; columns < 2; ++columns) {
        unsigned p = 0;
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
          const uint8_t v = columns ? c[i] : c[i * 6];
          for (int j = 0; j < 6 && ok; ++j) ok = (columns ? c[j * 6 + i] : c[i * 6 + j]) == v;
          ok = ok && (v == low || v == high);
          // Row stripes put row i at bit i (row 0 is the LSB), while column stripes put column i
          // at bit 5-i. For example, rows 0 and 2 high with levels 0/255 give E5 05.
          if (ok && v == high) p |= columns ? (1u << (5 - i)) : (1u << i);
        }
        if (!ok) continue;
        // Levels 0/255 give E5 with kind 0 or 1, levels 1/255 give E5 with kind 2 or 3, and levels
        // 0/1 give E4 with kind 2 or 3.
        int code = 0xE5, kind;
        if (low == 0 && high == 255)
          kind = columns;
        else if (low == 1)
          kind = 2 + columns;
        else
          code = 0xE4, kind = 2 + columns;
        out.insert(out.end(), {static_cast<uint8_t>(code), static_cast<uint8_t>((kind << 6) | p)});
        count("stripe");
        return 1;
      }
    }
    for (int k = 0; k < 3; ++k) {  // quadrant cells
      const auto [low, high] = kFixedLevels[k];
      uint32_t bits = 0;
      bool ok = true;
      // Quadrants run top-left, top-right, bottom-left, bottom-right. Each 9-bit pattern (MSB
      // top-left) must be in quadCode_, and its 6-bit code is shifted in, so the first quadrant
      // ends up highest in the 24 bits.
      for (int q = 0; q < 4 && ok; ++q) {
        unsigned p = 0;
        for (int r = 0; r < 3 && ok; ++r)
          for (int col = 0; col < 3 && ok; ++col) {
            const uint8_t v = c[((q >> 1) * 3 + r) * 6 + (q & 1) * 3 + col];
            ok = v == low || v == high;
            p = (p << 1) | (v == high ? 1u : 0u);
          }
        const auto it = quadCode_.find(static_cast<int>(p));
        ok = ok && it != quadCode_.end();
        if (ok) bits = (bits << 6) | static_cast<uint32_t>(it->second);
      }
      if (!ok) continue;
      // Codes F9, FA and FB select the level pair, followed by the 24 bits big-endian.
      out.insert(out.end(), {static_cast<uint8_t>(0xF9 + k), static_cast<uint8_t>(bits >> 16),
                             static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
      count("quadrant");
      return 1;
    }
    for (int k = 0; k < 3; ++k) {  // four-line cells
      const auto [low, high] = kFixedLevels[k];
      // Rows are tried first. For columns, line i is column i read bottom to top, and the first
      // pixel of a line is its MSB.
      for (int rows = 1; rows >= 0; --rows) {
        unsigned lines[6];
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
          unsigned l = 0;
          for (int px = 0; px < 6 && ok; ++px) {
            const uint8_t v = rows ? c[i * 6 + px] : c[(5 - px) * 6 + i];
            ok = v == low || v == high;
            l |= (v == high ? 1u : 0u) << (5 - px);
          }
          lines[i] = l;
        }
        if (!ok) continue;
        unsigned cand[2] = {0, 0};
        int used = 0;
        unsigned digits = 0;
        for (int i = 0; i < 6 && ok; ++i) {
          unsigned d;
          if (lines[i] == 0)
            d = 0;
          else if (lines[i] == 63)
            d = 3;
          else if (used > 0 && cand[0] == lines[i])
            d = 1;
          else if (used > 1 && cand[1] == lines[i])
            d = 2;
          else if (used < 2)
            cand[used] = lines[i], d = 1 + used++;
          else
            ok = false, d = 0;
          digits = (digits << 2) | d;
        }
        if (!ok) continue;
        // Packs cand[0], cand[1] (6 bits each) and 12 digit bits into 3 bytes; the example gives
        // 14 91 78. An unused candidate stays 0.
        out.insert(out.end(), {static_cast<uint8_t>(0xF2 + 2 * k + rows),
                               static_cast<uint8_t>((cand[0] << 2) | (cand[1] >> 4)),
                               static_cast<uint8_t>(((cand[1] & 15) << 4) | (digits >> 8)),
                               static_cast<uint8_t>(digits)});
        count("fourline");
        return 1;
      }
    }
    // Widened 4x4 two-level cells.
    Cell four(16);
    // Samples the 16 pixels at kDest positions. Only if widening them reproduces the cell exactly
    // is the 4x4 block encoded through pairCell.
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) four[r * 4 + col] = c[kDest[r] * 6 + kDest[col]];
    uint8_t v[4][4];
    for (int i = 0; i < 16; ++i) v[i / 4][i % 4] = four[i];
    if (widen(v) == c && pairCell(four, out)) return 1;
    cannot(x);
  }

  const StreamFormat& f_;
  const QzfTables& t_;
  EncodeStats* stats_;
  bool is96_ = false;
  int mode_ = 0;
  // Points into the tables: grey96 for 96 streams, grey otherwise.
  const uint8_t* grey_ = nullptr;
  std::map<int, int> quadCode_;
  bool loose_;
  bool clipNext_ = false;
  bool f8Next_ = false;
  std::mt19937 rng_{0x5C1Du};  // where skip codes go: the same for every run
};

}  // namespace

std::vector<uint8_t> qzfHeader(const StreamFormat& f, int widthCells, int heightCells,
                               int resByte) {
  // Layout: bytes 0 to 3 hold the magic, 4 to 5 the width and 6 to 7 the height (both
  // little-endian), 8 to 9 the headerWord and 10 the flags. Byte 11 is set only for 05 streams,
  // and the rest stays zero.
  std::vector<uint8_t> h(16, 0);
  std::copy_n(f.generation == Generation::k96 ? "QZ96" : "QZ05", 4, h.begin());
  putLe16(h, 4, static_cast<unsigned>(widthCells));
  putLe16(h, 6, static_cast<unsigned>(heightCells));
  putLe16(h, 8, f.headerWord);
  h[10] = f.flags;
  if (f.generation == Generation::k05)
    h[11] = static_cast<uint8_t>(resByte >= 0 ? resByte : resolutionByte(f.dpi));
  return h;
}

std::vector<uint8_t> qzfScan(const std::vector<uint8_t>& codes) {
  // The big-endian length counts the FD and its two length bytes; for example, 10 code bytes give
  // FD 00 0D.
  const size_t n = codes.size() + 3;
  if (n > 0x7FFF) throw std::runtime_error("qzf writer: scan longer than 32767 bytes");
  // Built in one reserved vector (g++ 12 at -O3 reports a false array
  // overrun for an insert right after an initializer-list construction).
  std::vector<uint8_t> s;
  s.reserve(n);
  s.push_back(0xFD);
  s.push_back(static_cast<uint8_t>(n >> 8));
  s.push_back(static_cast<uint8_t>(n));
  s.insert(s.end(), codes.begin(), codes.end());
  return s;
}

QzfStreamBuilder::QzfStreamBuilder(const StreamFormat& f, int widthCells, int heightCells,
                                   int resByte)
    : format_(f), bytes_(qzfHeader(f, widthCells, heightCells, resByte)) {}

void QzfStreamBuilder::addScan(const std::vector<uint8_t>& codes) {
  // Records where this scan's FD byte starts, so finish() can index it.
  scanStarts_.push_back(bytes_.size());
  const auto s = qzfScan(codes);
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void QzfStreamBuilder::addRaw(const std::vector<uint8_t>& raw) {
  // Raw bytes are appended without an index entry.
  bytes_.insert(bytes_.end(), raw.begin(), raw.end());
}

std::vector<uint8_t> QzfStreamBuilder::finish() {
  // Works on a copy, so the builder is unchanged and finish() can be called again.
  std::vector<uint8_t> out = bytes_;
  if (format_.generation == Generation::k05 || format_.trailer) {
    // The length byte is at least 6 and counts the magic and itself. For example, length 8 gives
    // the magic, 08, A5, A6 and A7.
    const uint8_t len = std::max<uint8_t>(format_.trailerLength, 6);
    const char* magic = format_.generation == Generation::k96 ? "QZ96" : "QZ05";
    out.insert(out.end(), magic, magic + 4);
    out.push_back(len);
    for (int i = 5; i < len; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
  }
  for (size_t e = 0; e < scanStarts_.size(); ++e) {
    // Each entry is the signed distance from the entry's own position back to its scan, so it is
    // negative. For example, a scan at 16 with the entry at 100 gives -84, written as AC FF FF FF.
    const int64_t offset = static_cast<int64_t>(scanStarts_[e]) - static_cast<int64_t>(out.size());
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(offset));
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return out;
}

std::vector<uint8_t> encodeQzf(const Image& image, const StreamFormat& f, EncodeStats* stats) {
  // The image must divide into whole cells. Each cell is copied row-major, and the row number cy
  // is passed as the scan index.
  const int side = f.imageCell();
  if (image.width % side || image.height % side)
    throw std::runtime_error("qzf writer: image not whole cells");
  const int wc = image.width / side, hc = image.height / side;
  QzfStreamBuilder b(f, wc, hc);
  // One Encoder serves every row, so its random and alternation state carry from row to row.
  Encoder enc(f, stats);
  for (int cy = 0; cy < hc; ++cy) {
    std::vector<Cell> cells(wc, Cell(static_cast<size_t>(side) * side));
    for (int cx = 0; cx < wc; ++cx)
      for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
          cells[cx][r * side + c] = image.at(cx * side + c, cy * side + r);
    b.addScan(enc.row(cells, cy));
  }
  return b.finish();
}

// Only the low 6 bits of code are used; for example, 65 reads entry 1.
int codebookPattern(int code) { return tables().codebook1200[code & 63]; }

namespace {

std::vector<std::string> formsOfTheCodes(const StreamFormat& f) {
  // Lists the counter names that the encoder can record for this format, matching the count()
  // calls in each form's branch.
  const bool is96 = f.generation == Generation::k96;
  if (f.byteMode())
    return is96 ? std::vector<std::string>{"grey", "repeat", "F8", "FFFF", "skip"}
                : std::vector<std::string>{"grey", "repeat", "run", "skip"};
  if (f.bilevel())
    return is96 ? std::vector<std::string>{"grey", "repeat", "F8", "F9", "FA", "FB", "skip"}
                : std::vector<std::string>{"grey", "repeat", "run", "special", "skip"};
  if (is96) return {"grey", "repeat", "F8", "FFFF", "F9", "FA", "FB", "FF", "pair", "skip"};
  switch (f.dpi) {
    case 400:
      return {"grey", "repeat", "run", "ED", "edge", "skip"};
    case 600:
      return {"grey", "repeat", "run", "DA", "E8", "CE", "skip"};
    case 800:
      return {"grey", "repeat", "run", "edge", "pair", "skip"};
    case 1200:
      return {"grey", "repeat", "run", "edge", "pair", "stripe", "quadrant", "fourline", "skip"};
    default:
      return {"grey", "repeat", "run", "skip"};
  }
}

}  // namespace

std::vector<std::string> expectedForms(const StreamFormat& f) {
  std::vector<std::string> forms = formsOfTheCodes(f);
  // These names are recorded only when mid-row skips are on, because clipTurn and every skip
  // beyond the row prefix depend on loose_.
  if (f.midRowSkips) forms.insert(forms.end(), {"skip-mid", "skip-repeat", "skip-end", "clip"});
  return forms;
}

// Builds a random image, fixed for a given seed, whose cells are shaped to fit forms the Encoder
// can write for this format.
Image makeEncodableImage(const StreamFormat& f, int widthCells, int heightCells, uint32_t seed) {
  const QzfTables& t = tables();
  std::mt19937 rng(seed);
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int side = f.imageCell();
  const bool is96 = f.generation == Generation::k96;
  const uint8_t* grey = is96 ? t.grey96 : t.grey;
  Image img(widthCells * side, heightCells * side);
  auto put = [&](int cx, int cy, const Cell& c) {
    for (int r = 0; r < side; ++r)
      for (int col = 0; col < side; ++col)
        img.at(cx * side + col, cy * side + r) = c[r * side + col];
  };
  auto randomPattern = [&](int bits) {
    // Rejects all-clear and all-set patterns, so the cell is never constant.
    const unsigned full = (1u << bits) - 1;
    unsigned p;
    do p = rng() & full;
    while (p == 0 || p == full);
    return p;
  };
  // Uses the same mode numbering as the Encoder.
  const int mode = is96            ? 0
                   : f.dpi == 400  ? 1
                   : f.dpi == 600  ? 2
                   : f.dpi == 800  ? 3
                   : f.dpi == 1200 ? 4
                                   : 5;
  // The background is 255, or 0 for bilevel streams.
  const Cell background(static_cast<size_t>(side) * side, f.bilevel() ? 0 : 255);
  for (int cy = 0; cy < heightCells; ++cy) {
    Cell prev;
    // Every second row ends in a run of background cells.
    const int end = cy % 2 && widthCells > 8 ? widthCells - 2 - rnd(6) : widthCells;
    for (int cx = end; cx < widthCells; ++cx) put(cx, cy, background);
    for (int cx = 0; cx < end;) {
      Cell c;
      int count = 1;
      const int kind = rnd(10);
      std::vector<Cell> distinct;  // cells that differ one from the next (96 F9 runs)
      const bool longRepeat = kind == 1 && cx > 0 && rnd(8) == 0;
      // Bilevel: kind 3 gives a run of 1 to 6 constant 0 or 1 cells; otherwise a patterned cell,
      // with 2 to 4 extra patterned cells for 96 FA runs when kind is 4.
      if (f.bilevel() && !(kind == 0 && cx > 0) && !longRepeat) {
        if (kind == 3)
          c = Cell(16, static_cast<uint8_t>(rnd(2))), count = 1 + rnd(6);
        else
          c = twoLevelCell(4, randomPattern(16), 0, 1), count = 1;
        if (is96 && kind == 4)
          for (int i = 0, n = 2 + rnd(3); i < n; ++i)
            distinct.push_back(twoLevelCell(4, randomPattern(16), 0, 1));
      } else if (kind == 0 && cx > 0) {
        c = prev;
        count = 1 + rnd(3);
      } else if (longRepeat) {
        c = prev;
        // Counts of 250 to 269 exercise the 256 cap and wrap of the FC count.
        count = 250 + rnd(20);  // long repeats: FC with its 256 wrap and clipping
      } else if (kind == 2 || (mode == 5 && kind > 3)) {
        c = Cell(static_cast<size_t>(side) * side, grey[rnd(128)]);
      } else if (kind == 3 || mode == 5) {
        // A literal value: 05 streams need a run of at least two cells for it.
        c = Cell(static_cast<size_t>(side) * side, static_cast<uint8_t>(2 + rnd(254)));
        count = is96 ? 1 : 2 + rnd(6);
        // When fewer than two cells remain before end, a grey value replaces the literal, since a
        // single literal cell has no 05 form.
        if (!is96 && end - cx < 2) c = Cell(static_cast<size_t>(side) * side, grey[rnd(128)]);
      } else if (f.byteMode()) {
        // In byte mode with a 96 stream, kind 4 gives 0, which is written as FFFF.
        c = Cell(1, static_cast<uint8_t>(is96 && kind == 4 ? 0 : grey[rnd(128)]));
      } else {
        switch (mode) {
          case 0:
            // 96 kinds: 4 gives F9 cells followed by 1 to 3 more for FA, 5 gives the FF form, 6 an
            // all-zero cell, and the rest pair96 cells.
            if (kind == 4) {
              c = twoLevelCell(4, randomPattern(16), t.grey96[0], t.grey96[127]);
              for (int i = 0, n = 1 + rnd(3); i < n; ++i)
                distinct.push_back(twoLevelCell(4, randomPattern(16), t.grey96[0], t.grey96[127]));
            } else if (kind == 5)
              c = twoLevelCell(4, randomPattern(16), 0, t.grey96[2 + rnd(126)]);
            else if (kind == 6)
              c = Cell(16, 0);
            else {
              const int k = rnd(120);
              c = twoLevelCell(4, randomPattern(16), t.pair96Low[k], t.pair96High[k]);
            }
            break;
          case 1: {
            // Uses only the first 13 ED pairs; the other kinds use common400 vectors over the 78
            // pairs.
            if (kind < 6) {
              const int k = rnd(13);
              c = twoLevelCell(2, randomPattern(4), t.pair400Low[k], t.pair400High[k]);
            } else {
              const int p = rnd(78);
              c = twoLevelCell(2, t.common400[rnd(32)], t.pairLow[p], t.pairHigh[p]);
            }
            break;
          }
          case 2: {
            const int p = rnd(78);
            // Kind 4 gives 3x3 cells between 0 and 255 for the DA form; the other kinds use
            // common600 vectors or random patterns over the 78 pairs.
            if (kind == 4)
              c = twoLevelCell(3, randomPattern(9), kind % 2 ? 1 : 0, 255);
            else if (kind < 7)
              c = twoLevelCell(3, t.common600[rnd(16)], t.pairLow[p], t.pairHigh[p]);
            else
              c = twoLevelCell(3, randomPattern(9), t.pairLow[p], t.pairHigh[p]);
            break;
          }
          case 3: {
            const int p = rnd(78);
            // Kinds below 7 use common vectors and reach the edge form; the others take random
            // patterns that usually need a pair code.
            c = twoLevelCell(4, kind < 7 ? t.common800[rnd(32)] : randomPattern(16), t.pairLow[p],
                             t.pairHigh[p]);
            break;
          }
          default: {  // 1200 dpi
            const auto [low, high] = kFixedLevels[rnd(3)];
            const int p = rnd(78);
            // Kind 4 gives stripes in the encoder's bit order: in column stripes column 0 is the
            // MSB, and in row stripes row r reads bit r.
            if (kind == 4) {
              c = Cell(36);
              const bool cols = rnd(2);
              const unsigned pat = randomPattern(6);
              for (int r = 0; r < 6; ++r)
                for (int col = 0; col < 6; ++col)
                  c[r * 6 + col] = ((pat >> (cols ? 5 - col : r)) & 1) ? high : low;
            } else if (kind == 5) {
              c = Cell(36);
              // Kind 5 fills each quadrant from a codebook entry.
              for (int q = 0; q < 4; ++q) {
                const int pat = t.codebook1200[rnd(64)];
                for (int r = 0; r < 3; ++r)
                  for (int col = 0; col < 3; ++col)
                    c[((q >> 1) * 3 + r) * 6 + (q & 1) * 3 + col] =
                        ((pat >> (8 - 3 * r - col)) & 1) ? high : low;
              }
            } else if (kind == 6) {
              // Kind 6 gives four-line cells built from all-low, all-high and at most two random
              // mixed lines.
              const unsigned cand[4] = {0, randomPattern(6), randomPattern(6), 63};
              const bool rows = rnd(2);
              c = Cell(36);
              for (int i = 0; i < 6; ++i) {
                const unsigned line = cand[rnd(4)];
                for (int px = 0; px < 6; ++px) {
                  const uint8_t v = ((line >> (5 - px)) & 1) ? high : low;
                  if (rows)
                    c[i * 6 + px] = v;
                  else
                    c[(5 - px) * 6 + i] = v;
                }
              }
            } else {
              // Otherwise a widened 4x4 cell, from a common vector for kinds below 8.
              c = widenedCell(kind < 8 ? t.common800[rnd(32)] : randomPattern(16), t.pairLow[p],
                              t.pairHigh[p]);
            }
            break;
          }
        }
      }
      // Copies stop at end, so the trailing background run is never overwritten. prev becomes the
      // last cell placed, distinct cells included.
      for (int i = 0; i < count && cx < end; ++i) put(cx++, cy, c);
      prev = c;
      for (const Cell& d : distinct) {
        if (cx < end) put(cx++, cy, d), prev = d;
      }
    }
  }
  return img;
}

}  // namespace qzftest
