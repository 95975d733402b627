// computeAlignOffset: asks the alignment library (tovrin_loader.h) for the
// offset between the two strips of an AlignRequest, with the factor
// configured in Velqor.INI, and reports it in the caller's units.
//
// Called by the Java thread of an analysis request; any number of threads
// may call at once (the loader's lock runs the library calls one at a time).
#pragma once

#include "imagecache/align/align_request.h"

class TEXT_OUTPUT;
class TovrinLoader;

// [Register] Factor (default 8) and FactorID (default: Factor). Values below
// 1 fall back to those defaults.
struct AlignSettings {
  int factor = 8;
  int factorId = 8;
};
AlignSettings ReadAlignSettings();

// Fills request.dx and dy and marks the request done (see the .cpp); true
// when the library computed the offset. Without the library the offset is
// 0, 0 and the result false.
bool computeAlignOffset(AlignRequest& request, int mode);
// The same with a given loader, settings and log (tests).
bool computeAlignOffset(AlignRequest& request, int mode, TovrinLoader& loader,
                        const AlignSettings& settings, TEXT_OUTPUT& log);
