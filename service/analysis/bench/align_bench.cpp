// Timing of GetImageInfo's alignment ("opmask" 3) as the service runs it:
// each line of standard input is one request's keys (with file and diff);
// its reply and seconds are printed. With --beside KEYS, KEYS is also asked
// on a second thread two seconds after each request starts, and its
// seconds are printed too (how long a small alignment waits for a long one).
//
// Usage: service_align_bench [--mode M] [--beside KEYS] < requests
// Relative plate names are taken from the current folder. The alignment
// library is loaded from the build's output folder.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "imagecache/align/tovrin_loader.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/align_measure.h"
#include "service/analysis/bench/bench_support.h"
#include "service/analysis/image_info_request.h"
#include "service/request/image_request.h"

namespace {

using analysisbench::QuietLog;
using analysisbench::Seconds;

std::string Ask(ImageFilePool& pool, int mode, const std::string& keys) {
  ImageRequest request(1);
  request.x1 = request.y1 = request.x2 = request.y2 = -1;
  request.Parse(keys);
  IMAGE_INFO_CONTEXT context;
  context.pool = &pool;
  context.mirrorMode = mode;
  QuietLog log;
  try {
    return imageInfoRequestReply(context, request, log);
  } catch (...) {
    return "(failed)";
  }
}

}  // namespace

int main(int argc, char** argv) {
  int mode = 0;
  std::string beside;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mode") == 0) mode = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--beside") == 0) beside = argv[i + 1];
  }
  TheTovrinLoader().SetFolder(VELQOR_OUTPUT_DIR);
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  std::string keys;
  while (std::getline(std::cin, keys)) {
    if (keys.empty()) continue;
    double besideSeconds = -1;
    std::thread other;
    const auto start = std::chrono::steady_clock::now();
    if (!beside.empty()) {
      other = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto at = std::chrono::steady_clock::now();
        Ask(pool, mode, beside);
        besideSeconds = Seconds(at);
      });
    }
    const std::string reply = Ask(pool, mode, keys);
    const double seconds = Seconds(start);
    if (other.joinable()) other.join();
    std::printf("%.3f s", seconds);
    if (besideSeconds >= 0) std::printf(" (beside: %.3f s)", besideSeconds);
    std::printf("  %s\n  %s\n", keys.c_str(), reply.c_str());
    std::fflush(stdout);
  }
  pool.Shutdown(2000);
  // The strip files' folder goes with the process, as the library's
  // unload removes it.
  removeAlignStripFolder(true);
  return 0;
}
