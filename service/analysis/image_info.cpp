#include "service/analysis/image_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/named_values.h"
#include "foundation/unicode.h"
#include "imagecache/align/align_offset.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/image_sets.h"
#include "imagecache/raster/raster_ops.h"
#include "imagecache/render/image_reader.h"
#include "metadata/merinth_flat.h"
#include "service/analysis/align_measure.h"
#include "service/analysis/align_window.h"
#include "service/analysis/analysis_area.h"
#include "service/analysis/count_dots.h"
#include "service/analysis/screen_measure.h"
#include "service/image_params.h"
#include "service/preview_jobs.h"
#include "service/render_setup.h"
#include "service/request/image_request.h"

Rectangle analysisAreaToPixels(double x1, double y1, double x2, double y2, double resX, double resY,
                               bool keepArea) {
  PIXEL_RECT pixels;
  areaToPixels(x1, y1, x2, y2, resX, resY, pixels, keepArea);
  return Rectangle{pixels.left, pixels.top, pixels.right, pixels.bottom};
}

double xmpScreenRuling(XMPHandle* handle) {
  if (handle == nullptr) return 0.0;
  XMPInfo* info = XMPGetInfo3(handle);
  if (info == nullptr) return 0.0;
  double best = 0.0;
  for (const MerScreen& screen : info->screens) best = std::max(best, screen.frequency);
  XMPFreeInfo(info);
  return best * (1.0 / 25.4);
}

bool xmpScanlineDirectionOver3(XMPHandle* handle) {
  if (handle == nullptr) return false;
  XMPInfo* info = XMPGetInfo3(handle);
  if (info == nullptr) return false;
  bool over = info->dimDatDigFilm.scanlinedirection > 3;
  XMPFreeInfo(info);
  return over;
}

namespace {

// One channel of the measurement and where it lies.
struct InfoChannel {
  const ImageChannel* channel = nullptr;
  CompositeImage* image = nullptr;
  int imageIndex = 0;  // its index in its own image
  int index = 0;       // its index in the request ("color", "coldef")
  bool main = true;
  std::u16string indexText;
  double offset[2] = {0, 0};
  int imageFlags = 0;
  double mirrorAxis[2] = {0, 0};
  double distortion[2] = {0, 0};
};

std::u16string IndexText(int index) { return AnsiToWide(std::to_string(index)); }

bool ChannelSelected(int64_t mask, int index) {
  return index >= 0 && index < ImageRequest::kMaxChannels && ((uint64_t(mask) >> index) & 1u) != 0;
}

// The colour name of a channel for the alignment: the request's "coldef"
// entry of its index, else its own.
std::u16string ChannelColourName(const ImageRequest& request, const InfoChannel& c) {
  COLOUR_ENTRY own;
  own.CopyColour(c.channel->Separation());
  const COLOUR_ENTRY* colour = request.ChannelColor(c.index, &own);
  return colour->name;
}

bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

struct AlignSides;

// The two strips of an alignment (512 x 512 bytes each), read again by
// each measurement of a request.
struct AlignStrips {
  std::vector<uint8_t> main;
  std::vector<uint8_t> second;
};

// A window of 512 pixels about a centre (millimetres) and the part of it
// that is read (alignReadArea) with its pixels.
struct AlignWindow {
  double centre[2] = {0, 0};
  RegionMm window{};
  std::optional<RegionMm> area;
  Rectangle rect{};
};

class Measurement {
 public:
  Measurement(ImageRequest& request, ImageInfoResult& result, int mirrorMode, ImageFilePool& pool,
              TEXT_OUTPUT& log, const AreaReaderFactory& factory)
      : m_Request(request),
        m_Result(result),
        m_MirrorMode(mirrorMode),
        m_Pool(pool),
        m_Log(log),
        m_Factory(factory) {}

  void Run();

 private:
  void Load();
  void MeasureDots();
  void MeasureScreens();
  void Align();
  std::optional<RegionMm> AlignContent(AlignSides& sides);
  void ReadAlignStrips(AlignSides& sides, const Rectangle& mainRect, const Rectangle& secondRect,
                       const double resolution[2], AlignStrips& strips);
  // The offset the window's strips show, checked by the plates; offScreen
  // (when given) is set when it was measured on the smoothed pictures.
  std::optional<std::pair<double, double>> FindInWindow(
      AlignSides& sides, const AlignWindow& window, const double res[2], const double plateRes[2],
      AlignStrips& strips, bool* offScreen = nullptr);
  bool AgreesWithThePlainPlates(AlignSides& sides, const AlignWindow& window,
                                const double alignRes[2], const AlignCandidate& candidate,
                                AlignStrips& strips);
  Rectangle MovedMainRect(const RegionMm& area, const double res[2], double dx, double dy);
  std::optional<std::pair<double, double>> MeasureMoved(AlignSides& sides,
                                                        const Rectangle& mainRect,
                                                        const double res[2], double dx, double dy,
                                                        AlignStrips& strips);
  std::optional<std::pair<double, double>> MeasureOffScreen(AlignSides& sides, const RegionMm& area,
                                                            const double res[2], double dx,
                                                            double dy, const double tolerance[2],
                                                            AlignStrips& strips);
  bool CheckAtPlateResolution(AlignSides& sides, const RegionMm& area, const double alignRes[2],
                              const double plateRes[2], AlignCandidate& candidate,
                              AlignStrips& strips);
  std::unique_ptr<AreaReader> Reader(const InfoChannel& c) {
    std::unique_ptr<AreaReader> reader =
        m_Factory(*c.channel, c.offset, c.imageFlags, c.mirrorAxis, c.distortion);
    if (!reader) throw std::bad_alloc();
    return reader;
  }
  std::pair<double, double> Resolution(const InfoChannel& c) {
    return imageResolution(m_Pool, *c.channel, c.distortion);
  }

