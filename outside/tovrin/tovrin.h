// Tovrin: the image alignment library (our stand-in for the maker's). It
// finds the offset between two 8-bit strips of equal size by phase
// correlation. Velqor loads it at run time from its own folder as
// "tovrin.so" and looks the two entry points up by name.
//
// Both entry points may be called from any thread at once (no shared state).
#pragma once

#include <cstdint>

#include "platform/export.h"

// Offset of the second strip's content against the first: second[y][x]
// shows what first[y - dy][x - dx] shows. Strips are width x height bytes,
// rows packed. x and y receive dx and dy in strip pixels times factor,
// rounded to the nearest integer (factor below 1 counts as 1). Returns 1, or
// 0 (outputs untouched) when a strip is missing, smaller than 8 x 8 or larger
// than 16384 x 16384, carries no detail, has no clear correlation peak (one
// that stands out from the rest of the surface: strips with nothing in
// common, or content that repeats along the shift; see the README), or
// memory runs out. mode is
// accepted and ignored (the maker's meaning is unknown); CalculateOffset is
// CalculateOffset2 without it.
VQ_EXTERN_C int CalculateOffset2(int width, int height, const uint8_t* second, const uint8_t* first,
                                 int factor, int32_t* x, int32_t* y, int mode);
VQ_EXTERN_C int CalculateOffset(int width, int height, const uint8_t* second, const uint8_t* first,
                                int factor, int32_t* x, int32_t* y);
