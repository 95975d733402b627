// Preview jobs over a renderer that paints each output pixel from its own
// coordinates: the pixel rectangle, fitting and centring, the PNG or JPEG
// choice, the files the real drivers write (read back with libpng and
// ImageMagick), cancelling at the start and during the read, and failures
// that leave no file.
#include "service/preview_file.h"
#include "service/pixel_array.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/clock.h"
#include "service/drivers/driver_registry.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace fs = std::filesystem;

namespace {

// What the tests see of the renderer.
struct SEEN {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> orders;
  std::vector<std::string> placements;  // every channel added: order, flags, offset, axis
  Rectangle rect;
  bool reading = false;
  bool cancelled = false;
  bool blockReads = false;
  int fastQuality = 0;                          // what a read that is not high-quality answers
  std::vector<bool> readsHq;                    // the high-quality flag of every read
  std::vector<std::optional<uint32_t>> starts;  // the render start of every read
  // Called as a renderer is destroyed: after its preview file was written
  // and checked, before the reply's last check.
  std::function<void()> ended;
};

// Paints pixel (x, y) of the output as red x, green y, blue 77 (mod 256).
class PATTERN_READER : public IMAGEREADER {
 public:
  PATTERN_READER(SEEN& seen, int sequence) : seen_(seen), sequence_(sequence) {}
  ~PATTERN_READER() override {
    if (seen_.ended) seen_.ended();
  }
  void Cancel(int sequence) override {
    if (sequence != -1 && sequence != sequence_) return;
    std::lock_guard<std::mutex> lock(seen_.lock);
    seen_.cancelled = true;
    seen_.changed.notify_all();
  }
  void SetColourModel(int) override {}
  void SetOverprintColour(uint32_t) override {}
  void SetHc0(uint32_t) override {}
  void SetHc1(uint32_t) override {}
  void SetDLevel(double) override {}
  void SetDType(int) override {}
  void SetDMode(int) override {}
  void SetSingleSepBlack(int) override {}
  RasterLayout SetView(double, double, uint32_t, bool, int pixelSize) override {
    pixelSize_ = pixelSize;
    return RasterLayout();
  }
  void SetResampleKind(int) override {}
  uint64_t SetSeparationMask(uint32_t, uint32_t) override { return ~uint64_t(0); }
  void AreaLayout(RasterLayout& out, const Rectangle* rect) override {
    out = RasterLayout();
    out.depth = kDepthRGB;
    out.width = rect->Width();
    out.height = rect->Height();
    out.bytesPerLine = pixelSize_ * out.width;
    out.samples = 1;
  }
  std::pair<double, double> MasterResolution() override { return {10.0, 10.0}; }
  const INK_COLOURS& InkColours() override { return inks_; }
  int ReadArea(const Rectangle& rect, uint8_t* out, bool hq,
               std::optional<uint32_t> start) override {
    std::unique_lock<std::mutex> lock(seen_.lock);
    seen_.rect = rect;
    seen_.readsHq.push_back(hq);
    seen_.starts.push_back(start);
    seen_.reading = true;
    seen_.changed.notify_all();
    if (seen_.blockReads) {
      seen_.changed.wait(lock, [&] { return seen_.cancelled; });
      throw CANCELED_EXCEPTION();
    }
    for (int y = rect.y0; y < rect.y1; ++y)
      for (int x = rect.x0; x < rect.x1; ++x) {
        uint8_t* p = out + (static_cast<size_t>(y - rect.y0) * rect.Width() + (x - rect.x0)) *
                               static_cast<size_t>(pixelSize_);
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 77;
      }
    return hq ? 0 : seen_.fastQuality;
  }
  int ReadAreaInRegion(const Rectangle& rect, double, double, double, double, uint8_t* out, bool hq,
                       std::optional<uint32_t> start) override {
    return ReadArea(rect, out, hq, start);
  }
  void AddChannel(const ImageChannel&, int order, int layerFlags, const SeparationRecord*,
                  const double offset[2], int imageFlags, const double axis[2],
                  const double distortion[2]) override {
    std::lock_guard<std::mutex> lock(seen_.lock);
    seen_.orders.push_back(order);
    char text[200];
    std::snprintf(text, sizeof text, "%d %d %d (%g, %g) (%g, %g) (%g, %g)", order, layerFlags,
                  imageFlags, offset[0], offset[1], axis[0], axis[1], distortion[0], distortion[1]);
    seen_.placements.push_back(text);
  }
  void AddMatchedChannel(const ImageChannel&, int order, int, const SeparationRecord*,
                         const double[2], int, const double[2], const double[2]) override {
    std::lock_guard<std::mutex> lock(seen_.lock);
    seen_.orders.push_back(order);
  }

