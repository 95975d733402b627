/*
 * Turns a request's placement values into offsets for the main and second image sets, and selects
 * every file of both sets in the pool at those offsets. FromRequest splits the orientation value
 * and Offset hands the placement to computeDiffOffset. splitDiffOffset keeps both offsets
 * non-negative. loadImageSets runs these steps in order, then marks the pool's other files for
 * closing. imageResolution selects one channel's file on its own to read its resolution.
 */
#include "imagecache/composite/image_sets.h"

#include <vector>

#include "foundation/log_file.h"

namespace {

// Extra files get this zero distortion whatever their set's distortion is.
constexpr double kNoDistortion[2] = {0.0, 0.0};

// Selects every file of the set: channels with the set's offset and
// distortion, extra files without offset. The references are kept in refs.
void SelectSet(ImageFilePool& pool, CompositeImage& set, const double offset[2],
               const double distortion[2], std::vector<EntryRef>& refs) {
  for (int c = 0; c < set.ChannelCount(); ++c) {
    // Each EntryRef added here is one that loadImageSets later lists as a file to keep open.
    refs.emplace_back(pool, selectChannelFile(pool, *set.Channel(c), offset, distortion));
  }
  for (const std::u16string& name : set.ExtraFiles()) {
    refs.emplace_back(pool, pool.selectImageFile(name.c_str(), nullptr, kNoDistortion));
  }
}

}  // namespace

DiffPlacement DiffPlacement::FromRequest(int dalign, int dor, int rs, double dox, double doy) {
  // The trim boxes stay empty here, so Offset measures whole images unless a caller sets them.
  DiffPlacement p;
  p.anchor = dalign;
  // dor counts quarter turns, plus 4 when mirrored; negative values are
  // taken modulo 4 as turns the other way.
  p.rotation = ((dor % 4) + 4) % 4;
  // Example: dor 5 gives rotation 1, mirrored; dor −1 gives rotation 3, not mirrored.
  p.mirrored = dor >= 4;
  p.sideBySide = rs;
  p.userOffset = {dox, doy};
  return p;
}

std::pair<double, double> DiffPlacement::Offset(const FileFormat& main,
                                                const FileFormat& second) const {
  // An empty optional becomes a null pointer, which computeDiffOffset reads as the whole image.
  return computeDiffOffset(anchor, rotation, mirrored, sideBySide, userOffset, main, second,
                           mainTrim ? &*mainTrim : nullptr, secondTrim ? &*secondTrim : nullptr);
}

ImageSetOffsets splitDiffOffset(std::pair<double, double> secondOffset) {
  ImageSetOffsets o;
  const double d[2] = {secondOffset.first, secondOffset.second};
  // Example: (−3, 4) gives main {3, 0} and second {0, 4}. A non-negative axis leaves main at its
  // default 0.
  for (int axis = 0; axis < 2; ++axis) {
    if (d[axis] < 0) {
      o.main[axis] = -d[axis];
      o.second[axis] = 0.0;
    } else {
      o.second[axis] = d[axis];
    }
  }
  return o;
}

ImageSetOffsets loadImageSets(ImageFilePool& pool, const char16_t* mainList, int mainFlags,
                              const char16_t* secondList, int secondFlags,
                              const DiffPlacement& placement, const double mainDistortion[2],
                              const double secondDistortion[2]) {
  std::unique_ptr<CompositeImage> main = GetFileFormat(pool, mainList, mainDistortion, mainFlags);
  std::unique_ptr<CompositeImage> second;
  ImageSetOffsets offsets;
  // Without a second list the offsets stay zero and only the main set is selected.
  if (secondList != nullptr && *secondList != 0) {
    second = GetFileFormat(pool, secondList, secondDistortion, secondFlags);
    offsets = splitDiffOffset(placement.Offset(*main, *second));
  }
  std::vector<EntryRef> refs;
  // The main set is selected first, then the second. refs holds every selected entry until the
  // pool's other files have been marked.
  SelectSet(pool, *main, offsets.main, mainDistortion, refs);
  if (second != nullptr) SelectSet(pool, *second, offsets.second, secondDistortion, refs);
  std::vector<ImageFileEntry*> keep;
  keep.reserve(refs.size());
  for (const EntryRef& ref : refs) keep.push_back(ref.get());
  // keep lists the entries of both sets, so nothing selected above is marked for closing.
  pool.CloseFilesNotIn(keep);
  return offsets;
}

std::pair<double, double> imageResolution(ImageFilePool& pool, const ImageChannel& channel,
                                          const double distortion[2]) {
  // With a null offset the channel's file is selected alone, not placed against any other set.
  EntryRef entry(pool, selectChannelFile(pool, channel, nullptr, distortion));
  double resolution[2];
  entry->Reader()->GetResolution(resolution, true);
  return {resolution[0], resolution[1]};
}
