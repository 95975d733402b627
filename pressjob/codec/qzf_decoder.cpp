// QZF scan decoder: header parse, decoding context, calling protocol and the
// code book of every mode.
//
// Everything taken from the stream is bounded here: scan lengths (at least the
// 3 marker bytes), table indexes (edge pairs, grey codes, code book entries),
// reads inside the scan's bytes, and writes inside the row of cells.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "pressjob/codec/qzf_decoder.h"

namespace {

using platform::LoadBE16;
using platform::LoadLE16;

// The scan length field has 15 bits (at most 32,767), so a partial scan always fits in this
// buffer.
constexpr size_t kPartialScanBytes = 66552;  // larger than any 15-bit scan length
constexpr uint8_t kScanMarker = 0xFD;
// Three bytes are the smallest scan: the FD marker plus a two-byte big-endian length.
constexpr size_t kMinScanLength = 3;

// Cell mode writes cellSize rows of pixels per cell, byte mode one byte per cell, and bilevel mode
// packs 1-bit pixels into nibbles.
enum class Kind { kCells, kBytes, kBilevel };

// Row masks: each bit pattern of a 4-, 3- or 2-pixel row expanded to one byte
// per pixel holding 0 or 1, most significant bit leftmost (lowest address).
struct RowMasks {
  // four[v] holds one byte per pixel, with pixel 0 in the low byte. For example, v = 1010 in
  // binary gives 0x00010001.
  uint32_t four[16];
  uint8_t three[8][3];
  uint8_t two[4][2];
  constexpr RowMasks() : four(), three(), two() {
    for (unsigned v = 0; v < 16; ++v) {
      uint32_t m = 0;
      for (unsigned px = 0; px < 4; ++px)
        m |= static_cast<uint32_t>((v >> (3 - px)) & 1) << (8 * px);
      four[v] = m;
    }
    for (unsigned v = 0; v < 8; ++v)
      for (unsigned px = 0; px < 3; ++px) three[v][px] = static_cast<uint8_t>((v >> (2 - px)) & 1);
    for (unsigned v = 0; v < 4; ++v)
      for (unsigned px = 0; px < 2; ++px) two[v][px] = static_cast<uint8_t>((v >> (1 - px)) & 1);
  }
};
// Built at compile time by the constexpr constructor.
constexpr RowMasks kRowMasks;

// A byte value repeated in 4 bytes (the replication of a cell row).
constexpr uint32_t rep4(uint8_t v) { return 0x01010101u * v; }

}  // namespace

struct QzfDecodeContext {
  int fullWidth = 0;
  int tableSet = 0;
  int mode = 0;  // 0: 96 stream; 1..5: 05 stream at 400, 600, 800, 1200, 200 dpi
  int widthCells = 0;
  int heightCells = 0;
  int flags = 0;
  // 0 means no header has been seen yet; startContext sets it to 1.
  unsigned calls = 0;  // the header and every decoded scan count one
  int cellSize = 0;
  int lineWidth = 0;
  Kind kind = Kind::kCells;
  // Points into the caller's buffer from an earlier call. That buffer must stay valid until the
  // following empty call decodes or copies the rest.
  const uint8_t* unread = nullptr;
  size_t unreadLength = 0;
  uint8_t partial[kPartialScanBytes];
  size_t partialLength = 0;
  // 1 means the next sequential call must bring data. 0 means it must be empty, so that leftover
  // unread bytes are consumed first.
  int waiting = 0;
  const QzfTables* tables = nullptr;
  const uint8_t* grey = nullptr;
};

namespace {

// Writes cells of one scan into the caller's lines.
class CellWriter {
 public:
  // Copies cs row pointers; callers pass the context's cell size.
  CellWriter(unsigned char* const* lines, int cs) : cs_(cs) {
    for (int r = 0; r < cs; ++r) line_[r] = lines[r];
  }

  // Cell c starts at byte c * cs of each row.
  uint8_t* at(int row, int cell) const { return line_[row] + static_cast<size_t>(cell) * cs_; }

  void fill(int cell, uint8_t v) {
    for (int r = 0; r < cs_; ++r) std::memset(at(r, cell), v, cs_);
  }

  // Fills `count` cells from `cell` on, clipped at `end`.
  void fillRun(int cell, int count, int end, uint8_t v) {
    // The run is clipped at the row end; for example, cell 98 of 100 with count 5 fills 2 cells.
    const int n = std::min(count, end - cell);
    for (int r = 0; r < cs_; ++r) std::memset(at(r, cell), v, static_cast<size_t>(n) * cs_);
  }

  // Repeats the cell before `cell` `count` times, clipped at `end`. Nothing
  // to repeat (no cell before, no count) writes nothing; the address of a
  // cell before the first is never formed.
  void repeat(int cell, int count, int end) {
    const int n = std::min(count, end - cell);
    if (n <= 0 || cell <= 0) return;
    for (int r = 0; r < cs_; ++r) {
      const uint8_t* src = at(r, cell - 1);
      uint8_t* dst = at(r, cell);
      // Cells of one pixel (200 dpi) are repeated with a single memset per row.
      if (cs_ == 1) {
        std::memset(dst, *src, n);
      } else {
        for (int k = 0; k < n; ++k) std::memcpy(dst + static_cast<size_t>(k) * cs_, src, cs_);
      }
    }
  }

