// The hot raster line operations in megapixels per second on one core:
// 1-bit box sums at the factors the tile pyramids and caches use, 8-bit box
// sums, and the three resampling kinds. Lines are those of a 2400 dpi plate
// (19843 pixels); the 1-bit source is 64 MiB so that it comes from memory,
// not from the caches.
//
//   imagecache_raster_bench [seconds per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "imagecache/raster/raster_ops.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

volatile uint32_t g_Sink;

template <typename F>
double MegapixelsPerSecond(double seconds, double pixelsPerCall, F call) {
  // Warm up once, then run for the given time.
  call();
  long calls = 0;
  double start = Now(), now = start;
  do {
    call();
    ++calls;
    now = Now();
  } while (now - start < seconds);
  return pixelsPerCall * double(calls) / (now - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int width = 19843;
  const int rowBytes = (width + 7) / 8;
  const int lines = (64 << 20) / rowBytes;
  std::mt19937 rng(5);
  std::vector<uint8_t> bits(size_t(rowBytes) * size_t(lines));
  for (auto& b : bits) b = uint8_t(rng());
  std::vector<uint32_t> sums(size_t(width) * 3 + 8);

  std::printf("%-40s %12s\n", "operation", "Mpixel/s");
  for (int factor : {1, 2, 4, 8, 32, 128}) {
    double mps = MegapixelsPerSecond(seconds, double(width) * lines, [&] {
      for (int y = 0; y < lines; ++y) {
        AddBoxSums(sums.data(), bits.data() + size_t(y) * size_t(rowBytes), 0, factor, width, 0);
      }
      g_Sink = sums[0];
    });
    std::printf("1-bit box sums, factor %-17d %12.0f\n", factor, mps);
  }
  // The tile plane's case: 512-pixel tile lines (64 bytes) one call each.
  {
    double mps = MegapixelsPerSecond(seconds, double(rowBytes / 64) * 512.0 * lines, [&] {
      for (int y = 0; y < lines; ++y) {
        const uint8_t* line = bits.data() + size_t(y) * size_t(rowBytes);
        for (int t = 0; t + 64 <= rowBytes; t += 64) {
          AddBoxSums(sums.data(), line + t, 0, 8, 512, 0);
        }
      }
      g_Sink = sums[0];
    });
    std::printf("1-bit box sums, factor 8, 512-px calls  %12.0f\n", mps);
  }

  std::vector<uint8_t> grey(size_t(width) * 2 + 16);
  for (auto& b : grey) b = uint8_t(rng());
  const int greyLines = 256;
  for (int factor : {1, 4, 16}) {
    double mps = MegapixelsPerSecond(seconds, double(width) * greyLines, [&] {
      for (int y = 0; y < greyLines; ++y) AddBoxSums(sums.data(), grey.data(), 1, factor, width, 0);
      g_Sink = sums[0];
    });
    std::printf("8-bit box sums, factor %-17d %12.0f\n", factor, mps);
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * 2);
  const char* names[] = {"", "bilinear", "nearest", "averaging"};
  for (int kind : {1, 2, 3}) {
    for (double step : {0.7, 2.5}) {
      int count = int((width - 2) / step);
      double mps = MegapixelsPerSecond(seconds, double(count) * greyLines, [&] {
        for (int y = 0; y < greyLines; ++y) {
          ResampleLine(out.data(), grey.data(), width, 0.25, 0.4, step, count, kind);
        }
        g_Sink = out[size_t(count / 2)];
      });
      std::printf("resample %-9s step %-16.1f %12.0f\n", names[kind], step, mps);
    }
  }
  return 0;
}
