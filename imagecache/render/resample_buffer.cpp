// ResampleBuffer: power-of-two reads from the image cache, resampled to the
// output resolution, and the high-quality fallback of one layer.
#include "imagecache/render/resample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/raster/raster_ops.h"
#include "imagecache/render/zoom_average.h"
#include "imagecache/tiles/plane_math.h"

namespace {

// Largest zoom factor asked of the cache: beyond it one output pixel would
// cover more than the largest image side anyway.
constexpr double kMaxZoom = double(1 << 30);

// A zoomed line as an integer: values beyond +-2^32 lie past every image
// at any zoom (a file's resolution may be any finite value, so the lines
// of a read may be far beyond any integer) and are held there, so that
// times a zoom below 2^30 they stay within 64 bits. Not a number: -2^32.
int64_t ZoomedIndex(double value) {
  constexpr double kFar = 4294967296.0;
  if (!(value > -kFar)) return -int64_t(kFar);
  if (!(value < kFar)) return int64_t(kFar);
  return int64_t(value);
}

// The output lines that an image `lines` output lines high reaches (the last
// one in part): lines rounded up, within 32 bits. A quotient of resolutions
// a few last bits off a whole number counts as that number (the image of a
// plate fitted into 1000 lines is 999.9999999999999 lines high at some
// heights).
int OutputLinesOf(double lines) {
  const double whole = std::round(lines);
  if (std::fabs(lines - whole) <= 1e-9 * std::max(1.0, whole)) lines = whole;
  return int(std::min(std::ceil(lines), 2147483647.0));
}

int PowerOfTwoZoom(double value) {
  if (!(value > 1.0)) return 1;
  return int(SmallestPowerOfTwo(std::min(value, kMaxZoom)));
}

// The file resolution (with distortion) of a cache image.
void FileResolution(const ImageCache& cache, int image, double out[2]) {
  IMAGEFILE* reader = cache.Image(image).file->Reader();
  reader->GetResolution(out, true);
}

// The quality of a read that is not exact: how many times coarser than the
// output its zoomed lines are, at least 1 (quality 0 promises the exact
// picture). A zoom capped at kMaxZoom is finer than the output's lines
// (zoom / ry below 1), yet its lines still come from one line per block or
// box of the line records, not from the tiles.
int CoarserQuality(int zoomY, double ry) {
  return std::max(1, int(std::min(zoomY / ry, 2147483647.0)));
}

void CheckResolution(double x, double y) {
  if (!(x > 0.0) || !(y > 0.0) || !std::isfinite(x) || !std::isfinite(y))
    throw ERROR_STRING("Invalid output resolution %g x %g", x, y);
}

void FillRect(uint8_t* out, const Rectangle& rect, uint8_t value) {
  if (rect.Empty()) return;
  std::memset(out, value, size_t(rect.Width()) * size_t(rect.Height()));
}

}  // namespace

void ResampleBuffer::SetOutput(double resolutionX, double resolutionY, bool outsideValue,
                               bool inverted) {
  m_ResolutionX = resolutionX;
  m_ResolutionY = resolutionY;
  m_OutsideValue = outsideValue;
  m_Cache.SetFill(outsideValue, true, inverted);
}

void ResampleBuffer::OutputLayout(RasterLayout& out, const Rectangle* rect) const {
  if (rect != nullptr) {
    INT_RECT r;
    r.left = rect->x0;
    r.top = rect->y0;
    r.right = rect->x1;
    r.bottom = rect->y1;
    m_Cache.OutputLayout(out, &r);
    return;
  }
  m_Cache.OutputLayout(out, nullptr);
  const double* first = m_Cache.FirstResolution();
  if (first[0] > 0 && first[1] > 0) {
    out.width = int32_t(std::lround(out.width * m_ResolutionX / first[0]));
    out.height = int32_t(std::lround(out.height * m_ResolutionY / first[1]));
    out.linesPerBlock = out.height;
    out.AlignLineBytes(0);
  }
}

void ResampleBuffer::Limit(ResamplePlan& plan) const {
  // The zooms stay (they place the output lines and columns); only how
  // their pixels are made changes. Zooms and limits are powers of two.
  auto factor = [](int zoom, int limit) {
    return zoom <= limit ? 1 : std::min(zoom / std::max(limit, 1), kMaxAverageFactor);
  };
  plan.averageX = factor(plan.zoomX, m_ZoomLimitX);
  plan.averageY = factor(plan.zoomY, m_ZoomLimitY);
}

