// QDS: resolves the path of an existing file.
#pragma once

#include <stddef.h>

#include "platform/export.h"

// 1 when path names an existing regular file, its resolved absolute path then
// written to out (outSize bytes); 0 otherwise (out left empty when it can be).
// flags is reserved: pass 0.
VQ_EXTERN_C int QDS_find_file(char* out, const char* path, int flags, size_t outSize);
