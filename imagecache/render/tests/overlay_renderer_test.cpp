// Overlay renderers against pixel-by-pixel references written here from
// the definitions of blending and difference marking (not from the
// table-driven code), over random bands and small hand-made fixtures.
#include "imagecache/render/overlay_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

// Rounds the product of two 0..255 values read as fractions of 255. For example, Mul(128, 255) =
// (32640 + 128) / 255 = 128 and Mul(255, 255) = 255, so full ink times full ink stays full.
int Mul(int i, int j) { return (i * j + 128) / 255; }  // the product of two fractions
// Byte 0 is the lowest byte, so Byte(0xE08F00, 0) is 0x00 and Byte(0xE08F00, 2) is 0xE0; the
// reference pixel's channel 0 therefore comes from the colour's low byte.
int Byte(uint32_t colour, int n) { return int((colour >> (8 * n)) & 0xFF); }

// A plane's ink colour and its mix mode: 0 multiplies over what lies beneath, any other value uses
// the covering formula in ReferenceColour.
struct Plane {
  uint32_t colour;
  int mixMode;
};

// A band of planes with a stride wider than the width (so a renderer that
// confuses the two fails).
struct Band {
  // stride is width + 5, so each line ends with five bytes that FillRandom never writes.
  int width, lines, stride;
  std::vector<uint8_t> data;
  Band(int w, int l, int planes) : width(w), lines(l), stride(w + 5) {
    // Planes lie one after another, each planeBytes() long. The 0xEE fill stays in the padding, so
    // a renderer that reads past the width would see heavy ink there.
    data.assign(size_t(stride) * size_t(l) * size_t(planes), 0xEE);
  }
  // The byte offset is plane * stride * lines + y * stride + x, the same layout SetOutput is given
  // through stride and planeBytes().
  uint8_t& at(int plane, int x, int y) {
    return data[size_t(plane) * size_t(stride) * size_t(lines) + size_t(y) * size_t(stride) +
                size_t(x)];
  }
  // The distance between the starts of two planes, passed to SetOutput next to the stride.
  int64_t planeBytes() const { return int64_t(stride) * lines; }
};

// Each pixel is inked with a chance of inkChance percent, at a value from 1 to maxInk; otherwise
// it is 0. The second draw happens only for inked pixels, so the random sequence depends on both
// settings.
void FillRandom(Band& b, int planes, std::mt19937& r, int inkChance, int maxInk = 255) {
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < b.lines; ++y)
      for (int x = 0; x < b.width; ++x)
        b.at(p, x, y) = int(r() % 100) < inkChance ? uint8_t(1 + r() % uint32_t(maxInk)) : 0;
}

// RGB pixels of the reference: channel n = the colour's byte n.
using Pixel = std::array<int, 3>;

// Colour rendering of one pixel, the definition step by step.
Pixel ReferenceColour(const std::vector<Plane>& planes, const std::vector<int>& inks,
                      uint32_t background, uint32_t overprint, bool blackMask) {
  // The pixel starts at the background and each inked plane changes it in plane order.
  Pixel x = {Byte(background, 0), Byte(background, 1), Byte(background, 2)};
  // Overprint counts only when its low 24 bits are not white; 0xFFFFFF turns it off.
  const bool haveOverprint = (overprint & 0xFFFFFF) != 0xFFFFFF;
  for (size_t p = 0; p < planes.size(); ++p) {
    const int k = inks[p];
    // A plane with no ink at this pixel leaves it unchanged, even in black-mask or overprint
    // cases.
    if (k == 0) continue;
    // With the black mask, any ink on the one plane makes the pixel black. Callers pass
    // blackMaskWanted && n == 1, matching what BlackMask() is expected to report.
    if (blackMask) {
      x = {0, 0, 0};
      continue;
    }
    // Once an earlier plane has moved the pixel off the background, a later inked plane paints the
    // overprint colour instead of blending. A plane that leaves the pixel equal to the background
    // does not start overprinting.
    if (haveOverprint && !(x[0] == Byte(background, 0) && x[1] == Byte(background, 1) &&
                           x[2] == Byte(background, 2))) {
      x = {Byte(overprint, 0), Byte(overprint, 1), Byte(overprint, 2)};
      continue;
    }
    // Mode 0 multiplies each channel by 255 - k * (255 - c). Full ink on white gives c, and no ink
    // gives the channel back unchanged.
    for (int n = 0; n < 3; ++n) {
      const int c = Byte(planes[p].colour, n);
      if (planes[p].mixMode == 0) {
        x[size_t(n)] = Mul(x[size_t(n)], 255 - Mul(k, 255 - c));
      } else {
        // l is the darkness beneath that stays visible through the uncovered share 255 - k, and m
        // is the ink's own darkening. For k = 255, l is 0 and the result is c, so the ink hides
        // what lies beneath. For k = 0, m is 0 and the channel is kept.
        const int l = Mul(255 - k, 255 - x[size_t(n)]);
        const int m = Mul(k, 255 - c);
        x[size_t(n)] = Mul(255 - l, 255 - m);
      }
    }
  }
  return x;
}