  ImageRequest& m_Request;
  ImageInfoResult& m_Result;
  int m_MirrorMode;
  ImageFilePool& m_Pool;
  TEXT_OUTPUT& m_Log;
  const AreaReaderFactory& m_Factory;

  std::unique_ptr<CompositeImage> m_Main;
  std::unique_ptr<CompositeImage> m_Second;
  std::vector<InfoChannel> m_Channels;
  int m_MainCount = 0;  // selected main channels
  std::optional<RegionMm> m_Region;
};

void Measurement::Run() {
  LogPrintf(m_Log, "getImageInfo");
  struct Exit {
    TEXT_OUTPUT& log;
    ~Exit() { LogPrintf(log, "GetImageInfo: Exit"); }
  } exitLine{m_Log};
  ImageRequest& r = m_Request;
  if (m_Result.kind == kInfoAlign) {
    // A reversed direction is one of no width, at x1 (y1), as the other
    // measurements read it.
    if (r.x2 < r.x1) r.x2 = r.x1;
    if (r.y2 < r.y1) r.y2 = r.y1;
    if (r.x2 - r.x1 != 0 && r.y2 - r.y1 != 0) {
      double res = std::min(512.0 / (r.x2 - r.x1), 512.0 / (r.y2 - r.y1));
      r.resX = r.resY = res;
      LogPrintf(m_Log, "getImageInfo: Auto-align resolution from area: (%lf, %lf)", r.resX, r.resY);
    } else {
      LogPrintf(m_Log, "getImageInfo: Auto-align specified resolution: (%lf, %lf)", r.resX, r.resY);
    }
  }
  Load();
  switch (m_Result.kind) {
    case kInfoDots:
      MeasureDots();
      break;
    case kInfoScreen:
      MeasureScreens();
      break;
    case kInfoAlign:
      Align();
      break;
    default:
      break;
  }
}

void Measurement::Load() {
  ImageRequest& r = m_Request;
  // Placed as the preview places them (offsets, flips, mirror axes and
  // distortion pairs), one reader per selected channel.
  PLACED_SETS sets = PlaceRequestChannels(m_Pool, r, m_MirrorMode, false);
  m_Main = std::move(sets.main);
  m_Second = std::move(sets.second);
  const int n = m_Main->ChannelCount();
  for (const PLACED_CHANNEL& placed : sets.channels) {
    InfoChannel info;
    info.channel = placed.channel;
    info.image = placed.main ? m_Main.get() : m_Second.get();
    info.imageIndex = placed.main ? placed.index : placed.index - n;
    info.index = placed.index;
    info.main = placed.main;
    info.indexText = IndexText(placed.index);
    std::copy(placed.offset, placed.offset + 2, info.offset);
    info.imageFlags = placed.imageFlags;
    std::copy(placed.mirrorAxis, placed.mirrorAxis + 2, info.mirrorAxis);
    std::copy(placed.distortion, placed.distortion + 2, info.distortion);
    m_Channels.push_back(info);
    if (placed.main) ++m_MainCount;
  }
  if (r.seamless) m_Region = RegionMm{r.mx1, r.my1, r.mx2, r.my2};
}

void Measurement::MeasureDots() {
  ImageRequest& r = m_Request;
  const RegionMm* region = m_Region ? &*m_Region : nullptr;
  for (const InfoChannel& c : m_Channels) {
    std::pair<double, double> res = Resolution(c);
    bool own = res.first > 0;
    double at[2] = {own ? res.first : r.resX, own ? res.second : r.resY};
    Rectangle rect = analysisAreaToPixels(r.x1, r.y1, r.x2, r.y2, at[0], at[1], false);
    bool contone = imageDepthKind(m_Pool, *c.channel) != 0;
    std::unique_ptr<AreaReader> reader = Reader(c);
    double requested[2] = {r.resX, r.resY};
    DotCount count =
        countChannelDots(*reader, region, rect, contone, own ? nullptr : requested, m_Log);
    ImageInfoEntry entry;
    entry.name = c.indexText;
    entry.found = 1;
    entry.first = count.Percentage();
    m_Result.entries.push_back(entry);
  }
  // The sample colour: white mixed with every channel of both sets in
  // order, selected ones taking the percentages in turn.
  INK_COLOURS inks;
  inks.LoadPreset(r.colormodel);
  std::vector<SampleChannel> all;
  int index = 0;
  for (CompositeImage* image : {m_Main.get(), m_Second.get()}) {
    if (image == nullptr) continue;
    for (int c = 0; c < image->ChannelCount(); ++c, ++index) {
      const SeparationRecord& separation = image->Channel(c)->Separation();
      SampleChannel sample;
      sample.selected = ChannelSelected(r.channelMask, index);
      sample.coldef = r.ChannelColor(index, nullptr);
      sample.displayColour = inks.EntryToDisplay(separation);
      sample.opaque = separation.mixMode;
      all.push_back(sample);
    }
  }
  m_Result.sample = sampleColour(all, m_Result, inks);
}

void Measurement::MeasureScreens() {
  ImageRequest& r = m_Request;
  const RegionMm* region = m_Region ? &*m_Region : nullptr;
  for (const InfoChannel& c : m_Channels) {
    NAMED_OBJECT formatName(64);
    XMPHandle* xmp = c.image->Xmp(c.imageIndex, formatName);
    double xmpRuling = xmpScreenRuling(xmp);
    std::pair<double, double> res = Resolution(c);
    bool swap;
    if (r.scrmode != 0) {
      swap = r.scrmode == 2;
    } else {
      int sld = c.main ? r.sld : r.dsld;
      swap = sld != -1 ? sld >= 4 : xmpScanlineDirectionOver3(xmp);
    }
    int zoom = chooseScreenZoom(res.first, xmpRuling);
    Rectangle rect = analysisAreaToPixels(r.x1, r.y1, r.x2, r.y2, res.first, res.second, false);
    std::unique_ptr<AreaReader> reader = Reader(c);
    RegionMm area{r.x1, r.y1, r.x2, r.y2};
    ScreenResult screen = measureScreen(*reader, region, rect, area, zoom, res.first, swap, m_Log);
    ImageInfoEntry entry;
    entry.name = c.indexText;
    entry.found = screen.found ? 1 : 0;
    entry.first = screen.found ? screen.angle : 0.0;
    entry.second = screen.found ? screen.ruling : -1.0;
    m_Result.entries.push_back(entry);
  }
}

// The readers of one alignment's channels (main and second), and their
// strips read over a rectangle of pixels at a resolution.
struct AlignSides {
  std::vector<size_t> channels;  // indexes into the measurement's channels
  std::vector<std::unique_ptr<AreaReader>> readers;
  bool blend = false;
  std::optional<RegionMm> content;  // where both plates lie
};

void Measurement::ReadAlignStrips(AlignSides& sides, const Rectangle& mainRect,
                                  const Rectangle& secondRect, const double resolution[2],
                                  AlignStrips& strips) {
  std::fill(strips.main.begin(), strips.main.end(), 0xFF);
  std::fill(strips.second.begin(), strips.second.end(), 0xFF);
  std::vector<uint8_t> lines;
  for (size_t k = 0; k < sides.channels.size(); ++k) {
    const InfoChannel& c = m_Channels[sides.channels[k]];
    AreaReader& reader = *sides.readers[k];
    const Rectangle& rect = c.main ? mainRect : secondRect;
    std::pair<double, double> res = Resolution(c);
    bool differs = resolution[0] != res.first || resolution[1] != res.second;
    reader.Configure(1, true, true, differs ? resolution : nullptr);
    RasterLayout layout;
    int bytesPerLine = reader.AreaLayout(layout, &rect);
    if (bytesPerLine < rect.Width())
      throw ERROR_STRING("Line of %d bytes is too short for %d pixels", bytesPerLine, rect.Width());
    lines.assign(size_t(bytesPerLine) * size_t(rect.Height()), 0xFF);
    // Inside one copy of a repeat box the repeated picture is the plate
    // itself (alignReadArea), so the read is a plain one.
    reader.ReadArea(rect, lines.data());
    std::vector<uint8_t>& strip = c.main ? strips.main : strips.second;
    for (int y = 0; y < rect.Height(); ++y) {
      uint8_t* to = strip.data() + size_t(y) * kAlignStripSide;
      const uint8_t* from = lines.data() + size_t(y) * bytesPerLine;
      if (sides.blend)
        DarkenByOpacity(to, from, rect.Width(), 0.5);
      else
        std::memcpy(to, from, size_t(rect.Width()));
    }
  }
}

namespace {

// The offset in pixels of the second strip against the main one (both
// width x height pixels at the top left of 512-wide strips) from the
// alignment library; none when it finds none.
std::optional<std::pair<double, double>> CorrelateStrips(const AlignStrips& strips, int width,
                                                         int height) {
  std::vector<uint8_t> first(size_t(width) * size_t(height)), second(first.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(first.data() + size_t(y) * size_t(width),
                strips.main.data() + size_t(y) * kAlignStripSide, size_t(width));
    std::memcpy(second.data() + size_t(y) * size_t(width),
                strips.second.data() + size_t(y) * kAlignStripSide, size_t(width));
  }
  AlignRequest request;
  request.firstStrip = first.data();
  request.secondStrip = second.data();
  request.width = width;
  request.height = height;
  request.scaleX = 1.0;
  request.scaleY = 1.0;
  if (!computeAlignOffset(request, 0)) return std::nullopt;
  return std::make_pair(request.dx, request.dy);
}

bool UsableStrip(const Rectangle& rect) {
  return !rect.Empty() && rect.Width() >= kAlignMinStripSide && rect.Height() >= kAlignMinStripSide;
}

// The window of 512 pixels at res about the centre, and what of it is read:
// moved into the box and cut to where both plates lie.
AlignWindow PlaceAlignWindow(const double centre[2], const double res[2], const RegionMm* box,
                             const std::optional<RegionMm>& content) {
  auto round = [](double v) { return int32_t(std::floor(std::clamp(v, -1e9, 1e9) + 0.5)); };
  AlignWindow w;
  w.centre[0] = centre[0];
  w.centre[1] = centre[1];
  const int32_t cx = round(centre[0] * res[0]);
  const int32_t cy = round(centre[1] * res[1]);
  const int32_t half = kAlignStripSide / 2;
  w.window = RegionMm{(cx - half) / res[0], (cy - half) / res[1], (cx + half) / res[0],
                      (cy + half) / res[1]};
  w.area = alignReadArea(w.window, box, content ? &*content : nullptr);
  if (w.area) w.rect = alignReadPixels(*w.area, res, kAlignStripSide);
  return w;
}

// The strip is circular: the library answers an offset within half the
// padded strip (the next power of two of its side) each way, and a peak
// beyond that comes back a whole padded strip the other way. Along an axis
// where the offset found lies beyond 3/8 of the padded strip, the other
// reading (a padded strip the other way) is an alternative; all readings,
// in millimetres.
std::vector<std::pair<double, double>> WrapAlternatives(double dx, double dy, const Rectangle& rect,
                                                        const double res[2]) {
  auto readings = [](double offset, int side, double resolution) {
    int padded = 1;
    while (padded < side) padded <<= 1;
    std::vector<double> out{offset};
    const double pixels = offset * resolution;
    if (std::fabs(pixels) > padded * 3.0 / 8.0)
      out.push_back((pixels - std::copysign(double(padded), pixels)) / resolution);
    return out;
  };
  std::vector<std::pair<double, double>> out;
  for (double x : readings(dx, rect.Width(), res[0]))
    for (double y : readings(dy, rect.Height(), res[1])) out.emplace_back(x, y);
  return out;
}

// The rectangle cut to at most side pixels each way about its centre.
Rectangle CutAbout(Rectangle rect, int32_t side) {
  if (rect.Width() > side) {
    rect.x0 += (rect.Width() - side) / 2;
    rect.x1 = rect.x0 + side;
  }
  if (rect.Height() > side) {
    rect.y0 += (rect.Height() - side) / 2;
    rect.y1 = rect.y0 + side;
  }
  return rect;
}

// The screen test and the measurement on smoothed pictures. The fine
// structure (less a smoothing of 16 pixels) of a screened plate moved by a vector of its screen's
// lattice stays alike (0.75 to 0.86 on ordered dithers and round dots of 4 to 19 pixels), moved
// otherwise it does not (-0.45 to 0.37; error diffusion and contone about 0); dithers of a finer
// period count their own lattice, so some whole moves count too and are measured again, which costs
// time and nothing else. The smoothing box of 24 pixels takes out screens of 4, 6, 8, 12 and 24
// pixels whole and others nearly; the picture's offset lies within half a screen cell of the
// lattice point (16 pixels reach screens of 32 pixels); the pictures must be alike to at least 0.5
// there.
constexpr double kLatticeLikeness = 0.5;
constexpr int kLatticeBox = 16;
constexpr int kOffScreenReach = 16;
constexpr int kOffScreenBox = 24;
// The smoothing of the second measurement, which must agree with the
// first within the answer's tolerance.
constexpr int kOffScreenCheckBox = 20;
constexpr double kOffScreenLikeness = 0.5;

// True when the offset (millimetres) is, in the main strip read over rect
// at res, a vector of the lattice of its fine structure: a halftone screen
// that stays on the sheet while the picture moves under it makes a peak at
// such a vector near the picture's offset, which tells nothing of the
// offset itself.
bool OnScreenLattice(const AlignStrips& strips, const Rectangle& rect, const double res[2],
                     double dx, double dy, TEXT_OUTPUT& log) {
  const int moveX = int(std::lround(dx * res[0])), moveY = int(std::lround(dy * res[1]));
  if (moveX == 0 && moveY == 0) return false;
  const double likeness = fineStructureLikeness(strips.main.data(), kAlignStripSide, rect.Width(),
                                                rect.Height(), moveX, moveY, kLatticeBox);
  if (likeness < kLatticeLikeness) return false;
  LogPrintf(log,
            "getImageInfo: Auto-align: (%d, %d) pixels moves the main plate's screen onto itself "
            "(%.2f): no offset",
            moveX, moveY, likeness);
  return true;
}

RegionMm Shrunk(const RegionMm& area, const double resolution[2]) {
  return RegionMm{area.x0 + 1.0 / resolution[0], area.y0 + 1.0 / resolution[1],
                  area.x1 - 1.0 / resolution[0], area.y1 - 1.0 / resolution[1]};
}

}  // namespace

std::optional<RegionMm> Measurement::AlignContent(AlignSides& sides) {
  std::optional<RegionMm> side[2];
  for (size_t k = 0; k < sides.channels.size(); ++k) {
    const InfoChannel& c = m_Channels[sides.channels[k]];
    AreaReader& reader = *sides.readers[k];
    std::pair<double, double> res = Resolution(c);
    reader.Configure(1, true, true, nullptr);
    std::optional<AreaPlacement> placement = reader.Placement(1);
    if (!placement || !(res.first > 0) || !(res.second > 0)) return std::nullopt;
    const Rectangle& a = placement->area;
    RegionMm extent{a.x0 / res.first, a.y0 / res.second, a.x1 / res.first, a.y1 / res.second};
    std::optional<RegionMm>& s = side[c.main ? 0 : 1];
    if (!s) {
      s = extent;
    } else {
      s = RegionMm{std::min(s->x0, extent.x0), std::min(s->y0, extent.y0),
                   std::max(s->x1, extent.x1), std::max(s->y1, extent.y1)};
    }
  }
  if (!side[0] || !side[1]) return std::nullopt;
  return intersectRegions(*side[0], *side[1]);
}

void Measurement::Align() {
  ImageRequest& r = m_Request;
  const RegionMm* region = m_Region ? &*m_Region : nullptr;
  std::vector<std::u16string> colourNames;
  for (const InfoChannel& c : m_Channels) colourNames.push_back(ChannelColourName(r, c));
  std::vector<std::u16string> names;
  for (int i = 0; i < m_MainCount; ++i) {
    for (size_t j = size_t(m_MainCount); j < m_Channels.size(); ++j) {
      if (SameNameNoCase(colourNames[size_t(i)], colourNames[j])) {
        names.push_back(colourNames[size_t(i)]);
        break;
      }
    }
  }
  bool useNames = !names.empty();
  bool blend = false;
  if (!useNames) {
    names.push_back(u"Composite");
    blend = m_Channels.size() > 2;
  }
  AlignStrips strips;
  try {
    strips.main.resize(kAlignStripBytes);
    strips.second.resize(kAlignStripBytes);
  } catch (const std::bad_alloc&) {
    // Without the strips there is nothing to align: no candidate.
    LogPrintf(m_Log, "getImageInfo: buffer allocation failed");
    return;
  }
  double alignRes[2] = {r.resX, r.resY};
  std::vector<AlignCandidate> candidates;
  for (const std::u16string& name : names) {
    LogPrintfW(m_Log, u"getImageInfo: Auto-align %s", name.c_str());
    // The channels read: every one when blending, else the first of each
    // image.
    AlignSides sides;
    sides.blend = blend;
    bool haveMain = false, haveSecond = false;
    double coarsest[2] = {0, 0};  // the lowest resolution of the plates read
    for (size_t i = 0; i < m_Channels.size(); ++i) {
      const InfoChannel& c = m_Channels[i];
      if (useNames && !SameNameNoCase(colourNames[i], name)) continue;
      if (!blend && (c.main ? haveMain : haveSecond)) continue;
      std::pair<double, double> res = Resolution(c);
      if (res.first > 0 && (coarsest[0] == 0 || res.first < coarsest[0])) coarsest[0] = res.first;
      if (res.second > 0 && (coarsest[1] == 0 || res.second < coarsest[1]))
        coarsest[1] = res.second;
      if (alignRes[0] == 0 && alignRes[1] == 0) {
        alignRes[0] = res.first;
        alignRes[1] = res.second;
        if (alignRes[0] == 0 && alignRes[1] == 0) {
          alignRes[0] = alignRes[1] = 50.0;
          LogPrintf(m_Log, "getImageInfo: Auto-align resolution from default: (%lf, %lf)",
                    alignRes[0], alignRes[1]);
        } else {
          LogPrintf(m_Log, "getImageInfo: Auto-align resolution from separation: (%lf, %lf)",
                    alignRes[0], alignRes[1]);
        }
      }
      sides.channels.push_back(i);
      sides.readers.push_back(Reader(c));
      (c.main ? haveMain : haveSecond) = true;
      if (!blend && haveMain && haveSecond) break;
    }
    // Read where both plates lie, inside one copy of the box.
    sides.content = AlignContent(sides);
    const double centre[2] = {(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2};
    const AlignWindow window = PlaceAlignWindow(centre, alignRes, region, sides.content);
    const bool usable = haveMain && haveSecond && UsableStrip(window.rect);
    if (usable) ReadAlignStrips(sides, window.rect, window.rect, alignRes, strips);
    {
      // The files show one request's strips: written together, after the
      // reads (which never wait for another request's alignment).
      MUTEX_LOCK guard(AlignmentLock());
      if (haveMain) writeAlignStrip(true, strips.main.data(), m_Log);
      if (haveSecond) writeAlignStrip(false, strips.second.data(), m_Log);
    }
    if (!usable) {
      LogPrintf(m_Log, haveMain && haveSecond
                           ? "getImageInfo: Auto-align skipped: the window holds too little of "
                             "both plates"
                           : "getImageInfo: Auto-align skipped");
      continue;
    }
    std::optional<std::pair<double, double>> found =
        FindInWindow(sides, window, alignRes, coarsest, strips);
    if (!found) continue;
    AlignCandidate candidate;
    candidate.dx = found->first;
    candidate.dy = found->second;
    candidate.name = name;
    candidates.push_back(candidate);
  }
  // With a box, candidates are compared modulo it (the strips repeat it).
  AlignRepeatBox box;
  if (region != nullptr) box = AlignRepeatBox{region->x1 - region->x0, region->y1 - region->y0};
  std::optional<AlignCandidate> chosen = chooseAlignCandidate(std::move(candidates), m_Log, box);
  if (chosen) m_Result.entries.push_back({chosen->name, 1, chosen->dx, chosen->dy});
}

std::optional<std::pair<double, double>> Measurement::FindInWindow(
    AlignSides& sides, const AlignWindow& window, const double res[2], const double plateRes[2],
    AlignStrips& strips, bool* offScreen) {
  const RegionMm* region = m_Region ? &*m_Region : nullptr;
  std::optional<std::pair<double, double>> found =
      CorrelateStrips(strips, window.rect.Width(), window.rect.Height());
  if (!found) {
    LogPrintf(m_Log, "getImageInfo: Calculate() failed");
    return std::nullopt;
  }
  AlignCandidate candidate;
  candidate.dx = found->first / res[0];
  candidate.dy = found->second / res[1];
  LogPrintf(m_Log, "getImageInfo: Calculate() result in mm: (%lf, %lf)", candidate.dx,
            candidate.dy);
  const bool coarser = plateRes[0] > res[0] * 1.001 || plateRes[1] > res[1] * 1.001;
  const bool finer = !coarser && (plateRes[0] * 1.001 < res[0] || plateRes[1] * 1.001 < res[1]) &&
                     plateRes[0] > 0 && plateRes[1] > 0;
  const bool onLattice =
      !coarser && !finer &&
      OnScreenLattice(strips, window.rect, res, candidate.dx, candidate.dy, m_Log);
  if (region != nullptr && !AgreesWithThePlainPlates(sides, window, res, candidate, strips))
    return std::nullopt;
  const std::vector<std::pair<double, double>> alternatives =
      WrapAlternatives(candidate.dx, candidate.dy, window.rect, res);
  // Offsets that differ by whole boxes are one (the strips repeat the box).
  auto near = [&](const std::pair<double, double>& a, const std::pair<double, double>& b,
                  double toleranceX, double toleranceY) {
    const double apartX =
        nearestRepeatOffset(a.first - b.first, region ? region->x1 - region->x0 : 0);
    const double apartY =
        nearestRepeatOffset(a.second - b.second, region ? region->y1 - region->y0 : 0);
    return std::fabs(apartX) <= toleranceX && std::fabs(apartY) <= toleranceY;
  };
  std::vector<std::pair<double, double>> kept;
  if (coarser) {
    // Each reading of the circular strip is checked at the plates'
    // resolution.
    for (const std::pair<double, double>& alternative : alternatives) {
      AlignCandidate checked = candidate;
      checked.dx = alternative.first;
      checked.dy = alternative.second;
      if (CheckAtPlateResolution(sides, *window.area, res, plateRes, checked, strips))
        kept.emplace_back(checked.dx, checked.dy);
    }
  } else if (finer) {
    // The window's pixels are parts of plate pixels: what it holds is
    // measured at the plates' own resolution about the same centre, over
    // more of the plates, and the window's reading must agree with it
    // within a plate pixel (a peak the screen's lattice alone makes in a
    // window of a few cells does not).
    const AlignWindow plate = PlaceAlignWindow(window.centre, plateRes, region, sides.content);
    if (!UsableStrip(plate.rect)) return std::nullopt;
    ReadAlignStrips(sides, plate.rect, plate.rect, plateRes, strips);
    bool platesOffScreen = false;
    std::optional<std::pair<double, double>> atPlates =
        FindInWindow(sides, plate, plateRes, plateRes, strips, &platesOffScreen);
    if (!atPlates) {
      LogPrintf(m_Log, "getImageInfo: Auto-align: no offset at the plates' resolution");
      return std::nullopt;
    }
    // Measured there on the smoothed pictures, the plates' peak was the
    // screen's, and so is the window's: the smoothed pictures answer.
    if (platesOffScreen) return atPlates;
    for (const std::pair<double, double>& alternative : alternatives) {
      if (near(alternative, *atPlates, std::max(1.0 / plateRes[0], 1.0 / res[0]),
               std::max(1.0 / plateRes[1], 1.0 / res[1])))
        kept.push_back(alternative);
    }
  } else if (onLattice) {
    // The peak may be the screen's: each reading is measured again on the
    // smoothed pictures.
    const double windowPixel[2] = {1.0 / res[0], 1.0 / res[1]};
    for (const std::pair<double, double>& alternative : alternatives) {
      std::optional<std::pair<double, double>> off = MeasureOffScreen(
          sides, *window.area, res, alternative.first, alternative.second, windowPixel, strips);
      if (off) kept.push_back(*off);
    }
    if (offScreen != nullptr) *offScreen = true;
  } else if (alternatives.size() == 1) {
    kept = alternatives;
  } else {
    // At the plates' resolution an offset near half the strip may be
    // either reading of it: each is measured with the second plate moved
    // by it, where the two show the same content, and is kept when the
    // rest found there is within a window pixel of none.
    for (const std::pair<double, double>& alternative : alternatives) {
      // Half the strip's side about the part's centre holds content
      // enough to tell, in a quarter of the time.
      const Rectangle mainRect =
          CutAbout(MovedMainRect(*window.area, res, alternative.first, alternative.second),
                   kAlignStripSide / 2);
      if (!UsableStrip(mainRect)) continue;
      std::optional<std::pair<double, double>> moved =
          MeasureMoved(sides, mainRect, res, alternative.first, alternative.second, strips);
      if (moved && near(*moved, alternative, 1.0 / res[0], 1.0 / res[1]))
        kept.push_back(alternative);
    }
  }
  if (kept.empty()) {
    LogPrintf(m_Log, "getImageInfo: Auto-align: no reading of the window holds: no offset");
    return std::nullopt;
  }
  for (const std::pair<double, double>& k : kept) {
    if (!near(k, kept.front(), 1.0 / res[0], 1.0 / res[1])) {
      LogPrintf(m_Log, "getImageInfo: Auto-align: (%lf, %lf) and (%lf, %lf) both hold: no offset",
                kept.front().first, kept.front().second, k.first, k.second);
      return std::nullopt;
    }
  }
  return kept.front();
}

bool Measurement::AgreesWithThePlainPlates(AlignSides& sides, const AlignWindow& window,
                                           const double alignRes[2],
                                           const AlignCandidate& candidate, AlignStrips& strips) {
  const RegionMm& box = *m_Region;
  std::optional<RegionMm> plainArea =
      alignReadArea(window.window, nullptr, sides.content ? &*sides.content : nullptr);
  const Rectangle plain =
      plainArea ? alignReadPixels(*plainArea, alignRes, kAlignStripSide) : Rectangle{};
  const Rectangle& boxRect = window.rect;
  // The box read the window itself: nothing else to compare with.
  if (!UsableStrip(plain) || (plain.x0 == boxRect.x0 && plain.y0 == boxRect.y0 &&
                              plain.x1 == boxRect.x1 && plain.y1 == boxRect.y1))
    return true;
  ReadAlignStrips(sides, plain, plain, alignRes, strips);
  std::optional<std::pair<double, double>> found =
      CorrelateStrips(strips, plain.Width(), plain.Height());
  if (!found) return true;
  const double dx = found->first / alignRes[0], dy = found->second / alignRes[1];
  const double apartX = nearestRepeatOffset(dx - candidate.dx, box.x1 - box.x0);
  const double apartY = nearestRepeatOffset(dy - candidate.dy, box.y1 - box.y0);
  if (std::fabs(apartX) <= 1.0 / alignRes[0] && std::fabs(apartY) <= 1.0 / alignRes[1]) return true;
  LogPrintf(m_Log, "getImageInfo: Auto-align: the plain plates answer (%lf, %lf): no offset", dx,
            dy);
  return false;
}

Rectangle Measurement::MovedMainRect(const RegionMm& area, const double res[2], double dx,
                                     double dy) {
  const RegionMm moved{area.x0 - dx, area.y0 - dy, area.x1 - dx, area.y1 - dy};
  return alignReadPixels(Shrunk(intersectRegions(area, moved), res), res, kAlignStripSide);
}

std::optional<std::pair<double, double>> Measurement::MeasureMoved(AlignSides& sides,
                                                                   const Rectangle& mainRect,
                                                                   const double res[2], double dx,
                                                                   double dy, AlignStrips& strips) {
  const int32_t moveX = int32_t(std::lround(dx * res[0]));
  const int32_t moveY = int32_t(std::lround(dy * res[1]));
  const Rectangle secondRect{mainRect.x0 + moveX, mainRect.y0 + moveY, mainRect.x1 + moveX,
                             mainRect.y1 + moveY};
  ReadAlignStrips(sides, mainRect, secondRect, res, strips);
  std::optional<std::pair<double, double>> rest =
      CorrelateStrips(strips, mainRect.Width(), mainRect.Height());
  if (!rest) return std::nullopt;
  return std::make_pair((moveX + rest->first) / res[0], (moveY + rest->second) / res[1]);
}

std::optional<std::pair<double, double>> Measurement::MeasureOffScreen(
    AlignSides& sides, const RegionMm& area, const double res[2], double dx, double dy,
    const double tolerance[2], AlignStrips& strips) {
  const int32_t moveX = int32_t(std::lround(dx * res[0]));
  const int32_t moveY = int32_t(std::lround(dy * res[1]));
  const Rectangle mainRect = CutAbout(MovedMainRect(area, res, dx, dy), kAlignStripSide / 2);
  if (!UsableStrip(mainRect)) return std::nullopt;
  const Rectangle secondRect{mainRect.x0 + moveX, mainRect.y0 + moveY, mainRect.x1 + moveX,
                             mainRect.y1 + moveY};
  ReadAlignStrips(sides, mainRect, secondRect, res, strips);
  const std::optional<std::pair<int, int>> rest =
      bestSmoothedMove(strips.main.data(), strips.second.data(), kAlignStripSide, mainRect.Width(),
                       mainRect.Height(), kOffScreenReach, kOffScreenBox, kOffScreenLikeness);
  if (!rest) {
    LogPrintf(m_Log, "getImageInfo: Auto-align: no offset on the smoothed pictures");
    return std::nullopt;
  }
  const std::pair<double, double> off{(moveX + rest->first) / res[0],
                                      (moveY + rest->second) / res[1]};
  LogPrintf(m_Log, "getImageInfo: Auto-align: on the smoothed pictures (%lf, %lf)", off.first,
            off.second);
  // What is left of the screen pulls the peak towards its lattice, by an
  // amount that changes with the smoothing: an answer that moves farther
  // than the tolerance when the pictures are smoothed a little less is
  // not known that well.
  const int within = int(std::floor(std::min(tolerance[0] * res[0], tolerance[1] * res[1]) + 1e-9));
  if (!bestSmoothedMoveNear(strips.main.data(), strips.second.data(), kAlignStripSide,
                            mainRect.Width(), mainRect.Height(), kOffScreenReach,
                            kOffScreenCheckBox, *rest, within)) {
    LogPrintf(m_Log,
              "getImageInfo: Auto-align: the smoothed pictures do not hold the offset to a "
              "window pixel: no offset");
    return std::nullopt;
  }
  return off;
}

bool Measurement::CheckAtPlateResolution(AlignSides& sides, const RegionMm& area,
                                         const double alignRes[2], const double plateRes[2],
                                         AlignCandidate& candidate, AlignStrips& strips) {
  const double fine[2] = {std::max(alignRes[0], plateRes[0]), std::max(alignRes[1], plateRes[1])};
  const double windowPixel[2] = {1.0 / alignRes[0], 1.0 / alignRes[1]};
  auto apart = [&](const std::pair<double, double>& a, double dx, double dy) {
    return std::fabs(a.first - dx) > 1.0 / alignRes[0] ||
           std::fabs(a.second - dy) > 1.0 / alignRes[1];
  };
  bool offScreen = false;  // measured on the smoothed pictures
  // Takes what the plates' resolution measured: false without a clear
  // peak; within a window pixel the window's own measurement stands,
  // farther the plates' resolution answers. A measurement on the smoothed
  // pictures always answers: the window's peak was then the screen's, and
  // tells nothing of the picture's offset, however near it lies.
  auto adopt = [&](const std::optional<std::pair<double, double>>& at, const Rectangle& read) {
    if (!at) {
      LogPrintf(m_Log, "getImageInfo: Auto-align: no clear peak at the plate's resolution");
      return false;
    }
    LogPrintf(m_Log, "getImageInfo: Auto-align: at the plate's resolution (%lf, %lf)", at->first,
              at->second);
    std::pair<double, double> found = *at;
    if (OnScreenLattice(strips, read, fine, at->first, at->second, m_Log)) {
      std::optional<std::pair<double, double>> off =
          MeasureOffScreen(sides, area, fine, at->first, at->second, windowPixel, strips);
      if (!off) return false;
      found = *off;
      offScreen = true;
    }
    if (offScreen || apart(found, candidate.dx, candidate.dy)) {
      candidate.dx = found.first;
      candidate.dy = found.second;
    }
    return true;
  };
  // Both windows at the same place, a plate pixel in from the area's
  // edges: among offsets that show alike (content that repeats along the
  // offset has a peak at each repeat, and the window's measurement may
  // have taken any of them) the one nearest zero has the most content
  // behind it.
  const Rectangle same = alignReadPixels(Shrunk(area, fine), fine, kAlignStripSide);
  const int32_t quarter = kAlignStripSide / 4;
  const int32_t moveX = int32_t(std::lround(candidate.dx * fine[0]));
  const int32_t moveY = int32_t(std::lround(candidate.dy * fine[1]));
  if (std::abs(moveX) <= quarter && std::abs(moveY) <= quarter) {
    if (!UsableStrip(same)) return true;
    return adopt(MeasureMoved(sides, same, fine, 0, 0, strips), same);
  }
  // A larger offset: the main plate where the second shows the same
  // content inside the area, the second's window moved by the offset to
  // the nearest plate pixel.
  const Rectangle mainRect = MovedMainRect(area, fine, candidate.dx, candidate.dy);
  if (!UsableStrip(mainRect)) return true;
  if (!adopt(MeasureMoved(sides, mainRect, fine, candidate.dx, candidate.dy, strips), mainRect))
    return false;
  // Within 3/8 of the window the windows at the same place must find it
  // too: a clear peak elsewhere, or none, means the plates show two
  // offsets alike (a repeat nearer zero), and neither is the answer.
  // Farther, that window holds too little of the content to tell.
  const int32_t reach = kAlignStripSide * 3 / 8;
  if (!offScreen && UsableStrip(same) && std::abs(moveX) <= reach && std::abs(moveY) <= reach) {
    std::optional<std::pair<double, double>> near = MeasureMoved(sides, same, fine, 0, 0, strips);
    if (!near || apart(*near, candidate.dx, candidate.dy)) {
      LogPrintf(m_Log, "getImageInfo: Auto-align: not found alike nearer zero: no offset");
      return false;
    }
  }
  return true;
}

}  // namespace

void getImageInfo(ImageRequest& request, ImageInfoResult& result, int mirrorMode,
                  ImageFilePool& pool, TEXT_OUTPUT& log, const AreaReaderFactory& factory) {
  Measurement(request, result, mirrorMode, pool, log, factory).Run();
}