  // Two-level cell: pixels whose pattern bit is set get `high`, the others
  // `low`; the pattern holds cs*cs bits, top row first, most significant bit
  // leftmost.
  void twoLevel(int cell, unsigned pattern, uint8_t low, uint8_t high) {
    // low ^ (bit * diff) gives high where the pattern bit is 1 (low ^ low ^ high) and low where it
    // is 0.
    const uint8_t diff = low ^ high;
    switch (cs_) {
      case 4:
        for (int r = 0; r < 4; ++r) {
          // Row r takes pattern bits 15-12 for the top row down to bits 3-0 for the bottom row.
          // Each mask byte is 0 or 1, so multiplying by diff cannot carry into the next byte.
          const uint32_t row = rep4(low) ^ (kRowMasks.four[(pattern >> (12 - 4 * r)) & 15] * diff);
          std::memcpy(at(r, cell), &row, 4);
        }
        break;
      case 3:
        for (int r = 0; r < 3; ++r) {
          const uint8_t* m = kRowMasks.three[(pattern >> (6 - 3 * r)) & 7];
          uint8_t* p = at(r, cell);
          for (int c = 0; c < 3; ++c) p[c] = low ^ static_cast<uint8_t>(m[c] * diff);
        }
        break;
      case 2:
        for (int r = 0; r < 2; ++r) {
          const uint8_t* m = kRowMasks.two[(pattern >> (2 - 2 * r)) & 3];
          uint8_t* p = at(r, cell);
          for (int c = 0; c < 2; ++c) p[c] = low ^ static_cast<uint8_t>(m[c] * diff);
        }
        break;
      // A one-pixel cell uses pattern bit 0 alone.
      default:
        *at(0, cell) = (pattern & 1) ? high : low;
        break;
    }
  }

  // Writes a whole 6x6 cell.
  void block6(int cell, const uint8_t (&b)[6][6]) {
    for (int r = 0; r < 6; ++r) std::memcpy(at(r, cell), b[r], 6);
  }

 private:
  int cs_;
  uint8_t* line_[6] = {};
};

// A 4x4 two-level cell widened to 6x6: source columns 0-3 go to columns 0, 2,
// 3, 5; columns 1 and 4 hold the (rounded down) average of their neighbours;
// rows likewise; the four pixels at rows/columns 1 and 4 average four values.
void widen4to6(const uint8_t (&v)[4][4], uint8_t (&w)[6][6]) {
  // Example row: 0, 100, 200, 40 becomes 0, 50, 100, 200, 120, 40.
  static constexpr int kDest[4] = {0, 2, 3, 5};
  uint8_t rows[4][6];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) rows[r][kDest[c]] = v[r][c];
    rows[r][1] = static_cast<uint8_t>((v[r][0] + v[r][1]) / 2);
    rows[r][4] = static_cast<uint8_t>((v[r][2] + v[r][3]) / 2);
  }
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 4; ++r) w[kDest[r]][c] = rows[r][c];
    w[1][c] = static_cast<uint8_t>((rows[0][c] + rows[1][c]) / 2);
    w[4][c] = static_cast<uint8_t>((rows[2][c] + rows[3][c]) / 2);
  }
  // The four inner pixels are overwritten with the average of four source pixels, not with an
  // average of the already rounded averages.
  w[1][1] = static_cast<uint8_t>((v[0][0] + v[0][1] + v[1][0] + v[1][1]) / 4);
  w[1][4] = static_cast<uint8_t>((v[0][2] + v[0][3] + v[1][2] + v[1][3]) / 4);
  w[4][1] = static_cast<uint8_t>((v[2][0] + v[2][1] + v[3][0] + v[3][1]) / 4);
  w[4][4] = static_cast<uint8_t>((v[2][2] + v[2][3] + v[3][2] + v[3][3]) / 4);
}

// Pattern bit 15 is the top-left pixel and bit 0 the bottom-right.
void twoLevel4x4(unsigned pattern, uint8_t low, uint8_t high, uint8_t (&v)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v[r][c] = ((pattern >> (15 - 4 * r - c)) & 1) ? high : low;
}

// 0 and 1 become 1 and 2; larger values are kept.
uint8_t raiseLiteral(uint8_t v) { return v < 2 ? static_cast<uint8_t>(v + 1) : v; }

// Byte reader over one scan's code stream.
struct Codes {
  const uint8_t* p;
  const uint8_t* end;
  // Every read is preceded by has, so p never passes end.
  bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }

  enum Filler { kNotFiller, kPassed, kCut };
  // The codes every mode passes over without writing a cell: FD with the
  // two bytes after it, FE alone. kCut when FD's bytes are missing.
  Filler passFiller(uint8_t code) {
    if (code == 0xFE) return kPassed;
    if (code != 0xFD) return kNotFiller;
    if (!has(2)) return kCut;
    p += 2;
    return kPassed;
  }
};