// Renders into an RGB (pixel size 3) or BGR0 (pixel size 4) buffer that
// holds the background, as the compositor does.
std::vector<uint8_t> RenderInto(OverlayRenderer& r, int width, int lines, int pixelSize,
                                uint32_t background) {
  // The seven extra bytes per line are filled with 0x5A, and MatchesPerPixelReference checks that
  // they survive.
  const int lineBytes = pixelSize * width + 7;  // padded lines
  std::vector<uint8_t> out(size_t(lineBytes) * size_t(lines), 0x5A);
  // Pixel size 3 stores channels 0, 1, 2 in order. Pixel size 4 stores them as channel 2, 1, 0 and
  // then a zero byte, as in BGR0.
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = out.data() + size_t(y) * size_t(lineBytes) + size_t(x) * size_t(pixelSize);
      if (pixelSize == 3) {
        px[0] = uint8_t(Byte(background, 0));
        px[1] = uint8_t(Byte(background, 1));
        px[2] = uint8_t(Byte(background, 2));
      } else {
        px[0] = uint8_t(Byte(background, 2));
        px[1] = uint8_t(Byte(background, 1));
        px[2] = uint8_t(Byte(background, 0));
        px[3] = 0;
      }
    }
  uint8_t* base = out.data();
  // The three pointers give where channel 0, 1 and 2 of the first pixel sit. They are followed by
  // the step between pixels and the padded line length.
  if (pixelSize == 3) {
    r.Render(base, base + 1, base + 2, 3, lineBytes);
  } else {
    r.Render(base + 2, base + 1, base, 4, lineBytes);
  }
  return out;
}

// Reads a pixel back in reference channel order, undoing the BGR0 swap. It also expects the fourth
// byte of a 4-byte pixel to still be 0.
Pixel PixelAt(const std::vector<uint8_t>& out, int width, int pixelSize, int x, int y) {
  const int lineBytes = pixelSize * width + 7;
  const uint8_t* px = out.data() + size_t(y) * size_t(lineBytes) + size_t(x) * size_t(pixelSize);
  if (pixelSize == 3) return {px[0], px[1], px[2]};
  EXPECT_EQ(px[3], 0);
  return {px[2], px[1], px[0]};
}

// One colour-rendering case: the planes' colours and modes, background, overprint, the black-mask
// request and the output pixel size.
struct ColourCase {
  const char* name;
  std::vector<Plane> planes;
  uint32_t background;
  uint32_t overprint;
  bool blackMaskWanted;
  int pixelSize;
};

