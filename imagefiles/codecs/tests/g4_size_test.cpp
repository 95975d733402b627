// The G4 coded-size measure against our T.6 encoder, libtiff's G4 encoder
// and the fixed sizes of simple windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/g4_size.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

using namespace codectest;

namespace {

// A packed 1-bit image (1 = black, MSB first) as rows of native 32-bit words
// with pixel x in bit 31 - (x mod 32) of word x / 32, plus one spare word.
struct WordImage {
  int width = 0, height = 0, words = 0;
  std::vector<uint32_t> data;
  std::vector<const uint32_t*> rows;
};

WordImage ToWords(const Image& im) {
  WordImage w;
  w.width = im.width;
  w.height = im.height;
  w.words = (im.width + 31) / 32 + 1;
  w.data.assign(size_t(w.words) * im.height, 0);
  for (int y = 0; y < im.height; ++y) {
    uint32_t* row = w.data.data() + size_t(y) * w.words;
    for (int b = 0; b < im.rowBytes; ++b)
      row[b / 4] |= uint32_t(im.Row(y)[b]) << (24 - 8 * (b % 4));
  }
  for (int y = 0; y < im.height; ++y) w.rows.push_back(w.data.data() + size_t(y) * w.words);
  return w;
}

// The window (x0 a multiple of 32) as packed lines of `width` pixels, 1 =
// black after invert, as our encoder takes them.
std::vector<uint8_t> WindowLines(const WordImage& w, int wordOffset, int y0, int width, int rows,
                                 bool invert) {
  int bytes = (width + 7) / 8;
  std::vector<uint8_t> out(size_t(bytes) * rows, 0);
  for (int r = 0; r < rows; ++r) {
    const uint32_t* row = w.rows[y0 + r] + wordOffset;
    for (int x = 0; x < width; ++x) {
      bool set = (row[x / 32] >> (31 - x % 32)) & 1;
      if (set != invert) out[size_t(r) * bytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return out;
}

int EncoderSize(const std::vector<uint8_t>& lines, int width, int rows, int flags) {
  int bytes = (width + 7) / 8;
  CCITTEncodeStream stream;
  stream.Init(kCCITTT6, width, bytes, rows, 0, flags, false, false);
  std::vector<uint8_t> out(size_t(bytes) * rows * 8 + 1024);  // worst case: a change at every pixel
  int len = 0;
  EXPECT_TRUE(
      stream.EncodeLines(lines.data(), int(lines.size()), out.data(), int(out.size()), &len));
  stream.Release();
  return len;
}

int Measure(const WordImage& w, int wordOffset, int y0, int width, int rows, bool invert) {
  int bytes = -1;
  mmrcode(w.rows.data() + y0, wordOffset, width, rows, invert, &bytes);
  return bytes;
}

Image RandomImage(int width, int height, int blackPer256, unsigned seed) {
  Image im;
  im.width = width;
  im.height = height;
  im.rowBytes = (width + 7) / 8;
  im.pixels.assign(size_t(im.rowBytes) * height, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (int(rng() & 255) < blackPer256) im.Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  return im;
}

// A real plate: ghostscript screens a grey ramp and a circle at 600 dpi into
// a 1-bit PBM (1 = black). Empty when ghostscript is missing.
Image GhostscriptPlate() {
  Image im;
  if (!HaveTool("gs")) return im;
  std::string ps = WorkPath("plate.ps");
  std::string pbm = WorkPath("plate.pbm");
  FILE* f = std::fopen(ps.c_str(), "w");
  if (!f) return im;
  std::fputs(
      "%!PS\n<< /PageSize [216 144] >> setpagedevice\n"
      "85 37 { dup mul exch dup mul add 1 exch sub } setscreen\n"
      "0 1 215 { dup 215 div setgray 0 moveto 0 144 rlineto 1 0 rlineto 0 -144 rlineto fill } for\n"
      "0.3 setgray 108 72 50 0 360 arc fill\n"
      "0 setgray /Helvetica findfont 30 scalefont setfont 20 20 moveto (Plate 4) show\n"
      "showpage\n",
      f);
  std::fclose(f);
  if (!RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sOutputFile=" + pbm +
                  " " + ps + " >/dev/null 2>&1"))
    return im;
  f = std::fopen(pbm.c_str(), "rb");
  if (!f) return im;
  // Header: "P4", width and height, blanks and '#' comments between them.
  auto number = [f]() {
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (c == '#')
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      c = std::fgetc(f);
    }
    int value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      c = std::fgetc(f);
    }
    return value;  // the one blank after the height is consumed here
  };
  int width = 0, height = 0;
  if (std::fgetc(f) == 'P' && std::fgetc(f) == '4' && (width = number()) > 0 &&
      (height = number()) > 0) {
    im.width = width;
    im.height = height;
    im.rowBytes = (width + 7) / 8;
    im.pixels.resize(size_t(im.rowBytes) * height);
    if (std::fread(im.pixels.data(), 1, im.pixels.size(), f) != im.pixels.size()) im.width = 0;
  }
  std::fclose(f);
  return im;
}

TEST(G4Size, FixedWindows) {
  struct Case {
    const char* name;
    int width, rows;
    uint32_t fill;  // every word of every row
    bool invert;
    int bytes;
  };
  const Case cases[] = {
      // One V0 per line against the all-white line above: 64 bits.
      {"white 64 x 64", 64, 64, 0, false, 8},
      {"black 64 x 64 inverted", 64, 64, 0xFFFFFFFFu, true, 8},
      // Black lines: first H W0 B64 (3 + 8 + 10 + 10 + 2 ... bits), then V0 V0.
      {"black 64 x 2", 64, 2, 0xFFFFFFFFu, false, -1},
      {"white 1 x 1", 1, 1, 0, false, 1},
      {"nothing", 0, 5, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> data(size_t(c.rows) * 4, c.fill);
    std::vector<const uint32_t*> rows;
    for (int r = 0; r < c.rows; ++r) rows.push_back(data.data() + r * 4);
    int bytes = -1;
    mmrcode(rows.data(), 0, c.width, c.rows, c.invert, &bytes);
    if (c.bytes >= 0) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      Image im;
      im.width = c.width;
      im.height = c.rows;
      im.rowBytes = (c.width + 7) / 8;
      im.pixels.assign(size_t(im.rowBytes) * c.rows, c.fill ? 0xFF : 0);
      EXPECT_EQ(bytes, EncoderSize(im.pixels, c.width, c.rows, kCCITTNoEOFB));
    }
  }
}

TEST(G4Size, PixelsPastTheLastWholeWordCount) {
  // 40 pixels wide: the last 8 pixels lie in the second word and are measured.
  std::vector<uint32_t> white(8, 0), tail(8, 0);
  for (int r = 0; r < 4; ++r) tail[r * 2 + 1] = 0x0F000000u;  // pixels 36..39 black
  std::vector<const uint32_t*> a, b;
  for (int r = 0; r < 4; ++r) {
    a.push_back(white.data() + r * 2);
    b.push_back(tail.data() + r * 2);
  }
  int whiteBytes = 0, tailBytes = 0;
  mmrcode(a.data(), 0, 40, 4, false, &whiteBytes);
  mmrcode(b.data(), 0, 40, 4, false, &tailBytes);
  EXPECT_GT(tailBytes, whiteBytes);
  // Bits past the width are ignored.
  for (int r = 0; r < 4; ++r) tail[r * 2 + 1] = 0x00FFFFFFu;
  mmrcode(b.data(), 0, 40, 4, false, &tailBytes);
  EXPECT_EQ(tailBytes, whiteBytes);
}

// Many windows of random, halftoned, mixed and ghostscript-screened pages:
// the measure equals the encoder's size, in both polarities, at several word
// offsets and widths (whole words, odd widths, wider than 2624).
TEST(G4Size, EqualsTheT6EncoderOnManyWindows) {
  struct Source {
    const char* name;
    Image image;
  };
  std::vector<Source> sources;
  sources.push_back({"random 1/2", RandomImage(700, 120, 128, 7)});
  sources.push_back({"random 1/16", RandomImage(700, 120, 16, 8)});
  sources.push_back({"random 250/256", RandomImage(700, 120, 250, 9)});
  sources.push_back({"halftone", MakeHalftone(3000, 80, 11)});
  sources.push_back({"mixed page", MakeBilevel(5400, 64, 3)});
  Image plate = GhostscriptPlate();
  if (plate.width > 0) {
    sources.push_back({"ghostscript plate", plate});
  } else {
    ADD_FAILURE() << "ghostscript did not make the plate";
  }
  std::mt19937 rng(11);
  int compared = 0;
  for (const Source& s : sources) {
    WordImage w = ToWords(s.image);
    // Whole image first, then windows.
    struct Window {
      int wordOffset, y0, width, rows;
    };
    std::vector<Window> windows = {{0, 0, w.width, w.height}};
    for (int i = 0; i < 12; ++i) {
      int maxWords = (w.width - 1) / 32;
      int wordOffset = int(rng() % (maxWords + 1));
      int room = w.width - wordOffset * 32;
      int width = 1 + int(rng() % room);
      if (i % 3 == 0)
        width = std::max(32, (width / 32) * 32) <= room ? std::max(32, (width / 32) * 32) : room;
      int rows = 1 + int(rng() % w.height);
      int y0 = int(rng() % (w.height - rows + 1));
      windows.push_back({wordOffset, y0, width, rows});
    }
    for (const Window& win : windows) {
      for (bool invert : {false, true}) {
        SCOPED_TRACE(std::string(s.name) + " offset " + std::to_string(win.wordOffset) + " y0 " +
                     std::to_string(win.y0) + " width " + std::to_string(win.width) + " rows " +
                     std::to_string(win.rows) + (invert ? " inverted" : ""));
        std::vector<uint8_t> lines =
            WindowLines(w, win.wordOffset, win.y0, win.width, win.rows, invert);
        ASSERT_EQ(Measure(w, win.wordOffset, win.y0, win.width, win.rows, invert),
                  EncoderSize(lines, win.width, win.rows, kCCITTNoEOFB));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
}

// libtiff's own Group 4 encoder (tiffcp -c g4) writes the same lines plus
// the EOFB (24 bits) in one strip.
TEST(G4Size, MatchesLibtiffG4StripSize) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  struct Case {
    const char* name;
    Image image;
  };
  std::vector<Case> cases;
  cases.push_back({"halftone", MakeHalftone(1024, 256, 9)});
  cases.push_back({"mixed page", MakeBilevel(2700, 48, 5)});
  cases.push_back({"random", RandomImage(333, 77, 60, 4)});
  Image plate = GhostscriptPlate();
  if (plate.width > 0) cases.push_back({"ghostscript plate", plate});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = WorkPath("g4in.tif"), g4 = WorkPath("g4out.tif");
    WriteTiff(raw, c.image, c.image.height);
    ASSERT_TRUE(
        RunCommand("tiffcp -c g4 -r " + std::to_string(c.image.height) + " " + raw + " " + g4));
    RawTiff t = ReadRawTiff(g4);
    ASSERT_EQ(t.strips.size(), 1u);
    WordImage w = ToWords(c.image);
    // The measure is ceil(line bits / 8); with the EOFB that is 3 bytes more.
    int lineBytes = Measure(w, 0, 0, w.width, w.height, false);
    int withEofb =
        EncoderSize(WindowLines(w, 0, 0, w.width, w.height, false), w.width, w.height, 0);
    EXPECT_EQ(int(t.strips[0].size()), withEofb);
    EXPECT_EQ(withEofb, lineBytes + 3);
  }
}

TEST(G4Size, ThreadsMeasureIndependently) {
  Image a = MakeHalftone(1024, 128, 7), b = RandomImage(200, 128, 90, 2);
  WordImage wa = ToWords(a), wb = ToWords(b);
  int expectA = Measure(wa, 0, 0, wa.width, wa.height, false);
  int expectB = Measure(wb, 0, 0, wb.width, wb.height, true);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        bool first = (t + i) % 2 == 0;
        int got = first ? Measure(wa, 0, 0, wa.width, wa.height, false)
                        : Measure(wb, 0, 0, wb.width, wb.height, true);
        if (got != (first ? expectA : expectB)) ++wrong[t];
        if (i % 10 == 9) mmrcodeFree();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