// Decodes the code stream of one scan in a cell mode. 0 or QZF_SCAN_MALFORMED.
int decodeCells(const QzfDecodeContext& cx, Codes in, unsigned char* const* lines) {
  const QzfTables& t = *cx.tables;
  const int cells = cx.widthCells;
  const int mode = cx.mode;
  CellWriter w(lines, cx.cellSize);
  int x = 0;
  // A two-level cell with the given pair (low, high) and pattern; at 1200 dpi
  // the 4x4 form is widened.
  auto pairCell = [&](unsigned pattern, uint8_t low, uint8_t high) {
    if (mode == 4) {
      uint8_t v[4][4], b[6][6];
      twoLevel4x4(pattern, low, high, v);
      widen4to6(v, b);
      w.block6(x, b);
    } else {
      w.twoLevel(x, pattern, low, high);
    }
  };
  while (x < cells) {
    if (!in.has(1)) return QZF_SCAN_MALFORMED;
    const uint8_t code = *in.p++;
    if (const Codes::Filler f = in.passFiller(code); f != Codes::kNotFiller) {
      if (f == Codes::kCut) return QZF_SCAN_MALFORMED;
      continue;
    }
    if (code < 0x80) {
      w.fill(x++, cx.grey[code]);
      continue;
    }
    // FC repeats the previous cell, with a count byte of 0 meaning 256; a repeat needs a previous
    // cell. For example, FC 03 at x = 5 copies cell 4 into cells 5 to 7, leaving x at 8.
    if (code == 0xFC) {
      if (!in.has(1) || x == 0) return QZF_SCAN_MALFORMED;
      const int n = *in.p++ ? in.p[-1] : 256;
      w.repeat(x, n, cells);
      x = std::min(cells, x + n);
      continue;
    }

    // In a 96 stream, codes 0x80 to 0xF7 select pair index code - 0x80 (0 to 119) and are followed
    // by a 16-bit 4x4 pattern.
    if (mode == 0) {  // 96 stream, 4x4 cells
      if (code <= 0xF7) {
        if (!in.has(2)) return QZF_SCAN_MALFORMED;
        const unsigned k = code - 0x80u;
        w.twoLevel(x++, LoadBE16(in.p), t.pair96Low[k], t.pair96High[k]);
        in.p += 2;
        continue;
      }
      switch (code) {
        case 0xF8: {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          uint8_t v = *in.p++;
          // Flag bit 0 (set by the header or by fullWidth) raises the literal by one, except for
          // 255.
          if ((cx.flags & 1) && v != 255) ++v;
          w.fill(x++, v);
          continue;
        }
        // F9 is one two-level cell, FA is n cells (0 means 256), and FB repeats the previous cell
        // n times before one two-level cell. All of them use the grey96[0] / grey96[127] pair.
        case 0xF9:
        case 0xFA:
        case 0xFB: {
          int n = 1;
          if (code != 0xF9) {
            if (!in.has(1)) return QZF_SCAN_MALFORMED;
            n = *in.p++;
            if (code == 0xFA && n == 0) n = 256;
          }
          if (code == 0xFB) {
            // FB with a count of 0 repeats nothing, so it is allowed at the start of the row.
            if (n > 0 && x == 0) return QZF_SCAN_MALFORMED;
            w.repeat(x, n, cells);
            x = std::min(cells, x + n);
            n = 1;
          }
          for (int i = 0; i < n && x < cells; ++i) {
            if (!in.has(2)) return QZF_SCAN_MALFORMED;
            w.twoLevel(x++, LoadBE16(in.p), t.grey96[0], t.grey96[127]);
            in.p += 2;
          }
          continue;
        }
        case 0xFF: {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          const uint8_t g = *in.p++;
          // FF FF is a cell of 0. FF g with g below 0x80 is a two-level cell between 0 and
          // grey96[g].
          if (g == 0xFF) {
            w.fill(x++, 0);
            continue;
          }
          if (g >= 0x80 || !in.has(2)) return QZF_SCAN_MALFORMED;
          w.twoLevel(x++, LoadBE16(in.p), 0, t.grey96[g]);
          in.p += 2;
          continue;
        }
        default:
          return QZF_SCAN_MALFORMED;
      }
    }

    // 05 streams.
    if (code >= 0xE0 && code <= 0xE3) {  // 2 to 5 cells of a literal value
      if (!in.has(1)) return QZF_SCAN_MALFORMED;
      const int n = code - 0xDE;
      w.fillRun(x, n, cells, raiseLiteral(*in.p++));
      x = std::min(cells, x + n);
      continue;
    }
    if (code >= 0xD0 && code <= 0xD9 &&
        (mode == 1 || mode == 3 || mode == 4)) {  // common-edge cell
      if (!in.has(1)) return QZF_SCAN_MALFORMED;
      const uint8_t b = *in.p++;
      // Code bits 0-3 become pair bits 3-6 and b's top three bits become bits 0-2. For example, D2
      // with b = 0x65 gives pair 16 + 3 = 19 and pattern index 5. Only 78 pairs (0 to 77) exist.
      const unsigned pair = ((code << 3) & 0x7Fu) | (b >> 5);
      if (pair >= 78) return QZF_SCAN_MALFORMED;
      // 400 dpi uses the common400 patterns; 800 and 1200 dpi use common800.
      const unsigned pattern = mode == 1 ? t.common400[b & 31] : t.common800[b & 31];
      pairCell(pattern, t.pairLow[pair], t.pairHigh[pair]);
      ++x;
      continue;
    }
    switch (mode) {
      case 1:  // 400 dpi, 2x2 cells
        if (code == 0xED) {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          const uint8_t v = *in.p++;
          // ED: the high nibble selects one of 16 pairs from the 400 dpi tables, and the low
          // nibble is the 2x2 pattern.
          w.twoLevel(x++, v & 15, t.pair400Low[v >> 4], t.pair400High[v >> 4]);
          continue;
        }
        return QZF_SCAN_MALFORMED;
      case 2:  // 600 dpi, 3x3 cells
        if (code == 0xCE) {
          if (!in.has(2)) return QZF_SCAN_MALFORMED;
          // CE: the first byte's top seven bits give the pair, and the low nine bits of the 16-bit
          // word give the 3x3 pattern.
          const unsigned pair = in.p[0] >> 1;
          if (pair >= 78) return QZF_SCAN_MALFORMED;
          w.twoLevel(x++, LoadBE16(in.p) & 0x1FFu, t.pairLow[pair], t.pairHigh[pair]);
          in.p += 2;
          continue;
        }
        if (code >= 0xDA && code <= 0xDF) {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          // DA to DF: code bit 0 is the ninth pattern bit. The levels are DA/DB 0 and 1, DC/DD 0
          // and 255, DE/DF grey[0] and 255.
          const unsigned pattern = ((code & 1u) << 8) | *in.p++;
          const uint8_t low = code >= 0xDE ? t.grey[0] : 0;
          const uint8_t high = code <= 0xDB ? 1 : 255;
          w.twoLevel(x++, pattern, low, high);
          continue;
        }
        if (code >= 0xE8 && code <= 0xEC) {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          const uint8_t b = *in.p++;
          // Code bits 0-2 become pair bits 4-6 and b's high nibble the low bits, so EC can reach
          // pair 79, which the next check rejects. The low nibble picks a common600 pattern.
          const unsigned pair = ((code << 4) & 0x7Fu) | (b >> 4);
          if (pair >= 78) return QZF_SCAN_MALFORMED;
          w.twoLevel(x++, t.common600[b & 15], t.pairLow[pair], t.pairHigh[pair]);
          continue;
        }
        return QZF_SCAN_MALFORMED;
      case 3:  // 800 dpi, 4x4 cells
      case 4:  // 1200 dpi, 6x6 cells
        // Codes 0x80 to 0xCD give pairs 0 to 77, always below 78, so no range check is needed.
        if (code <= 0xCD) {
          if (!in.has(2)) return QZF_SCAN_MALFORMED;
          const unsigned pair = code - 0x80u;
          pairCell(LoadBE16(in.p), t.pairLow[pair], t.pairHigh[pair]);
          in.p += 2;
          ++x;
          continue;
        }
        // 800 dpi has no codes beyond the pair and common-edge cells.
        if (mode == 3) return QZF_SCAN_MALFORMED;
        if (code == 0xE4 || code == 0xE5) {  // stripe cell
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          const uint8_t v = *in.p++;
          // The top two bits give the kind and the low six bits one bit per row (even kind, bit r
          // for row r) or per column (odd kind, bit 5 - c for column c). E4 needs kind 2 or 3 and
          // uses levels 0 and 1. E5 uses 0 and 255 for kinds 0 and 1, and 1 and 255 for kinds 2
          // and 3.
          const unsigned kind = v >> 6, p = v & 63u;
          if (code == 0xE4 && kind < 2) return QZF_SCAN_MALFORMED;
          const uint8_t low = (code == 0xE5 && kind >= 2) ? 1 : 0;
          const uint8_t high = code == 0xE4 ? 1 : 255;
          const bool columns = kind & 1;
          uint8_t b[6][6];
          for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) b[r][c] = ((p >> (columns ? 5 - c : r)) & 1) ? high : low;
          w.block6(x++, b);
          continue;
        }
        if (code >= 0xF9 && code <= 0xFB) {  // quadrant cell
          if (!in.has(3)) return QZF_SCAN_MALFORMED;
          // 24 bits hold four 6-bit code book indexes, top-left quadrant in the highest bits, then
          // top-right, bottom-left and bottom-right. Each entry is a 9-bit 3x3 pattern, and a
          // negative entry is invalid.
          const uint32_t bits = static_cast<uint32_t>(in.p[0]) << 16 | LoadBE16(in.p + 1);
          in.p += 3;
          // The levels are F9 0 and 1, FA 0 and 255, FB 1 and 255.
          const uint8_t low = code == 0xFB ? 1 : 0;
          const uint8_t high = code == 0xF9 ? 1 : 255;
          uint8_t b[6][6];
          for (int q = 0; q < 4; ++q) {
            const int pattern = t.codebook1200[(bits >> (18 - 6 * q)) & 63];
            if (pattern < 0) return QZF_SCAN_MALFORMED;
            const int r0 = (q >> 1) * 3, c0 = (q & 1) * 3;
            for (int r = 0; r < 3; ++r)
              for (int c = 0; c < 3; ++c)
                b[r0 + r][c0 + c] = ((pattern >> (8 - 3 * r - c)) & 1) ? high : low;
          }
          w.block6(x++, b);
          continue;
        }
        if (code >= 0xF2 && code <= 0xF7) {  // four-line cell
          if (!in.has(3)) return QZF_SCAN_MALFORMED;
          const unsigned a = in.p[0], bb = in.p[1], cc = in.p[2];
          in.p += 3;
          const uint8_t low = code >= 0xF6 ? 1 : 0;
          const uint8_t high = code <= 0xF3 ? 1 : 255;
          const unsigned candidates[4] = {0, a >> 2, ((a & 3) << 4) | (bb >> 4), 63};
          const unsigned digits = ((bb & 15) << 8) | cc;
          uint8_t b[6][6];
          for (int i = 0; i < 6; ++i) {
            const unsigned line = candidates[(digits >> (10 - 2 * i)) & 3];
            for (int px = 0; px < 6; ++px) {
              const uint8_t v = ((line >> (5 - px)) & 1) ? high : low;
              if (code & 1)
                b[i][px] = v;  // rows, left to right
              else
                b[5 - px][i] = v;  // columns, bottom to top
            }
          }
          w.block6(x++, b);
          continue;
        }
        return QZF_SCAN_MALFORMED;
      // 200 dpi (mode 5) has no code at or above 0x80 besides the shared ones handled above.
      default:  // 200 dpi: only grey pixels, runs and repeats
        return QZF_SCAN_MALFORMED;
    }
  }
  return 0;
}

