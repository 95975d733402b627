// Code tables shared by the CCITT decoder and encoder (internal).
#pragma once

#include <cstdint>

namespace ccitt {

// One run-length code: bit pattern (right-aligned), its length, the run.
struct RunCode {
  uint16_t code;
  uint8_t length;
  uint16_t run;
};

// Decoding entry of a run table indexed by the next 13 bits. length 0 marks
// an invalid pattern; run kRunEOL marks the EOL code (eleven 0 bits and a 1).
struct RunEntry {
  uint16_t run;
  uint8_t length;
};
constexpr uint16_t kRunEOL = 0xFFFF;
constexpr int kRunLookupBits = 13;

// Two-dimensional mode codes.
enum Mode : uint8_t {
  kModeInvalid = 0,
  kModePass,
  kModeHorizontal,
  kModeV0,
  kModeVR1,
  kModeVR2,
  kModeVR3,
  kModeVL1,
  kModeVL2,
  kModeVL3,
  kModeExtension,  // 0000001: uncompressed mode, not supported
  kModeEOL,        // 000000000001 at the start of a line's code
};
struct ModeEntry {
  uint8_t mode;
  uint8_t length;
  int8_t delta;    // vertical modes: a1 - b1
  uint8_t accept;  // the length for a code to decode; 255 for invalid and extension codes
};
constexpr int kModeLookupBits = 7;

struct Tables {
  RunEntry white[1 << kRunLookupBits];
  RunEntry black[1 << kRunLookupBits];
  ModeEntry modes[1 << kModeLookupBits];
  // Encoding: terminating codes 0..63 and make-up codes 64..2560 (index run/64).
  RunCode whiteTerm[64], blackTerm[64];
  RunCode whiteMakeup[41], blackMakeup[41];
};

// Built once per process, on first use.
const Tables& GetTables();

}  // namespace ccitt
