/*
 * Loads a request's main image set and, when one is given, a second set to compare, and feeds
 * their selected channels to a renderer. It also fixes the resolution and the area, and returns
 * the pixel rectangle to read. SetUpRenderer first sets the colour settings. It then calls
 * PlaceRequestChannels, which opens the files, works out each set's offset and mirror axis, and
 * for seam overlap adds nine shifted copies of each main channel. Next it fits a resolution when
 * none was given, adds every placed channel and computes the rectangle with RequestRectangle.
 * ReadRequestArea reads that rectangle afterwards. The request is changed along the way:
 * distortions, resolution and area edges.
 */
#include "service/render_setup.h"

#include <algorithm>
#include <cmath>

#include "foundation/colours.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "imagecache/composite/diff_placement.h"
#include "imagecache/render/image_reader.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace {

// A distortion pair: (0, 0) (none) unless both values are above 0.
void RequestDistortion(double x, double y, double out[2]) {
  // Both values must be above 0; a negative, zero or NaN value disables distortion on both axes.
  bool given = x > 0 && y > 0;
  out[0] = given ? x : 0.0;
  out[1] = given ? y : 0.0;
}

int32_t Edge(double value) {
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

int Position(const ImageRequest& request, int channel) {
  // A null entry or a channel beyond the seq list keeps the channel's own index as its order.
  if (channel < request.seq.Count()) {
    if (const auto* value = static_cast<const INT_VALUE*>(request.seq.At(channel)))
      return value->Value();
  }
  return channel;
}

bool Selected(const ImageRequest& request, int index) {
  // The mask is widened to 64 bits before the shift; an index outside 0 to kMaxChannels - 1 is
  // never selected.
  return index >= 0 && index < ImageRequest::kMaxChannels &&
         ((static_cast<uint64_t>(request.channelMask) >> index) & 1u) != 0;
}

}  // namespace