// Byte mode: one byte per cell in line 0.
int decodeBytes(const QzfDecodeContext& cx, Codes in, unsigned char* const* lines) {
  // Uses the same grey, FC repeat and run codes as cell mode, one byte per cell. In 96 streams, F8
  // writes its literal unraised and FF is valid only as FF FF.
  uint8_t* line = lines[0];
  const int cells = cx.widthCells;
  int x = 0;
  while (x < cells) {
    if (!in.has(1)) return QZF_SCAN_MALFORMED;
    const uint8_t code = *in.p++;
    if (const Codes::Filler f = in.passFiller(code); f != Codes::kNotFiller) {
      if (f == Codes::kCut) return QZF_SCAN_MALFORMED;
      continue;
    }
    if (code < 0x80) {
      line[x++] = cx.grey[code];
      continue;
    }
    if (code == 0xFC) {
      if (!in.has(1) || x == 0) return QZF_SCAN_MALFORMED;
      const int n = std::min(*in.p++ ? static_cast<int>(in.p[-1]) : 256, cells - x);
      std::memset(line + x, line[x - 1], n);
      x += n;
      continue;
    }
    if (cx.mode == 0) {
      if (code == 0xF8 && in.has(1)) {
        line[x++] = *in.p++;
        continue;
      }
      if (code == 0xFF && in.has(1) && *in.p == 0xFF) {
        ++in.p;
        line[x++] = 0;
        continue;
      }
      return QZF_SCAN_MALFORMED;
    }
    if (code >= 0xE0 && code <= 0xE3 && in.has(1)) {
      const int n = std::min(code - 0xDE, cells - x);
      std::memset(line + x, raiseLiteral(*in.p++), n);
      x += n;
      continue;
    }
    return QZF_SCAN_MALFORMED;
  }
  return 0;
}

