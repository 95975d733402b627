// Image cache areas of real TIFF files (written by libtiff's tiffcp, decoded
// independently by libtiff) at zooms 1 to 16, from the line records and from
// complete pyramids, with flips, region repeats and areas outside the image;
// a failed read or decode, cancellation and the high-quality time limit.
// Everything here runs on the test thread: the pool's threads are off, so
// the cache reads its blocks itself.
#include "imagecache/cache/image_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "foundation/unicode.h"
#include "imagecache/cache/tests/cache_test_util.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/pool/tests/pool_test_util.h"
#include "imagecache/tiles/sampled_line.h"
#include "imagefiles/codecs/tests/tiff_oracle.h"

namespace {

using cachetest::Source;

struct FileCase {
  const char* name;
  int bits, width, height;
  const char* options;
};

const FileCase kFiles[] = {
    {"g4_64.tif", 1, 1600, 1280, "-c g4 -r 64"},
    {"lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8"},
    {"packbits_tiles.tif", 1, 1024, 768, "-c packbits -t -w 256 -l 128"},
};

class CacheFiles : public ::testing::Test {
 protected:
  CacheFiles() : pool(&cachetest::OpenTiff) {
    pool.SetThreadsEnabled(false);
    pool.Prefetcher().SetSettings({0, 2});
  }
  ~CacheFiles() override { EXPECT_TRUE(pool.Shutdown()); }
  ImageFilePool pool;
};

// Compares an area with what it must hold; returns the first difference.
std::string Compare(const std::vector<uint8_t>& out, int x0, int y0, int x1, int y1,
                    const std::function<int(int, int)>& expected) {
  const int w = x1 - x0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int got = out[size_t(y - y0) * size_t(w) + size_t(x - x0)];
      const int want = expected(x, y);
      if (got != want) {
        char text[160];
        std::snprintf(text, sizeof text, "pixel %d,%d: got %d, want %d", x, y, got, want);
        return text;
      }
    }
  }
  return "";
}

struct AreaCase {
  int x0, y0, x1, y1;
};

std::vector<AreaCase> Areas(const Source& s, int z) {
  const int w = s.width / z, h = s.height / z;
  return {{0, 0, w, h},
          {w / 4, h / 3, w / 4 + 37, h / 3 + 29},
          {w - 10, h - 7, w + 5, h + 6},
          {-3, -2, 8, 5}};
}

TEST_F(CacheFiles, AreasFromLineRecordsAtZoomsOneToSixteen) {
  for (const FileCase& f : kFiles) {
    const Source& s = cachetest::MakeSource(f.name, f.bits, f.width, f.height, f.options);
    for (bool hq : {true, false}) {
      for (int z : {1, 2, 4, 8, 16}) {
        ImageCache cache(pool);
        const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
        IMAGEFILE& reader = *cache.Image(image).file->Reader();
        cache.SetZoom(z, z);
        cache.SetFill(false, true, false);
        for (const AreaCase& a : Areas(s, z)) {
          std::vector<uint8_t> out = cachetest::Read(cache, image, a.x0, a.y0, a.x1, a.y1, hq);
          EXPECT_EQ(Compare(out, a.x0, a.y0, a.x1, a.y1,
                            [&](int x, int y) {
                              // High quality: every line of the box, by the
                              // pyramid's rule where a coarse level divides z.
                              if (hq) return cachetest::ExpectedFromTiles(s, x, y, z, 0);
                              return cachetest::ExpectedFromRecords(s, x, y, z, hq,
                                                                    reader.Layout().linesPerBlock,
                                                                    reader.BlocksDown(), 0);
                            }),
                    "")
              << f.name << " zoom " << z << (hq ? " hq" : "") << " area " << a.x0 << "," << a.y0;
        }
      }
    }
  }
}

