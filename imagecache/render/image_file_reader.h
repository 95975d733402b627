// IMAGEFILEREADER: the renderer of one preview or pixel request (see
// IMAGEREADER in image_reader.h). It holds its own ImageCache over the
// process's image-file pool (counting the high-quality limit on the pool's
// clock), a ResampleBuffer over that cache and the LayerCompositor, the
// request's sequence number and the separation mask.
//
// Threads: Cancel may come from any thread while another thread reads (it
// only sets the cache's flag and wakes its wait); everything else runs on
// the thread that owns the renderer.
#pragma once

#include <memory>

#include "imagecache/render/image_reader.h"

class ImageCache;
class LayerCompositor;
class ResampleBuffer;

class IMAGEFILEREADER : public IMAGEREADER {
 public:
  IMAGEFILEREADER(ImageFilePool& pool, int sequence);
  // Destroys the compositor, the resampler, then the cache.
  ~IMAGEFILEREADER() override;
  IMAGEFILEREADER(const IMAGEFILEREADER&) = delete;
  IMAGEFILEREADER& operator=(const IMAGEFILEREADER&) = delete;

  void Cancel(int sequence) override;
  void SetColourModel(int preset) override;
  void SetOverprintColour(uint32_t colour) override;
  void SetHc0(uint32_t colour) override;
  void SetHc1(uint32_t colour) override;
  void SetDLevel(double percent) override;
  void SetDType(int dtype) override;
  void SetDMode(int dmode) override;
  void SetSingleSepBlack(int value) override;
  RasterLayout SetView(double resolutionX, double resolutionY, uint32_t background, bool inverted,
                       int pixelSize) override;
  void SetResampleKind(int kind) override;
  uint64_t SetSeparationMask(uint32_t low, uint32_t high) override;
  void AreaLayout(RasterLayout& out, const Rectangle* rect) override;
  std::pair<double, double> MasterResolution() override;
  const INK_COLOURS& InkColours() override;
  int ReadArea(const Rectangle& rect, uint8_t* out, bool highQuality,
               std::optional<uint32_t> renderStart) override;
  int ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0, double regionX1,
                       double regionY1, uint8_t* out, bool highQuality,
                       std::optional<uint32_t> renderStart) override;
  void AddChannel(const ImageChannel& channel, int order, int layerFlags,
                  const SeparationRecord* separation, const double offset[2], int imageFlags,
                  const double mirrorAxis[2], const double distortion[2]) override;
  void AddMatchedChannel(const ImageChannel& channel, int order, int layerFlags,
                         const SeparationRecord* separation, const double offset[2], int imageFlags,
                         const double mirrorAxis[2], const double distortion[2]) override;

  int Sequence() const { return m_Sequence; }
  uint64_t SeparationMask() const { return m_Mask; }
  ImageCache& Cache() { return *m_Cache; }
  LayerCompositor& Compositor() { return *m_Compositor; }
  ResampleBuffer& Resampler() { return *m_Resampler; }

 private:
  // Declared in construction order; destroyed in reverse.
  std::unique_ptr<ImageCache> m_Cache;
  std::unique_ptr<ResampleBuffer> m_Resampler;
  std::unique_ptr<LayerCompositor> m_Compositor;
  const int m_Sequence;
  uint64_t m_Mask = ~uint64_t(0);
};
