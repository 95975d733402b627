// LayerCompositor: layers, view geometry and the rendering of one band.
#include "imagecache/render/layer_compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/render/overlay_renderer.h"
#include "imagecache/render/resample_buffer.h"

LayerCompositor::LayerCompositor(ImageCache& cache, ResampleBuffer& resampler)
    : m_Cache(cache), m_Resampler(resampler) {}

LayerCompositor::~LayerCompositor() = default;

// Inserts before the first layer whose order is strictly larger, so layers of equal order keep the
// order they were added in: with orders 1, 3, 3, a new 3 goes last and a new 2 goes second.
void LayerCompositor::Insert(std::unique_ptr<CompositeLayer> layer) {
  auto at = std::find_if(m_Layers.begin(), m_Layers.end(),
                         [&](const auto& l) { return l->order > layer->order; });
  m_Layers.insert(at, std::move(layer));
}

void LayerCompositor::AddChannel(const ImageChannel& channel, int order, int flags,
                                 const SeparationRecord* separation, const double offset[2],
                                 int imageFlags, const double mirrorAxis[2],
                                 const double distortion[2]) {
  // The cache image is added before the layer is built, so a file selection error thrown here
  // leaves the layer list unchanged.
  const int image = m_Cache.AddImage(channel, offset, imageFlags, mirrorAxis, distortion);
  auto layer = std::make_unique<CompositeLayer>();
  layer->mainImage = image;
  layer->order = order;
  layer->flags = flags;
  // Both the colour and the file name come from the caller's record when one is given, else from
  // the channel's own separation.
  layer->separation.CopyColour(separation != nullptr ? *separation : channel.Separation());
  const SeparationRecord& from = separation != nullptr ? *separation : channel.Separation();
  layer->separation.SetFileName(from.FileName());
  Insert(std::move(layer));
}

void LayerCompositor::AddMatchedChannel(const ImageChannel& channel, int order, int flags,
                                        const SeparationRecord* separation, const double offset[2],
                                        int imageFlags, const double mirrorAxis[2],
                                        const double distortion[2]) {
  // The image is added to the cache whether it pairs or not; when it pairs, order and flags are
  // not used.
  const int image = m_Cache.AddImage(channel, offset, imageFlags, mirrorAxis, distortion);
  const SeparationRecord& sep = separation != nullptr ? *separation : channel.Separation();
  for (auto& layer : m_Layers) {
    // Layers that already hold a second image are skipped, so each layer takes at most one. This
    // includes second-only layers made below.
    if (layer->secondImage != -1) continue;
    if (sep.Matches(layer->separation, m_Inks)) {
      layer->secondImage = image;
      return;
    }
  }
  auto layer = std::make_unique<CompositeLayer>();
  layer->mainImage = -1;
  layer->secondImage = image;
  layer->order = order;
  layer->flags = flags;
  layer->separation.CopyColour(sep);
  layer->separation.SetFileName(sep.FileName());
  Insert(std::move(layer));
}

RasterLayout LayerCompositor::SetView(double resolutionX, double resolutionY, uint32_t background,
                                      bool inverted, int pixelSize) {
  // Checked before any state changes, so a rejected size leaves the previous view in place.
  if (pixelSize != 3 && pixelSize != 4) throw ERROR_STRING("Unsupported pixel size %d", pixelSize);
  m_Resampler.SetOutput(resolutionX, resolutionY, false, inverted);
  m_Background = background & 0xFFFFFF;
  m_PixelSize = pixelSize;
  // The whole image at zoom 1, scaled to the output resolution.
  m_Cache.SetZoom(1, 1);
  RasterLayout area;
  m_Cache.OutputLayout(area, nullptr);
  const double* first = m_Cache.FirstResolution();
  if (first[0] > 0 && first[1] > 0) {
    // Scaled by output over first-file resolution: 1000 pixels at 40 dots/mm shown at 10 dots/mm
    // gives 250.
    area.width = int32_t(std::lround(area.width * resolutionX / first[0]));
    area.height = int32_t(std::lround(area.height * resolutionY / first[1]));
  } else {
    // Without a usable first resolution the view is empty, and Render then returns 0 for every
    // rect.
    area.width = 0;
    area.height = 0;
  }
  area.linesPerBlock = area.height;
  m_AreaLayout = area;
  RasterLayout view = area;
  view.depth = kDepthRGB;
  view.interleave = kInterleavePixels;
  view.samples = 3;
  view.bytesPerLine = int32_t(int64_t(pixelSize) * view.width);
  m_ViewLayout = view;
  return view;
}