// Every zoom from 1 to 16 (and 32, 48, 64), from the tiles of a complete
// pyramid and from the line records of the same file opened in a second pool: both give the box
// averages of the decoded pixels at level 0 and in the boxes at the image's
// edges (odd sizes cut level pixels), and the averages of the pixels of the
// level that divides the zoom elsewhere, made by the pyramid's rule from
// the records too: the bytes are the same wherever the lines are held.
TEST(CacheZooms, AnyZoomFromTilesAndFromRecords) {
  const FileCase files[] = {
      {"g4_64.tif", 1, 1600, 1280, "-c g4 -r 64"},
      {"g4_odd.tif", 1, 1201, 917, "-c g4 -r 32"},
      {"lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8"},
      {"lzw_odd_8.tif", 8, 803, 611, "-c lzw:2 -r 16"},
      // Two coarser levels (factors 8 and 32, 4 and 16).
      {"g4_wide.tif", 1, 4133, 75, "-c g4 -r 8"},
      {"lzw_wide_8.tif", 8, 2101, 53, "-c lzw:2 -r 4"},
  };
  std::vector<int> zooms{32, 48, 64};
  for (int z = 1; z <= 16; ++z) zooms.push_back(z);
  ImageFilePool tilePool(&cachetest::OpenTiff), recordPool(&cachetest::OpenTiff);
  for (ImageFilePool* pool : {&tilePool, &recordPool}) {
    pool->SetThreadsEnabled(false);
    pool->Prefetcher().SetSettings({0, 2});
  }
  for (const FileCase& f : files) {
    const Source& s = cachetest::MakeSource(f.name, f.bits, f.width, f.height, f.options);
    ImageCache tiles(tilePool), records(recordPool);
    const int tileImage = tiles.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    const int recordImage =
        records.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    ImageFileEntry& entry = *tiles.Image(tileImage).file;
    pooltest::LoadEntry(tilePool, entry, true);
    ASSERT_TRUE(entry.Pyramid(0).Complete()) << f.name;
    for (int z : zooms) {
      for (ImageCache* cache : {&tiles, &records}) {
        cache->SetZoom(z, z);
        cache->SetFill(false, true, false);
      }
      for (const AreaCase& a : Areas(s, z)) {
        const std::string where = std::string(f.name) + " zoom " + std::to_string(z) + " area " +
                                  std::to_string(a.x0) + "," + std::to_string(a.y0);
        std::vector<uint8_t> fromRecords =
            cachetest::Read(records, recordImage, a.x0, a.y0, a.x1, a.y1, true);
        EXPECT_EQ(
            Compare(fromRecords, a.x0, a.y0, a.x1, a.y1,
                    [&](int x, int y) { return cachetest::ExpectedFromTiles(s, x, y, z, 0); }),
            "")
            << where << " from records";
        for (bool hq : {true, false}) {
          std::vector<uint8_t> fromTiles =
              cachetest::Read(tiles, tileImage, a.x0, a.y0, a.x1, a.y1, hq);
          EXPECT_EQ(
              Compare(fromTiles, a.x0, a.y0, a.x1, a.y1,
                      [&](int x, int y) { return cachetest::ExpectedFromTiles(s, x, y, z, 0); }),
              "")
              << where << " from tiles" << (hq ? " hq" : "");
          // Every pixel: the tiles equal the records.
          const int w = a.x1 - a.x0;
          for (int y = a.y0; y < a.y1; ++y) {
            for (int x = a.x0; x < a.x1; ++x) {
              const size_t k = size_t(y - a.y0) * size_t(w) + size_t(x - a.x0);
              ASSERT_EQ(fromTiles[k], fromRecords[k]) << where << " pixel " << x << "," << y;
            }
          }
        }
      }
    }
  }
  EXPECT_TRUE(tilePool.Shutdown());
  EXPECT_TRUE(recordPool.Shutdown());
}

// Zoom 1 of a 1-bit file without 8-bit output copies the bits, from the
// records and from the tiles alike; bits past the area's width are the
// outside value.
TEST_F(CacheFiles, OneBitAreasCopyBits) {
  const Source& s = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  for (bool tiles : {false, true}) {
    ImageCache cache(pool);
    const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    if (tiles) pooltest::LoadEntry(pool, *cache.Image(image).file, true);
    cache.SetFill(false, false, false);
    for (AreaCase a :
         {AreaCase{3, 5, 16, 40}, AreaCase{1590, 1270, 1613, 1290}, AreaCase{-5, -1, 22, 3}}) {
      const int w = a.x1 - a.x0;
      std::vector<uint8_t> out = cachetest::Read(cache, image, a.x0, a.y0, a.x1, a.y1, false);
      ASSERT_EQ(out.size(), size_t((w + 7) / 8 * (a.y1 - a.y0)));
      for (int y = a.y0; y < a.y1; ++y) {
        for (int x = a.x0; x < a.x1; ++x) {
          const int i = x - a.x0;
          const int got =
              (out[size_t(y - a.y0) * size_t((w + 7) / 8) + size_t(i / 8)] >> (7 - i % 8)) & 1;
          const bool inside = x >= 0 && y >= 0 && x < s.width && y < s.height;
          ASSERT_EQ(got, inside ? s.At(x, y) : 0) << x << "," << y << (tiles ? " tiles" : "");
        }
      }
    }
  }
}

