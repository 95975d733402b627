// getImageInfo over image sets of a tiny fake format in a real pool, with
// readers that record how each channel was placed and serve known patches.
#include "service/analysis/image_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/align/tovrin_loader.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "service/analysis/align_measure.h"
#include "service/analysis/tests/described_plate.h"
#include "service/analysis/tests/fake_area_source.h"
#include "service/analysis/zrl_export.h"
#include "service/drivers/driver_registry.h"
#include "service/request/image_request.h"

namespace {

// Alignments of this program use the real alignment library built beside
// the tests, from the first one on (a load that fails is not tried again
// for a while).
const bool kRealAlignLibrary = [] {
  if (const char* bin = std::getenv("VELQOR_BIN")) TheTovrinLoader().SetFolder(std::string(bin));
  return true;
}();

class Log : public TEXT_OUTPUT {
 public:
  void WriteA(const char* text) override { lines.push_back(text); }
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines;
};

struct Placed {
  std::u16string colour;
  double offset[2], axis[2], distortion[2];
  int flags;
};

class ImageInfoTest : public ::testing::Test {
 protected:
  ImageInfoTest() : pool(DescribedPlateOpener(plates)) {
    pool.SetThreadsEnabled(false);
    factory = [this](const ImageChannel& channel, const double offset[2], int flags,
                     const double axis[2], const double distortion[2]) {
      placed.push_back({channel.Separation().name,
                        {offset[0], offset[1]},
                        {axis[0], axis[1]},
                        {distortion[0], distortion[1]},
                        flags});
      return std::make_unique<FakeAreaSource>(1000, 1000, ink);
    };
    // Alignments write their strips into the test's folder.
    setAlignStripFolder(folder.Path());
  }
  ~ImageInfoTest() override { setAlignStripFolder(""); }
  std::string File(const std::string& name, PlateDescription description) {
    plates[folder / name] = std::move(description);
    return folder / name;
  }
  void Parse(const std::string& text) { request.Parse(text); }

  TEST_FOLDER folder;
  std::map<std::string, PlateDescription> plates;
  ImageFilePool pool;
  ImageRequest request{1};
  Log log;
  std::vector<Placed> placed;
  std::function<int(int, int)> ink = [](int x, int) { return x % 4 == 0; };
  AreaReaderFactory factory;
};

TEST_F(ImageInfoTest, DotsOfSelectedChannelsOfBothSets) {
  std::string main = File("main.tif", {1000, 500, 100, {u"Cyan", u"Magenta", u"Black"}});
  std::string second = File("second.tif", {400, 300, 100, {u"Cyan", u"Black"}});
  // Main channels 0 and 2, second-image channel 1 (index 3 + 1).
  Parse("file=" + main + "&diff=" + second + "&opmask=1&color=" + std::to_string(1 | 4 | 16) +
        "&x1=0&y1=0&x2=4&y2=2&dor=3&dmode=6");
  ImageInfoResult result;
  result.kind = kInfoDots;
  getImageInfo(request, result, 2, pool, log, factory);
  ASSERT_EQ(result.entries.size(), 3u);
  EXPECT_EQ(result.entries[0].name, u"0");
  EXPECT_EQ(result.entries[1].name, u"2");
  EXPECT_EQ(result.entries[2].name, u"4");
  for (const ImageInfoEntry& e : result.entries) EXPECT_DOUBLE_EQ(e.first, 25.0);
  ASSERT_TRUE(result.sample.has_value());
  // Each channel once for the inner part; placement as the preview's.
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].flags, 2);                   // the mirror mode
  EXPECT_EQ(placed[2].flags, 7 ^ 2 ^ 1);           // "dor" 3, the mirror mode, "dmode" 6
  EXPECT_DOUBLE_EQ(placed[0].distortion[0], 0.0);  // none without "applydist"
  // Each image is mirrored about its own centre, as the pixel arrays show
  // it: the main image's (10 x 5 mm), the second's (4 x 3 mm) where
  // computeDiffOffset put it.
  EXPECT_DOUBLE_EQ(placed[0].axis[0], 5.0);
  EXPECT_DOUBLE_EQ(placed[0].axis[1], 2.5);
  EXPECT_DOUBLE_EQ(placed[2].axis[0], placed[2].offset[0] + 2.0);
  EXPECT_DOUBLE_EQ(placed[2].axis[1], placed[2].offset[1] + 1.5);
  EXPECT_TRUE(log.Has("GetImageInfo: Exit"));
}

