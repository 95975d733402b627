// A fuzzed plate read as the service reads it, and its pictures compared.
// The plate is written to a file that one process-wide ImageFilePool opens
// through openImageFile, and the service's own routines read it:
// getPreviewData (SetUpRenderer, an IMAGEFILEREADER over its ImageCache,
// ReadRequestArea) for the whole plate fitted into a small box and for a
// zoomed area; then, with the pool's clock moved past the tiles' idle age,
// the same area again from compressed and swapped tiles; optionally the
// server's preview file of the area (previewDataBytes through the "png" or
// "jpeg" output driver); and getImageInfo's dot count (countChannelDots
// over a SingleImageReader) of an area that may cross the plate's edges.
//
// The pictures must agree (the process aborts with both pictures' first
// difference otherwise):
//   - a read that is not high-quality and answers quality 0 equals the
//     high-quality picture of the same request (read on a clock that
//     stands, so it never gives up);
//   - so does a high-quality read that answers quality 0 on a clock that
//     runs (one that gave up answers a coarser quality);
//   - the pictures after ageing and swapping equal the ones before;
//   - a PNG preview file of an unmirrored area holds the same pixels.
//
// The plate loads while it is read: before the first fast read of the
// plate one prefetch step runs (with as many of its block reads as the
// input says, from the line the input names, so later rows may load
// before earlier ones), and the fallback walk of every fast read (RenderLayer) runs
// load steps between its runs of lines (the resampler's run hook), as
// many as the input says; so do the pumps between fast reads. The pool runs
// without threads (ReadStep and prefetch steps are taken here) and every
// clock is the harness's, so an input's run is the same every time.
// Parameters and schedule: fuzz_input.h. Plates larger than kMaxPlatePixels
// are refused before anything is read. At the end of every input every file
// is closed and destroyed (checked: no entry, queued read or listed tile is
// left), so the next input opens its plate afresh under the same name.
//
// A plate the opener refuses ends the input; so does an exception that
// stopped the file with its error (a block that does not decode) or a
// cancel. Any other exception thrown once the plate was accepted traps, and
// so does a failed pixel array or preview file, unless it is a refusal the
// README documents (DocumentedRefusal). Last, the plate is opened once more
// and the area's high-quality picture, made from line records before any
// prefetch step, must be the one read from the aged tiles.
//
// Counters (inputs, fast reads, parts walked, quality-0 answers made while
// loading, high-quality reads that gave up, pictures compared) are printed
// to standard error at exit, and appended to the file VELQOR_FUZZ_STATS
// names (for libFuzzer's fork mode, whose workers' output is dropped).
//
// Files: the plate, the pool's swap files and the preview files live in a
// private folder in the run's working folder, removed at exit; the opener
// opens nothing outside it (a DCS plate file or a sibling named "../..." is
// refused as a file that cannot be opened). The program log stays closed
// and the diagnostic logs go to /dev/null. Seeds: corpus/ (plates of
// libtiff's tools, ImageMagick and netpbm, and inputs with a header) and
// the TIFF, EPS, ZRL and QV fuzz corpora.
#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "fuzz/codecs/fuzz_common.h"
#include "fuzz/fuzz_files.h"
#include "fuzz/imagecache/fuzz_input.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_entry.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/resample_buffer.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/clock.h"
#include "service/analysis/image_info.h"
#include "service/drivers/driver_registry.h"
#include "service/pixel_array.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/render_setup.h"
#include "service/request/image_request.h"
#include "service/request/mirror_mode.h"

using namespace imagecachefuzz;

