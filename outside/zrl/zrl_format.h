// Byte layout shared by the ZRL reader and writer (see README.md): the
// file header, the item table entries, the little-endian and varint coders
// and the error report helper. Internal to the zrl library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "outside/zrl/zrl.h"

namespace zrl {

constexpr char kMagic[4] = {'Z', 'R', 'L', '6'};
constexpr uint16_t kVersion = 1;
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kItemEntrySize = 48;  // name[32], offset u64, size u32, reserved u32
constexpr int kMaxVarint = 5;            // bytes of a 32-bit varint

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) {
  return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}
inline void PutDouble(uint8_t* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  Put64(p, v);
}
inline double GetDouble(const uint8_t* p) {
  uint64_t v = Get64(p);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

// Unsigned LEB128 of a 32-bit value; returns the bytes written (1..5).
inline int PutVarint(uint8_t* p, uint32_t v) {
  int n = 0;
  while (v >= 0x80) {
    p[n++] = uint8_t(v | 0x80);
    v >>= 7;
  }
  p[n++] = uint8_t(v);
  return n;
}

// Header fields at their offsets.
enum HeaderOffset : uint32_t {
  kOffMagic = 0,
  kOffVersion = 4,
  kOffHeaderSize = 6,
  kOffWidth = 8,
  kOffHeight = 12,
  kOffXRes = 16,
  kOffYRes = 24,
  kOffBits = 32,
  kOffSamples = 36,
  kOffIndex = 40,
  kOffItems = 48,
  kOffItemCount = 56,
  kOffFlags = 60
};

// The checks zvopen and zwcreate share; null when the header is valid, else
// the reason.
inline const char* CheckHeader(const ZvHeader& h) {
  if (h.width < 1 || h.width > ZV_MAX_SIDE || h.height < 1 || h.height > ZV_MAX_SIDE) {
    return "image size outside 1..1048576";
  }
  // A resolution so small that a side has no finite size is none either.
  if (!(h.xres > 0.0) || !(h.yres > 0.0) || h.xres > 1e6 || h.yres > 1e6 ||
      !std::isfinite(h.width / h.xres) || !std::isfinite(h.height / h.yres)) {
    return "resolution not positive";
  }
  if (h.samples < 1 || h.samples > 4) return "samples per pixel outside 1..4";
  if (h.bitsPerPixel < 1 || h.bitsPerPixel % h.samples != 0)
    return "bits per pixel not a multiple of the samples";
  int bits = h.bitsPerPixel / h.samples;
  if (bits != 1 && bits != 8 && bits != 16) return "bits per sample not 1, 8 or 16";
  if (h.bitsPerPixel > 32) return "more than 32 bits per pixel";
  return nullptr;
}

// A detail that is not the file's name (an item's name, what is wrong with
// the header), followed by " in " and the name the file is shown by.
inline std::string InFile(const char* detail, const std::string& shown) {
  return std::string(detail) + " in " + shown;
}

// Reports through the installed callback.
void Report(const char* context, const char* text, const char* detail);

}  // namespace zrl