TEST_F(CacheFiles, FlipsMirrorAboutTheAxis) {
  const Source& one = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  const Source& grey = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  // 1-bit, 13 pixels wide, flip x about the image's middle: output pixel i
  // of area x0.. shows pixel width - 1 - (x0 + i).
  {
    ImageCache cache(pool);
    double res[2];
    SeparationDescriptor channel = cachetest::Channel(one.path);
    int probe = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    cache.Image(probe).file->Reader()->GetResolution(res, true);
    const double axis[2] = {one.width / 2.0 / res[0], one.height / 2.0 / res[1]};
    const int image = cache.AddImage(channel, nullptr, 1, axis, nullptr);
    const int same = cache.AddImage(channel, nullptr, 1 | 8, axis, nullptr);  // TIFF: 8 undoes 1
    cache.SetFill(false, false, false);
    for (int x0 : {0, 5, 200, 1587}) {
      std::vector<uint8_t> out = cachetest::Read(cache, image, x0, 30, x0 + 13, 34, false);
      std::vector<uint8_t> plain = cachetest::Read(cache, same, x0, 30, x0 + 13, 34, false);
      for (int y = 0; y < 4; ++y) {
        for (int i = 0; i < 13; ++i) {
          const int got = (out[size_t(y) * 2 + size_t(i / 8)] >> (7 - i % 8)) & 1;
          ASSERT_EQ(got, one.At(one.width - 1 - (x0 + i), 30 + y)) << x0 << " " << i;
          const int p = (plain[size_t(y) * 2 + size_t(i / 8)] >> (7 - i % 8)) & 1;
          ASSERT_EQ(p, one.At(x0 + i, 30 + y));
        }
        EXPECT_EQ(out[size_t(y) * 2 + 1] & 0x07, 0) << "spare bits";
      }
    }
  }
  // 8-bit at zoom 2, flip y about the middle: output line j of area y0..
  // shows output line h/2 - 1 - (y0 + j) of the unflipped image.
  {
    ImageCache cache(pool);
    SeparationDescriptor channel = cachetest::Channel(grey.path);
    const int plain = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    double res[2];
    cache.Image(plain).file->Reader()->GetResolution(res, true);
    const double axis[2] = {0, grey.height / 2.0 / res[1]};
    const int flipped = cache.AddImage(channel, nullptr, 2, axis, nullptr);
    cache.SetZoom(2, 2);
    const int h = grey.height / 2;
    std::vector<uint8_t> whole = cachetest::Read(cache, plain, 0, 0, 50, h, true);
    std::vector<uint8_t> out = cachetest::Read(cache, flipped, 0, 10, 50, 30, true);
    for (int j = 0; j < 20; ++j) {
      for (int x = 0; x < 50; ++x) {
        ASSERT_EQ(out[size_t(j) * 50 + size_t(x)], whole[size_t(h - 1 - (10 + j)) * 50 + size_t(x)])
            << j << "," << x;
      }
    }
  }
}

// An axis on half an output pixel of the zoom (the axis times 2 is 4
// pixels past a multiple of 8 at zoom 8, 1 past an even number at zoom 2, a
// half pixel at zoom 1) is rounded once to K at each zoom, and every area
// shows in output pixel (x, y) the unflipped image's output pixel
// (Kx - 1 - x, Ky - 1 - y), whether it ends before the axis or beyond it:
// the K of ImageArea (zoom 1) and MirrorShift (the zoom's grid).
TEST_F(CacheFiles, AHalfPixelAxisMirrorsEveryAreaAlike) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  struct HalfAxis {
    int zoom;
    double past;  // the axis times 2, in full-resolution pixels past the image's size
  };
  for (HalfAxis c : {HalfAxis{8, 4}, HalfAxis{2, 1}, HalfAxis{1, 0.5}}) {
    ImageCache cache(pool);
    SeparationDescriptor channel = cachetest::Channel(s.path);
    const int plain = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    double res[2];
    cache.Image(plain).file->Reader()->GetResolution(res, true);
    const double axis[2] = {(s.width + c.past) / 2 / res[0], (s.height + c.past) / 2 / res[1]};
    const int flipped = cache.AddImage(channel, nullptr, 3, axis, nullptr);
    cache.SetZoom(c.zoom, c.zoom);
    cache.SetFill(false, true, false);
    // At zoom 1 the image shows in K1 - size .. K1 - 1; at the zoom, output
    // pixel X shows what z X + shift .. shows at zoom 1, so Kz = (K1 - shift) / z.
    const INT_RECT area = cache.ImageArea(flipped);
    int dx = 0, dy = 0;
    cache.MirrorShift(flipped, c.zoom, dx, dy);
    ASSERT_EQ((area.right - dx) % c.zoom, 0);
    ASSERT_EQ((area.bottom - dy) % c.zoom, 0);
    const int kx = (area.right - dx) / c.zoom, ky = (area.bottom - dy) / c.zoom;
    ASSERT_NEAR(kx, (s.width + c.past) / c.zoom, 0.5 + 1e-9) << "zoom " << c.zoom;
    ASSERT_NEAR(ky, (s.height + c.past) / c.zoom, 0.5 + 1e-9) << "zoom " << c.zoom;
    // The unflipped image at the zoom, with a margin of the outside byte.
    const int m = 4, pw = kx + 2 * m;
    const std::vector<uint8_t> whole = cachetest::Read(cache, plain, -m, -m, kx + m, ky + m, true);
    for (AreaCase a : {AreaCase{5, 7, kx - 1, ky - 1}, AreaCase{5, 7, kx, ky},
                       AreaCase{kx - 20, ky - 13, kx + 3, ky + 2}, AreaCase{-3, -2, kx + 2, ky + 1},
                       AreaCase{kx - 1, ky - 1, kx, ky}}) {
      std::vector<uint8_t> out = cachetest::Read(cache, flipped, a.x0, a.y0, a.x1, a.y1, true);
      EXPECT_EQ(Compare(out, a.x0, a.y0, a.x1, a.y1,
                        [&](int x, int y) {
                          const int ux = kx - 1 - x + m, uy = ky - 1 - y + m;
                          return whole[size_t(uy) * size_t(pw) + size_t(ux)];
                        }),
                "")
          << "zoom " << c.zoom << ", area " << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
    }
  }
}

