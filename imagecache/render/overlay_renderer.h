// Overlay renderers: turn a band of 8-bit separation planes (ink amounts
// 0..255, 0 = no ink, the planes one after the other in one buffer) into an
// RGB band written through three channel pointers.
//
//   ColorOverlayRenderer      colours every plane with its display colour,
//                             in plane order, so the band looks printed;
//   DifferenceOverlayRenderer compares second-image planes with their main
//                             planes and paints where the second image has
//                             more (hc1) or less (hc0) ink.
//
// Colours are 0x00BBGGRR: channel 0 receives the low byte. The colouring is
// table-driven over whole lines: each plane gets per-channel lookup tables
// when the band starts, and the loops run over lines without virtual calls
// or allocations per pixel.
//
// Owned and used by one thread (the renderer's); the band buffer belongs to
// the caller and must outlive Render.
#pragma once

#include <cstdint>
#include <vector>

class OverlayRenderer {
 public:
  virtual ~OverlayRenderer() = default;

  // The band: planeCount planes of `lines` lines of width pixels, line k of
  // plane p at planes + p * bytesPerPlane + k * bytesPerPlaneLine.
  void SetOutput(const uint8_t* planes, int width, int lines, int bytesPerPlaneLine,
                 int64_t bytesPerPlane, int flag = 1);
  // The same geometry as other's band.
  void SetOutputLike(const OverlayRenderer& other);

  // Writes the band into three channels; each pointer advances pixelStep
  // bytes per pixel and lineStep bytes per line. The channels already hold
  // the background (the colour renderer blends onto them).
  virtual void Render(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2, int pixelStep,
                      int64_t lineStep) = 0;

  int PlaneCount() const { return m_PlaneCount; }

 protected:
  explicit OverlayRenderer(int planeCount) : m_PlaneCount(planeCount) {}
  const uint8_t* PlaneLine(int plane, int line) const {
    return m_Planes + plane * m_BytesPerPlane + int64_t(line) * m_BytesPerPlaneLine;
  }

  int m_PlaneCount = 0;
  const uint8_t* m_Planes = nullptr;
  int m_BytesPerPlaneLine = 0;
  int64_t m_BytesPerPlane = 0;
  int m_Lines = 0;
  int m_Width = 0;
  int m_Flag = 1;
};

class ColorOverlayRenderer : public OverlayRenderer {
 public:
  // overprintColour 0xFFFFFF means none; blackMask is kept only when there
  // is exactly one plane (every inked pixel then becomes black).
  ColorOverlayRenderer(int planeCount, uint32_t overprintColour, uint32_t backgroundColour,
                       bool blackMask);

  // Gives plane planeIndex its display colour and mix mode (0: the ink
  // multiplies what lies beneath; else opaque). Returns planeIndex. Planes
  // never given a colour are drawn in black with mix mode 0.
  int AddSeparation(int planeIndex, uint32_t displayColour, int mixMode);

  void Render(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2, int pixelStep,
              int64_t lineStep) override;

  uint32_t OverprintColour() const { return m_Overprint; }
  uint32_t BackgroundColour() const { return m_Background; }
  bool BlackMask() const { return m_BlackMask; }

 private:
  struct Separation {
    uint32_t colour = 0;
    int mixMode = 0;
  };
  std::vector<Separation> m_Separations;
  uint32_t m_Overprint = 0xFFFFFF;
  uint32_t m_Background = 0xFFFFFF;
  bool m_BlackMask = false;
};

class DifferenceOverlayRenderer : public OverlayRenderer {
 public:
  // Rendering types: what unmarked pixels show.
  enum Type : int { kWhite = 0, kLightened = 1, kColour = 2 };

  // mainCount main planes (coloured by `colour`, which must outlive this
  // renderer) followed by secondCount second planes. type = 4 - dmode;
  // threshold = dlevel x 2.55 truncated; test = dtype & 7; fill-in when dtype
  // has bit 3 set or is 2048 or more.
  DifferenceOverlayRenderer(int mainCount, int secondCount, ColorOverlayRenderer& colour, int type,
                            uint32_t hc0, uint32_t hc1, double dlevel, int dtype);

  // Pairs second plane `second` (0-based among the second planes) with main
  // plane `main`, or with none (-1). Returns second.
  int AddPair(int second, int main);

  void Render(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2, int pixelStep,
              int64_t lineStep) override;

  int Threshold() const { return m_Threshold; }
  int Test() const { return m_Test; }
  bool FillIn() const { return m_FillIn; }
  int RenderType() const { return m_Type; }

  // The merged mark plane of the last Render (width x lines bytes: 0 none,
  // 1 the second image has more ink, 2 the main image has more).
  const std::vector<uint8_t>& Marks() const { return m_More; }

 private:
  // Marks of one second plane against its main plane, line by line.
  void MarkPair(int main, int second);
  void MergeMarks();
  void FillInMarks();

  ColorOverlayRenderer& m_Colour;
  std::vector<int> m_Pairs;
  int m_MainCount = 0;
  int m_SecondCount = 0;
  int m_Type = 0;
  int m_Threshold = 0;
  int m_Test = 0;
  bool m_FillIn = false;
  uint32_t m_Hc0 = 0;
  uint32_t m_Hc1 = 0;
  std::vector<uint8_t> m_More;
  std::vector<uint8_t> m_Less;
};