void LayerCompositor::AreaLayout(RasterLayout& out, const Rectangle* rect) const {
  out = m_ViewLayout;
  if (rect != nullptr) {
    // A rect with negative extent becomes an empty area rather than an error.
    out.width = std::max(rect->Width(), 0);
    out.height = std::max(rect->Height(), 0);
    out.linesPerBlock = out.height;
  }
  const int64_t bytes = int64_t(m_PixelSize) * out.width;
  // For example, 1000 pixels at pixel size 4 give 4000 bytes; a line too long for int32 throws
  // before out.bytesPerLine is set.
  if (bytes > INT32_MAX) throw ERROR_STRING("Line of %d pixels is too long", out.width);
  out.bytesPerLine = int32_t(bytes);
}

void LayerCompositor::FillBackground(uint8_t* out, const RasterLayout& area,
                                     uint32_t colour) const {
  // Colours are 0x00BBGGRR, so red is the low byte.
  const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
  for (int y = 0; y < area.height; ++y) {
    uint8_t* line = out + size_t(y) * size_t(area.bytesPerLine);
    if (m_PixelSize == 4) {
      for (int x = 0; x < area.width; ++x) {
        line[4 * x] = b;
        line[4 * x + 1] = g;
        line[4 * x + 2] = r;
        line[4 * x + 3] = 0;
      }
    } else {
      for (int x = 0; x < area.width; ++x) {
        line[3 * x] = r;
        line[3 * x + 1] = g;
        line[3 * x + 2] = b;
      }
    }
  }
}

int LayerCompositor::RenderLayer(int image, const Rectangle& rect, uint8_t* out, bool highQuality) {
  return ::RenderLayer(m_Resampler, image, rect, out, highQuality);
}