TEST(ColorOverlayRenderer, MatchesPerPixelReference) {
  // The cases cover pure multiply, real ink colours, a covering spot plane, a non-white
  // background, overprint on white and on grey, and the black mask with one plane and with two
  // planes.
  const std::vector<ColourCase> cases = {
      {"cmyk multiply rgb",
       {{0xFFFF00, 0}, {0xFF00FF, 0}, {0x00FFFF, 0}, {0x000000, 0}},
       0xFFFFFF,
       0xFFFFFF,
       false,
       3},
      {"press inks bgr0",
       {{0xE08F00, 0}, {0x7A17DF, 0}, {0x00F8FE, 0}, {0x303030, 0}},
       0xFFFFFF,
       0xFFFFFF,
       false,
       4},
      {"opaque spot over process",
       {{0xE08F00, 0}, {0x2040C0, 1}, {0x7A17DF, 0}},
       0xFFFFFF,
       0xFFFFFF,
       false,
       3},
      {"coloured background", {{0x00FFFF, 0}, {0x123456, 1}}, 0x80C0E0, 0xFFFFFF, false, 4},
      {"overprint colour on white",
       {{0xFFFF00, 0}, {0xFF00FF, 0}, {0x00FFFF, 1}},
       0xFFFFFF,
       0x00FF00,
       false,
       3},
      {"overprint colour on grey", {{0xFFFF00, 1}, {0xFF00FF, 0}}, 0x808080, 0x0000FF, false, 4},
      {"black mask one plane", {{0xFFFF00, 0}}, 0xFFFFFF, 0xFFFFFF, true, 3},
      {"black mask ignored for two planes",
       {{0xFFFF00, 0}, {0xFF00FF, 0}},
       0xFFFFFF,
       0xFFFFFF,
       true,
       3},
  };
  // A fixed seed makes every run draw the same bands.
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd width of 37 keeps lines from lining up with any power-of-two block of pixels.
    const int w = 37, h = 5, n = int(c.planes.size());
    Band band(w, h, n);
    FillRandom(band, n, rng, 60);
    ColorOverlayRenderer r(n, c.overprint, c.background, c.blackMaskWanted);
    // The black mask is expected only when it is requested and there is exactly one plane.
    EXPECT_EQ(r.BlackMask(), c.blackMaskWanted && n == 1);
    for (int p = 0; p < n; ++p)
      EXPECT_EQ(r.AddSeparation(p, c.planes[size_t(p)].colour, c.planes[size_t(p)].mixMode), p);
    r.SetOutput(band.data.data(), w, h, band.stride, band.planeBytes());
    auto out = RenderInto(r, w, h, c.pixelSize, c.background);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::vector<int> inks;
        for (int p = 0; p < n; ++p) inks.push_back(band.at(p, x, y));
        Pixel want =
            ReferenceColour(c.planes, inks, c.background, c.overprint, c.blackMaskWanted && n == 1);
        Pixel got = PixelAt(out, w, c.pixelSize, x, y);
        // Only the first four mismatches are reported in detail; bad still counts all of them for
        // the final check.
        if (got != want && ++bad < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " got " << got[0] << " " << got[1] << " "
                        << got[2] << " want " << want[0] << " " << want[1] << " " << want[2];
      }
    EXPECT_EQ(bad, 0);
    // Padding bytes after each line are left alone.
    const int lineBytes = c.pixelSize * w + 7;
    // Only the byte right after the last pixel of each line is checked for its 0x5A fill.
    for (int y = 0; y < h; ++y) EXPECT_EQ(out[size_t(y * lineBytes + c.pixelSize * w)], 0x5A);
  }
}

// Worked by hand for 0xE08F00 at ink 128: channel 1 is 255 - Mul(128, 112) = 255 - 56 = 199, and
// channel 2 is 255 - Mul(128, 31) = 255 - 16 = 239.
TEST(ColorOverlayRenderer, KnownColours) {
  // Full cyan ink on white shows the ink colour; half ink lies between.
  Band band(3, 1, 1);
  band.at(0, 0, 0) = 255;
  band.at(0, 1, 0) = 128;
  band.at(0, 2, 0) = 0;
  ColorOverlayRenderer r(1, 0xFFFFFF, 0xFFFFFF, false);
  r.AddSeparation(0, 0xE08F00, 0);
  r.SetOutput(band.data.data(), 3, 1, band.stride, band.planeBytes());
  auto out = RenderInto(r, 3, 1, 3, 0xFFFFFF);
  EXPECT_EQ(PixelAt(out, 3, 3, 0, 0), (Pixel{0x00, 0x8F, 0xE0}));
  EXPECT_EQ(PixelAt(out, 3, 3, 1, 0), (Pixel{127, 199, 239}));
  EXPECT_EQ(PixelAt(out, 3, 3, 2, 0), (Pixel{255, 255, 255}));
}