// A mirror axis no integer holds (infinite: the size in millimetres of a
// plate whose resolution is a denormal overflows; not a number; finite
// millimetres times an extreme resolution) mirrors the image past every
// output: its area at zoom 1 is empty at an edge of the ints, the shift of
// a zoom stays within the zoom, and reads on either side of 0 (where the
// axis wrapped to 0 the image showed) hold only the outside byte.
TEST_F(CacheFiles, AnAxisBeyondTheIntegersMirrorsTheImageOutOfSight) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  const double inf = std::numeric_limits<double>::infinity();
  for (double axisMm : {inf, -inf, std::nan(""), 1e300, -1e300}) {
    ImageCache cache(pool);
    SeparationDescriptor channel = cachetest::Channel(s.path);
    const int plain = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    const double axis[2] = {axisMm, axisMm};
    const int flipped = cache.AddImage(channel, nullptr, 3, axis, nullptr);
    cache.SetFill(true, true, false);
    const INT_RECT area = cache.ImageArea(flipped);
    EXPECT_EQ(area.left, area.right) << axisMm;
    EXPECT_EQ(area.top, area.bottom) << axisMm;
    EXPECT_TRUE(area.left == INT_MAX || area.left == INT_MIN) << axisMm << ": " << area.left;
    for (int zoom : {1, 4}) {
      cache.SetZoom(zoom, zoom);
      int dx = 0, dy = 0;
      cache.MirrorShift(flipped, zoom, dx, dy);
      EXPECT_LT(std::abs(dx), zoom) << axisMm << ", zoom " << zoom;
      EXPECT_LT(std::abs(dy), zoom) << axisMm << ", zoom " << zoom;
      // The image shows at 0..50 x 0..40 (not only the outside byte).
      const std::vector<uint8_t> image = cachetest::Read(cache, plain, 0, 0, 50, 40, true);
      ASSERT_NE(std::count(image.begin(), image.end(), 0xFF), std::ptrdiff_t(image.size()));
      for (AreaCase a : {AreaCase{-50, -40, 0, 0}, AreaCase{0, 0, 50, 40}}) {
        const std::vector<uint8_t> out =
            cachetest::Read(cache, flipped, a.x0, a.y0, a.x1, a.y1, true);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), std::ptrdiff_t(out.size()))
            << axisMm << ", zoom " << zoom << ", area at " << a.x0 << "," << a.y0;
      }
    }
  }
}

// The region repeats over the output, 8-bit and 1-bit (a period of no
// whole bytes), and a read takes the region only for the repeats that meet
// one period of the area: an area of hundreds of repeats reads a few.
TEST_F(CacheFiles, RegionRepeatsOverTheOutput) {
  const Source& grey = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  const Source& one = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  const struct Case {
    const Source* source;
    int zoom;
    bool eightBit;
    AreaCase area;
    AreaCase region;  // in full-resolution pixels
  } cases[] = {
      {&grey, 1, true, {-20, 3, 150, 90}, {100, 40, 164, 70}},
      {&grey, 2, true, {-20, 3, 150, 90}, {100, 40, 164, 70}},
      {&grey, 1, true, {-700, -300, 700, 300}, {100, 40, 164, 70}},
      {&grey, 2, true, {-701, -299, 703, 301}, {101, 41, 168, 73}},
      {&one, 1, false, {-500, -150, 501, 151}, {100, 40, 171, 59}},
      {&one, 1, false, {3, 5, 60, 30}, {100, 40, 171, 59}},
  };
  for (const Case& c : cases) {
    const Source& s = *c.source;
    ImageCache cache(pool);
    const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    double res[2];
    cache.Image(image).file->Reader()->GetResolution(res, true);
    // A quarter pixel inside, so rounding gives exactly these pixels.
    const AreaCase r = c.region;
    cache.SetRegion((r.x0 + 0.25) / res[0], (r.y0 + 0.25) / res[1], (r.x1 + 0.25) / res[0],
                    (r.y1 + 0.25) / res[1]);
    const int z = c.zoom;
    cache.SetZoom(z, z);
    cache.SetFill(false, c.eightBit, false);
    const int px = (r.x1 - r.x0) / z, py = (r.y1 - r.y0) / z;
    const int ox = r.x0 / z, oy = r.y0 / z;
    const AreaCase a = c.area;
    const int w = a.x1 - a.x0, h = a.y1 - a.y0;
    const int bpl = c.eightBit ? w : (w + 7) / 8;
    std::vector<uint8_t> out(size_t(bpl) * size_t(h), 0x5A);
    const int64_t before = cache.RepeatsRead();
    ASSERT_TRUE(cache.ReadArea(image, a.x0, a.y0, a.x1, a.y1, out.data(), true));
    SCOPED_TRACE("zoom " + std::to_string(z) + ", area " + std::to_string(a.x0) + "," +
                 std::to_string(a.y0) + " to " + std::to_string(a.x1) + "," + std::to_string(a.y1));
    // At most three repeats each way meet one period (one more each side).
    EXPECT_LE(cache.RepeatsRead() - before, 16);
    // Pixel by pixel as parts of at most one period each read them (the
    // region's pixels for every repeat that meets the part).
    auto bit = [&](const uint8_t* line, int i) { return (line[i / 8] >> (7 - i % 8)) & 1; };
    for (int y = a.y0; y < a.y1; y += py) {
      for (int x = a.x0; x < a.x1; x += px) {
        const int pw = std::min(px, a.x1 - x), ph = std::min(py, a.y1 - y);
        const int pbpl = c.eightBit ? pw : (pw + 7) / 8;
        std::vector<uint8_t> part(size_t(pbpl) * size_t(ph));
        ASSERT_TRUE(cache.ReadArea(image, x, y, x + pw, y + ph, part.data(), true));
        for (int j = 0; j < ph; ++j) {
          const uint8_t* got = out.data() + size_t(y - a.y0 + j) * size_t(bpl);
          const uint8_t* want = part.data() + size_t(j) * size_t(pbpl);
          for (int i = 0; i < pw; ++i) {
            const int g = c.eightBit ? got[x - a.x0 + i] : bit(got, x - a.x0 + i);
            const int e = c.eightBit ? want[i] : bit(want, i);
            ASSERT_EQ(g, e) << "pixel " << x + i << "," << y + j;
          }
        }
      }
    }
    // Bits past the width are the outside value.
    for (int y = 0; !c.eightBit && y < h; ++y)
      for (int i = w; i < bpl * 8; ++i) ASSERT_EQ(bit(out.data() + size_t(y) * bpl, i), 0) << y;
    // Where the region lies on whole zoomed pixels, the repeats of its pixels.
    if (r.x0 % z != 0 || r.x1 % z != 0 || r.y0 % z != 0 || r.y1 % z != 0) continue;
    auto source = [&](int x, int y, int& sx, int& sy) {
      sx = ox + (((x - ox) % px) + px) % px;
      sy = oy + (((y - oy) % py) + py) % py;
    };
    if (c.eightBit) {
      EXPECT_EQ(Compare(out, a.x0, a.y0, a.x1, a.y1,
                        [&](int x, int y) {
                          int sx, sy;
                          source(x, y, sx, sy);
                          return cachetest::ExpectedFromRecords(s, sx, sy, z, true, 8, 100, 0);
                        }),
                "");
      continue;
    }
    for (int y = a.y0; y < a.y1; ++y) {
      for (int i = 0; i < w; ++i) {
        int sx, sy;
        source(a.x0 + i, y, sx, sy);
        ASSERT_EQ(bit(out.data() + size_t(y - a.y0) * bpl, i), s.At(sx, sy))
            << a.x0 + i << "," << y;
      }
    }
  }
}