// Mask bit k selects the layer at position k in the sorted list, not the layer whose order is k.
// Only the first 64 layers can be selected.
int LayerCompositor::Render(uint64_t mask, const Rectangle& rect, uint8_t* out, bool highQuality,
                            std::optional<uint32_t> renderStart) {
  // 1. The time limit of high-quality reads counts from the render start.
  if (renderStart) {
    m_Cache.SetRenderStart(*renderStart);
  } else {
    m_Cache.ClearRenderStart();
  }
  // 2. The area.
  RasterLayout area;
  AreaLayout(area, &rect);
  if (area.width <= 0 || area.height <= 0) return 0;

  // 3. Selected layers.
  std::vector<const CompositeLayer*> selected;
  for (size_t k = 0; k < m_Layers.size() && k < 64; ++k)
    if ((mask >> k) & 1) selected.push_back(m_Layers[k].get());
  // One selected layer with SingleSepBlack set is drawn as black ink on white, whatever the
  // background and ink colours.
  const bool singleBlack = selected.size() == 1 && m_SingleSepBlack != 0;
  const uint32_t background = singleBlack ? 0xFFFFFF : m_Background;

  // 4. Background.
  FillBackground(out, area, background);

  // 5. What is shown, and how many planes.
  const bool difference = m_DMode >= kDifferenceColour && m_DMode <= kDifferenceWhite;
  // Switching automatic resampling to averaging stays in the resampler after this call.
  if (difference && m_Resampler.Kind() == kResampleAuto) m_Resampler.SetKind(3);
  std::vector<const CompositeLayer*> shown;
  int mainCount = 0;
  int secondCount = 0;
  for (const CompositeLayer* layer : selected) {
    // With dmode kShowMain or kShowSecond, layers lacking that image are left out entirely.
    if (m_DMode == kShowMain && layer->mainImage < 0) continue;
    if (m_DMode == kShowSecond && layer->secondImage < 0) continue;
    shown.push_back(layer);
    // Example in difference mode: A (main and second), B (main only) and C (second only) give
    // mainCount 2 (A, B) and secondCount 2 (A, C). Outside difference mode every shown layer
    // counts as one main plane.
    if (!difference || layer->mainImage >= 0) ++mainCount;
    if (difference && (layer->secondImage >= 0 || layer->mainImage < 0)) ++secondCount;
  }

  // 6. One area-sized 8-bit plane per counted layer: main planes first.
  const int64_t planeBytes = int64_t(area.width) * area.height;
  const int64_t total = planeBytes * (mainCount + secondCount);
  // Checked before resizing, so an oversized band throws without allocating.
  if (total > INT32_MAX) throw ERROR_STRING("Band of %lld bytes is too large", (long long)total);
  // Every plane byte is written by its read (or its outside fill), so the
  // band is only grown, never cleared.
  if (m_Band.size() < size_t(total)) m_Band.resize(size_t(total));
  uint8_t* const band = m_Band.data();

  // 7. The renderer.
  bool firstFileOneBit = false;
  if (m_Cache.ImageCount() > 0) {
    const ImageFileEntry* entry = m_Cache.Image(0).file;
    firstFileOneBit = entry != nullptr && entry->Reader() != nullptr &&
                      entry->Reader()->Layout().depth == kDepthOneBit;
  }
  // The black mask is used only with exactly one main plane, SingleSepBlack 2, and a first cache
  // image whose file is 1-bit.
  const bool blackMask = mainCount == 1 && m_SingleSepBlack == 2 && firstFileOneBit;
  ColorOverlayRenderer colour(mainCount, m_Overprint, background, blackMask);
  std::unique_ptr<DifferenceOverlayRenderer> diff;
  if (difference)
    diff = std::make_unique<DifferenceOverlayRenderer>(mainCount, secondCount, colour, 4 - m_DMode,
                                                       m_Hc0, m_Hc1, m_DLevel, m_DType);

  // 8. Read the layers into their planes.
  int quality = 0;
  int nextMain = 0;
  int nextSecond = 0;
  auto mainPlane = [&](int i) { return band + planeBytes * i; };
  auto secondPlane = [&](int i) { return band + planeBytes * (mainCount + i); };
  for (const CompositeLayer* layer : shown) {
    // A second-only layer gets a second plane paired with -1. The difference renderer ORs such
    // planes straight into its marks.
    if (difference && layer->mainImage < 0) {
      const int s = nextSecond++;
      quality =
          std::max(quality, RenderLayer(layer->secondImage, rect, secondPlane(s), highQuality));
      diff->AddPair(s, -1);
      continue;
    }
    // Outside difference mode, a second-only layer shows its second image in a main plane.
    const int image = m_DMode == kShowSecond
                          ? layer->secondImage
                          : (layer->mainImage >= 0 ? layer->mainImage : layer->secondImage);
    // Main and second indices are handed out in the same order as the counting loop, so they never
    // exceed mainCount or secondCount.
    const int j = nextMain++;
    quality = std::max(quality, RenderLayer(image, rect, mainPlane(j), highQuality));
    const uint32_t display = singleBlack ? 0 : m_Inks.EntryToDisplay(layer->separation);
    colour.AddSeparation(j, display, layer->separation.mixMode);
    if (difference && layer->secondImage >= 0) {
      const int s = nextSecond++;
      quality =
          std::max(quality, RenderLayer(layer->secondImage, rect, secondPlane(s), highQuality));
      diff->AddPair(s, j);
    }
  }

  // 9. Colour the planes into the output.
  OverlayRenderer& renderer = diff ? static_cast<OverlayRenderer&>(*diff) : colour;
  // Planes are packed back to back: the line stride is the width and the plane stride is width x
  // height.
  renderer.SetOutput(band, area.width, area.height, area.width, planeBytes);
  if (m_PixelSize == 4) {
    // The renderer's channel 0 is red (the colour's low byte), so for B, G, R, 0 pixels it writes
    // at byte 2.
    renderer.Render(out + 2, out + 1, out, 4, area.bytesPerLine);
  } else {
    renderer.Render(out, out + 1, out + 2, 3, area.bytesPerLine);
  }

  // 10. A cancel that came during the band.
  if (m_Cache.Cancelled()) m_Cache.ThrowCancelled();
  // This is the coarsest quality of any layer read in this band.
  return quality;
}
