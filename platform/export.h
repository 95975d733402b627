// Symbol export macro for the shared libraries. Everything is built with
// -fvisibility=hidden; flat interfaces and classes that cross library
// boundaries are marked VQ_EXPORT.
#pragma once

#define VQ_EXPORT __attribute__((visibility("default")))
#define VQ_EXTERN_C extern "C" VQ_EXPORT