 private:
  SEEN& seen_;
  int sequence_;
  int pixelSize_ = 3;
  INK_COLOURS inks_;
};

struct PNG_PICTURE {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPng(const std::string& path, PNG_PICTURE* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

class PreviewFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/velqor_preview_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    fs::create_directories(top / "images");
    // 200 x 100 pixels at 10 dots per millimetre: 20 x 10 mm.
    std::string command =
        "convert -size 200x100 xc:white -units PixelsPerCentimeter -density 100 "
        "-monochrome -compress Group4 " +
        (top / "images" / "plate.tif").string();
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  static void TearDownTestSuite() { fs::remove_all(top); }

  PreviewFileTest()
      : pool([](const char16_t* name,
                const double distortion[2]) { return openImageFile(name, distortion); },
             clock),
        drivers(std::string(std::getenv("VELQOR_BIN")) + "/") {
    pool.SetThreadsEnabled(false);
    folder = top / ("web" + std::to_string(counter++));
    fs::create_directories(folder);
    paths.highresPath = AnsiToWide((top / "images").string() + "/");
    context.pool = &pool;
    context.drivers = &drivers;
    context.jobs = &jobs;
    context.previewPath = AnsiToWide(folder.string());
    context.previewFolder = u"PreviewImages";
    context.httpPath = u"http://host/";
    context.makeReader = [this](ImageFilePool&, int sequence) {
      return std::unique_ptr<IMAGEREADER>(new PATTERN_READER(seen, sequence));
    };
  }

  std::string Url(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return previewUrlReply(context, request);
  }
  // The file a reply names.
  fs::path FileOf(const std::string& reply) {
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("<file>http://host/PreviewImages/([^<]+)</file>")))
      return {};
    return folder / m[1].str();
  }
  size_t FileCount() {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  }

  static inline fs::path top;
  static inline int counter = 0;
  fs::path folder;
  SEEN seen;
  platform::FakeTickClock clock{123456};
  ImageFilePool pool;
  DriverRegistry drivers;
  PreviewJobs jobs;
  REQUEST_PATHS paths;
  PREVIEW_CONTEXT context;
};

TEST_F(PreviewFileTest, AreaAtAResolutionBecomesAPngOfThosePixels) {
  // 2.55 .. 7.5 mm at 20 dots per mm: columns 51 to 150; above the file's
  // 10 dots per mm, so PNG.
  std::string reply = Url("file=plate.tif&x1=2.55&x2=7.5&y1=1&y2=2&res=20");
  ASSERT_EQ(0u,
            reply.rfind("<status><value>0</value><preview><file>http://host/PreviewImages/P", 0))
      << reply;
  EXPECT_NE(std::string::npos, reply.find(".png</file></preview></status>")) << reply;
  PNG_PICTURE picture;
  ASSERT_TRUE(ReadPng(FileOf(reply).string(), &picture)) << reply;
  EXPECT_EQ(99, picture.width);
  EXPECT_EQ(20, picture.height);
  EXPECT_EQ(51, seen.rect.x0);
  EXPECT_EQ(20, seen.rect.y0);
  for (int y : {0, 19})
    for (int x : {0, 50, 98}) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      EXPECT_EQ((51 + x) & 0xFF, p[0]);
      EXPECT_EQ(20 + y, p[1]);
      EXPECT_EQ(77, p[2]);
    }
  EXPECT_EQ(0, jobs.RunningCount());
}

