// The signature every ZRL file starts with ("ZRL6", the ZRL library's
// header magic). One rule for the opener, which picks a reader by a file's
// first bytes, and for the ZRL export, which takes away only ZRL files of an
// older set. Constants and a pure function; any thread.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr char kZrlSignature[4] = {'Z', 'R', 'L', '6'};

// Whether the first bytes of a file (bytes of them at head) are a ZRL file's.
inline bool HasZrlSignature(const void* head, size_t bytes) {
  return bytes >= sizeof kZrlSignature &&
         std::memcmp(head, kZrlSignature, sizeof kZrlSignature) == 0;
}
