// A fuzzed plate read as the service reads it: the bytes are written to a
// file that one process-wide ImageFilePool opens through openImageFile, and
// the service's own routines read it: getPreviewData (SetUpRenderer, an
// IMAGEFILEREADER over its ImageCache, ReadRequestArea) for the whole plate
// fitted into a small box and for a zoomed area, each fast until it answers
// at quality 0 (the pool pumped between reads: prefetch steps into the tile
// pyramids, block reads, swap writes) and in high quality; then, with the
// pool's clock moved past the tiles' idle age, the same area again from
// compressed and swapped tiles; and getImageInfo's dot count
// (countChannelDots over a SingleImageReader) of an area that may cross the
// plate's edges. Reaches the pool, the tile buffers and tile memory, the
// image cache with its kept sampled lines, and the renderers.
//
// The pool runs without threads (tests' mode: ReadStep and prefetch steps
// are taken here), so an input's run is the same every time. Each input's
// parameters (zoom, area, mirror mode, inversion, repeat region) come from
// a hash of its bytes, so the whole input is the plate. Plates larger than
// kMaxPlatePixels are refused before anything is read. At the end of every
// input every file is closed and destroyed (checked: no entry, queued read
// or listed tile is left), so the next input opens its plate afresh under
// the same name.
//
// Files: the plate and the pool's swap files live in a private folder in
// the run's working folder, removed at exit; the opener opens nothing
// outside it (a DCS plate file or a sibling named "../..." is refused as a
// file that cannot be opened). The program log stays closed and the
// diagnostic logs go to /dev/null. Seeds: corpus/ (plates of libtiff's
// tools, ImageMagick and netpbm) and the TIFF, EPS, ZRL and QV fuzz
// corpora.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "fuzz/codecs/fuzz_common.h"
#include "fuzz/fuzz_files.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/clock.h"
#include "service/analysis/image_info.h"
#include "service/pixel_array.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace {

// Bounds that keep one input well under a second under the sanitizers.
constexpr int64_t kMaxPlatePixels = int64_t{4} << 20;   // width x height
constexpr int64_t kMaxPlateSamples = int64_t{8} << 20;  // width x height x channels
constexpr int kMaxChannels = 8;
constexpr int kFitWidth = 64, kFitHeight = 48;  // the fitted box
constexpr int kMaxZoomedSide = 96;              // output pixels of the zoomed area
constexpr int kMaxCountedSide = 600;            // plate pixels of the counted area
constexpr int kMaxFastReads = 6;                // fast reads before the high-quality one
constexpr int kStepsBetweenReads = 24;          // prefetch steps between fast reads
constexpr int kMaxReadSteps = 256;              // block reads after one prefetch step

// Output pixels per plate pixel of the zoomed area.
constexpr double kScales[] = {1.0 / 16, 1.0 / 7, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1.0, 1.5, 2.0, 4.0};
// The service's TIFF mirror modes (service/request/mirror_mode.h).
constexpr int kMirrorModes[] = {0, 0x08, 0x10, 0x18};

class QuietLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

// The process's pool over the private folder, as the service builds it
// (openImageFile, [memory] mode 0), without threads and on a clock of its
// own.
struct Harness {
  fuzzfiles::PRIVATE_FOLDER folder{"image-cache-fuzz-"};
  std::filesystem::path root = std::filesystem::path(fuzzfiles::PRIVATE_FOLDER::Path());
  std::string plate = (root / "plate").string();
  platform::FakeTickClock clock;
  ImageFilePool pool{
      [this](const char16_t* name, const double distortion[2]) { return Open(name, distortion); },
      clock};
  PreviewJobs jobs;
  PREVIEW_CONTEXT context;
  REQUEST_PATHS paths;

  // openImageFile, for files of the private folder only.
  std::unique_ptr<IMAGEFILE> Open(const char16_t* name, const double distortion[2]) const {
    const std::filesystem::path path = std::filesystem::path(WideToAnsi(name)).lexically_normal();
    if (path.parent_path() != root)
      throw ERROR_STRING("Cannot open %s outside the fuzz folder", path.c_str());
    return openImageFile(name, distortion);
  }

