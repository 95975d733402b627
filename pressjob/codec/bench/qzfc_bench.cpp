// Decoding speed of QZFc: decoded megapixels per second for a large
// separation at 800 and 1200 dpi, unscaled and scaled to a preview.
#include <benchmark/benchmark.h>

#include <vector>

#include "pressjob/codec/qzfc.h"
#include "pressjob/codec/tests/qzf_writer.h"

namespace {

// Benchmark sink that adds up the delivered bytes and accepts every call by returning 1, so
// decoding never stops on a refused output.
class CountingOutput : public QZFc_Output {
 public:
  int placeOutput(void* data, unsigned long length, QZFC_STATUS) override {
    bytes += length;
    // Keeps the delivered buffer observable, so the decoding that filled it cannot be optimised
    // away.
    benchmark::DoNotOptimize(data);
    return 1;
  }
  unsigned long long bytes = 0;
};

void decode(benchmark::State& state, int dpi, bool scaling) {
  qzftest::StreamFormat f;
  f.dpi = dpi;
  // Cell size in pixels is dpi / 200: 600 dpi gives 3, 800 gives 4 and 1200 gives 6. The cell
  // counts below keep the image near 10,000 x 2,000 pixels at every resolution.
  const int cell = dpi / 200;
  // About 10,000 x 2,000 pixels of mixed cells (grey, runs, two-level, edges).
  const int wc = 10000 / cell, hc = 2000 / cell;
  // The fixed seed 42 makes the image, and so the stream, the same in every run.
  const qzftest::Image img = qzftest::makeEncodableImage(f, wc, hc, 42);
  std::vector<uint8_t> stream = qzftest::encodeQzf(img, f);
  QZFC_DECOMPRESSION_PARAMS params;
  if (scaling) {
    params.scaling = 1;
    // The preview is an eighth of the image in each direction, for example about 1,250 x 250 for
    // the 10,000 x 2,000 image.
    params.outWidth = img.width / 8;
    params.outHeight = img.height / 8;
  }
  const size_t chunk = 64 * 1024;
  // Each iteration builds a new decoder and feeds the whole stream in 64 KiB pieces, so a scan can
  // be split between two calls.
  for (auto _ : state) {
    CountingOutput out;
    QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(out, params);
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      const size_t n = std::min(chunk, stream.size() - pos);
      d->placeData(stream.data() + pos, n);
    }
    delete_QZFc_Qzf2Ct(d);
    benchmark::DoNotOptimize(out.bytes);
  }
  const double pixels = static_cast<double>(img.width) * img.height;
  // The per-iteration pixel count, reported as an iteration-invariant rate, gives decoded
  // megapixels per second.
  state.counters["Mpx/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stream_kB"] = static_cast<double>(stream.size()) / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(decode, dpi800, 800, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dpi1200, 1200, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dpi600, 600, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dpi800_preview, 800, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
