// Where the auto-alignment reads its strips: the part of the window that
// shows the plates' content and nothing both plates merely share. Both
// windows always cut the plates at the same places, so whatever geometry
// they have in common (the window's edges, the plates' edges against the
// paper beyond them, the seams between copies of a repeat box) lines up at
// zero lag and makes a peak of its own. The strips are therefore read only
// where both plates lie and, with a repeat box, inside one copy of the box,
// where the repeated picture is the plate itself and has no seams (see
// DESIGN.md, "Image alignment").
//
// Plain functions over values; any thread.
#pragma once

#include <optional>

#include "imagecache/render/rectangle.h"
#include "service/analysis/analysis_area.h"

// The window `window` (millimetres, right and bottom excluded) cut to what
// the strips read:
// - with a repeat box, the window moved by whole boxes so that its centre
//   lies in the box itself (the copy that shows the plate where it lies);
//   a window as long as the box or longer is cut to the box, a shorter one
//   that meets an edge of the box is moved inside it (by less than its
//   length);
// - then cut to `content` (where both plates lie), when given.
// None when nothing is left.
std::optional<RegionMm> alignReadArea(const RegionMm& window, const RegionMm* box,
                                      const RegionMm* content);

// The pixels at `resolution` (dots per millimetre, x and y) lying wholly
// inside area (edges within a millionth of a pixel of a pixel border count
// as on it), at most `side` a side (cut about the centre). Empty when none.
Rectangle alignReadPixels(const RegionMm& area, const double resolution[2], int side);

// The intersection of two areas (empty ones stay empty: x1 <= x0 or
// y1 <= y0).
RegionMm intersectRegions(const RegionMm& a, const RegionMm& b);