TEST_F(PreviewFileTest, FitsTheImageIntoTheOutputBoxCentred) {
  // 20 x 10 mm into 100 x 100 pixels: 5 dots per mm, centred vertically
  // (dy = (50 - 100) / 2 = -25); not above 0.7 of the file's resolution,
  // so JPEG.
  std::string reply = Url("file=plate.tif&px=100&py=100");
  EXPECT_NE(std::string::npos, reply.find(".jpg</file>")) << reply;
  EXPECT_EQ(0, seen.rect.x0);
  EXPECT_EQ(-25, seen.rect.y0);
  EXPECT_EQ(100, seen.rect.x1);
  EXPECT_EQ(75, seen.rect.y1);
  FILE* identify = popen(("identify -format %w,%h " + FileOf(reply).string()).c_str(), "r");
  char size[64] = {};
  ASSERT_NE(nullptr, fgets(size, sizeof size, identify));
  pclose(identify);
  EXPECT_STREQ("100,100", size);
  // Above 0.7 of the file's resolution: PNG.
  reply = Url("file=plate.tif&px=200&py=200");
  EXPECT_NE(std::string::npos, reply.find(".png</file>")) << reply;
  // An empty area and a resolution: the whole image.
  reply = Url("file=plate.tif&res=5");
  EXPECT_EQ(100, seen.rect.x1);
  EXPECT_EQ(50, seen.rect.y1);
  // "gifile" with PNG allowed: PNG even far below the file's resolution.
  reply = Url("file=plate.tif&gifile=x.gif&res=1&x2=20&y2=10");
  EXPECT_NE(std::string::npos, reply.find(".png</file>")) << reply;
}

TEST_F(PreviewFileTest, ChannelOrderFollowsSeqAndMask) {
  Url("file=plate.tif&res=1&seq=5");
  EXPECT_EQ(std::vector<int>{5}, seen.orders);
  seen.orders.clear();
  // Nine copies for seamless overlap: order (3i + j + 4) x N + position.
  Url("file=plate.tif&res=1&seamoverlap=1");
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}), seen.orders);
  seen.orders.clear();
  // An empty mask reads nothing: a white picture, no quality element.
  std::string reply = Url("file=plate.tif&res=20&x2=1&y2=1&color=0");
  EXPECT_TRUE(seen.orders.empty());
  EXPECT_EQ(std::string::npos, reply.find("<quality>")) << reply;
  PNG_PICTURE picture;
  ASSERT_TRUE(ReadPng(FileOf(reply).string(), &picture)) << reply;
  for (uint8_t v : picture.rgb) ASSERT_EQ(255, v);
}

TEST_F(PreviewFileTest, AFastReadFromTooFewLinesIsReadAgainInHighQuality) {
  // 20 output lines answered from one line per 30: read again.
  seen.fastQuality = 30;
  std::string reply = Url("file=plate.tif&x2=2&y2=2&res=10");
  EXPECT_EQ((std::vector<bool>{false, true}), seen.readsHq);
  EXPECT_EQ(std::string::npos, reply.find("<quality>")) << reply;
  // A coarser answer that still shows several lines is kept.
  seen.readsHq.clear();
  seen.fastQuality = 3;
  reply = Url("file=plate.tif&x2=2&y2=2&res=10");
  EXPECT_EQ((std::vector<bool>{false}), seen.readsHq);
  EXPECT_NE(std::string::npos, reply.find("<quality>3</quality>")) << reply;
  // Asked in high quality: one read.
  seen.readsHq.clear();
  Url("file=plate.tif&x2=2&y2=2&res=10&hq=1");
  EXPECT_EQ((std::vector<bool>{true}), seen.readsHq);
}

