// Photoshop image resources and KHS shapes resources of EPS files, parsed
// into one path collection: named paths made of subpaths, each a list of
// Bezier knots. Shapes also get polygon regions of their subpaths, which
// tell holes from outlines and set the direction of every subpath.
//
// Every length, count and offset is checked against the resource size; a
// failure logs its message and returns 0 without handing out a collection.
// A line about the resource's data (its sizes, IDs, selectors, knots,
// version, scale) ends with " in " and plate, the path the EPS file is
// shown by; allocation failures are about the process and name no file.
#pragma once

#include <cstdint>

#include "imagefiles/eps/region.h"

struct PathPoint {
  float vertical;
  float horizontal;
};

// One knot (28 bytes): kind (Photoshop: 1 linked, 0 unlinked; shapes: 1 when
// a straight segment follows, 0 when a curve follows), the control point
// before the anchor, the anchor and the control point after it.
struct Knot {
  int32_t kind;
  PathPoint before;
  PathPoint anchor;
  PathPoint after;
};
static_assert(sizeof(Knot) == 28, "knot layout");

struct KnotList {
  int capacity = 0;
  int count = 0;
  int orientation = 0;  // Photoshop: 2 counter-clockwise first subpath, else 1; shapes: shape type
  Knot* knots = nullptr;
};

struct ClipboardRecord {
  float top, left, bottom, right, resolution;
};

enum PathRecordKind { kPathClipboard = 0, kPathOpenSubpath = 1, kPathClosedSubpath = 2 };

struct PathRecord {
  int kind = 0;
  ClipboardRecord* clipboard = nullptr;
  KnotList* knots = nullptr;
  PathRecord* next = nullptr;
};

struct Path {
  char name[32] = {};  // longer names are cut to 31 characters
  int id = 0;
  PathRecord* records = nullptr;
  Path* next = nullptr;
};

struct PathCollection {
  char name[256] = {};
  Path* paths = nullptr;
};

// Photoshop resource blocks ("8BIM"...) of size bytes, of the file shown
// as plate.
int PSResource(const uint8_t* data, int size, int verbose, PathCollection** result,
               const char* plate);
// KHS shapes resource of size bytes, of the file shown as plate; separation
// -1 keeps every shape.
int KHSResource(const uint8_t* data, int size, int separation, int verbose, PathCollection** result,
                const char* plate);
// At least 8 bytes, the first four "8BIM".
bool isPhotoshopResource(const uint8_t* data, int size);
// Region of the subpath's anchors (alternate fill), coordinates scaled and
// rounded half away from zero; fewer than 3 knots or a failed polygon give an
// empty region; null only when memory is exhausted.
PolygonRegion* SubPathCreateRgn(const KnotList* list, float xScale, float yScale);
void freePathCollection(PathCollection* collection);

// Knot list operations.
KnotList* newKnotList(int capacity, int orientation);
void freeKnotList(KnotList* list);
// Appends, growing the array when full; false when memory is exhausted.
bool knotListAdd(KnotList* list, const Knot& knot);
// Inserts at index (not above the count); false otherwise or without memory.
bool knotListInsert(KnotList* list, int index, const Knot& knot);
void knotListReverse(KnotList* list);
// Removes knots whose anchor equals the previous one's; returns how many.
int knotListRemoveDuplicates(KnotList* list);
// Sum of signed turning angles (about +-2 pi for a simple closed subpath).
double knotListTurningSum(const KnotList* list);
