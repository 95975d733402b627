// Renderers over real files: separation sets of grey TIFFs written by
// libtiff's raw2tiff from ink planes made here, rendered through
// IMAGEFILEREADER and SingleImageReader, and compared pixel by pixel with
// colours computed here from the ink planes (multiply blending of the
// preset ink colours, box averages, bilinear resampling, difference marks).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/layer_compositor.h"
#include "imagecache/render/resample_buffer.h"
#include "imagecache/render/single_image_reader.h"
#include "imagecache/render/tests/render_test_util.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/clock.h"

using namespace render_test;

namespace {

// Display colours of the process inks for presets 0 and 1.
constexpr uint32_t kPreset0[4] = {0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000};
constexpr uint32_t kPreset1[4] = {0xE08F00, 0x7A17DF, 0x00F8FE, 0x303030};

// The process colour of a channel from its file name (…_C.tif is cyan).
int ProcessColour(const ImageChannel& channel) {
  std::string name = WideToAnsi(channel.FileName());
  const char letter = name.size() >= 5 ? name[name.size() - 5] : '?';
  switch (letter) {
    case 'C':
      return 0;
    case 'M':
      return 1;
    case 'Y':
      return 2;
    case 'K':
      return 3;
    default:
      return -1;
  }
}

const double kNoOffset[2] = {0.0, 0.0};
const double kNoAxis[2] = {0.0, 0.0};
const double kNoDistortion[2] = {0.0, 0.0};

class RenderTest : public ::testing::Test {
 protected:
  RenderTest()
      : pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        }) {
    pool.SetThreadsEnabled(false);
  }

  // A set of four random planes at 10 dots/mm.
  std::string MakeSet(const std::string& prefix, int width, int height, unsigned seed, int rows = 3,
                      bool minIsWhite = true) {
    for (int c = 0; c < 4; ++c) planes[size_t(c)] = RandomPlane(width, height, seed + unsigned(c));
    std::string path = WriteCmykSet(folder, prefix, planes, 10.0, rows, minIsWhite);
    if (path.empty()) ADD_FAILURE() << "raw2tiff / tiffset failed";
    return path;
  }

  // Loads the set and adds every channel (layer k = channel k).
  std::unique_ptr<CompositeImage> AddSet(IMAGEREADER& reader, const std::string& path,
                                         bool matched = false) {
    auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
    EXPECT_EQ(set->ChannelCount(), 4);
    for (int c = 0; c < set->ChannelCount(); ++c) {
      if (matched) {
        reader.AddMatchedChannel(*set->Channel(c), c, 0, nullptr, kNoOffset, 0, kNoAxis,
                                 kNoDistortion);
      } else {
        reader.AddChannel(*set->Channel(c), c, 0, nullptr, kNoOffset, 0, kNoAxis, kNoDistortion);
      }
    }
    return set;
  }

  // The colour of output pixel (x, y) from ink amounts per process colour.
  Rgb Expected(const CompositeImage& set, const uint32_t inks[4],
               const std::function<int(int colour)>& ink, uint32_t background = 0xFFFFFF) {
    Rgb x = {int(background & 0xFF), int((background >> 8) & 0xFF), int(background >> 16)};
    for (int c = 0; c < set.ChannelCount(); ++c) {
      const int colour = ProcessColour(*const_cast<CompositeImage&>(set).Channel(c));
      Multiply(x, ink(colour), inks[colour]);
    }
    return x;
  }

  static Rgb Pixel(const std::vector<uint8_t>& out, const RasterLayout& layout, int pixelSize,
                   int x, int y) {
    const uint8_t* p =
        out.data() + size_t(y) * size_t(layout.bytesPerLine) + size_t(x) * size_t(pixelSize);
    if (pixelSize == 4) return {p[2], p[1], p[0]};
    return {p[0], p[1], p[2]};
  }

  TEST_FOLDER folder;
  ImageFilePool pool;
  std::array<InkPlane, 4> planes;
};

TEST_F(RenderTest, ChannelsOfTheSetAreTheFourProcessColours) {
  std::string path = MakeSet("job", 8, 6, 1);
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
  ASSERT_EQ(set->ChannelCount(), 4);
  int seen = 0;
  for (int c = 0; c < 4; ++c) {
    const int colour = ProcessColour(*set->Channel(c));
    ASSERT_GE(colour, 0);
    seen |= 1 << colour;
  }
  EXPECT_EQ(seen, 15);
}

