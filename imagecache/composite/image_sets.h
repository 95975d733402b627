// Loading a request's image sets into the pool: the main set and, for
// comparisons, a second set placed against it. The second set's offset comes
// from computeDiffOffset with the request's placement values; a negative
// offset on an axis is moved onto the main set (the main set is shifted by
// the amount and the second set gets 0), so no image ever starts left of or
// above the shared origin. Every file of both sets is selected with its
// set's offset and distortion, and every other open file is marked for
// closing.
//
// Threads: any Java thread; the pool locks itself. The functions hold no
// state of their own.
#pragma once

#include <optional>
#include <utility>

#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/diff_placement.h"

// The placement values of a request: the anchor ("dalign"), the orientation
// ("dor": quarter turns dor mod 4, mirrored when 4 or more), the
// side-by-side mode ("rs"), the user offset ("dox", "doy") and the two
// optional trim boxes.
struct DiffPlacement {
  int anchor = 0;
  int rotation = 0;
  bool mirrored = false;
  int sideBySide = 0;
  std::pair<double, double> userOffset{0.0, 0.0};
  std::optional<DiffBox> mainTrim;
  std::optional<DiffBox> secondTrim;

  // From the request's values ("dalign", "dor", "rs", "dox", "doy").
  static DiffPlacement FromRequest(int dalign, int dor, int rs, double dox, double doy);
  // computeDiffOffset of the second image against the main one.
  std::pair<double, double> Offset(const FileFormat& main, const FileFormat& second) const;
};

// Where the two sets lie in the shared space, in millimetres.
struct ImageSetOffsets {
  double main[2] = {0.0, 0.0};
  double second[2] = {0.0, 0.0};
};

// Splits a second-image offset into the two sets' offsets: a negative x (or
// y) becomes the main set's x (or y), negated, and the second set's is 0.
ImageSetOffsets splitDiffOffset(std::pair<double, double> secondOffset);

// Builds the main set (and the second set when secondList is not empty) as
// CompositeImages, places them, selects every channel's file with its set's
// offset and distortion and every extra (plate-naming) file without offset,
// then marks every other open file of the pool for closing. Returns the
// offsets used. The pool's exceptions (UNKNOWNFORMAT, ERROR_OS, ...) pass
// on; nothing is marked for closing then.
ImageSetOffsets loadImageSets(ImageFilePool& pool, const char16_t* mainList, int mainFlags,
                              const char16_t* secondList, int secondFlags,
                              const DiffPlacement& placement, const double mainDistortion[2],
                              const double secondDistortion[2]);

// The resolution (dots per millimetre, with the distortion applied) of the
// channel's file, selected without an offset and with that distortion.
std::pair<double, double> imageResolution(ImageFilePool& pool, const ImageChannel& channel,
                                          const double distortion[2]);
