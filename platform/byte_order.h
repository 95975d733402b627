// Unsigned integers read from bytes in a stated byte order, whatever the
// order of the machine: file formats fix their own. The caller guarantees
// that the bytes are there (2 or 4 from p). Header only and free of state:
// any thread may call them, and a library that uses them links nothing for it.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint16_t LoadBE16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr uint16_t LoadLE16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t LoadBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t LoadLE32(const unsigned char* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace platform