TEST_F(RenderTest, SeparationColoursAtFullResolution) {
  struct Case {
    const char* name;
    int preset;
    int pixelSize;
    Rectangle rect;
    bool minIsWhite;
  } cases[] = {
      {"whole image, preset 0, RGB", 0, 3, {0, 0, 41, 23}, true},
      {"inner area, preset 1, BGR0", 1, 4, {5, 3, 30, 20}, true},
      {"min-is-black files", 0, 3, {0, 0, 41, 23}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeSet(std::string("full") + char('a' + c.preset) +
                                   (c.minIsWhite ? "w" : "b") + std::to_string(c.pixelSize),
                               41, 23, 100 + unsigned(c.preset), 3, c.minIsWhite);
    auto reader = createImageFileReader(pool, 7);
    ASSERT_NE(reader, nullptr);
    reader->SetColourModel(c.preset);
    auto set = AddSet(*reader, path);
    EXPECT_EQ(reader->MasterResolution(), (std::pair<double, double>(10.0, 10.0)));
    RasterLayout view = reader->SetView(10.0, 10.0, 0xFFFFFF, false, c.pixelSize);
    EXPECT_EQ(view.width, 41);
    EXPECT_EQ(view.height, 23);
    reader->SetResampleKind(0);
    EXPECT_EQ(reader->SetSeparationMask(0xFFFFFFFF, 0xFFFFFFFF), ~uint64_t(0));
    RasterLayout area;
    reader->AreaLayout(area, &c.rect);
    ASSERT_EQ(area.bytesPerLine, c.pixelSize * c.rect.Width());
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height), 0x77);
    EXPECT_EQ(reader->ReadArea(c.rect, out.data(), false, std::nullopt), 0);
    const uint32_t* inks = c.preset == 1 ? kPreset1 : kPreset0;
    int bad = 0;
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) {
        Rgb want = Expected(*set, inks, [&](int colour) {
          return planes[size_t(colour)].at(x + c.rect.x0, y + c.rect.y0);
        });
        Rgb got = Pixel(out, area, c.pixelSize, x, y);
        if (got != want && ++bad < 4)
          ADD_FAILURE() << x << "," << y << ": got " << got[0] << " " << got[1] << " " << got[2]
                        << " want " << want[0] << " " << want[1] << " " << want[2];
        if (c.pixelSize == 4) {
          EXPECT_EQ(out[size_t(y) * size_t(area.bytesPerLine) + size_t(x) * 4 + 3], 0);
        }
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(RenderTest, HalfResolutionAveragesTwoByTwoBoxes) {
  std::string path = MakeSet("half", 40, 24, 300);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  RasterLayout view = reader->SetView(5.0, 5.0, 0xFFFFFF, false, 3);
  EXPECT_EQ(view.width, 20);
  EXPECT_EQ(view.height, 12);
  Rectangle rect{0, 0, 20, 12};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  EXPECT_EQ(reader->ReadArea(rect, out.data(), true, std::nullopt), 0);
  int bad = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      Rgb want = Expected(*set, kPreset0, [&](int colour) {
        const InkPlane& p = planes[size_t(colour)];
        int sum = p.at(2 * x, 2 * y) + p.at(2 * x + 1, 2 * y) + p.at(2 * x, 2 * y + 1) +
                  p.at(2 * x + 1, 2 * y + 1);
        return sum / 4;
      });
      if (Pixel(out, area, 3, x, y) != want) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

// Bilinear resampling by its definition: output pixel i of line j samples
// the zoom-1 image at (x0 + i) * s, (y0 + j) * s.
int Bilinear(const InkPlane& p, double x, double y) {
  const int gx = int(x), gy = int(y);
  const double t = x - gx, f = y - gy;
  auto at = [&](int xx, int yy) {
    xx = std::min(xx, p.width - 1);
    yy = std::min(yy, p.height - 1);
    return double(p.at(xx, yy));
  };
  return int((at(gx + 1, gy + 1) * t + at(gx, gy + 1) * (1 - t)) * f +
             (at(gx, gy) * (1 - t) + at(gx + 1, gy) * t) * (1 - f));
}

TEST_F(RenderTest, OneAndAHalfTimesCoarserResamplesBilinearly) {
  std::string path = MakeSet("bilinear", 45, 30, 500);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  reader->SetView(10.0 / 1.5, 10.0 / 1.5, 0xFFFFFF, false, 3);
  reader->SetResampleKind(0);
  Rectangle rect{2, 1, 27, 17};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  EXPECT_EQ(reader->ReadArea(rect, out.data(), true, std::nullopt), 0);
  const double s = 1.5;
  int bad = 0;
  for (int y = 0; y < rect.Height(); ++y)
    for (int x = 0; x < rect.Width(); ++x) {
      Rgb want = Expected(*set, kPreset0, [&](int colour) {
        return Bilinear(planes[size_t(colour)], (rect.x0 + x) * s, (rect.y0 + y) * s);
      });
      Rgb got = Pixel(out, area, 3, x, y);
      // The sample positions are the same products computed in another
      // order: a truncation may differ by one.
      for (int n = 0; n < 3; ++n)
        if (std::abs(got[size_t(n)] - want[size_t(n)]) > 1) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(RenderTest, SeparationMaskZeroRendersTheBackgroundOnly) {
  std::string path = MakeSet("mask", 16, 9, 700);
  for (int pixelSize : {3, 4}) {
    auto reader = createImageFileReader(pool, 1);
    auto set = AddSet(*reader, path);
    reader->SetView(10.0, 10.0, 0x336699, false, pixelSize);
    reader->SetSeparationMask(0, 0);
    Rectangle rect{0, 0, 16, 9};
    RasterLayout area;
    reader->AreaLayout(area, &rect);
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height), 0x11);
    EXPECT_EQ(reader->ReadArea(rect, out.data(), false, std::nullopt), 0);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x)
        EXPECT_EQ(Pixel(out, area, pixelSize, x, y), (Rgb{0x99, 0x66, 0x33}));
  }
}

TEST_F(RenderTest, MaskSelectsLayersAndIgnoresBitsAboveTheLayerCount) {
  std::string path = MakeSet("select", 12, 7, 800);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
  // Layers 1 and 3, plus bits far above the four layers.
  reader->SetSeparationMask(0x0000000A | 0xFFFF0000u, 0xFFFFFFFF);
  Rectangle rect{0, 0, 12, 7};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  reader->ReadArea(rect, out.data(), false, std::nullopt);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 12; ++x) {
      Rgb want = {255, 255, 255};
      for (int layer : {1, 3}) {
        const int colour = ProcessColour(*set->Channel(layer));
        Multiply(want, planes[size_t(colour)].at(x, y), kPreset0[colour]);
      }
      EXPECT_EQ(Pixel(out, area, 3, x, y), want) << x << "," << y;
    }
}