  Harness() {
    pool.SetThreadsEnabled(false);
    pool.TileMemory().SetSwapFolders({root.string() + "/"});
    pool.TileMemory().SetPolicy(TileMemoryPolicy{});
    context.pool = &pool;
    context.jobs = &jobs;
    context.makeReader = [](ImageFilePool& p, int sequence) {
      return createImageFileReader(p, sequence);
    };
    paths.highresPath = AnsiToWide(root.string() + "/");
  }
};

Harness& TheHarness() {
  // Never destroyed: it lives as long as the process, as the service's pool.
  static Harness* harness = new Harness;
  return *harness;
}

void WritePlate(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

// The input's parameters, drawn from a hash of its bytes.
class Draw {
 public:
  Draw(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) m_State = (m_State ^ data[i]) * 0x100000001B3ull;
  }
  uint32_t Below(uint32_t n) {
    m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(m_State >> 33) % n;
  }
  double Fraction() { return Below(1u << 16) / double(1u << 16); }

 private:
  uint64_t m_State = 0xCBF29CE484222325ull;
};

// Prefetch steps (each with the block reads it queued, then the idle pass's
// swap writes) until a step finds nothing to do.
void Pump(ImageFilePool& pool, int steps) {
  for (int i = 0; i < steps; ++i) {
    bool worked = pool.Prefetcher().Step(nullptr);
    for (int r = 0; r < kMaxReadSteps && pool.ReadStep(); ++r) worked = true;
    if (!worked) return;
  }
}

// What every request of the input shares.
struct Plan {
  int mirrorMode = 0;
  bool negate = false;
  int singleSepBlack = 1;
  bool seamless = false;
  double repeat[4] = {0, 0, 0, 0};  // mx1, my1, mx2, my2
};

// Appends "&key=value" to a request text.
void Add(std::string& text, const char* key, double value) {
  char item[64];
  std::snprintf(item, sizeof item, "&%s=%.17g", key, value);
  text += item;
}

// The request text of the input's requests, parsed as the service parses
// Java's (numbers clamped to the request's range). area (x1, y1, x2, y2 in
// millimetres at resolution): none, the whole plate fitted into the box.
std::string RequestText(const Plan& plan, const double* area, double resolution, bool highQuality) {
  std::string text = "file=plate&hs=1";
  Add(text, "negate", plan.negate ? 1 : 0);
  Add(text, "singlesepblack", plan.singleSepBlack);
  Add(text, "hq", highQuality ? 1 : 0);
  if (plan.seamless) {
    text += "&seamless=1";
    const char* keys[4] = {"mx1", "my1", "mx2", "my2"};
    for (int k = 0; k < 4; ++k) Add(text, keys[k], plan.repeat[k]);
  }
  if (area == nullptr) {
    Add(text, "px", kFitWidth);
    Add(text, "py", kFitHeight);
  } else {
    Add(text, "res", resolution);
    const char* keys[4] = {"x1", "y1", "x2", "y2"};
    for (int k = 0; k < 4; ++k) Add(text, keys[k], area[k]);
  }
  return text;
}

// One pixel-array request.
std::vector<int32_t> Pixels(Harness& h, const Plan& plan, const double* area, double resolution,
                            bool highQuality) {
  ImageRequest request(1, h.paths);
  request.Parse(RequestText(plan, area, resolution, highQuality));
  return getPreviewData(h.context, request, plan.mirrorMode);
}

// Fast reads until one answers at quality 0 (the pool pumped in between),
// then the high-quality read.
void ReadArea(Harness& h, const Plan& plan, const double* area, double resolution) {
  for (int pass = 0; pass < kMaxFastReads; ++pass) {
    const std::vector<int32_t> pixels = Pixels(h, plan, area, resolution, false);
    if (pixels[0] != kPixelsDone || pixels[1] == 0) break;
    Pump(h.pool, kStepsBetweenReads);
  }
  Pixels(h, plan, area, resolution, true);
}

// getImageInfo's dot percentages of an area.
void CountDots(Harness& h, const Plan& plan, const double* area, double resolution) {
  ImageRequest request(1, h.paths);
  request.Parse(RequestText(plan, area, resolution, false) + "&opmask=1");
  ImageInfoResult result;
  result.kind = request.opmask;
  QuietLog log;
  getImageInfo(request, result, plan.mirrorMode, h.pool, log);
}

