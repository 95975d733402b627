// The IMAGEFILE base through a small format over memory: stored lines cut
// into blocks, optionally compressed per block.
#include "imagefiles/core/image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "imagefiles/core/file_xmp.h"
#include "metadata/merinth_flat.h"

namespace {

// An 8-bit image of width x height, blocks of blockWidth x linesPerBlock,
// pixel (x, y) = x + 3y (mod 256).
class MemoryImageFile : public IMAGEFILE {
 public:
  // Errors from the layout or block geometry leave this constructor as ERROR_STRING, with " in "
  // and the path appended, as AbsurdGeometryIsRefusedWithAClearText checks.
  MemoryImageFile(int width, int height, int blockWidth, int linesPerBlock, int separations,
                  const double distortion[2] = nullptr)
      : IMAGEFILE(u"/memory/image.raw", distortion) {
    m_Layout.depth = kDepthGrey;
    // Grey with planar interleave gives one sample per pixel, and AlignLineBytes(0) pads to 8
    // bits, so bytesPerLine equals the width (100 for a width of 100).
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = width;
    m_Layout.height = height;
    m_Layout.linesPerBlock = linesPerBlock;
    m_Layout.samples = separations;
    m_Layout.AlignLineBytes(0);
    SetBlockGeometry(blockWidth, blockWidth);
    m_Separations = separations;
    m_Resolution[0] = 100.0;
    m_Resolution[1] = 50.0;
    m_ReadOrder = kReadSeparationInOrder;
    // Polarity() returns this value unchanged.
    m_Polarity = -1;
  }

  // The uint8_t cast wraps modulo 256. For example, (39, 16) gives 39 + 48 = 87.
  static uint8_t Pixel(int x, int y) { return uint8_t(x + 3 * y); }

  int ReadBlock(int block, BYTE_BUFFER& data) override {
    int column = block % m_BlocksAcross;
    int lines = BlockLines(block);
    data.Reset(lines * m_BytesPerBlockLine);
    // Separations repeat the same pixels, because only the block's position within its separation
    // is used.
    int firstLine = (block % m_BlocksPerSeparation) / m_BlocksAcross * m_Layout.linesPerBlock;
    for (int k = 0; k < lines; ++k) {
      for (int i = 0; i < m_BytesPerBlockLine; ++i) {
        data.Data()[k * m_BytesPerBlockLine + i] = Pixel(column * m_BlockWidth + i, firstLine + k);
      }
    }
    return data.Size();
  }
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override {
    CopyBlockLines(block, lines, byteOffset, oneLine);
  }
  // Only separation 0 receives the file's XMP handle; the other separations pass none.
  void GetSepInfo(int n, SeparationRecord& out, bool /*setMember*/) override {
    out = SeparationRecord();
    applyXmpColorantIfMono(n, out, n == 0 ? GetXmp(m_Format) : nullptr, false);
  }
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override {
    formatName.SetName("MEM");
    // KeepXmp runs this factory only on the first request. XmpIsMadeOnceAndKept sees `made` stay
    // at 1 and the same handle returned twice.
    return KeepXmp([this] {
      ++made;
      int size[2] = {m_Layout.width, m_Layout.height};
      // m_Resolution holds 100 and 50 dots per mm, so the film size is width / 100 by height / 50
      // mm.
      return createFileXmpWithSize(u"", size, m_Resolution);
    });
  }
  void Close() override { closed = true; }

  int made = 0;
  bool closed = false;

