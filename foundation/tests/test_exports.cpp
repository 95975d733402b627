// Exports for the tests of GetProcAddressAny.
#include "platform/export.h"

VQ_EXTERN_C int _GetInfo() { return 42; }
VQ_EXTERN_C int SetupDriver() { return 7; }
