// zrl: our stand-in for the maker's run-length bitmap library zrl-6.0. It
// reads and writes ZRL files: one-bit and eight-bit separations stored row by
// row as runs, with named special items (MD5, CAD data, an XMP packet). The
// byte layout and limits are in README.md beside this header.
//
// Reading: zvopen checks the header and loads the row index and the item
// table; zvread decodes one row (any row, any order) into a row table made
// by gtgrow; zvspecial finds a special item; zvclose frees everything. A
// handle may be used by one thread at a time; different handles may be used
// by different threads at once. Errors are reported through the callback of
// zvsetperror (process-wide; may be set from any thread) and by negative
// results.
//
// Writing: zwcreate, then zwrow / zwline for every row from the first,
// zwspecial at any time before zwclose, which writes the row index and the
// item table and fixes the header. A writer is used by one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"

// Header record that zvopen fills and zwcreate takes.
typedef struct ZvHeader {
  int32_t width;   // pixels, 1..1048576
  int32_t height;  // rows, 1..1048576
  double xres;     // dots per millimetre (> 0)
  double yres;
  int32_t bitsPerPixel;  // bits per sample x samples
  int32_t samples;       // samples per pixel, 1..4
} ZvHeader;

// One run: length in pixels (>= 1) and value (the ink: 0 paper; one-bit
// files 1 ink; eight-bit files 0..255).
typedef struct ZvRun {
  int32_t length;
  int32_t value;
} ZvRun;

// Row table: room for `capacity` runs; zvread sets `count`.
typedef struct GtRowTable {
  int32_t count;
  int32_t capacity;
  ZvRun* runs;
} GtRowTable;

// Special item query of zvspecial code ZV_SPECIAL_FIND: name on entry; on
// success record points at the item's record (head, then data), owned by
// the handle and valid until zvclose, and size is the record's byte size.
typedef struct ZvSpecialQuery {
  const char* name;
  const void* record;
  int32_t size;
} ZvSpecialQuery;

enum {
  ZV_SPECIAL_FIND = 12,
  ZV_ITEM_HEAD_SIZE = 36,  // head of an item record; its first int32 is the data length
  ZV_ITEM_NAME_MAX = 31,   // bytes of an item name
  ZV_MAX_SIDE = 1048576,   // widest and highest image
  ZV_MAX_ITEMS = 1024,
  ZV_MAX_ITEM_DATA = 64 * 1024 * 1024
};

typedef struct ZvFile ZvFile;
typedef struct ZwWriter ZwWriter;

// Error reports: (context, text, detail or null). The result is ignored.
typedef int (*ZvErrorProc)(const char* context, const char* text, const char* detail);

// Installs the error callback (null: errors go nowhere); returns the old one.
VQ_EXTERN_C ZvErrorProc zvsetperror(ZvErrorProc proc);

// Opens path (UTF-8) for reading; mode and flags are reserved (pass 0).
// Fills *header. Null on failure (reported).
VQ_EXTERN_C ZvFile* zvopen(const char* path, int mode, int flags, ZvHeader* header);
// zvopen, with shownName (null: path) as the file's name in every report
// about the file, while path is what is opened: a file opened through
// another name of it (such as "/proc/self/fd/N") is still named as asked.
VQ_EXTERN_C ZvFile* zvopenas(const char* path, const char* shownName, int mode, int flags,
                             ZvHeader* header);
// 0 when every row and item lies inside the file in order; negative (and
// reported) otherwise.
VQ_EXTERN_C int zvcheck(ZvFile* file);
// code ZV_SPECIAL_FIND with a ZvSpecialQuery*: 0 when found; 1 when the file
// has no such item; negative on bad arguments.
VQ_EXTERN_C int zvspecial(ZvFile* file, int code, void* query);
// Decodes row (0-based) into table: its runs, which cover exactly the width.
// Negative (and reported) for a row outside the image, a read failure, a
// table without room, or row data that are not valid (truncated, a run of
// length 0, runs that pass the width or stop short of it, values too wide).
VQ_EXTERN_C int zvread(ZvFile* file, GtRowTable* table, int row);
// Closes the file and frees the handle; null is ignored. 0.
VQ_EXTERN_C int zvclose(ZvFile* file);

// Gives table room for the runs of `rows` rows of width pixels (width x rows
// runs); rows and flags: pass 1 and 0. Negative on bad arguments or no
// memory (the table is then unchanged).
VQ_EXTERN_C int gtgrow(GtRowTable* table, int width, int rows, int flags);
// Frees the runs and empties the table.
VQ_EXTERN_C void gtfree(GtRowTable* table);

// Creates path and writes a header for *header (checked as zvopen checks
// it). Null on failure (reported).
VQ_EXTERN_C ZwWriter* zwcreate(const char* path, const ZvHeader* header);
// Appends the next row as runs; their lengths must be >= 1 and add up to the
// width, values must fit the bits per pixel. 0, or negative (reported; the
// writer then refuses every further call but zwabort).
VQ_EXTERN_C int zwrow(ZwWriter* writer, const ZvRun* runs, int count);
// Appends the next row from a packed line: one bit per pixel, most
// significant bit first, 1 = ink (one-bit files), or one byte per pixel, the
// ink 0..255 (eight-bit files).
VQ_EXTERN_C int zwline(ZwWriter* writer, const uint8_t* line);
// Adds a special item: name (1..31 bytes, unique), a kind stored in its
// head, and length data bytes.
VQ_EXTERN_C int zwspecial(ZwWriter* writer, const char* name, int32_t kind, const void* data,
                          int32_t length);
// Writes the index and the item table and closes the file; every row must
// have been written. Frees the writer. 0 or negative (the file is then
// removed); after a failed write, errno holds the system's reason (as it
// does after a failed zwrow or zwline).
VQ_EXTERN_C int zwclose(ZwWriter* writer);
// Closes and removes the unfinished file and frees the writer.
VQ_EXTERN_C void zwabort(ZwWriter* writer);
