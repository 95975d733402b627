// Small routines of the EPS and TIFF readers: the file kind from a file's
// first bytes, a file's size, bounded narrow string copies, extension
// cutting, the keyword searches over DSC comments and PostScript text, and
// two TIFF helpers. Messages go through ErrorLog.
#pragma once

#include <cstdint>
#include <string>

// File kinds from the first bytes (at least 24 of them): 0 TIFF, 1 PostScript
// text, 2 binary EPS header, 3 "Scitex", 4 raster header, 5 "LW"; -1 other.
int FileTypeFromHeader(const uint8_t* data, int length);

// The file's size in bytes; 0 (logged) when its information cannot be read or
// it does not fit 32 bits.
uint32_t FileSize(const char* path);

// Copies at most size - 1 characters and always terminates; nothing for size <= 0.
void SafeStrNCopy(char* dst, const char* src, int size);
// Appends src so that the result with its terminator fits size bytes (from
// position size - 1 when dst is already longer); true when all of src fitted.
bool SafeStrNCat(char* dst, const char* src, int size);

// Cuts the path at its last "." unless a folder separator follows that dot.
void stripExtension(char* path);

// Finds keyword, passes the blanks after it and copies up to the first stop
// character (at most size - 1) into value. Returns the position after the
// copied characters, or null when the keyword does not occur.
const char* FindKeywordValue(const char* text, const char* keyword, const char* stops, char* value,
                             int size);
// FindKeywordValue into a text of its own: the whole value, however long.
// False when the keyword does not occur.
bool FindKeywordText(const char* text, const char* keyword, const char* stops, std::string* value);
// Finds keyword and copies its whole line (from the character after the
// previous stop character to the next stop character) into line. Returns the
// line's beginning; null when not found or when the keyword lies on the first line.
const char* FindKeywordLine(const char* text, const char* keyword, const char* stops, char* line,
                            int size);
// Copies up to the first stop character into value and returns the position
// after the CR and LF characters that follow.
const char* CopyToLineEnd(const char* text, const char* stops, char* value, int size);
// FindKeywordValue, then the value read as a decimal int into out.
const char* FindKeywordInt(const char* text, const char* keyword, const char* stops, char* value,
                           int size, int* out);

// The value with its 8 bytes reversed when swap is set.
void SwapDouble64(uint64_t value, uint64_t* out, bool swap);
// Fills dst (size bytes) with zeros, then copies src with "&rbr;" as ")".
void UnescapeRbr(const char* src, int size, char* dst);
