// Photoshop and KHS shapes resources: path collections, knot lists and the
// subpath regions that tell holes from outlines.
#include "imagefiles/eps/eps_resources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/file_routines.h"
#include "platform/byte_order.h"

// ---------------------------------------------------------------------------
// Knot lists

KnotList* newKnotList(int capacity, int orientation) {
  // The list comes from new and its knot array from calloc, which is why freeKnotList pairs free
  // with delete; a capacity of 0 or less allocates no array and leaves room-making to Grow.
  auto* list = new (std::nothrow) KnotList;
  if (!list) return nullptr;
  list->orientation = orientation;
  if (capacity > 0) {
    list->knots = static_cast<Knot*>(std::calloc(static_cast<size_t>(capacity), sizeof(Knot)));
    if (!list->knots) {
      delete list;
      return nullptr;
    }
    list->capacity = capacity;
  }
  return list;
}

void freeKnotList(KnotList* list) {
  if (!list) return;
  std::free(list->knots);
  delete list;
}

namespace {

// Returns at once while there is room; otherwise the capacity doubles, so 0 becomes 1, 1 becomes 2
// and 4 becomes 8.
bool Grow(KnotList* list) {
  if (list->count < list->capacity) return true;
  // Grows by doubling (at least one knot); the capacity is bounded by the
  // resource size through the callers.
  int64_t wanted = std::max<int64_t>(list->capacity + 1, static_cast<int64_t>(list->capacity) * 2);
  // More than 2^26 (67,108,864) knots are refused, which keeps the byte count of the realloc and
  // the new int capacity in range.
  if (wanted > (1 << 26)) return false;
  auto* knots =
      static_cast<Knot*>(std::realloc(list->knots, static_cast<size_t>(wanted) * sizeof(Knot)));
  // A failed realloc keeps the old array, so the list stays usable at its old capacity.
  if (!knots) return false;
  list->knots = knots;
  list->capacity = static_cast<int>(wanted);
  return true;
}

// Only anchors are compared, so two knots at one point with different control points or kinds
// count as the same.
bool SameAnchor(const Knot& a, const Knot& b) {
  return a.anchor.vertical == b.anchor.vertical && a.anchor.horizontal == b.anchor.horizontal;
}

}  // namespace

bool knotListAdd(KnotList* list, const Knot& knot) {
  if (!list || !Grow(list)) return false;
  list->knots[list->count++] = knot;
  return true;
}

// index may equal count, which appends; room is made before the tail is shifted one place right.
bool knotListInsert(KnotList* list, int index, const Knot& knot) {
  if (!list || index < 0 || index > list->count || !Grow(list)) return false;
  std::memmove(list->knots + index + 1, list->knots + index,
               static_cast<size_t>(list->count - index) * sizeof(Knot));
  list->knots[index] = knot;
  ++list->count;
  return true;
}

// Reverses the order of the anchors and swaps each moved knot's before and after, so the same
// outline is traced the other way; used to flip a subpath's winding.
void knotListReverse(KnotList* list) {
  if (!list) return;
  int n = list->count;
  for (int i = 0; i < n / 2; ++i) {
    Knot& a = list->knots[i];
    Knot& b = list->knots[n - 1 - i];
    // The kinds stay in their positions; the points move, their control
    // points exchanged.
    Knot ta = a, tb = b;
    a.before = tb.after;
    a.anchor = tb.anchor;
    a.after = tb.before;
    b.before = ta.after;
    b.anchor = ta.anchor;
    b.after = ta.before;
  }
}

// A knot is removed when its anchor equals the one before it, compared cyclically. Example:
// anchors A,B,B,C,A; at i=2 the second B goes (A,B,C,A); at i=4 the index wraps to 0 and A matches
// knots[3], leaving A,B,C and returning 2.
int knotListRemoveDuplicates(KnotList* list) {
  if (!list) return 0;
  int removed = 0;
  for (int i = 1; i - 1 < list->count; ++i) {
    if (SameAnchor(list->knots[i % list->count], list->knots[i - 1])) {
      --list->count;
      // When the removed knot was the last one there is nothing to shift.
      if (i < list->count) {
        std::memmove(list->knots + i, list->knots + i + 1,
                     static_cast<size_t>(list->count - i) * sizeof(Knot));
      }
      ++removed;
    }
  }
  return removed;
}

