// The G4 coded-size measure: how many bytes a block of bi-level rows takes
// when coded two-dimensionally as T.6 (Group 4), found by summing code lengths
// without writing any code. The halftone screen estimation uses it as the
// activity level of a window (regular dots code shorter than noise).
//
// The result equals the size that CCITTEncodeLine of type kCCITTT6 writes
// for the same rows as one group without EOFB and without alignment (the
// group's EOFB would add 3 bytes). Runs longer than 2560 are split into
// make-up codes as the encoder splits them.
//
// Rows are arrays of 32-bit words in native order; pixel x of a row lies in
// bit 31 - (x mod 32) of word x / 32 (first pixel in the most significant
// bit). A set bit is black, or white with invert. Every pixel of the width
// is looked at; bits past the width in the last word are ignored.
//
// Threads: any thread may call at any time. The changing-element lists are
// kept per thread between calls (allocation-free once grown to the widest
// width the thread has measured); mmrcodeFree releases the calling thread's.
#pragma once

#include <cstdint>

// Measures rowCount rows of width pixels, each starting wordOffset words into
// its row, and writes the byte size to *outBytes. A width or row count below
// 1 measures nothing (0 bytes). Throws ERROR_STRING "mmrcode: allocation
// error #1\n" or "... #2\n" when the lists cannot be had.
void mmrcode(const uint32_t* const* rows, int wordOffset, int width, int rowCount, bool invert,
             int* outBytes);

// Frees the calling thread's lists; the next mmrcode allocates them anew.
void mmrcodeFree();