PLACED_SETS PlaceRequestChannels(ImageFilePool& pool, ImageRequest& request, int mirrorMode,
                                 bool nineCopies) {
  // The request itself is changed, so later reads of its distortion fields see 0.
  if (request.applydist == 0) request.fdistx = request.fdisty = request.ddistx = request.ddisty = 0;
  double mainDistortion[2], secondDistortion[2];
  RequestDistortion(request.fdistx, request.fdisty, mainDistortion);
  RequestDistortion(request.ddistx, request.ddisty, secondDistortion);

  PLACED_SETS sets;
  sets.main = GetFileFormat(pool, request.file.Text(), mainDistortion, request.mfile);
  if (!sets.main) throw std::bad_alloc();
  const std::pair<double, double> mainSize = sets.main->SizeMm();
  // The main mirror axis starts at the image centre in millimetres and moves with any offset given
  // below.
  double mainAxis[2] = {mainSize.first / 2, mainSize.second / 2};
  double secondAxis[2] = {0, 0};
  double* mainOffset = sets.mainOffset;
  double* secondOffset = sets.secondOffset;
  if (!request.diff.IsEmpty() || !request.gdfile.IsEmpty()) {
    sets.second = GetFileFormat(pool, request.diff.Text(), secondDistortion, request.mdiff);
    if (!sets.second) throw std::bad_alloc();
    DiffBox mainTrim{request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry};
    DiffBox secondTrim{request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry};
    bool trims = request.daligntrim != 0;
    // The rotation is dor modulo 4, kept non-negative, and dor of 4 or more is a separate flag.
    // Trim boxes are passed only when daligntrim is set.
    std::pair<double, double> offset =
        computeDiffOffset(request.dalign, ((request.dor % 4) + 4) % 4, request.dor >= 4, request.rs,
                          {request.dox, request.doy}, *sets.main, *sets.second,
                          trims ? &mainTrim : nullptr, trims ? &secondTrim : nullptr);
    secondOffset[0] = offset.first;
    secondOffset[1] = offset.second;
    std::pair<double, double> resolution = sets.second->Resolution();
    RasterLayout layout = sets.second->Layout();
    // The second axis is its offset plus half its size in millimetres, pixels divided by
    // resolution; a zero resolution adds nothing.
    secondAxis[0] =
        secondOffset[0] + (resolution.first > 0 ? layout.width / resolution.first / 2 : 0);
    secondAxis[1] =
        secondOffset[1] + (resolution.second > 0 ? layout.height / resolution.second / 2 : 0);
    for (int axis = 0; axis < 2; ++axis) {
      // A negative second offset moves everything right or down by its size instead. With
      // secondOffset x = -5, the main offset becomes 5, both axes gain 5 and the second offset
      // becomes 0, so the relative placement stays the same and no offset is negative.
      if (secondOffset[axis] < 0) {
        double shift = -secondOffset[axis];
        mainOffset[axis] = shift;
        mainAxis[axis] += shift;
        secondAxis[axis] += shift;
        secondOffset[axis] = 0;
      }
    }
  } else if (request.rs == 2) {
    // Without a second set, rs 2 shifts the main image right by the trim width, or by the image
    // width when the trim has none. A trim from 10 to 60 shifts it by 50.
    double width = request.ftbbrx - request.ftbtlx;
    mainOffset[0] = width != 0 ? width : mainSize.first;
    mainAxis[0] += mainOffset[0];
  }

  const int n = sets.main->ChannelCount();
  for (int c = 0; c < n; ++c) {
    if (!Selected(request, c)) continue;
    PLACED_CHANNEL placed;
    placed.channel = sets.main->Channel(c);
    placed.index = c;
    placed.order = Position(request, c);
    // Bit c as an int: for c of 32 or more the truncation to 32 bits leaves 0, as the k < 32 test
    // gives for second channels.
    placed.layerFlags = static_cast<int>(static_cast<uint32_t>(uint64_t(1) << c));
    placed.imageFlags = mirrorMode;
    std::copy(mainDistortion, mainDistortion + 2, placed.distortion);
    if (!nineCopies || request.seamoverlap == 0) {
      std::copy(mainOffset, mainOffset + 2, placed.offset);
      std::copy(mainAxis, mainAxis + 2, placed.mirrorAxis);
      sets.channels.push_back(placed);
      continue;
    }
    // The nine copies step by the region's size. Their order groups each copy's channels: with n =
    // 4, the copy i = -1, j = -1 gets 0 × 4 + order and the copy i = j = 1 gets 32 + order.
    const double stepX = request.mx2 - request.mx1, stepY = request.my2 - request.my1;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        PLACED_CHANNEL copy = placed;
        copy.offset[0] = mainOffset[0] + j * stepX;
        copy.offset[1] = mainOffset[1] + i * stepY;
        copy.mirrorAxis[0] = mainAxis[0] + j * stepX;
        copy.mirrorAxis[1] = mainAxis[1] + i * stepY;
        copy.order = (3 * i + j + 4) * n + placed.order;
        sets.channels.push_back(copy);
      }
    }
  }
  if (sets.second) {
    const int flags = DiffOrientation(request, mirrorMode);
    for (int k = 0; k < sets.second->ChannelCount(); ++k) {
      // Second channels are numbered after the n main ones in channelMask, seq and the channel
      // colours.
      const int index = n + k;
      if (!Selected(request, index)) continue;
      PLACED_CHANNEL placed;
      placed.channel = sets.second->Channel(k);
      placed.main = false;
      placed.index = index;
      placed.order = Position(request, index);
      placed.layerFlags = k < 32 ? static_cast<int>(uint32_t(1) << k) : 0;
      // A layer diff (dmode 6 or 7) adds its channels unmatched; any other mode matches them.
      placed.matched = !IsLayerDiff(request);
      std::copy(secondOffset, secondOffset + 2, placed.offset);
      placed.imageFlags = flags;
      std::copy(secondAxis, secondAxis + 2, placed.mirrorAxis);
      std::copy(secondDistortion, secondDistortion + 2, placed.distortion);
      sets.channels.push_back(placed);
    }
  }
  return sets;
}

