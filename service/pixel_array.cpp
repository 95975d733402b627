#include "service/pixel_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "foundation/colours.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/diff_placement.h"
#include "imagecache/render/image_reader.h"
#include "platform/ticks.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace {

// The renderer published as a running job while it lives; unpublished and
// destroyed under the preview-job lock on every way out.
class RUNNING_JOB {
 public:
  RUNNING_JOB(PreviewJobs& jobs, std::unique_ptr<IMAGEREADER> reader, int sequence)
      : m_Jobs(jobs), m_Reader(std::move(reader)) {
    if (!m_Jobs.Publish(m_Reader.get(), sequence)) {
      m_Reader.reset();
      throw CANCELED_EXCEPTION();
    }
  }
  ~RUNNING_JOB() { m_Jobs.Unpublish(m_Reader); }
  RUNNING_JOB(const RUNNING_JOB&) = delete;
  RUNNING_JOB& operator=(const RUNNING_JOB&) = delete;
  IMAGEREADER* operator->() { return m_Reader.get(); }

 private:
  PreviewJobs& m_Jobs;
  std::unique_ptr<IMAGEREADER> m_Reader;
};

// A distortion pair for loading: (0, 0) (none) unless both are above 0.
void LoadPair(double x, double y, double out[2]) {
  bool given = x > 0 && y > 0;
  out[0] = given ? x : 0.0;
  out[1] = given ? y : 0.0;
}

// A distortion pair for adding channels: (1, 1) when both are 0.
void AddPair(double x, double y, double out[2]) {
  bool none = x == 0 && y == 0;
  out[0] = none ? 1.0 : x;
  out[1] = none ? 1.0 : y;
}

