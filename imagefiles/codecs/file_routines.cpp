// Small routines of the EPS and TIFF readers.
#include "imagefiles/codecs/file_routines.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/diag_log.h"

int FileTypeFromHeader(const uint8_t* data, int length) {
  // Fewer than 24 bytes are never classified; each test checks the first three bytes except the
  // last one, which checks from offset 80.
  if (!data || length < 24) return -1;
  auto starts = [&](uint8_t a, uint8_t b, uint8_t c) {
    return data[0] == a && data[1] == b && data[2] == c;
  };
  if (starts('I', 'I', '*')) return 0;
  if (starts('M', 'M', 0)) return 0;
  if (starts('%', '!', 'P')) return 1;
  if (starts(0xC5, 0xD0, 0xD3)) return 2;
  if (starts('S', 'c', 'i')) return 3;
  if (starts(0x80, 0x00, 0x02) || starts(0x00, 0x80, 0x02) || starts(0x01, 0x00, 0x02)) return 4;
  // "LW" and a zero byte at offset 80: three bytes, so at least 83 of them.
  if (length >= 83 && data[80] == 'L' && data[81] == 'W' && data[82] == 0) return 5;
  return -1;
}

uint32_t FileSize(const char* path) {
  // A null path is passed on as an empty name.
  const char* name = path ? path : "";
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(name, error);
  if (error) {
    ErrorLog("FileSize: error reading file information on %s\n", name);
    return 0;
  }
  // A size above UINT32_MAX returns 0, the same value an unreadable file gives.
  if (size > UINT32_MAX) {
    ErrorLog("FileSize: file %s is larger than 4 GB\n", name);
    return 0;
  }
  return static_cast<uint32_t>(size);
}

void SafeStrNCopy(char* dst, const char* src, int size) {
  if (!dst || size <= 0) return;
  int i = 0;
  if (src) {
    // Copying stops after size - 1 characters or at src's terminator, so dst[i] always lies within
    // the size bytes; a null src leaves dst empty.
    for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
}

bool SafeStrNCat(char* dst, const char* src, int size) {
  if (!dst || size <= 0) return false;
  int at = 0;
  while (at < size - 1 && dst[at]) ++at;
  if (!src) src = "";
  int i = 0;
  for (; at < size - 1 && src[i]; ++i) dst[at++] = src[i];
  dst[at] = 0;
  // True only when the copy reached src's terminator; a truncated append returns false, and dst is
  // still terminated.
  return src[i] == 0;
}

void stripExtension(char* path) {
  if (!path) return;
  char* dot = std::strrchr(path, '.');
  if (!dot) return;
  // A separator after the last dot means the dot belongs to a folder name, as in "a.b/c", and the
  // path is left unchanged.
  if (std::strchr(dot, '/') || std::strchr(dot, '\\')) return;  // the dot names a folder
  *dot = 0;
}

namespace {

// Copies from text up to the first stop character, at most size - 1
// characters, terminated. Returns the position after the copied characters.
const char* CopyUntilStop(const char* text, const char* stops, char* value, int size) {
  int n = 0;
  const char* p = text;
  // Copying stops at a stop character, at the end of the text, or once size - 1 characters are
  // copied; in the last case p points at the first character not copied.
  while (*p && !std::strchr(stops, *p)) {
    if (n < size - 1)
      value[n++] = *p;
    else
      break;
    ++p;
  }
  if (size > 0) value[n] = 0;
  return p;
}

}  // namespace

const char* FindKeywordValue(const char* text, const char* keyword, const char* stops, char* value,
                             int size) {
  if (!text || !keyword || !stops || !value) return nullptr;
  const char* p = std::strstr(text, keyword);
  if (!p) return nullptr;
  p += std::strlen(keyword);
  while (*p == ' ' || *p == '\t') ++p;
  return CopyUntilStop(p, stops, value, size);
}

bool FindKeywordText(const char* text, const char* keyword, const char* stops, std::string* value) {
  if (!text || !keyword || !stops || !value) return false;
  const char* p = std::strstr(text, keyword);
  if (!p) return false;
  p += std::strlen(keyword);
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p;
  while (*end && !std::strchr(stops, *end)) ++end;
  value->assign(p, end);
  return true;
}

const char* FindKeywordLine(const char* text, const char* keyword, const char* stops, char* line,
                            int size) {
  if (!text || !keyword || !stops || !line) return nullptr;
  const char* p = std::strstr(text, keyword);
  if (!p) return nullptr;
  const char* start = p;
  while (start > text && !std::strchr(stops, start[-1])) --start;
  if (start == text) return nullptr;  // no stop character before it: the first line
  CopyUntilStop(start, stops, line, size);
  return start;
}

const char* CopyToLineEnd(const char* text, const char* stops, char* value, int size) {
  if (!text || !stops || !value) return nullptr;
  const char* p = text;
  int n = 0;
  // Unlike CopyUntilStop, this keeps scanning after value is full, so the returned position is
  // always past the whole line even when value was cut short.
  while (*p && !std::strchr(stops, *p)) {
    if (n < size - 1) value[n++] = *p;
    ++p;
  }
  if (size > 0) value[n] = 0;
  while (*p == '\r' || *p == '\n') ++p;
  return p;
}

const char* FindKeywordInt(const char* text, const char* keyword, const char* stops, char* value,
                           int size, int* out) {
  const char* p = FindKeywordValue(text, keyword, stops, value, size);
  if (!p || !out) return nullptr;
  // value holds at most size - 1 characters of the text; sscanf reads the leading decimal integer
  // there and fails when there is none.
  if (std::sscanf(value, "%d", out) != 1) return nullptr;
  return p;
}

void SwapDouble64(uint64_t value, uint64_t* out, bool swap) {
  if (out) *out = swap ? __builtin_bswap64(value) : value;
}

void UnescapeRbr(const char* src, int size, char* dst) {
  if (!dst || size <= 0) return;
  // Zeroing the whole buffer first keeps dst terminated after every byte written, since at most
  // size - 1 bytes are copied.
  std::memset(dst, 0, size);
  if (!src) return;
  int n = 0;
  while (*src && n < size - 1) {
    if (std::strncmp(src, "&rbr;", 5) == 0) {
      dst[n++] = ')';
      src += 5;
    } else {
      dst[n++] = *src++;
    }
  }
}
