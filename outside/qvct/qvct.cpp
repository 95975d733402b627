// qvct row reader and QV writer.
#include "outside/qvct/qvct.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Reads rows from a qfl file through a 64 KiB buffer, each row being a varint count followed by
// that many varint column deltas, and writes test files in the same encoding after a 512-byte
// little-endian header. The reader keeps its buffer, read position and end flag across qv_fgetrow
// calls, so rows must be read in order. A writer failure is sticky: once failed is set, every
// later qv_putrow returns -1, and qv_close removes the file when any row is missing or anything
// failed. Varints carry 7 bits per byte, low bits first, with the high bit meaning another byte
// follows.
struct QvRowReader {
  QflFile* file = nullptr;
  int maxTransitions = 0;
  uint8_t buffer[65536];
  int fill = 0;
  int pos = 0;
  bool atEnd = false;
};

struct QvWriter {
  std::FILE* file = nullptr;
  std::string path;
  QvHeaderFields header{};
  int rowsWritten = 0;
  bool failed = false;
};

namespace {

// Refills only when the buffer is used up; once fgetr gives 0 or -1, atEnd stops further reads, so
// a read error looks like the end of the file.
bool NextByte(QvRowReader* r, uint8_t* out) {
  if (r->pos >= r->fill) {
    if (r->atEnd) return false;
    int n = fgetr(r->file, r->buffer, int(sizeof(r->buffer)));
    if (n <= 0) {
      r->atEnd = true;
      return false;
    }
    r->fill = n;
    r->pos = 0;
  }
  *out = r->buffer[r->pos++];
  return true;
}

// At most five bytes; the fifth may carry only 4 bits, so the value fits 32 bits. For example,
// bytes 0x96 0x01 give 0x16 + (1 << 7) = 150.
bool NextVarint(QvRowReader* r, uint32_t* value) {
  uint32_t v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    uint8_t b;
    if (!NextByte(r, &b)) return false;
    if (shift == 28 && (b & 0xF0) != 0) return false;
    v |= uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

// For example, 300 is written as 0xAC 0x02; the caller needs up to 5 bytes of room.
int PutVarint(uint8_t* p, uint32_t v) {
  int n = 0;
  while (v >= 0x80) {
    p[n++] = uint8_t(v | 0x80);
    v >>= 7;
  }
  p[n++] = uint8_t(v);
  return n;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, int32_t value) {
  uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

VQ_EXTERN_C QvRowReader* qv_finit(QflFile* file, int flags, int maxTransitions) {
  if (file == nullptr || flags != 0 || maxTransitions < 0 || maxTransitions > QV_MAX_TRANSITIONS) {
    return nullptr;
  }
  QvRowReader* r = new (std::nothrow) QvRowReader;
  if (r == nullptr) return nullptr;
  r->file = file;
  r->maxTransitions = maxTransitions;
  return r;
}

VQ_EXTERN_C int qv_fgetrow(QvRowReader* r, int32_t* buffer, int maxTransitions) {
  if (r == nullptr || buffer == nullptr || maxTransitions < 0 ||
      maxTransitions > r->maxTransitions) {
    return -1;
  }
  uint32_t count;
  // A count above the caller's maximum is refused before any column is read, so buffer is never
  // overrun.
  if (!NextVarint(r, &count) || count > uint32_t(maxTransitions)) return -1;
  uint64_t column = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t delta;
    if (!NextVarint(r, &delta)) return -1;
    // The first delta may be 0 (column 0); later ones must be positive.
    if (i > 0 && delta == 0) return -1;  // columns increase strictly
    column += delta;
    // Summed in 64 bits so that a total past INT32_MAX is caught rather than wrapping.
    if (column > 0x7FFFFFFF) return -1;
    buffer[i] = int32_t(column);
  }
  return int(count);
}

VQ_EXTERN_C void qv_free(QvRowReader* r, int* maxTransitions) {
  delete r;
  if (maxTransitions != nullptr) *maxTransitions = 0;
}

VQ_EXTERN_C QvWriter* qv_create(const char* path, const QvHeaderFields* h) {
  if (path == nullptr || h == nullptr || h->columns < 1 || h->columns > (1 << 24) || h->rows < 1 ||
      h->rows > (1 << 24) || h->maxTransitions < 0 || h->maxTransitions > h->columns + 1) {
    return nullptr;
  }
  QvWriter* w = new (std::nothrow) QvWriter;
  if (w == nullptr) return nullptr;
  w->path = path;
  w->header = *h;
  w->file = std::fopen(path, "wb");
  if (w->file == nullptr) {
    delete w;
    return nullptr;
  }
  // Zeroed so that offsets not written below read as 0.
  uint8_t header[QV_HEADER_SIZE] = {};
  Put16(header + 0, QV_MAGIC);
  Put16(header + 2, 1);  // layout version
  Put16(header + 4, h->colourLevel);
  Put32(header + 16, h->scaleNumerator);
  Put32(header + 24, h->yDenominator);
  Put32(header + 28, h->xDenominator);
  Put32(header + 32, h->rows);
  Put32(header + 36, h->columns);
  Put32(header + 44, h->maxTransitions);
  Put32(header + 68, QV_HEADER_SIZE);
  // A failed header write still returns the writer, marked failed, so qv_putrow and qv_close then
  // fail and the file is removed.
  if (std::fwrite(header, 1, sizeof(header), w->file) != sizeof(header)) w->failed = true;
  return w;
}

VQ_EXTERN_C int qv_putrow(QvWriter* w, const int32_t* columns, int count) {
  if (w == nullptr || w->failed) return -1;
  if (w->rowsWritten >= w->header.rows || count < 0 || count > w->header.maxTransitions ||
      (count > 0 && columns == nullptr)) {
    w->failed = true;
    return -1;
  }
  // Five bytes per varint, one for the count and one for each column.
  std::vector<uint8_t> bytes(size_t(count + 1) * 5);
  uint8_t* p = bytes.data();
  p += PutVarint(p, uint32_t(count));
  int32_t previous = 0;
  for (int i = 0; i < count; ++i) {
    // Columns run 0 .. columns inclusive; previous starts at 0, so the first column is stored as
    // its absolute value.
    if (columns[i] < 0 || columns[i] > w->header.columns || (i > 0 && columns[i] <= previous)) {
      w->failed = true;
      return -1;
    }
    p += PutVarint(p, uint32_t(columns[i] - previous));
    previous = columns[i];
  }
  size_t n = size_t(p - bytes.data());
  if (std::fwrite(bytes.data(), 1, n, w->file) != n) {
    w->failed = true;
    return -1;
  }
  ++w->rowsWritten;
  return 0;
}

VQ_EXTERN_C int qv_close(QvWriter* w) {
  if (w == nullptr) return -1;
  bool ok = !w->failed && w->rowsWritten == w->header.rows;
  // fclose comes first in the expression, so the file is closed even when ok is already false.
  ok = std::fclose(w->file) == 0 && ok;
  if (!ok) std::remove(w->path.c_str());
  delete w;
  return ok ? 0 : -1;
}