TEST_F(RenderTest, SingleSeparationBlackDrawsTheLayerInBlackOnWhite) {
  std::string path = MakeSet("ssb", 10, 6, 900);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  reader->SetSingleSepBlack(1);
  reader->SetView(10.0, 10.0, 0x00FF00, false, 3);
  reader->SetSeparationMask(1u << 2, 0);
  Rectangle rect{0, 0, 10, 6};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  reader->ReadArea(rect, out.data(), false, std::nullopt);
  const InkPlane& p = planes[size_t(ProcessColour(*set->Channel(2)))];
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const int v = 255 - p.at(x, y);  // white times (1 - ink)
      EXPECT_EQ(Pixel(out, area, 3, x, y), (Rgb{v, v, v})) << x << "," << y;
    }
}

TEST_F(RenderTest, DifferenceOfTwoFilesMarksExactlyTheChangedRectangle) {
  const int w = 48, h = 32;
  std::string mainPath = MakeSet("main", w, h, 1000);
  // The second set: the same planes, magenta with more ink in a rectangle.
  std::array<InkPlane, 4> second = planes;
  const int rx0 = 9, ry0 = 5, rx1 = 30, ry1 = 19;
  for (int y = ry0; y < ry1; ++y)
    for (int x = rx0; x < rx1; ++x) {
      uint8_t& v = second[1].at(x, y);
      v = uint8_t(std::min(255, v + 40));
      if (v < 40) v = 40;
    }
  std::string secondPath = WriteCmykSet(folder, "second", second, 10.0, 4);
  ASSERT_FALSE(secondPath.empty());
  for (int dmode : {4, 2}) {
    SCOPED_TRACE(dmode);
    auto reader = createImageFileReader(pool, 1);
    reader->SetHc0(0xFF0000);
    reader->SetHc1(0x0000FF);
    reader->SetDMode(dmode);
    reader->SetDLevel(0);
    reader->SetDType(0);
    auto mainSet = AddSet(*reader, mainPath);
    auto secondSet = AddSet(*reader, secondPath, true);
    auto* fileReader = static_cast<IMAGEFILEREADER*>(reader.get());
    ASSERT_EQ(fileReader->Compositor().LayerCount(), 4);  // every second channel paired
    reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
    reader->SetResampleKind(0);
    Rectangle rect{0, 0, w, h};
    RasterLayout area;
    reader->AreaLayout(area, &rect);
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
    EXPECT_EQ(reader->ReadArea(rect, out.data(), false, std::nullopt), 0);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside =
            x >= rx0 && x < rx1 && y >= ry0 && y < ry1 && second[1].at(x, y) != planes[1].at(x, y);
        Rgb want;
        if (inside) {
          want = {255, 0, 0};  // hc1: the second image has more ink
        } else if (dmode == 4) {
          want = {255, 255, 255};
        } else {
          want = Expected(*mainSet, kPreset0,
                          [&](int colour) { return planes[size_t(colour)].at(x, y); });
        }
        if (Pixel(out, area, 3, x, y) != want && ++bad < 4)
          ADD_FAILURE() << x << "," << y << " inside " << inside;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(RenderTest, CancelBySequenceNumber) {
  std::string path = MakeSet("cancel", 20, 12, 1100);
  Rectangle rect{0, 0, 20, 12};
  struct Case {
    int cancelWith;
    bool cancels;
  } cases[] = {{8, false}, {7, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelWith);
    auto reader = createImageFileReader(pool, 7);
    auto set = AddSet(*reader, path);
    reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
    RasterLayout area;
    reader->AreaLayout(area, &rect);
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
    reader->Cancel(c.cancelWith);
    if (c.cancels) {
      EXPECT_THROW(reader->ReadArea(rect, out.data(), false, std::nullopt), CANCELED_EXCEPTION);
      // Cancellation is one-shot: the next read works.
      EXPECT_EQ(reader->ReadArea(rect, out.data(), false, std::nullopt), 0);
    } else {
      EXPECT_EQ(reader->ReadArea(rect, out.data(), false, std::nullopt), 0);
    }
    reader->Cancel(c.cancelWith);
    if (c.cancels) {
      EXPECT_THROW(reader->ReadAreaInRegion(rect, 0, 0, 1, 1, out.data(), false, std::nullopt),
                   CANCELED_EXCEPTION);
    } else {
      EXPECT_NO_THROW(reader->ReadAreaInRegion(rect, 0, 0, 1, 1, out.data(), false, std::nullopt));
    }
  }
}

TEST_F(RenderTest, RegionRepeatsOverTheOutput) {
  std::string path = MakeSet("region", 20, 12, 1200);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
  Rectangle rect{0, 0, 20, 12};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  // A region of 0.5 x 0.4 mm: 5 x 4 pixels repeated.
  reader->ReadAreaInRegion(rect, 0.0, 0.0, 0.5, 0.4, out.data(), false, std::nullopt);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      Rgb want = Expected(*set, kPreset0,
                          [&](int colour) { return planes[size_t(colour)].at(x % 5, y % 4); });
      EXPECT_EQ(Pixel(out, area, 3, x, y), want) << x << "," << y;
    }
  // The region is gone afterwards.
  reader->ReadArea(rect, out.data(), false, std::nullopt);
  Rgb want = Expected(*set, kPreset0, [&](int colour) { return planes[size_t(colour)].at(7, 9); });
  EXPECT_EQ(Pixel(out, area, 3, 7, 9), want);
}

// At an output resolution far below the file's (a plate whose resolution
// tag is off by many orders of magnitude) the zoom is capped at 2^30, and
// each output line (column) lies millions of zoomed lines (columns) past
// the one before. A read takes each output pixel's pairs of zoomed lines
// and columns, not every zoomed line and column between them (which asked
// the cache for "Area of 22 x 920000000 pixels", refused as too large, and
// below that limit for up to 2 GB of lines nobody looked at). The first line
// (column) shows the plate, as a read of that line (column) alone does; the
// rest lies past the plate.
TEST_F(RenderTest, CappedZoomReadsOnlyThePixelsItShows) {
  std::string path = MakeSet("capped", 20, 12, 1250);
  const struct Case {
    const char* name;
    double resolution[2];
    Rectangle area, first;
  } cases[] = {
      {"lines", {10.0, 1e-15}, {0, 0, 20, 100}, {0, 0, 20, 1}},
      {"columns", {1e-15, 10.0}, {0, 0, 100, 12}, {0, 0, 1, 12}},
      {"both", {1e-15, 1e-15}, {0, 0, 30, 40}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    for (bool highQuality : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (highQuality ? ", high quality" : ", fast"));
      auto reader = createImageFileReader(pool, 1);
      auto set = AddSet(*reader, path);
      reader->SetView(c.resolution[0], c.resolution[1], 0xFFFFFF, false, 3);
      RasterLayout area, first;
      reader->AreaLayout(area, &c.area);
      reader->AreaLayout(first, &c.first);
      std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
      std::vector<uint8_t> alone(size_t(first.bytesPerLine) * size_t(first.height));
      ASSERT_NO_THROW(reader->ReadArea(c.area, out.data(), highQuality, std::nullopt));
      reader->ReadArea(c.first, alone.data(), highQuality, std::nullopt);
      int inked = 0;
      for (int y = 0; y < c.area.y1; ++y) {
        for (int x = 0; x < c.area.x1; ++x) {
          const bool shown = x < c.first.x1 && y < c.first.y1;
          const Rgb want = shown ? Pixel(alone, first, 3, x, y) : Rgb{255, 255, 255};
          ASSERT_EQ(Pixel(out, area, 3, x, y), want) << x << "," << y;
          inked += shown && want != Rgb{255, 255, 255};
        }
      }
      EXPECT_GT(inked, 0);
    }
  }
}

// Past the zoom cap, an output resolution 10^301 times below the file's
// puts the box of zoomed pixels beyond any integer: the read is refused as
// too large, the box checked before it becomes integers (the conversion of
// such a value is undefined; the box passed the size check as garbage).
TEST_F(RenderTest, BoxBeyondAnyIntegerIsRefused) {
  std::string path = MakeSet("beyond", 20, 12, 1255);
  const Rectangle rect{0, 0, 3, 2};
  const double resolutions[2][2] = {{1e-300, 10.0}, {10.0, 1e-300}};
  for (const auto& resolution : resolutions) {
    for (bool highQuality : {false, true}) {
      SCOPED_TRACE(std::to_string(resolution[0]) + " x " + std::to_string(resolution[1]) +
                   (highQuality ? ", high quality" : ", fast"));
      auto reader = createImageFileReader(pool, 1);
      auto set = AddSet(*reader, path);
      reader->SetView(resolution[0], resolution[1], 0xFFFFFF, false, 3);
      RasterLayout area;
      reader->AreaLayout(area, &rect);
      std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
      try {
        reader->ReadArea(rect, out.data(), highQuality, std::nullopt);
        ADD_FAILURE() << "the read was not refused";
      } catch (const ERROR_STRING& error) {
        EXPECT_NE(std::string(error.what()).find("pixels is too large"), std::string::npos)
            << error.what();
      }
    }
  }
}

// A read that is not high quality walks the level lines an exact read
// takes; with a region that walk is not cut to the image, and at an output
// resolution far below the file's it spans billions of lines, all but a
// few outside the image. Lines outside the image are never present, so the
// walk passes them in one step (it looked at them one by one, with the
// render lock held: two minutes for 64 output lines here, hours for these
// 4096). The area then shows the region repeated, as the high-quality read
// does.
TEST_F(RenderTest, FastRegionReadFarBelowTheFileResolution) {
  std::string path = MakeSet("farregion", 20, 12, 1260);
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
  const Rectangle rect{0, 0, 8, 4096};
  std::vector<uint8_t> read[2];
  int quality[2];
  RasterLayout area;
  for (int hq : {0, 1}) {
    auto reader = createImageFileReader(pool, 1);
    auto added = AddSet(*reader, path);
    reader->SetView(1e-8, 1e-8, 0xFFFFFF, false, 3);
    reader->AreaLayout(area, &rect);
    read[hq].resize(size_t(area.bytesPerLine) * size_t(area.height));
    quality[hq] =
        reader->ReadAreaInRegion(rect, 0.0, 0.0, 0.5, 0.4, read[hq].data(), hq == 1, std::nullopt);
  }
  // One output pixel spans the whole region (5 x 4 pixels), repeated: the
  // fast read shows the average of its first line at quality 1 (one line
  // per 2^30-line box, 2^30 / 10^9 lines per output line), the high-quality
  // read the average of the whole region.
  EXPECT_EQ(quality[0], 1);
  EXPECT_EQ(quality[1], 0);
  // The colour of the average ink of the region's first `lines` lines.
  auto average = [&](int lines) {
    return Expected(*set, kPreset0, [&](int c) {
      int sum = 0;
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < 5; ++x) sum += planes[size_t(c)].at(x, y);
      return sum / (5 * lines);
    });
  };
  const Rgb want[2] = {average(1), average(4)};
  for (int hq : {0, 1})
    for (int y = 0; y < rect.y1; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(Pixel(read[hq], area, 3, x, y), want[hq]) << hq << ": " << x << "," << y;
}

TEST_F(RenderTest, CoarseReadsWithoutTilesReportTheirQuality) {
  // 3-line strips; an output resolution 20 times coarser reads one line per
  // block at zoom y 32: quality 32 / 20 = 1. A high-quality read reads at
  // the resolution asked: quality 0.
  std::string path = MakeSet("coarse", 200, 120, 1300);
  auto reader = createImageFileReader(pool, 1);
  auto set = AddSet(*reader, path);
  reader->SetView(0.5, 0.5, 0xFFFFFF, false, 3);
  Rectangle rect{0, 0, 10, 6};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  EXPECT_EQ(reader->ReadArea(rect, out.data(), false, std::nullopt), 1);
  EXPECT_EQ(reader->ReadArea(rect, out.data(), true, std::nullopt), 0);
}

TEST_F(RenderTest, HighQualityTimeoutFallsBackToCoarserLines) {
  std::string path = MakeSet("timeout", 200, 120, 1400);
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
  platform::FakeTickClock clock(100000);
  ImageCache cache(pool, clock);
  ResampleBuffer resampler(cache);
  LayerCompositor compositor(cache, resampler);
  for (int c = 0; c < 4; ++c)
    compositor.AddChannel(*set->Channel(c), c, 0, nullptr, kNoOffset, 0, kNoAxis, kNoDistortion);
  compositor.SetView(0.5, 0.5, 0xFFFFFF, false, 3);
  Rectangle rect{0, 0, 10, 6};
  RasterLayout area;
  compositor.AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  // The render began 5000 ms ago: the high-quality reads give up and the
  // band comes from one line per block.
  EXPECT_EQ(compositor.Render(~uint64_t(0), rect, out.data(), true, clock.Now() - 5000), 1);
  // Begun just now: read at the resolution asked.
  EXPECT_EQ(compositor.Render(~uint64_t(0), rect, out.data(), true, clock.Now()), 0);
}

TEST_F(RenderTest, SingleImageReaderReadsOneChannel) {
  std::string path = MakeSet("single", 30, 18, 1500);
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
  const ImageChannel& channel = *set->Channel(1);
  const InkPlane& p = planes[size_t(ProcessColour(channel))];
  auto reader = createSingleImageReader(pool, channel, kNoOffset, 0, kNoAxis, kNoDistortion);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Layout().width, 30);
  EXPECT_EQ(reader->Layout().height, 18);
  // Zoom 1, 8-bit: the ink amounts themselves.
  reader->Configure(1, false, true, nullptr);
  Rectangle rect{3, 2, 25, 15};
  RasterLayout area;
  const int bpl = reader->AreaLayout(area, &rect);
  ASSERT_EQ(bpl, 22);
  std::vector<uint8_t> out(size_t(bpl) * 13);
  EXPECT_EQ(reader->ReadArea(rect, out.data()), 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 22; ++x)
      EXPECT_EQ(out[size_t(y * bpl + x)], p.at(x + 3, y + 2)) << x << "," << y;
  // At half the resolution: 2 x 2 box averages.
  const double half[2] = {5.0, 5.0};
  reader->Configure(1, false, true, half);
  Rectangle small{0, 0, 15, 9};
  std::vector<uint8_t> out2(15 * 9);
  EXPECT_EQ(reader->ReadArea(small, out2.data()), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 15; ++x) {
      const int sum = p.at(2 * x, 2 * y) + p.at(2 * x + 1, 2 * y) + p.at(2 * x, 2 * y + 1) +
                      p.at(2 * x + 1, 2 * y + 1);
      EXPECT_EQ(out2[size_t(y * 15 + x)], sum / 4) << x << "," << y;
    }
}

