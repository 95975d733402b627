// QZF scan decoder: the procedural engine under the decompressor.
//
// A decoding context is made per stream; it takes the stream's 16-byte header
// first and then one scan after another, writing each scan's cells into the
// caller's line buffers as 8-bit contone pixels (or packed bits in the bilevel
// mode). Its code book is driven by tables that are built once per process
// from a table text: the file "__QZF_tables.ini" in the current working folder
// when it exists, else the text built into the library.
//
// These functions are exported for the library's tests and its test-support
// QZF writer; the system itself reaches them only through the decompressor.
// The decoder never prints; it answers with the return codes below.
#pragma once

#include <cstdint>

#include "platform/export.h"

// Return codes of qzfInDecodeScan.
enum : int {
  QZF_SCAN_DONE = 0,       // a scan has been decoded into the lines
  QZF_SCAN_WAITING = 1,    // waiting for more data
  QZF_SCAN_PROTOCOL = 3,   // the call breaks the calling protocol
  QZF_SCAN_MALFORMED = 4,  // the stream is malformed
};

// Return codes of qzfInLoadTables / qzfInParseHeader.
enum : int {
  QZF_TABLES_NO_MEMORY = 2,  // no memory, or the table file is too long
  QZF_TABLES_IO = 5,         // the table file cannot be measured or read
  QZF_TABLES_MALFORMED = 6,  // a section is missing or a row is malformed
  QZF_HEADER_BAD_MAGIC = 4,
  QZF_HEADER_BAD_RESOLUTION = 7,
};

// The largest table file accepted, in bytes.
inline constexpr long kQzfMaxTableFileBytes = 15795;
// Name of the table file looked for in the current working folder.
inline constexpr const char* kQzfTableFileName = "__QZF_tables.ini";

// Header information, filled by qzfInParseHeader.
struct QzfHeaderInfo {
  char magic[5];  // the 4 magic bytes, terminated
  int headerWord;
  int flagBit1;  // byte mode (and 200 dpi for the 96 generation)
  int flagBit0;
  int flagBit2;  // packed bilevel mode
  int widthCells;
  int heightCells;
  int resolution;  // dpi
  int lineWidth;   // bytes per decoded line
  int generation;  // 0 "QZ96", 1 "QZ05"
};

// The two context parameters.
struct QzfContextParams {
  int fullWidth;  // nonzero: decode at full line width
  int tableSet;   // the decompressor passes 1
};

// Tables built from the table text (plus the 96 generation's fixed tables).
// Read-only once built.
struct QzfTables {
  uint8_t grey[128];    // grey value of each cell code
  uint8_t levels[13];   // the 13 edge levels
  uint8_t pairLow[78];  // the 78 edge level pairs
  uint8_t pairHigh[78];
  int specialPair;         // pair of the First-is-0 row and the top row, -1 when none
  uint16_t common800[32];  // 4x4 common edge patterns, top row in the high nibble
  uint8_t common400[32];   // their 2x2 form (bits 3-2 top row), 0xF when not made of blocks
  uint8_t pair400Low[16];  // the 400 dpi two-level pairs
  uint8_t pair400High[16];
  uint16_t common600[16];    // 3x3 common edge patterns, top row in bits 8-6
  int16_t codebook1200[64];  // 9-bit 3x3 pattern of each 6-bit code, -1 when none
  uint8_t grey96[128];       // 96 generation grey table
  uint8_t pair96High[120];   // 96 generation level pairs
  uint8_t pair96Low[120];
};

struct QzfDecodeContext;

// Parses the 16 header bytes. widthMode 0: line width = width in cells times
// resolution / 200; nonzero: width in cells in byte mode, half of it (rounded
// up) in bilevel mode. Returns 0, 4 for an unknown magic, 7 for an invalid
// 05 resolution byte.
VQ_EXTERN_C int qzfInParseHeader(int widthMode, const unsigned char* header, QzfHeaderInfo* info);

// Builds all tables once; 0 when they are (or were already) built, else 2, 5
// or 6 (qzfInTablesError tells why). Safe to call from any thread.
VQ_EXTERN_C int qzfInLoadTables(void);
// Frees the tables and allows a new load. Only for a process that has no
// decoding context open (tests, library unload).
VQ_EXTERN_C void qzfInFreeTables(void);
// Text of the last load failure ("" after a successful load).
VQ_EXTERN_C const char* qzfInTablesError(void);
// The built tables, or null when they are not loaded.
VQ_EXTERN_C const QzfTables* qzfInGetTables(void);
// The built-in table text.
VQ_EXTERN_C const char* qzfInBuiltinTableText(void);

// Makes a context (tables loaded if needed). 0, 2 (tables or memory), 3 (null out).
VQ_EXTERN_C int qzfInCreateContext(QzfDecodeContext** out, const QzfContextParams* params);
// 4 for null, else 0.
VQ_EXTERN_C int qzfInCloseContext(QzfDecodeContext* context);

// Sequential decoding (scanIndex -1): the first call carries the 16 header
// bytes; then a call with data is made while the context waits, and a call
// without data while it does not. `lines` points to six line pointers (those
// the mode writes must be set), each at least the context's line width long.
// The unread rest of a call's data is referenced, not copied, until the next
// call without data: keep the buffer alive until then.
// Direct access (scanIndex >= 0): `data` holds the whole stream after the
// header including the scan offset table; that one scan is decoded.
VQ_EXTERN_C int qzfInDecodeScan(QzfDecodeContext* context, const unsigned char* data,
                                unsigned long length, unsigned char* const* lines, int lineWidth,
                                int scanIndex);

// The context's line width in bytes (for tests), -1 before the header.
VQ_EXTERN_C int qzfInContextLineWidth(const QzfDecodeContext* context);
