// The image cache target's input: a plate, optionally behind a header that
// gives every parameter of the input's reads and the schedule that loads the
// plate while it is read. Without the header ("VQIC" in front) the whole
// input is the plate and the parameter bytes come from a hash of it, so the
// plates of other targets' corpora are inputs as they are.
//
// Header (26 bytes; integers little-endian):
//   0  "VQIC"
//   4  flags: bits 0-1 the mirror mode (0, 8, 16, 24), bit 2 negate, bit 3
//      "singlesepblack", bit 4 a repeat region, bit 5 the server's preview
//      file of the zoomed area, bit 6 the high-quality read on the running
//      clock before the fast reads (else after them), bit 7 a longer
//      header (byte 26)
//   5  the zoom, an index into kScales (modulo its size)
//   6  the zoomed area's width - 1 and 7 its height - 1, in output pixels
//      (modulo kMaxZoomedSide)
//   8  the zoomed area's left and 12 its top edge, signed 32-bit, in
//      micrometres; moved by whole spans into -10 % .. 110 % of the plate
//  16  block reads after the one prefetch step before the first fast read
//      (255: every queued read)
//  17  the clock's advance at each reading of it during high-quality reads,
//      in 8 ms units (0: the clock stands)
//  18  8 load counts, taken in turn at each run of the fallback walk and
//      between fast reads: that many prefetch steps, each with its block
//      reads (the low 3 bits). The high 5 bits of the first (k) size the
//      prefetch groups: 0 the pool's own (kJoinedGroupBytes), else groups
//      of 64 << ((k - 1) / 2) bytes (64 bytes to 2 MiB, at least one block
//      row), so that small plates load in several groups. The high 5 bits
//      of the second (k) anchor the zoomed area: 0 its corner as given,
//      else its zoom is made coarser by 1 + k/64 (so that output lines
//      need not end where block rows do) and its top edge lies 1 + (the low 5
//      bits of byte 12) 32nds of an output line's plate lines (at least
//      one) above the first line the opening loads, so that the area's
//      first lines are read while later rows are in and earlier ones are
//      not (a flipped area: its bottom edge, mirrored); bytes 8 to 11 place
//      its left edge
//  26  the plate; with flags bit 7: the line where loading starts, in
//      256ths of the plate's height (0: the top, or the middle for an
//      anchored area; the first prefetch step of each opening reads from
//      the block row that holds it, so later rows load before earlier
//      ones), and 27 the plate
// Used by the fuzz target only; not thread-safe (the target is single
// threaded).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace imagecachefuzz {

// Output pixels per plate pixel of the zoomed area.
constexpr double kScales[] = {1.0 / 16, 1.0 / 7, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1.0, 1.5, 2.0, 4.0};
constexpr int kScaleCount = sizeof kScales / sizeof kScales[0];
constexpr int kCoarseScales = 3;  // the first ones: 1/4 and coarser
// The service's TIFF mirror modes (service/request/mirror_mode.h).
constexpr int kMirrorModes[] = {0, 0x08, 0x10, 0x18};
constexpr int kMaxZoomedSide = 96;   // output pixels of the zoomed area
constexpr int kAnchoredHeight = 16;  // output lines of a drawn anchored area, at most
constexpr char kMagic[4] = {'V', 'Q', 'I', 'C'};
constexpr size_t kHeaderBytes = 26;
constexpr size_t kLongHeaderBytes = 27;  // flags bit 7: the start line's byte
constexpr uint8_t kLongHeader = 0x80;
constexpr int kLoadCounts = 8;
constexpr int kMiddleStart = 128;  // the start line of the plate's middle

// A stream of numbers from a hash of the input's bytes.
class Draw {
 public:
  Draw(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) m_State = (m_State ^ data[i]) * 0x100000001B3ull;
  }
  uint32_t Below(uint32_t n) {
    m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(m_State >> 33) % n;
  }
  double Fraction() { return Below(1u << 16) / double(1u << 16); }

 private:
  uint64_t m_State = 0xCBF29CE484222325ull;
};

struct Input {
  const uint8_t* plate = nullptr;
  size_t plateSize = 0;
  bool header = false;
  int mirrorMode = 0;
  bool negate = false;
  int singleSepBlack = 0;
  bool repeat = false;
  bool preview = false;
  bool timedFirst = false;  // the high-quality read on the running clock first
  int scale = 0;            // index into kScales
  int width = 1, height = 1;
  int32_t leftUm = 0, topUm = 0;    // micrometres
  int firstReads = 0;               // 255: all
  uint32_t hqClockStep = 0;         // milliseconds per reading of the clock
  uint8_t loads[kLoadCounts] = {};  // modulo 8 when taken
  int start = 0;                    // the line loading starts at, in 256ths of the height
  int64_t groupBytes = 0;           // bytes of a prefetch group; 0: the pool's own
  int anchor = 0;                   // 32nds of the first line's lines above the loaded rows
};