TEST_F(RenderTest, SingleSeparationBlackMaskOfOneBitFiles) {
  // A 1-bit plate at 10 dots/mm rendered at 5: each output pixel averages
  // 2 x 2 bits. Setting 1 draws the average in black (255 - ink); setting 2
  // (black mask, 1-bit files only) makes every pixel with any ink black.
  const int w = 32, h = 16;
  std::vector<int> bits(size_t(w * h));
  std::mt19937 r(77);
  std::string pbm = "P1\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  for (int i = 0; i < w * h; ++i) {
    bits[size_t(i)] = int(r() % 3 == 0);
    pbm += bits[size_t(i)] ? "1 " : "0 ";
  }
  WriteWhole(folder / "plate.pbm", pbm);
  const std::string tif = folder / "plate.tif";
  ASSERT_EQ(std::system(("convert '" + folder / "plate.pbm" + "' -compress Group4 '" + tif +
                         "' && tiffset -s 282 100 '" + tif + "' && tiffset -s 283 100 '" + tif +
                         "' && tiffset -s 296 3 '" + tif + "'")
                            .c_str()),
            0);
  auto set = GetFileFormat(pool, AnsiToWide(tif).c_str(), kNoDistortion, 0);
  ASSERT_EQ(set->ChannelCount(), 1);
  for (int setting : {1, 2}) {
    SCOPED_TRACE(setting);
    auto reader = createImageFileReader(pool, 1);
    reader->SetSingleSepBlack(setting);
    reader->AddChannel(*set->Channel(0), 0, 0, nullptr, kNoOffset, 0, kNoAxis, kNoDistortion);
    reader->SetView(5.0, 5.0, 0xFFFFFF, false, 3);
    Rectangle rect{0, 0, w / 2, h / 2};
    RasterLayout area;
    reader->AreaLayout(area, &rect);
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
    EXPECT_EQ(reader->ReadArea(rect, out.data(), true, std::nullopt), 0);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        const int count = bits[size_t(2 * y * w + 2 * x)] + bits[size_t(2 * y * w + 2 * x + 1)] +
                          bits[size_t((2 * y + 1) * w + 2 * x)] +
                          bits[size_t((2 * y + 1) * w + 2 * x + 1)];
        const int ink = count * 255 / 4;
        const int v = setting == 2 ? (ink != 0 ? 0 : 255) : 255 - ink;
        EXPECT_EQ(Pixel(out, area, 3, x, y), (Rgb{v, v, v})) << x << "," << y;
      }
  }
}

