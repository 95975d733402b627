// Whole-image previews, side by side with vipsthumbnail: for each file given,
// a 1000-pixel preview (the image fitted into 1000 x 1000) is made in a
// fresh child process by createJpegFile (the same job GetPreviewURL runs,
// with the pool's threads) and by `vipsthumbnail -s 1000`. Printed: the wall
// time from the fork until the preview file is written (for vipsthumbnail
// its whole run; the Velqor child's stopping of its threads afterwards is
// not counted) and the peak resident memory of each child, with ratios.
//
//   preview_bench [--runs N] [--hq] file...
//
// --hq asks for high-quality reads (every file line of an output line is
// read), as a final preview needs; without it the fast reads may answer
// from the lines already at hand.
//
// Each child starts cold (nothing of the file cached in the process); the
// operating system's file cache is warm for both after the first run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/drivers/driver_registry.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace {

struct RESULT {
  double seconds = 0;
  long peakKb = 0;
  bool ok = false;
};

// The time a child reports through this pipe when it has its result (the
// Velqor child: the preview file written, before its pool's threads are
// stopped); otherwise the child's whole life.
int s_TimePipe[2] = {-1, -1};
std::chrono::steady_clock::time_point s_Start;

void ReportDone() {
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s_Start).count();
  if (write(s_TimePipe[1], &seconds, sizeof seconds) != sizeof seconds) _exit(3);
}

template <class F>
RESULT InChild(F work) {
  if (pipe(s_TimePipe) != 0) return {};
  s_Start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(s_TimePipe[0]);
    _exit(work() ? 0 : 1);
  }
  close(s_TimePipe[1]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  RESULT result;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s_Start).count();
  double reported = 0;
  if (read(s_TimePipe[0], &reported, sizeof reported) == sizeof reported) result.seconds = reported;
  close(s_TimePipe[0]);
  result.peakKb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

bool VelqorPreview(const std::string& file, const std::string& folder, bool hq) {
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  DriverRegistry drivers(VELQOR_DRIVER_DIR);
  PreviewJobs jobs;
  PREVIEW_CONTEXT context;
  context.pool = &pool;
  context.drivers = &drivers;
  context.jobs = &jobs;
  context.previewPath = AnsiToWide(folder);
  context.makeReader = [](ImageFilePool& p, int sequence) {
    return createImageFileReader(p, sequence);
  };
  ImageRequest request(1);
  request.Parse(std::string(hq ? "hq=1&" : "") + "px=1000&py=1000&file=" + file);
  std::string reply = previewUrlReply(context, request);
  ReportDone();
  pool.Shutdown();
  if (reply.find("<file>") == std::string::npos) {
    std::fprintf(stderr, "%s\n", reply.c_str());
    return false;
  }
  return true;
}

bool Vips(const std::string& file, const std::string& folder) {
  std::string out = folder + "/vips.jpg";
  execlp("vipsthumbnail", "vipsthumbnail", "-s", "1000", "-o", out.c_str(), file.c_str(),
         static_cast<char*>(nullptr));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool hq = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--hq") == 0)
      hq = true;
    else
      files.push_back(std::filesystem::absolute(argv[i]).string());
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: preview_bench [--runs N] [--hq] file...\n");
    return 2;
  }
  char folderPattern[] = "/tmp/velqor_preview_bench_XXXXXX";
  if (mkdtemp(folderPattern) == nullptr) return 2;
  std::string folder = folderPattern;
  std::printf("%-40s %10s %10s %8s %12s %12s %8s\n", "file", "velqor s", "vips s", "ratio",
              "velqor MB", "vips MB", "ratio");
  for (const std::string& file : files) {
    RESULT best[2];
    for (int run = 0; run < runs; ++run) {
      RESULT ours = InChild([&] { return VelqorPreview(file, folder, hq); });
      RESULT theirs = InChild([&] { return Vips(file, folder); });
      if (!ours.ok || !theirs.ok) {
        std::printf("%s: failed (velqor %d, vips %d)\n", file.c_str(), ours.ok, theirs.ok);
        break;
      }
      if (run == 0 || ours.seconds < best[0].seconds) best[0] = ours;
      if (run == 0 || theirs.seconds < best[1].seconds) best[1] = theirs;
    }
    std::printf("%-40s %10.3f %10.3f %8.2f %12.1f %12.1f %8.2f\n",
                std::filesystem::path(file).filename().c_str(), best[0].seconds, best[1].seconds,
                best[1].seconds > 0 ? best[0].seconds / best[1].seconds : 0.0,
                best[0].peakKb / 1024.0, best[1].peakKb / 1024.0,
                best[1].peakKb > 0 ? double(best[0].peakKb) / best[1].peakKb : 0.0);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