bool ResampleBuffer::ReadZoomed(int image, const ResamplePlan& plan, const Rectangle& box,
                                uint8_t* out, size_t lineBytes, bool highQuality) {
  if (plan.averageX == 1 && plan.averageY == 1) {
    m_Cache.SetZoom(plan.zoomX, plan.zoomY);
    return m_Cache.ReadArea(image, box.x0, box.y0, box.x1, box.y1, out, highQuality);
  }
  const int fineX = plan.zoomX / plan.averageX, fineY = plan.zoomY / plan.averageY;
  // A flip mirrors about the axis rounded to each zoom's pixels: zoomed
  // pixel X shows full-resolution pixels zoom X + d(zoom) on, which the
  // finer read holds from its pixel (zoom X + d(zoom) - d(fine)) / fine.
  auto shift = [&](bool vertical, int zoom, int fine) {
    int zx = 0, zy = 0, fx = 0, fy = 0;
    m_Cache.MirrorShift(image, zoom, zx, zy);
    m_Cache.MirrorShift(image, fine, fx, fy);
    return int(FloorDiv(vertical ? int64_t{zy} - fy : int64_t{zx} - fx, fine));
  };
  const int shiftX = shift(false, plan.zoomX, fineX), shiftY = shift(true, plan.zoomY, fineY);
  m_Cache.SetZoom(fineX, fineY);
  return ReadAveragedDown(
      box, plan.averageX, plan.averageY, shiftX, shiftY,
      [&](const Rectangle& fine, std::vector<uint8_t>& lines, size_t& bytes) {
        bytes = size_t(std::max(0, m_Cache.OutputBytesPerLine(image, fine.x0, fine.x1)));
        lines.resize(bytes * size_t(std::max(0, fine.y1 - fine.y0)));
        return m_Cache.ReadArea(image, fine.x0, fine.y0, fine.x1, fine.y1, lines.data(),
                                highQuality);
      },
      out, lineBytes);
}

ResamplePlan PlanResample(const double fileRes[2], const double outRes[2], int linesPerBlock,
                          int readOrderKind, int imageHeight, bool exact) {
  ResamplePlan plan;
  const double rx = fileRes[0] / outRes[0];
  const double ry = fileRes[1] / outRes[1];
  plan.zoomX = PowerOfTwoZoom(rx * 5.0 / 9.0);
  if (exact) {
    plan.zoomY = PowerOfTwoZoom(ry * 5.0 / 9.0);
    return plan;
  }
  if (readOrderKind != kReadAnyOrder) {
    // Files read in order are shown only as far as they are loaded; the
    // rest is the outside value at a coarser quality (at least 1, also for
    // an image lower than one output line), so callers ask again.
    plan.fill = true;
    plan.quality = std::max(1, OutputLinesOf(imageHeight / ry));
    return plan;
  }
  if (ry < 1.8) {
    plan.zoomY = 1;
    return plan;
  }
  if (ry <= linesPerBlock) {
    // One line per block, while that is not more than 200 times coarser.
    plan.zoomY = PowerOfTwoZoom(double(linesPerBlock));
    plan.quality = CoarserQuality(plan.zoomY, ry);
    if (plan.quality <= kMaxOneLineQuality) return plan;
  }
  // One line per output line's box (the first of the box): the blocks are
  // read and unpacked whole, never left out.
  plan.zoomY = PowerOfTwoZoom(ry);
  plan.quality = CoarserQuality(plan.zoomY, ry);
  return plan;
}

LinePlacement::LinePlacement(const Rectangle& area, double sy)
    : m_Y0(area.y0),
      m_Sy(sy),
      m_First(std::floor(area.y0 * sy)),
      m_Last(std::floor((area.y1 - 1) * sy)) {
  // Beyond any finite position (a resolution far from the output's), lines
  // are placed from the first without a fraction; the box check refuses them.
  const double offset = area.y0 * sy - m_First;
  m_Offset = std::isfinite(offset) ? offset : 0.0;
}

double LinePlacement::Line(int64_t y, double& fraction) const {
  const double position = m_Offset + double(y - m_Y0) * m_Sy;
  const double line = std::clamp(std::floor(position), 0.0, m_Last - m_First);
  fraction = std::clamp(position - line, 0.0, 1.0);
  return m_First + line;
}