TEST_F(RenderTest, UnmatchedSecondChannelsAndUnpairedMainLayers) {
  // Main set C, M, Y, K; the second set gives C and M (same data, so no
  // marks) and its Y under a spot name that matches no layer. Y and K of the
  // main set have no partner: their ink shows as less in the second (hc0);
  // the spot layer has no main image: its ink shows as more (hc1).
  const int w = 20, h = 12;
  std::string mainPath = MakeSet("umain", w, h, 1600);
  std::string secondPath = WriteCmykSet(folder, "usecond", planes, 10.0, 4);
  auto reader = createImageFileReader(pool, 1);
  reader->SetDMode(4);
  auto mainSet = AddSet(*reader, mainPath);
  auto secondSet = GetFileFormat(pool, AnsiToWide(secondPath).c_str(), kNoDistortion, 1);
  int yellow = -1;
  for (int c = 0; c < 4; ++c) {
    const int colour = ProcessColour(*secondSet->Channel(c));
    if (colour == 2) {
      yellow = c;
      SeparationRecord spot;
      spot.CopyColour(secondSet->Channel(c)->Separation());
      spot.SetName(u"Spot 1");
      reader->AddMatchedChannel(*secondSet->Channel(c), 10 + c, 0, &spot, kNoOffset, 0, kNoAxis,
                                kNoDistortion);
    } else if (colour < 2) {
      reader->AddMatchedChannel(*secondSet->Channel(c), 10 + c, 0, nullptr, kNoOffset, 0, kNoAxis,
                                kNoDistortion);
    }
  }
  ASSERT_GE(yellow, 0);
  auto& compositor = static_cast<IMAGEFILEREADER*>(reader.get())->Compositor();
  ASSERT_EQ(compositor.LayerCount(), 5);
  EXPECT_EQ(compositor.Layer(4).mainImage, -1);  // the spot layer, last by order
  reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
  Rectangle rect{0, 0, w, h};
  RasterLayout area;
  reader->AreaLayout(area, &rect);
  std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
  reader->ReadArea(rect, out.data(), false, std::nullopt);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int more = planes[2].at(x, y);
      const int less = planes[2].at(x, y) | planes[3].at(x, y);
      Rgb want = {255, 255, 255};
      if (more != 0 || less != 0) want = more < less ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
      EXPECT_EQ(Pixel(out, area, 3, x, y), want) << x << "," << y;
    }
}

