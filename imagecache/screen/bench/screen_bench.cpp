// Time of one screen estimation as the image service runs it (a 512 x 512
// window of a 1-bit 175 lpi plate at 2400 dpi, strategy 3), its FFT part
// alone, and, when python3 with numpy is at hand, numpy's FFT of the same
// window in the same run. A timing program, not run by CTest.
//
//   imagecache_screen_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "imagecache/screen/screen_estimate.h"
#include "imagecache/screen/screen_fft.h"
#include "imagecache/screen/tests/screen_test_images.h"

using namespace screentest;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double Best(int repeats, F f) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    double t0 = Now();
    f();
    best = std::min(best, Now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int N = 512;
  const ScreenImage im = MakeScreen(N, N, 2400.0 / 175.0, 15.0, 0.2, 1);

  double angle = 0, period = 0;
  int found = 0;
  const double estimateTime = Best(repeats, [&] {
    found = estimateDefault(im.rows.data(), N, N, 1, 0, 0, N, 3, 32, 14, 256, 2, 8, 10, 1, 0, 0,
                            &angle, &period);
  });
  std::printf(
      "estimate (512 x 512, 1 bit, strategy 3): %.2f ms  (found %d, angle %.3f, period %.3f)\n",
      estimateTime * 1e3, found, angle, period);

  // The transform alone on the same window (the window values as floats).
  std::vector<float> window(size_t(N) * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      window[size_t(y) * N + x] =
          ((im.words[size_t(y) * im.wordsPerRow + x / 32] >> (31 - x % 32)) & 1) ? 0.0f : 255.0f;
  std::vector<ScreenComplex> cells(size_t(N) * N), line(N), work(N), w(N);
  fftTwiddles(9, w.data());
  const double fftTime = Best(repeats, [&] {
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = {window[i], 0.0f};
    ScreenMatrix m{N, cells.data()};
    fftReal2D(m, 9, N / 2, N - 1, line.data(), work.data(), w.data());
    spectrumMagnitudePhase(m, 9, false, false);
  });
  std::printf("our FFT + amplitude (512 x 512, half plane): %.2f ms\n", fftTime * 1e3);

  // numpy on the same window, timed inside python (start-up not counted).
  const std::string path = "/tmp/velqor-screen-bench-" + std::to_string(getpid()) + ".f32";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(window.data(), sizeof(float), window.size(), f);
    std::fclose(f);
    const std::string script =
        "import sys,time\n"
        "try:\n import numpy as np\nexcept ImportError:\n print('numpy: not available'); "
        "sys.exit(0)\n"
        "a=np.fromfile('" +
        path +
        "',dtype=np.float32).reshape(512,512)\n"
        "def run(f):\n best=1e9\n for i in range(" +
        std::to_string(repeats) +
        "):\n"
        "  t=time.perf_counter(); f(); best=min(best,time.perf_counter()-t)\n return best\n"
        "t1=run(lambda: np.abs(np.fft.fft2(a)))\n"
        "t2=run(lambda: np.abs(np.fft.rfft2(a)))\n"
        "print('numpy %s fft2 + abs: %.2f ms; rfft2 + abs: %.2f ms' % (np.__version__, t1*1e3, "
        "t2*1e3))\n";
    const std::string scriptPath = "/tmp/velqor-screen-bench-" + std::to_string(getpid()) + ".py";
    if (FILE* s = std::fopen(scriptPath.c_str(), "w")) {
      std::fputs(script.c_str(), s);
      std::fclose(s);
      std::fflush(stdout);
      if (std::system(("/usr/bin/python3 " + scriptPath + " 2>/dev/null || python3 " + scriptPath)
                          .c_str()) != 0)
        std::printf("numpy: python3 not available\n");
      std::remove(scriptPath.c_str());
    }
    std::remove(path.c_str());
  }
  return 0;
}