// The high-quality time limit counts from the request's start: both reads
// of a fast request that is read again get the tick at which the request
// was made (on the pool's clock, which the renderers' caches count the limit
// on), as does the read of an hq=1 request, however long the request took
// before it read.
TEST_F(PreviewFileTest, ReadsCountTheirTimeLimitFromTheRequestsStart) {
  for (const char* text :
       {"file=plate.tif&x2=2&y2=2&res=10", "file=plate.tif&x2=2&y2=2&res=10&hq=1"}) {
    seen.starts.clear();
    seen.fastQuality = 30;
    ImageRequest request(1, paths, clock);
    request.Parse(text);
    clock.Advance(5);
    previewUrlReply(context, request);
    ImageRequest pixels(1, paths, clock);
    pixels.Parse(text);
    clock.Advance(5);
    getPreviewData(context, pixels, 0);
    EXPECT_NE(request.start, pixels.start);
    const size_t reads = std::string(text).find("hq=1") == std::string::npos ? 2 : 1;
    ASSERT_EQ(seen.starts.size(), 2 * reads) << text;
    for (size_t i = 0; i < seen.starts.size(); ++i) {
      ASSERT_TRUE(seen.starts[i].has_value()) << text << " " << i;
      EXPECT_EQ(*seen.starts[i], i < reads ? request.start : pixels.start) << text << " " << i;
    }
  }
}

TEST_F(PreviewFileTest, PixelArraysFollowThePreviewFilesRules) {
  auto pixels = [&](const std::string& text, int mirrorMode = 0) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return getPreviewData(context, request, mirrorMode);
  };
  // A fast answer from too few lines is read again in high quality.
  seen.fastQuality = 30;
  std::vector<int32_t> array = pixels("file=plate.tif&x2=2&y2=2&res=10");
  EXPECT_EQ((std::vector<bool>{false, true}), seen.readsHq);
  ASSERT_EQ(array.size(), 6u + 20 * 20);
  EXPECT_EQ(0, array[0]);
  EXPECT_EQ(0, array[1]);
  seen.readsHq.clear();
  seen.fastQuality = 3;
  array = pixels("file=plate.tif&x2=2&y2=2&res=10");
  EXPECT_EQ((std::vector<bool>{false}), seen.readsHq);
  EXPECT_EQ(3, array[1]);
  // The same channels, offsets, flags, axes and distortion as the preview
  // file of the same request (mirror mode 0).
  for (const char* request :
       {"file=plate.tif&res=1&x2=5&y2=5", "file=plate.tif&res=1&x2=5&y2=5&rs=2&seq=4",
        "file=plate.tif&res=1&x2=5&y2=5&applydist=1&fdistx=1.5&fdisty=2",
        "file=plate.tif&res=1&x2=5&y2=5&seamless=1&seamoverlap=1&mx2=4&my2=3"}) {
    seen.placements.clear();
    Url(request);
    std::vector<std::string> preview = seen.placements;
    seen.placements.clear();
    pixels(request);
    EXPECT_EQ(preview, seen.placements) << request;
    EXPECT_FALSE(preview.empty()) << request;
  }
  // The area checks of the preview files.
  for (const char* request :
       {"file=plate.tif&res=1&x1=10&x2=10.0005&y2=5", "file=plate.tif&res=1&x2=5&y1=3&y2=3.0005",
        "file=plate.tif&res=1&x1=5&x2=1&y2=5", "file=plate.tif&res=100000&x2=1000&y2=1000"}) {
    EXPECT_EQ((std::vector<int32_t>{2, 0, 0, 0, 0, 0}), pixels(request)) << request;
  }
}