TEST_F(RenderTest, ShowSecondImageAndLightenedDifference) {
  const int w = 16, h = 10;
  std::string mainPath = MakeSet("smain", w, h, 1700);
  std::array<InkPlane, 4> mainPlanes = planes;
  std::string secondPath = MakeSet("ssecond", w, h, 1800);
  for (int dmode : {1, 3}) {
    SCOPED_TRACE(dmode);
    auto reader = createImageFileReader(pool, 1);
    reader->SetDMode(dmode);
    reader->SetDType(0);
    reader->SetDLevel(0);
    auto mainSet = AddSet(*reader, mainPath);
    auto secondSet = AddSet(*reader, secondPath, true);
    reader->SetView(10.0, 10.0, 0xFFFFFF, false, 4);
    Rectangle rect{0, 0, w, h};
    RasterLayout area;
    reader->AreaLayout(area, &rect);
    std::vector<uint8_t> out(size_t(area.bytesPerLine) * size_t(area.height));
    reader->ReadArea(rect, out.data(), false, std::nullopt);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgb want;
        if (dmode == 1) {
          want = Expected(*secondSet, kPreset0,
                          [&](int colour) { return planes[size_t(colour)].at(x, y); });
        } else {
          // Plain difference over all four pairs: the largest difference
          // each way decides.
          int more = 0, less = 0;
          for (int c = 0; c < 4; ++c) {
            const int d = planes[size_t(c)].at(x, y) - mainPlanes[size_t(c)].at(x, y);
            more = std::max(more, d);
            less = std::max(less, -d);
          }
          if (more != 0 || less != 0) {
            want = more < less ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
          } else {
            want = Expected(*mainSet, kPreset0,
                            [&](int colour) { return mainPlanes[size_t(colour)].at(x, y); });
            for (auto& v : want) v = (v + 255) / 2;
          }
        }
        EXPECT_EQ(Pixel(out, area, 4, x, y), want) << x << "," << y;
      }
  }
}