TEST_F(ImageInfoTest, SideBySideShiftsTheMainImageByItsTrimWidth) {
  std::string main = File("main.tif", {1000, 500, 100, {u"Black"}});
  Parse("file=" + main + "&opmask=1&color=1&x1=0&y1=0&x2=1&y2=1&rs=2&ftbtlx=1&ftbbrx=4");
  ImageInfoResult result;
  result.kind = kInfoDots;
  getImageInfo(request, result, 0, pool, log, factory);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_DOUBLE_EQ(placed[0].offset[0], 3.0);
  // Mirrored in place where it is shown: about its own centre, shifted too.
  EXPECT_DOUBLE_EQ(placed[0].axis[0], 3.0 + 10.0 / 2);
}

TEST_F(ImageInfoTest, AlignmentNamesFollowColdefOverrides) {
  std::string main = File("main.tif", {1000, 500, 100, {u"Cyan", u"Spot", u"Black", u"Yellow"}});
  std::string second = File("second.tif", {1000, 500, 100, {u"black", u"Orange"}});
  // Main channels 1 and 3; channel 3 is called "Orange" by the request, so it
  // pairs with the second image's Orange (index 5); channel 1 keeps "Spot".
  Parse("file=" + main + "&diff=" + second + "&opmask=3&color=" + std::to_string(2 | 8 | 32) +
        "&coldef=3 [Orange] 255 0&x1=0&y1=0&x2=5&y2=5");
  ImageInfoResult result;
  result.kind = kInfoAlign;
  getImageInfo(request, result, 0, pool, log, factory);
  EXPECT_TRUE(log.Has("getImageInfo: Auto-align Orange")) << ::testing::PrintToString(log.lines);
  EXPECT_FALSE(log.Has("getImageInfo: Auto-align Spot"));
  EXPECT_TRUE(log.Has("getImageInfo: Auto-align resolution from area: (102.400000, 102.400000)"));
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].colour, u"Yellow");
  EXPECT_EQ(placed[1].colour, u"Orange");
}

TEST_F(ImageInfoTest, WithoutCommonColoursTheCompositeIsAligned) {
  std::string main = File("main.tif", {1000, 500, 100, {u"Cyan", u"Magenta"}});
  std::string second = File("second.tif", {1000, 500, 100, {u"Red"}});
  Parse("file=" + main + "&diff=" + second + "&opmask=3&color=7&x1=0&y1=0&x2=5&y2=5");
  ImageInfoResult result;
  result.kind = kInfoAlign;
  getImageInfo(request, result, 0, pool, log, factory);
  EXPECT_TRUE(log.Has("getImageInfo: Auto-align Composite"));
  // Three channels: composite blending reads all of them.
  EXPECT_EQ(placed.size(), 3u);
}