// An area whose two edges lie beyond the number range on one side is not an
// empty one: the preview file reads the pixels of the clamped edges as the
// pixel array does (never the whole image), or both refuse it alike.
TEST_F(PreviewFileTest, AnAreaBeyondTheNumberRangeReadsAlikeInFilesAndArrays) {
  struct CASE {
    const char* area;
    Rectangle rect;  // x1 == 0: both refuse the area
  };
  // 1e6 mm at 0.0012345 dots per mm: 1234.5, the pixel 1234; at 0.5 an
  // edge on a pixel border, so no height (or width).
  const CASE cases[] = {
      {"res=0.0012345&x2=5&y1=1436872&y2=1474870", {0, 1234, 1, 1235}},
      {"res=0.0012345&x1=2e6&x2=3e6&y2=5", {1234, 0, 1235, 1}},
      {"res=0.0012345&x1=-3e6&x2=-2e6&y1=1e300&y2=1e301", {-1235, 1234, -1234, 1235}},
      {"res=0.5&x2=5&y1=2e6&y2=3e6", {}},
      {"res=0.5&x1=-3e6&x2=-2e6&y2=5", {}},
      // Pixel 3e9, beyond 32-bit positions: held there, no height.
      {"res=10000&x2=0.004&y1=300000&y2=300000.0005", {}},
  };
  for (const CASE& c : cases) {
    const std::string text = std::string("file=plate.tif&") + c.area;
    ImageRequest fileRequest(1, paths);
    fileRequest.Parse(text);
    seen.rect = Rectangle{};
    const std::vector<uint8_t> bytes = previewDataBytes(context, fileRequest);
    const Rectangle fileRect = seen.rect;
    ImageRequest arrayRequest(1, paths);
    arrayRequest.Parse(text);
    seen.rect = Rectangle{};
    std::string failure;
    const std::vector<int32_t> array = getPreviewData(context, arrayRequest, 0, &failure);
    ASSERT_FALSE(bytes.empty()) << text;
    if (c.rect.x1 == 0 && c.rect.x0 == 0) {
      EXPECT_EQ(1, bytes[0]) << text;
      EXPECT_EQ((std::vector<int32_t>{2, 0, 0, 0, 0, 0}), array) << text;
      // Both refuse the area in the same words.
      EXPECT_EQ("Cannot get preview data because: " + failure,
                std::string(reinterpret_cast<const char*>(bytes.data() + 1)))
          << text;
      EXPECT_NE("", failure) << text;
      continue;
    }
    EXPECT_EQ("", failure) << text;
    EXPECT_EQ(0, bytes[0]) << text;
    ASSERT_EQ(6u + 1, array.size()) << text;
    for (const Rectangle& rect : {fileRect, seen.rect}) {
      EXPECT_EQ(c.rect.x0, rect.x0) << text;
      EXPECT_EQ(c.rect.y0, rect.y0) << text;
      EXPECT_EQ(c.rect.x1, rect.x1) << text;
      EXPECT_EQ(c.rect.y1, rect.y1) << text;
    }
  }
}

TEST_F(PreviewFileTest, ErrorsAnswerTheErrorReplyAndLeaveNoFile) {
  struct CASE {
    const char* request;
    const char* text;
  } cases[] = {
      {"file=plate.tif&res=1&x1=10&x2=10.0005&y2=5", "Width of area is zero"},
      {"file=plate.tif&res=1&x2=5&y1=3&y2=3.0005", "Height of area is zero"},
      {"file=plate.tif&res=1&x1=5&x2=1&y2=5", "The area is inverted"},
      {"file=plate.tif&res=100000&x2=1000&y2=1000", "is too large"},
      {"file=plate.tif", "No resolution and no output box of 0 x 0 pixels"},
      {"file=missing.tif&res=1&x2=1&y2=1", "Can not find file"},
  };
  for (const CASE& c : cases) {
    std::string reply = Url(c.request);
    EXPECT_EQ(0u, reply.rfind("<status><value>-1</value><message>Error creating preview file "
                              "because: ",
                              0))
        << c.request << ": " << reply;
    EXPECT_NE(std::string::npos, reply.find(c.text)) << c.request << ": " << reply;
  }
  EXPECT_EQ(0u, FileCount());
  EXPECT_EQ(0, jobs.RunningCount());
}

// A reply has no length limit of its own: a URL of more than 1,000 bytes
// (a long HTTP path) is answered whole, and its file is kept for it.
TEST_F(PreviewFileTest, ALongUrlIsAnsweredWhole) {
  const std::u16string root = u"http://host/" + std::u16string(1200, u'a') + u"/";
  context.httpPath = root;
  const std::string reply = Url("file=plate.tif&res=1&x2=2&y2=1&hq=1");
  EXPECT_EQ(0u, reply.rfind("<status><value>0</value><preview><file>" + WideToAnsi(root), 0))
      << reply;
  EXPECT_NE(std::string::npos, reply.find(".jpg</file>")) << reply;
  EXPECT_EQ(1u, seen.readsHq.size());
  EXPECT_EQ(1u, FileCount());
}