bool HasSizeToFit(std::pair<double, double> size) {
  return size.first > 0 && size.second > 0 && std::isfinite(size.first) &&
         std::isfinite(size.second);
}

Rectangle RequestRectangle(const ImageRequest& request, int64_t maxPixels) {
  // Edges are held within 32-bit pixel positions before they are compared:
  // an area wholly beyond them on one side has no height (or width) there,
  // as an area beyond the number range of millimetres has none.
  auto held = [](double edge) { return std::clamp(edge, -2147483648.0, 2147483647.0); };
  double left = held(std::floor(request.x1 * request.resX + 0.001));
  double top = held(std::floor(request.y1 * request.resY + 0.001));
  double right = held(std::ceil(request.x2 * request.resX - 0.001));
  double bottom = held(std::ceil(request.y2 * request.resY - 0.001));
  if (top == bottom) throw ERROR_STRING("Height of area is zero");
  if (left == right) throw ERROR_STRING("Width of area is zero");
  // Tested after the zero checks, so an inverted area with equal edges reports a zero size
  // instead.
  if (right < left || bottom < top) throw ERROR_STRING("The area is inverted");
  if ((right - left) * (bottom - top) > static_cast<double>(maxPixels))
    throw ERROR_STRING("An area of %.0f x %.0f pixels is too large", right - left, bottom - top);
  return Rectangle{Edge(left), Edge(top), Edge(right), Edge(bottom)};
}

