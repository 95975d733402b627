// Renders a 2000 x 2000 RGB area of a four-separation 2400 dpi CMYK set
// (four halftoned 1-bit G4 plates job_C/M/Y/K.tif, 16000 x 16000 pixels by
// default, screens at four angles) through IMAGEFILEREADER from a warm cache
// (the prefetch threads have built every tile pyramid; tile memory counts
// as not short, so tiles stay uncompressed) at 1:1 and at 1:8, and times
// the colouring of four 2000 x 2000 planes alone. Prints megapixels of
// output per second (best of the runs).
//
//   imagecache_render_bench [side [runs]]
#include <tiffio.h>
#include <unistd.h>

#include <time.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/overlay_renderer.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A clustered-dot halftone of a smooth picture, rotated by angle degrees
// (cells of 22 pixels, about 110 lpi at 2400 dpi), written as G4 strips.
void WritePlate(const std::string& path, int side, double angle, int phase) {
  const double cell = 22.0;
  const double ca = std::cos(angle * M_PI / 180), sa = std::sin(angle * M_PI / 180);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const int rowBytes = (side + 7) / 8;
  std::vector<uint8_t> strip(size_t(rowBytes) * 64);
  for (int s = 0; s * 64 < side; ++s) {
    const int rows = std::min(64, side - s * 64);
    std::fill(strip.begin(), strip.end(), 0);
    for (int r = 0; r < rows; ++r) {
      const int y = s * 64 + r;
      uint8_t* row = strip.data() + size_t(r) * size_t(rowBytes);
      for (int x = 0; x < side; ++x) {
        const double tone = 0.5 + 0.4 * std::sin((x + phase) * 0.0004) * std::cos(y * 0.0003);
        const double u = (x * ca + y * sa) / cell, v = (-x * sa + y * ca) / cell;
        const double fu = u - std::floor(u) - 0.5, fv = v - std::floor(v) - 0.5;
        if (fu * fu + fv * fv < tone * 0.5) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
    TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(),
                          tmsize_t(size_t(rowBytes) * size_t(rows)));
  }
  TIFFClose(tif);
}

// CPU time of the calling thread (the renders run on it once the cache is
// warm), so that the load of a shared machine weighs less on the figures.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double BestOf(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = ThreadSeconds();
    f();
    best = std::min(best, ThreadSeconds() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::atoi(argv[1]) : 16000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int area = std::min(2000, side);
  char folder[] = "/tmp/vqrenderbenchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const char* letters[4] = {"C", "M", "Y", "K"};
  const double angles[4] = {15, 75, 0, 45};
  std::printf("writing four %d x %d G4 plates at 2400 dpi...\n", side, side);
  std::vector<std::thread> writers;
  for (int c = 0; c < 4; ++c)
    writers.emplace_back([&, c] {
      WritePlate(std::string(folder) + "/job_" + letters[c] + ".tif", side, angles[c], 1000 * c);
    });
  for (auto& t : writers) t.join();

  {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return std::unique_ptr<IMAGEFILE>(new TIFFIMAGEFILE(name, distortion));
    });
    TileMemoryPolicy policy;
    policy.mode = 1;
    policy.limit = 0;
    policy.availablePhysical = [] { return int64_t(1) << 40; };
    pool.TileMemory().SetPolicy(policy);

    const double zero[2] = {0.0, 0.0};
    auto set = GetFileFormat(pool, AnsiToWide(std::string(folder) + "/job_C.tif").c_str(), zero, 1);
    auto reader = std::make_unique<IMAGEFILEREADER>(pool, 1);
    for (int c = 0; c < set->ChannelCount(); ++c)
      reader->AddChannel(*set->Channel(c), c, 0, nullptr, zero, 0, zero, zero);
    std::printf("%d separations; waiting for the prefetch threads to build the pyramids...\n",
                set->ChannelCount());
    const double t0 = Now();
    for (;;) {
      bool all = true;
      for (int i = 0; i < reader->Cache().ImageCount(); ++i) {
        const CacheImage& image = reader->Cache().Image(i);
        all = all && image.file->Pyramid(image.plane).Complete();
      }
      if (all) break;
      if (Now() - t0 > 600) {
        std::printf("pyramids not complete after 600 s\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("warm after %.1f s\n\n", Now() - t0);

    const double dpmm = 2400 / 25.4;
    std::vector<uint8_t> out(size_t(area) * size_t(area) * 3);
    std::printf("%-40s %10s %12s %8s\n", "", "CPU s", "Mpixel/s", "quality");
    for (int scale : {1, 8}) {
      reader->SetView(dpmm / scale, dpmm / scale, 0xFFFFFF, false, 3);
      reader->SetResampleKind(0);
      const int size = std::min(area, side / scale);
      const int x0 = (side / scale - size) / 2;
      Rectangle rect{x0, x0, x0 + size, x0 + size};
      int quality = -1;
      reader->ReadArea(rect, out.data(), false, std::nullopt);  // touch once
      const double t =
          BestOf(runs, [&] { quality = reader->ReadArea(rect, out.data(), false, std::nullopt); });
      char label[64];
      std::snprintf(label, sizeof label, "render %d x %d RGB at 1:%d", size, size, scale);
      std::printf("%-40s %10.3f %12.1f %8d\n", label, t, double(size) * size / 1e6 / t, quality);
    }
    pool.Shutdown();
  }

  // The colouring alone: four random planes into an RGB band.
  {
    const int w = 2000, h = 2000;
    std::vector<uint8_t> planes(size_t(w) * h * 4);
    std::mt19937 r(1);
    for (auto& v : planes) v = uint8_t(r() % 3 == 0 ? 0 : r());
    std::vector<uint8_t> out(size_t(w) * h * 3);
    const uint32_t colours[4] = {0xE08F00, 0x7A17DF, 0x00F8FE, 0x303030};
    const double t = BestOf(runs, [&] {
      std::fill(out.begin(), out.end(), 255);
      ColorOverlayRenderer colour(4, 0xFFFFFF, 0xFFFFFF, false);
      for (int p = 0; p < 4; ++p) colour.AddSeparation(p, colours[p], 0);
      colour.SetOutput(planes.data(), w, h, w, int64_t(w) * h);
      colour.Render(out.data(), out.data() + 1, out.data() + 2, 3, int64_t(w) * 3);
    });
    std::printf("%-40s %10.3f %12.1f\n", "colour 4 planes 2000 x 2000", t, double(w) * h / 1e6 / t);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
