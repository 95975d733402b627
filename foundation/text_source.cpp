// Text sources.
#include "foundation/text_source.h"

#include <cstring>

#include "foundation/unicode.h"

namespace {

// The high (leading) surrogate range. IsLow covers the trailing half.
bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
int SequenceLength(unsigned char b) {
  // C0 and C1 are excluded because they only start overlong forms, and F5 and up start no valid
  // sequence, so both count as 1.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

}  // namespace

// Default for sources that override only ReadW. It reads one character (a single unit or a
// surrogate pair) and converts it to the ANSI code page. It returns the bytes written plus one for
// the null, so 1 means nothing was read. A character that does not fit in size - 1 bytes is stored
// as '?'.
int TEXT_SOURCE::ReadA(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = 0;
  // This ReadA was reached from the default ReadW, so it returns empty instead of recursing.
  if (m_Converting) return 1;
  char16_t units[2];
  int count = 0;
  m_Converting = true;
  try {
    // Takes a unit held back by the previous call first; otherwise reads one unit through a 4-byte
    // buffer (unit plus null), where a return below 4 means none.
    auto readUnit = [&](char16_t* unit) {
      if (m_PendingUnit != 0) {
        *unit = m_PendingUnit;
        m_PendingUnit = 0;
        return true;
      }
      char16_t piece[2];
      return ReadW(piece, sizeof piece) >= 4 && ((*unit = piece[0]), true);
    };
    if (readUnit(&units[0])) {
      count = 1;
      if (IsHigh(units[0])) {
        char16_t next;
        if (readUnit(&next)) {
          if (IsLow(next))
            units[count++] = next;
          else
            m_PendingUnit = next;
        }
      }
    }
  } catch (...) {
    m_Converting = false;
    throw;
  }
  m_Converting = false;
  if (count == 0) return 1;
  bool complete = false;
  size_t n = EncodeNarrow(CP_ACP, units, static_cast<size_t>(count), buffer,
                          static_cast<size_t>(size) - 1, &complete);
  if (!complete) {
    n = size > 1 ? 1 : 0;
    if (n == 1) buffer[0] = '?';
  }
  buffer[n] = 0;
  return static_cast<int>(n) + 1;
}

// Default for sources that override only ReadA. It reads up to 3 bytes, extends them to the end of
// the last UTF-8 sequence begun, and decodes them. The return is 2 bytes per unit plus 2 for the
// null. Example: with sizeBytes 4, capacity is 1, so want is 1; a lead byte C3 is then extended to
// 2 bytes and decodes into one unit.
int TEXT_SOURCE::ReadW(char16_t* buffer, int sizeBytes) {
  if (buffer == nullptr || sizeBytes < 2) return 0;
  buffer[0] = 0;
  if (m_Converting) return 2;
  int capacity = sizeBytes / 2 - 1;  // units besides the terminator
  if (capacity <= 0) return 2;
  // A piece of at most 4 bytes, never more bytes than units fit (each byte
  // gives at most one unit), completed to a whole UTF-8 character.
  int want = capacity < 3 ? capacity : 3;
  char piece[8];
  int got;
  m_Converting = true;
  try {
    got = ReadA(piece, want + 1) - 1;
    if (got > 0) {
      int start = got - 1;
      while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
      int need = start + SequenceLength(static_cast<unsigned char>(piece[start]));
      // got < 7 keeps the piece within its 8 bytes. A source that ends early leaves the sequence
      // incomplete for the decoder.
      while (got < need && got < 7) {
        char one[2];
        if (ReadA(one, 2) < 2) break;
        piece[got++] = one[0];
      }
    }
  } catch (...) {
    m_Converting = false;
    throw;
  }
  m_Converting = false;
  if (got <= 0) return 2;
  bool complete = false;
  size_t n = DecodeNarrow(CP_ACP, piece, static_cast<size_t>(got), buffer,
                          static_cast<size_t>(capacity), &complete);
  // Bytes that decode to nothing give '?', so a read that consumed bytes never returns the empty
  // result 2.
  if (!complete && n == 0) buffer[n++] = u'?';
  buffer[n] = 0;
  return static_cast<int>(n + 1) * 2;
}

// Narrow mode reads raw bytes straight from the stream, at most size - 1 of them.
int STREAM_TEXT_SOURCE::ReadA(char* buffer, int size) {
  if (m_Wide) return TEXT_SOURCE::ReadA(buffer, size);
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = m_Source->Read(buffer, static_cast<size_t>(size) - 1);
  buffer[n] = 0;
  return static_cast<int>(n) + 1;
}

int STREAM_TEXT_SOURCE::ReadW(char16_t* buffer, int sizeBytes) {
  if (!m_Wide) return TEXT_SOURCE::ReadW(buffer, sizeBytes);
  if (buffer == nullptr || sizeBytes < 2) return 0;
  // The room in bytes for whole units, keeping 2 for the null: sizeBytes 9 gives 7, rounded down
  // to 6.
  size_t room = static_cast<size_t>(sizeBytes - 2) & ~size_t{1};
  size_t n = m_Source->Read(buffer, room) & ~size_t{1};  // an odd last byte is dropped
  buffer[n / 2] = 0;
  return static_cast<int>(n) + 2;
}

// Copies up to size - 1 bytes and stops at the source's null. m_Read stays on that null, so every
// later read returns 1.
int MEMORY_TEXT_SOURCE::ReadA(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Byte by byte, so a reader of single characters walks through UTF-8 text.
  size_t n = strnlen(m_Read, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, m_Read, n);
  buffer[n] = 0;
  m_Read += n;
  return static_cast<int>(n) + 1;
}
