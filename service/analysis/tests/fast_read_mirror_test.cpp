// Fast reads of a plate that loads while it is read, under every TIFF mirror
// mode, through the client's GetPreviewData and GetImageInfo. A fresh plate
// has one group of block rows loaded (its first, or its last when the
// prefetcher is placed at its end); the rest loads between two parts of the
// renderer's fallback walk (its seam, set on every renderer the request
// makes). A pixel array answered at quality 0 promises the pixels of the
// same request with hq=1, whichever lines a flip makes the read show first;
// so is a repeated box (the request key "seamless"), which reaches quality 0
// once the plate is loaded; a dot percentage measured while the plate loads
// is the one of the mirrored area of the loaded plate without a flip.
// Plate: netpbm noise at 600 dpi (fast_read_util.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/render/image_file_reader.h"
#include "imagecache/render/resample_buffer.h"
#include "imagecache/render/tests/fast_read_util.h"
#include "service/analysis/image_info_request.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

using namespace fast_read;

namespace {

const double kZero[2] = {0.0, 0.0};

// Which group of block rows a fresh plate has loaded before the request.
enum class Loaded { kFirstRows, kLastRows };

const char* Name(Loaded loaded) {
  return loaded == Loaded::kFirstRows ? "its first rows loaded" : "its last rows loaded";
}

// Whether the mode turns TIFF plates top to bottom (the image flag 16).
bool FlipsLines(int mode) { return (mode & 16) != 0; }

// A plate opened fresh in a pool of its own that runs no threads, placed as
// a request places it, with one group of block rows loaded; the test loads
// the rest (LoadAll). One thread.
class LoadingPlate {
 public:
  LoadingPlate(const std::string& path, Loaded loaded) : m_Pool(ThreadlessPool()) {
    m_Set = GetFileFormat(*m_Pool, AnsiToWide(path).c_str(), kZero, 0);
    if (!m_Set || m_Set->ChannelCount() != 1) return;
    // Placed where a request places it (which makes its tiles), and held.
    m_Placed = std::make_unique<IMAGEFILEREADER>(*m_Pool, 0);
    m_Placed->AddChannel(*m_Set->Channel(0), 0, 0, nullptr, kZero, 0, kZero, kZero);
    if (m_Pool->Entries().size() != 1) return;
    ImageFileEntry& entry = Entry();
    const int height = entry.Reader()->Layout().height;
    if (loaded == Loaded::kLastRows) m_Pool->Prefetcher().SetPosition(&entry, 0, height - 1);
    for (int i = 0; i < 100 && PresentLines() == 0; ++i) LoadStep(*m_Pool);
  }
  ~LoadingPlate() {
    m_Placed.reset();
    m_Pool->Shutdown();
  }

  bool Opened() const { return m_Placed != nullptr && m_Pool->Entries().size() == 1; }
  ImageFilePool& Pool() { return *m_Pool; }
  ImageFileEntry& Entry() { return *m_Pool->Entries().front(); }
  TilePlane& Level0() { return Entry().Pyramid(0).Level(0); }
  int Height() { return Level0().Height(); }
  bool Present(int line) {
    SCOPED_LOCK lock(Entry().Pyramid(0).Lock());
    return Level0().LinePresent(line);
  }
  int PresentLines() {
    int n = 0;
    for (int line = 0; line < Height(); ++line) n += Present(line) ? 1 : 0;
    return n;
  }
  void LoadAll() {
    for (int i = 0; i < 100000 && !Entry().Pyramid(0).Complete(); ++i) LoadStep(*m_Pool);
  }

