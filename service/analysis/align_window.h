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

#include <cstdint>
#include <optional>
#include <utility>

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

// Smooths `height` rows of `width` pixels (rows `stride` bytes apart) in
// place by three passes of a box `box` pixels wide along each axis (about a
// Gaussian of box / 2 pixels' deviation; a box of a whole screen period
// takes out the period and its harmonics). Pixels beyond the edges count
// as the edge's own. Nothing changes for a box below 2.
void smoothAlignStrip(uint8_t* strip, int stride, int width, int height, int box);

// How alike the strip's fine structure (each pixel less the smoothed strip
// about it, smoothAlignStrip with `box`) is to itself moved by moveX, moveY
// pixels: the correlation coefficient (-1 to 1) over the part both cover.
// A halftone screen moved by a vector of its lattice comes close to 1
// whatever the picture does; 0 when the part covered is under 16 pixels
// either way or carries no structure.
double fineStructureLikeness(const uint8_t* strip, int stride, int width, int height, int moveX,
                             int moveY, int box);

// The whole-pixel move (within `reach` either way) that best lays the
// second strip's smoothed picture (smoothAlignStrip with `box`) on the
// main's: the highest correlation coefficient over the main's pixels at
// least `reach` from its edges, both strips width x height pixels at the
// top left of `stride`-byte rows. Unlike a correlation of the strips
// themselves, a screen that stays on the sheet (taken out by the
// smoothing) does not pull it towards its own lattice. None when the best
// lies on the edge of the reach or the strips are too small.
std::optional<std::pair<int, int>> bestSmoothedMove(const uint8_t* main, const uint8_t* second,
                                                    int stride, int width, int height, int reach,
                                                    int box, double minLikeness);

// The best move of the smoothed pictures (as bestSmoothedMove, with `box`)
// among those within `within` pixels of `around` either way, looked for
// one pixel farther: none when the best lies farther than `within`, or
// the strips are too small. Tells whether another smoothing puts the peak
// where a first one did.
std::optional<std::pair<int, int>> bestSmoothedMoveNear(const uint8_t* main, const uint8_t* second,
                                                        int stride, int width, int height,
                                                        int reach, int box,
                                                        std::pair<int, int> around, int within);
