#include "imagecache/cache/image_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/raster/raster_ops.h"
#include "imagecache/tiles/level_line.h"
#include "imagecache/tiles/plane_math.h"
#include "imagecache/tiles/sampled_line.h"

namespace {

// Longest single wait: every wait of a read is cut into slices after which
// the cancel, the file's error text and the time limit are looked at again.
constexpr uint32_t kWaitSlice = 50;
// Request passes in a row that find nothing to ask for or wait on while
// lines still lack their records: then the lines cannot come and show as
// no ink. Passes whose reads were dropped (their file is closing) do not
// count: their rows are asked for again until they are read.
constexpr int kIdlePasses = 3;

CRIT_SECTION& ConflictsLock() {
  static CRIT_SECTION* lock = new CRIT_SECTION;  // never destroyed
  return *lock;
}

// Reverses the first `pixels` bits of a 1-bit line.
void ReverseBits(uint8_t* line, int pixels) {
  const int bytes = (pixels + 7) / 8;
  std::reverse(line, line + bytes);
  for (int i = 0; i < bytes; ++i) line[i] = kBitReverse[line[i]];
  const int spare = bytes * 8 - pixels;
  if (spare == 0) return;
  for (int i = 0; i < bytes; ++i) {
    const uint8_t next = i + 1 < bytes ? line[i + 1] : 0;
    line[i] = uint8_t((line[i] << spare) | (next >> (8 - spare)));
  }
}

// A flipped read at a zoom shows in output pixel X the image's pixel (or
// zoom box) K - 1 - X, K being the mirror axis times 2 in the pixels of
// that zoom, rounded once for the image (halves away from 0). Every read,
// whatever its area, takes the same K: rounding K - X1 instead (the
// read's end taken off first) turned a half-pixel axis the other way for
// areas ending beyond it, so they showed the image one pixel (box) off.
// An axis beyond +-2^32 full-resolution pixels (or not a number: a plate
// whose size in millimetres overflows) mirrors every image past every
// output; it is held there in doubles, before it becomes an integer.
int64_t MirrorAxisTimes2(double axisMm, double dotsPerMm, int zoom) {
  constexpr double kFar = double(int64_t(1) << 33);
  double k = axisMm * dotsPerMm * 2;
  if (!(std::abs(k) <= kFar)) k = k < 0 ? -kFar : kFar;
  return std::lround(k / zoom);
}

// v held within the range of int.
int ClampInt(int64_t v) {
  return int(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The first output pixel of a flipped read of `size` pixels: `start`, held
// where the area still fits into ints (it lies past every image there).
int FlippedStart(int64_t start, int size) {
  return int(std::clamp<int64_t>(start, std::numeric_limits<int>::min(),
                                 int64_t{std::numeric_limits<int>::max()} - size));
}

// The repeats of a region along one axis: the region lies in full-resolution
// pixels a..b-1 and repeats every `period` pixels of the zoom; a read of
// zoomed pixels y0..y1-1 takes repeats first..last (those it meets, and one
// more on each side).
struct Repeats {
  int64_t period;
  int64_t first;
  int64_t last;
};
Repeats RegionRepeats(int64_t a, int64_t b, int zoom, int64_t y0, int64_t y1) {
  const int64_t period = std::max<int64_t>(1, (b - a) / zoom);
  const int64_t r0 = FloorDiv(a, zoom), r1 = CeilDiv(b, zoom);
  return {period, FloorDiv(y0 - r1, period), FloorDiv(y1 - 1 - r0, period) + 1};
}

// Zoomed lines beyond +-2^32 lie past every image at any zoom; held there,
// times a level's lines per zoomed line (below 2^30) they stay within 64 bits.
int64_t HeldLine(int64_t line) {
  constexpr int64_t kFar = int64_t(1) << 32;
  return std::clamp(line, -kFar, kFar);
}

// Fills an output of width x height pixels (8-bit, or 1-bit lines of
// (width + 7) / 8 bytes) with copies of its first readWidth x readHeight
// pixels, `read` (lines of that width): a step and repeat of one period.
void TileOutput(const uint8_t* read, int readWidth, int readHeight, uint8_t* out, int width,
                int height, bool oneBit) {
  const size_t readBytes = oneBit ? size_t(readWidth + 7) / 8 : size_t(readWidth);
  const size_t lineBytes = oneBit ? size_t(width + 7) / 8 : size_t(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = read + size_t(y % readHeight) * readBytes;
    uint8_t* to = out + size_t(y) * lineBytes;
    for (int x = 0; x < width; x += readWidth) {
      const int count = std::min(readWidth, width - x);
      if (oneBit) {
        CopyBits(to, x, from, 0, count, kEdgeKeep);
      } else {
        std::memcpy(to + x, from, size_t(count));
      }
    }
  }
}

}  // namespace

CRIT_SECTION& RenderLock() {
  static CRIT_SECTION* lock = new CRIT_SECTION;  // never destroyed
  return *lock;
}

ImageCache::ImageCache(ImageFilePool& pool, const platform::TickClock& clock)
    : m_Pool(pool), m_Clock(clock) {}

ImageCache::~ImageCache() { ReleaseBlocks(); }

void ImageCache::ReleaseBlocks() {
  m_Pool.DetachConsumer(this);
  if (AttachedCount() == 0) return;
  // Blocks attached while they sat in another consumer's request list are
  // neither queued nor being read: find them by their owner.
  {
    SCOPED_LOCK lock(m_Pool.QueueLock());
    for (ImageFileEntry* entry : m_Entries) {
      for (int i = 0; i < entry->BlockCount(); ++i) {
        ImageBlock& block = entry->Block(i);
        bool owned;
        {
          SCOPED_LOCK owners(g_BlockOwnerLock);
          owned = block.owner == this;
        }
        if (owned) m_Pool.Prefetcher().AttachBlock(&block);
      }
    }
  }
  m_Pool.DetachConsumer(this);
}

int ImageCache::AddImage(const ImageChannel& channel, const double offset[2], int flags,
                         const double mirrorAxis[2], const double distortion[2]) {
  static const double kOrigin[2] = {0.0, 0.0};
  if (offset == nullptr) offset = kOrigin;
  ImageFileEntry* entry = selectChannelFile(m_Pool, channel, offset, distortion);
  m_Refs.emplace_back(m_Pool, entry);
  IMAGEFILE& reader = *entry->Reader();
  const int plane = channel.PlaneIndex();
  if (plane < 0 || plane >= entry->PyramidCount()) {
    throw ERROR_STRING("Image file has no separation %d", plane);
  }
  if (std::find(m_Entries.begin(), m_Entries.end(), entry) == m_Entries.end()) {
    const RasterLayout& layout = reader.Layout();
    double resolution[2];
    reader.GetResolution(resolution, true);
    if (m_Entries.empty()) {
      m_OutputLayout = layout;
      m_OutputLayout.samples = 1;
      m_OutputLayout.interleave = kInterleavePlanar;
      m_FirstResolution[0] = resolution[0];
      m_FirstResolution[1] = resolution[1];
    }
    m_Entries.push_back(entry);
    const double extentX = resolution[0] > 0 ? layout.width / resolution[0] : 0.0;
    const double extentY = resolution[1] > 0 ? layout.height / resolution[1] : 0.0;
    if (extentX > m_BestX) {
      m_BestX = extentX;
      m_OutputLayout.width = layout.width;
      m_OutputLayout.AlignLineBytes(m_LineAlignment);
    }
    if (extentY > m_BestY) {
      m_BestY = extentY;
      m_OutputLayout.height = layout.height;
      m_OutputLayout.linesPerBlock = layout.linesPerBlock;
    }
  }
  CacheImage image;
  image.plane = plane;
  image.flipX = (flags & 1) != 0;
  image.flipY = (flags & 2) != 0;
  if (reader.FlipInversion() != 0) {
    if ((flags & 8) != 0) image.flipX = !image.flipX;
    if ((flags & 16) != 0) image.flipY = !image.flipY;
  }
  if (mirrorAxis != nullptr) {
    image.mirror[0] = mirrorAxis[0];
    image.mirror[1] = mirrorAxis[1];
  }
  image.file = entry;
  m_Images.push_back(image);
  return int(m_Images.size()) - 1;
}

void ImageCache::SetZoom(int zoomX, int zoomY) {
  m_ZoomX = std::max(1, zoomX);
  m_ZoomY = std::max(1, zoomY);
  if (m_ZoomX > 1 || m_ZoomY > 1) m_EightBit = true;
}

void ImageCache::SetFill(bool outsideValue, bool eightBit, bool inverted) {
  m_OutsideValue = outsideValue;
  m_Inverted = inverted;
  m_EightBit = eightBit || m_ZoomX > 1 || m_ZoomY > 1;
}

void ImageCache::SetRegion(double x0, double y0, double x1, double y1) {
  m_Region[0] = x0;
  m_Region[1] = y0;
  m_Region[2] = x1;
  m_Region[3] = y1;
  m_RegionSet = true;
}

void ImageCache::ClearRegion() { m_RegionSet = false; }

INT_RECT ImageCache::RegionPixels(IMAGEFILE& reader) const {
  double resolution[2];
  reader.GetResolution(resolution, true);
  INT_RECT r;
  r.left = int(std::lround(m_Region[0] * resolution[0]));
  r.top = int(std::lround(m_Region[1] * resolution[1]));
  r.right = int(std::lround(m_Region[2] * resolution[0]));
  r.bottom = int(std::lround(m_Region[3] * resolution[1]));
  return r;
}

int ImageCache::OutputLayout(RasterLayout& layout, const INT_RECT* rect) const {
  layout = m_OutputLayout;
  layout.samples = 1;
  layout.interleave = kInterleavePlanar;
  if (m_EightBit && layout.depth == kDepthOneBit) layout.depth = kDepthGrey;
  if (rect != nullptr) return layout.FromRect(*rect, 0, m_LineAlignment);
  layout.width = int(CeilDiv(layout.width, m_ZoomX));
  layout.height = int(CeilDiv(layout.height, m_ZoomY));
  layout.linesPerBlock = layout.height;
  return layout.AlignLineBytes(m_LineAlignment);
}

int ImageCache::OutputBytesPerLine(int image, int x0, int x1) const {
  const int width = std::max(0, x1 - x0);
  const bool oneBit = Image(image).file->Reader()->Layout().depth == kDepthOneBit;
  return (oneBit && !m_EightBit) ? (width + 7) / 8 : width;
}

INT_RECT ImageCache::ImageArea(int index) const {
  const CacheImage& image = Image(index);
  IMAGEFILE& reader = *image.file->Reader();
  TilePlane& level0 = image.file->Pyramid(image.plane).Level(0);
  int64_t x0 = level0.OriginX(), y0 = level0.OriginY();
  int64_t x1 = x0 + reader.Layout().width, y1 = y0 + reader.Layout().height;
  double resolution[2];
  reader.GetResolution(resolution, true);
  // At zoom 1 a flipped read shows in output pixel x the image pixel
  // K - 1 - x (see MirrorAxisTimes2).
  if (image.flipX) {
    const int64_t k = MirrorAxisTimes2(image.mirror[0], resolution[0], 1);
    const int64_t a = x0;
    x0 = k - x1;
    x1 = k - a;
  }
  if (image.flipY) {
    const int64_t k = MirrorAxisTimes2(image.mirror[1], resolution[1], 1);
    const int64_t a = y0;
    y0 = k - y1;
    y1 = k - a;
  }
  INT_RECT area;
  area.left = ClampInt(x0);
  area.top = ClampInt(y0);
  area.right = ClampInt(x1);
  area.bottom = ClampInt(y1);
  return area;
}

void ImageCache::MirrorShift(int index, int zoom, int& dx, int& dy) const {
  const CacheImage& image = Image(index);
  double resolution[2];
  image.file->Reader()->GetResolution(resolution, true);
  zoom = std::max(zoom, 1);
  // A flipped read at zoom z shows in output pixel X the pixels of the
  // box K(z) - 1 - X (see MirrorAxisTimes2).
  auto shift = [zoom](double axis, double dotsPerMm) {
    const int64_t k1 = MirrorAxisTimes2(axis, dotsPerMm, 1);
    const int64_t kz = MirrorAxisTimes2(axis, dotsPerMm, zoom);
    return int(k1 - zoom * kz);
  };
  dx = image.flipX ? shift(image.mirror[0], resolution[0]) : 0;
  dy = image.flipY ? shift(image.mirror[1], resolution[1]) : 0;
}

INT_RECT ImageCache::RegionArea(int index) const {
  const CacheImage& image = Image(index);
  INT_RECT area = RepeatedRegion(image);
  double resolution[2];
  image.file->Reader()->GetResolution(resolution, true);
  // At zoom 1 a flipped read shows in output pixel x the pixel K - 1 - x.
  if (image.flipX) {
    const int64_t k = MirrorAxisTimes2(image.mirror[0], resolution[0], 1);
    const int64_t a = area.left, b = area.right;
    area.left = ClampInt(k - b);
    area.right = ClampInt(k - a);
  }
  if (image.flipY) {
    const int64_t k = MirrorAxisTimes2(image.mirror[1], resolution[1], 1);
    const int64_t a = area.top, b = area.bottom;
    area.top = ClampInt(k - b);
    area.bottom = ClampInt(k - a);
  }
  return area;
}

int ImageCache::RegionZoom(int index, bool vertical, int zoom) const {
  const INT_RECT rp = RepeatedRegion(Image(index));
  const uint32_t a = uint32_t(vertical ? rp.top : rp.left);
  const uint32_t b = uint32_t(vertical ? rp.bottom : rp.right);
  int z = 1;
  while (z < zoom && z < (1 << 30) && (a % uint32_t(2 * z)) == 0 && (b % uint32_t(2 * z)) == 0)
    z *= 2;
  return z;
}

INT_RECT ImageCache::RepeatedRegion(const CacheImage& image) const {
  IMAGEFILE& reader = *image.file->Reader();
  INT_RECT rp = RegionPixels(reader);
  TilePlane& level0 = image.file->Pyramid(image.plane).Level(0);
  const int64_t ox = level0.OriginX(), oy = level0.OriginY();
  const int64_t w = reader.Layout().width, h = reader.Layout().height;
  if (image.flipX) {
    const int64_t a = rp.left, b = rp.right;
    rp.left = int(2 * ox + w - b);
    rp.right = int(2 * ox + w - a);
  }
  if (image.flipY) {
    const int64_t a = rp.top, b = rp.bottom;
    rp.top = int(2 * oy + h - b);
    rp.bottom = int(2 * oy + h - a);
  }
  return rp;
}

ImageCache::ImageExtent ImageCache::Extent(const CacheImage& image, const TilePlane& level,
                                           const std::optional<INT_RECT>& region) {
  const RasterLayout& layout = image.file->Reader()->Layout();
  TilePlane& level0 = image.file->Pyramid(image.plane).Level(0);
  const int64_t f = level.Factor();
  ImageExtent e;
  e.fx0 = level0.OriginX();
  e.fy0 = level0.OriginY();
  e.fx1 = e.fx0 + layout.width;
  e.fy1 = e.fy0 + layout.height;
  e.ex0 = level.OriginX();
  e.ey0 = level.OriginY();
  e.ex1 = e.ex0 + level.Width();
  e.ey1 = e.ey0 + level.Height();
  if (region) {
    const INT_RECT& rp = *region;
    e.fx0 = std::max<int64_t>(e.fx0, rp.left);
    e.fx1 = std::min<int64_t>(e.fx1, rp.right);
    e.fy0 = std::max<int64_t>(e.fy0, rp.top);
    e.fy1 = std::min<int64_t>(e.fy1, rp.bottom);
    e.ex0 = std::max(e.ex0, FloorDiv(rp.left, f));
    e.ex1 = std::min(e.ex1, CeilDiv(rp.right, f));
    e.ey0 = std::max(e.ey0, FloorDiv(rp.top, f));
    e.ey1 = std::min(e.ey1, CeilDiv(rp.bottom, f));
  }
  return e;
}

LineStore ImageCache::LinesFound(int index, int zoomX, int zoomY, int64_t y0, int64_t y1) {
  if (y1 <= y0) return LineStore::kOutside;
  const CacheImage& image = Image(index);
  IMAGEFILE& reader = *image.file->Reader();
  zoomX = std::max(1, zoomX);
  zoomY = std::max(1, zoomY);
  TilePyramid& pyramid = image.file->Pyramid(image.plane);
  TilePlane& level = pyramid.LevelForZoom(zoomX, zoomY);
  const int64_t sy = zoomY / level.Factor();
  // The zoomed lines the read takes, as ReadArea turns them over.
  if (image.flipY) {
    double resolution[2];
    reader.GetResolution(resolution, true);
    const int64_t k = HeldLine(MirrorAxisTimes2(image.mirror[1], resolution[1], zoomY));
    const int64_t a = y0;
    y0 = k - y1;
    y1 = k - a;
  }
  y0 = HeldLine(y0);
  y1 = HeldLine(y1);
  std::optional<INT_RECT> region;
  if (m_RegionSet) region = RepeatedRegion(image);
  const ImageExtent extent = Extent(image, level, region);
  if (extent.Empty()) return LineStore::kOutside;
  const int64_t top = level.OriginY();
  LineStore found = LineStore::kOutside;
  // Zoomed lines a..b-1 of one repeat, as FillArea cuts them to the image.
  auto look = [&](int64_t a, int64_t b) {
    const int64_t first = std::max(a * sy, extent.ey0), end = std::min(b * sy, extent.ey1);
    if (first >= end) return;
    if (level.RowsPresent(int(first - top), int(end - top)) < end - first) {
      found = LineStore::kRecords;
    } else if (found == LineStore::kOutside) {
      found = LineStore::kTiles;
    }
  };
  SCOPED_LOCK lock(pyramid.Lock());
  if (!region) {
    look(y0, y1);
    return found;
  }
  const Repeats down = RegionRepeats(region->top, region->bottom, zoomY, y0, y1);
  for (int64_t l = down.first; l <= down.last && found != LineStore::kRecords; ++l)
    look(y0 - l * down.period, y1 - l * down.period);
  return found;
}

void ImageCache::SetRenderStart(uint32_t tick) { m_RenderStart = tick; }
void ImageCache::ClearRenderStart() { m_RenderStart.reset(); }

void ImageCache::Cancel() {
  m_Cancelled.store(true);
  if (AUTO_RESET_EVENT* event = m_WaitEvent.load()) event->Set();
}

void ImageCache::ThrowCancelled() {
  m_Pool.DetachConsumer(this);
  m_Conflicts.clear();
  m_Cancelled.store(false);
  m_WaitEvent.store(nullptr);
  LogPrintf(g_Log, "ImageCache has been cancelled. Throwing now");
  throw CANCELED_EXCEPTION();
}

void ImageCache::CheckCancel() {
  if (m_Cancelled.load()) ThrowCancelled();
}

void ImageCache::ThrowIfFailed(const ImageFileEntry& entry) {
  const std::string error = entry.ErrorText();
  if (!error.empty()) {
    m_Pool.DetachConsumer(this);
    m_Conflicts.clear();
    throw ERROR_STRING("%s", error.c_str());
  }
}

bool ImageCache::TimedOut(bool highQuality) const {
  return highQuality && m_RenderStart.has_value() &&
         uint32_t(m_Clock.Now() - *m_RenderStart) > kHighQualityLimit;
}

void ImageCache::WaitOn(AUTO_RESET_EVENT& event, uint32_t milliseconds) {
  // Published before the cancel flag is looked at, so that a Cancel in
  // between either is seen here or signals this event.
  m_WaitEvent.store(&event);
  if (!m_Cancelled.load()) event.Wait(milliseconds);
  m_WaitEvent.store(nullptr);
}

bool ImageCache::ReadArea(int index, int x0, int y0, int x1, int y1, uint8_t* out,
                          bool highQuality) {
  SCOPED_LOCK render(RenderLock());
  const CacheImage& image = Image(index);
  IMAGEFILE& reader = *image.file->Reader();
  const int width = x1 - x0;
  const int height = y1 - y0;
  if (width <= 0 || height <= 0) return true;
  double resolution[2];
  reader.GetResolution(resolution, true);
  if (image.flipX) {
    x0 = FlippedStart(MirrorAxisTimes2(image.mirror[0], resolution[0], m_ZoomX) - x1, width);
    x1 = x0 + width;
  }
  if (image.flipY) {
    y0 = FlippedStart(MirrorAxisTimes2(image.mirror[1], resolution[1], m_ZoomY) - y1, height);
    y1 = y0 + height;
  }
  const int bpl = OutputBytesPerLine(index, x0, x1);

  if (!m_RegionSet) {
    if (!FillArea(index, x0, y0, x1, y1, out, highQuality)) return false;
  } else {
    // The region repeats over the output like a step and repeat: repeat
    // (k, l) shows the region shifted by (k, l) periods.
    // Repeats are whole zoomed pixels apart, so the output repeats too:
    // only its first period each way (or all of it, when smaller) is read,
    // and the rest is copied from there. The work is then bounded by the
    // area, however many repeats it holds.
    const INT_RECT rp = RepeatedRegion(image);
    m_ActiveRegion = rp;
    const int64_t px = RegionRepeats(rp.left, rp.right, m_ZoomX, x0, x1).period;
    const int64_t py = RegionRepeats(rp.top, rp.bottom, m_ZoomY, y0, y1).period;
    const int readWidth = int(std::min<int64_t>(width, px));
    const int readHeight = int(std::min<int64_t>(height, py));
    const bool whole = readWidth == width && readHeight == height;
    std::vector<uint8_t> period;
    uint8_t* read = out;
    if (!whole) {
      period.resize(size_t(OutputBytesPerLine(index, x0, x0 + readWidth)) * size_t(readHeight));
      read = period.data();
    }
    const Repeats across = RegionRepeats(rp.left, rp.right, m_ZoomX, x0, x0 + readWidth);
    const Repeats down = RegionRepeats(rp.top, rp.bottom, m_ZoomY, y0, y0 + readHeight);
    const int64_t k0 = across.first, k1 = across.last;
    const int64_t l0 = down.first, l1 = down.last;
    bool first = true;
    bool ok = true;
    try {
      for (int64_t l = l0; l <= l1 && ok; ++l) {
        for (int64_t k = k0; k <= k1 && ok; ++k) {
          m_NoPrefill = !first;
          first = false;
          ok = FillArea(index, int(x0 - k * px), int(y0 - l * py), int(x0 + readWidth - k * px),
                        int(y0 + readHeight - l * py), read, highQuality);
          ++m_RepeatsRead;
        }
      }
      if (ok && !whole) {
        // Bits past the width are the outside value, as FillArea leaves them.
        const uint8_t outside =
            uint8_t((m_OutsideValue ? 0xFF : 0x00) ^ (InvertsOutput(reader) ? 0xFF : 0x00));
        std::memset(out, outside, size_t(bpl) * size_t(height));
        const bool oneBitOutput = reader.Layout().depth == kDepthOneBit && !m_EightBit;
        TileOutput(read, readWidth, readHeight, out, width, height, oneBitOutput);
      }
    } catch (...) {
      m_NoPrefill = false;
      m_ActiveRegion.reset();
      throw;
    }
    m_NoPrefill = false;
    m_ActiveRegion.reset();
    if (!ok) return false;
    if (InvertsOutput(reader)) InvertBytes(out, bpl * height);
  }

  if (image.flipX) {
    const bool oneBitOutput = reader.Layout().depth == kDepthOneBit && !m_EightBit;
    for (int y = 0; y < height; ++y) {
      uint8_t* line = out + size_t(y) * size_t(bpl);
      if (oneBitOutput) {
        ReverseBits(line, width);
      } else {
        std::reverse(line, line + width);
      }
    }
  }
  if (image.flipY) {
    std::vector<uint8_t> swap(static_cast<size_t>(bpl));
    for (int a = 0, b = height - 1; a < b; ++a, --b) {
      uint8_t* la = out + size_t(a) * size_t(bpl);
      uint8_t* lb = out + size_t(b) * size_t(bpl);
      std::memcpy(swap.data(), la, size_t(bpl));
      std::memcpy(la, lb, size_t(bpl));
      std::memcpy(lb, swap.data(), size_t(bpl));
    }
  }
  return true;
}

bool ImageCache::InvertsOutput(IMAGEFILE& reader) const {
  const bool polarityInverted = reader.Polarity() == -1;
  return (m_OutsideValue == polarityInverted) == m_Inverted;
}

bool ImageCache::WaitForLevelLines(ImageFileEntry& entry, int plane, TilePyramid& pyramid,
                                   TilePlane& level, int first, int end) {
  // The pyramid lock is only tried: a prefetch step (below normal priority)
  // holds it while it writes its group into the tiles, for as long as the
  // machine's load makes that take, and a look that waited for it would
  // not see the time limit. A busy lock counts as a line not there yet.
  auto present = [&](int line, bool& busy) {
    busy = false;
    if (!pyramid.Lock().TryEnter()) {
      busy = true;
      return false;
    }
    const bool there = level.LinePresent(line);
    pyramid.Lock().Leave();
    return there;
  };
  int missing = -1;
  bool busy = false;
  for (int line = first; line < end && missing < 0; ++line) {
    if (!present(line, busy)) missing = line;
  }
  if (missing < 0) return true;
  BlockPrefetcher& prefetcher = m_Pool.Prefetcher();
  const int64_t firstImageLine = int64_t(missing) * level.Factor();
  const int position = int(std::min<int64_t>(firstImageLine, entry.Reader()->Layout().height - 1));
  // A file read in any order: only prefetch threads put lines into tiles,
  // and only into files they still work on; without them (no thread, the
  // file finished, failed or left out by the requests) this read makes the
  // lines from the records, reading the blocks itself. A file read in
  // order cannot be read by a cache: its lines come only from prefetch
  // steps, which go on for a closing file while this read holds it, and
  // which this thread runs itself when no prefetch thread does.
  const bool inOrder = entry.Reader()->ReadOrderKind() != kReadAnyOrder;
  auto fromRecords = [&] {
    if (entry.inactive.load()) return true;  // complete, or failed (raised later)
    return !inOrder && (prefetcher.RunningThreads() == 0 || entry.closing.load());
  };
  if (fromRecords()) return true;
  prefetcher.SetPosition(&entry, plane, position);
  for (int line = end - 1; line >= first; --line) {
    for (;;) {
      if (present(line, busy)) break;
      CheckCancel();
      ThrowIfFailed(entry);
      if (fromRecords()) {
        pyramid.Event().Set();
        return true;
      }
      // Another request may have moved the prefetcher to its file (or
      // left this one out, which forgets it): this read needs it here.
      if (!prefetcher.WorksOn(&entry)) prefetcher.SetPosition(&entry, plane, position);
      if (inOrder && prefetcher.RunningThreads() == 0) {
        bool worked = prefetcher.Step(nullptr);
        if (!m_Pool.ReadThreadRunning()) worked = m_Pool.ReadOneJob() || worked;
        if (worked) {
          // Each step the time limit too: a plate loaded step by step here
          // took as long as its whole loading.
          if (TimedOut(true)) {
            pyramid.Event().Set();
            return false;
          }
          continue;
        }
      }
      // This thread decodes beside the prefetch threads rather than wait
      // for them; it waits only when no group of the file is ready, or when
      // a step holds the pyramid lock (the end of its write signals the
      // pyramid's event), so that its own step does not queue behind it.
      if (busy || !prefetcher.StepFor(&entry)) WaitOn(pyramid.Event(), kWaitSlice);
      if (TimedOut(true)) {
        pyramid.Event().Set();  // for other waiters
        return false;
      }
    }
  }
  pyramid.Event().Set();
  return true;
}

bool ImageCache::FillArea(int index, int x0, int y0, int x1, int y1, uint8_t* out,
                          bool highQuality) {
  const CacheImage& image = Image(index);
  ImageFileEntry& entry = *image.file;
  ThrowIfFailed(entry);
  IMAGEFILE& reader = *entry.Reader();
  const RasterLayout& layout = reader.Layout();
  const int zx = m_ZoomX, zy = m_ZoomY;
  const int width = x1 - x0, height = y1 - y0;
  if (width <= 0 || height <= 0) return true;
  const int64_t rx0 = int64_t(x0) * zx, rx1 = int64_t(x1) * zx;

  TilePyramid& pyramid = entry.Pyramid(image.plane);
  // A level whose factor divides the zoom: every output box is whole
  // level pixels.
  TilePlane& level = pyramid.LevelForZoom(zx, zy);
  TilePlane& level0 = pyramid.Level(0);
  const int f = level.Factor();
  const int sy = zy / f;
  const bool oneBitFile = layout.depth == kDepthOneBit;
  const bool out8 = m_EightBit || !oneBitFile;
  const bool direct = zx == 1 && zy == 1 && out8 != oneBitFile;
  const size_t bpl = size_t(out8 ? width : (width + 7) / 8);
  const bool invert = InvertsOutput(reader);
  const uint8_t outside = uint8_t((m_OutsideValue ? 0xFF : 0x00) ^ (invert ? 0xFF : 0x00));
  const uint8_t noInk = reader.Polarity() != 0 ? 0xFF : 0x00;
  const int32_t polarity = reader.Polarity();

  // The image (cut to the region) in full-resolution pixels and in level
  // pixels of the shared space.
  const int64_t ox = level0.OriginX(), oy = level0.OriginY();
  std::optional<INT_RECT> region;
  if (m_RegionSet) region = m_ActiveRegion ? *m_ActiveRegion : RegionPixels(reader);
  const ImageExtent extent = Extent(image, level, region);
  const int64_t fx0 = extent.fx0, fy0 = extent.fy0, fx1 = extent.fx1, fy1 = extent.fy1;
  const int64_t ey0 = extent.ey0, ey1 = extent.ey1;
  // The image cut to the region, in full-resolution pixels.
  INT_RECT fullClip;
  fullClip.left = int(fx0);
  fullClip.top = int(fy0);
  fullClip.right = int(fx1);
  fullClip.bottom = int(fy1);

  if (!m_NoPrefill) std::memset(out, outside, bpl * size_t(height));
  if (extent.Empty()) {
    if (!m_RegionSet && invert) InvertBytes(out, int(bpl * size_t(height)));
    return true;
  }

  // Output lines that meet the image.
  const int e0 = int(std::max<int64_t>(y0, FloorDiv(ey0, sy)));
  const int e1 = int(std::min<int64_t>(y1, CeilDiv(ey1, sy)));
  const int levelTop = int(level.OriginY());
  // The level lines (counted from the image's first line) of output line e.
  auto levelLines = [&](int e, int& a, int& b) {
    a = int(std::max<int64_t>(int64_t(e) * sy, ey0) - levelTop);
    b = int(std::min<int64_t>(int64_t(e + 1) * sy, ey1) - levelTop);
  };
  // Whether present level lines cover output line e (pyramid lock held).
  auto covered = [&](int e) {
    int a, b;
    levelLines(e, a, b);
    if (a >= b) return false;
    const int run = level.RowsPresent(a, b);
    return highQuality ? run == b - a : run > 0;
  };

  if (highQuality && e0 < e1) {
    int a, b, c, d;
    levelLines(e0, a, b);
    levelLines(e1 - 1, c, d);
    if (!WaitForLevelLines(entry, image.plane, pyramid, level, std::max(a, 0),
                           std::min(d, level.Height()))) {
      return false;
    }
  }

  const bool oneLine = !highQuality && zy >= layout.linesPerBlock;
  const int lpb = std::max(1, layout.linesPerBlock);
  // The image lines whose records make output line e (first to end):
  // every line of its box in high quality, else the first present one; in
  // one-line mode the first line of the nearest block.
  auto sourceLines = [&](int e, int& first, int& end) {
    first = int(std::max<int64_t>(int64_t(e) * zy, fy0) - oy);
    end = int(std::min<int64_t>(int64_t(e + 1) * zy, fy1) - oy);
    if (first >= end) return;
    if (oneLine) {
      const int row = std::min((first + lpb / 2) / lpb, std::max(0, reader.BlocksDown() - 1));
      first = std::min(row * lpb, layout.height - 1);
      end = first + 1;
    }
  };

  // Asks for the block rows of the records the uncovered lines need.
  if (reader.ReadOrderKind() == kReadAnyOrder) {
    int unpacked = 0;
    for (int idle = 0; idle < kIdlePasses;) {
      std::set<int> rows;
      {
        SCOPED_LOCK lock(pyramid.Lock());
        const LineRecord* records = pyramid.Lines();
        for (int e = e0; e < e1; ++e) {
          if (covered(e)) continue;
          int first, end;
          sourceLines(e, first, end);
          for (int line = first; line < end; ++line) {
            const LineRecord& record = records[line];
            const bool present =
                record.state == 3 || (record.state == 1 && record.buffer != nullptr);
            if (!present) rows.insert(line / lpb);
            if (!highQuality) break;
          }
        }
      }
      if (rows.empty() && m_Conflicts.empty()) break;
      BlockList requests;
      for (int row : rows) entry.RequestBlocks(image.plane, row, requests, this, m_Conflicts);
      const bool asked = !requests.Empty() || AttachedCount() > 0 || !m_Conflicts.empty();
      m_Pool.QueueReads(requests);
      int lines = 0;
      const bool done = WaitForBlocks(oneLine, highQuality, lines);
      unpacked += lines;
      idle = (asked || lines > 0) ? 0 : idle + 1;
      if (!done) {
        LogPrintf(g_Log, "%d lines NOT freed !", unpacked);
        m_Pool.DetachConsumer(this);
        return false;
      }
    }
  }
  ThrowIfFailed(entry);

  // The output columns the records give: source pixels j..k-1 of the shared
  // space, output pixels fo..lo-1 (relative to x0).
  const int64_t j = std::max(rx0, fx0), k = std::min(rx1, fx1);
  const int fo = j < k ? int((j - rx0) / zx) : 0;
  const int lo = j < k ? int(CeilDiv(k - rx0, zx)) : 0;
  const int m = int(j - ox);  // image pixel of j
  const int n = int(k - j);
  const int firstWidth = j < k ? int(std::min<int64_t>(rx0 + int64_t(fo + 1) * zx, k) - j) : 0;
  const int lastWidth = j < k ? int(k - std::max<int64_t>(rx0 + int64_t(lo - 1) * zx, j)) : 0;
  std::vector<uint32_t> sums(size_t(std::max(0, lo - fo)));
  // One image line copied back out of level 0, in the records' form.
  std::vector<uint8_t> tileLine;
  // A read that is not high quality keeps each line it sampled from a
  // record with the record, and copies it from there when the record is
  // sampled again the same way. Without a region the bytes depend only on
  // the record's line, the factor, the source pixel where the first box
  // begins (before the image when the area starts left of it) and the
  // count of output pixels; a region cuts the span, so those reads keep
  // nothing.
  const bool keep = !highQuality && m_KeepSampledLines && !m_RegionSet && j < k;
  const int32_t boxStart = int32_t(rx0 + int64_t(fo) * zx - ox);
  const int32_t keptLength = lo - fo;
  auto kept = [&](const LineRecord& record) {
    const SampledLine* line = record.sampled;
    return line != nullptr && line->factor == zx && line->length == keptLength &&
           line->sourceX == boxStart;
  };

  // A high-quality read at a coarse level makes its output pixels from the
  // level's pixels, which the records give by the pyramid's own rule
  // (LevelLine), so the bytes are the same wherever the lines are held.
  // As in TilePyramid::ReadZoomed, a column or line whose box holds a level
  // pixel cut by the edge of the image (or the region) keeps the exact box
  // average. Whole level pixels of the records' columns: J..K-1.
  const bool byLevel = highQuality && f > 1 && out8 && j < k;
  std::vector<int> factors;
  for (int i = 0; byLevel && i < pyramid.Levels() && pyramid.Level(i).Factor() <= f; ++i)
    factors.push_back(pyramid.Level(i).Factor());
  const int64_t levelJ = j < k ? CeilDiv(j, f) * f : 0, levelK = j < k ? FloorDiv(k, f) * f : 0;
  auto cut = [&](int64_t a, int64_t b, int64_t z, int64_t v) {
    return (FloorDiv(a, f) * f != a && v == FloorDiv(a, z)) ||
           (FloorDiv(b, f) * f != b && v == FloorDiv(b - 1, z));
  };

  for (int e = e0; e < e1; ++e) {
    CheckCancel();
    uint8_t* line = out + size_t(e - y0) * bpl;
    SCOPED_LOCK lock(pyramid.Lock());
    if (covered(e)) {
      int u = 1;
      while (e + u < e1 && covered(e + u)) ++u;
      INT_RECT rect;
      rect.left = x0;
      rect.right = x1;
      rect.top = e;
      rect.bottom = e + u;
      pyramid.ReadZoomed(level, rect, m_RegionSet ? &fullClip : nullptr, line, zx, zy, out8, true,
                         polarity, outside, true);
      e += u - 1;
      continue;
    }
    if (j >= k) continue;
    int first, end;
    sourceLines(e, first, end);
    if (first >= end) continue;
    LineRecord* records = pyramid.Lines();
    if (direct) {
      const LineRecord& record = records[first];
      if (record.state == 1 && record.buffer != nullptr) {
        if (out8) {
          std::memcpy(line + fo, record.buffer + m, size_t(n));
        } else {
          CopyBits(line, fo, record.buffer, m, n, kEdgeKeep);
        }
      } else {
        if (record.state == 1) LogPrintf(g_Log, "Unexpected de-allocated tile detected (1)!");
        FillSpan(line, fo, lo, noInk != 0 ? 1 : 0, out8 ? kDepthGrey : kDepthOneBit);
      }
      continue;
    }
    std::fill(sums.begin(), sums.end(), 0u);
    std::optional<LevelLine> levelLine;
    if (byLevel && levelJ < levelK && !cut(fy0, fy1, zy, e))
      levelLine.emplace(factors, oneBitFile, levelK - levelJ);
    uint32_t summed = 0;
    bool inTiles = false;
    bool copied = false;
    LineRecord* sampledFrom = nullptr;
    for (int s = first; s < end; ++s) {
      LineRecord& record = records[s];
      const uint8_t* source = nullptr;
      if (record.state == 3 && highQuality) {
        // A prefetch step may have moved some lines of the box into the
        // tiles while the others are still records (block rows need not
        // end on box edges): every line counts, wherever it is held.
        tileLine.resize(size_t(layout.bytesPerLine));
        INT_RECT one;
        one.left = int(ox);
        one.right = int(ox + layout.width);
        one.top = int(oy + s);
        one.bottom = one.top + 1;
        level0.ReadSampled(one, nullptr, tileLine.data(), 1, 1, !oneBitFile, false, polarity, noInk,
                           true);
        source = tileLine.data();
      } else if (record.state == 3) {
        inTiles = true;
      } else if (record.state == 1 && record.buffer != nullptr) {
        if (keep && kept(record)) {
          std::memcpy(line + fo, record.sampled->bytes.data(), size_t(keptLength));
          copied = true;
          break;
        }
        source = record.buffer;
        sampledFrom = &record;
      } else {
        continue;
      }
      if (source != nullptr) {
        const int depth = oneBitFile ? kDepthOneBit : kDepthGrey;
        AddBoxSums(sums.data(), source, depth, firstWidth, firstWidth, m);
        if (n > firstWidth) {
          AddBoxSums(sums.data() + 1, source, depth, zx, n - firstWidth, m + firstWidth);
        }
        if (levelLine) levelLine->AddLine(source, int(levelJ - ox));
        ++summed;
      }
      if (!highQuality) break;
    }
    if (copied) continue;
    if (inTiles) {
      // Lines already moved into the tiles: the line is made from level 0.
      INT_RECT rect;
      rect.left = x0;
      rect.right = x1;
      rect.top = e;
      rect.bottom = e + 1;
      level0.ReadSampled(rect, m_RegionSet ? &fullClip : nullptr, line, zx, zy, true, true,
                         polarity, outside, highQuality);
      continue;
    }
    if (summed == 0) {
      std::memset(line + fo, noInk, size_t(lo - fo));
      continue;
    }
    const int count = lo - fo;
    NormaliseBoxSums(line + fo, sums.data(), 1, uint32_t(firstWidth) * summed, oneBitFile);
    if (count > 2) {
      NormaliseBoxSums(line + fo + 1, sums.data() + 1, count - 2, uint32_t(zx) * summed,
                       oneBitFile);
    }
    if (count > 1) {
      NormaliseBoxSums(line + lo - 1, sums.data() + count - 1, 1, uint32_t(lastWidth) * summed,
                       oneBitFile);
    }
    if (levelLine && int(summed) == end - first &&
        int64_t(levelLine->LineCount()) * f == end - first) {
      // Each output box: the truncated average of its whole level pixels
      // (TilePlane::ReadSampled at the level), but where it holds a cut one.
      const int64_t step = zx / f, p0 = FloorDiv(levelJ, f), p1 = FloorDiv(levelK, f);
      const int rows = levelLine->LineCount(), levelWidth = levelLine->Width();
      const uint8_t* levelPixels = levelLine->Lines().data();
      for (int c = fo; c < lo; ++c) {
        const int64_t column = int64_t(x0) + c;
        if (cut(fx0, fx1, zx, column)) continue;
        const int64_t a = std::max(column * step, p0), b = std::min((column + 1) * step, p1);
        if (a >= b) continue;
        uint32_t sum = 0;
        for (int r = 0; r < rows; ++r) {
          const uint8_t* row = levelPixels + size_t(r) * size_t(levelWidth);
          for (int64_t p = a; p < b; ++p) sum += row[p - p0];
        }
        line[c] = uint8_t(sum / (uint32_t(b - a) * uint32_t(rows)));
      }
    }
    if (keep && sampledFrom != nullptr)
      KeepSampledLine(*sampledFrom, line + fo, keptLength, zx, boxStart);
  }
  if (!m_RegionSet && invert) InvertBytes(out, int(bpl * size_t(height)));
  return true;
}

void ImageCache::KeepSampledLine(LineRecord& record, const uint8_t* bytes, int32_t length,
                                 int32_t factor, int32_t sourceX) {
  if (record.sampled == nullptr) {
    record.sampled = new SampledLine;
  } else {
    g_SampledLineBytes.fetch_sub(int64_t(record.sampled->bytes.size()));
  }
  SampledLine& kept = *record.sampled;
  kept.bytes.assign(bytes, bytes + length);
  kept.factor = factor;
  kept.length = length;
  kept.sourceX = sourceX;
  g_SampledLineBytes.fetch_add(int64_t(kept.bytes.size()));
}

bool ImageCache::WaitForBlocks(bool oneLine, bool highQuality, int& lines) {
  lines = 0;
  auto cancelled = [&] {
    if (!m_Cancelled.load()) return;
    if (lines > 0) LogPrintf(g_Log, "%d lines NOT freed !", lines);
    ThrowCancelled();
  };
  for (;;) {
    cancelled();
    bool skipped = false;
    ImageBlock* block = TakeReady(&skipped);
    if (block != nullptr) {
      if (skipped) {
        const BlockState s = block->State();
        if (s == BlockState::Unpacking || s == BlockState::PartlyUnpacked) {
          m_Conflicts.push_back(block);
        }
        continue;
      }
      ImageFileEntry& entry = *block->file;
      try {
        lines += entry.UnpackBlockRow(block, oneLine, nullptr, 0, 0);
      } catch (const std::exception& e) {
        // The file stops with this error; the row stays loaded so that
        // nobody waits for it. The request answers the failure it met in
        // its own row, whatever failed elsewhere in the file meanwhile.
        if (entry.SetError(e.what())) LogPrintf(g_Log, "%s", e.what());
        block->SetState(BlockState::Loaded);
        m_Pool.DetachConsumer(this);
        m_Conflicts.clear();
        throw ERROR_STRING("%s", e.what());
      }
      if (oneLine && block->State() != BlockState::Unpacked) {
        // Sampled one line: the raw row stays for the others unless memory
        // is short and the prefetcher does not want it.
        if (m_Pool.TileMemory().BytesOverLimit() == 0 || block->requested.load()) {
          block->SetState(BlockState::Loaded);
        } else {
          m_Pool.heldRawBytes.fetch_sub(block->data.Size());
          block->data.Free();
          block->SetState(BlockState::NotLoaded);
        }
      }
      m_Pool.Prefetcher().Event().Set();
      if (TimedOut(highQuality)) return false;
      continue;
    }
    if (AttachedCount() == 0) break;
    // With no block-read thread running this thread reads the blocks.
    if (!m_Pool.ReadThreadRunning() && m_Pool.ReadOneJob()) continue;
    WaitOn(m_Event, kWaitSlice);
    if (TimedOut(highQuality)) return false;
  }

  size_t logged = 0;
  while (!m_Conflicts.empty()) {
    if (m_Conflicts.size() != logged) {
      logged = m_Conflicts.size();
      LogPrintf(g_Log, "Waiting for %d conflicts", int(logged));
    }
    {
      SCOPED_LOCK lock(ConflictsLock());
      WaitOn(m_Pool.Prefetcher().DecodeEvent(), kWaitSlice);
    }
    cancelled();
    for (size_t i = 0; i < m_Conflicts.size();) {
      ImageBlock* block = m_Conflicts[i];
      ThrowIfFailed(*block->file);
      const BlockState s = block->State();
      const bool busy = s == BlockState::Unpacking || (s == BlockState::PartlyUnpacked && !oneLine);
      if (busy) {
        ++i;
      } else {
        m_Conflicts.erase(m_Conflicts.begin() + std::ptrdiff_t(i));
      }
    }
    if (TimedOut(highQuality)) {
      m_Conflicts.clear();
      return false;
    }
  }
  return true;
}
