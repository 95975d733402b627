// Timing of the image analysis on a whole 2400 dpi Group 4 plate, side by
// side with libvips on the same file in one run: the dot percentage
// (getImageInfo, as GetImageInfo runs it) against `vips avg`, and makeJPEG
// (through libVelqor.so, as an outside caller uses it) against
// `vipsthumbnail`.
//
// Usage: service_analysis_bench [plate.tif [width_inch height_inch]]
// Without a plate, one is rendered by ghostscript (a screened grey ramp at
// 150 lpi, 45 degrees) into the temporary folder.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/bench/bench_support.h"
#include "service/analysis/image_info.h"
#include "service/request/image_request.h"

namespace {

using analysisbench::QuietLog;
using analysisbench::Seconds;

std::string Run(const std::string& command, double& seconds) {
  auto start = std::chrono::steady_clock::now();
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pclose(pipe) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  }
  seconds = Seconds(start);
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plate;
  double widthInch = 5, heightInch = 7;
  if (argc > 3) {
    widthInch = std::atof(argv[2]);
    heightInch = std::atof(argv[3]);
  }
  std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/velqor_analysis_bench_" + std::to_string(getpid());
  std::string mkdir = "mkdir -p '" + folder + "'";
  if (std::system(mkdir.c_str()) != 0) return 1;
  if (argc > 1) {
    plate = argv[1];
  } else {
    plate = folder + "/plate.tif";
    std::string ps = folder + "/plate.ps";
    double w = widthInch * 72, h = heightInch * 72;
    std::ofstream(ps) << "%!PS\n<< /PageSize [" << w << " " << h << "] >> setpagedevice\n"
                      << "150 45 {dup mul exch dup mul add 1 exch sub} setscreen\n"
                      << "0 1 99 { /i exch def i 100 div setgray 0 i " << h << " mul 100 div " << w
                      << " " << h << " 100 div rectfill } for showpage\n";
    double seconds;
    Run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r2400 -sOutputFile=" + plate + " " + ps,
        seconds);
    std::printf("plate: %.0f x %.0f pixels rendered by ghostscript in %.1f s\n", widthInch * 2400,
                heightInch * 2400, seconds);
  }

  // Dot percentage through getImageInfo, on a cold pool.
  QuietLog log;
  double ours = 0, percent = 0;
  {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return openImageFile(name, distortion);
    });
    ImageRequest request(1);
    request.Parse("file=" + plate + "&opmask=1&color=1&x1=-1&y1=-1&x2=-1&y2=-1");
    auto start = std::chrono::steady_clock::now();
    // The whole plate, as the native widens an area it was not given.
    {
      double none[2] = {1, 1};
      auto image = GetFileFormat(pool, request.file.Text(), none, 1);
      auto [w, h] = image->SizeMm();
      request.x1 = request.y1 = 0;
      request.x2 = w;
      request.y2 = h;
    }
    ImageInfoResult result;
    result.kind = kInfoDots;
    getImageInfo(request, result, 0, pool, log);
    ours = Seconds(start);
    percent = result.entries.empty() ? -1 : result.entries[0].first;
    pool.Shutdown(2000);
  }
  double vipsSeconds;
  std::string avg = Run("vips avg '" + plate + "'", vipsSeconds);
  double mean = std::atof(avg.c_str());
  // vips reads one-bit data as 0 (ink) and 255 (paper).
  double vipsPercent = 100.0 - mean * 100.0 / 255.0;
  std::printf("dot percentage: getImageInfo %.6f in %.3f s; vips avg %.6f in %.3f s (ratio %.2f)\n",
              percent, ours, vipsPercent, vipsSeconds, ours / vipsSeconds);

  // makeJPEG against vipsthumbnail, 1000 x 1000 pixel box.
  void* library = dlopen(VELQOR_OUTPUT_DIR "/libVelqor.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto makeJpeg = reinterpret_cast<int (*)(const char*, const char*, int, int, int)>(
      dlsym(library, "makeJPEG"));
  std::string thumb = folder + "/thumb.jpg";
  auto start = std::chrono::steady_clock::now();
  int made = makeJpeg(plate.c_str(), thumb.c_str(), 1000, 1000, 1);
  double jpegSeconds = Seconds(start);
  double thumbSeconds;
  Run("vipsthumbnail '" + plate + "' -s 1000x1000 -o '" + folder + "/vthumb.jpg'", thumbSeconds);
  std::printf("thumbnail: makeJPEG %s in %.3f s; vipsthumbnail in %.3f s (ratio %.2f)\n",
              made == 0 ? "ok" : "FAILED", jpegSeconds, thumbSeconds, jpegSeconds / thumbSeconds);
  std::string cleanup = "rm -rf '" + folder + "'";
  if (argc <= 1 && std::system(cleanup.c_str()) != 0) return 1;
  return 0;
}