// Bilevel mode: four rows of 1-bit pixels, one nibble per 4-pixel cell row,
// the first cell of a byte in the high nibble.
int decodeBilevel(const QzfDecodeContext& cx, Codes in, unsigned char* const* lines) {
  const int cells = cx.widthCells;
  const bool is96 = cx.mode == 0;
  int x = 0;
  uint16_t previous = 0;
  auto put = [&](uint16_t pattern) {
    const int shift = (x & 1) ? 0 : 4;
    for (int r = 0; r < 4; ++r) {
      uint8_t& byte = lines[r][x >> 1];
      const uint8_t nib = (pattern >> (12 - 4 * r)) & 15;
      byte = static_cast<uint8_t>((byte & ~(15 << shift)) | (nib << shift));
    }
    previous = pattern;
    ++x;
  };
  auto repeat = [&](int n) {
    for (int i = 0; i < n && x < cells; ++i) put(previous);
  };
  while (x < cells) {
    if (!in.has(1)) return QZF_SCAN_MALFORMED;
    const uint8_t code = *in.p++;
    if (const Codes::Filler f = in.passFiller(code); f != Codes::kNotFiller) {
      if (f == Codes::kCut) return QZF_SCAN_MALFORMED;
      continue;
    }
    // 00 is a cell of all 0 bits and 7F a cell of all 1 bits.
    if (code == 0x00 || code == 0x7F) {
      put(code ? 0xFFFF : 0);
      continue;
    }
    if (code < 0x80) return QZF_SCAN_MALFORMED;
    switch (code) {
      // FB n repeats the previous pattern n times and then reads one literal pattern; FC n (0
      // means 256) only repeats. A repeat at the start of the row is rejected unless its count is
      // 0.
      case 0xFB:
      case 0xFC: {
        if (!in.has(1)) return QZF_SCAN_MALFORMED;
        int n = *in.p++;
        if (code == 0xFC && n == 0) n = 256;
        if (n > 0 && x == 0) return QZF_SCAN_MALFORMED;
        repeat(n);
        if (code == 0xFB && x < cells) {
          if (!in.has(2)) return QZF_SCAN_MALFORMED;
          put(LoadBE16(in.p));
          in.p += 2;
        }
        continue;
      }
      default:
        break;
    }
    if (is96) {
      if (code == 0xF8) {
        // The F8 value must be 0 or 255, which give an all-0 or all-1 cell.
        if (!in.has(1) || (*in.p != 0 && *in.p != 255)) return QZF_SCAN_MALFORMED;
        put(*in.p++ ? 0xFFFF : 0);
        continue;
      }
      if (code == 0xF9 || code == 0xFA) {
        int n = 1;
        if (code == 0xFA) {
          if (!in.has(1)) return QZF_SCAN_MALFORMED;
          n = *in.p++;
          if (n == 0) n = 256;
        }
        for (int i = 0; i < n && x < cells; ++i) {
          if (!in.has(2)) return QZF_SCAN_MALFORMED;
          put(LoadBE16(in.p));
          in.p += 2;
        }
        continue;
      }
      return QZF_SCAN_MALFORMED;
    }
    if (code >= 0xE0 && code <= 0xE3) {
      if (!in.has(1) || (*in.p != 0 && *in.p != 255)) return QZF_SCAN_MALFORMED;
      const uint16_t pattern = *in.p++ ? 0xFFFF : 0;
      for (int i = 0; i < code - 0xDE && x < cells; ++i) put(pattern);
      continue;
    }
    // The one pair code that carries a raw 16-bit pattern in bilevel mode; a negative specialPair
    // turns it off.
    if (cx.tables->specialPair >= 0 && code == 0x80 + cx.tables->specialPair) {
      if (!in.has(2)) return QZF_SCAN_MALFORMED;
      put(LoadBE16(in.p));
      in.p += 2;
      continue;
    }
    return QZF_SCAN_MALFORMED;
  }
  return 0;
}