int ResampleBuffer::ReadResampled(int image, const Rectangle& area, int32_t first, int32_t end,
                                  uint8_t* out, bool highQuality, bool exact) {
  CheckResolution(m_ResolutionX, m_ResolutionY);
  Rectangle rect = area;
  rect.y0 = first;
  rect.y1 = end;
  if (rect.Empty()) return 0;
  double fileRes[2];
  FileResolution(m_Cache, image, fileRes);
  IMAGEFILE* reader = m_Cache.Image(image).file->Reader();
  const double outRes[2] = {m_ResolutionX, m_ResolutionY};
  ResamplePlan plan = PlanResample(fileRes, outRes, reader->Layout().linesPerBlock,
                                   reader->ReadOrderKind(), reader->Layout().height, exact);
  Limit(plan);
  const uint8_t outside = m_OutsideValue ? 0xFF : 0x00;
  if (plan.fill) {
    FillRect(out, rect, outside);
    return plan.quality;
  }
  const double rx = fileRes[0] / m_ResolutionX;
  const double ry = fileRes[1] / m_ResolutionY;
  if (std::fabs(plan.zoomX / rx - 1.0) < 0.00001 && std::fabs(plan.zoomY / ry - 1.0) < 0.00001) {
    if (!ReadZoomed(image, plan, rect, out, size_t(rect.Width()), highQuality)) return -1;
    return plan.quality;
  }
  const double sx = rx / plan.zoomX;
  const double sy = ry / plan.zoomY;
  // Output lines are placed among the zoomed lines from the area's first
  // line, so that a part of an area reads what a read of the whole does.
  const LinePlacement place(area, sy);
  // The box of zoomed pixels, checked in doubles before it becomes
  // integers (a file's resolution may be any finite value, so sx and sy
  // may be far beyond any integer).
  const double boxX0 = std::floor(rect.x0 * sx), boxY0 = place.Line(rect.y0);
  const double boxX1 = std::floor((rect.x1 - 1) * sx) + 2;
  const double boxY1 = place.Line(rect.y1 - 1) + 2;
  auto fits = [](double v) { return v >= double(INT32_MIN) && v <= double(INT32_MAX); };
  if (!fits(boxX0) || !fits(boxX1) || !fits(boxY0) || !fits(boxY1) || !fits(boxX1 - boxX0) ||
      !fits(boxY1 - boxY0))
    throw ERROR_STRING("Area of %g x %g pixels is too large", boxX1 - boxX0, boxY1 - boxY0);
  const int64_t X0 = int64_t(boxX0), Y0 = int64_t(boxY0);
  const int64_t X1 = int64_t(boxX1), Y1 = int64_t(boxY1);
  const int lineBytes = m_Cache.OutputBytesPerLine(image, int(X0), int(X1));
  int kind = m_Kind;
  if (kind == kResampleAuto) kind = sx > 0.5 ? kResampleBilinear : kResampleNearest;
  const int width = rect.Width();
  const double startX = rect.x0 * sx - double(X0);
  // Output line i resamples zoomed lines `line` and line + 1 of the box
  // (the box ends with the last output line's pair).
  auto pair = [&](int i, int& line, double& fraction) {
    line = int(place.Line(int64_t(rect.y0) + i, fraction) - boxY0);
  };
  const bool sparseX = X1 - X0 > 2 * int64_t(width) + 2;
  if (sparseX || Y1 - Y0 > 2 * int64_t(rect.Height()) + 2) {
    // The zoom was capped (kMaxZoom): the box holds many more zoomed lines
    // (or columns) than the output has, so only those the output takes are
    // read: each output line's pair of zoomed lines and, when the columns
    // are sparse too, each output pixel's pair of zoomed columns of them.
    // Reading the whole box asked the cache for up to 2^31 bytes of lines
    // nobody looks at (and, with a region, repeated the region over each).
    const int pairBytes = sparseX ? 2 : lineBytes;
    if (uint64_t(pairBytes) * 2 > uint64_t(INT32_MAX))
      throw ERROR_STRING("Area of %lld x %lld pixels is too large", (long long)(X1 - X0),
                         (long long)(Y1 - Y0));
    if (m_Buffer.size() < size_t(pairBytes) * 2) m_Buffer.resize(size_t(pairBytes) * 2);
    for (int i = 0; i < rect.Height(); ++i) {
      int line;
      double fraction;
      pair(i, line, fraction);
      const int top = int(Y0 + line);
      uint8_t* row = out + size_t(i) * size_t(width);
      if (!sparseX) {
        if (!ReadZoomed(image, plan, Rectangle{int32_t(X0), top, int32_t(X1), top + 2},
                        m_Buffer.data(), size_t(lineBytes), highQuality))
          return -1;
        ResampleLine(row, m_Buffer.data(), lineBytes, startX, fraction, sx, width, kind);
        continue;
      }
      for (int k = 0; k < width; ++k) {
        // Columns g and g + 1 of the box, as ResampleLine takes them.
        const double x = std::max(0.0, startX + k * sx);
        const int g = int(x);
        if (!ReadZoomed(image, plan, Rectangle{int32_t(X0 + g), top, int32_t(X0 + g + 2), top + 2},
                        m_Buffer.data(), 2, highQuality))
          return -1;
        ResampleLine(row + k, m_Buffer.data(), 2, x - g, fraction, sx, 1, kind);
      }
    }
    return plan.quality;
  }
  const uint64_t need = uint64_t(lineBytes) * uint64_t(Y1 - Y0);
  if (need > uint64_t(INT32_MAX))
    throw ERROR_STRING("Area of %lld x %lld pixels is too large", (long long)(X1 - X0),
                       (long long)(Y1 - Y0));
  if (m_Buffer.size() < need) m_Buffer.resize(size_t(need));
  if (!ReadZoomed(image, plan, Rectangle{int32_t(X0), int32_t(Y0), int32_t(X1), int32_t(Y1)},
                  m_Buffer.data(), size_t(lineBytes), highQuality))
    return -1;
  for (int i = 0; i < rect.Height(); ++i) {
    int line;
    double fraction;
    pair(i, line, fraction);
    ResampleLine(out + size_t(i) * size_t(width),
                 m_Buffer.data() + size_t(line) * size_t(lineBytes), lineBytes, startX, fraction,
                 sx, width, kind);
  }
  return plan.quality;
}

