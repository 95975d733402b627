// qfl: our stand-in for the maker's file access library qfl, as the QV
// reader uses it: a file handle ("file database" entry) made by fdbset,
// opened for reading by fopenr, read by fgetm / fgetr from a position set by
// fputp, closed by fclosx and freed by fdbfree. After every call qfl_error
// is 0 on success and a nonzero code on failure (per thread: each thread
// sees the result of its own last call). A handle is used by one thread at
// a time. See README.md for the limits.
#pragma once

#include <stdint.h>

#include "platform/export.h"

typedef struct QflFile QflFile;

enum {
  QFL_OK = 0,
  QFL_BAD_ARGUMENT = 1,
  QFL_NO_MEMORY = 2,
  QFL_CANNOT_OPEN = 3,
  QFL_SHORT_READ = 4,
  QFL_SEEK_FAILED = 5,
  QFL_NOT_OPEN = 6
};

// The code of the calling thread's last qfl call.
extern "C" VQ_EXPORT thread_local int qfl_error;

// Makes a handle; parent must be 0 and kind "stream". Null on failure.
VQ_EXTERN_C QflFile* fdbset(QflFile* parent, const char* kind);
// Opens path (UTF-8) for reading. ext: the expected extension (".qv"),
// added when path has no extension and is not found as given; a and b are
// reserved (0); kind "stream". 0, or -1 with qfl_error set.
VQ_EXTERN_C int fopenr(QflFile* file, const char* path, const char* ext, int a, int b,
                       const char* kind);
// Reads exactly count bytes at the read position into buffer. Returns the
// bytes read; fewer than count sets QFL_SHORT_READ.
VQ_EXTERN_C int fgetm(QflFile* file, void* buffer, int count);
// Reads up to count bytes (fewer only at the end of the file, which is no
// error). Returns the bytes read, or -1.
VQ_EXTERN_C int fgetr(QflFile* file, void* buffer, int count);
// Sets the read position (bytes from the start, 0 .. 2^62).
VQ_EXTERN_C int fputp(QflFile* file, int64_t position);
// Closes the file (the handle stays until fdbfree). 0 or -1.
VQ_EXTERN_C int fclosx(QflFile* file);
// Frees the handle, closing the file when still open; null is ignored.
VQ_EXTERN_C void fdbfree(QflFile* file);