 private:
  std::unique_ptr<ImageFilePool> m_Pool;
  std::unique_ptr<CompositeImage> m_Set;
  std::unique_ptr<IMAGEFILEREADER> m_Placed;
};

// The client's GetPreviewData of `text` with the mirror mode; every renderer
// it makes loads the rest of the plate between two parts of its walk.
std::vector<int32_t> ClientPixels(LoadingPlate& plate, const std::string& text, int mode,
                                  int& parts) {
  PreviewJobs jobs;
  PREVIEW_CONTEXT context;
  context.pool = &plate.Pool();
  context.jobs = &jobs;
  context.makeReader = [&](ImageFilePool& pool, int sequence) -> std::unique_ptr<IMAGEREADER> {
    auto reader = std::make_unique<IMAGEFILEREADER>(pool, sequence);
    reader->Resampler().SetRunHook([&] {
      ++parts;
      plate.LoadAll();
    });
    return reader;
  };
  ImageRequest request(1);
  request.Parse(text);
  return getPreviewData(context, request, mode);
}

// "n pixels differ, the first at row r, column c: fast a, high quality b", or
// empty.
std::string Differences(const std::vector<int32_t>& fast, const std::vector<int32_t>& exact) {
  if (fast.size() != exact.size() || exact.size() < size_t(kPixelHeaderInts))
    return "sizes " + std::to_string(fast.size()) + " and " + std::to_string(exact.size());
  const int width = std::max(1, exact[2]);
  size_t differ = 0, first = 0;
  for (size_t k = kPixelHeaderInts; k < exact.size(); ++k) {
    if (fast[k] == exact[k]) continue;
    if (differ++ == 0) first = k;
  }
  if (differ == 0) return "";
  const size_t pixel = first - kPixelHeaderInts;
  return std::to_string(differ) + " pixels differ, the first at row " +
         std::to_string(pixel / size_t(width)) + ", column " +
         std::to_string(pixel % size_t(width)) + ": fast " + std::to_string(fast[first]) +
         ", high quality " + std::to_string(exact[first]);
}

struct PixelCase {
  int mode;
  Loaded loaded;
};

// Every mirror mode with either end of the plate loaded first. A read whose
// first lines show the loaded rows (the first rows, or the last under a
// flip top to bottom) reads them exactly, the rest loads, and it answers
// quality 0; with the other end loaded it may answer a coarser quality.
// Whatever it answers, quality 0 must be the high-quality picture.
const PixelCase kPixelCases[] = {
    {0, Loaded::kFirstRows},  {0, Loaded::kLastRows},   {8, Loaded::kFirstRows},
    {8, Loaded::kLastRows},   {16, Loaded::kFirstRows}, {16, Loaded::kLastRows},
    {24, Loaded::kFirstRows}, {24, Loaded::kLastRows},
};

// Request shapes: fitted (300 x 200: 3.11 plate lines to an output line, read
// at zoom 2; 123 x 77: 9.5 at zoom 8), and an area in the plate at 8 dots
// per mm (2.95 at zoom 2).
const char* const kShapes[] = {"&px=300&py=200", "&px=123&py=77", "&x1=5&y1=3&x2=45&y2=28&res=8"};

TEST(FastReadWhileLoading, ClientPixelsAtQualityZeroAreTheHighQualityPixelsInEveryMirrorMode) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakeNoisePlates(folder);
  ASSERT_FALSE(plates.empty()) << "pgmnoise, pamditherbw, pnmtotiff or tiffcp failed";
  const Plate& plate = plates.front();
  for (const PixelCase& c : kPixelCases) {
    for (const char* shape : kShapes) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + Name(c.loaded) + ", " + shape);
      LoadingPlate loading(plate.path, c.loaded);
      ASSERT_TRUE(loading.Opened());
      const int height = loading.Height();
      const int loaded = loading.PresentLines();
      ASSERT_GT(loaded, 0);
      ASSERT_LT(loaded, height);
      ASSERT_EQ(loading.Present(0), c.loaded == Loaded::kFirstRows);
      ASSERT_EQ(loading.Present(height - 1), c.loaded == Loaded::kLastRows);

      const std::string request = "file=" + plate.path + shape;
      int parts = 0;
      const std::vector<int32_t> fast = ClientPixels(loading, request, c.mode, parts);
      ASSERT_GT(fast.size(), size_t(kPixelHeaderInts));
      ASSERT_EQ(fast[0], kPixelsDone);
      ASSERT_TRUE(loading.Entry().Pyramid(0).Complete()) << "the walk read the area in one part";
      const bool shownFirst = (c.loaded == Loaded::kLastRows) == FlipsLines(c.mode);
      if (shownFirst) {
        EXPECT_EQ(fast[1], 0) << loaded << " lines loaded before the read";
      }

      int none = 0;
      const std::vector<int32_t> exact = ClientPixels(loading, request + "&hq=1", c.mode, none);
      ASSERT_GT(exact.size(), size_t(kPixelHeaderInts));
      ASSERT_EQ(exact[0], kPixelsDone);
      ASSERT_EQ(exact[1], 0);
      if (fast[1] == 0) {
        EXPECT_EQ(Differences(fast, exact), "")
            << loaded << " lines loaded before the read, read in " << parts + 1 << " parts";
      }
    }
  }
}

// A repeat box inside the plate shown over an area that reaches past the
// plate on every side ("seamless": the box where it lies and repeated side
// by side; 480 x 300 pixels at zoom 4).
const char kRepeated[] = "&seamless=1&mx1=10&my1=5&mx2=40&my2=25&x1=-20&y1=-15&x2=100&y2=60&res=4";

