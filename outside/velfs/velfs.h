// velfs: UTF-8 file helpers. Paths are UTF-8 with '/' separators.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "platform/export.h"

// Opens a file like fopen (64-bit offsets). Null on failure or null/empty arguments.
VQ_EXTERN_C FILE* fopen_utf8(const char* path, const char* mode);

// Writes the absolute, lexically normalised form of path into fullPath (size
// bytes). Returns the length written, or 0 on failure (null or empty path,
// no current folder, or a result that does not fit: it never truncates).
VQ_EXTERN_C int GetFullPathName_utf8(const char* path, char* fullPath, size_t size);