TEST_F(CacheFiles, AreaWhollyOutsideIsTheOutsideByte) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  const Source& one = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  for (const Source* src : {&s, &one}) {
    for (bool outsideValue : {false, true}) {
      for (bool inverted : {false, true}) {
        ImageCache cache(pool);
        const int image =
            cache.AddImage(cachetest::Channel(src->path), nullptr, 0, nullptr, nullptr);
        cache.SetZoom(2, 2);
        cache.SetFill(outsideValue, true, inverted);
        for (AreaCase a : {AreaCase{2000, 10, 2050, 20}, AreaCase{-60, -40, -1, -1},
                           AreaCase{10, 900, 40, 910}}) {
          std::vector<uint8_t> out = cachetest::Read(cache, image, a.x0, a.y0, a.x1, a.y1, true);
          for (uint8_t b : out) ASSERT_EQ(b, outsideValue ? 0xFF : 0x00);
        }
      }
    }
  }
}

// The inversion rule: the output is inverted exactly when
// (outside value == polarity is -1) == inverted.
TEST_F(CacheFiles, InversionRule) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  ImageCache cache(pool);
  const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(cache.Image(image).file->Reader()->Polarity(), -1);
  for (bool outsideValue : {false, true}) {
    for (bool inverted : {false, true}) {
      cache.SetFill(outsideValue, true, inverted);
      std::vector<uint8_t> out = cachetest::Read(cache, image, 10, 10, 20, 12, true);
      const bool inverts = (outsideValue == true) == inverted;
      for (int x = 10; x < 20; ++x) {
        const int raw = s.At(x, 10);
        ASSERT_EQ(out[size_t(x - 10)], inverts ? 255 - raw : raw) << outsideValue << inverted;
      }
    }
  }
}

TEST(CacheFailures, FailedBlockReadThrowsItsTextForLaterReads) {
  FakeFileControl control;
  control.failBlock = 3;  // rows 0..3 of blocks 16 lines high, one block across
  ImageFilePool pool([&](const char16_t* name, const double d[2]) -> std::unique_ptr<IMAGEFILE> {
    return std::make_unique<FakeImageFile>(name, d, 200, 160, 200, 16, 1, &control);
  });
  pool.SetThreadsEnabled(false);
  ImageCache cache(pool);
  SeparationDescriptor channel;
  channel.fileName = u"/fake/file";
  const int image = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> out(200 * 160);
  // Rows before the failing one read well.
  ASSERT_TRUE(cache.ReadArea(image, 0, 0, 200, 40, out.data(), true));
  EXPECT_EQ(out[5 * 200 + 7], FakeImageFile::Pixel(7, 5, 0));
  const std::string text = std::string(300, 'e') + " read error";  // whole
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cache.ReadArea(image, 0, 40, 200, 80, out.data(), true);
      FAIL() << "no error";
    } catch (const ERROR_STRING& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // Any area of the file, even one whose lines are present.
  EXPECT_THROW(cache.ReadArea(image, 0, 0, 10, 10, out.data(), false), ERROR_STRING);
  EXPECT_TRUE(pool.Shutdown());
}

