// CCITT bi-level coding: ITU-T T.4 (modified Huffman, one- and
// two-dimensional with EOL codes) and T.6 (MMR, Group 4), decoded and encoded
// one line per call.
//
// The decoders keep their coding state in a heap record (CCITTState) that the
// caller passes in and out, so a block can be decoded line by line, interleaved
// with other work. Input is a byte buffer (src, byteLimit) read most
// significant bit first; output lines are packed most significant bit first,
// 1 for black, (width + 7) / 8 bytes. Every decoder is bounded by byteLimit and
// by the output line; a failing line leaves the state and bytePos as they were
// on entry, so bytePos still names the start of that line and the call may be
// repeated after more input has been appended behind the same bytes.
//
// A state belongs to one caller at a time; the code tables are built once per
// process (thread-safe).
#pragma once

#include <cstdint>

// Longest line the coders accept, in pixels (the code lists are sized by it).
constexpr int kCCITTMaxWidth = 1 << 24;

// Coding state of one block (decoding) or one stream (encoding).
struct CCITTState {
  int width = 0;
  // Changing-element lists: positions where the colour changes, starting from
  // white, strictly increasing and below width, followed by sentinels (width).
  int* reference = nullptr;  // previous line; null for one-dimensional coding
  int* current = nullptr;    // line being coded
  int referenceCount = 0;
  int currentCount = 0;
  // Decoding: one bit per position of a line where the colour changes
  // (most significant bit first, 64 positions a word), from which a line
  // is written; all zero between lines.
  uint64_t* changeWords = nullptr;
  // Decoding: bits loaded from the input, the next bit in bit 63; bits is the
  // count of valid bits. bytePos carries the load position between calls.
  uint64_t bitBuffer = 0;
  int bits = 0;
  // Encoding: bit accumulator (next free bit below the pending ones), its
  // pending bit count, and the reference-line flag of type 2 groups.
  uint64_t outBuffer = 0;
  int outBits = 0;
};

// Makes a state for lines of width pixels with an all-white reference line
// ({width}) when withReference is set. Null (logged) on allocation failure or
// a width outside 1..kCCITTMaxWidth.
CCITTState* CCITTInit(int width, bool withReference);
// Frees a state and its lists; null is ignored.
void CCITTFree(CCITTState* state);

// Line decoders: 1 on success, 0 on failure (see the header comment).
//   state     in/out; firstLine makes a new state (an old one passed in is freed)
//   dst       output line, (width + 7) / 8 bytes
//   bytePos   in/out load position; after the last line, the index of the byte
//             that holds the last bit read
//   lastLine  after the line: the end code (unless suppressed), byte alignment,
//             the state freed and set to null
//   byteAlign skip the rest of the current byte after each line; for the T.4
//             decoders it also accepts fill (any number of 0 bits) before EOLs
int T6DecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                 int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOFB,
                 bool invert, bool debug, bool noOutput);
// The output place of line k of a block (called just before line k is
// decoded; it may throw, which ends the decoding).
using CCITTLineAt = uint8_t* (*)(void* context, int k);
// Decodes lines 0..count-1 of a T.6 block exactly as count calls of
// T6DecodeLine would (firstLine for line 0, lastLine for line storedLines - 1,
// no debug output), writing line k to lineAt(context, k). The lines inside
// the block skip the per-call checks. Returns the lines decoded: count, or
// the index of the line that failed (its output untouched, the state as
// T6DecodeLine leaves it).
int T6DecodeLines(CCITTState** state, CCITTLineAt lineAt, void* context, int width,
                  const uint8_t* src, int* bytePos, int byteLimit, int count, int storedLines,
                  bool byteAlign, bool noEOFB, bool invert);
int T41DDecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                   int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOL,
                   bool noRTC, bool invert, bool noOutput);
int T42DDecodeLine(CCITTState** state, uint8_t* dst, int width, const uint8_t* src, int* bytePos,
                   int byteLimit, bool firstLine, bool lastLine, bool byteAlign, bool noEOL,
                   bool noRTC, bool twoDimensional, bool invert, bool noOutput);

// Writes a changing-element list ending with -1 as a packed line (1 bits for
// black, or for white with invert; padding bits 0). False when an element lies
// beyond width or the list goes backwards. With noOutput nothing is written.
bool CCITTWriteLine(uint8_t* dst, int width, const int* changingElements, bool invert,
                    bool noOutput);

// Encoding types and flags.
enum CCITTCodingType { kCCITTT6 = 0, kCCITTT41D = 1, kCCITTT42D = 2, kCCITTMH = 3 };
enum CCITTEncodeFlags {
  kCCITTAlignT4 = 0x01,     // types 1, 2: byte-align after each line not ending a group
  kCCITTNoEOL = 0x02,       // types 1, 2: no EOL codes
  kCCITTNoRTC = 0x04,       // types 1, 2: no RTC at a group end
  kCCITTAlignT6 = 0x10,     // type 0: byte-align after each line not ending a group
  kCCITTNoEOFB = 0x20,      // type 0: no EOFB at a group end
  kCCITTFillBits = 0x40,    // types 1, 2: 0 bits so that every EOL ends on a byte boundary
  kCCITTNoFirstEOL = 0x80,  // types 1, 2: no EOL before the first line of a group
};

// Codes one packed line (width pixels, 1 for black) into out at *outPos.
// state null makes a new one. Returns the state for the next line, or null on
// failure (the state is then freed). Never writes at or past capacity; when the
// code did not fit, *outPos has passed capacity and the call fails. lastLine
// ends the stream and frees the state (the result is then null as well; check
// *outPos <= capacity).
CCITTState* CCITTEncodeLine(int type, CCITTState* state, int width, bool groupStart, bool lastLine,
                            bool groupEnd, int flags, const uint8_t* line, uint8_t* out,
                            int capacity, int* outPos);

// Drives CCITTEncodeLine over runs of lines with a K factor and a row count.
struct CCITTEncodeStream {
  CCITTState* state = nullptr;
  int bytesPerLine = 0;
  int width = 0;
  int type = 0;
  int flags = 0;
  uint8_t kGroups = 0;
  int rowsLeft = -1;  // -1: no limit
  uint8_t groupEnds = 0;
  int kCounter = 0;
  int kFactor = 0;

  void Init(int type, int width, int bytesPerLine, int rowsLeft, int kFactor, int flags,
            bool kGroups, bool groupEnds);
  // Encodes byteCount / bytesPerLine lines into out from *outLen = 0. False
  // when the code does not fit (then *outLen > capacity and the state is gone).
  bool EncodeLines(const uint8_t* lines, int byteCount, uint8_t* out, int capacity, int* outLen);
  void Release();
};
