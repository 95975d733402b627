// qvct: our stand-in for the maker's QV row library. A row reader made by
// qv_finit on an open qfl file (positioned at the row data) returns the rows
// one after another as lists of transition columns (qv_fgetrow); qv_free
// releases it. The QV writer (qv_create, qv_putrow, qv_close) makes files for
// tests. The byte layout and limits are in README.md beside this header. A
// reader or writer is used by one thread at a time.
#pragma once

#include <stdint.h>

#include "outside/qfl/qfl.h"
#include "platform/export.h"

typedef struct QvRowReader QvRowReader;
typedef struct QvWriter QvWriter;

enum { QV_HEADER_SIZE = 512, QV_MAGIC = 0x3148, QV_MAX_TRANSITIONS = 1 << 24 };

// Makes a row reader over file from its read position. flags must be 0;
// maxTransitions (0 .. QV_MAX_TRANSITIONS) is the most transitions a row may
// hold. Null on bad arguments or no memory.
VQ_EXTERN_C QvRowReader* qv_finit(QflFile* file, int flags, int maxTransitions);
// Reads the next row into buffer (room for maxTransitions entries, which must
// not exceed the reader's): its transition columns in increasing order.
// Returns their count (0 .. maxTransitions), or -1 for a truncated row, a row
// of more than maxTransitions, or columns that do not increase.
VQ_EXTERN_C int qv_fgetrow(QvRowReader* reader, int32_t* buffer, int maxTransitions);
// Frees the reader (null is ignored) and sets *maxTransitions (may be null)
// to 0.
VQ_EXTERN_C void qv_free(QvRowReader* reader, int* maxTransitions);

// The header fields a QV writer stores (see README.md for their offsets).
typedef struct QvHeaderFields {
  int32_t columns;         // 1 .. 2^24
  int32_t rows;            // 1 .. 2^24
  int32_t scaleNumerator;  // offset 16
  int32_t yDenominator;    // offset 24
  int32_t xDenominator;    // offset 28
  int32_t maxTransitions;  // offset 44, 0 .. columns + 1
  uint16_t colourLevel;    // offset 4 (readers take 0 only)
} QvHeaderFields;

// Creates path (UTF-8) with the 512-byte header. Null on failure.
VQ_EXTERN_C QvWriter* qv_create(const char* path, const QvHeaderFields* header);
// Appends the next row: count increasing columns (each 0 .. columns), count
// at most the header's maximum. 0 or -1.
VQ_EXTERN_C int qv_putrow(QvWriter* writer, const int32_t* columns, int count);
// Closes the file (every row must have been written) and frees the writer.
// 0, or -1 (the file is then removed).
VQ_EXTERN_C int qv_close(QvWriter* writer);
