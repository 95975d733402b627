// SingleImageReader and its factory.
#include "imagecache/render/single_image_reader.h"

#include <new>

#include "imagecache/cache/image_cache.h"
#include "imagecache/render/resample_buffer.h"

namespace {
// Copies the Rectangle corner by corner into the cache's INT_RECT: x0 and y0 become left and top,
// x1 and y1 become right and bottom.
INT_RECT ToIntRect(const Rectangle& r) {
  INT_RECT out;
  out.left = r.x0;
  out.top = r.y0;
  out.right = r.x1;
  out.bottom = r.y1;
  return out;
}

// Clears the cache's region when it ends (also when a read throws).
struct RegionScope {
  // Set right after SetRegion, so every exit from the enclosing call clears the region again.
  ImageCache& cache;
  ~RegionScope() { cache.ClearRegion(); }
};
}  // namespace

SingleImageReader::SingleImageReader(ImageFilePool& pool, const ImageChannel& channel,
                                     const double offset[2], int imageFlags,
                                     const double mirrorAxis[2], const double distortion[2])
    : m_Cache(std::make_unique<ImageCache>(pool)) {
  // The cache holds only this channel, and the index it returns names the image in every later
  // read.
  m_Image = m_Cache->AddImage(channel, offset, imageFlags, mirrorAxis, distortion);
}

SingleImageReader::~SingleImageReader() = default;

RasterLayout SingleImageReader::Layout() {
  RasterLayout layout;
  m_Cache->OutputLayout(layout, nullptr);
  return layout;
}

void SingleImageReader::Configure(int zoom, bool outsideValue, bool eightBit,
                                  const double* resolution) {
  // The same zoom is set on both axes, so Configure cannot give a different zoom in x and y.
  m_Cache->SetZoom(zoom, zoom);
  m_Cache->SetFill(outsideValue, eightBit, false);
  // A resolution switches later reads to resampling through a ResampleBuffer; null returns them to
  // the cache's direct reads at its zoom.
  if (resolution != nullptr) {
    m_Resolution = std::make_pair(resolution[0], resolution[1]);
  } else {
    m_Resolution.reset();
  }
}

int SingleImageReader::AreaLayout(RasterLayout& out, const Rectangle* rect) {
  // Without a rect, the whole output layout is returned.
  if (rect == nullptr) return m_Cache->OutputLayout(out, nullptr);
  const INT_RECT r = ToIntRect(*rect);
  return m_Cache->OutputLayout(out, &r);
}

bool SingleImageReader::ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0,
                                         double regionX1, double regionY1, uint8_t* out) {
  m_Cache->SetRegion(regionX0, regionY0, regionX1, regionY1);
  // The scope is made before any read, so the region is cleared on every return, including when
  // RenderLayer or ReadArea throws.
  RegionScope scope{*m_Cache};
  if (m_Resolution) {
    // Resampled from the coarsest zoom at which the region's repeats lie
    // on whole zoomed pixels.
    ResampleBuffer resampler(*m_Cache);
    resampler.SetOutput(m_Resolution->first, m_Resolution->second, false, false);
    // The limits are the coarsest zooms where the region's repeats fall on whole pixels, with 2^30
    // as the ceiling, the same as LimitZoom's default.
    resampler.LimitZoom(m_Cache->RegionZoom(m_Image, false, 1 << 30),
                        m_Cache->RegionZoom(m_Image, true, 1 << 30));
    // A high-quality RenderLayer returns -1 only when the cache's read timed out, which maps to
    // false here.
    return RenderLayer(resampler, m_Image, rect, out, true) != -1;
  }
  return m_Cache->ReadArea(m_Image, rect.x0, rect.y0, rect.x1, rect.y1, out, true);
}

int SingleImageReader::ReadArea(const Rectangle& rect, uint8_t* out) {
  if (m_Resolution) {
    ResampleBuffer resampler(*m_Cache);
    resampler.SetOutput(m_Resolution->first, m_Resolution->second, false, false);
    return RenderLayer(resampler, m_Image, rect, out, true);
  }
  // The cache's result is dropped; a direct read always reports quality 0.
  m_Cache->ReadArea(m_Image, rect.x0, rect.y0, rect.x1, rect.y1, out, true);
  return 0;
}

std::optional<AreaPlacement> SingleImageReader::Placement(int zoom) {
  // A resampled reader gives no placement.
  if (m_Resolution) return std::nullopt;
  const INT_RECT area = m_Cache->ImageArea(m_Image);
  AreaPlacement placement;
  placement.area = Rectangle{area.left, area.top, area.right, area.bottom};
  // The shifts depend on the zoom given, not on the one set by Configure.
  m_Cache->MirrorShift(m_Image, zoom, placement.shiftX, placement.shiftY);
  return placement;
}

std::optional<Rectangle> SingleImageReader::RepeatBox(double regionX0, double regionY0,
                                                      double regionX1, double regionY1) {
  if (m_Resolution) return std::nullopt;
  m_Cache->SetRegion(regionX0, regionY0, regionX1, regionY1);
  RegionScope scope{*m_Cache};
  const INT_RECT box = m_Cache->RegionArea(m_Image);
  return Rectangle{box.left, box.top, box.right, box.bottom};
}

std::unique_ptr<AreaReader> createSingleImageReader(ImageFilePool& pool,
                                                    const ImageChannel& channel,
                                                    const double offset[2], int imageFlags,
                                                    const double mirrorAxis[2],
                                                    const double distortion[2]) {
  try {
    return std::make_unique<SingleImageReader>(pool, channel, offset, imageFlags, mirrorAxis,
                                               distortion);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