// A file cut inside its first block: every block's read fails, on the
// block-read thread, while the prefetch threads queue rows ahead. The read
// answers the first failure (block 0's), not the last one read.
TEST(CacheFailures, AFileWhoseEveryBlockFailsAnswersItsFirstBlock) {
  FakeFileControl control;
  control.failBlock = 0;
  control.failLater = true;
  control.failText = "TIFF block lies outside the file:";
  ImageFilePool pool([&](const char16_t* name, const double d[2]) -> std::unique_ptr<IMAGEFILE> {
    return std::make_unique<FakeImageFile>(name, d, 200, 160, 200, 16, 1, &control);
  });
  pool.Prefetcher().SetSettings({2, 2});
  ImageCache cache(pool);
  SeparationDescriptor channel;
  channel.fileName = u"/fake/cut";
  const int image = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> out(200 * 160);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cache.ReadArea(image, 0, 0, 200, 160, out.data(), true);
      ADD_FAILURE() << "no error";
    } catch (const ERROR_STRING& e) {
      EXPECT_EQ(std::string(e.what()), "TIFF block lies outside the file: 0") << attempt;
    }
  }
  EXPECT_EQ(control.reads.load(), 1);
  EXPECT_TRUE(pool.Shutdown());
}

// A strip whose Group 4 data is garbage: the cache's own unpacking fails,
// the read throws the decode error and later reads throw it too.
TEST(CacheFailures, DecodeFailureThrowsItsText) {
  const Source& s = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  const std::string broken = codectest::WorkPath("broken_g4.tif");
  const codectest::RawTiff raw = codectest::ReadRawTiff(s.path);
  std::vector<std::vector<uint8_t>> strips = raw.strips;
  ASSERT_GT(strips.size(), 3u);
  for (size_t i = 0; i < strips[2].size(); ++i) strips[2][i] = uint8_t(0x00);  // no valid code
  // Rewrite the file with the broken strip in place of strip 2.
  {
    std::string bytes = [&] {
      std::ifstream in(s.path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Find strip 2 by its bytes and overwrite it.
    const std::string original(raw.strips[2].begin(), raw.strips[2].end());
    const size_t at = bytes.find(original);
    ASSERT_NE(at, std::string::npos);
    std::fill(bytes.begin() + std::ptrdiff_t(at),
              bytes.begin() + std::ptrdiff_t(at + original.size()), '\0');
    std::ofstream(broken, std::ios::binary) << bytes;
  }
  ImageFilePool pool(&cachetest::OpenTiff);
  pool.SetThreadsEnabled(false);
  ImageCache cache(pool);
  const int image = cache.AddImage(cachetest::Channel(broken), nullptr, 0, nullptr, nullptr);
  cache.SetZoom(4, 4);
  std::vector<uint8_t> out(400 * 320);
  ASSERT_TRUE(cache.ReadArea(image, 0, 0, 400, 32, out.data(), true));  // strips 0 and 1
  std::string first;
  try {
    cache.ReadArea(image, 0, 0, 400, 64, out.data(), true);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    first = e.what();
  }
  EXPECT_FALSE(first.empty());
  try {
    cache.ReadArea(image, 0, 100, 400, 120, out.data(), false);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), first);
  }
  EXPECT_TRUE(pool.Shutdown());
}

TEST_F(CacheFiles, CancelIsOneShotAndThrowsCanceled) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  ImageCache cache(pool);
  const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> out(100 * 100);
  cache.Cancel();
  try {
    cache.ReadArea(image, 0, 0, 100, 100, out.data(), true);
    FAIL() << "not cancelled";
  } catch (const CANCELED_EXCEPTION& e) {
    EXPECT_STREQ(e.what(), "Canceled");
  }
  EXPECT_FALSE(cache.Cancelled());
  EXPECT_TRUE(cache.ReadArea(image, 0, 0, 100, 100, out.data(), true));
}