// Decodes one whole scan (marker, length and codes).
int decodeScan(QzfDecodeContext& cx, const uint8_t* scan, size_t length,
               unsigned char* const* lines) {
  // The codes start after the marker and length bytes and end at the scan's last byte.
  Codes in{scan + kMinScanLength, scan + length};
  int rc;
  switch (cx.kind) {
    case Kind::kBytes:
      rc = decodeBytes(cx, in, lines);
      break;
    case Kind::kBilevel:
      rc = decodeBilevel(cx, in, lines);
      break;
    default:
      rc = decodeCells(cx, in, lines);
      break;
  }
  // Only scans that decode without error advance the sequential count.
  if (rc == 0) ++cx.calls;
  return rc;
}

// Length of the scan beginning at p (at least 3 bytes available), 0 when the
// marker or the length is wrong.
size_t scanLength(const uint8_t* p) {
  if (p[0] != kScanMarker) return 0;
  // The low 15 bits give the big-endian length, which counts the marker and length bytes too. For
  // example, FD 00 05 is a 5-byte scan with 2 code bytes.
  const size_t n = LoadBE16(p + 1) & 0x7FFFu;
  return n < kMinScanLength ? 0 : n;
}

int startContext(QzfDecodeContext& cx, const uint8_t* data, unsigned long length) {
  if (!data || length < 16) return QZF_SCAN_PROTOCOL;
  QzfHeaderInfo info;
  const int rc = qzfInParseHeader(cx.fullWidth, data, &info);
  if (rc == QZF_HEADER_BAD_RESOLUTION) return QZF_SCAN_PROTOCOL;
  if (rc != 0) return QZF_SCAN_MALFORMED;
  // Bits of header byte 10, with bit 0 also set when the context asks for full width.
  cx.flags = data[10] | (cx.fullWidth ? 1 : 0);
  cx.widthCells = info.widthCells;
  cx.heightCells = info.heightCells;
  // For example, 800 dpi gives 4, 1200 gives 6 and 200 gives 1.
  cx.cellSize = info.resolution / 200;
  cx.lineWidth = info.lineWidth;
  if (info.generation == 0) {
    cx.mode = 0;
  } else {
    switch (info.resolution) {
      case 400:
        cx.mode = 1;
        break;
      case 600:
        cx.mode = 2;
        break;
      case 800:
        cx.mode = 3;
        break;
      case 1200:
        cx.mode = 4;
        break;
      default:
        cx.mode = 5;
        break;
    }
  }
  // Flag bit 1 selects byte mode (allowed in modes 0, 3 and 5) and takes precedence over bit 2,
  // which selects bilevel mode (modes 0 and 3).
  if (cx.flags & 2) {
    cx.kind = Kind::kBytes;
    if (cx.mode != 0 && cx.mode != 3 && cx.mode != 5) return QZF_SCAN_MALFORMED;
  } else if (cx.flags & 4) {
    cx.kind = Kind::kBilevel;
    if (cx.mode != 0 && cx.mode != 3) return QZF_SCAN_MALFORMED;
  } else {
    cx.kind = Kind::kCells;
  }
  cx.grey = cx.mode == 0 ? cx.tables->grey96 : cx.tables->grey;
  cx.calls = 1;
  // Bytes after the 16-byte header count as stream data, decoded by the caller's later calls.
  cx.unread = data + 16;
  cx.unreadLength = length - 16;
  return 0;
}