int RenderLayer(ResampleBuffer& resampler, int image, const Rectangle& rect, uint8_t* out,
                bool highQuality) {
  ImageCache& cache = resampler.Cache();
  if (rect.Empty()) return 0;
  if (highQuality) {
    const int quality = resampler.ReadResampled(image, rect, out, true, true);
    if (quality != -1) return quality;
    LogPrintf(g_Log, "Timeout on loading HQ image");
  }
  const uint8_t outside = resampler.OutsideValue() ? 0xFF : 0x00;
  double fileRes[2];
  FileResolution(cache, image, fileRes);
  CheckResolution(resampler.ResolutionX(), resampler.ResolutionY());
  IMAGEFILE* reader = cache.Image(image).file->Reader();
  const double outRes[2] = {resampler.ResolutionX(), resampler.ResolutionY()};
  // The zoom of an exact read, and the zoomed lines it takes for output
  // line i: the one where the area places it and the one after (the
  // resampled pair), or line i alone when the zoom is the output
  // resolution (ReadResampled's straight copy).
  ResamplePlan exact = PlanResample(fileRes, outRes, reader->Layout().linesPerBlock,
                                    reader->ReadOrderKind(), reader->Layout().height, true);
  resampler.Limit(exact);
  const double rx = fileRes[0] / outRes[0], ry = fileRes[1] / outRes[1];
  const bool straight =
      std::fabs(exact.zoomX / rx - 1.0) < 0.00001 && std::fabs(exact.zoomY / ry - 1.0) < 0.00001;
  const LinePlacement place(rect, ry / exact.zoomY);
  // Where the exact read of output line i finds its lines; the cache turns
  // them over for a flip and repeats them for a region as its read does.
  // A read averaged from a finer zoom takes those lines' lines there.
  auto found = [&](int64_t i) {
    const int64_t z = straight ? i : ZoomedIndex(place.Line(i));
    const int ax = exact.averageX, ay = exact.averageY;
    return cache.LinesFound(image, exact.zoomX / ax, exact.zoomY / ay, z * ay,
                            (z + (straight ? 1 : 2)) * ay);
  };
  // The area is read in parts of output lines alike: those whose lines are
  // all in the tiles (or all outside the image) read exactly (quality 0),
  // the others at a coarser quality. Each part is looked at when the one
  // before it has been read, so lines loaded meanwhile count.
  const size_t lineBytes = size_t(rect.Width());
  int quality = 0;
  int64_t done = rect.y0;  // next output line to make
  while (done < rect.y1) {
    LineStore source = found(done);
    const bool isExact = source != LineStore::kRecords;
    bool anyImage = source != LineStore::kOutside;
    int64_t r = done + 1;
    for (; r < rect.y1; ++r) {
      source = found(r);
      if ((source != LineStore::kRecords) != isExact) break;
      anyImage = anyImage || source != LineStore::kOutside;
    }
    uint8_t* part = out + size_t(done - rect.y0) * lineBytes;
    if (!anyImage && done == rect.y0 && r == rect.y1) {
      // No line of the image reaches the area: the outside value, as an
      // exact read shows it.
      FillRect(out, rect, outside);
      return 0;
    }
    const int q =
        resampler.ReadResampled(image, rect, int32_t(done), int32_t(r), part, false, isExact);
    quality = std::max(quality, q);
    done = r;
    if (done < rect.y1 && resampler.RunHook()) resampler.RunHook()();
  }
  return quality;
}