TEST_F(RenderTest, LogLines) {
  g_Log.SetFileName((folder / "test.log").c_str());
  g_Log.Start();
  {
    auto reader = createImageFileReader(pool, 42);
    reader->Cancel(43);
    reader->Cancel(42);
    reader->Cancel(-1);
  }
  // A high-quality read that runs out of time.
  std::string path = MakeSet("logged", 200, 120, 1900);
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 1);
  platform::FakeTickClock clock(50000);
  ImageCache cache(pool, clock);
  ResampleBuffer resampler(cache);
  LayerCompositor compositor(cache, resampler);
  compositor.AddChannel(*set->Channel(0), 0, 0, nullptr, kNoOffset, 0, kNoAxis, kNoDistortion);
  compositor.SetView(0.5, 0.5, 0xFFFFFF, false, 3);
  Rectangle rect{0, 0, 10, 6};
  std::vector<uint8_t> out(10 * 6 * 3);
  compositor.Render(1, rect, out.data(), true, clock.Now() - 4000);
  g_Log.Close();
  const std::string log = ReadWhole(folder / "test.log");
  EXPECT_NE(log.find("Created IMAGEFILEREADER with sequence number 42"), std::string::npos);
  size_t cancels = 0;
  for (size_t at = log.find("Cancelling IMAGEFILEREADER"); at != std::string::npos;
       at = log.find("Cancelling IMAGEFILEREADER", at + 1))
    ++cancels;
  EXPECT_EQ(cancels, 2u);  // its own number and -1, not 43
  EXPECT_NE(log.find("Timeout on loading HQ image"), std::string::npos);
}