// The high-quality limit: 3000 ms after the render start a high-quality
// read gives up after the first block it unpacks; other reads and reads
// without a render start do not.
TEST_F(CacheFiles, HighQualityLimitOnTheInjectedClock) {
  const Source& s = cachetest::MakeSource("lzw_pred_8.tif", 8, 960, 800, "-c lzw:2 -r 8");
  platform::FakeTickClock clock(50000);
  struct Case {
    uint32_t startAgo;
    bool setStart, hq, result;
  } cases[] = {
      {3001, true, true, false}, {3000, true, true, true},  {10, true, true, true},
      {9000, true, false, true}, {9000, false, true, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    ImageCache cache(pool, clock);
    const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    if (c.setStart) cache.SetRenderStart(clock.Now() - c.startAgo);
    std::vector<uint8_t> out(100 * 16);
    // Fresh lines each time: rows not read before.
    EXPECT_EQ(cache.ReadArea(image, 0, row, 100, row + 16, out.data(), c.hq), c.result)
        << c.startAgo << " " << c.hq;
    row += 16;
  }
}

// A box whose lines lie partly in the level-0 tiles (a prefetch step moved
// their block row there) and partly still in the line records (block rows
// of 5 lines cut the 8-line boxes): a high-quality read counts every line
// of the box, wherever it is held. The prefetch step is placed between the
// reads by calling WriteLines directly.
TEST_F(CacheFiles, HighQualityBoxesMixingTilesAndRecords) {
  const Source& s = cachetest::MakeSource("g4_r5.tif", 1, 400, 120, "-c g4 -r 5");
  const int z = 8;
  struct Case {
    int tileFirst, tileEnd;  // the lines moved into the tiles first
  } cases[] = {{0, 5}, {5, 10}, {0, 10}, {10, 15}};
  for (const Case& c : cases) {
    ImageFilePool own(&cachetest::OpenTiff);
    own.SetThreadsEnabled(false);
    own.Prefetcher().SetSettings({0, 2});
    {
      ImageCache cache(own);
      const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
      ImageFileEntry& entry = *cache.Image(image).file;
      IMAGEFILE& reader = *entry.Reader();
      cache.SetZoom(1, 1);
      cache.SetFill(false, true, false);
      cachetest::Read(cache, image, 0, c.tileFirst, s.width, c.tileEnd, true);
      ASSERT_TRUE(entry.Pyramid(0).WriteLines(c.tileFirst, c.tileEnd));
      cache.SetZoom(z, z);
      const int w = s.width / z;
      std::vector<uint8_t> out = cachetest::Read(cache, image, 0, 0, w, 3, true);
      EXPECT_EQ(Compare(out, 0, 0, w, 3,
                        [&](int x, int y) {
                          return cachetest::ExpectedFromRecords(s, x, y, z, true,
                                                                reader.Layout().linesPerBlock,
                                                                reader.BlocksDown(), 0);
                        }),
                "")
          << "tiles hold lines " << c.tileFirst << " to " << c.tileEnd;
    }
    EXPECT_TRUE(own.Shutdown());
  }
}

// The prefetcher started further down: a later group of rows reached the
// tiles first (lines 645..1279), then one above it (101..399); the lines
// before, between and at 640..644 are still to come. Level 0 serves zoom
// 2, the factor-8 level zoom 16 (its line 12 holds missing line 100, its
// line 80 missing lines 640..644), two level lines per output line. A
// range is in the tiles only when all its level lines are, whatever its
// last line; a high-quality read takes the rest from the line records and
// gives the fully loaded picture.
TEST_F(CacheFiles, LaterRowsLoadedFirstLeaveARangeToTheRecordsUntilAllItsLinesAreIn) {
  const Source& s = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  ImageCache cache(pool);
  const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
  ImageFileEntry& entry = *cache.Image(image).file;
  cache.SetFill(false, true, false);
  cache.SetZoom(1, 1);
  struct Group {
    int first, end;
  };
  for (const Group& g : {Group{645, 1280}, Group{101, 400}}) {
    cachetest::Read(cache, image, 0, g.first, s.width, g.end, true);
    ASSERT_TRUE(entry.Pyramid(0).WriteLines(g.first, g.end));
  }
  ASSERT_EQ(entry.Pyramid(0).Level(1).Factor(), 8);

  struct Case {
    const char* what;
    int zoom, y0, y1;
    LineStore store;
  };
  const Case cases[] = {
      {"first line missing", 2, 50, 51, LineStore::kRecords},
      {"only the last line loaded", 2, 320, 323, LineStore::kRecords},
      {"middle missing", 2, 150, 340, LineStore::kRecords},
      {"all loaded", 2, 323, 640, LineStore::kTiles},
      {"coarse, first line partly loaded", 16, 6, 7, LineStore::kRecords},
      {"coarse, first line partly loaded further down", 16, 40, 41, LineStore::kRecords},
      {"coarse, middle missing", 16, 7, 45, LineStore::kRecords},
      {"coarse, all loaded", 16, 41, 80, LineStore::kTiles},
  };
  for (const Case& c : cases) {
    cache.SetZoom(c.zoom, c.zoom);
    EXPECT_EQ(int(cache.LinesFound(image, c.zoom, c.zoom, c.y0, c.y1)), int(c.store)) << c.what;
    const int w = s.width / c.zoom;
    std::vector<uint8_t> out = cachetest::Read(cache, image, 0, c.y0, w, c.y1, true);
    EXPECT_EQ(
        Compare(out, 0, c.y0, w, c.y1,
                [&](int x, int y) { return cachetest::ExpectedFromTiles(s, x, y, c.zoom, 0); }),
        "")
        << c.what;
  }
}

// The bytes the line records hold in sampled lines, under their lock.
int64_t KeptBytes(TilePyramid& pyramid) {
  SCOPED_LOCK lock(pyramid.Lock());
  int64_t bytes = 0;
  for (int i = 0; i < pyramid.LineCount(); ++i) {
    const SampledLine* line = pyramid.Lines()[i].sampled;
    if (line != nullptr) bytes += int64_t(line->bytes.size());
  }
  return bytes;
}

// Reads that are not high quality keep the lines they sample from the line
// records and copy them the next time: views at several zooms, over the
// edges and with odd offsets, read one after another on the same records
// (each view replaces what the one before kept), give the same bytes as a
// cache that keeps nothing, on the first read and on the repeated one; the
// repeated read adds nothing, and the process-wide count equals the bytes
// the records hold.
TEST_F(CacheFiles, FastReadsKeepTheirSampledLinesAndGiveTheSameBytes) {
  for (const FileCase& f : kFiles) {
    const Source& s = cachetest::MakeSource(f.name, f.bits, f.width, f.height, f.options);
    const int64_t before = g_SampledLineBytes.load();
    ImageCache keeping(pool), plain(pool);
    plain.SetKeepSampledLines(false);
    const int image = keeping.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(plain.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr), image);
    TilePyramid& pyramid = keeping.Image(image).file->Pyramid(0);
    for (int z : {2, 3, 8, 16}) {
      for (const AreaCase& a : Areas(s, z)) {
        for (const AreaCase& view : {a, AreaCase{a.x0 + 1, a.y0, a.x1 + 1, a.y1}}) {
          SCOPED_TRACE(std::string(f.name) + " zoom " + std::to_string(z) + " area " +
                       std::to_string(view.x0) + "," + std::to_string(view.y0));
          for (ImageCache* cache : {&keeping, &plain}) {
            cache->SetZoom(z, z);
            cache->SetFill(false, true, false);
          }
          const std::vector<uint8_t> expected =
              cachetest::Read(plain, image, view.x0, view.y0, view.x1, view.y1, false);
          const std::vector<uint8_t> first =
              cachetest::Read(keeping, image, view.x0, view.y0, view.x1, view.y1, false);
          const int64_t kept = g_SampledLineBytes.load();
          const std::vector<uint8_t> second =
              cachetest::Read(keeping, image, view.x0, view.y0, view.x1, view.y1, false);
          EXPECT_EQ(first, expected);
          EXPECT_EQ(second, expected);
          EXPECT_EQ(g_SampledLineBytes.load(), kept);
          EXPECT_EQ(g_SampledLineBytes.load() - before, KeptBytes(pyramid));
        }
      }
    }
    EXPECT_GT(KeptBytes(pyramid), 0);
    // The cache that keeps nothing read the same lines without adding any.
    cachetest::Read(plain, image, 0, 0, 20, 20, false);
    EXPECT_EQ(g_SampledLineBytes.load() - before, KeptBytes(pyramid));
  }
}