Rectangle SetUpRenderer(ImageFilePool& pool, ImageRequest& request, IMAGEREADER& reader,
                        const RENDER_SETUP& setup, std::pair<double, double>* master) {
  // The colour match level is a process-wide global, set from each request.
  g_ColourMatchLevel = static_cast<int16_t>(request.colormatching);
  reader.SetColourModel(request.colormodel);
  reader.SetOverprintColour(request.overprint);
  reader.SetHc0(request.hc0);
  reader.SetHc1(request.hc1);
  reader.SetSingleSepBlack(request.singlesepblack);
  // The dmode and dlevel settings are passed only when a second image is given.
  const bool second = !request.diff.IsEmpty() || !request.gdfile.IsEmpty();
  if (second) {
    reader.SetDMode(request.dmode);
    reader.SetDLevel(request.dlevel);
  }

  PLACED_SETS sets =
      PlaceRequestChannels(pool, request, setup.mirrorMode, !setup.pixelArray || request.seamless);
  const std::pair<double, double> mainSize = sets.main->SizeMm();
  if (request.resX == 0) {
    // Fit the image into px x py pixels, centred.
    if (request.px <= 0 || request.py <= 0)
      throw ERROR_STRING("No resolution and no output box of %d x %d pixels", request.px,
                         request.py);
    if (!HasSizeToFit(mainSize)) throw ERROR_STRING("The image has no size to fit");
    // With px = 200, py = 100 and a 100 × 100 mm image, the resolution is 1. Then iw = ih = 100,
    // dx = (100 - 200) / 2 = -50 and dy = 0, so x runs from -50 to 150 and y from 0 to 100: the
    // image is centred in the box.
    double resolution = std::min(request.px / mainSize.first, request.py / mainSize.second);
    request.resX = request.resY = resolution;
    int iw = RoundToInt(resolution * mainSize.first);
    int ih = RoundToInt(resolution * mainSize.second);
    int dx = (iw - request.px) / 2, dy = (ih - request.py) / 2;
    request.x1 = dx / resolution;
    request.x2 = request.x1 + request.px / resolution;
    request.y1 = dy / resolution;
    request.y2 = request.y1 + request.py / resolution;
  }
  // The negated test also rejects NaN resolutions.
  if (!(request.resX > 0) || !(request.resY > 0))
    throw ERROR_STRING("Resolution %f x %f is not valid", request.resX, request.resY);
  try {
    // This first view comes before any channel is added; its failure is only logged, while the
    // second SetView below may throw.
    reader.SetView(request.resX, request.resY, request.background, request.negate != 0,
                   setup.pixelSize);
  } catch (const std::exception& error) {
    LogException(error);  // the first view may fail before any channel exists
  }
  if (!setup.pixelArray)
    LogPrintf(g_Log, "createJpegFile: number of channels: %d", sets.main->ChannelCount());

  if (sets.second) {
    int dtype;
    if (setup.pixelArray) {
      // For pixel arrays dtype is request.dtype - 1, floored at 0, with bit 8 added unless the
      // requested resolution exceeds the main one by more than 0.00001. Otherwise dtype 0 becomes
      // 2 when the two sets' resolutions differ, or 0 when they match.
      dtype = request.dtype == 0 ? 0 : request.dtype - 1;
      if (!(request.resX + 0.00001 > sets.main->Resolution().first)) dtype |= 8;
    } else {
      dtype = request.dtype - 1;
      if (request.dtype == 0) {
        std::pair<double, double> a = sets.main->Resolution(), b = sets.second->Resolution();
        dtype = a.first != b.first || a.second != b.second ? 2 : 0;
      }
    }
    reader.SetDType(dtype);
  }

  for (const PLACED_CHANNEL& placed : sets.channels) {
    // The renderer copies the record's colour.
    SeparationRecord record = placed.channel->Separation();
    if (const COLOUR_ENTRY* colour = request.ChannelColor(placed.index, nullptr))
      record.CopyColour(*colour);
    if (placed.matched)
      reader.AddMatchedChannel(*placed.channel, placed.order, placed.layerFlags, &record,
                               placed.offset, placed.imageFlags, placed.mirrorAxis,
                               placed.distortion);
    else
      reader.AddChannel(*placed.channel, placed.order, placed.layerFlags, &record, placed.offset,
                        placed.imageFlags, placed.mirrorAxis, placed.distortion);
  }
  // The sets are dropped once every channel is added; from here only the renderer is asked, here
  // for the master resolution that createJpegFile uses to choose PNG.
  sets.second.reset();
  sets.main.reset();
  std::pair<double, double> resolution = reader.MasterResolution();
  if (master != nullptr) *master = resolution;
  LogPrintf(g_Log, "Resolutions: Requested: %f, original: %f", request.resX, resolution.first);

  // The rectangle uses the resolution and area fitted above, so a fit into 200 × 100 yields
  // exactly 200 × 100 pixels.
  Rectangle rect = RequestRectangle(request, setup.maxPixels);
  reader.SetView(request.resX, request.resY, request.background, request.negate != 0,
                 setup.pixelSize);
  reader.SetResampleKind(0);
  return rect;
}

int ReadRequestArea(IMAGEREADER& reader, const ImageRequest& request, const Rectangle& rect,
                    uint8_t* out) {
  const bool highQuality = request.hq != 0;
  // The region read is used only for seamless requests without overlap; with an overlap,
  // PlaceRequestChannels added the nine shifted copies instead.
  const bool region = request.seamless != 0 && request.seamoverlap == 0;
  auto read = [&](bool hq) {
    const uint32_t start = request.start;
    if (region)
      return reader.ReadAreaInRegion(rect, request.mx1, request.my1, request.mx2, request.my2, out,
                                     hq, start);
    return reader.ReadArea(rect, out, hq, start);
  };
  int quality = read(highQuality);
  // The threshold is the area's height, but at least 2: a 500-line area is read again only when
  // quality reaches 500, and a 1-line area when it reaches 2.
  if (!highQuality && quality >= std::max(2, rect.Height())) {
    // Fewer than two plate lines for the whole area: a picture with nothing
    // of the image in it (typically all paper).
    LogPrintf(g_Log, "Area read from too few lines (quality %d); reading it again in high quality",
              quality);
    quality = read(true);
  }
  return quality;
}
