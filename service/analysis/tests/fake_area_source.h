// A reader that serves areas of an image held in memory: one-bit pixels
// (true = dot) read at zoom 1 as packed bits, at zoom z > 1 as bytes of the
// z x z box averages (0..255, rounded) over the box's pixels that lie in the
// image, as the image cache averages a box that the image's edge cuts.
// Pixels (and boxes) outside the image read as the configured outside
// value. It records every read.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "service/analysis/analysis_area.h"

class FakeAreaSource : public AreaReader {
 public:
  FakeAreaSource(int width, int height, std::function<int(int, int)> pixel, bool contone = false)
      : m_Width(width), m_Height(height), m_Pixel(std::move(pixel)), m_Contone(contone) {}

  RasterLayout Layout() override {
    RasterLayout layout;
    layout.depth = m_EightBit ? kDepthGrey : kDepthOneBit;
    return layout;
  }
  void Configure(int zoom, bool outside, bool eightBit, const double*) override {
    m_Zoom = zoom;
    m_Outside = outside ? 255 : 0;
    m_EightBit = eightBit || m_Contone;
  }
  int AreaLayout(RasterLayout& layout, const Rectangle* area) override {
    layout = Layout();
    const Rectangle& rect = *area;
    int width = rect.x1 - rect.x0;
    layout.width = width;
    layout.bytesPerLine = m_EightBit ? (width + 3) / 4 * 4 : (width + 31) / 32 * 4;
    return layout.bytesPerLine;
  }
  int ReadArea(const Rectangle& rect, uint8_t* out) override {
    Read(rect, false, out);
    return 0;
  }
  bool ReadAreaInRegion(const Rectangle& rect, double, double, double, double,
                        uint8_t* out) override {
    Read(rect, true, out);
    return true;
  }
  void Read(const Rectangle& rect, bool region, uint8_t* out) {
    reads.push_back(rect);
    regions.push_back(region);
    RasterLayout layout;
    int bpl = AreaLayout(layout, &rect);
    std::memset(out, 0xA5, size_t(bpl) * (rect.y1 - rect.y0));  // padding garbage
    for (int y = rect.y0; y < rect.y1; ++y) {
      uint8_t* line = out + size_t(y - rect.y0) * bpl;
      if (!m_EightBit) std::memset(line, 0, bpl);
      for (int x = rect.x0; x < rect.x1; ++x) {
        int v = Value(x, y);
        int i = x - rect.x0;
        if (m_EightBit)
          line[i] = uint8_t(v);
        else if (v)
          line[i / 8] |= uint8_t(0x80 >> (i % 8));
      }
      // Bits past the line's pixels are set: a count must not see them.
      if (!m_EightBit)
        for (int i = rect.x1 - rect.x0; i < bpl * 8; ++i) line[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
  }

  std::optional<AreaPlacement> Placement(int) override {
    return AreaPlacement{Rectangle{0, 0, m_Width, m_Height}, 0, 0};
  }

  std::optional<Rectangle> RepeatBox(double, double, double, double) override { return repeatBox; }

  std::optional<Rectangle> repeatBox;  // none: as a reader through an output resolution
  std::vector<Rectangle> reads;
  std::vector<bool> regions;
  int zoom() const { return m_Zoom; }

 private:
  // The output value of output pixel (x, y) at the zoom.
  int Value(int x, int y) const {
    if (m_Contone) return Inside(x, y) ? m_Pixel(x, y) : m_Outside;
    if (m_Zoom == 1) {
      if (!Inside(x, y)) return m_Outside & 1;
      return m_Pixel(x, y) ? 1 : 0;
    }
    int sum = 0, n = 0;
    for (int dy = 0; dy < m_Zoom; ++dy)
      for (int dx = 0; dx < m_Zoom; ++dx) {
        int px = x * m_Zoom + dx, py = y * m_Zoom + dy;
        if (!Inside(px, py)) continue;
        sum += m_Pixel(px, py) ? 1 : 0;
        ++n;
      }
    if (n == 0) return m_Outside;
    return int(std::lround(sum * 255.0 / n));
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }

  int m_Width, m_Height;
  std::function<int(int, int)> m_Pixel;
  bool m_Contone;
  int m_Zoom = 1;
  int m_Outside = 0;
  bool m_EightBit = false;
};
