// SingleImageReader: reads areas of one channel as grey or bit data (see
// AreaReader in image_reader.h), through an ImageCache of its own that
// holds only that channel. Lives for one analysis or export call and is
// used by one thread. Its reads carry no render start, so they never time
// out.
#pragma once

#include <memory>
#include <optional>

#include "imagecache/render/image_reader.h"

class ImageCache;

class SingleImageReader : public AreaReader {
 public:
  // Adds the channel to a new cache over the pool (file selection errors
  // pass on).
  SingleImageReader(ImageFilePool& pool, const ImageChannel& channel, const double offset[2],
                    int imageFlags, const double mirrorAxis[2], const double distortion[2]);
  ~SingleImageReader() override;
  SingleImageReader(const SingleImageReader&) = delete;
  SingleImageReader& operator=(const SingleImageReader&) = delete;

  RasterLayout Layout() override;
  void Configure(int zoom, bool outsideValue, bool eightBit, const double* resolution) override;
  int AreaLayout(RasterLayout& out, const Rectangle* rect) override;
  bool ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0, double regionX1,
                        double regionY1, uint8_t* out) override;
  int ReadArea(const Rectangle& rect, uint8_t* out) override;
  std::optional<AreaPlacement> Placement(int zoom) override;
  std::optional<Rectangle> RepeatBox(double regionX0, double regionY0, double regionX1,
                                     double regionY1) override;

  ImageCache& Cache() { return *m_Cache; }
  int Image() const { return m_Image; }

 private:
  std::unique_ptr<ImageCache> m_Cache;
  int m_Image = -1;
  std::optional<std::pair<double, double>> m_Resolution;
};
