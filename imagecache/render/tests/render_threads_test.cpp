// Renderers with the pool's threads running: a render matches the colours
// computed from the ink planes, and cancels from another thread while
// renders run end each render either complete or with CANCELED_EXCEPTION,
// never in a hang, with the renderer usable afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagecache/render/tests/render_test_util.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/clock.h"

using namespace render_test;

namespace {

// Zero pair passed as the distortion to GetFileFormat and as the double-pair arguments of
// AddChannel.
const double kZero[2] = {0.0, 0.0};
// Colours in the 0x00BBGGRR form Multiply reads, indexed C, M, Y, K; e.g. cyan 0xFFFF00 has red 0,
// so full cyan ink takes red to 0 and leaves green and blue.
constexpr uint32_t kPreset0[4] = {0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000};

class RenderThreadsTest : public ::testing::Test {
 protected:
  RenderThreadsTest()
      : pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        }) {
    // Seeds 40 to 43 give each colour its own plane, the same in every run; the set is written
    // min-is-white at 10 dots per mm with 8 rows per strip.
    for (int c = 0; c < 4; ++c) planes[size_t(c)] = RandomPlane(kWidth, kHeight, 40 + unsigned(c));
    path = WriteCmykSet(folder, "job", planes, 10.0, 8);
  }
  // Shutdown runs in the destructor body, before any member, the folder included, is destroyed.
  ~RenderThreadsTest() override { pool.Shutdown(); }

  std::unique_ptr<IMAGEREADER> MakeReader(int sequence, std::unique_ptr<CompositeImage>& set) {
    auto reader = createImageFileReader(pool, sequence);
    // The set is opened from the cyan path, and every channel it reports is added to the reader
    // under its own index.
    set = GetFileFormat(pool, AnsiToWide(path).c_str(), kZero, 1);
    for (int c = 0; c < set->ChannelCount(); ++c)
      reader->AddChannel(*set->Channel(c), c, 0, nullptr, kZero, 0, kZero, kZero);
    reader->SetView(10.0, 10.0, 0xFFFFFF, false, 3);
    return reader;
  }

  // Every pixel against the colours of the ink planes.
  int BadPixels(const std::vector<uint8_t>& out, const CompositeImage& set) {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        Rgb want = {255, 255, 255};
        for (int c = 0; c < 4; ++c) {
          std::string name = WideToAnsi(const_cast<CompositeImage&>(set).Channel(c)->FileName());
          // The colour comes from the letter before ".tif", e.g. job_M.tif gives 'M', index 1, so
          // the channel order of the set need not be C, M, Y, K.
          const int colour = int(std::string("CMYK").find(name[name.size() - 5]));
          Multiply(want, planes[size_t(colour)].at(x, y), kPreset0[colour]);
        }
        // Output is packed RGB, three bytes per pixel and kWidth × 3 bytes per line.
        const uint8_t* p = out.data() + size_t(y) * kWidth * 3 + size_t(x) * 3;
        if (Rgb{p[0], p[1], p[2]} != want) ++bad;
      }
    return bad;
  }

  static constexpr int kWidth = 300, kHeight = 200;
  TEST_FOLDER folder;
  ImageFilePool pool;
  std::array<InkPlane, 4> planes;
  std::string path;
};

TEST_F(RenderThreadsTest, RenderMatchesTheInkPlanes) {
  ASSERT_FALSE(path.empty());
  std::unique_ptr<CompositeImage> set;
  auto reader = MakeReader(3, set);
  Rectangle rect{0, 0, kWidth, kHeight};
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  const uint32_t start = platform::SystemTickClock().Now();
  // A read given a start tick must return 0 and match the planes exactly.
  EXPECT_EQ(reader->ReadArea(rect, out.data(), true, start), 0);
  EXPECT_EQ(BadPixels(out, *set), 0);
}

TEST_F(RenderThreadsTest, CancelFromAnotherThreadWhileRendering) {
  ASSERT_FALSE(path.empty());
  std::unique_ptr<CompositeImage> set;
  auto reader = MakeReader(9, set);
  Rectangle rect{0, 0, kWidth, kHeight};
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  std::atomic<bool> done{false};
  std::atomic<int> cancelled{0}, completed{0};
  // Thirty reads alternate the boolean argument; each either completes or throws
  // CANCELED_EXCEPTION, and both outcomes are counted.
  std::thread renderer([&] {
    for (int i = 0; i < 30; ++i) {
      try {
        reader->ReadArea(rect, out.data(), i % 2 == 0, std::nullopt);
        ++completed;
      } catch (const CANCELED_EXCEPTION&) {
        ++cancelled;
      }
    }
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) {
    // Cancels cycle through 9 (this reader's sequence), -1 and 10, stopping once the renderer is
    // done or after 200 tries about 1 ms apart.
    reader->Cancel(i % 3 == 0 ? 9 : (i % 3 == 1 ? -1 : 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  renderer.join();
  // Every read ended one of the two ways; any other exception would escape the thread and end the
  // process.
  EXPECT_EQ(cancelled + completed, 30);
  // A cancel that came after the last read is still pending: it ends the
  // next read, and the one after that renders again.
  try {
    reader->ReadArea(rect, out.data(), true, std::nullopt);
  } catch (const CANCELED_EXCEPTION&) {
  }
  EXPECT_EQ(reader->ReadArea(rect, out.data(), true, std::nullopt), 0);
  // The render after the pending cancel must still be exact.
  EXPECT_EQ(BadPixels(out, *set), 0);
}

TEST_F(RenderThreadsTest, TwoRenderersAtOnce) {
  ASSERT_FALSE(path.empty());
  std::unique_ptr<CompositeImage> setA, setB;
  auto a = MakeReader(1, setA);
  auto b = MakeReader(2, setB);
  std::vector<uint8_t> outA(size_t(kWidth) * kHeight * 3), outB(outA.size());
  Rectangle rect{0, 0, kWidth, kHeight};
  // Two readers of different sequences share one pool and render at the same time, one with the
  // flag false and one with it true; each output must match the planes.
  std::thread ta([&] { a->ReadArea(rect, outA.data(), false, std::nullopt); });
  std::thread tb([&] { b->ReadArea(rect, outB.data(), true, std::nullopt); });
  ta.join();
  tb.join();
  EXPECT_EQ(BadPixels(outA, *setA), 0);
  EXPECT_EQ(BadPixels(outB, *setB), 0);
}

}  // namespace