TEST_F(RenderTest, TimeoutFallbackTakesPresentLevelLinesExactly) {
  // One plate, 200 x 640 at 10 dots/mm, 8-line strips, shown at 0.5 dots/mm:
  // 20 file lines per output line, read from the factor-4 level. The
  // prefetch steps (run here by hand) have built that level's upper part
  // only. A high-quality read that times out takes the present lines exactly
  // (quality 0 there) and the rest from one line per block (quality 1).
  InkPlane plate = RandomPlane(200, 640, 2000);
  const std::string path = folder / "plate.tif";
  ASSERT_TRUE(WriteTiff(path, plate, 10.0, 8, true, true));
  auto set = GetFileFormat(pool, AnsiToWide(path).c_str(), kNoDistortion, 0);
  ASSERT_EQ(set->ChannelCount(), 1);
  platform::FakeTickClock clock(70000);
  ImageCache cache(pool, clock);
  ResampleBuffer resampler(cache);
  LayerCompositor compositor(cache, resampler);
  compositor.SetSingleSepBlack(1);  // grey: 255 - ink
  compositor.AddChannel(*set->Channel(0), 0, 0, nullptr, kNoOffset, 0, kNoAxis, kNoDistortion);
  compositor.SetView(0.5, 0.5, 0xFFFFFF, false, 3);
  const CacheImage& image = cache.Image(0);
  TilePyramid& pyramid = image.file->Pyramid(image.plane);
  TilePlane* level = pyramid.FindLevel(16);
  ASSERT_EQ(level->Factor(), 4);
  auto present = [&] {
    SCOPED_LOCK lock(pyramid.Lock());
    return level->RowsPresent(0, level->Height());
  };
  auto step = [&] {
    pool.Prefetcher().Step(nullptr);
    while (pool.ReadStep()) {
    }
  };
  for (int i = 0; i < 10000 && present() < level->Height() / 3; ++i) step();
  const int lines = present();
  ASSERT_GT(lines, 0);
  ASSERT_LT(lines, level->Height());
  Rectangle rect{0, 0, 10, 32};
  RasterLayout area;
  compositor.AreaLayout(area, &rect);
  std::vector<uint8_t> partial(size_t(area.bytesPerLine) * size_t(area.height));
  EXPECT_EQ(compositor.Render(1, rect, partial.data(), true, clock.Now() - 4000), 1);
  for (int i = 0; i < 100000 && !pyramid.Complete(); ++i) step();
  ASSERT_TRUE(pyramid.Complete());
  std::vector<uint8_t> whole(partial.size());
  EXPECT_EQ(compositor.Render(1, rect, whole.data(), true, clock.Now()), 0);
  // Output lines whose level lines were all present (5 level lines each,
  // the resampling reads one more) are the same.
  const int exactLines = (lines - 1) / 5;
  ASSERT_GT(exactLines, 0);
  EXPECT_EQ(std::vector<uint8_t>(partial.begin(), partial.begin() + exactLines * area.bytesPerLine),
            std::vector<uint8_t>(whole.begin(), whole.begin() + exactLines * area.bytesPerLine));
  // The lines after them were read from one line per block: not the same.
  EXPECT_NE(partial, whole);
}

TEST(ResamplePlan, ZoomAndQualityRules) {
  struct Case {
    const char* name;
    double file, out;
    int linesPerBlock, readOrder, height;
    bool exact;
    int zoomX, zoomY, quality;
    bool fill;
  } cases[] = {
      {"1.5 times coarser reads at zoom 1", 15, 10, 64, 0, 1000, false, 1, 1, 0, false},
      {"same resolution", 10, 10, 64, 0, 1000, true, 1, 1, 0, false},
      {"exact 4 times coarser", 40, 10, 64, 0, 1000, true, 4, 4, 0, false},
      {"100 times coarser, 64-line blocks", 100, 1, 64, 0, 1000, false, 64, 128, 1, false},
      {"2 lines per output line, 4096-line blocks: one line per 2", 2, 1, 4096, 0, 10000, false, 2,
       2, 1, false},
      {"2.4 lines per output line, 432-line strips: one line per 4", 2.4, 1, 432, 0, 2400, false, 2,
       4, 1, false},
      {"blocks 200 times coarser: one line per block", 2.56, 1, 432, 0, 2400, false, 2, 512, 200,
       false},
      {"ry just below 1.8", 1.79, 1, 64, 0, 1000, false, 1, 1, 0, false},
      {"ry 1.8 within block", 1.8, 1, 64, 0, 1000, false, 1, 64, 35, false},
      {"files read in order fill", 20, 1, 64, 1, 1000, false, 16, 1, 50, true},
      {"a fill of a file lower than one output line is still coarser", 20, 1, 64, 1, 10, false, 16,
       1, 1, true},
      // 2800 lines 2.8000000000000003 to one: 999.9999999999999 output lines
      // count as 1000 (a view of 1000 lines, which the fill must reach).
      {"a fill's lines are not cut by the last bits", 1.2, 3.0 / 7.0, 64, 2, 2800, false, 2, 1,
       1000, true},
      {"a fill counts the output line the image reaches in part", 2.5, 1, 64, 2, 2499, false, 2, 1,
       1000, true},
      {"exact on a file read in order", 20, 1, 64, 2, 1000, true, 16, 16, 0, false},
      // Output lines 2^31 file lines apart (a plate fitted by a tiny x
      // resolution): the zoom is capped at 2^30, finer than the output's
      // lines, yet a read that is not exact is never quality 0.
      {"a capped zoom's read that is not exact is still coarser", 2147483648.0, 1, 64, 0, 1000,
       false, 1 << 30, 1 << 30, 1, false},
      {"a capped zoom within a block is still coarser", 1.5e9, 1, 2147483647, 0, 1000, false,
       1 << 30, 1 << 30, 1, false},
      {"a capped exact read is quality 0", 2147483648.0, 1, 64, 0, 1000, true, 1 << 30, 1 << 30, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double file[2] = {c.file, c.file};
    const double out[2] = {c.out, c.out};
    ResamplePlan plan = PlanResample(file, out, c.linesPerBlock, c.readOrder, c.height, c.exact);
    EXPECT_EQ(plan.zoomX, c.zoomX);
    EXPECT_EQ(plan.zoomY, c.zoomY);
    EXPECT_EQ(plan.quality, c.quality);
    EXPECT_EQ(plan.fill, c.fill);
  }
}

}  // namespace