 private:
  NAMED_OBJECT m_Format{nullptr};
};

// Line records over one buffer of height x lineBytes.
struct Lines {
  // Every record points into one contiguous buffer at k × lineBytes. The 0xEE fill shows which
  // bytes a call left untouched.
  Lines(int count, int lineBytes) : bytes(size_t(count) * lineBytes, 0xEE), records(count) {
    for (int k = 0; k < count; ++k) records[k].buffer = bytes.data() + size_t(k) * lineBytes;
    table = LineTable{records.data(), count, lineBytes};
  }
  std::vector<uint8_t> bytes;
  std::vector<LineRecord> records;
  LineTable table;
};

TEST(ImageFile, BlockGeometryFromTheLayout) {
  MemoryImageFile file(100, 45, 40, 16, 2);
  // ceil(100/40) = 3 across and ceil(45/16) = 3 down give 9 blocks per separation, and 2
  // separations give 18.
  EXPECT_EQ(file.BlocksAcross(), 3);
  EXPECT_EQ(file.BlocksDown(), 3);
  EXPECT_EQ(file.BlocksPerSeparation(), 9);
  EXPECT_EQ(file.TotalBlocks(), 18);
  EXPECT_EQ(file.BlockWidth(), 40);
  EXPECT_EQ(file.BytesPerBlockLine(), 40);
  EXPECT_EQ(file.BlockLines(0), 16);
  // The last row holds 45 − 32 = 13 lines.
  EXPECT_EQ(file.BlockLines(8), 13);  // last row of separation 0
  EXPECT_EQ(file.BlockLines(9), 16);  // first row of separation 1
  EXPECT_EQ(file.BlockLines(17), 13);
  EXPECT_EQ(file.ReadOrderKind(), kReadSeparationInOrder);
  EXPECT_EQ(file.FlipInversion(), 0);
  EXPECT_EQ(file.OpenedMessage(), "File opened. Blocks: 3x3, blocksize: 40x16");
  EXPECT_EQ(std::u16string(file.Path()), u"/memory/image.raw");
}

// In order: 1<<30 is above kMaxRasterSide, a height of 0 is below 1, the block width is 0, and 20
// lines exceed the height of 10. In the last case 256 × 16777216 = 2^32 bytes, which is beyond
// INT32_MAX.
TEST(ImageFile, AbsurdGeometryIsRefusedWithAClearText) {
  struct Case {
    int width, height, blockWidth, lines;
    const char* text;
  } cases[] = {
      {1 << 30, 10, 64, 1, "Unsupported image size 1073741824x10 in /memory/image.raw"},
      {10, 1 << 30, 64, 1, "Unsupported image size 10x1073741824 in /memory/image.raw"},
      {100, 0, 64, 1, "Unsupported image size 100x0 in /memory/image.raw"},
      {100, 10, 0, 1, "Unsupported block width 0 in /memory/image.raw"},
      {100, 10, 64, 20, "Unsupported block size: 20 lines in /memory/image.raw"},
      {1 << 24, 1 << 24, 1 << 24, 1 << 8,
       "Block of 256 lines of 16777216 bytes is too large in /memory/image.raw"},
  };
  for (const Case& c : cases) {
    try {
      MemoryImageFile file(c.width, c.height, c.blockWidth, c.lines, 1);
      // ADD_FAILURE keeps the loop running, so each case reports on its own.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ERROR_STRING& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// The path is kept whole at any length (plates of job folders on deep
// shares reach hundreds of bytes).
TEST(ImageFile, PathsOfAnyLengthAreKeptWhole) {
  // Every virtual is overridden with a no-op, so only the constructor's handling of the path is
  // exercised.
  struct Probe : IMAGEFILE {
    explicit Probe(const char16_t* p) : IMAGEFILE(p, nullptr) {}
    int ReadBlock(int, BYTE_BUFFER&) override { return 0; }
    void UnpackBlock(const ImageBlockView&, const LineTable&, int, bool) override {}
    void GetSepInfo(int, SeparationRecord&, bool) override {}
    XMPHandle* GetXmp(NAMED_OBJECT&) override { return nullptr; }
    void Close() override {}
  };
  for (size_t length : {size_t(255), size_t(256), size_t(1000), size_t(4095)}) {
    const std::u16string longPath(length, u'a');
    Probe probe(longPath.c_str());
    EXPECT_EQ(std::u16string(probe.Path()), longPath);
  }
}

TEST(ImageFile, UnpackBlockWritesEachBlockColumnAtItsOffset) {
  MemoryImageFile file(100, 45, 40, 16, 1);
  RasterLayout layout = file.Layout();
  ASSERT_EQ(layout.bytesPerLine, 100);
  // The last block row: 13 lines, three block columns of 40 bytes each
  // (the last one padded), so lines of 3 x 40 bytes.
  Lines lines(13, 120);
  for (int column = 0; column < file.BlocksAcross(); ++column) {
    BYTE_BUFFER data;
    int block = 6 + column;
    file.ReadBlock(block, data);
    file.UnpackBlock(ImageBlockView{block, data.Data(), data.Size()}, lines.table,
                     column * file.BytesPerBlockLine(), false);
  }
  for (int k = 0; k < 13; ++k) {
    for (int x = 0; x < 100; ++x) {
      ASSERT_EQ(lines.bytes[size_t(k) * 120 + x], MemoryImageFile::Pixel(x, 32 + k))
          << k << "," << x;
    }
  }
}

TEST(ImageFile, UnpackBlockWithOneLineWritesOnlyTheFirst) {
  MemoryImageFile file(40, 32, 40, 16, 1);
  BYTE_BUFFER data;
  file.ReadBlock(1, data);
  Lines lines(16, 40);
  file.UnpackBlock(ImageBlockView{1, data.Data(), data.Size()}, lines.table, 0, true);
  EXPECT_EQ(lines.bytes[0], MemoryImageFile::Pixel(0, 16));
  EXPECT_EQ(lines.bytes[39], MemoryImageFile::Pixel(39, 16));
  EXPECT_EQ(lines.bytes[40], 0xEE);
}

TEST(ImageFile, UnpackBlockNeverPassesTheBlockOrTheTable) {
  MemoryImageFile file(40, 32, 40, 16, 1);
  BYTE_BUFFER data;
  file.ReadBlock(0, data);
  Lines lines(16, 40);
  try {
    // Block 0 holds 16 × 40 = 640 bytes, so a view one byte short is refused before anything is
    // copied.
    file.UnpackBlock(ImageBlockView{0, data.Data(), data.Size() - 1}, lines.table, 0, false);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Block 0 holds 639 bytes, 640 expected");
  }
  try {
    // With offset 1, a 40-byte block line would end at byte 41 of a 40-byte table line.
    file.UnpackBlock(ImageBlockView{0, data.Data(), data.Size()}, lines.table, 1, false);
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Line 0 is outside the line table");
  }
  lines.records[3].buffer = nullptr;
  EXPECT_THROW(file.UnpackBlock(ImageBlockView{0, data.Data(), data.Size()}, lines.table, 0, false),
               ERROR_STRING);
  // A table cut short takes only its lines.
  Lines few(5, 40);
  file.UnpackBlock(ImageBlockView{0, data.Data(), data.Size()}, few.table, 0, false);
  EXPECT_EQ(few.bytes[4 * 40], MemoryImageFile::Pixel(0, 4));
}

TEST(ImageFile, DefaultOperations) {
  MemoryImageFile file(40, 32, 40, 16, 1);
  BYTE_BUFFER data;
  file.ReadBlock(0, data);
  try {
    // The base class offers no line source, and the other defaults return null, false or stored
    // values.
    file.CreateLineSource(ImageBlockView{0, data.Data(), data.Size()});
    FAIL() << "no error";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Not implemented");
  }
  EXPECT_EQ(file.GetCadInfo(), nullptr);
  std::u16string name = u"x";
  EXPECT_FALSE(file.GetPlateFileName(0, name));
  EXPECT_EQ(name, u"x");
  EXPECT_EQ(file.Polarity(), -1);
  EXPECT_EQ(file.Separations(), 1);
  file.Close();
  EXPECT_TRUE(file.closed);
}

// Distortion multiplies each resolution axis when applied. (1.01, 0) gives 100 × 1.01 = 101 and 50
// × 0 = 0. A pair of (0, 0) leaves 100 and 50, and so does passing false.
TEST(ImageFile, ResolutionWithAndWithoutDistortion) {
  struct Case {
    double dx, dy;
    bool apply;
    double x, y;
  } cases[] = {
      {0, 0, true, 100, 50},     {0, 0, false, 100, 50},  {1.01, 0, true, 101, 0},
      {1.01, 0, false, 100, 50}, {0.5, 2, true, 50, 100},
  };
  for (const Case& c : cases) {
    double pair[2] = {c.dx, c.dy};
    MemoryImageFile file(40, 32, 40, 16, 1, pair);
    double out[2] = {-1, -1};
    EXPECT_EQ(file.GetResolution(out, c.apply), out);
    EXPECT_DOUBLE_EQ(out[0], c.x) << c.dx << "," << c.dy << "," << c.apply;
    EXPECT_DOUBLE_EQ(out[1], c.y) << c.dx << "," << c.dy << "," << c.apply;
  }
  MemoryImageFile file(40, 32, 40, 16, 1);
  const double pair[2] = {2, 3};
  // A distortion set after construction is used in the same way: 100 × 2 = 200 and 50 × 3 = 150.
  file.SetDistortion(pair);
  double out[2];
  file.GetResolution(out, true);
  EXPECT_DOUBLE_EQ(out[0], 200);
  EXPECT_DOUBLE_EQ(out[1], 150);
  EXPECT_DOUBLE_EQ(file.Distortion()[1], 3);
}

TEST(ImageFile, XmpIsMadeOnceAndKept) {
  MemoryImageFile file(400, 200, 400, 200, 1);
  NAMED_OBJECT format(nullptr);
  XMPHandle* first = file.GetXmp(format);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(format.Name(), "MEM");
  EXPECT_EQ(file.GetXmp(format), first);
  EXPECT_EQ(file.made, 1);
  XMPInfo* info = XMPGetInfo3(first);
  ASSERT_NE(info, nullptr);
  // These come from createFileXmpWithSize in GetXmp.
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.hsize, 4.0);  // 400 px / 100 dots per mm
  EXPECT_DOUBLE_EQ(info->dimDatDigFilm.vsize, 4.0);  // 200 px / 50 dots per mm
  XMPFreeInfo(info);
  // Without film inks the separation stays "Mono".
  SeparationRecord record;
  // With no film inks in the packet, the IfMono call leaves the default record unchanged.
  file.GetSepInfo(0, record, false);
  EXPECT_EQ(std::u16string(record.name), u"Mono");
  EXPECT_EQ(record.flags, 0);
}

TEST(ImageFile, SeparationRecordDefaultsAndArrays) {
  // new[] default-constructs each record with the name "Mono", black 1.0 and an empty file name.
  std::unique_ptr<SeparationRecord[]> records(new SeparationRecord[3]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string(records[i].name), u"Mono");
    EXPECT_DOUBLE_EQ(records[i].black, 1.0);
    EXPECT_EQ(records[i].fileName[0], 0);
  }
  std::u16string longName(200, u'n');
  records[1].SetFileName(longName.c_str());
  EXPECT_EQ(std::u16string(records[1].fileName), longName.substr(0, 127));
}

TEST(ImageFile, ExceptionTexts) {
  UNKNOWNFORMAT unknown;
  EXPECT_STREQ(unknown.what(), "Unknown file format");
  ERROR_VRK vrk(-250, "Job view error text");
  EXPECT_STREQ(vrk.what(), "Job view error text");
  EXPECT_EQ(vrk.Code(), -250);
  // Caught as the family the pool's block-read thread catches.
  try {
    throw ERROR_VRK(-241, "Cannot scan");
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Cannot scan");
  }
}

}  // namespace