// A reply that fails after its file was written removes the file, as
// GetPreviewData does: here the plate is written in place after the file
// was written and checked (as the renderer ends), which the reply's last
// check sees.
TEST_F(PreviewFileTest, AReplyThatFailsAfterTheWriteLeavesNoFile) {
  const fs::path plate = top / "images" / "late.tif";
  fs::copy_file(top / "images" / "plate.tif", plate, fs::copy_options::overwrite_existing);
  bool written = false;
  seen.ended = [&] {
    if (!std::exchange(written, true)) std::ofstream(plate, std::ios::app) << "more";
  };
  const std::string reply = Url("file=late.tif&res=1&x2=2&y2=1&hq=1");
  EXPECT_EQ(0u, reply.rfind("<status><value>-1</value><message>Error creating preview file "
                            "because: ",
                            0))
      << reply;
  EXPECT_NE(std::string::npos, reply.find("changed while it was read")) << reply;
  EXPECT_EQ(1u, seen.readsHq.size());  // the area was read and its file written
  EXPECT_EQ(0u, FileCount());
}

TEST_F(PreviewFileTest, CancelledJobsAnswerTheCancelledReply) {
  const std::string cancelled =
      "<status><value>0</value><preview><canceled>1</canceled></preview></status>";
  jobs.Cancel(7);
  EXPECT_EQ(cancelled, Url("file=plate.tif&res=1&x2=5&y2=5&hs=7"));
  EXPECT_FALSE(seen.reading);
  EXPECT_EQ(0u, FileCount());
  // Another number runs and forgets the cancelled one.
  EXPECT_EQ(0u, Url("file=plate.tif&res=1&x2=5&y2=5&hs=8")
                    .rfind("<status><value>0</value><preview><file>", 0));
  EXPECT_EQ(-1, jobs.CanceledSequence());

  // Cancelled from another thread while it reads.
  seen.blockReads = true;
  std::string reply;
  std::thread job([&] { reply = Url("file=plate.tif&res=1&x2=5&y2=5&hs=9"); });
  {
    std::unique_lock<std::mutex> lock(seen.lock);
    seen.changed.wait(lock, [&] { return seen.reading; });
  }
  jobs.Cancel(9);
  job.join();
  EXPECT_EQ(cancelled, reply);
  EXPECT_EQ(1u, FileCount());  // only the earlier job's file
  EXPECT_EQ(0, jobs.RunningCount());
}

TEST_F(PreviewFileTest, PreviewDataHoldsTheFileBytesAndDeletesIt) {
  ImageRequest request(1, paths);
  request.Parse(std::string("file=plate.tif"));  // no area, no resolution: into 64 x 64
  std::vector<uint8_t> bytes = previewDataBytes(context, request);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(0, bytes[0]);
  EXPECT_EQ(0, bytes[1]);
  EXPECT_EQ(0xFF, bytes[2]);  // a JPEG's first bytes
  EXPECT_EQ(0xD8, bytes[3]);
  EXPECT_EQ(64, seen.rect.x1);  // 3.2 dots per mm: 64 x 32
  EXPECT_EQ(32, seen.rect.y1);
  EXPECT_EQ(0u, FileCount());
  ImageRequest failing(1, paths);
  failing.Parse(std::string("file=missing.tif"));
  bytes = previewDataBytes(context, failing);
  std::string text(bytes.begin() + 1, bytes.end() - 1);
  EXPECT_EQ(1, bytes[0]);
  EXPECT_EQ(0, bytes.back());
  EXPECT_EQ(0u, text.rfind("Cannot get preview data because: ", 0)) << text;

  // The text is whole at any length: a missing plate at a path of 3,000 bytes.
  std::string deep;
  while (deep.size() < 3000) deep += std::string(99, 'd') + "/";
  ImageRequest far(1, paths);
  far.Parse("file=" + deep + "missing.tif");
  bytes = previewDataBytes(context, far);
  ASSERT_GT(bytes.size(), 3000u);
  text.assign(bytes.begin() + 1, bytes.end() - 1);
  EXPECT_EQ(0, bytes.back());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  const std::string ending = deep + "missing.tif";
  ASSERT_GT(text.size(), ending.size());
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text.size();
}

}  // namespace