// The prefetch group bytes of the high bits of a first load count.
inline int64_t GroupBytes(uint8_t load) {
  const int k = load >> 3;
  return k == 0 ? 0 : int64_t{64} << ((k - 1) / 2);
}

inline int32_t Int32At(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  int32_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

// The input's parameters: from its header, or drawn.
inline Input ParseInput(const uint8_t* data, size_t size, Draw& draw) {
  Input in;
  uint8_t bytes[kLongHeaderBytes] = {};
  if (size >= kHeaderBytes && std::memcmp(data, kMagic, sizeof kMagic) == 0) {
    const size_t header =
        (data[4] & kLongHeader) != 0 && size >= kLongHeaderBytes ? kLongHeaderBytes : kHeaderBytes;
    in.header = true;
    std::memcpy(bytes, data, header);
    in.plate = data + header;
    in.plateSize = size - header;
  } else {
    for (size_t k = sizeof kMagic; k < kLongHeaderBytes; ++k) bytes[k] = uint8_t(draw.Below(256));
    // Drawn inputs: a repeat region and a preview file one in four each,
    // the timed high-quality read after the fast reads.
    const uint8_t drawn = bytes[4];
    bytes[4] = uint8_t((drawn & 0x0F) | (draw.Below(4) == 0 ? 0x10 : 0) |
                       ((drawn & 0xA0) == 0xA0 ? 0x20 : 0));
    // Half of them anchor the area above the rows loaded first: in
    // prefetch groups of 64 to 512 bytes (a block row or a few, so that
    // plates of several block rows start further down), loading from
    // further down, at a zoom of 1/4 or coarser (an output line then spans
    // several plate lines, so that the top of the rows loaded first falls
    // inside one), at most kAnchoredHeight output lines tall (so that the
    // area's lines below that top load soon and a fast read answers
    // quality 0 before the rows above it load). Half of these load one
    // prefetch step at a time (load counts of 0 or 1), so that the rows
    // above the area stay out until the high-quality reads: with counts of
    // up to 7 steps the rows above were mostly in by then. Of the others,
    // half load from the top and half keep the pool's own prefetch groups.
    if (draw.Below(2) == 0) {
      bytes[18] = uint8_t((bytes[18] & 0x37) | 8);
      bytes[19] |= 8;
      bytes[5] = uint8_t(bytes[5] % kCoarseScales);
      bytes[7] = uint8_t(bytes[7] % kAnchoredHeight);
      if (draw.Below(2) == 0) {
        for (size_t k = 18; k < 18 + kLoadCounts; ++k) bytes[k] &= 0xF9;
      }
    } else {
      bytes[19] &= 7;
      if (draw.Below(2) == 0) bytes[26] = 0;
      if (draw.Below(2) == 0) bytes[18] &= 7;
    }
    in.plate = data;
    in.plateSize = size;
  }
  const uint8_t flags = bytes[4];
  in.mirrorMode = kMirrorModes[flags & 3];
  in.negate = (flags & 4) != 0;
  in.singleSepBlack = (flags >> 3) & 1;
  in.repeat = (flags & 0x10) != 0;
  in.preview = (flags & 0x20) != 0;
  in.timedFirst = (flags & 0x40) != 0;
  in.scale = bytes[5] % kScaleCount;
  in.width = 1 + bytes[6] % kMaxZoomedSide;
  in.height = 1 + bytes[7] % kMaxZoomedSide;
  in.leftUm = Int32At(bytes + 8);
  in.topUm = Int32At(bytes + 12);
  in.firstReads = bytes[16];
  in.hqClockStep = 8u * bytes[17];
  std::memcpy(in.loads, bytes + 18, kLoadCounts);
  in.groupBytes = GroupBytes(bytes[18]);
  in.anchor = bytes[19] >> 3;
  // An anchored area loads from the middle unless a line is named: above
  // line 0 it would lie outside the plate.
  in.start = bytes[26] == 0 && in.anchor != 0 ? kMiddleStart : bytes[26];
  return in;
}

// A given edge (micrometres) moved by whole spans into -10 % .. 110 % of
// the plate's size (millimetres).
inline double PlaceEdge(int32_t um, double size) {
  const double low = -0.1 * size, span = 1.2 * size;
  const double v = um / 1000.0;
  if (v >= low && v < low + span) return v;
  return low + std::fmod(std::fmod(v - low, span) + span, span);
}

}  // namespace imagecachefuzz
