// Alignment of plates whose picture moved under a round-dot screen that
// stays on the sheet, through the real alignment library. The picture is
// ImageMagick's blurred noise; the screen is drawn here (a cosine spot
// function) and the plates written as G4 TIFF by netpbm, 1600 x 1600
// pixels at 2540 dpi. The peak the windows find there is a point of the
// screen's lattice; the offset is then measured on the smoothed pictures,
// and an answer must lie within a window pixel of the picture's move, or
// be none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "imagecache/align/tovrin_loader.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/align_measure.h"
#include "service/analysis/image_info_request.h"
#include "service/request/image_request.h"

namespace {

const bool kRealAlignLibrary = [] {
  if (const char* bin = std::getenv("VELQOR_BIN")) TheTovrinLoader().SetFolder(std::string(bin));
  return true;
}();

constexpr int kSide = 1600;
constexpr double kDpi = 2540;
constexpr double kPixel = 25.4 / kDpi;  // millimetres

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;  // 0 black to 255 white
};

// A binary PGM (P5, maxval 255, no comments) as ImageMagick writes it.
bool ReadPgm(const std::string& path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  in.get();
  if (!in || magic != "P5" || maxval != 255 || out.width <= 0 || out.height <= 0) return false;
  out.grey.resize(size_t(out.width) * size_t(out.height));
  in.read(reinterpret_cast<char*>(out.grey.data()), std::streamsize(out.grey.size()));
  return bool(in);
}

// The picture moved by dx, dy pixels, what leaves one side coming in at
// the other (ImageMagick's -roll).
Picture Rolled(const Picture& p, int dx, int dy) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int fromX = ((x - dx) % p.width + p.width) % p.width;
      const int fromY = ((y - dy) % p.height + p.height) % p.height;
      out.grey[size_t(y) * size_t(p.width) + size_t(x)] =
          p.grey[size_t(fromY) * size_t(p.width) + size_t(fromX)];
    }
  return out;
}

// The picture screened with round dots of lpi lines per inch at degrees,
// the screen fixed on the sheet, written as a G4 TIFF at 2540 dpi.
bool WriteScreened(const Picture& p, double lpi, double degrees, const std::string& folder,
                   const std::string& name) {
  const double period = kDpi / lpi;
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  const std::string pbm = folder + name + ".pbm";
  {
    std::ofstream out(pbm, std::ios::binary);
    out << "P4\n" << p.width << ' ' << p.height << '\n';
    std::vector<uint8_t> row(size_t(p.width + 7) / 8);
    for (int y = 0; y < p.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < p.width; ++x) {
        const int u = int((c * x + s * y) / period * 256) & 255;
        const int v = int((-s * x + c * y) / period * 256) & 255;
        const double spot = (std::cos(2 * M_PI * u / 256) + std::cos(2 * M_PI * v / 256)) / 2;
        const double ink = 1.0 - p.grey[size_t(y) * size_t(p.width) + size_t(x)] / 255.0;
        if ((spot + 1.0) / 2.0 > 1.0 - ink) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    if (!out) return false;
  }
  const std::string command =
      "pnmtotiff -g4 -xresolution 2540 -yresolution 2540 "
      "-resolutionunit inch '" +
      pbm + "' > '" + folder + name + ".tif' 2>/dev/null";
  const bool made = std::system(command.c_str()) == 0;
  std::remove(pbm.c_str());
  return made;
}

double Value(const std::string& reply, const char* tag) {
  const size_t at = reply.find(tag);
  return at == std::string::npos ? 0 : std::atof(reply.c_str() + at + std::strlen(tag));
}

class SheetScreenAlign : public ::testing::Test {
 protected:
  SheetScreenAlign() {
    setAlignStripFolder(folder.Path());
    pool.SetThreadsEnabled(false);
  }
  ~SheetScreenAlign() override { setAlignStripFolder(""); }

  std::string Ask(const std::string& main, const std::string& second, const std::string& keys) {
    ImageRequest request(1);
    request.x1 = request.y1 = request.x2 = request.y2 = -1;
    request.Parse("file=" + folder / (main + ".tif") + "&diff=" + folder / (second + ".tif") +
                  "&opmask=3" + keys);
    IMAGE_INFO_CONTEXT context;
    context.pool = &pool;
    TEXT_OUTPUT log;  // drops the text
    return imageInfoRequestReply(context, request, log);
  }

  TEST_FOLDER folder;
  ImageFilePool pool{[](const char16_t* file, const double distortion[2]) {
    return openImageFile(file, distortion);
  }};
};

TEST_F(SheetScreenAlign, AnOffsetMeasuredOffTheScreenIsWithinAWindowPixelOrNone) {
  // One thread: with several, ImageMagick's noise repeats from one band of
  // rows to the next, and the picture would repeat along y.
  const std::string pgm = folder / "picture.pgm";
  ASSERT_EQ(std::system(("convert -limit thread 1 -size 1600x1600 xc:gray50 -seed 21 +noise "
                         "Random -colorspace Gray -blur 0x5 -auto-level -depth 8 pgm:'" +
                         pgm + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  Picture picture;
  ASSERT_TRUE(ReadPgm(pgm, picture));
  ASSERT_EQ(picture.width, kSide);
  const struct {
    double lpi, degrees;
    int dx, dy;  // the picture's move, plate pixels
    const char* area;
    double tolerance;  // millimetres: a window pixel, a plate pixel for finer windows
    bool found;
  } cases[] = {
      // A window coarser than the plates: its own peak lay 1.3 window
      // pixels off the move and was kept over the smoothed pictures'
      // answer, within a window pixel of it.
      {200, 0, -131, 88, "&x1=1&y1=1&x2=15&y2=15", 14.0 / 512, true},
      // 30-pixel cells: what is left of the screen pulled the smoothed
      // pictures' peak 4 pixels towards the lattice (-0.16, 2.76).
      {85, 15, -20, 275, "&x1=1&y1=1&x2=15&y2=15", 14.0 / 512, false},
      // A window finer than the plates: its own peak, the screen's
      // (0.369, 0.211), was kept for lying within a plate pixel of what the
      // smoothed pictures answered at the plates' resolution.
      {120, 30, 37, 23, "&x1=6.5&y1=6.5&x2=9.5&y2=9.5", kPixel, true},
  };
  for (const auto& c : cases) {
    char name[64];
    std::snprintf(name, sizeof name, "rd%g-%g", c.lpi, c.degrees);
    const std::string main = name, moved = main + "-moved";
    SCOPED_TRACE(main + c.area);
    ASSERT_TRUE(WriteScreened(picture, c.lpi, c.degrees, folder.Path(), main));
    ASSERT_TRUE(WriteScreened(Rolled(picture, c.dx, c.dy), c.lpi, c.degrees, folder.Path(), moved));
    const std::string reply = Ask(main, moved, c.area);
    const bool found = reply.find("<found>1</found>") != std::string::npos;
    EXPECT_EQ(found, c.found) << reply;
    if (!found) continue;
    EXPECT_NEAR(Value(reply, "<dx>"), c.dx * kPixel, c.tolerance + 1e-6) << reply;
    EXPECT_NEAR(Value(reply, "<dy>"), c.dy * kPixel, c.tolerance + 1e-6) << reply;
  }
}

}  // namespace
