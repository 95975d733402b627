// Alignment libraries with fixed answers for the loader tests, one variant
// per build (FAKE_OLD: only CalculateOffset; FAKE_BOTH: both entry points;
// FAKE_FAILING: CalculateOffset2 reports failure; FAKE_NONE: neither).
#include <cstdint>

#include "platform/export.h"

#if defined(FAKE_OLD) || defined(FAKE_BOTH)
VQ_EXTERN_C int CalculateOffset(int, int, const uint8_t*, const uint8_t*, int, int32_t* x,
                                int32_t* y) {
  *x = 12;
  *y = -4;
  return 1;
}
#endif

#if defined(FAKE_BOTH)
// x: the factor times 2; y: the mode.
VQ_EXTERN_C int CalculateOffset2(int, int, const uint8_t*, const uint8_t*, int factor, int32_t* x,
                                 int32_t* y, int mode) {
  *x = factor * 2;
  *y = mode;
  return 1;
}
#endif

#if defined(FAKE_FAILING)
VQ_EXTERN_C int CalculateOffset2(int, int, const uint8_t*, const uint8_t*, int, int32_t* x,
                                 int32_t* y, int) {
  *x = 40;
  *y = 40;
  return 0;
}
#endif

#if defined(FAKE_NONE)
VQ_EXTERN_C int SomethingElse() { return 1; }
#endif