// Every ink value 0..255 (by column) meets every underlying value (by line) in each channel, so
// the blend is checked over its whole input range.
TEST(ColorOverlayRenderer, EveryInkAmountOverEveryUnderlyingValue) {
  // Line y holds the values (y, 255 - y, y / 2) before the plane is blended;
  // the plane's ink at x is x. Both mix modes, a few colours, pixel size 3.
  const int w = 256, h = 256;
  Band band(w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) band.at(0, x, y) = uint8_t(x);
  // Black and white are the extreme ink colours: with white ink, mode 0 leaves every channel as it
  // was.
  for (uint32_t colour : {0x000000u, 0xE08F00u, 0x7A17DFu, 0x123456u, 0xFFFFFFu}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << colour << " mode " << mode);
      std::vector<uint8_t> out(size_t(w) * h * 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* p = out.data() + (size_t(y) * w + size_t(x)) * 3;
          p[0] = uint8_t(y);
          p[1] = uint8_t(255 - y);
          p[2] = uint8_t(y / 2);
        }
      // The renderer is built for two planes but only plane 0 gets a separation; the buffer's
      // second plane is zero.
      ColorOverlayRenderer r(2, 0xFFFFFF, 0xFFFFFF, false);
      r.AddSeparation(0, colour, mode);
      // A second plane without ink changes nothing.
      std::vector<uint8_t> planes(size_t(band.planeBytes()) * 2, 0);
      std::copy(band.data.begin(), band.data.end(), planes.begin());
      r.SetOutput(planes.data(), w, h, band.stride, band.planeBytes());
      // This output has no padding, so the line length is exactly w * 3.
      r.Render(out.data(), out.data() + 1, out.data() + 2, 3, int64_t(w) * 3);
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int under[3] = {y, 255 - y, y / 2};
          for (int n = 0; n < 3; ++n) {
            const int c = Byte(colour, n), k = x, v = under[n];
            // The same formulas as ReferenceColour for a single plane, written out directly.
            const int want = mode == 0 ? Mul(v, 255 - Mul(k, 255 - c))
                                       : Mul(255 - Mul(255 - k, 255 - v), 255 - Mul(k, 255 - c));
            if (out[(size_t(y) * w + size_t(x)) * 3 + size_t(n)] != want) ++bad;
          }
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Difference marks

struct DiffSetup {
  // The band holds mainCount main planes followed by secondCount second planes.
  int mainCount, secondCount;
  std::vector<int> pairs;  // per second plane: main plane or -1
  int type;                // 0 white, 1 lightened, 2 colour
  double dlevel;
  int dtype;
};

// The mark plane of the definition (0, 1 more in the second, 2 more in the
// main), computed pixel by pixel.
std::vector<int> ReferenceMarks(Band& b, const DiffSetup& s) {
  const int w = b.width, h = b.lines;
  // The threshold is dlevel * 2.55 truncated, so a dlevel of 10 gives 25.
  const int v = int(s.dlevel * 2.55);
  // The low three bits choose the test; bit 3, or any dtype of 2048 or more, turns on fill-in.
  const int test = s.dtype & 7;
  const bool fillIn = (s.dtype & 8) != 0 || s.dtype >= 2048;
  // more and less collect per pixel how far the second planes exceed the main ones and the
  // reverse.
  std::vector<int> more(size_t(w * h), 0), less(size_t(w * h), 0);
  auto idx = [&](int x, int y) { return size_t(y * w + x); };
  // Main planes that no second plane names are handled after the loop.
  std::vector<bool> named(size_t(s.mainCount), false);
  for (int sp = 0; sp < s.secondCount; ++sp) {
    const int mp = s.pairs[size_t(sp)];
    const int plane = s.mainCount + sp;
    // An unpaired second plane's ink counts as more wherever it has ink.
    if (mp < 0) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) more[idx(x, y)] |= b.at(plane, x, y);
      continue;
    }
    named[size_t(mp)] = true;
    auto S = [&](int x, int y) { return int(b.at(plane, x, y)); };
    auto M = [&](int x, int y) { return int(b.at(mp, x, y)); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Tests 1 to 3 compare each pixel against its eight neighbours, so pixels on the band's
        // edge are never marked by these tests.
        if (test >= 1 && test <= 3) {
          if (x < 1 || y < 1 || x > w - 2 || y > h - 2) continue;
          bool a1 = true, a2 = true, b1 = true, b2 = true;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              if (dx == 0 && dy == 0) continue;
              // a1 means the second's centre exceeds every neighbouring main value by more than v;
              // a2 means every neighbouring second value exceeds the main centre. b1 and b2 are
              // the same checks with the planes swapped.
              a1 = a1 && S(x, y) - M(x + dx, y + dy) > v;
              a2 = a2 && S(x + dx, y + dy) - M(x, y) > v;
              b1 = b1 && M(x + dx, y + dy) - S(x, y) > v;
              b2 = b2 && M(x, y) - S(x + dx, y + dy) > v;
            }
          bool moreHit = S(x, y) - M(x, y) > v;
          bool lessHit = M(x, y) - S(x, y) > v;
          // Test 1 needs a1, test 2 needs a1 or a2, and test 3 needs both, on top of the plain
          // centre difference.
          if (test == 1) {
            moreHit = moreHit && a1;
            lessHit = lessHit && b1;
          } else if (test == 2) {
            moreHit = moreHit && (a1 || a2);
            lessHit = lessHit && (b1 || b2);
          } else {
            moreHit = moreHit && a1 && a2;
            lessHit = lessHit && b1 && b2;
          }
          // Each pair that hits adds one, so several pairs on one pixel add up.
          if (moreHit) more[idx(x, y)] += 1;
          if (lessHit) less[idx(x, y)] += 1;
        } else {
          // Any other test value is a plain difference: the largest excess beyond the threshold is
          // kept on each side.
          const int d = S(x, y) - M(x, y);
          if (d > v) more[idx(x, y)] = std::max(more[idx(x, y)], d);
          if (-d > v) less[idx(x, y)] = std::max(less[idx(x, y)], -d);
        }
      }
  }
  // An unnamed main plane's ink counts as less wherever it has ink.
  for (int mp = 0; mp < s.mainCount; ++mp)
    if (!named[size_t(mp)])
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) less[idx(x, y)] |= b.at(mp, x, y);
  std::vector<int> mark(size_t(w * h), 0);
  for (size_t i = 0; i < mark.size(); ++i)
    if (more[i] != 0 || less[i] != 0) mark[i] = more[i] < less[i] ? 2 : 1;
  // Fill-in reads from mark and writes to a copy, so newly filled pixels do not spread further.
  if (!fillIn) return mark;
  std::vector<int> filled = mark;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      if (mark[idx(x, y)] != 0) continue;
      int ones = 0, twos = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          ones += mark[idx(x + dx, y + dy)] == 1;
          twos += mark[idx(x + dx, y + dy)] == 2;
        }
      // An unmarked interior pixel takes the majority mark of its 3 x 3 neighbourhood; a tie gives
      // 1.
      if (ones + twos > 0) filled[idx(x, y)] = ones < twos ? 2 : 1;
    }
  return filled;
}