int32_t Edge(double value) {
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::vector<int32_t> Status(int32_t status) {
  std::vector<int32_t> out(kPixelHeaderInts, 0);
  out[0] = status;
  return out;
}

std::vector<int32_t> Render(const PREVIEW_CONTEXT& context, ImageRequest& request, int mirrorMode) {
  LogPrintf(g_Log, "getPreviewData");
  const bool highQuality = request.hq != 0;
  if (request.applydist == 0) request.fdistx = request.fdisty = request.ddistx = request.ddisty = 0;
  double mainLoad[2], secondLoad[2];
  LoadPair(request.fdistx, request.fdisty, mainLoad);
  LoadPair(request.ddistx, request.ddisty, secondLoad);

  std::unique_ptr<IMAGEREADER> made = context.makeReader(*context.pool, request.hs);
  if (!made) throw ERROR_STRING("Not enough memory for the renderer");
  RUNNING_JOB reader(*context.jobs, std::move(made), request.hs);

  g_ColourMatchLevel = static_cast<int16_t>(request.colormatching);
  reader->SetColourModel(request.colormodel);
  reader->SetOverprintColour(request.overprint);
  reader->SetHc0(request.hc0);
  reader->SetHc1(request.hc1);
  reader->SetSingleSepBlack(request.singlesepblack);

  std::unique_ptr<CompositeImage> main =
      GetFileFormat(*context.pool, request.file.Text(), mainLoad, request.mfile);
  std::pair<double, double> mainSize = main->SizeMm();
  if (request.resX == 0) {
    if (request.px <= 0 || request.py <= 0)
      throw ERROR_STRING("No resolution and no output box of %d x %d pixels", request.px,
                         request.py);
    if (!(mainSize.first > 0) || !(mainSize.second > 0))
      throw ERROR_STRING("The image has no size to fit");
    double resolution = std::min(request.px / mainSize.first, request.py / mainSize.second);
    request.resX = request.resY = resolution;
    int iw = RoundToInt(resolution * mainSize.first), ih = RoundToInt(resolution * mainSize.second);
    int dx = (iw - request.px) / 2, dy = (ih - request.py) / 2;
    request.x1 = dx / resolution;
    request.x2 = request.x1 + request.px / resolution;
    request.y1 = dy / resolution;
    request.y2 = request.y1 + request.py / resolution;
  }
  if (!(request.resX > 0) || !(request.resY > 0))
    throw ERROR_STRING("Resolution %f x %f is not valid", request.resX, request.resY);
  try {
    reader->SetView(request.resX, request.resY, request.background, request.negate != 0, 4);
  } catch (const std::exception& error) {
    LogException(error);  // the first view may fail before any channel exists
  }

  double mainOffset[2] = {0, 0}, secondOffset[2] = {0, 0};
  double mainAxis[2] = {mainSize.first / 2, mainSize.second / 2};
  double secondAxis[2] = {0, 0};
  std::unique_ptr<CompositeImage> second;
  if (!request.diff.IsEmpty() || !request.gdfile.IsEmpty()) {
    reader->SetDMode(request.dmode);
    reader->SetDLevel(request.dlevel);
    second = GetFileFormat(*context.pool, request.diff.Text(), secondLoad, request.mdiff);
    DiffBox mainTrim{request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry};
    DiffBox secondTrim{request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry};
    bool trims = request.daligntrim != 0;
    std::pair<double, double> offset =
        computeDiffOffset(request.dalign, ((request.dor % 4) + 4) % 4, request.dor >= 4, request.rs,
                          {request.dox, request.doy}, *main, *second, trims ? &mainTrim : nullptr,
                          trims ? &secondTrim : nullptr);
    secondOffset[0] = offset.first;
    secondOffset[1] = offset.second;
    std::pair<double, double> resolution = second->Resolution();
    RasterLayout layout = second->Layout();
    secondAxis[0] =
        secondOffset[0] + (resolution.first > 0 ? layout.width / resolution.first / 2 : 0);
    secondAxis[1] =
        secondOffset[1] + (resolution.second > 0 ? layout.height / resolution.second / 2 : 0);
    for (int axis = 0; axis < 2; ++axis) {
      if (secondOffset[axis] < 0) {
        double shift = -secondOffset[axis];
        mainOffset[axis] = shift;
        mainAxis[axis] += shift;
        secondAxis[axis] += shift;
        secondOffset[axis] = 0;
      }
    }
    int dtype = request.dtype == 0 ? 0 : request.dtype - 1;
    if (!(request.resX + 0.00001 > main->Resolution().first)) dtype |= 8;
    reader->SetDType(dtype);
  } else if (request.rs == 2) {
    double width = request.ftbbrx - request.ftbtlx;
    mainOffset[0] = width != 0 ? width : mainSize.first;
    mainAxis[0] += mainOffset[0];
  }

  double mainAdd[2], secondAdd[2];
  AddPair(request.fdistx, request.fdisty, mainAdd);
  AddPair(request.ddistx, request.ddisty, secondAdd);
  std::deque<SeparationRecord> records;
  auto recordOf = [&](const ImageChannel& channel, int index) -> SeparationRecord* {
    records.push_back(channel.Separation());
    SeparationRecord& record = records.back();
    if (const COLOUR_ENTRY* colour = request.ChannelColor(index, nullptr))
      record.CopyColour(*colour);
    return &record;
  };
  auto position = [&](int channel) {
    if (channel < request.seq.Count()) {
      if (const auto* value = static_cast<const INT_VALUE*>(request.seq.At(channel)))
        return value->Value();
    }
    return channel;
  };
  const int n = main->ChannelCount();
  for (int c = 0; c < n && c < ImageRequest::kMaxChannels; ++c) {
    uint64_t bit = uint64_t(1) << c;
    if ((static_cast<uint64_t>(request.channelMask) & bit) == 0) continue;
    const ImageChannel& channel = *main->Channel(c);
    SeparationRecord* record = recordOf(channel, c);
    int layerFlags = static_cast<int>(static_cast<uint32_t>(bit));
    if (request.seamless == 0 || request.seamoverlap == 0) {
      reader->AddChannel(channel, position(c), layerFlags, record, mainOffset, mirrorMode, mainAxis,
                         mainAdd);
      continue;
    }
    double stepX = request.mx2 - request.mx1, stepY = request.my2 - request.my1;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        double offset[2] = {mainOffset[0] + j * stepX, mainOffset[1] + i * stepY};
        double axis[2] = {mainAxis[0] + j * stepX, mainAxis[1] + i * stepY};
        int order = (3 * i + j + 4) * n + position(c);
        reader->AddChannel(channel, order, layerFlags, record, offset, mirrorMode, axis, mainAdd);
      }
    }
  }
  if (second) {
    int flags = DiffOrientation(request, mirrorMode);
    for (int k = 0; k < second->ChannelCount(); ++k) {
      int index = n + k;
      if (index >= ImageRequest::kMaxChannels) break;
      if ((static_cast<uint64_t>(request.channelMask) & (uint64_t(1) << index)) == 0) continue;
      const ImageChannel& channel = *second->Channel(k);
      SeparationRecord* record = recordOf(channel, index);
      int layerFlags = k < 32 ? static_cast<int>(uint32_t(1) << k) : 0;
      if (IsLayerDiff(request))
        reader->AddChannel(channel, position(index), layerFlags, record, secondOffset, flags,
                           secondAxis, secondAdd);
      else
        reader->AddMatchedChannel(channel, position(index), layerFlags, record, secondOffset, flags,
                                  secondAxis, secondAdd);
    }
    second.reset();
  }
  main.reset();
  std::pair<double, double> master = reader->MasterResolution();
  LogPrintf(g_Log, "Resolutions: Requested: %f, original: %f", request.resX, master.first);

  double left = std::floor(request.x1 * request.resX + 0.001);
  double top = std::floor(request.y1 * request.resY + 0.001);
  double right = std::ceil(request.x2 * request.resX - 0.001);
  double bottom = std::ceil(request.y2 * request.resY - 0.001);
  if (top == bottom) throw ERROR_STRING("Height of area is zero");
  if (left == right) throw ERROR_STRING("Width of area is zero");
  if (right < left || bottom < top) throw ERROR_STRING("The area is inverted");
  if ((right - left) * (bottom - top) > static_cast<double>(kMaxPixelArrayPixels))
    throw ERROR_STRING("An area of %.0f x %.0f pixels is too large", right - left, bottom - top);
  Rectangle rect{Edge(left), Edge(top), Edge(right), Edge(bottom)};

  reader->SetView(request.resX, request.resY, request.background, request.negate != 0, 4);
  reader->SetResampleKind(0);
  RasterLayout layout;
  reader->AreaLayout(layout, &rect);
  if (layout.width != rect.Width() || layout.height != rect.Height() ||
      layout.bytesPerLine < 4 * layout.width)
    throw ERROR_STRING("The renderer's area layout does not fit the area");
  const size_t width = size_t(rect.Width()), height = size_t(rect.Height());
  std::vector<int32_t> pixels(width * height + kPixelHeaderInts, 0);
  pixels[0] = kPixelsCancelled;
  pixels[2] = rect.Width();
  pixels[3] = rect.Height();
  pixels[4] = kPixelHeaderInts;
  pixels[5] = rect.Width();
  reader->SetSeparationMask(0xFFFFFFFFu, 0xFFFFFFFFu);
  LogPrintf(g_Log, "Datalinelength is %d", layout.bytesPerLine);
  uint32_t start = platform::MonotonicTicks();
  // The renderer writes lines of its layout; padded lines go through a
  // buffer of their own.
  bool direct = size_t(layout.bytesPerLine) == 4 * width;
  std::vector<uint8_t> band(direct ? 0 : size_t(layout.bytesPerLine) * height);
  uint8_t* out =
      direct ? reinterpret_cast<uint8_t*>(pixels.data() + kPixelHeaderInts) : band.data();
  int quality;
  if (request.seamless != 0 && request.seamoverlap == 0)
    quality = reader->ReadAreaInRegion(rect, request.mx1, request.my1, request.mx2, request.my2,
                                       out, highQuality, start);
  else
    quality = reader->ReadArea(rect, out, highQuality, start);
  if (!direct) {
    for (size_t y = 0; y < height; ++y)
      std::memcpy(pixels.data() + kPixelHeaderInts + y * width,
                  band.data() + y * size_t(layout.bytesPerLine), 4 * width);
  }
  pixels[1] = std::max(quality, 0);
  pixels[0] = kPixelsDone;
  LogPrintf(g_Log, "Generated image at quality %d", pixels[1]);
  return pixels;
}

}  // namespace

std::vector<int32_t> getPreviewData(const PREVIEW_CONTEXT& context, ImageRequest& request,
                                    int mirrorMode) {
  try {
    return Render(context, request, mirrorMode);
  } catch (const CANCELED_EXCEPTION&) {
    return Status(kPixelsCancelled);
  } catch (const std::exception& error) {
    LogException(error);
    return Status(kPixelsFailed);
  } catch (...) {
    LogPrintf(g_Log, "Image generation failed due to unknown throw");
    return Status(kPixelsFailed);
  }
}