// The repeated read copies the kept lines instead of summing again: with
// every kept byte changed in the records, it shows the changed bytes (the
// image's pixels; the outside stays); a view that differs in its first box
// samples its lines again.
TEST_F(CacheFiles, RepeatedFastReadCopiesTheKeptLines) {
  for (const FileCase& f : kFiles) {
    SCOPED_TRACE(f.name);
    const Source& s = cachetest::MakeSource(f.name, f.bits, f.width, f.height, f.options);
    ImageCache cache(pool);
    const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
    TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
    const int z = 4;
    cache.SetZoom(z, z);
    cache.SetFill(false, true, false);
    const int w = (s.width + z - 1) / z, h = (s.height + z - 1) / z;
    const AreaCase view{-3, -2, w + 5, h + 4};
    const std::vector<uint8_t> first =
        cachetest::Read(cache, image, view.x0, view.y0, view.x1, view.y1, false);
    {
      SCOPED_LOCK lock(pyramid.Lock());
      for (int i = 0; i < pyramid.LineCount(); ++i) {
        if (SampledLine* line = pyramid.Lines()[i].sampled)
          for (uint8_t& b : line->bytes) b ^= 0x5A;
      }
    }
    const std::vector<uint8_t> second =
        cachetest::Read(cache, image, view.x0, view.y0, view.x1, view.y1, false);
    EXPECT_EQ(
        Compare(second, view.x0, view.y0, view.x1, view.y1,
                [&](int x, int y) {
                  const int v =
                      first[size_t(y - view.y0) * size_t(view.x1 - view.x0) + size_t(x - view.x0)];
                  const bool inside = x >= 0 && x < w && y >= 0 && y < h;
                  return inside ? v ^ 0x5A : v;
                }),
        "");
    // One output pixel to the right: other boxes, summed from the lines.
    const std::vector<uint8_t> shifted = cachetest::Read(cache, image, 1, 0, w, h, false);
    EXPECT_EQ(
        Compare(
            shifted, 1, 0, w, h,
            [&](int x, int y) {
              return first[size_t(y - view.y0) * size_t(view.x1 - view.x0) + size_t(x - view.x0)];
            }),
        "");
  }
}

// Kept lines go with their records: moved into the tiles, the records free
// them; a pool that ends frees the rest. The process-wide count falls back.
TEST(CacheSampledLines, FreedWithTheirRecords) {
  const Source& s = cachetest::MakeSource("g4_64.tif", 1, 1600, 1280, "-c g4 -r 64");
  const int64_t before = g_SampledLineBytes.load();
  {
    ImageFilePool own(&cachetest::OpenTiff);
    own.SetThreadsEnabled(false);
    own.Prefetcher().SetSettings({0, 2});
    {
      ImageCache cache(own);
      const int image = cache.AddImage(cachetest::Channel(s.path), nullptr, 0, nullptr, nullptr);
      TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
      cache.SetZoom(4, 4);
      cache.SetFill(false, true, false);
      cachetest::Read(cache, image, 0, 0, 400, 320, false);
      EXPECT_EQ(g_SampledLineBytes.load() - before, 320 * 400);
      ASSERT_TRUE(pyramid.WriteLines(0, 640));
      EXPECT_EQ(g_SampledLineBytes.load() - before, 160 * 400);
      EXPECT_EQ(KeptBytes(pyramid), 160 * 400);
    }
    EXPECT_TRUE(own.Shutdown());
  }
  EXPECT_EQ(g_SampledLineBytes.load(), before);
}

}  // namespace