// Main plane p uses kInks[p % 4], all in multiply mode.
const std::vector<Plane> kInks = {{0xFFFF00, 0}, {0xFF00FF, 0}, {0x00FFFF, 0}, {0x000000, 0}};
// Mark 1 shows kHc1 and mark 2 shows kHc0. By byte order, kHc1 reads as Pixel{255, 0, 0} and kHc0
// as Pixel{0, 0, 255}.
constexpr uint32_t kHc0 = 0xFF0000, kHc1 = 0x0000FF, kBackground = 0xFFFFFF;

// Renders a difference band and checks every pixel against the reference
// marks and the reference colour rendering beneath them.
void CheckDifference(Band& band, const DiffSetup& s, int pixelSize) {
  const int w = band.width, h = band.lines;
  // Renders the main planes alone, giving what unmarked pixels show when type is not 0.
  ColorOverlayRenderer colour(s.mainCount, 0xFFFFFF, kBackground, false);
  for (int p = 0; p < s.mainCount; ++p) colour.AddSeparation(p, kInks[size_t(p % 4)].colour, 0);
  DifferenceOverlayRenderer diff(s.mainCount, s.secondCount, colour, s.type, kHc0, kHc1, s.dlevel,
                                 s.dtype);
  // AddPair is expected to return the second plane's index.
  for (int sp = 0; sp < s.secondCount; ++sp) EXPECT_EQ(diff.AddPair(sp, s.pairs[size_t(sp)]), sp);
  diff.SetOutput(band.data.data(), w, h, band.stride, band.planeBytes());
  auto out = RenderInto(diff, w, h, pixelSize, kBackground);
  auto marks = ReferenceMarks(band, s);
  std::vector<Plane> mainInks;
  for (int p = 0; p < s.mainCount; ++p) mainInks.push_back(kInks[size_t(p % 4)]);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Pixel want;
      const int mark = marks[size_t(y * w + x)];
      if (mark == 1) {
        want = {Byte(kHc1, 0), Byte(kHc1, 1), Byte(kHc1, 2)};
      } else if (mark == 2) {
        want = {Byte(kHc0, 0), Byte(kHc0, 1), Byte(kHc0, 2)};
      } else if (s.type == 0) {
        want = {255, 255, 255};
      } else {
        std::vector<int> inks;
        for (int p = 0; p < s.mainCount; ++p) inks.push_back(band.at(p, x, y));
        want = ReferenceColour(mainInks, inks, kBackground, 0xFFFFFF, false);
        // Type 1 lightens halfway to white, so 0 becomes 127 and 255 stays 255.
        if (s.type == 1)
          for (auto& c : want) c = (c + 255) / 2;
      }
      Pixel got = PixelAt(out, w, pixelSize, x, y);
      if (got != want && ++bad < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " mark " << mark << " got " << got[0] << " "
                      << got[1] << " " << got[2] << " want " << want[0] << " " << want[1] << " "
                      << want[2];
    }
  EXPECT_EQ(bad, 0);
}

