// ResampleBuffer: reads an area of one image-cache channel at any output
// resolution. It reads at the nearest power-of-two zoom of the image cache
// and resamples the lines (bilinear, nearest or averaging), and it decides
// the quality of what it delivers: 0 at the requested resolution, else how
// many times coarser (vertically) the lines shown are.
//
// Owned by its renderer (IMAGEFILEREADER) or made on the stack for one read
// (SingleImageReader); used by the thread that owns the renderer. The cache
// must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "imagecache/render/rectangle.h"
#include "imagefiles/core/raster_layout.h"

class ImageCache;
struct ResamplePlan;

// Resample kinds (the raster line operation's kinds, and 0 = automatic).
enum ResampleMode : int { kResampleAuto = 0 };

class ResampleBuffer {
 public:
  explicit ResampleBuffer(ImageCache& cache) : m_Cache(cache) {}
  ResampleBuffer(const ResampleBuffer&) = delete;
  ResampleBuffer& operator=(const ResampleBuffer&) = delete;

  // Output resolution (dots per millimetre); the cache's outside value and
  // inverted flag; the cache delivers 8-bit output.
  void SetOutput(double resolutionX, double resolutionY, bool outsideValue, bool inverted);
  // The cache's output layout cut to rect, or (no rect) scaled to the output
  // resolution, each side rounded to the nearest integer.
  void OutputLayout(RasterLayout& out, const Rectangle* rect) const;

  // Reads rect (output pixels) of image `image` into out (8-bit, rect width
  // bytes per line). exact: read at the zoom of the output resolution (the
  // lines are present); else the vertical zoom may be coarser (one line per
  // block), which the quality reports. Returns the quality, or -1 when a
  // high-quality read of the cache timed out.
  int ReadResampled(int image, const Rectangle& rect, uint8_t* out, bool highQuality, bool exact) {
    return ReadResampled(image, rect, rect.y0, rect.y1, out, highQuality, exact);
  }
  // Reads output lines first..end-1 of area (its columns) the same way:
  // each line is placed among the zoomed lines as a read of the whole area
  // places it (LinePlacement), so an area read in parts gives the bytes of
  // the area read at once.
  int ReadResampled(int image, const Rectangle& area, int32_t first, int32_t end, uint8_t* out,
                    bool highQuality, bool exact);

  // The coarsest zooms read from the cache (powers of two; at most 2^30
  // each, the default): a read with a region repeats it exactly only at a
  // zoom where it lies on whole zoomed pixels. A planned zoom above its
  // limit stays the zoom the output is placed at; its pixels are averaged
  // (ReadAveragedDown) from a read at the limit, or at most
  // kMaxAverageFactor times finer than the plan (a bounded read whose
  // repeats lie off by less than one pixel of that finer zoom each).
  void LimitZoom(int zoomX, int zoomY) {
    m_ZoomLimitX = zoomX;
    m_ZoomLimitY = zoomY;
  }
  // plan's averaging factors for the limits.
  void Limit(ResamplePlan& plan) const;

  // 0 automatic, 1 bilinear, 2 nearest, 3 averaging.
  void SetKind(int kind) { m_Kind = kind; }
  int Kind() const { return m_Kind; }
  double ResolutionX() const { return m_ResolutionX; }
  double ResolutionY() const { return m_ResolutionY; }
  // The outside value given to SetOutput (area outside the image reads 0xFF
  // when true, 0 when false).
  bool OutsideValue() const { return m_OutsideValue; }
  ImageCache& Cache() const { return m_Cache; }
  // Tests' seam: called by RenderLayer's fallback walk after it has read one
  // part of the area and before it looks at the lines of the next, where a
  // prefetch step may have made more lines present meanwhile.
  void SetRunHook(std::function<void()> hook) { m_RunHook = std::move(hook); }
  const std::function<void()>& RunHook() const { return m_RunHook; }