void ReadPlate(Harness& h, Draw& draw) {
  // The plate's size, refused before anything is read when too large.
  const double none[2] = {0.0, 0.0};
  double resolution[2];
  double size[2];
  {
    std::unique_ptr<CompositeImage> set =
        GetFileFormat(h.pool, AnsiToWide(h.plate).c_str(), none, 1);
    const RasterLayout layout = set->Layout();
    const int channels = set->ChannelCount();
    const int64_t pixels = int64_t{layout.width} * layout.height;
    if (channels < 1 || channels > kMaxChannels || layout.width <= 0 || layout.height <= 0 ||
        pixels > kMaxPlatePixels || pixels * channels > kMaxPlateSamples)
      return;
    resolution[0] = set->Resolution().first;
    resolution[1] = set->Resolution().second;
    size[0] = set->SizeMm().first;
    size[1] = set->SizeMm().second;
  }

  Plan plan;
  plan.mirrorMode = kMirrorModes[draw.Below(4)];
  plan.negate = draw.Below(4) == 0;
  plan.singleSepBlack = int(draw.Below(2));
  const bool sized = resolution[0] > 0 && resolution[1] > 0 && size[0] > 0 && size[1] > 0;
  if (sized && draw.Below(4) == 0) {
    // A repeat box about the size of the plate, somewhat off its origin.
    const double scale = 0.5 + draw.Fraction();
    plan.seamless = true;
    plan.repeat[0] = (draw.Fraction() - 0.5) * size[0];
    plan.repeat[1] = (draw.Fraction() - 0.5) * size[1];
    plan.repeat[2] = plan.repeat[0] + std::max(scale * size[0], 1.0 / resolution[0]);
    plan.repeat[3] = plan.repeat[1] + std::max(scale * size[1], 1.0 / resolution[1]);
  }

  ReadArea(h, plan, nullptr, 0.0);
  if (!sized) return;

  // An area at a zoom, placed anywhere over the plate and a little beyond.
  const double scale = kScales[draw.Below(sizeof kScales / sizeof kScales[0])];
  const double output = resolution[0] * scale;
  const int width = 1 + int(draw.Below(kMaxZoomedSide));
  const int height = 1 + int(draw.Below(kMaxZoomedSide));
  const double left = (draw.Fraction() * 1.2 - 0.1) * size[0];
  const double top = (draw.Fraction() * 1.2 - 0.1) * size[1];
  const double area[4] = {left, top, left + width / output, top + height / output};
  ReadArea(h, plan, area, output);

  // The tiles grow old: idle prefetch steps compress them, the idle block
  // read writes them to swap files, and the area is read from them again.
  h.clock.Advance(TileMemoryManager::kIdleAge + 1000);
  Pump(h.pool, kStepsBetweenReads);
  Pixels(h, plan, area, output, true);

  // Dots of an area of at most kMaxCountedSide plate pixels a side, which
  // may cross the plate's edges.
  const double counted[2] = {(1 + draw.Below(kMaxCountedSide)) / resolution[0],
                             (1 + draw.Below(kMaxCountedSide)) / resolution[1]};
  const double x1 = (draw.Fraction() * 1.2 - 0.1) * size[0] - counted[0] / 2;
  const double y1 = (draw.Fraction() * 1.2 - 0.1) * size[1] - counted[1] / 2;
  const double dots[4] = {x1, y1, x1 + counted[0], y1 + counted[1]};
  CountDots(h, plan, dots, resolution[0]);
}

// Every file closed and destroyed; nothing of it may be left.
void CloseFiles(ImageFilePool& pool) {
  pool.CloseFilesNotIn({});
  pool.DestroyClosingEntries();
  if (!pool.Entries().empty() || pool.QueuedBlocks() != 0 || pool.TileMemory().IdleCount() != 0 ||
      pool.TileMemory().SwapListCount() != 0) {
    std::fprintf(stderr,
                 "Left after closing every file: %zu entries, %d queued reads, %d idle "
                 "tiles, %d tiles to swap\n",
                 pool.Entries().size(), pool.QueuedBlocks(), pool.TileMemory().IdleCount(),
                 pool.TileMemory().SwapListCount());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  WritePlate(h.plate, data, size);
  Draw draw(data, size);
  try {
    ReadPlate(h, draw);
  } catch (const std::exception&) {
    // A plate the readers refuse.
  }
  CloseFiles(h.pool);
  return 0;
}
