// The image cache beside vips on the same 2400 dpi G4 plate (strips), in one
// run. Every measurement runs in a process of its own (this program started
// again with --measure, or the vips command), so the peak memory of each is
// the process's own (wait4's maximum resident size); times are medians of
// three runs:
//   1. the first full-plate area at 1:16 (high quality: box averages of every
//      line; and the quick preview: one line per box) against vipsthumbnail
//      making a thumbnail of the same size;
//   2. a cold 2000 x 2000 full-resolution area against vips crop (only the
//      strips the area needs are read);
//   3. the same area warm from the pyramid once the prefetch threads loaded
//      the whole plate, and after 6 s of idleness (tiles compressed, written
//      to swap files and read back);
// each of ours with the [memory] mode 0 (the default: memory always counts as
// short) and with mode 1 and a 25,000,000-byte limit.
//
//   imagecache_cache_bench [width height [rowsPerStrip]]
//   imagecache_cache_bench --make plate.tif width height rowsPerStrip
//   imagecache_cache_bench --measure first16|first16fast|crop|warm|warmidle plate.tif
//                          mode swapFolder [x y]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/bench/bench_plate.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
  double seconds = 0;  // as the measured process reports it, or its wall time
  double peakMiB = 0;
};

// Runs argv in a child process; its wall time and peak resident memory.
// When the child prints "seconds X" on its first line, X is the time.
Result RunChild(const std::vector<std::string>& args) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return {};
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFd[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
  close(pipeFd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Result r;
  r.seconds = Now() - t0;
  r.peakMiB = double(usage.ru_maxrss) / 1024.0;
  double reported;
  if (std::sscanf(output.c_str(), "seconds %lf", &reported) == 1) r.seconds = reported;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed: %s\n", args[0].c_str(), output.c_str());
  }
  return r;
}

Result Median(const std::vector<std::string>& args, int runs = 3) {
  std::vector<Result> results;
  for (int i = 0; i < runs; ++i) results.push_back(RunChild(args));
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
  Result m = results[results.size() / 2];
  double peak = 0;
  for (const Result& r : results) peak = std::max(peak, r.peakMiB);
  m.peakMiB = peak;
  return m;
}