// Sums the signed turn at each anchor between its incoming and outgoing edge, cyclically, so a
// simple closed outline gives about ±2π. Example, horizontal as x and vertical as y:
// (0,0),(1,0),(1,1),(0,1) turns +π/2 at each corner for 2π; the reverse order gives -2π.
double knotListTurningSum(const KnotList* list) {
  if (!list || list->count < 1) return 0;
  int n = list->count;
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    const PathPoint& p = list->knots[(k - 1 + n) % n].anchor;
    const PathPoint& c = list->knots[k].anchor;
    const PathPoint& q = list->knots[(k + 1) % n].anchor;
    double x1 = static_cast<double>(c.horizontal) - p.horizontal;
    double y1 = static_cast<double>(c.vertical) - p.vertical;
    double x2 = static_cast<double>(q.horizontal) - c.horizontal;
    double y2 = static_cast<double>(q.vertical) - c.vertical;
    double l1 = std::sqrt(x1 * x1 + y1 * y1);
    double l2 = std::sqrt(x2 * x2 + y2 * y2);
    // A zero-length edge has no direction, so its corner is skipped, as is a corner whose lengths
    // overflow; the negated tests also skip NaN.
    if (!(l1 > 0) || !(l2 > 0) || !std::isfinite(l1 * l2)) continue;
    // Rounding can push the cosine just past ±1, where acos would give NaN.
    double cosine = std::clamp((x1 * x2 + y1 * y2) / (l1 * l2), -1.0, 1.0);
    double angle = std::acos(cosine);
    sum += (x1 * y2 - y1 * x2) > 0 ? angle : -angle;
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Collections

void freePathCollection(PathCollection* collection) {
  // Everything reachable is owned here: each path, each record's clipboard and knot list, and the
  // collection; next pointers are read before each node is deleted.
  if (!collection) return;
  Path* path = collection->paths;
  while (path) {
    Path* nextPath = path->next;
    PathRecord* record = path->records;
    while (record) {
      PathRecord* nextRecord = record->next;
      delete record->clipboard;
      freeKnotList(record->knots);
      delete record;
      record = nextRecord;
    }
    delete path;
    path = nextPath;
  }
  delete collection;
}

namespace {

// One path is wrapped in a throwaway collection to reuse freePathCollection; its next pointer is
// cleared first so paths linked after it survive.
void FreePath(Path* path) {
  if (!path) return;
  auto* holder = new (std::nothrow) PathCollection;
  if (!holder) return;
  path->next = nullptr;
  holder->paths = path;
  freePathCollection(holder);
}

void AppendPath(PathCollection* collection, Path* path) {
  Path** at = &collection->paths;
  while (*at) at = &(*at)->next;
  *at = path;
}

// With first set the record goes to the head of the path's list, otherwise to its tail.
PathRecord* AddRecord(Path* path, int kind, bool first) {
  auto* record = new (std::nothrow) PathRecord;
  if (!record) return nullptr;
  record->kind = kind;
  if (first) {
    record->next = path->records;
    path->records = record;
  } else {
    PathRecord** at = &path->records;
    while (*at) at = &(*at)->next;
    *at = record;
  }
  return record;
}

using platform::LoadBE16;
using platform::LoadBE32;
// Reads a signed big-endian 8.24 fixed-point value: 0x01000000 gives 1.0, 0x00800000 gives 0.5,
// 0xFF000000 gives -1.0.
float Fixed(const uint8_t* p) {
  return static_cast<float>(static_cast<int32_t>(LoadBE32(p)) / 16777216.0);
}

}  // namespace

bool isPhotoshopResource(const uint8_t* data, int size) {
  return data && size >= 8 && std::memcmp(data, "8BIM", 4) == 0;
}

// ---------------------------------------------------------------------------
// Photoshop resources

int PSResource(const uint8_t* data, int size, int verbose, PathCollection** result,
               const char* plate) {
  if (result) *result = nullptr;
  // Null data or a negative size is read as empty: the loop is skipped and 1 is returned with an
  // empty collection.
  if (!data || size < 0) size = 0;
  // One scratch buffer is reused for every resource body and grown when one is larger.
  int bufSize = 8192;
  auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bufSize)));
  if (!buffer) {
    ErrorLog("PSResource: Failed to allocate resource buffer\n");
    return 0;
  }
  auto* collection = new (std::nothrow) PathCollection;
  if (!collection) {
    std::free(buffer);
    ErrorLog("PSResource: Failed to initialize path resource\n");
    return 0;
  }
  // Every failure from here frees the buffer and all paths built so far.
  auto fail = [&]() {
    std::free(buffer);
    freePathCollection(collection);
    return 0;
  };
  // Both values carry across resources, so earlier resources change how later paths are stored.
  bool newestFirst = false;
  int lastPathId = -1;
  int pos = 0;
  while (pos < size) {
    // Type, ID and the name's length byte must be there.
    if (size - pos < 7) {
      ErrorLog("PSResource: unexpected resource size (%d bytes) in %s\n", size - pos, plate);
      return fail();
    }
    const uint8_t* head = data + pos;
    // Each header is a 4-byte type, a signed big-endian 16-bit ID, a Pascal name padded to even
    // length and a 4-byte big-endian size.
    int id = static_cast<int16_t>(LoadBE16(head + 4));
    int nameLength = head[6];
    // The length byte and the name, rounded up to even: a 0-byte name takes 2 bytes, 3 takes 4, 4
    // takes 6.
    int nameField = (1 + nameLength + 1) & ~1;
    if (static_cast<int64_t>(pos) + 6 + nameField + 4 > size) {
      ErrorLog("PSResource: unexpected resource size (%d bytes) in %s\n", size - pos, plate);
      return fail();
    }
    char name[256];
    std::memcpy(name, head + 7, static_cast<size_t>(nameLength));
    name[nameLength] = 0;
    uint32_t resourceSize = LoadBE32(head + 6 + nameField);
    int64_t dataPos = static_cast<int64_t>(pos) + 6 + nameField + 4;
    // The body is padded to even length too: a size of 5 occupies 6 bytes.
    int64_t padded = static_cast<int64_t>(resourceSize) + (resourceSize & 1);
    if (verbose) {
      DebugLog("PSResource: ----------------------------\n");
      DebugLog("PSResource: resource Type: %c%c%c%c\n", head[0], head[1], head[2], head[3]);
      DebugLog("PSResource: resource ID:   %d\n", id);
      DebugLog("PSResource: resource name: \"%s\"\n", name);
      DebugLog("PSResource: resource size: %ld\n", static_cast<long>(resourceSize));
    }
    // resourceSize can reach 4 GiB, so the sum is 64-bit; once it passes, rsize fits in int.
    if (dataPos + padded > size) {
      ErrorLog("PSResource: unexpected resource size (%d bytes) in %s\n",
               static_cast<int>(resourceSize), plate);
      return fail();
    }
    // The position moves on before the body is handled, so empty or ignored resources still
    // advance.
    pos = static_cast<int>(dataPos + padded);
    if (resourceSize == 0) continue;
    int rsize = static_cast<int>(resourceSize);
    if (rsize > bufSize) {
      // Rounded up to a multiple of 8192: a 9000-byte body grows the buffer to 16384.
      int grown = static_cast<int>((static_cast<int64_t>(rsize) + 8191) / 8192 * 8192);
      auto* bigger = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(grown)));
      if (!bigger) {
        ErrorLog("PSResource: Failed to reallocate resource buffer (%d bytes)\n", grown);
        return fail();
      }
      buffer = bigger;
      bufSize = grown;
    }
    std::memcpy(buffer, data + dataPos, static_cast<size_t>(rsize));

    // ID 2999 holds a Pascal string naming the collection, its length cut to the bytes the
    // resource holds.
    if (id == 2999) {
      int length = buffer[0];
      if (length + 1 > rsize) length = rsize - 1;  // the name stays within the resource
      SafeStrNCopy(collection->name, "", sizeof collection->name);
      std::memcpy(collection->name, buffer + 1, static_cast<size_t>(length));
      collection->name[length] = 0;
      if (verbose) DebugLog("PSResource: resource value: \"%s\"\n", collection->name);
    } else if (id < 2000) {
      newestFirst = true;
    } else if (id >= 4000 && id <= 4998) {
      if (verbose && rsize >= 4) {
        DebugLog("PSResource: PseudoResource type %lu\n",
                 static_cast<unsigned long>(LoadBE32(buffer)));
      }
    } else if (id >= 2000 && id <= 2998) {
      // Only a repeat of the immediately preceding path ID is refused; an earlier ID seen again is
      // accepted.
      if (id == lastPathId) {
        ErrorLog("PSResource: duplicate ID %d in %s\n", id, plate);
        return fail();
      }
      lastPathId = id;
      auto* path = new (std::nothrow) Path;
      if (!path) {
        ErrorLog("PSResource: failed to create path\n");
        return fail();
      }
      SafeStrNCopy(path->name, name, sizeof path->name);
      path->id = id;
      // The path is linked in at once so that fail() frees it with the collection if a later
      // record fails.
      AppendPath(collection, path);
      KnotList* current = nullptr;
      // Each path record is 26 bytes, a big-endian 16-bit selector and six 8.24 values; a trailing
      // partial record is ignored.
      for (int r = 0; r + 26 <= rsize; r += 26) {
        const uint8_t* rec = buffer + r;
        int selector = LoadBE16(rec);
        if (verbose) DebugLog("Path Selector: %d\n", selector);
        if (selector > 8) {
          ErrorLog("PSResource: unknown path selector: %d in %s\n", selector, plate);
          return fail();
        }
        switch (selector) {
          // Selectors 0 and 3 start a closed or open subpath whose length field fixes the knot
          // capacity; the record is linked before its list exists, so a failed list leaves a
          // knotless record that fail() frees.
          case 0:
          case 3: {
            int length = LoadBE16(rec + 2);
            if (verbose) DebugLog("SubPath Length: %d\n", length);
            PathRecord* record =
                AddRecord(path, selector == 0 ? kPathClosedSubpath : kPathOpenSubpath, newestFirst);
            current = record ? newKnotList(length, 0) : nullptr;
            if (!current) {
              ErrorLog("PSResource: failed to create path element\n");
              return fail();
            }
            record->knots = current;
            break;
          }
          case 1:
          case 2:
          case 4:
          case 5: {
            // A knot outside a subpath, or beyond its declared count, fails.
            if (!current || current->count >= current->capacity) {
              ErrorLog("PSResource: failed to add Knot element in %s\n", plate);
              return fail();
            }
            Knot knot;
            // Selectors 1 and 4 give kind 1, 2 and 5 kind 0; before, anchor and after each take
            // two 8.24 values, and the knot goes straight into the preallocated array.
            knot.kind = (selector == 1 || selector == 4) ? 1 : 0;
            knot.before = {Fixed(rec + 2), Fixed(rec + 6)};
            knot.anchor = {Fixed(rec + 10), Fixed(rec + 14)};
            knot.after = {Fixed(rec + 18), Fixed(rec + 22)};
            current->knots[current->count++] = knot;
            break;
          }
          case 7: {
            if (verbose) DebugLog("SubPath Length: %d\n", LoadBE16(rec + 2));
            // The clipboard record is always appended at the tail, whatever newestFirst says.
            PathRecord* record = AddRecord(path, kPathClipboard, false);
            auto* clip = record ? new (std::nothrow) ClipboardRecord : nullptr;
            if (!clip) {
              ErrorLog("PSResource: failed to create clipboard record\n");
              return fail();
            }
            record->clipboard = clip;
            clip->top = Fixed(rec + 2);
            clip->left = Fixed(rec + 6);
            clip->bottom = Fixed(rec + 10);
            clip->right = Fixed(rec + 14);
            clip->resolution = Fixed(rec + 18);
            break;
          }
          default:  // 6 and 8: fill rules
            break;
        }
      }
    }
  }
  if (verbose) DebugLog("PSResource: ----------------------------\n");
  // Each path takes one orientation from the turning sum of its first subpath with knots, 2 when
  // positive and 1 otherwise, and every knot list of that path gets it; repeated anchors are
  // removed first.
  for (Path* path = collection->paths; path; path = path->next) {
    int orientation = 0;
    for (PathRecord* record = path->records; record; record = record->next) {
      if (!record->knots) continue;
      knotListRemoveDuplicates(record->knots);
      if (orientation == 0) orientation = knotListTurningSum(record->knots) > 0 ? 2 : 1;
      record->knots->orientation = orientation;
    }
  }
  std::free(buffer);
  // With a null result the collection is built and freed, so the call only checks the resource.
  if (result) {
    *result = collection;
  } else {
    freePathCollection(collection);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Regions

PolygonRegion* SubPathCreateRgn(const KnotList* list, float xScale, float yScale) {
  // Fewer than three knots cannot enclose an area, so an empty rectangle is returned; null comes
  // back only when the point array cannot be allocated.
  if (!list || list->count < 3) return CreateRectRgn(0, 0, 0, 0);
  auto* points = static_cast<RegionPoint*>(
      std::malloc(static_cast<size_t>(list->count) * sizeof(RegionPoint)));
  if (!points) {
    ErrorLog("SubPathCreateRgn: allocation error (%d bytes)\n",
             static_cast<int>(static_cast<size_t>(list->count) * sizeof(RegionPoint)));
    return nullptr;
  }
  // Example: 1.5 becomes 2, -2.5 becomes -3, 3e9 is held at 1e9, and NaN or infinity becomes
  // INT32_MAX.
  auto toInt = [](double v) {
    // Rounded half away from zero; values beyond the region range are held
    // just outside it, so the polygon is refused rather than wrapped.
    if (!std::isfinite(v)) return INT32_MAX;
    v = std::round(v);
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<int32_t>(v);
  };
  for (int i = 0; i < list->count; ++i) {
    // Only anchors are used; control points are ignored, so curves become straight edges between
    // anchors.
    points[i].x = toInt(static_cast<double>(list->knots[i].anchor.horizontal) * xScale);
    points[i].y = toInt(static_cast<double>(list->knots[i].anchor.vertical) * yScale);
  }
  PolygonRegion* region = CreatePolygonRgn(points, list->count, kFillAlternate);
  std::free(points);
  if (!region) {
    // A polygon the region code does not build is replaced by an empty rectangle, so past the
    // allocation check the caller always gets a region.
    DebugLog("SubPathCreateRgn: Warning: empty region; knotcount=%d\n", list->count);
    region = CreateRectRgn(0, 0, 0, 0);
  }
  return region;
}

// ---------------------------------------------------------------------------
// KHS shapes

namespace {

// The marker announces a versioned header; otherwise the word read in its place is the shape count
// and the version is 0.
constexpr uint32_t kKHSMarker = 0x0FF0F0F0;
constexpr int kKHSMaxVersion = 1;
enum { kPtLineTo = 2, kPtLineToClose = 3, kPtBezierTo = 4, kPtBezierToClose = 5, kPtMoveTo = 6 };

// Reads little-endian words from a bounded buffer; a read with fewer than 4 bytes left fails
// without moving pos.
struct LEReader {
  const uint8_t* data;
  int size;
  int pos;
  bool U32(uint32_t& v) {
    if (size - pos < 4) return false;
    const uint8_t* p = data + pos;
    v = platform::LoadLE32(p);
    pos += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool F32(float& v) {
    uint32_t u;
    if (!U32(u)) return false;
    std::memcpy(&v, &u, 4);
    return true;
  }
};

// Builds the subpaths of one shape.
struct ShapeBuilder {
  Path* path;
  int shapeIndex;
  int shapeType;
  int verbose;
  float xScale, yScale;
  // The subpath in progress; null before the first move-to and again once Close hands it to a
  // record.
  KnotList* list = nullptr;
  // start and startOut are the first anchor and its outgoing control; anchor is the last point
  // reached and incoming its incoming control. A knot is written only when the next segment
  // supplies its outgoing control.
  PathPoint start{}, startOut{}, anchor{}, incoming{};
  int startKind = 1;
  bool firstSegment = true;
  bool lastClosed = false;
  int subpaths = 0;
  // Union of this shape's earlier outlines minus its holes, used to tell whether a new subpath
  // overlaps them.
  PolygonRegion* combined = nullptr;

  ~ShapeBuilder() {
    freeKnotList(list);
    deleteRegion(combined);
  }

  static bool Same(const PathPoint& a, const PathPoint& b) {
    return a.vertical == b.vertical && a.horizontal == b.horizontal;
  }

  bool Add(int kind, PathPoint before, PathPoint at, PathPoint after) {
    return knotListAdd(list, Knot{kind, before, at, after});
  }

  // Closes the subpath in progress; 1 on success, 0 on failure (logged).
  int Close(bool lastOfShape) {
    // With no subpath in progress there is nothing to close, so every move-to can call Close
    // first.
    if (!list) return 1;
    bool closed = true;
    bool ok;
    // An unreturned path ends in a corner knot and gets its start knot inserted at index 0; it
    // counts as closed only if its last segment carried the close flag.
    if (!Same(anchor, start)) {
      ok = Add(1, incoming, anchor, anchor) &&
           knotListInsert(list, 0, Knot{startKind, start, start, startOut});
      closed = lastClosed;
    } else {
      // A path back at its start merges end and start into one knot: incoming control from the
      // last segment, kind and outgoing control from the first.
      ok = Add(startKind, incoming, anchor, startOut);
    }
    if (!ok) {
      ErrorLog("KHSShapesResource: failed to create path element\n");
      return 0;
    }
    knotListRemoveDuplicates(list);
    double t = knotListTurningSum(list);
    PolygonRegion* region = SubPathCreateRgn(list, xScale * 25.0f, yScale * 25.0f);
    if (!region) {
      ErrorLog("KHSShapesResource: failed to create region from subpath\n");
      return 0;
    }
    bool reverse;
    // The first subpath is an outline, reversed when its sum is negative for shape type 2 or
    // non-negative for other types, so type 2 outlines end with a positive sum. Example: type 2
    // with t = -2π is reversed.
    if (!combined) {
      reverse = (t < 0) == (shapeType == 2);
      combined = region;
      region = nullptr;
    } else {
      PolygonRegion scratch;
      // A subpath that intersects the combined region counts as a hole; one that does not, as
      // another outline.
      int r = CombineRgn(&scratch, combined, region, kRgnAnd);
      if (r == kRegionError) {
        if (lastOfShape) {
          ErrorLog("KHSShapesResource: subpath region combination failed (3)\n");
        } else {
          ErrorLog("KHSShapesResource: subpath region combination failed (1) %d AND %d\n",
                   combined->Kind(), region->Kind());
        }
        deleteRegion(region);
        return 0;
      }
      if (verbose && lastOfShape)
        DebugLog("KHSResource: SubPath region combination result = %d\n", r);
      bool overlap = r != kNullRegion;
      // Holes are cut out of the combined region and outlines added; after the shape's last
      // subpath the region is no longer needed, so the update is skipped.
      if (!lastOfShape &&
          CombineRgn(combined, combined, region, overlap ? kRgnDiff : kRgnOr) == kRegionError) {
        ErrorLog("KHSShapesResource: subpath region combination failed (2)\n");
        deleteRegion(region);
        return 0;
      }
      deleteRegion(region);
      // Outlines are wound like the first subpath and holes the opposite way.
      reverse = ((t < 0) != (shapeType == 2)) != !overlap;
    }
    if (verbose) {
      DebugLog("KHSResource: SubPath completed: type=%s; shape=%d; orientation=%.2lf %s\n",
               closed ? "CLOSEDSUBPATH" : "OPENSUBPATH", shapeIndex, t,
               reverse ? "Will be rotated" : "");
    }
    if (reverse) knotListReverse(list);
    PathRecord* record = AddRecord(path, closed ? kPathClosedSubpath : kPathOpenSubpath, false);
    if (!record) {
      ErrorLog("KHSShapesResource: failed to create path element\n");
      return 0;
    }
    // The record takes the list and the member is cleared, so the destructor does not free it.
    record->knots = list;
    list = nullptr;
    ++subpaths;
    return 1;
  }
};

}  // namespace

// Each shape becomes one path and each move-to starts a subpath; shapes for other separations are
// parsed and then dropped.
int KHSResource(const uint8_t* data, int size, int separation, int verbose, PathCollection** result,
                const char* plate) {
  if (result) *result = nullptr;
  LEReader in{data, data ? std::max(size, 0) : 0, 0};
  auto truncated = [&]() {
    ErrorLog("KHSShapesResource: unexpected end of resource data (%d bytes) in %s\n", in.size,
             plate);
    return 0;
  };
  uint32_t skip, marker;
  // The first word is read and not used.
  if (!in.U32(skip) || !in.U32(marker)) return truncated();
  int version = 0;
  int32_t shapeCount = 0;
  if (marker == kKHSMarker) {
    int32_t v;
    if (!in.I32(v)) return truncated();
    version = v;
    if (version > kKHSMaxVersion) {
      ErrorLog(
          "KHSShapesResource: data version number too high: %d (supports up to ver. %d) in %s\n",
          version, kKHSMaxVersion, plate);
      return 0;
    }
    if (!in.I32(shapeCount)) return truncated();
  } else {
    shapeCount = static_cast<int32_t>(marker);
  }
  float hScale, vScale;
  if (!in.F32(hScale) || !in.F32(vScale)) return truncated();
  if (verbose) {
    DebugLog("KHSResource: ----------------------------\n");
    DebugLog("KHSResource: Version     : %d\n", version);
    DebugLog("KHSResource: Shape count : %d\n", shapeCount);
    DebugLog("KHSResource: Scale hor.  : %.3f\n", hScale);
    DebugLog("KHSResource: Scale ver.  : %.3f\n", vScale);
  }
  // Every shape needs at least 8 bytes, so a count beyond that is a lie.
  if (shapeCount < 0 || static_cast<int64_t>(shapeCount) * 8 > in.size - in.pos) return truncated();
  // Zero or non-finite scales are refused because every coordinate is divided by them.
  if (!std::isfinite(hScale) || !std::isfinite(vScale) || hScale == 0 || vScale == 0) {
    ErrorLog("KHSShapesResource: invalid scale (%.3f,%.3f) in %s\n", hScale, vScale, plate);
    return 0;
  }
  auto* collection = new (std::nothrow) PathCollection;
  if (!collection) {
    ErrorLog("KHSShapesResource: Failed to initialize path resource\n");
    return 0;
  }
  SafeStrNCopy(collection->name, "KHSShapes", sizeof collection->name);
  for (int i = 0; i < shapeCount; ++i) {
    int32_t selector = 0, type = 0, points = 0;
    // Version 1 shapes begin with a separation selector; version 0 shapes have only type and point
    // count.
    if ((version >= 1 && !in.I32(selector)) || !in.I32(type) || !in.I32(points)) {
      freePathCollection(collection);
      return truncated();
    }
    if (verbose) {
      DebugLog("KHSResource: ----------------------------\n");
      DebugLog("KHSResource: Shape sep.: %d\n", selector);
      DebugLog("KHSResource: Shape type: %d\n", type);
      DebugLog("KHSResource: Scale size: %d\n", points);
    }
    // Example: separation 2 keeps selectors 0, 102 and 0x00040001 (bit 2 set in the high half) but
    // drops 0x00020001.
    bool keep = version < 1 || selector == 0 || separation < 0 || selector == separation + 100 ||
                ((selector & 0xFFFF) == 1 && separation < 16 &&
                 ((static_cast<uint32_t>(selector) >> 16) & (1u << separation)) != 0);
    // A shape without points adds no path, though its index still counts in later path IDs.
    if (points <= 0) continue;
    auto* path = new (std::nothrow) Path;
    if (!path) {
      ErrorLog("KHSShapesResource: failed to create path\n");
      freePathCollection(collection);
      return 0;
    }
    SafeStrNCopy(path->name, "KHSShapes", sizeof path->name);
    // IDs follow the shape index: shape 3 gets 2003 whether or not earlier shapes were kept.
    path->id = 2000 + i;
    ShapeBuilder shape{path, i, type, verbose, hScale, vScale};
    bool ok = true;
    bool ended = false;  // a parse end without message
    for (int p = 0; p < points && ok; ++p) {
      int32_t pointType;
      if (!in.I32(pointType)) {
        ok = false;
        truncated();
        break;
      }
      // An unknown point type, or a line or curve before any move-to, fails the whole resource
      // without a log entry.
      if (pointType < 2 || pointType > 6 || (pointType != kPtMoveTo && !shape.list)) {
        ok = false;
        ended = true;
        break;
      }
      float xy[6];
      int values = (pointType == kPtBezierTo || pointType == kPtBezierToClose) ? 6 : 2;
      for (int v = 0; v < values; ++v) {
        if (!in.F32(xy[v])) {
          ok = false;
          break;
        }
      }
      if (!ok) {
        truncated();
        break;
      }
      // Even-index values are divided by the horizontal scale and odd-index ones by the vertical
      // scale.
      for (int v = 0; v < values; v += 2) {
        xy[v] /= hScale;
        xy[v + 1] /= vScale;
      }
      if (pointType == kPtMoveTo) {
        if (!shape.Close(false)) {
          ok = false;
          break;
        }
        // The new list's orientation is the shape type.
        shape.list = newKnotList(4, type);
        if (!shape.list) {
          ErrorLog("KHSShapesResource: failed to create path element\n");
          ok = false;
          break;
        }
        // Each PathPoint takes the odd-index value first and the even-index value second.
        PathPoint pt{xy[1], xy[0]};
        shape.start = shape.startOut = shape.anchor = shape.incoming = pt;
        shape.startKind = 1;
        shape.firstSegment = true;
        shape.lastClosed = false;
        if (verbose) DebugLog("KHSResource: PT_MOVETO: (%.3f,%.3f)\n", xy[0], xy[1]);
      } else if (pointType == kPtLineTo || pointType == kPtLineToClose) {
        PathPoint end{xy[1], xy[0]};
        // The previous anchor becomes a corner knot now that its outgoing control is known, for a
        // line the anchor itself; on the first segment the start knot is only marked a corner, for
        // Close to write.
        if (!shape.firstSegment) {
          if (!shape.Add(1, shape.incoming, shape.anchor, shape.anchor)) {
            ErrorLog("KHSShapesResource: failed to create path element\n");
            ok = false;
            break;
          }
        } else {
          shape.startKind = 1;
          shape.firstSegment = false;
        }
        shape.anchor = shape.incoming = end;
        shape.lastClosed = pointType == kPtLineToClose;
        if (verbose) {
          DebugLog("KHSResource: %s: (%.3f,%.3f)\n",
                   pointType == kPtLineTo ? "PT_LINETO" : "PT_LINETO+PT_CLOSEFIGURE", xy[0], xy[1]);
        }
      } else {
        PathPoint c1{xy[1], xy[0]}, c2{xy[3], xy[2]}, end{xy[5], xy[4]};
        if (!shape.firstSegment) {
          // A curve's first control point is the previous anchor's outgoing control; its second
          // becomes the incoming control of the new end.
          if (!shape.Add(0, shape.incoming, shape.anchor, c1)) {
            ErrorLog("KHSShapesResource: failed to create path element\n");
            ok = false;
            break;
          }
        } else {
          shape.startOut = c1;
          shape.startKind = 0;
          shape.firstSegment = false;
        }
        shape.anchor = end;
        shape.incoming = c2;
        shape.lastClosed = pointType == kPtBezierToClose;
        if (verbose) {
          DebugLog("KHSResource: %s: (%.3f,%.3f)",
                   pointType == kPtBezierTo ? "PT_BEZIERTO" : "PT_BEZIERTO+PT_CLOSEFIGURE", xy[0],
                   xy[1]);
          DebugLog(", (%.3f,%.3f)", xy[2], xy[3]);
          DebugLog(", (%.3f,%.3f)\n", xy[4], xy[5]);
        }
      }
    }
    // The last subpath is closed with lastOfShape set, so it is tested against the combined region
    // without updating it.
    if (ok && !shape.Close(true)) ok = false;
    if (!ok) {
      (void)ended;
      // The path is not yet in the collection, so it is freed on its own; the builder's destructor
      // frees any pending list and region.
      FreePath(path);
      freePathCollection(collection);
      return 0;
    }
    if (keep) {
      AppendPath(collection, path);
    } else {
      FreePath(path);
    }
  }
  if (result) {
    *result = collection;
  } else {
    freePathCollection(collection);
  }
  return 1;
}
