// Measurements of a repeated box ("seamless") on plates made by outside
// tools.
// - Dot percentages against the pixels the client's GetPreviewData shows for
//   the same area at the plate's own resolution. netpbm plates of 200 x 100
//   pixels at 10 dots per mm, white with a black 20 x 20 block at the top
//   left and smaller ones in the other quarters, one-bit (G4) and 8-bit
//   grey; the box is 100 x 50 pixels, which no zoom above 2 divides into
//   whole output pixels both ways. Unmirrored and in every TIFF mirror mode
//   (the plate is flipped, the box stays where the request puts it).
// - Screens of a screened plate whose box holds whole screen cells but is no
//   multiple of the zoom the estimate reads at: repeated, the plate looks as
//   it is.
// - Alignment strips (read at an output resolution): a box holding the area
//   gives the plain strips, a box smaller than the window the box itself,
//   read as the plain plate (no seams).
// - Alignment offsets through the real alignment library: an ImageMagick
//   halftone against a rolled copy answers the plain offset for boxes whose
//   edges fall on odd pixels, and netpbm noise plates repeated from a box
//   answer the offset nearest zero, the plates' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "imagecache/align/tovrin_loader.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/align_measure.h"
#include "service/analysis/image_info_request.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"

namespace {

const char kBox[] = "&seamless=1&mx1=0&my1=0&mx2=10&my2=5";

struct Area {
  double x1, y1, x2, y2;  // millimetres
};

// Within one copy, over seams between copies, over many copies, far from
// the plate, and the plate itself.
const Area kAreas[] = {
    {10, 0, 12, 2},
    {10, 0, 14, 2},
    {10, 5, 12, 7},
    {50, 25, 52, 27},
    {30, 0, 32, 2},
    {0, 0, 20, 10},
    {0, 5, 10, 10},
    {-10, -5, 0, 0},
    {0.5, 0.5, 1.5, 1.5},
    {3.3, 1.7, 47.9, 23.1},
    {-33.3, -12.9, -1.1, -0.3},
};

// The number after tag in reply (-1 when the tag is missing).
double Value(const std::string& reply, const char* tag) {
  const size_t at = reply.find(tag);
  return at == std::string::npos ? -1 : std::atof(reply.c_str() + at + std::strlen(tag));
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string AreaKeys(const Area& a) {
  return "&x1=" + Number(a.x1) + "&y1=" + Number(a.y1) + "&x2=" + Number(a.x2) +
         "&y2=" + Number(a.y2);
}

// The percentage of inked (not white) pixels the client's GetPreviewData
// shows for the request at 10 dots per mm, or -1 when it fails.
double ClientInk(ImageFilePool& pool, const std::string& path, const Area& area, int mode) {
  PreviewJobs jobs;
  const PREVIEW_CONTEXT context = TestPreviewContext(pool, jobs);
  ImageRequest request(1);
  request.Parse("file=" + path + kBox + AreaKeys(area) + "&res=10&hq=1");
  const std::vector<int32_t> pixels = getPreviewData(context, request, mode);
  if (pixels.size() <= size_t(kPixelHeaderInts) || pixels[0] != kPixelsDone) return -1;
  int64_t inked = 0;
  const size_t total = pixels.size() - size_t(kPixelHeaderInts);
  for (size_t k = kPixelHeaderInts; k < pixels.size(); ++k)
    inked += (uint32_t(pixels[k]) & 0xFFFFFFu) != 0xFFFFFFu ? 1 : 0;
  return double(inked) * 100.0 / double(total);
}

// GetImageInfo's dot percentage of the area with the box, or -1.
double Dots(ImageFilePool& pool, const std::string& path, const Area& area, int mode,
            std::string& reply) {
  ImageRequest request(1);
  request.x1 = request.y1 = request.x2 = request.y2 = -1;
  request.Parse("file=" + path + "&opmask=1" + kBox + AreaKeys(area));
  IMAGE_INFO_CONTEXT context;
  context.pool = &pool;
  context.mirrorMode = mode;
  TEXT_OUTPUT log;  // drops the text
  reply = imageInfoRequestReply(context, request, log);
  return Value(reply, "<dotvalue>");
}

TEST(RepeatBox, APercentageIsTheInkOfTheClientsPixelsOfTheArea) {
  TEST_FOLDER folder;
  auto at = [&](const char* name) { return "'" + (folder / name) + "'"; };
  // Black blocks (width, height, left, top) on a white plate, one in each
  // quarter, so that each mirror mode shows one of them in the box.
  const int blocks[][4] = {{20, 20, 0, 0}, {13, 7, 150, 3}, {9, 21, 37, 61}, {30, 10, 163, 77}};
  std::vector<std::string> commands;
  for (const char* kind : {"pbm", "pgm"}) {
    const bool bits = kind[1] == 'b';
    const std::string plate = at(bits ? "w.pbm" : "w.pgm");
    commands.push_back((bits ? "pbmmake -white 200 100 > " : "pgmmake 1 200 100 > ") + plate);
    for (const auto& b : blocks) {
      const std::string size = std::to_string(b[0]) + " " + std::to_string(b[1]);
      commands.push_back((bits ? "pbmmake -black " : "pgmmake 0 ") + size + " > " + at("b.pnm") +
                         " && pnmpaste " + at("b.pnm") + " " + std::to_string(b[2]) + " " +
                         std::to_string(b[3]) + " " + plate + " > " + at("p.pnm") + " && mv " +
                         at("p.pnm") + " " + plate);
    }
    commands.push_back("pnmtotiff -xresolution 254 -yresolution 254 -resolutionunit inch" +
                       std::string(bits ? " -g4 " : " ") + plate + " > " +
                       at(bits ? "one.tif" : "grey.tif"));
  }
  for (const std::string& command : commands)
    ASSERT_EQ(std::system(("(" + command + ") 2>/dev/null").c_str()), 0) << command;
  for (const char* name : {"one.tif", "grey.tif"}) {
    const std::string path = folder / name;
    for (int mode : {0, 8, 16, 24}) {
      ImageFilePool pool([](const char16_t* file, const double distortion[2]) {
        return openImageFile(file, distortion);
      });
      pool.SetThreadsEnabled(false);
      for (const Area& area : kAreas) {
        SCOPED_TRACE(std::string(name) + ", mode " + std::to_string(mode) + AreaKeys(area));
        const double client = ClientInk(pool, path, area, mode);
        ASSERT_GE(client, 0.0);
        std::string reply;
        const double dots = Dots(pool, path, area, mode, reply);
        ASSERT_GE(dots, 0.0) << reply;
        EXPECT_NEAR(dots, client, 1e-6) << reply;
      }
    }
  }
}

// The reply of GetImageInfo's screen estimate ("opmask" 0) of the area.
std::string Screen(ImageFilePool& pool, const std::string& path, const std::string& keys) {
  ImageRequest request(1);
  request.x1 = request.y1 = request.x2 = request.y2 = -1;
  request.Parse("file=" + path + "&opmask=0" + keys);
  IMAGE_INFO_CONTEXT context;
  context.pool = &pool;
  TEXT_OUTPUT log;  // drops the text
  return imageInfoRequestReply(context, request, log);
}

TEST(RepeatBox, ABoxOfWholeScreenPeriodsShowsThePlatesScreen) {
  TEST_FOLDER folder;
  // Round dots in cells of 70 x 70 pixels at 0 degrees, drawn and tiled by
  // ImageMagick, at 4318 dpi (170 dots per mm: the estimate reads at zoom 4).
  const std::string dot = folder / "dot.pbm", path = folder / "screen.tif";
  const std::string commands[] = {
      "convert -size 70x70 xc:white -fill black -draw 'circle 35,35 35,14' '" + dot + "'",
      "convert -size 2100x2100 'tile:" + dot +
          "' -monochrome -compress Group4 -units PixelsPerInch -density 4318 '" + path + "'",
  };
  for (const std::string& command : commands)
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
  ImageFilePool pool([](const char16_t* file, const double distortion[2]) {
    return openImageFile(file, distortion);
  });
  pool.SetThreadsEnabled(false);
  const std::string area = "&x1=1&y1=1&x2=11.35&y2=11.35";
  const std::string plain = Screen(pool, path, area);
  ASSERT_NE(plain.find("<found>1</found>"), std::string::npos) << plain;
  // Boxes of 210 x 210 and 210 x 350 pixels (3 x 3 and 3 x 5 cells; 52.5
  // and 87.5 zoom-4 pixels), at the origin and a cell off it.
  for (const char* box :
       {"&mx1=0&my1=0&mx2=1.2353&my2=1.2353", "&mx1=0.4118&my1=0.4118&mx2=1.6471&my2=2.4706"}) {
    SCOPED_TRACE(box);
    const std::string repeated = Screen(pool, path, area + "&seamless=1" + box);
    ASSERT_NE(repeated.find("<found>1</found>"), std::string::npos) << repeated;
    // The same screen: the window is averaged from full-resolution pixels
    // where the plain read takes the plate's coarser levels, which round a
    // little differently.
    EXPECT_NEAR(Value(repeated, "<angle>"), Value(plain, "<angle>"), 1e-3) << repeated;
    EXPECT_NEAR(Value(repeated, "<ruling>"), Value(plain, "<ruling>"), 1e-4) << repeated;
  }
}

// GetImageInfo's alignment ("opmask" 3) of second against main for keys.
std::string AlignReply(ImageFilePool& pool, const std::string& main, const std::string& second,
                       const std::string& keys, int mirrorMode = 0) {
  ImageRequest request(1);
  request.x1 = request.y1 = request.x2 = request.y2 = -1;
  request.Parse("file=" + main + "&diff=" + second + "&opmask=3" + keys);
  IMAGE_INFO_CONTEXT context;
  context.pool = &pool;
  context.mirrorMode = mirrorMode;
  TEXT_OUTPUT log;  // drops the text
  return imageInfoRequestReply(context, request, log);
}

// The main strip GetImageInfo's alignment ("opmask" 3) of the plate against
// itself wrote for the request's keys (512 x 512 bytes), or empty.
std::vector<uint8_t> AlignStrip(ImageFilePool& pool, const std::string& path,
                                const std::string& folder, const std::string& keys,
                                int mirrorMode = 0) {
  std::remove((folder + "/autoalign1.dat").c_str());
  AlignReply(pool, path, path, keys, mirrorMode);
  const std::string strip = ReadWhole(folder + "/autoalign1.dat");
  return std::vector<uint8_t>(strip.begin(), strip.end());
}

// Pixels of two strips that differ by more than a quarter of the range.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::abs(int(a[i]) - int(b[i])) > 64 ? 1 : 0;
  return n;
}

TEST(RepeatBox, AlignmentStripsShowTheRepeatedPictureAtTheirResolution) {
  TEST_FOLDER folder;
  // Black blocks on white, 4096 x 4096 pixels at 100 dots per mm, made by
  // netpbm.
  const std::string plate = folder / "blocks.tif";
  const std::string white = folder / "white.pbm", block = folder / "block.pbm";
  const std::string tile = folder / "tile.pbm";
  const std::string tiff =
      " | pnmtotiff -g4 -xresolution 2540 -yresolution 2540 "
      "-resolutionunit inch > ";
  std::vector<std::string> commands = {"pbmmake -white 4096 4096 > '" + white + "'"};
  const int blocks[][4] = {{310, 170, 140, 120}, {420, 210, 520, 90},     {90, 400, 620, 560},
                           {230, 60, 60, 700},   {1200, 700, 2100, 1900}, {333, 777, 1300, 2700}};
  for (const auto& b : blocks)
    commands.push_back("pbmmake -black " + std::to_string(b[0]) + " " + std::to_string(b[1]) +
                       " > '" + block + "' && pnmpaste '" + block + "' " + std::to_string(b[2]) +
                       " " + std::to_string(b[3]) + " '" + white + "' > '" + tile + "' && mv '" +
                       tile + "' '" + white + "'");
  commands.push_back("cat '" + white + "'" + tiff + "'" + plate + "'");
  for (const std::string& command : commands)
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
  setAlignStripFolder(folder.Path());
  struct Reset {
    ~Reset() { setAlignStripFolder(""); }
  } reset;
  ImageFilePool pool([](const char16_t* file, const double distortion[2]) {
    return openImageFile(file, distortion);
  });
  pool.SetThreadsEnabled(false);
  // 32 x 32 mm: read at 16 dots per mm, 6.25 plate pixels to a strip pixel.
  const std::string area = "&x1=4&y1=4&x2=36&y2=36";
  const std::vector<uint8_t> plain = AlignStrip(pool, plate, folder.Path(), area);
  ASSERT_EQ(plain.size(), size_t(kAlignStripBytes));
  // A box holding the area: the plate as it is.
  EXPECT_EQ(
      AlignStrip(pool, plate, folder.Path(), area + "&seamless=1&mx1=0&my1=0&mx2=40.96&my2=40.96"),
      plain);
  // A box of 1001 x 1001 pixels, smaller than the window: the box itself
  // (160 strip pixels a side at the top left, the rest white), exactly as
  // the plain plate shows it at the same pixels, without the seams of the
  // tiled picture. The plain area -11 to 21 mm has the same pixel grid
  // (its window starts at -176 pixels) and is cut to the plate (0 to 336).
  const std::vector<uint8_t> repeated =
      AlignStrip(pool, plate, folder.Path(), area + "&seamless=1&mx1=0&my1=0&mx2=10.01&my2=10.01");
  const std::vector<uint8_t> plainCorner =
      AlignStrip(pool, plate, folder.Path(), "&x1=-11&y1=-11&x2=21&y2=21");
  ASSERT_EQ(repeated.size(), size_t(kAlignStripBytes));
  ASSERT_EQ(plainCorner.size(), size_t(kAlignStripBytes));
  int differing = 0, inked = 0;
  for (int y = 0; y < kAlignStripSide; ++y) {
    for (int x = 0; x < kAlignStripSide; ++x) {
      const size_t at = size_t(y) * kAlignStripSide + size_t(x);
      if (x < 160 && y < 160) {
        differing += repeated[at] != plainCorner[at] ? 1 : 0;
        inked += repeated[at] != 0xFF ? 1 : 0;
      } else {
        differing += repeated[at] != 0xFF ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inked, 160 * 160 / 10);  // the blocks cover 19 % of the box
}

// Alignments of this program use the real alignment library built beside
// the tests, from the first one on (a load that fails is not tried again
// for a while).
const bool kRealAlignLibrary = [] {
  if (const char* bin = std::getenv("VELQOR_BIN")) TheTovrinLoader().SetFolder(std::string(bin));
  return true;
}();

void MakePlates(const std::vector<std::string>& commands) {
  for (const std::string& command : commands)
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
}

// Alignment with a repeat box: plates made by outside tools in a folder of
// the test's, which also takes the alignment strips; plates opened by the
// real opener on the test's thread.
class RepeatBoxAlign : public ::testing::Test {
 protected:
  RepeatBoxAlign() {
    setAlignStripFolder(folder.Path());
    pool.SetThreadsEnabled(false);
  }
  ~RepeatBoxAlign() override { setAlignStripFolder(""); }

  TEST_FOLDER folder;
  ImageFilePool pool{[](const char16_t* file, const double distortion[2]) {
    return openImageFile(file, distortion);
  }};
};

TEST_F(RepeatBoxAlign, BoxesWithOddEdgesAlignAsThePlainPlates) {
  // A 3000 x 3000 halftone at 100 dots per mm and a copy rolled 37 and 23
  // pixels, by ImageMagick.
  const std::string plate = folder / "halftone.tif", rolled = folder / "rolled.tif";
  const std::string tiff = " -compress Group4 -units PixelsPerInch -density 2540 '";
  ASSERT_NO_FATAL_FAILURE(MakePlates({
      "convert -seed 7 -size 3000x3000 plasma:fractal -colorspace gray -blur 0x8 -auto-level "
      "-ordered-dither h8x8a -monochrome" +
          tiff + plate + "'",
      "convert '" + plate + "' -roll +37+23" + tiff + rolled + "'",
  }));
  // 12 x 12 mm read at 42.7 dots per mm: planned at zoom 2, so a box edge
  // on an odd pixel keeps the read at full resolution.
  const std::string area = "&x1=8&y1=8&x2=20&y2=20&res=32";
  // Unmirrored and flipped both ways (each zoom mirrors about its own
  // rounding of the axis).
  for (int mode : {0, 24}) {
    const std::string plain = AlignReply(pool, plate, rolled, area, mode);
    ASSERT_NE(plain.find("<found>1</found>"), std::string::npos) << plain;
    const std::vector<uint8_t> plainStrip = AlignStrip(pool, plate, folder.Path(), area, mode);
    // Boxes holding the window: even edges, odd right and bottom edges, odd
    // left and top edges.
    for (const char* box :
         {"&mx1=0&my1=0&mx2=30.72&my2=30.72", "&mx1=0.02&my1=0.02&mx2=30&my2=30",
          "&mx1=0&my1=0&mx2=29.99&my2=29.99", "&mx1=0.01&my1=0.01&mx2=30&my2=30"}) {
      SCOPED_TRACE(std::string(box) + ", mode " + std::to_string(mode));
      const std::string keys = area + "&seamless=1" + box;
      const std::string reply = AlignReply(pool, plate, rolled, keys, mode);
      EXPECT_NEAR(Value(reply, "<dx>"), Value(plain, "<dx>"), 0.005) << reply << plain;
      EXPECT_NEAR(Value(reply, "<dy>"), Value(plain, "<dy>"), 0.005) << reply << plain;
      // The strip is the plain one but for rounding of the averages.
      const int differing =
          Differing(AlignStrip(pool, plate, folder.Path(), keys, mode), plainStrip);
      EXPECT_GE(differing, 0);
      EXPECT_LT(differing, kAlignStripBytes / 1000) << "of " << kAlignStripBytes;
    }
  }
}

// The noise plates of the README in the folder: 600 dpi, the second moved
// 24 pixels (1.016 mm) right and 12 (0.508 mm) down.
void MakeNoisePlates(const TEST_FOLDER& folder, std::string& noise, std::string& shifted) {
  noise = folder / "noise.tif";
  shifted = folder / "noise-shifted.tif";
  const std::string pbm = folder / "noise.pbm";
  const std::string tiff =
      " | pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch";
  ASSERT_NO_FATAL_FAILURE(MakePlates({
      "pgmnoise 2400 2400 -randomseed 7 | pnmsmooth -width 5 -height 5 | pamditherbw -threshold > "
      "'" +
          pbm + "'",
      "cat '" + pbm + "'" + tiff + " > '" + noise + "'",
      "pnmpad -white -left 24 -top 12 '" + pbm +
          "' | pamcut -left 0 -top 0 -width 2400 -height 2400" + tiff + " > '" + shifted + "'",
  }));
}

TEST_F(RepeatBoxAlign, AnOffsetIsTheOneNearestZeroAmongWholeBoxes) {
  std::string noise, shifted;
  ASSERT_NO_FATAL_FAILURE(MakeNoisePlates(folder, noise, shifted));
  // A box of 1000 x 1000 pixels from (237, 241), 42.33 mm a side.
  const std::string box = "&seamless=1&mx1=10.033&my1=10.2023&mx2=52.3663&my2=52.5357";
  // Areas of 200 mm (about five boxes in the window) and of 100 mm: the box
  // itself is read, at the window's resolution.
  const struct {
    const char* area;
    double pixel;  // a window pixel, millimetres
  } cases[] = {{"&x1=-100&y1=-100&x2=100&y2=100", 200.0 / 512},
               {"&x1=-60&y1=-60&x2=140&y2=140", 200.0 / 512},
               {"&x1=-20&y1=-20&x2=80&y2=80", 100.0 / 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    const std::string reply = AlignReply(pool, noise, shifted, c.area + box);
    // Found within a window pixel; never one a box away.
    EXPECT_NEAR(Value(reply, "<dx>"), 1.016, c.pixel) << reply;
    EXPECT_NEAR(Value(reply, "<dy>"), 0.508, c.pixel) << reply;
  }
}

// The strip's correlation is circular: an offset just past half the
// window also shows as that offset a whole window the other way. Moved by
// "dox" beyond half the window (at the plates' resolution, finer and with
// a box), the noise plates answer the offset itself; before, 11.016 came
// back as -10.668 and 10.116 as -9.882812.
TEST_F(RepeatBoxAlign, AnOffsetPastHalfTheWindowIsNotAWholeWindowAway) {
  std::string noise, shifted;
  ASSERT_NO_FATAL_FAILURE(MakeNoisePlates(folder, noise, shifted));
  const struct {
    const char* keys;
    double dx;
    double pixel;  // a window pixel, millimetres
  } cases[] = {
      {"&x1=50&y1=50&x2=50&y2=50&dox=10", 11.016, 25.4 / 600},
      {"&x1=40&y1=40&x2=60&y2=60&dox=9.1", 10.116, 20.0 / 512},
      {"&x1=20&y1=20&x2=40&y2=40&dox=10.1&seamless=1&mx1=10.033&my1=10.2023&mx2=52.3663&"
       "my2=52.5357",
       11.116, 20.0 / 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string reply = AlignReply(pool, noise, shifted, c.keys);
    ASSERT_NE(reply.find("<found>1</found>"), std::string::npos) << reply;
    EXPECT_NEAR(Value(reply, "<dx>"), c.dx, c.pixel) << reply;
    EXPECT_NEAR(Value(reply, "<dy>"), 0.508, c.pixel) << reply;
  }
}

TEST_F(RepeatBoxAlign, ThePeakTheCopiesMakeIsNoOffset) {
  // An 800 x 800 halftone at 2400 dpi (ImageMagick's 8 x 8 ordered dither)
  // and a copy rolled 95 and 57 pixels. Both windows cut the box's copies at
  // the same places: their seams lined up gave a peak within a few pixels
  // of zero, which counted as an offset.
  const std::string plate = folder / "screen.tif", rolled = folder / "rolled.tif";
  const std::string pbm = folder / "screen.pbm", rolledPbm = folder / "rolled.pbm";
  const std::string tiff = " -g4 -xresolution 2400 -yresolution 2400 -resolutionunit inch '";
  ASSERT_NO_FATAL_FAILURE(MakePlates({
      "convert -limit thread 1 -size 50x50 xc: -seed 11 +noise Random -colorspace Gray -blur 0x4 "
      "-auto-level "
      "-resize 800x800 -ordered-dither h8x8a -type bilevel '" +
          pbm + "'",
      "convert '" + pbm + "' -roll +95+57 '" + rolledPbm + "'",
      "pnmtotiff" + tiff + pbm + "' > '" + plate + "'",
      "pnmtotiff" + tiff + rolledPbm + "' > '" + rolled + "'",
  }));
  const double pixel = 25.4 / 2400;
  // Square boxes from (203, 203) pixels, in windows of 6 and 4 mm.
  const struct {
    const char* area;
    int box;
  } cases[] = {{"&x1=1&y1=1&x2=7&y2=7", 150}, {"&x1=1&y1=1&x2=7&y2=7", 183},
               {"&x1=1&y1=1&x2=7&y2=7", 222}, {"&x1=2&y1=2&x2=6&y2=6", 162},
               {"&x1=2&y1=2&x2=6&y2=6", 198}, {"&x1=2&y1=2&x2=6&y2=6", 249}};
  for (const auto& c : cases) {
    char box[160];
    std::snprintf(box, sizeof box, "&seamless=1&mx1=%.6f&my1=%.6f&mx2=%.6f&my2=%.6f", 203 * pixel,
                  203 * pixel, (203 + c.box) * pixel, (203 + c.box) * pixel);
    SCOPED_TRACE(std::string(c.area) + box);
    const std::string reply = AlignReply(pool, plate, rolled, c.area + std::string(box));
    // No offset, or the roll reduced modulo the box.
    if (reply.find("<autoalign>") == std::string::npos) continue;
    const double side = c.box * pixel;
    EXPECT_NEAR(Value(reply, "<dx>"), nearestRepeatOffset(95 * pixel, side), 0.02) << reply;
    EXPECT_NEAR(Value(reply, "<dy>"), nearestRepeatOffset(57 * pixel, side), 0.02) << reply;
  }
}

}  // namespace

namespace {

// A found offset comes from the plates' content and lies within a window
// pixel of the truth; otherwise there is none. ImageMagick plates at 2540
// dpi: blurred noise dithered with 6 x 6 pixel cells (h6x6a) and a copy
// rolled 95 and 57 pixels (0.95, 0.57 mm), and two unrelated noise plates
// of 4 mm, and a step and repeat of 191 pixels moved as the screen. Read
// at 1.95 plate pixels per window pixel, the screen's moire
// made the peak lock on the neighbouring cell (0.917969, 0.603027 for the
// 10 mm area); over an area five times the plate the plates' edges against
// the paper were what both windows shared.
TEST_F(RepeatBoxAlign, AFoundOffsetIsWithinAWindowPixelOfThePlatesOrNone) {
  const std::string screened = folder / "screened.tif", rolled = folder / "rolled.tif";
  const std::string first = folder / "first.tif", other = folder / "other.tif";
  const std::string tiled = folder / "tiled.tif", tiledMoved = folder / "tiled-moved.tif";
  const std::string im = " -type bilevel -units PixelsPerInch -density 2540 -compress group4 '";
  const std::string noise =
      "convert -limit thread 1 -size 400x400 xc:gray50 -colorspace Gray -seed ";
  ASSERT_NO_FATAL_FAILURE(MakePlates({
      "convert -limit thread 1 -size 1200x1200 xc:gray50 -seed 21 +noise Random -colorspace Gray "
      "-blur 0x5 "
      "-auto-level -ordered-dither h6x6a" +
          im + screened + "'",
      "convert '" + screened + "' -roll +95+57" + im + rolled + "'",
      noise + "61 +noise Random -blur 0x2 -threshold 50%" + im + first + "'",
      noise + "62 +noise Random -blur 0x2 -threshold 50%" + im + other + "'",
      "convert -limit thread 1 -size 191x191 xc:gray50 -seed 51 +noise Random -colorspace Gray "
      "-blur 0x2 "
      "-threshold 50% -write mpr:t +delete -size 1200x1200 tile:mpr:t" +
          im + tiled + "'",
      "convert '" + tiled + "' -roll +95+57" + im + tiledMoved + "'",
  }));
  const struct {
    const std::string* main;
    const std::string* second;
    const char* keys;
    bool found;
    double pixel;  // a window pixel, millimetres
  } cases[] = {
      {&screened, &rolled, "&x1=1&y1=1&x2=11&y2=11", true, 10.0 / 512},
      {&screened, &rolled, "&x1=0&y1=0&x2=12&y2=12", true, 12.0 / 512},
      {&screened, &rolled, "&x1=1&y1=1&x2=11&y2=11&seamless=1&mx1=0&my1=0&mx2=12&my2=12", true,
       10.0 / 512},
      {&first, &other, "&x1=0&y1=0&x2=4&y2=4", false, 0},
      {&first, &other, "&x1=-8&y1=-8&x2=12&y2=12", false, 0},
      {&first, &other, "&x1=-6&y1=-6&x2=10&y2=10", false, 0},
      // A 191 pixel step and repeat moved as the screen: whole repeats away
      // (-0.960938, -1.335938) before; the offset nearest zero, or none.
      {&tiled, &tiledMoved, "&x1=0&y1=0&x2=12&y2=12", false, 0},
      {&tiled, &tiledMoved, "&x1=-1&y1=-1&x2=13&y2=13", false, 0},
      // Reversed (last: it threw before): the pixel column at x1, read at
      // the plate's resolution.
      {&screened, &rolled, "&x1=6&y1=1&x2=1&y2=11", true, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string reply = AlignReply(pool, *c.main, *c.second, c.keys);
    ASSERT_EQ(reply.find("<status><value>0</value>"), 0u) << reply;
    const bool found = reply.find("<autoalign>") != std::string::npos;
    EXPECT_EQ(found, c.found) << reply;
    if (!found || !c.found) continue;
    EXPECT_NEAR(Value(reply, "<dx>"), 0.95, c.pixel) << reply;
    EXPECT_NEAR(Value(reply, "<dy>"), 0.57, c.pixel) << reply;
  }
}

}  // namespace

namespace {

// With a box smaller than the window only the box is read, and what it
// finds must agree with the plain plates over the window. netpbm noise at
// 600 dpi: the second plate moved 24, 12 pixels, but inside a 160 pixel
// box from (400, 400) it shows the first moved -30, 20. The box alone
// reads -30, 20; the plain plates over the window about (700, 700) read
// 24, 12: no offset.
// Where the box shows what the rest shows, the box's offset is the answer.
TEST_F(RepeatBoxAlign, ABoxReadAnswersOnlyWhatThePlainPlatesShow) {
  const std::string noise = folder / "noise.pbm", moved = folder / "moved.pbm";
  const std::string other = folder / "other.pbm", patch = folder / "patch.pbm";
  const std::string first = folder / "first.tif", second = folder / "second.tif";
  const std::string patched = folder / "patched.tif";
  const std::string tiff =
      " | pnmtotiff -g4 -xresolution 600 -yresolution 600 -resolutionunit inch";
  ASSERT_NO_FATAL_FAILURE(MakePlates({
      "pgmnoise 1200 1200 -randomseed 5 | pnmsmooth -width 5 -height 5 | pamditherbw -threshold > "
      "'" +
          noise + "'",
      "pnmpad -white -left 24 -top 12 '" + noise +
          "' | pamcut -left 0 -top 0 -width 1200 -height 1200 > '" + moved + "'",
      "pnmpad -white -right 30 -top 20 '" + noise +
          "' | pamcut -left 30 -top 0 -width 1200 -height 1200 > '" + other + "'",
      "pamcut -left 400 -top 400 -width 160 -height 160 '" + other + "' > '" + patch + "'",
      "cat '" + noise + "'" + tiff + " > '" + first + "'",
      "cat '" + moved + "'" + tiff + " > '" + second + "'",
      "pnmpaste '" + patch + "' 400 400 '" + moved + "'" + tiff + " > '" + patched + "'",
  }));
  const double pixel = 25.4 / 600;
  char keys[200];
  // A point at the plates' resolution beside the box; the box is 160
  // pixels, the window 512.
  std::snprintf(keys, sizeof keys,
                "&x1=%.6f&y1=%.6f&x2=%.6f&y2=%.6f&seamless=1&mx1=%.6f&my1=%.6f&mx2=%.6f&my2=%.6f",
                700 * pixel, 700 * pixel, 700 * pixel, 700 * pixel, 400 * pixel, 400 * pixel,
                560 * pixel, 560 * pixel);
  const std::string refused = AlignReply(pool, first, patched, keys);
  EXPECT_EQ(refused.find("<autoalign>"), std::string::npos) << refused;
  const std::string agreed = AlignReply(pool, first, second, keys);
  ASSERT_NE(agreed.find("<found>1</found>"), std::string::npos) << agreed;
  EXPECT_NEAR(Value(agreed, "<dx>"), 24 * pixel, pixel) << agreed;
  EXPECT_NEAR(Value(agreed, "<dy>"), 12 * pixel, pixel) << agreed;
}

}  // namespace
