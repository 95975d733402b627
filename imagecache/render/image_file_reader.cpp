// IMAGEFILEREADER and its factory.
#include "imagecache/render/image_file_reader.h"

#include <new>

#include "foundation/log_file.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/render/layer_compositor.h"
#include "imagecache/render/resample_buffer.h"

// Builds the cache first, then the resampler on the cache, then the compositor on both. Member
// initialisers run in declaration order, which the header keeps equal to this order, so every
// reference passed in is to an object already built.
IMAGEFILEREADER::IMAGEFILEREADER(ImageFilePool& pool, int sequence)
    : m_Cache(std::make_unique<ImageCache>(pool, pool.Clock())),
      m_Resampler(std::make_unique<ResampleBuffer>(*m_Cache)),
      m_Compositor(std::make_unique<LayerCompositor>(*m_Cache, *m_Resampler)),
      m_Sequence(sequence) {}

// Released in the reverse of building order, compositor first, so neither the compositor nor the
// resampler outlives the cache it was given.
IMAGEFILEREADER::~IMAGEFILEREADER() {
  m_Compositor.reset();
  m_Resampler.reset();
  m_Cache.reset();
}

void IMAGEFILEREADER::Cancel(int sequence) {
  // A sequence of -1 cancels this reader whatever its number; any other number that is not this
  // reader's is ignored.
  if (sequence != -1 && sequence != m_Sequence) return;
  LogPrintf(g_Log, "Cancelling IMAGEFILEREADER");
  m_Cache->Cancel();
}

// These setters pass their values straight to the compositor or its ink table, without checks
// here.
void IMAGEFILEREADER::SetColourModel(int preset) { m_Compositor->Inks().LoadPreset(preset); }
void IMAGEFILEREADER::SetOverprintColour(uint32_t colour) {
  m_Compositor->SetOverprintColour(colour);
}
void IMAGEFILEREADER::SetHc0(uint32_t colour) { m_Compositor->SetHc0(colour); }
void IMAGEFILEREADER::SetHc1(uint32_t colour) { m_Compositor->SetHc1(colour); }
void IMAGEFILEREADER::SetDLevel(double percent) { m_Compositor->SetDLevel(percent); }
void IMAGEFILEREADER::SetDType(int dtype) { m_Compositor->SetDType(dtype); }
void IMAGEFILEREADER::SetDMode(int dmode) { m_Compositor->SetDMode(dmode); }
void IMAGEFILEREADER::SetSingleSepBlack(int value) { m_Compositor->SetSingleSepBlack(value); }

RasterLayout IMAGEFILEREADER::SetView(double resolutionX, double resolutionY, uint32_t background,
                                      bool inverted, int pixelSize) {
  return m_Compositor->SetView(resolutionX, resolutionY, background, inverted, pixelSize);
}

void IMAGEFILEREADER::SetResampleKind(int kind) { m_Resampler->SetKind(kind); }

uint64_t IMAGEFILEREADER::SetSeparationMask(uint32_t low, uint32_t high) {
  // high fills the upper 32 bits, so low 0x5 with high 0x1 gives 0x100000005. Every later ReadArea
  // and ReadAreaInRegion renders with this mask.
  m_Mask = (uint64_t(high) << 32) | low;
  return m_Mask;
}

void IMAGEFILEREADER::AreaLayout(RasterLayout& out, const Rectangle* rect) {
  m_Compositor->AreaLayout(out, rect);
}

std::pair<double, double> IMAGEFILEREADER::MasterResolution() {
  // Returns the first two values of the cache's first resolution as the pair.
  const double* first = m_Cache->FirstResolution();
  return {first[0], first[1]};
}

const INK_COLOURS& IMAGEFILEREADER::InkColours() { return m_Compositor->Inks(); }

int IMAGEFILEREADER::ReadArea(const Rectangle& rect, uint8_t* out, bool highQuality,
                              std::optional<uint32_t> renderStart) {
  return m_Compositor->Render(m_Mask, rect, out, highQuality, renderStart);
}

int IMAGEFILEREADER::ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0,
                                      double regionX1, double regionY1, uint8_t* out,
                                      bool highQuality, std::optional<uint32_t> renderStart) {
  // The region holds only for this read, also when it throws.
  struct RegionScope {
    ImageCache& cache;
    ~RegionScope() { cache.ClearRegion(); }
  };
  int quality;
  {
    // The region is set before the guard exists, so the guard clears it only once setting it has
    // returned.
    m_Cache->SetRegion(regionX0, regionY0, regionX1, regionY1);
    RegionScope scope{*m_Cache};
    quality = m_Compositor->Render(m_Mask, rect, out, highQuality, renderStart);
  }
  // Checked after the guard has cleared the region, so a cancelled read throws with the region
  // already gone, even when Render itself returned normally.
  if (m_Cache->Cancelled()) m_Cache->ThrowCancelled();
  return quality;
}

void IMAGEFILEREADER::AddChannel(const ImageChannel& channel, int order, int layerFlags,
                                 const SeparationRecord* separation, const double offset[2],
                                 int imageFlags, const double mirrorAxis[2],
                                 const double distortion[2]) {
  m_Compositor->AddChannel(channel, order, layerFlags, separation, offset, imageFlags, mirrorAxis,
                           distortion);
}

void IMAGEFILEREADER::AddMatchedChannel(const ImageChannel& channel, int order, int layerFlags,
                                        const SeparationRecord* separation, const double offset[2],
                                        int imageFlags, const double mirrorAxis[2],
                                        const double distortion[2]) {
  m_Compositor->AddMatchedChannel(channel, order, layerFlags, separation, offset, imageFlags,
                                  mirrorAxis, distortion);
}

std::unique_ptr<IMAGEREADER> createImageFileReader(ImageFilePool& pool, int sequence) {
  std::unique_ptr<IMAGEREADER> reader;
  try {
    reader = std::make_unique<IMAGEFILEREADER>(pool, sequence);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  LogPrintf(g_Log, "Created IMAGEFILEREADER with sequence number %d", sequence);
  return reader;
}