namespace {

// Bounds that keep one input well under a second under the sanitizers.
constexpr int64_t kMaxPlatePixels = int64_t{4} << 20;   // width x height
constexpr int64_t kMaxPlateSamples = int64_t{8} << 20;  // width x height x channels
constexpr int kMaxChannels = 8;
constexpr int kFitWidth = 64, kFitHeight = 48;  // the fitted box
constexpr int kMaxCountedSide = 600;            // plate pixels of the counted area
constexpr int kMaxFastReads = 6;                // fast reads before the high-quality one
constexpr int kMaxReadSteps = 256;              // block reads after one prefetch step
constexpr int kAgeingSteps = 24;                // prefetch steps after the clock jumped

// What the runs did, printed at exit.
struct Counters {
  uint64_t inputs = 0, plates = 0;
  uint64_t openings = 0, startedLower = 0;
  uint64_t fastReads = 0, walked = 0, parts = 0, loadedDuringRead = 0;
  uint64_t qualityZero = 0, qualityZeroWhileLoading = 0;
  uint64_t outOfOrder = 0, qualityZeroOutOfOrder = 0;
  uint64_t insideCoarseLine = 0;
  uint64_t smallGroups = 0, anchored = 0;
  uint64_t hqGaveUp = 0, compared = 0, agedCompared = 0, freshCompared = 0;
  uint64_t previews = 0, previewsCompared = 0;
  uint64_t refused = 0;
};
Counters g_Counters;

// The counters as one line to standard error and, when VELQOR_FUZZ_STATS
// names a file, appended to it (libFuzzer's fork mode drops its workers'
// output): at exit, and before a picture that differs ends the process.
void PrintCounters() {
  const Counters& c = g_Counters;
  char line[2048];
  std::snprintf(line, sizeof line,
                "fuzz_image_cache: %llu inputs, %llu plates read (%llu of several prefetch "
                "groups); %llu openings, %llu of them started further down; %llu areas placed "
                "above the loaded rows; %llu fast reads, %llu walked in several parts (%llu "
                "parts), %llu with lines loaded during the read, %llu while a line of their "
                "area was in and one above it not, %llu while a level's loaded lines started "
                "inside a coarser line; %llu answered quality 0, %llu of them while loading, %llu "
                "of them out of order; %llu high-quality reads gave up; %llu pictures "
                "compared, %llu after ageing, %llu read from records against the aged one; "
                "%llu preview files, %llu compared; %llu areas refused as documented\n",
                (unsigned long long)c.inputs, (unsigned long long)c.plates,
                (unsigned long long)c.smallGroups, (unsigned long long)c.openings,
                (unsigned long long)c.startedLower, (unsigned long long)c.anchored,
                (unsigned long long)c.fastReads, (unsigned long long)c.walked,
                (unsigned long long)c.parts, (unsigned long long)c.loadedDuringRead,
                (unsigned long long)c.outOfOrder, (unsigned long long)c.insideCoarseLine,
                (unsigned long long)c.qualityZero, (unsigned long long)c.qualityZeroWhileLoading,
                (unsigned long long)c.qualityZeroOutOfOrder, (unsigned long long)c.hqGaveUp,
                (unsigned long long)c.compared, (unsigned long long)c.agedCompared,
                (unsigned long long)c.freshCompared, (unsigned long long)c.previews,
                (unsigned long long)c.previewsCompared, (unsigned long long)c.refused);
  std::fputs(line, stderr);
  if (const char* path = std::getenv("VELQOR_FUZZ_STATS")) {
    if (FILE* file = std::fopen(path, "a")) {
      std::fputs(line, file);
      std::fclose(file);
    }
  }
}

// The harness's clock: moved by hand, and while `step` is set it advances
// that many milliseconds at every reading (the high-quality limit of a read
// then runs out after a number of readings the input chooses).
class SteppingClock : public platform::TickClock {
 public:
  uint32_t Now() const override { return m_Now.fetch_add(m_Step.load()); }
  void Advance(uint32_t milliseconds) { m_Now.fetch_add(milliseconds); }
  void SetStep(uint32_t milliseconds) { m_Step.store(milliseconds); }

 private:
  mutable std::atomic<uint32_t> m_Now{1000};
  std::atomic<uint32_t> m_Step{0};
};

class QuietLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

// The process's pool over the private folder, as the service builds it
// (openImageFile, [memory] mode 0), without threads and on a clock of its
// own; the renderers it makes run the input's load steps between the runs
// of their fallback walks.
struct Harness {
  fuzzfiles::PRIVATE_FOLDER folder{"image-cache-fuzz-"};
  std::filesystem::path root = std::filesystem::path(fuzzfiles::PRIVATE_FOLDER::Path());
  std::string plate = (root / "plate").string();
  SteppingClock clock;
  ImageFilePool pool{
      [this](const char16_t* name, const double distortion[2]) { return Open(name, distortion); },
      clock};
  DriverRegistry drivers{VELQOR_DRIVER_DIR};
  PreviewJobs jobs;
  PREVIEW_CONTEXT context;
  REQUEST_PATHS paths;

  // The current input's load counts, taken in turn.
  const Input* input = nullptr;
  int nextLoad = 0;
  // What the walk of the current read did.
  int runs = 0;
  bool loaded = false;
  // The current input's plate was opened and accepted for reading.
  bool accepted = false;
  // Its size is not one a box can take (HasSizeToFit): a fitted read
  // answers "The image has no size to fit".
  bool unfittable = false;
  // The plate lines the current area shows (first to end, about).
  int areaFirst = 0, areaEnd = 0;

  // openImageFile, for files of the private folder only.
  std::unique_ptr<IMAGEFILE> Open(const char16_t* name, const double distortion[2]) const {
    const std::filesystem::path path = std::filesystem::path(WideToAnsi(name)).lexically_normal();
    if (path.parent_path() != root)
      throw ERROR_STRING("Cannot open %s outside the fuzz folder", path.c_str());
    return openImageFile(name, distortion);
  }