// Rows the mode writes, which the caller must provide.
int linesNeeded(const QzfDecodeContext& cx) {
  switch (cx.kind) {
    case Kind::kBytes:
      return 1;
    case Kind::kBilevel:
      return 4;
    default:
      return cx.cellSize;
  }
}

bool linesOk(const QzfDecodeContext& cx, unsigned char* const* lines, int lineWidth) {
  // Each row must be at least the line width derived from the header.
  if (!lines || lineWidth < cx.lineWidth) return false;
  for (int r = 0; r < linesNeeded(cx); ++r)
    if (!lines[r]) return false;
  return true;
}

// Decodes the scan at the start of the unread data, or keeps the unread bytes
// and waits for the rest.
int decodeUnread(QzfDecodeContext& cx, unsigned char* const* lines) {
  // At most one scan is decoded per call, in place from the unread bytes.
  if (cx.unreadLength >= kMinScanLength) {
    const size_t n = scanLength(cx.unread);
    if (n == 0) return QZF_SCAN_MALFORMED;
    if (cx.unreadLength >= n) {
      const int rc = decodeScan(cx, cx.unread, n, lines);
      if (rc != 0) return rc;
      cx.unread += n;
      cx.unreadLength -= n;
      return QZF_SCAN_DONE;
    }
  }
  // Fewer bytes than one scan (at most 32,766) are held until more arrive.
  // After a scan completed in the partial-scan buffer there is no unread data
  // (null, length 0), which memcpy must not be given.
  if (cx.unreadLength > 0) std::memcpy(cx.partial, cx.unread, cx.unreadLength);
  cx.partialLength = cx.unreadLength;
  cx.unread = nullptr;
  cx.unreadLength = 0;
  cx.waiting = 1;
  return QZF_SCAN_WAITING;
}

// data is the whole stream, ending in a table of heightCells 4-byte little-endian entries. Entry i
// holds an offset from the entry's own position. Example: length 10,000 with 100 rows puts the
// table at 9,600; entry 3 sits at 9,612, and an offset of -9,000 puts the scan at 612.
int decodeDirect(QzfDecodeContext& cx, const uint8_t* data, unsigned long length,
                 unsigned char* const* lines, int lineWidth, int scanIndex) {
  // Needs a parsed header and a scan index inside the image.
  if (cx.calls == 0 || !linesOk(cx, lines, lineWidth) || scanIndex >= cx.heightCells)
    return QZF_SCAN_PROTOCOL;
  if (!data) return QZF_SCAN_PROTOCOL;
  const uint64_t tableBytes = 4ull * static_cast<uint64_t>(cx.heightCells);
  if (length < tableBytes) return QZF_SCAN_MALFORMED;
  const uint64_t entry = length - tableBytes + 4ull * static_cast<uint64_t>(scanIndex);
  const uint8_t* e = data + entry;
  const int32_t offset = static_cast<int32_t>(platform::LoadLE32(e));
  const int64_t target = static_cast<int64_t>(entry) + offset;
  if (target < 0 || static_cast<uint64_t>(target) + kMinScanLength > length)
    return QZF_SCAN_MALFORMED;
  const uint8_t* scan = data + target;
  const size_t n = scanLength(scan);
  if (n == 0 || static_cast<uint64_t>(target) + n > length) return QZF_SCAN_MALFORMED;
  const unsigned calls = cx.calls;
  const int rc = decodeScan(cx, scan, n, lines);
  // Restoring the count lets sequential decoding continue unaffected.
  cx.calls = calls;  // direct access does not move the sequential position
  return rc;
}

}  // namespace

// Reads bytes 0 to 11 only: the magic in 0-3, then little-endian width and height in cells, the
// header word in 8-9, flags in byte 10, and the 05 resolution code in byte 11.
int qzfInParseHeader(int widthMode, const unsigned char* h, QzfHeaderInfo* info) {
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->magic, h, 4);
  info->headerWord = LoadLE16(h + 8);
  info->widthCells = LoadLE16(h + 4);
  info->heightCells = LoadLE16(h + 6);
  info->flagBit0 = h[10] & 1;
  info->flagBit1 = (h[10] >> 1) & 1;
  info->flagBit2 = (h[10] >> 2) & 1;
  if (std::memcmp(h, "QZ96", 4) == 0) {
    info->generation = 0;
    // For a 96 stream, flag bit 1 selects 200 dpi and otherwise 800 dpi.
    info->resolution = info->flagBit1 ? 200 : 800;
  } else if (std::memcmp(h, "QZ05", 4) == 0) {
    info->generation = 1;
    switch (h[11]) {
      case 1:
        info->resolution = 400;
        break;
      case 2:
        info->resolution = 600;
        break;
      case 4:
        info->resolution = 800;
        break;
      case 8:
        info->resolution = 1200;
        break;
      case 64:
        info->resolution = 200;
        break;
      default:
        return QZF_HEADER_BAD_RESOLUTION;
    }
  } else {
    return QZF_HEADER_BAD_MAGIC;
  }
  // Width mode 0 always gives the full pixel width. Otherwise flag bit 1 gives one byte per cell,
  // bit 2 half a byte per cell rounded up, and neither the full width. Example: 2,500 cells at 800
  // dpi give 10,000, or 1,250 with bit 2.
  const int full = info->widthCells * (info->resolution / 200);
  if (widthMode == 0)
    info->lineWidth = full;
  else if (info->flagBit1)
    info->lineWidth = info->widthCells;
  else if (info->flagBit2)
    info->lineWidth = (info->widthCells + 1) / 2;
  else
    info->lineWidth = full;
  return 0;
}