TEST(FastReadWhileLoading, ARepeatedBoxReadFastIsTheHighQualityPictureInEveryMirrorMode) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakeNoisePlates(folder);
  ASSERT_FALSE(plates.empty()) << "pgmnoise, pamditherbw, pnmtotiff or tiffcp failed";
  const Plate& plate = plates.front();
  const std::string request = "file=" + plate.path + kRepeated;
  for (const PixelCase& c : kPixelCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + Name(c.loaded));
    LoadingPlate loading(plate.path, c.loaded);
    ASSERT_TRUE(loading.Opened());
    const int loaded = loading.PresentLines();
    ASSERT_LT(loaded, loading.Height());
    // While the plate loads: quality 0 only with the high-quality picture.
    int parts = 0;
    const std::vector<int32_t> first = ClientPixels(loading, request, c.mode, parts);
    ASSERT_GT(first.size(), size_t(kPixelHeaderInts));
    ASSERT_EQ(first[0], kPixelsDone);
    ASSERT_TRUE(loading.Entry().Pyramid(0).Complete());
    int none = 0;
    const std::vector<int32_t> exact = ClientPixels(loading, request + "&hq=1", c.mode, none);
    ASSERT_GT(exact.size(), size_t(kPixelHeaderInts));
    ASSERT_EQ(exact[1], 0);
    if (first[1] == 0) {
      EXPECT_EQ(Differences(first, exact), "")
          << loaded << " lines loaded before the read, read in " << parts + 1 << " parts";
    }
    // Loaded: quality 0 at once, the high-quality picture.
    const std::vector<int32_t> fast = ClientPixels(loading, request, c.mode, none);
    ASSERT_GT(fast.size(), size_t(kPixelHeaderInts));
    EXPECT_EQ(fast[1], 0);
    EXPECT_EQ(Differences(fast, exact), "");
  }
}

// The dot percentage of an area in pixels x0, y0 .. x1, y1 of the plate (at
// its own resolution) with the mirror mode.
std::string Dots(LoadingPlate& plate, const std::string& path, int mode, int x0, int y0, int x1,
                 int y1) {
  const double res = 600 / 25.4;
  auto mm = [&](double pixel) { return std::to_string(pixel / res); };
  ImageRequest request(1);
  request.x1 = request.y1 = request.x2 = request.y2 = -1;
  request.Parse("file=" + path + "&opmask=1&x1=" + mm(x0 + 0.3) + "&y1=" + mm(y0 + 0.3) +
                "&x2=" + mm(x1 - 0.3) + "&y2=" + mm(y1 - 0.3));
  IMAGE_INFO_CONTEXT context;
  context.pool = &plate.Pool();
  context.mirrorMode = mode;
  TEXT_OUTPUT log;  // drops the text
  return imageInfoRequestReply(context, request, log);
}

TEST(FastReadWhileLoading, DotsMeasuredWhileThePlateLoadsAreTheMirroredAreasInEveryMirrorMode) {
  TEST_FOLDER folder;
  const std::vector<Plate> plates = MakeNoisePlates(folder);
  ASSERT_FALSE(plates.empty()) << "pgmnoise, pamditherbw, pnmtotiff or tiffcp failed";
  const Plate& plate = plates.front();
  // An area off the plate's centre in both directions, and the same area
  // mirrored left to right, top to bottom and both.
  const int x0 = 100, y0 = 60, x1 = 500, y1 = 300;
  const int w = kNoiseWidth, h = kNoiseHeight;
  LoadingPlate loaded(plate.path, Loaded::kFirstRows);
  ASSERT_TRUE(loaded.Opened());
  loaded.LoadAll();
  for (const PixelCase& c : kPixelCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + Name(c.loaded));
    const bool flipX = (c.mode & 8) != 0, flipY = FlipsLines(c.mode);
    const std::string reference =
        Dots(loaded, plate.path, 0, flipX ? w - x1 : x0, flipY ? h - y1 : y0, flipX ? w - x0 : x1,
             flipY ? h - y0 : y1);
    ASSERT_NE(reference.find("<dotvalue>"), std::string::npos) << reference;
    LoadingPlate loading(plate.path, c.loaded);
    ASSERT_TRUE(loading.Opened());
    const int before = loading.PresentLines();
    ASSERT_GT(before, 0);
    ASSERT_LT(before, loading.Height());
    EXPECT_EQ(Dots(loading, plate.path, c.mode, x0, y0, x1, y1), reference)
        << before << " lines loaded before the measurement";
  }
}

}  // namespace