  // One prefetch step and at most `reads` of the block reads it queued;
  // whether it did anything.
  bool LoadStep(int reads) {
    bool worked = pool.Prefetcher().Step(nullptr);
    for (int r = 0; r < reads && pool.ReadStep(); ++r) worked = true;
    return worked;
  }
  // The next load count of the input: that many load steps, until one does
  // nothing; whether any did something.
  bool Load() {
    const int steps = input == nullptr ? 0 : input->loads[nextLoad++ % kLoadCounts] % 8;
    bool worked = false;
    for (int i = 0; i < steps; ++i) {
      if (!LoadStep(kMaxReadSteps)) break;
      worked = true;
    }
    return worked;
  }
  void OnRun() {
    ++runs;
    if (Load()) loaded = true;
  }

  Harness() {
    // The registry frees the parked driver when the other one is used;
    // libFuzzer keeps clearing an unloaded driver's coverage counters
    // (a SEGV in TracePC::ClearInlineCounters), so the drivers stay mapped.
    for (const char* driver : {"png.so", "jpeg.so"})
      dlopen((std::string(VELQOR_DRIVER_DIR) + driver).c_str(), RTLD_NOW | RTLD_NODELETE);
    pool.SetThreadsEnabled(false);
    pool.TileMemory().SetSwapFolders({root.string() + "/"});
    pool.TileMemory().SetPolicy(TileMemoryPolicy{});
    std::filesystem::create_directories(root / "previews");
    context.pool = &pool;
    context.drivers = &drivers;
    context.jobs = &jobs;
    context.previewPath = AnsiToWide((root / "previews").string());
    context.previewFolder = u"previews";
    context.httpPath = u"http://localhost/";
    context.makeReader = [this](ImageFilePool& p, int sequence) -> std::unique_ptr<IMAGEREADER> {
      auto reader = std::make_unique<IMAGEFILEREADER>(p, sequence);
      reader->Resampler().SetRunHook([this] { OnRun(); });
      return reader;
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

// One pixel array: its header ints (status, quality, width, height, ...)
// and pixels.
struct Picture {
  std::vector<int32_t> ints;
  int parts = 0;        // parts a fast read's walk made (0: not walked)
  bool loaded = false;  // lines loaded during a fast read
  bool Done() const { return !ints.empty() && ints[0] == kPixelsDone; }
  int Quality() const { return ints[1]; }
};

// Whether a file of the pool stopped with an error of its own (its entry
// keeps the text).
bool FileFailed(ImageFilePool& pool) {
  for (ImageFileEntry* entry : pool.Entries()) {
    if (!entry->ErrorText().empty()) return true;
  }
  return false;
}

// The refusal the README gives for an area whose pixels come to nothing:
// an area covers the pixels from floor(v1 x res + 0.001) up to, not
// including, ceil(v2 x res - 0.001) (v1, v2 as the request holds them,
// within +-1,000,000); where no line is left the natives answer "Height of
// area is zero" (looked at first), where no column is, "Width of area is
// zero". GetImageInfo takes an area of no size, or a reversed one, as one
// pixel (sizedOnly); the pixel arrays snap every area. nullptr when the area
// keeps pixels.
const char* EmptyAreaRefusal(const ImageRequest& request, double resX, double resY,
                             bool sizedOnly) {
  auto empty = [sizedOnly](double v1, double v2, double res) {
    const double low = v1 * res, high = v2 * res;
    if (sizedOnly && !(high - low > 0)) return false;
    // Edges held within 32-bit pixel positions, as the natives hold them.
    auto held = [](double edge) { return std::clamp(edge, -2147483648.0, 2147483647.0); };
    return held(std::floor(low + 0.001)) == held(std::ceil(high - 0.001));
  };
  if (empty(request.y1, request.y2, resY)) return "Height of area is zero";
  if (empty(request.x1, request.x2, resX)) return "Width of area is zero";
  return nullptr;
}

// Whether a failure's text (after `prefix`, the native's words in front of
// it) is a refusal the README documents: `area` (EmptyAreaRefusal's text of
// the request, may be null), "The image has no size to fit" for a fitted
// read when `fit` is set, or the renderers' "Area of W x H pixels is too
// large" for a box of zoomed pixels beyond 32-bit integers.
bool DocumentedRefusal(const std::string& text, const char* prefix, const char* area, bool fit) {
  const size_t skip = std::strlen(prefix);
  if (text.compare(0, skip, prefix) != 0) return false;
  const std::string words = text.substr(skip);
  if (area != nullptr && words == area) return true;
  if (fit && words == "The image has no size to fit") return true;
  double width, height;
  int end = 0;
  return std::sscanf(words.c_str(), "Area of %lg x %lg pixels is too large%n", &width, &height,
                     &end) == 2 &&
         end == int(words.size());
}

// A read of an accepted plate that failed with `text`: a refusal the README
// documents (refused set), or the plate's own read error (a block that does
// not decode), ends quietly; any other failure is a finding and traps, as an
// exception does; the report names the request and its mirror mode.
void CheckFailure(Harness& h, const std::string& text, bool refused, const char* what,
                  const std::string& requestText, int mirrorMode) {
  if (refused) {
    ++g_Counters.refused;
    return;
  }
  if (FileFailed(h.pool)) return;
  std::fprintf(stderr, "\n%s of an accepted plate failed: %s\n", what, text.c_str());
  std::fprintf(stderr, "request: %s, mirror mode %d\n", requestText.c_str(), mirrorMode);
  PrintCounters();
  __builtin_trap();
}

// One pixel array. A failed one is checked (CheckFailure) against the
// area the request held when it failed (a fitted read's area is worked out
// into the request).
Picture Pixels(Harness& h, const Plan& plan, const double* area, double resolution,
               bool highQuality) {
  ImageRequest request(1, h.paths, h.clock);
  const std::string text = RequestText(plan, area, resolution, highQuality);
  request.Parse(text);
  std::string failure;
  Picture picture{getPreviewData(h.context, request, plan.mirrorMode, &failure)};
  if (!picture.ints.empty() && picture.ints[0] == kPixelsFailed) {
    const char* empty = EmptyAreaRefusal(request, request.resX, request.resY, false);
    CheckFailure(h, failure, DocumentedRefusal(failure, "", empty, area == nullptr && h.unfittable),
                 "A picture", text, plan.mirrorMode);
  }
  return picture;
}

// Ends the process when a picture that promises the reference's pixels
// differs from it.
void Compare(const Picture& got, const Picture& reference, const char* what, const Plan& plan,
             const double* area, double resolution) {
  const std::vector<int32_t>& a = got.ints;
  const std::vector<int32_t>& b = reference.ints;
  const bool sameSize = a.size() == b.size() && a[2] == b[2] && a[3] == b[3];
  size_t differ = 0, first = 0;
  if (sameSize) {
    for (size_t k = kPixelHeaderInts; k < a.size(); ++k) {
      if (a[k] == b[k]) continue;
      if (differ++ == 0) first = k;
    }
    if (differ == 0) return;
  }
  std::fprintf(stderr, "\n%s differs from the high-quality picture of the same request\n", what);
  std::fprintf(stderr, "request: %s, mirror mode %d\n",
               RequestText(plan, area, resolution, false).c_str(), plan.mirrorMode);
  if (got.parts > 0)
    std::fprintf(stderr, "the fast read's walk made %d parts%s\n", got.parts,
                 got.loaded ? ", lines loaded between them" : "");
  if (!sameSize) {
    std::fprintf(stderr, "sizes: %d x %d against %d x %d\n", a[2], a[3], b[2], b[3]);
  } else {
    const size_t pixel = first - kPixelHeaderInts, width = size_t(a[2]);
    std::fprintf(stderr,
                 "%zu of %d x %d pixels differ (quality %d against %d); the first at row %zu, "
                 "column %zu: 0x%06x against 0x%06x\n",
                 differ, a[2], a[3], got.Quality(), reference.Quality(), pixel / width,
                 pixel % width, unsigned(a[first]), unsigned(b[first]));
  }
  PrintCounters();
  __builtin_trap();
}

// A picture that answers quality 0 must be the reference.
void CompareIfExact(const Picture& got, const Picture& reference, const char* what,
                    const Plan& plan, const double* area, double resolution) {
  if (!got.Done() || got.Quality() != 0 || !reference.Done() || reference.Quality() != 0) return;
  Compare(got, reference, what, plan, area, resolution);
  ++g_Counters.compared;
}

// Whether a line of lines first..end-1 of a plate of the pool is in the
// tiles while the line above it is not (later rows loaded before earlier
// ones).
bool LoadedOutOfOrder(ImageFilePool& pool, int first, int end) {
  for (ImageFileEntry* entry : pool.Entries()) {
    if (!entry->OffsetSet()) continue;
    for (int s = 0; s < entry->PyramidCount(); ++s) {
      TilePyramid& pyramid = entry->Pyramid(s);
      TilePlane& level0 = pyramid.Level(0);
      SCOPED_LOCK lock(pyramid.Lock());
      const int a = std::max(first, 1), b = std::min(end, level0.Height());
      bool above = a > b || level0.LinePresent(a - 1);
      for (int line = a; line < b; ++line) {
        const bool here = level0.LinePresent(line);
        if (here && !above) return true;
        above = here;
      }
    }
  }
  return false;
}

// Whether a level of a plate of the pool has loaded lines that start inside
// a line of the next coarser level while the finer lines above them in it
// are missing (block rows that end off the coarser lines' borders, loaded
// later rows first): the coarser line must not count as present yet.
bool LoadedInsideCoarseLine(ImageFilePool& pool) {
  for (ImageFileEntry* entry : pool.Entries()) {
    if (!entry->OffsetSet()) continue;
    for (int s = 0; s < entry->PyramidCount(); ++s) {
      TilePyramid& pyramid = entry->Pyramid(s);
      SCOPED_LOCK lock(pyramid.Lock());
      for (int k = 0; k + 1 < pyramid.Levels(); ++k) {
        const TilePlane& finer = pyramid.Level(k);
        const int64_t r = pyramid.Level(k + 1).Factor() / finer.Factor();
        for (int line = 1; line < finer.Height(); ++line) {
          if (finer.LinePresent(line) && !finer.LinePresent(line - 1) &&
              ((line + finer.OriginY()) % r + r) % r != 0)
            return true;
        }
      }
    }
  }
  return false;
}

// A fast read, with the walk's runs counted.
Picture FastRead(Harness& h, const Plan& plan, const double* area, double resolution) {
  h.runs = 0;
  h.loaded = false;
  Picture fast = Pixels(h, plan, area, resolution, false);
  ++g_Counters.fastReads;
  if (h.runs > 0) {
    ++g_Counters.walked;
    g_Counters.parts += uint64_t(h.runs) + 1;
    fast.parts = h.runs + 1;
  }
  fast.loaded = h.loaded;
  if (h.loaded) ++g_Counters.loadedDuringRead;
  const bool outOfOrder = LoadedOutOfOrder(h.pool, h.areaFirst, h.areaEnd);
  if (outOfOrder) ++g_Counters.outOfOrder;
  if (LoadedInsideCoarseLine(h.pool)) ++g_Counters.insideCoarseLine;
  if (fast.Done() && fast.Quality() == 0) {
    ++g_Counters.qualityZero;
    if (h.loaded) ++g_Counters.qualityZeroWhileLoading;
    if (outOfOrder) ++g_Counters.qualityZeroOutOfOrder;
  }
  return fast;
}

// The high-quality picture on a standing clock (the reference), and one on
// a clock that runs at the input's pace.
Picture HighQuality(Harness& h, const Plan& plan, const double* area, double resolution,
                    uint32_t clockStep) {
  h.clock.SetStep(clockStep);
  Picture picture = Pixels(h, plan, area, resolution, true);
  h.clock.SetStep(0);
  if (clockStep != 0 && picture.Done() && picture.Quality() != 0) ++g_Counters.hqGaveUp;
  return picture;
}

// Fast reads until one answers at quality 0 (the input's load steps run
// between them), the high-quality read on the running clock (before the
// fast reads, while little is loaded, when the input says so), the
// reference; every quality-0 answer compared with it.
Picture ReadArea(Harness& h, const Input& in, const Plan& plan, const double* area,
                 double resolution) {
  std::vector<Picture> fast;
  Picture timed;
  if (in.timedFirst) timed = HighQuality(h, plan, area, resolution, in.hqClockStep);
  for (int pass = 0; pass < kMaxFastReads; ++pass) {
    fast.push_back(FastRead(h, plan, area, resolution));
    const Picture& last = fast.back();
    if (!last.Done() || last.Quality() == 0) break;
    h.Load();
  }
  if (!in.timedFirst) timed = HighQuality(h, plan, area, resolution, in.hqClockStep);
  const Picture reference = HighQuality(h, plan, area, resolution, 0);
  for (const Picture& picture : fast)
    CompareIfExact(picture, reference, "A fast read at quality 0", plan, area, resolution);
  CompareIfExact(timed, reference, "A high-quality read on the running clock", plan, area,
                 resolution);
  return reference;
}

// The server's GetPreviewData of the area in high quality. A PNG file of an
// unmirrored area (preview files take no mirror mode) holds the reference's
// pixels.
void PreviewFile(Harness& h, const Plan& plan, const double* area, double resolution,
                 const Picture& reference) {
  ImageRequest request(1, h.paths, h.clock);
  const std::string requestText = RequestText(plan, area, resolution, true);
  request.Parse(requestText);
  const std::vector<uint8_t> bytes = previewDataBytes(h.context, request);
  if (bytes.empty()) return;
  if (bytes[0] != 0) {
    // Refused, with its error text.
    const std::string text(reinterpret_cast<const char*>(bytes.data() + 1));
    const char* empty = EmptyAreaRefusal(request, request.resX, request.resY, false);
    CheckFailure(h, text,
                 DocumentedRefusal(text, "Cannot get preview data because: ", empty, false),
                 "The preview file", requestText, 0);
    return;
  }
  ++g_Counters.previews;
  if (bytes.size() < 10 || std::memcmp(bytes.data() + 2, "\x89PNG", 4) != 0) return;  // JPEG
  if (plan.mirrorMode != 0 || bytes[1] != 0 || !reference.Done() || reference.Quality() != 0)
    return;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data() + 2, bytes.size() - 2)) {
    std::fprintf(stderr, "The preview file is not a PNG libpng reads: %s\n", image.message);
    __builtin_trap();
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "The preview file's PNG pixels cannot be read: %s\n", image.message);
    __builtin_trap();
  }
  Picture file{std::vector<int32_t>(kPixelHeaderInts + rgb.size() / 3)};
  file.ints[0] = kPixelsDone;
  file.ints[2] = int32_t(image.width);
  file.ints[3] = int32_t(image.height);
  for (size_t k = 0; k + 2 < rgb.size(); k += 3)
    file.ints[kPixelHeaderInts + k / 3] =
        int32_t(rgb[k]) << 16 | int32_t(rgb[k + 1]) << 8 | rgb[k + 2];
  Compare(file, reference, "The PNG preview file", plan, area, resolution);
  ++g_Counters.previewsCompared;
}

// getImageInfo's dot percentages of an area, measured at the plate's own
// resolution (plate: x and y). Its refusal of an area whose pixels come to
// nothing ends it quietly; any other exception passes on.
void CountDots(Harness& h, const Plan& plan, const double* area, const double* plate) {
  ImageRequest request(1, h.paths, h.clock);
  request.Parse(RequestText(plan, area, plate[0], false) + "&opmask=1");
  ImageInfoResult result;
  result.kind = request.opmask;
  QuietLog log;
  try {
    getImageInfo(request, result, plan.mirrorMode, h.pool, log);
  } catch (const CANCELED_EXCEPTION&) {
    throw;
  } catch (const std::exception& error) {
    const char* empty = EmptyAreaRefusal(request, plate[0], plate[1], true);
    if (!DocumentedRefusal(error.what(), "", empty, false)) throw;
    ++g_Counters.refused;
  }
}

// What the reads need of the plate.
struct PlateInfo {
  double resolution[2] = {0, 0};
  double size[2] = {0, 0};
  int height = 0;  // lines
  bool Sized() const {
    return resolution[0] > 0 && resolution[1] > 0 && size[0] > 0 && size[1] > 0;
  }
};

// Opens the plate; false when it is too large to read.
bool OpenPlate(Harness& h, PlateInfo& info) {
  const double none[2] = {0.0, 0.0};
  std::unique_ptr<CompositeImage> set = GetFileFormat(h.pool, AnsiToWide(h.plate).c_str(), none, 1);
  const RasterLayout layout = set->Layout();
  const int channels = set->ChannelCount();
  const int64_t pixels = int64_t{layout.width} * layout.height;
  if (channels < 1 || channels > kMaxChannels || layout.width <= 0 || layout.height <= 0 ||
      pixels > kMaxPlatePixels || pixels * channels > kMaxPlateSamples)
    return false;
  info.height = layout.height;
  info.resolution[0] = set->Resolution().first;
  info.resolution[1] = set->Resolution().second;
  info.size[0] = set->SizeMm().first;
  info.size[1] = set->SizeMm().second;
  h.unfittable = !HasSizeToFit(set->SizeMm());
  return true;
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

// The plate opened afresh, every file closed first; false when it is too
// large to read (refused before anything is read). From here on the plate
// is accepted: an exception of its reads is a finding.
bool OpenAfresh(Harness& h, PlateInfo& info) {
  CloseFiles(h.pool);
  if (!OpenPlate(h, info)) return false;
  h.accepted = true;
  return true;
}

// Before the first read of an opening: the plate placed as that read will
// place it (each channel PlaceRequestChannels gives the request, selected
// with its offset and distortion; an opened plate has no blocks until it is
// placed), the prefetcher moved to the input's start line in each placed
// file, and one prefetch step with the input's number of block reads: the
// first lines load while the request is on its way, from the top or further
// down. The placing does not depend on the area. Returns the first line of
// the group of block rows the prefetcher starts with (0 when nothing was
// placed).
int StartLoading(Harness& h, const Input& in, const PlateInfo& info, const Plan& plan,
                 const double* area, double resolution) {
  ++g_Counters.openings;
  ImageRequest request(1, h.paths, h.clock);
  request.Parse(RequestText(plan, area, resolution, false));
  const PLACED_SETS sets =
      PlaceRequestChannels(h.pool, request, plan.mirrorMode, request.seamless != 0);
  std::vector<EntryRef> placed;
  for (const PLACED_CHANNEL& channel : sets.channels)
    placed.emplace_back(
        h.pool, selectChannelFile(h.pool, *channel.channel, channel.offset, channel.distortion));
  bool lower = false;
  int groupTop = -1;
  BlockPrefetcher& prefetcher = h.pool.Prefetcher();
  for (const EntryRef& entry : placed) {
    if (!entry->OffsetSet() || entry->BlockCount() <= 0) continue;
    if (in.start != 0)
      prefetcher.SetPosition(entry.get(), 0, int(int64_t(in.start) * info.height / 256));
    SCOPED_LOCK lock(prefetcher.Lock());
    const IMAGEFILE& reader = *entry->Reader();
    // Off the first group of block rows, where a placed file starts.
    if (entry->prefetchStart != reader.BlocksAcross() - 1) lower = true;
    if (groupTop < 0 && reader.BlocksAcross() > 0 && reader.BlocksPerSeparation() > 0) {
      const int row = (entry->prefetchStart % reader.BlocksPerSeparation()) / reader.BlocksAcross();
      groupTop = row * std::max(1, reader.Layout().linesPerBlock);
    }
  }
  if (lower) ++g_Counters.startedLower;
  h.LoadStep(in.firstReads == 255 ? kMaxReadSteps : in.firstReads);
  return std::max(groupTop, 0);
}

// The prefetch groups of the pool's files: steps that load them all.
int GroupCount(ImageFilePool& pool) {
  int64_t groups = 0;
  for (ImageFileEntry* entry : pool.Entries()) {
    if (!entry->OffsetSet() || entry->Reader() == nullptr) continue;
    const int rows = entry->Reader()->BlocksDown();
    const int joined = std::max(1, entry->JoinedCount());
    groups += int64_t(entry->PyramidCount()) * ((rows + joined - 1) / joined);
  }
  return int(std::min<int64_t>(groups, 1 << 20));
}

// The zoomed area (x1, y1, x2, y2 in millimetres at `output` dots per
// millimetre): anywhere over the plate and a little beyond; or anchored
// (zoom made coarser by 1 + k/64, so that its output lines' borders fall
// off the block rows) just above groupTop, the first line the opening
// loads. Sets the harness's lines of the area.
void PlaceArea(Harness& h, const Input& in, const PlateInfo& info, const Plan& plan, double output,
               int groupTop, double* area) {
  const double* resolution = info.resolution;
  const double* size = info.size;
  const double left = PlaceEdge(in.leftUm, size[0]);
  double top = PlaceEdge(in.topUm, size[1]);
  const double tall = in.height / output;
  const bool flipped = (plan.mirrorMode & TIFF_FORCE_YMIRROR) != 0;
  if (in.anchor != 0) {
    // 1 to 32 32nds of an output line's plate lines (at least one).
    const double span = std::max(1.0, resolution[1] / output);
    const double above = (groupTop - span * double(1 + (in.topUm & 31)) / 32.0) / resolution[1];
    top = flipped ? size[1] - above - tall : above;
  }
  area[0] = left;
  area[1] = top;
  area[2] = left + in.width / output;
  area[3] = top + tall;
  const double edges[2] = {flipped ? size[1] - area[3] : area[1],
                           flipped ? size[1] - area[1] : area[3]};
  // Lines held within the plate (NaN: none).
  auto held = [&](double line) { return line > 0 ? int(std::min(line, double(info.height))) : 0; };
  h.areaFirst = held(std::floor(edges[0] * resolution[1]) - 2);
  h.areaEnd = held(std::ceil(edges[1] * resolution[1]) + 2);
}

// Whether a placed file of the pool loads in several prefetch groups.
bool SeveralGroups(ImageFilePool& pool) {
  for (ImageFileEntry* entry : pool.Entries()) {
    if (entry->OffsetSet() && entry->Reader() != nullptr &&
        entry->Reader()->BlocksDown() > std::max(1, entry->JoinedCount()))
      return true;
  }
  return false;
}

void ReadPlate(Harness& h, const Input& in, Draw& draw) {
  PlateInfo info;
  if (!OpenAfresh(h, info)) return;
  const double* resolution = info.resolution;
  const double* size = info.size;
  ++g_Counters.plates;

  Plan plan;
  plan.mirrorMode = in.mirrorMode;
  plan.negate = in.negate;
  plan.singleSepBlack = in.singleSepBlack;
  const bool sized = info.Sized();
  for (ImageFileEntry* entry : h.pool.Entries()) {
    if (entry->Reader() != nullptr && entry->Reader()->BlocksDown() > entry->JoinedCount()) {
      ++g_Counters.smallGroups;
      break;
    }
  }
  if (sized && in.repeat) {
    // A repeat box about the size of the plate, somewhat off its origin.
    const double scale = 0.5 + draw.Fraction();
    plan.seamless = true;
    plan.repeat[0] = (draw.Fraction() - 0.5) * size[0];
    plan.repeat[1] = (draw.Fraction() - 0.5) * size[1];
    plan.repeat[2] = plan.repeat[0] + std::max(scale * size[0], 1.0 / resolution[0]);
    plan.repeat[3] = plan.repeat[1] + std::max(scale * size[1], 1.0 / resolution[1]);
  }

  // The whole plate fitted into the box; then the zoomed area, from a
  // plate that loads afresh.
  h.areaFirst = 0;
  h.areaEnd = info.height;
  StartLoading(h, in, info, plan, nullptr, 0.0);
  ReadArea(h, in, plan, nullptr, 0.0);
  if (!sized || !OpenAfresh(h, info)) return;

  // An area at a zoom, placed anywhere over the plate and a little beyond;
  // or anchored: at a zoom coarser by 1 + k/64, so that its output lines'
  // borders fall off the block rows, and just above the rows loaded first.
  const double output = resolution[0] * kScales[in.scale] / (1.0 + in.anchor / 64.0);
  const int groupTop = StartLoading(h, in, info, plan, nullptr, 0.0);
  const bool severalGroups = SeveralGroups(h.pool);
  if (in.anchor != 0) ++g_Counters.anchored;
  double area[4];
  PlaceArea(h, in, info, plan, output, groupTop, area);
  const Picture before = ReadArea(h, in, plan, area, output);

  // The tiles grow old: idle prefetch steps (after those that load the
  // groups still to come) compress them, the idle block read writes them
  // to swap files, and the area is read from them again.
  h.clock.Advance(TileMemoryManager::kIdleAge + 1000);
  const int ageing = kAgeingSteps + GroupCount(h.pool);
  for (int i = 0; i < ageing && h.LoadStep(kMaxReadSteps); ++i) {
  }
  const Picture aged = HighQuality(h, plan, area, output, 0);
  const bool agedExact = aged.Done() && aged.Quality() == 0;
  if (agedExact && before.Done() && before.Quality() == 0) {
    Compare(aged, before, "The high-quality picture after ageing and swapping", plan, area, output);
    ++g_Counters.agedCompared;
  }
  CompareIfExact(FastRead(h, plan, area, output), before,
                 "A fast read at quality 0 after ageing and swapping", plan, area, output);

  if (in.preview) PreviewFile(h, plan, area, output, before);

  // Dots of an area of at most kMaxCountedSide plate pixels a side, which
  // may cross the plate's edges.
  const double counted[2] = {(1 + draw.Below(kMaxCountedSide)) / resolution[0],
                             (1 + draw.Below(kMaxCountedSide)) / resolution[1]};
  const double x1 = (draw.Fraction() * 1.2 - 0.1) * size[0] - counted[0] / 2;
  const double y1 = (draw.Fraction() * 1.2 - 0.1) * size[1] - counted[1] / 2;
  const double dots[4] = {x1, y1, x1 + counted[0], y1 + counted[1]};
  CountDots(h, plan, dots, resolution);

  // Tiles against line records: the high-quality picture of a plate just
  // opened, before any prefetch step (its lines come from the records the
  // read makes itself), is the aged one (from compressed and swapped
  // tiles).
  if (agedExact && OpenAfresh(h, info)) {
    const Picture fresh = HighQuality(h, plan, area, output, 0);
    if (fresh.Done() && fresh.Quality() == 0) {
      Compare(fresh, aged, "The high-quality picture straight after opening", plan, area, output);
      ++g_Counters.freshCompared;
    }
  }

  // An anchored area of a plate of several groups is read once more, from
  // the plate opened afresh and loading from another line (3/8 of the
  // height further down, or from the top round), so that the area lies
  // above other rows loaded first.
  if (in.anchor == 0 || !severalGroups || !OpenAfresh(h, info)) return;
  Input again = in;
  again.start = (in.start + 96) % 256;
  if (again.start == 0) again.start = kMiddleStart;
  ++g_Counters.anchored;
  PlaceArea(h, again, info, plan, output, StartLoading(h, again, info, plan, nullptr, 0.0), area);
  ReadArea(h, again, plan, area, output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  TheHarness();
  std::atexit(PrintCounters);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  Draw draw(data, size);
  const Input in = ParseInput(data, size, draw);
  ++g_Counters.inputs;
  WritePlate(h.plate, in.plate, in.plateSize);
  h.input = &in;
  h.nextLoad = 0;
  h.pool.SetJoinedGroupBytes(in.groupBytes > 0 ? in.groupBytes : kJoinedGroupBytes);
  h.accepted = false;
  try {
    ReadPlate(h, in, draw);
  } catch (const CANCELED_EXCEPTION&) {
    // A cancel ends the reads.
  } catch (const std::exception& error) {
    // Refused: by the opener, or by a read that stopped the file with its
    // error (a block that does not decode). Anything else thrown once the
    // plate was accepted is a fault.
    if (h.accepted && !FileFailed(h.pool)) {
      std::fprintf(stderr, "\nAn accepted plate's read threw: %s\n", error.what());
      PrintCounters();
      __builtin_trap();
    }
  }
  h.input = nullptr;
  CloseFiles(h.pool);
  return 0;
}
