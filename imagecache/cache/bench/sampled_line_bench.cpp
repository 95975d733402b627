// Repeated reads that are not high quality of one view of a 2400 dpi G4
// plate whose lines are still held as line records (no prefetch step has
// moved them into the tiles, as on a busy machine): with the sampled lines
// kept by the records (every read after the first copies them) and without
// (every read sums its lines again), at 1:4, 1:8 and 1:16; beside vips
// shrinking the same plate to the same size (decoding it each time: vips
// keeps nothing between runs), in one run.
//
//   imagecache_sampled_line_bench [--benchmark_repetitions=N ...]
// The plate's size: VELQOR_BENCH_PLATE=WIDTHxHEIGHT (default 7200x9600).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/bench/bench_plate.h"
#include "imagecache/tiles/sampled_line.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

struct Plate {
  std::string folder, tif;
  int width = 7200, height = 9600;
};

void RepeatedFastRead(benchmark::State& state, const Plate& plate, int zoom, bool keep) {
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return std::unique_ptr<IMAGEFILE>(new TIFFIMAGEFILE(name, distortion));
  });
  pool.SetThreadsEnabled(false);  // the lines stay in the records
  {
    ImageCache cache(pool);
    cache.SetKeepSampledLines(keep);
    SeparationDescriptor channel;
    channel.fileName = AnsiToWide(plate.tif);
    const int image = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
    cache.SetZoom(zoom, zoom);
    cache.SetFill(false, true, false);
    const int w = (plate.width + zoom - 1) / zoom, h = (plate.height + zoom - 1) / zoom;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    // The first read unpacks the records (and keeps its lines).
    if (!cache.ReadArea(image, 0, 0, w, h, out.data(), false)) state.SkipWithError("read failed");
    for (auto _ : state) {
      cache.ReadArea(image, 0, 0, w, h, out.data(), false);
      benchmark::DoNotOptimize(out.data());
    }
    state.counters["kept_kB"] = double(g_SampledLineBytes.load()) / 1e3;
    state.counters["Mpx/s"] = benchmark::Counter(double(plate.width) * plate.height / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  }
  pool.Shutdown();
}

// vips shrink of the plate to the same size (a process per run).
void VipsShrink(benchmark::State& state, const Plate& plate, int zoom) {
  const std::string z = std::to_string(zoom);
  const std::string command =
      "vips shrink '" + plate.tif + "' '" + plate.folder + "/out.v' " + z + " " + z;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("vips shrink failed");
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(plate.width) * plate.height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Plate plate;
  if (const char* size = std::getenv("VELQOR_BENCH_PLATE"))
    std::sscanf(size, "%dx%d", &plate.width, &plate.height);
  char folder[] = "/tmp/vqsampledbenchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  plate.folder = folder;
  plate.tif = plate.folder + "/plate.tif";
  benchplate::WritePlate(plate.tif, plate.width, plate.height, 64);
  const bool vips = std::system("vips --version >/dev/null 2>&1") == 0;
  for (int zoom : {4, 8, 16}) {
    const std::string z = std::to_string(zoom);
    benchmark::RegisterBenchmark(("fast read 1:" + z + ", lines kept").c_str(), RepeatedFastRead,
                                 plate, zoom, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("fast read 1:" + z + ", summed again").c_str(), RepeatedFastRead,
                                 plate, zoom, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (vips) {
      benchmark::RegisterBenchmark(("vips shrink 1:" + z).c_str(), VipsShrink, plate, zoom)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(plate.folder);
  return 0;
}