// dtype 9 is 8 + 1, so test 1 with fill-in, and dtype 10 is test 2 with fill-in. 2048 + 3 turns on
// fill-in without bit 3.
TEST(DifferenceOverlayRenderer, MatchesPerPixelReferenceForEveryTestTypeAndThreshold) {
  struct Case {
    const char* name;
    DiffSetup setup;
    int inkChance;
    int maxInk;
  };
  const std::vector<Case> cases = {
      {"plain difference, threshold 0", {2, 2, {0, 1}, 0, 0, 0}, 70, 255},
      {"plain difference, threshold 10", {2, 2, {1, 0}, 2, 10, 4}, 70, 255},
      {"test 1 threshold 0 lightened", {2, 2, {0, 1}, 1, 0, 1}, 50, 255},
      {"test 1 with fill-in", {1, 1, {0}, 0, 0, 9}, 30, 255},
      {"test 2", {2, 2, {0, 1}, 2, 0, 2}, 30, 255},
      {"test 3 threshold 5", {2, 2, {0, 1}, 0, 5, 3}, 30, 255},
      {"test 3 fill-in by 2048", {1, 1, {0}, 1, 0, 2048 + 3}, 30, 255},
      {"unpaired second and main", {3, 2, {-1, 1}, 2, 0, 0}, 40, 255},
      {"two seconds on one main", {1, 2, {0, 0}, 0, 0, 1}, 30, 255},
      {"sparse small inks, test 2 fill-in", {2, 2, {0, 1}, 1, 0, 10}, 10, 40},
  };
  // Each case gets a fresh random band for each pixel size, drawn from one seeded sequence.
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (int pixelSize : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << " pixel size " << pixelSize);
      // A 23 x 9 band leaves a small interior, so the border skipping of tests 1 to 3 matters.
      Band band(23, 9, c.setup.mainCount + c.setup.secondCount);
      FillRandom(band, c.setup.mainCount + c.setup.secondCount, rng, c.inkChance, c.maxInk);
      CheckDifference(band, c.setup, pixelSize);
    }
  }
}

// Checks how dlevel and dtype are decoded into threshold, test and fill-in.
TEST(DifferenceOverlayRenderer, Settings) {
  ColorOverlayRenderer colour(1, 0xFFFFFF, 0xFFFFFF, false);
  struct Case {
    double dlevel;
    int dtype;
    int threshold, test;
    bool fillIn;
  } cases[] = {
      {10, 0, 25, 0, false},    // 25.5 truncated
      {100, 1, 254, 1, false},  // 100 x 2.55 is 254.99999... in binary, truncated
      {0, 9, 0, 1, true},       // dtype 9: test 1 with fill-in
      {0, 2048, 0, 0, true},      {0, 2047, 0, 7, true},  // bit 3 is set in 2047
      {0, 2055 & ~8, 0, 7, true}, {-5, 3, 0, 3, false},
  };
  // 2055 & ~8 is still 2055, since bit 3 is clear in 2048 + 7; fill-in there comes only from the
  // 2048 rule. A dlevel of -5 is expected to give threshold 0.
  for (const auto& c : cases) {
    DifferenceOverlayRenderer d(1, 1, colour, 0, 0, 0, c.dlevel, c.dtype);
    EXPECT_EQ(d.Threshold(), c.threshold) << c.dlevel;
    EXPECT_EQ(d.Test(), c.test) << c.dtype;
    EXPECT_EQ(d.FillIn(), c.fillIn) << c.dtype;
  }
}

