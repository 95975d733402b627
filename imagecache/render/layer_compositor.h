// LayerCompositor: the part of an IMAGEFILEREADER that turns the selected
// separations of a request into one RGB band. Each layer is one separation
// of the main image set, optionally paired with the matching separation of
// the second image set; layers are read through the ResampleBuffer at the
// output resolution into 8-bit planes, and an overlay renderer colours the
// planes into the band (separation colours, or difference marks).
//
// Owned by its IMAGEFILEREADER together with the cache and the resampler it
// uses (both must outlive it); every operation runs on the thread that owns
// the renderer. A cancel from another thread reaches the cache only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/colours.h"
#include "imagecache/render/rectangle.h"
#include "imagefiles/core/image_file.h"
#include "imagefiles/core/raster_layout.h"

class ImageCache;
class ImageChannel;
class ResampleBuffer;

// One layer: the cache image of its main-set channel and of its paired
// second-set channel (-1 for none), its request order, flags and separation.
struct CompositeLayer {
  int mainImage = -1;
  int order = 0;
  int flags = 0;
  int secondImage = -1;
  SeparationRecord separation;
};

// dmode values: what a render shows.
enum CompositorMode : int {
  kShowMain = 0,
  kShowSecond = 1,
  kDifferenceColour = 2,     // marks over the colour rendering
  kDifferenceLightened = 3,  // marks over a lightened colour rendering
  kDifferenceWhite = 4       // marks on white
};

class LayerCompositor {
 public:
  LayerCompositor(ImageCache& cache, ResampleBuffer& resampler);
  ~LayerCompositor();
  LayerCompositor(const LayerCompositor&) = delete;
  LayerCompositor& operator=(const LayerCompositor&) = delete;

  // Adds the channel to the cache and a layer for it, placed before the
  // first layer of a larger order. separation: the caller's record, or null
  // for the channel's own. The cache's exceptions (file selection) pass on.
  void AddChannel(const ImageChannel& channel, int order, int flags,
                  const SeparationRecord* separation, const double offset[2], int imageFlags,
                  const double mirrorAxis[2], const double distortion[2]);
  // Adds a second-set channel: it pairs with the first layer (in layer
  // order) without a second image whose separation matches (colour-name
  // matching at the process-wide level with these ink colours); without a
  // match it becomes a layer of its own (no main image).
  void AddMatchedChannel(const ImageChannel& channel, int order, int flags,
                         const SeparationRecord* separation, const double offset[2], int imageFlags,
                         const double mirrorAxis[2], const double distortion[2]);

  // Output resolution (dots per mm), background colour, inversion and pixel
  // size (3: R, G, B; 4: B, G, R, 0). Returns the view layout: the image at
  // the output resolution as RGB, pixel size x width bytes per line.
  RasterLayout SetView(double resolutionX, double resolutionY, uint32_t background, bool inverted,
                       int pixelSize);
  // The view layout cut to rect (when given); pixel size x width bytes per
  // line.
  void AreaLayout(RasterLayout& out, const Rectangle* rect) const;

  // Renders rect of the layers selected by mask (bit k = layer k) into out
  // (AreaLayout(rect) bytes). renderStart: the tick at which the request
  // began rendering (high-quality reads give up 3000 ms after it). Returns
  // the quality (the largest of the layers read). Throws CANCELED_EXCEPTION
  // when the cache was cancelled meanwhile, and the cache's file errors.
  int Render(uint64_t mask, const Rectangle& rect, uint8_t* out, bool highQuality,
             std::optional<uint32_t> renderStart);
  // One layer's cache image into an 8-bit plane, with the high-quality
  // fallback (see RenderLayer in resample_buffer.h).
  int RenderLayer(int image, const Rectangle& rect, uint8_t* out, bool highQuality);

  void SetOverprintColour(uint32_t colour) { m_Overprint = colour; }
  void SetHc0(uint32_t colour) { m_Hc0 = colour; }
  void SetHc1(uint32_t colour) { m_Hc1 = colour; }
  void SetDLevel(double percent) { m_DLevel = percent; }
  void SetDType(int dtype) { m_DType = dtype; }
  void SetDMode(int dmode) { m_DMode = dmode; }
  void SetSingleSepBlack(int value) { m_SingleSepBlack = value; }
  INK_COLOURS& Inks() { return m_Inks; }
  const INK_COLOURS& Inks() const { return m_Inks; }

  int LayerCount() const { return int(m_Layers.size()); }
  const CompositeLayer& Layer(int k) const { return *m_Layers[size_t(k)]; }
  uint32_t Background() const { return m_Background; }
  int PixelSize() const { return m_PixelSize; }
  int DMode() const { return m_DMode; }

 private:
  void Insert(std::unique_ptr<CompositeLayer> layer);
  void FillBackground(uint8_t* out, const RasterLayout& area, uint32_t colour) const;

  ImageCache& m_Cache;
  ResampleBuffer& m_Resampler;
  uint32_t m_Background = 0xFFFFFF;
  int m_SingleSepBlack = 0;
  int m_PixelSize = 3;
  uint32_t m_Overprint = 0xFFFFFF;
  std::vector<uint8_t> m_Band;
  uint32_t m_Hc0 = 0xFF0000;  // the request's defaults
  uint32_t m_Hc1 = 0x0000FF;
  double m_DLevel = 0.0;
  int m_DType = 0;
  RasterLayout m_AreaLayout;
  RasterLayout m_ViewLayout;
  std::vector<std::unique_ptr<CompositeLayer>> m_Layers;
  int m_DMode = kShowMain;
  INK_COLOURS m_Inks;
};