// One measurement of ours: prints "seconds X" (the time of the part that is
// measured) and ends.
int Measure(int argc, char** argv) {
  const std::string kind = argv[2];
  const std::string path = argv[3];
  const int mode = std::atoi(argv[4]);
  const std::string swapFolder = argv[5];
  const double start = Now();
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return std::unique_ptr<IMAGEFILE>(new TIFFIMAGEFILE(name, distortion));
  });
  TileMemoryPolicy policy;
  policy.mode = mode;
  if (mode != 0) policy.limit = 25000000;
  pool.TileMemory().SetPolicy(policy);
  pool.TileMemory().SetSwapFolders({swapFolder});
  double seconds = 0;
  {
    ImageCache cache(pool);
    SeparationDescriptor channel;
    channel.fileName = AnsiToWide(path);
    const int image = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    IMAGEFILE& reader = *cache.Image(image).file->Reader();
    const int width = reader.Layout().width, height = reader.Layout().height;
    std::vector<uint8_t> out;
    if (kind == "first16" || kind == "first16fast") {
      cache.SetZoom(16, 16);
      cache.SetFill(false, true, false);
      const int w = (width + 15) / 16, h = (height + 15) / 16;
      out.resize(size_t(w) * size_t(h));
      if (!cache.ReadArea(image, 0, 0, w, h, out.data(), kind == "first16")) return 2;
      seconds = Now() - start;
    } else {
      const int x = std::atoi(argv[argc - 2]), y = std::atoi(argv[argc - 1]);
      cache.SetFill(false, false, false);
      out.resize(size_t(2000 + 7) / 8 * 2000);
      if (kind == "crop") {
        if (!cache.ReadArea(image, x, y, x + 2000, y + 2000, out.data(), false)) return 2;
        seconds = Now() - start;
      } else {
        // Warm: wait until the prefetch threads loaded the whole plate.
        TilePyramid& pyramid = cache.Image(image).file->Pyramid(0);
        while (!pyramid.Complete()) pyramid.Event().Wait(50);
        if (kind == "warmidle") {
          // Idle tiles are compressed after 5000 ms; the block-read thread,
          // woken, writes them into the swap file.
          std::this_thread::sleep_for(std::chrono::seconds(6));
          pool.WakeReader();
          std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const double t0 = Now();
        if (!cache.ReadArea(image, x, y, x + 2000, y + 2000, out.data(), false)) return 2;
        seconds = Now() - t0;
      }
    }
  }
  std::printf("seconds %.6f\n", seconds);
  std::fflush(stdout);
  _exit(0);  // the pool's threads and tiles are not the measurement's
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 5 && std::strcmp(argv[1], "--measure") == 0) return Measure(argc, argv);
  if (argc == 6 && std::strcmp(argv[1], "--make") == 0) {
    benchplate::WritePlate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    return 0;
  }
  const int width = argc > 2 ? std::atoi(argv[1]) : 19843;
  const int height = argc > 2 ? std::atoi(argv[2]) : 28063;
  const int rowsPerStrip = argc > 3 ? std::atoi(argv[3]) : 64;
  char folder[] = "/tmp/vqcachebenchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string plate = dir + "/plate.tif";
  const std::string swap = dir + "/swap";
  std::filesystem::create_directory(swap);
  std::printf("writing a %d x %d G4 plate (%d rows per strip)...\n", width, height, rowsPerStrip);
  benchplate::WritePlate(plate, width, height, rowsPerStrip);
  std::printf("file: %.1f MB\n", double(std::filesystem::file_size(plate)) / 1e6);
  const std::string self = "/proc/self/exe";
  char exe[4096];
  const ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  if (len <= 0) return 1;
  exe[len] = 0;
  const std::string x = std::to_string(width / 3), y = std::to_string(height / 3);
  const int tw = (width + 15) / 16, th = (height + 15) / 16;

  std::printf("\n%-62s %10s %10s\n", "", "seconds", "peak MiB");
  auto row = [](const std::string& name, const Result& r) {
    std::printf("%-62s %10.3f %10.0f\n", name.c_str(), r.seconds, r.peakMiB);
  };
  const Result thumb =
      Median({"vipsthumbnail", plate, "--size", std::to_string(tw) + "x" + std::to_string(th), "-o",
              dir + "/thumb.v"});
  row("vipsthumbnail to " + std::to_string(tw) + " x " + std::to_string(th), thumb);
  const Result crop = Median({"vips", "crop", plate, dir + "/crop.v", x, y, "2000", "2000"});
  row("vips crop 2000 x 2000", crop);
  for (int mode : {0, 1}) {
    const std::string m = std::to_string(mode);
    const std::string tag = mode == 0 ? " [memory] mode 0" : " mode 1, limit 25 MB";
    const Result hq = Median({exe, "--measure", "first16", plate, m, swap});
    row("cache 1:16 whole plate, every line" + tag, hq);
    const Result fast = Median({exe, "--measure", "first16fast", plate, m, swap});
    row("cache 1:16 whole plate, one line per box" + tag, fast);
    const Result cold = Median({exe, "--measure", "crop", plate, m, swap, x, y});
    row("cache cold 2000 x 2000" + tag, cold);
    const Result warm = Median({exe, "--measure", "warm", plate, m, swap, x, y});
    row("cache warm 2000 x 2000 (read only)" + tag, warm);
    std::filesystem::remove_all(swap);
    std::filesystem::create_directory(swap);
    const Result idle = Median({exe, "--measure", "warmidle", plate, m, swap, x, y}, 1);
    row("cache warm after 6 s idle and eviction (read only)" + tag, idle);
    std::printf("  swap files left by the idle run: %.1f MB\n", double(FolderBytes(swap)) / 1e6);
    std::printf(
        "  ratios: 1:16 every line / vipsthumbnail %.3f, one line %.3f; cold / vips crop "
        "%.3f; warm / vips crop %.4f\n",
        hq.seconds / thumb.seconds, fast.seconds / thumb.seconds, cold.seconds / crop.seconds,
        warm.seconds / crop.seconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