TEST_F(ImageInfoTest, WithARepeatBoxTheOffsetNearestZeroIsAnswered) {
  ASSERT_NE(std::getenv("VELQOR_BIN"), nullptr) << "run through ctest";
  std::string main = File("main.tif", {1000, 1000, 100, {u"Black"}});
  std::string second = File("second.tif", {1000, 1000, 100, {u"Black"}});
  // Grey noise in cells of 4 x 4 pixels; the second image's is moved 57
  // pixels right and 44 down (0.57 and 0.44 mm at 100 dots per mm, the
  // strips' resolution for the area). The strips are read inside the box,
  // where the plates' content shows plainly: the offset is the plates' own,
  // reduced by the box; a box the content moved out of has none.
  auto noise = [](int x, int y) {
    uint32_t h = uint32_t((x + 4096) / 4) * 73856093u ^ uint32_t((y + 4096) / 4) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return int((h ^ (h >> 15)) & 255u);
  };
  struct Case {
    const char* box;
    bool found;
    double dx, dy;
  } cases[] = {
      {"", true, 0.57, 0.44},
      {"&seamless=1&mx1=0&my1=0&mx2=0.5&my2=0.5", false, 0, 0},
      {"&seamless=1&mx1=0.3&my1=0.2&mx2=2.3&my2=2.2", true, 0.57, 0.44},
      {"&seamless=1&mx1=0&my1=0&mx2=2&my2=2", true, 0.57, 0.44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    int made = 0;
    factory = [&](const ImageChannel&, const double*, int, const double*, const double*) {
      const int dx = made == 0 ? 0 : 57, dy = made == 0 ? 0 : 44;
      ++made;
      return std::make_unique<FakeAreaSource>(
          1000, 1000, [=](int x, int y) { return noise(x - dx, y - dy); }, true);
    };
    ImageRequest one(1);
    one.Parse("file=" + main + "&diff=" + second + "&opmask=3&x1=0&y1=0&x2=5.12&y2=5.12" + c.box);
    ImageInfoResult result;
    result.kind = kInfoAlign;
    getImageInfo(one, result, 0, pool, log, factory);
    ASSERT_EQ(result.entries.size(), c.found ? 1u : 0u) << ::testing::PrintToString(log.lines);
    if (!c.found) continue;
    EXPECT_NEAR(result.entries[0].first, c.dx, 1e-9);
    EXPECT_NEAR(result.entries[0].second, c.dy, 1e-9);
  }
}

TEST_F(ImageInfoTest, ContoneChannelsAreReadAtFullResolutionOnly) {
  std::string main = File("grey.tif", {200, 100, 10, {u"Black"}, true});
  ink = [](int x, int) { return x % 256; };
  factory = [this](const ImageChannel&, const double*, int, const double*, const double*) {
    return std::make_unique<FakeAreaSource>(200, 100, ink, true);
  };
  Parse("file=" + main + "&opmask=1&color=1&x1=0&y1=0&x2=20&y2=10");
  ImageInfoResult result;
  result.kind = kInfoDots;
  getImageInfo(request, result, 0, pool, log, factory);
  ASSERT_EQ(result.entries.size(), 1u);
  double sum = 0;
  for (int x = 0; x < 200; ++x) sum += x % 256;
  EXPECT_DOUBLE_EQ(result.entries[0].first, sum * 100 * 100 / (200.0 * 100 * 255));
}

// Areas beyond the full-resolution limit are refused before a buffer or a
// file is made for them: the dot count, and the ZRL export (which leaves no
// file).
TEST_F(ImageInfoTest, OversizedAreasAreRefusedBeforeAnythingIsMade) {
  std::string main = File("plate.tif", {1000, 500, 100, {u"Black"}});
  const char* areas[] = {"&x1=0&y1=0&x2=2147483648&y2=2147483648",  // 2^31 mm
                         "&x1=0&y1=0&x2=100000&y2=100000",          // 100 x 100 m
                         "&x1=-1e308&y1=0&x2=1e308&y2=10"};
  for (const char* area : areas) {
    for (int opmask : {1, 2}) {
      ImageRequest r(1);
      r.Parse("file=" + main + "&opmask=" + std::to_string(opmask) + "&color=1&save=out.zrl" +
              area);
      try {
        if (opmask == 1) {
          ImageInfoResult result;
          result.kind = kInfoDots;
          getImageInfo(r, result, 0, pool, log, factory);
        } else {
          DriverRegistry registry;
          createZrlFile(r, pool, registry, AnsiToWide(folder.Path()), log, factory);
        }
        ADD_FAILURE() << "accepted " << area << " opmask " << opmask;
      } catch (const ERROR_STRING& error) {
        EXPECT_NE(std::string(error.what()).find("pixels is too large"), std::string::npos)
            << error.what();
      } catch (const std::exception& error) {
        ADD_FAILURE() << area << " opmask " << opmask << ": " << error.what();
      }
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            0);
}

TEST(AreaToPixels, SnapsEdgesAndRefusesZeroSizes) {
  Rectangle r = analysisAreaToPixels(10.4, 0, 10.4, 2, 1, 1, false);
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.x1, 11);
  r = analysisAreaToPixels(10.4, 0, 10.4, 2, 1, 1, true);
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.x1, 11);
  EXPECT_THROW(analysisAreaToPixels(10.0, 0, 10.0005, 2, 1, 1, false), ERROR_STRING);
  r = analysisAreaToPixels(10.2, 0, 10.3, 2, 1, 1, false);
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.x1, 11);
}

}  // namespace