 private:
  // Reads box (pixels of the plan's zoom) from the cache into out (8-bit,
  // lineBytes apart): directly, or averaged from the finer read the plan's
  // averaging factors ask for. False when the cache's read is.
  bool ReadZoomed(int image, const ResamplePlan& plan, const Rectangle& box, uint8_t* out,
                  size_t lineBytes, bool highQuality);

  std::function<void()> m_RunHook;
  std::vector<uint8_t> m_Buffer;
  bool m_OutsideValue = false;
  int m_Kind = 1;
  int m_ZoomLimitX = 1 << 30;
  int m_ZoomLimitY = 1 << 30;
  double m_ResolutionX = 0.0;
  double m_ResolutionY = 0.0;
  ImageCache& m_Cache;
};

// Where the output lines of an area lie among the lines of a zoom, sy zoomed
// lines to one output line: output line y (area.y0 <= y < area.y1) is
// resampled from zoomed lines Line(y) and Line(y) + 1, `fraction` of the way
// from the first to the second. Every line is placed from the area's first
// line, so the parts of an area read one by one (RenderLayer's fallback
// walk) give the bytes of the area read at once (placed from each part's
// own first line, positions differ in the last bits, and a resampled value
// that is a whole number may truncate one level lower).
class LinePlacement {
 public:
  LinePlacement(const Rectangle& area, double sy);
  // The zoomed line of output line y, and its fraction (0 to 1): from
  // floor(area.y0 x sy) to floor((area.y1 - 1) x sy), the first of the last
  // line's pair. In doubles: with a resolution far from the output's the
  // lines lie beyond any integer (callers check before converting).
  double Line(int64_t y, double& fraction) const;
  double Line(int64_t y) const {
    double fraction;
    return Line(y, fraction);
  }

 private:
  int64_t m_Y0;
  double m_Sy;
  double m_First;   // floor(area.y0 x sy)
  double m_Last;    // the last line's first zoomed line, floor((area.y1 - 1) x sy)
  double m_Offset;  // area.y0 x sy - m_First
};

// Zoom and quality of a read (exposed for tests): the power-of-two zoom in
// x and y and the quality, for a file of resolution fileRes (x, y, with
// distortion), an output resolution outRes, the file's lines per block and
// read-order kind. fill is true when the read gives nothing but the outside
// value: only for files read in order (read-order kind other than 0) when
// not exact, which are shown as far as they are loaded. Files read in any
// order are always read: one line per block when the file's blocks are at
// most kMaxOneLineQuality times coarser than the output, else one line per
// power-of-two box of the output line. A fill's quality is the count of
// output lines the image reaches (its height in output lines rounded up, at
// least 1), so that it is at least the height of any area within the image.
constexpr int kMaxOneLineQuality = 200;
// Largest averaging factor along one axis of a read held to a region's zoom
// (64 pixels read for one zoomed pixel).
constexpr int kMaxAverageFactor = 8;
struct ResamplePlan {
  int zoomX = 1;
  int zoomY = 1;
  int quality = 0;
  bool fill = false;
  // A zoomed pixel is the average of averageX x averageY pixels read at
  // zoom / average (ResampleBuffer::LimitZoom); 1: read at the zoom.
  int averageX = 1;
  int averageY = 1;
};
ResamplePlan PlanResample(const double fileRes[2], const double outRes[2], int linesPerBlock,
                          int readOrderKind, int imageHeight, bool exact);

// Reads rect of image at the resolution of `resampler` with the high-quality
// fallback: a high-quality read that times out logs "Timeout on loading HQ
// image", and a read that is not high quality, walks the area in parts of
// output lines alike: a part whose lines an exact read finds all in the
// tiles (ImageCache::LinesFound, flips and region included) is read exactly
// at quality 0, any other one line per block of the file (or per box) at a
// coarser quality. Returns the quality.
int RenderLayer(ResampleBuffer& resampler, int image, const Rectangle& rect, uint8_t* out,
                bool highQuality);
