// Large blocks: a file whose one block column holds blocks above
// 10,000,000 bytes is unpacked by the prefetch step from a line source in
// slices of about 5,000,000 bytes, each slice moved into the tiles before
// the next is decoded, so the line records never hold the whole block; the
// pyramid still equals the file. Smaller blocks are unpacked whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/tests/fake_image_file.h"
#include "imagecache/pool/tests/pool_test_util.h"

namespace {

struct Counters {
  std::atomic<int> unpackCalls{0};
  std::atomic<int> sourceLines{0};
  std::atomic<int64_t> mostHeld{0};
  ImageFilePool* pool = nullptr;
};

// The fake file with a line source over its blocks; every line delivered
// notes the line bytes the pool holds at that moment.
class SlicedFile : public FakeImageFile {
 public:
  SlicedFile(const char16_t* path, const double d[2], int w, int h, int lines, Counters& c)
      : FakeImageFile(path, d, w, h, w, lines, 1, nullptr), m_Counters(c) {}
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override {
    m_Counters.unpackCalls.fetch_add(1);
    FakeImageFile::UnpackBlock(block, lines, byteOffset, oneLine);
  }
  std::unique_ptr<LineSource> CreateLineSource(const ImageBlockView& block) override {
    class Source : public LineSource {
     public:
      Source(const ImageBlockView& b, int bytes, Counters& c)
          : m_Block(b), m_Bytes(bytes), m_C(c) {}
      int NextLine(uint8_t* destination) override {
        if ((m_Line + 1) * m_Bytes > m_Block.size) return 0;
        std::memcpy(destination, m_Block.data + m_Line * m_Bytes, size_t(m_Bytes));
        ++m_Line;
        m_C.sourceLines.fetch_add(1);
        const int64_t held = m_C.pool->heldLineBytes.load();
        int64_t most = m_C.mostHeld.load();
        while (held > most && !m_C.mostHeld.compare_exchange_weak(most, held)) {
        }
        return 1;
      }

     private:
      ImageBlockView m_Block;
      int m_Bytes;
      Counters& m_C;
      int m_Line = 0;
    };
    return std::make_unique<Source>(block, m_Layout.bytesPerLine, m_Counters);
  }

 private:
  Counters& m_Counters;
};

pooltest::Grid Image(int width, int height) {
  pooltest::Grid image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.v.push_back(FakeImageFile::Pixel(x, y, 0));
  return image;
}

TEST(PrefetchSlices, LargeSingleColumnBlocksAreUnpackedInSlices) {
  struct Case {
    int width, height, lines;
    bool sliced, compare;
  } cases[] = {
      {4000, 3000, 3000, true, true},    // one block of 12,000,000 bytes: slices of 1250 lines
      {2000, 6100, 5100, true, false},   // 10,200,000-byte blocks, a short last block
      {2000, 5000, 5000, false, false},  // exactly 10,000,000 bytes: unpacked whole
  };
  for (const Case& c : cases) {
    Counters counters;
    ImageFilePool pool([&](const char16_t* name, const double d[2]) -> std::unique_ptr<IMAGEFILE> {
      return std::make_unique<SlicedFile>(name, d, c.width, c.height, c.lines, counters);
    });
    counters.pool = &pool;
    pool.SetThreadsEnabled(false);
    const double origin[2] = {0, 0};
    EntryRef e(pool, pool.selectImageFile(u"fake-large", origin, nullptr));
    for (int i = 0; i < 100 && !e->Pyramid(0).Complete(); ++i) {
      while (pool.ReadStep()) {
      }
      pool.Prefetcher().Step(nullptr);
    }
    ASSERT_TRUE(e->Pyramid(0).Complete()) << c.width << "x" << c.height;
    if (c.compare) {
      EXPECT_EQ(pooltest::CompareLevels(e->Pyramid(0), Image(c.width, c.height), false, 0, 0, 0),
                "");
    }
    if (c.sliced) {
      EXPECT_EQ(counters.unpackCalls.load(), 0);
      EXPECT_EQ(counters.sourceLines.load(), c.height);
      // Never more than one slice (5,000,000 bytes) waits in line records.
      EXPECT_LE(counters.mostHeld.load(), 5000000 + c.width);
    } else {
      EXPECT_GT(counters.unpackCalls.load(), 0);
      EXPECT_EQ(counters.sourceLines.load(), 0);
    }
    EXPECT_EQ(pool.heldLineBytes.load(), 0);
    EXPECT_TRUE(pool.Shutdown());
  }
}

}  // namespace