// The difference is 190 everywhere, so every pixel passes each neighbour comparison; only the
// border skipping separates tests 1 to 3 from test 0.
TEST(DifferenceOverlayRenderer, ExtremeTestsNeverMarkTheBorder) {
  // Every pixel of the second plane far above the main one: a plain
  // difference marks all, tests 1 to 3 only the interior.
  for (int dtype : {0, 1, 2, 3}) {
    Band band(6, 5, 2);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        band.at(0, x, y) = 10;
        band.at(1, x, y) = 200;
      }
    ColorOverlayRenderer colour(1, 0xFFFFFF, 0xFFFFFF, false);
    DifferenceOverlayRenderer d(1, 1, colour, 0, kHc0, kHc1, 0, dtype);
    d.AddPair(0, 0);
    d.SetOutput(band.data.data(), 6, 5, band.stride, band.planeBytes());
    auto out = RenderInto(d, 6, 5, 3, 0xFFFFFF);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool border = x == 0 || y == 0 || x == 5 || y == 4;
        // Marked pixels are mark 1 and show kHc1, which reads as Pixel{255, 0, 0}.
        const Pixel want = (dtype != 0 && border) ? Pixel{255, 255, 255} : Pixel{255, 0, 0};
        EXPECT_EQ(PixelAt(out, 6, 3, x, y), want) << "dtype " << dtype << " at " << x << "," << y;
      }
  }
}

// With AddPair(0, -1), neither plane has a partner. Column 1 has main ink only and gets mark 2,
// column 2 has second ink only and gets mark 1, and column 3 ties at 90 and gets mark 1.
TEST(DifferenceOverlayRenderer, UnpairedPlanesMarkTheirInk) {
  // Main plane 0 has no partner (hc0 where it has ink); second plane 0 has
  // none either (hc1 where it has ink; it wins where both have ink, as the
  // more-mark is not smaller).
  Band band(4, 1, 2);
  const uint8_t mainInk[4] = {0, 90, 0, 90};
  const uint8_t secondInk[4] = {0, 0, 70, 90};
  for (int x = 0; x < 4; ++x) {
    band.at(0, x, 0) = mainInk[x];
    band.at(1, x, 0) = secondInk[x];
  }
  ColorOverlayRenderer colour(1, 0xFFFFFF, 0xFFFFFF, false);
  DifferenceOverlayRenderer d(1, 1, colour, 0, kHc0, kHc1, 0, 0);
  d.AddPair(0, -1);
  d.SetOutput(band.data.data(), 4, 1, band.stride, band.planeBytes());
  auto out = RenderInto(d, 4, 1, 3, 0xFFFFFF);
  EXPECT_EQ(PixelAt(out, 4, 3, 0, 0), (Pixel{255, 255, 255}));
  EXPECT_EQ(PixelAt(out, 4, 3, 1, 0), (Pixel{0, 0, 255}));  // hc0
  EXPECT_EQ(PixelAt(out, 4, 3, 2, 0), (Pixel{255, 0, 0}));  // hc1
  EXPECT_EQ(PixelAt(out, 4, 3, 3, 0), (Pixel{255, 0, 0}));
}

// Values stay below 200, so adding 50 fits in a byte; the difference of 50 exceeds the threshold
// of 0 only inside the rectangle.
TEST(DifferenceOverlayRenderer, KnownRectangleIsMarkedExactly) {
  // Two planes equal except in a rectangle where the second has more ink.
  const int w = 40, h = 30;
  Band band(w, h, 2);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = uint8_t(rng() % 200);
      band.at(0, x, y) = v;
      band.at(1, x, y) = (x >= 7 && x < 19 && y >= 4 && y < 21) ? uint8_t(v + 50) : v;
    }
  ColorOverlayRenderer colour(1, 0xFFFFFF, 0xFFFFFF, false);
  DifferenceOverlayRenderer d(1, 1, colour, 0, kHc0, kHc1, 0, 0);
  d.AddPair(0, 0);
  d.SetOutput(band.data.data(), w, h, band.stride, band.planeBytes());
  // The rendered pixels are not checked here, only Marks(), read row by row with width w.
  RenderInto(d, w, h, 3, 0xFFFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 7 && x < 19 && y >= 4 && y < 21;
      EXPECT_EQ(d.Marks()[size_t(y * w + x)], inside ? 1 : 0) << x << "," << y;
    }
}

}  // namespace