int qzfInCreateContext(QzfDecodeContext** out, const QzfContextParams* params) {
  // *out is cleared first, so the caller sees null after any failure.
  if (!out) return QZF_SCAN_PROTOCOL;
  *out = nullptr;
  if (qzfInLoadTables() != 0) return QZF_TABLES_NO_MEMORY;
  // Value-initialised, so calls is 0 and the first sequential call must bring the header.
  QzfDecodeContext* cx = new (std::nothrow) QzfDecodeContext();
  if (!cx) return QZF_TABLES_NO_MEMORY;
  cx->tables = qzfInGetTables();
  if (params) {
    cx->fullWidth = params->fullWidth;
    cx->tableSet = params->tableSet;
  }
  *out = cx;
  return 0;
}

int qzfInCloseContext(QzfDecodeContext* context) {
  if (!context) return QZF_SCAN_MALFORMED;
  delete context;
  return 0;
}

int qzfInContextLineWidth(const QzfDecodeContext* context) {
  // -1 until a header has been parsed.
  return context && context->calls > 0 ? context->lineWidth : -1;
}

// scanIndex -1 selects sequential decoding; 0 or above decodes that scan through the stream's
// offset table; any other negative value is refused.
int qzfInDecodeScan(QzfDecodeContext* cx, const unsigned char* data, unsigned long length,
                    unsigned char* const* lines, int lineWidth, int scanIndex) {
  if (!cx) return QZF_SCAN_PROTOCOL;
  if (scanIndex != -1) {
    if (scanIndex < 0) return QZF_SCAN_PROTOCOL;
    return decodeDirect(*cx, data, length, lines, lineWidth, scanIndex);
  }
  const bool hasData = data != nullptr && length > 0;
  if (cx->calls == 0) {
    // The first call must hold the 16-byte header and may also carry scan bytes.
    if (const int rc = startContext(*cx, data, length)) return rc;
    if (!linesOk(*cx, lines, lineWidth)) return QZF_SCAN_PROTOCOL;
    return decodeUnread(*cx, lines);
  }
  // Calls alternate: after WAITING the next call must bring data, and after DONE it must be empty
  // so the leftover bytes are consumed. A mismatch is a protocol error.
  if (cx->waiting != static_cast<int>(hasData)) return QZF_SCAN_PROTOCOL;
  if (!linesOk(*cx, lines, lineWidth)) return QZF_SCAN_PROTOCOL;
  if (!hasData) return decodeUnread(*cx, lines);

  // A call with data while waiting.
  const uint8_t* p = data;
  size_t n = length;
  // Fast path: nothing is buffered and the new data holds the whole scan, so it is decoded without
  // copying.
  if (cx->partialLength == 0 && n >= kMinScanLength) {
    const size_t len = scanLength(p);
    if (len == 0) return QZF_SCAN_MALFORMED;
    if (n >= len) {  // the whole scan is in the new data: decode it in place
      cx->waiting = 0;
      cx->unread = p;
      cx->unreadLength = n;
      return decodeUnread(*cx, lines);
    }
  }
  // Complete the 3 marker bytes, then the scan, in the partial-scan buffer.
  if (cx->partialLength < kMinScanLength) {
    const size_t take = std::min(n, kMinScanLength - cx->partialLength);
    std::memcpy(cx->partial + cx->partialLength, p, take);
    cx->partialLength += take;
    p += take;
    n -= take;
    if (cx->partialLength < kMinScanLength) return QZF_SCAN_WAITING;
  }
  // The length is read once the three marker bytes are known.
  const size_t len = scanLength(cx->partial);
  if (len == 0) return QZF_SCAN_MALFORMED;
  const size_t take = std::min(n, len - cx->partialLength);
  std::memcpy(cx->partial + cx->partialLength, p, take);
  cx->partialLength += take;
  p += take;
  n -= take;
  if (cx->partialLength < len) return QZF_SCAN_WAITING;
  const int rc = decodeScan(*cx, cx->partial, len, lines);
  if (rc != 0) return rc;
  cx->partialLength = 0;
  cx->waiting = 0;
  // Bytes past the completed scan become unread data in the caller's buffer, and waiting is
  // cleared, so the next call must be empty.
  cx->unread = n ? p : nullptr;
  cx->unreadLength = n;
  return QZF_SCAN_DONE;
}
