// Dot counts of 1-bit plates made by netpbm, libtiff's tiffcp and
// ghostscript, read through the image cache as the analysis reads them,
// against the ink that libtiff's tifftopnm decodes from the same files:
// areas inside the plate, over each of its four edges and corners, and
// around it (outside a plate there is no ink); placed at the origin, off it
// and mirrored. Most plates are neither a multiple of 8 pixels wide nor
// high, so their edges cut the zoom-8 boxes of the inner part; one is, and
// there only the placements off the origin and off-centre mirroring move its
// edges off the 8-pixel grid. One is 4 pixels past a multiple of 8 both ways,
// so mirrored about its centre its axis at zoom 8 lies on half a box. The
// TIFF mirror mode (image flags 8 and 16, about the plate's centre, as the
// service places a plate) is checked against netpbm's pamflip of the
// decoding: the plate as the preview shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/single_image_reader.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/count_dots.h"

namespace {

class QuietLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

// A raw PBM (P4; 1 = black = ink) as a tool wrote it.
struct Bitmap {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;

  // Ink within rect (pixels outside the bitmap count none).
  int64_t Ink(const Rectangle& r) const {
    int64_t n = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, height); ++y)
      for (int x = std::max(r.x0, 0); x < std::min(r.x1, width); ++x)
        n += (bits[size_t(y) * size_t(stride) + size_t(x / 8)] >> (7 - x % 8)) & 1;
    return n;
  }
};

bool ReadPbm(const std::string& path, Bitmap& out) {
  const std::string data = ReadWhole(path);
  size_t pos = 0;
  auto token = [&]() {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P4") return false;
  out.width = std::atoi(token().c_str());
  out.height = std::atoi(token().c_str());
  ++pos;  // the one white-space character before the bits
  out.stride = (out.width + 7) / 8;
  const size_t bytes = size_t(out.stride) * size_t(out.height);
  if (out.width <= 0 || out.height <= 0 || data.size() < pos + bytes) return false;
  out.bits.assign(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + bytes));
  return true;
}

// Runs a shell command; on failure prints it with its status.
bool Run(const std::string& command) {
  const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  if (status != 0) std::fprintf(stderr, "%s: status %d\n", command.c_str(), status);
  return status == 0;
}

struct Plate {
  const char* name;
  std::string tif;
  Bitmap pixels;     // tifftopnm's decoding of tif
  Bitmap leftRight;  // pamflip -lr of pixels
  Bitmap topBottom;  // pamflip -tb of pixels
};

// The plates, all at 254 dpi (10 pixels a millimetre); empty when a tool
// failed.
std::vector<Plate> MakePlates(const TEST_FOLDER& folder) {
  auto at = [&](const char* name) { return "'" + (folder / name) + "'"; };
  const std::string g4 =
      " | pnmtotiff -g4 -rowsperstrip 64 -xresolution 254 -yresolution 254 "
      "-resolutionunit inch > ";
  // Grey ink reaching every edge, a solid stripe over the right edge and
  // one along the bottom, screened by ghostscript.
  WriteWhole(folder / "edges.ps",
             "%!PS\n0.35 setgray 0 0 400 400 rectfill\n0.7 setgray 150 100 60 0 360 arc fill\n"
             "0 setgray 270 0 30 400 rectfill\n0 setgray 0 0 400 5 rectfill\nshowpage\n");
  const std::string commands[] = {
      "pgmramp -diag 2401 3003 | pamditherbw -cluster8" + g4 + at("ramp.tif"),
      "tiffcp -c g4 -t -w 256 -l 256 " + at("ramp.tif") + " " + at("ramp-tiles.tif"),
      "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r254 -g1003x757 -sOutputFile=" +
          at("gs.tif") + " " + at("edges.ps"),
      "pgmramp -lr 800 600 | pamditherbw -cluster4" + g4 + at("eight.tif"),
      "pgmramp -diag 1004 756 | pamditherbw -cluster4" + g4 + at("half.tif"),
  };
  for (const std::string& command : commands)
    if (!Run(command)) return {};
  auto plate = [&](const char* name, const char* file) {
    return Plate{name, folder / file, {}, {}, {}};
  };
  std::vector<Plate> plates = {plate("netpbm 2401 x 3003, strips", "ramp.tif"),
                               plate("tiffcp 2401 x 3003, tiles", "ramp-tiles.tif"),
                               plate("ghostscript 1003 x 757", "gs.tif"),
                               plate("netpbm 800 x 600", "eight.tif"),
                               plate("netpbm 1004 x 756", "half.tif")};
  for (Plate& plate : plates) {
    const std::string pbm = plate.tif + ".pbm";
    if (!Run("tifftopnm '" + plate.tif + "' > '" + pbm + "'") || !ReadPbm(pbm, plate.pixels))
      return {};
    for (const auto& [flip, bitmap] :
         {std::pair{"-lr", &plate.leftRight}, {"-tb", &plate.topBottom}}) {
      const std::string flipped = pbm + flip + ".pbm";
      if (!Run("pamflip " + std::string(flip) + " '" + pbm + "' > '" + flipped + "'") ||
          !ReadPbm(flipped, *bitmap))
        return {};
    }
  }
  return plates;
}

class CountDotsPlatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TEST_FOLDER;
    plates = new std::vector<Plate>(MakePlates(*folder));
  }
  static void TearDownTestSuite() {
    delete plates;
    delete folder;
  }
  static inline TEST_FOLDER* folder = nullptr;
  static inline std::vector<Plate>* plates = nullptr;
};

// Areas in the plate's pixels (w x h): inside, over each edge and corner,
// ending at the edges, around the plate, and beside it.
std::vector<std::pair<const char*, Rectangle>> Areas(int w, int h) {
  return {
      {"inside", {13, 17, 509, 421}},
      {"right edge", {w - 57, 101, w + 43, 333}},
      {"bottom edge", {77, h - 61, 411, h + 39}},
      {"left edge", {-45, 203, 61, 517}},
      {"top edge", {131, -37, 389, 45}},
      {"bottom-right corner", {w - 99, h - 77, w + 21, h + 13}},
      {"top-left corner", {-13, -11, 50, 60}},
      {"top-right corner", {w - 30, -9, w + 3, 70}},
      {"bottom-left corner", {-3, h - 50, 45, h + 1}},
      {"ending at the edges", {w - 200, h - 150, w, h}},
      {"around the plate", {-101, -99, w + 97, h + 101}},
      {"beside the plate", {w + 5, 0, w + 100, 50}},
  };
}

// How a plate is placed in the output: its offset in pixels (0.1 mm each
// at 10 pixels a millimetre), its image flags (3 flips both ways; 8 and 16
// are the TIFF mirror mode's left to right and top to bottom) and the
// mirror axis times 2 in pixels.
struct Placing {
  const char* name;
  int x, y;
  int flags;
  int axisX2, axisY2;  // added to the plate's width and height
};

const Placing kPlacings[] = {
    {"at the origin", 0, 0, 0, 0, 0},
    {"3 x 5 pixels off the origin", 3, 5, 0, 0, 0},
    {"mirrored about its centre", 0, 0, 3, 0, 0},
    {"3 x 5 pixels off and mirrored about an axis beside its centre", 3, 5, 3, 7, 13},
    {"mirror mode 8 (left to right)", 0, 0, 8, 0, 0},
    {"mirror mode 16 (top to bottom)", 0, 0, 16, 0, 0},
};

TEST_F(CountDotsPlatesTest, CountsTheInkInsideThePlate) {
  ASSERT_FALSE(plates->empty())
      << "pgmramp, pamditherbw, pnmtotiff, tiffcp, gs, tifftopnm or pamflip failed";
  const double kZero[2] = {0.0, 0.0};
  QuietLog log;
  for (const Plate& plate : *plates) {
    const int w = plate.pixels.width, h = plate.pixels.height;
    // Read from the line records (nothing loaded), then from the tiles
    // (the prefetch steps have loaded the whole plate).
    for (bool tiles : {false, true}) {
      for (const Placing& p : kPlacings) {
        ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        });
        pool.SetThreadsEnabled(false);
        SeparationDescriptor channel;
        channel.fileName = AnsiToWide(plate.tif);
        const double offset[2] = {p.x / 10.0, p.y / 10.0};
        const int kx = w + p.axisX2, ky = h + p.axisY2;  // the axis times 2, in pixels
        const double axis[2] = {kx / 20.0, ky / 20.0};
        SingleImageReader reader(pool, channel, offset, p.flags, axis, kZero);
        if (tiles) {
          TilePyramid& pyramid = reader.Cache().Image(reader.Image()).file->Pyramid(0);
          while (!pyramid.Complete()) {
            bool worked = pool.Prefetcher().Step(nullptr);
            while (pool.ReadStep()) worked = true;
            ASSERT_TRUE(worked) << "the prefetch steps stopped before the plate was loaded";
          }
        }
        for (const auto& [name, area] : Areas(w, h)) {
          SCOPED_TRACE(std::string(plate.name) + (tiles ? ", tiles, " : ", line records, ") +
                       p.name + ", " + name);
          if (p.flags >= 8) {
            // The mirror mode shows the flipped plate where the plate lies:
            // area is in the output's pixels.
            const Bitmap& shown = p.flags == 8 ? plate.leftRight : plate.topBottom;
            const DotCount count = countChannelDots(reader, nullptr, area, false, nullptr, log);
            EXPECT_EQ(count.dots, shown.Ink(area));
            EXPECT_EQ(count.total, RectPixels(area));
            continue;
          }
          // The output pixels that show the plate's pixels of area: output
          // pixel x shows plate pixel x - offset, or kx - 1 - x - offset
          // when mirrored.
          const Rectangle r =
              p.flags != 0 ? Rectangle{kx - area.x1 - p.x, ky - area.y1 - p.y, kx - area.x0 - p.x,
                                       ky - area.y0 - p.y}
                           : Rectangle{area.x0 + p.x, area.y0 + p.y, area.x1 + p.x, area.y1 + p.y};
          const DotCount count = countChannelDots(reader, nullptr, r, false, nullptr, log);
          EXPECT_EQ(count.dots, plate.pixels.Ink(area));
          EXPECT_EQ(count.total, RectPixels(r));
        }
      }
    }
  }
}

}  // namespace
