// Loading image sets: where the main and second sets are placed (a negative
// second-image offset moves onto the main set), which files stay open, and
// the resolution of a channel's file. Files of a tiny fake format stand
// behind the pool's opener; only their geometry matters here.
#include "imagecache/composite/image_sets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"

namespace {

struct Size {
  int width, height;
  double resolution;
};

class GeometryFile : public IMAGEFILE {
 public:
  GeometryFile(const char16_t* path, const double distortion[2], Size size)
      : IMAGEFILE(path, distortion) {
    m_Layout.depth = kDepthOneBit;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = size.width;
    m_Layout.height = size.height;
    m_Layout.linesPerBlock = 10;
    m_Layout.samples = 1;
    m_Layout.AlignLineBytes(8);
    m_Resolution[0] = m_Resolution[1] = size.resolution;
    m_Separations = 1;
    SetBlockGeometry(size.width, m_Layout.bytesPerLine);
  }
  int ReadBlock(int, BYTE_BUFFER&) override { return 0; }
  void UnpackBlock(const ImageBlockView&, const LineTable&, int, bool) override {}
  void GetSepInfo(int, SeparationRecord& out, bool) override { out = SeparationRecord(); }
  XMPHandle* GetXmp(NAMED_OBJECT&) override { return nullptr; }
  void Close() override {}
};

class ImageSetsTest : public ::testing::Test {
 protected:
  ImageSetsTest()
      : pool(
            [this](const char16_t* name, const double distortion[2]) -> std::unique_ptr<IMAGEFILE> {
              std::string path = WideToAnsi(name);
              auto it = sizes.find(path);
              if (it == sizes.end()) throw UNKNOWNFORMAT();
              return std::make_unique<GeometryFile>(name, distortion, it->second);
            }) {
    pool.SetThreadsEnabled(false);
  }
  std::u16string File(const std::string& name, Size size) {
    sizes[folder / name] = size;
    return AnsiToWide(folder / name);
  }
  // The pool's entries of a file, by their offsets.
  std::vector<ImageFileEntry*> EntriesOf(const std::u16string& name) {
    std::vector<ImageFileEntry*> found;
    for (ImageFileEntry* e : pool.Entries())
      if (std::u16string_view(e->Reader()->Path()) == name && !e->closing.load())
        found.push_back(e);
    return found;
  }

  TEST_FOLDER folder;
  std::map<std::string, Size> sizes;
  ImageFilePool pool;
  const double none[2] = {0.0, 0.0};
};

TEST(SplitDiffOffset, NegativeAxesMoveOntoTheMainSet) {
  struct Case {
    double x, y, mainX, mainY, secondX, secondY;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},      {5, 3, 0, 0, 5, 3},   {-10, 0, 10, 0, 0, 0},
      {4, -2.5, 0, 2.5, 4, 0}, {-1, -2, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    ImageSetOffsets o = splitDiffOffset({c.x, c.y});
    EXPECT_EQ(o.main[0], c.mainX) << c.x << "," << c.y;
    EXPECT_EQ(o.main[1], c.mainY) << c.x << "," << c.y;
    EXPECT_EQ(o.second[0], c.secondX) << c.x << "," << c.y;
    EXPECT_EQ(o.second[1], c.secondY) << c.x << "," << c.y;
  }
}

TEST(DiffPlacementRequest, DorGivesTurnsAndMirroring) {
  EXPECT_EQ(DiffPlacement::FromRequest(4, 1, 0, 0, 0).rotation, 1);
  EXPECT_FALSE(DiffPlacement::FromRequest(4, 3, 0, 0, 0).mirrored);
  DiffPlacement p = DiffPlacement::FromRequest(8, 6, 1, 2.5, -1);
  EXPECT_EQ(p.anchor, 8);
  EXPECT_EQ(p.rotation, 2);
  EXPECT_TRUE(p.mirrored);
  EXPECT_EQ(p.sideBySide, 1);
  EXPECT_EQ(p.userOffset.first, 2.5);
  EXPECT_EQ(p.userOffset.second, -1);
}

TEST_F(ImageSetsTest, MainSetAloneLiesAtTheOrigin) {
  std::u16string a = File("a.fake", {1000, 500, 10});
  ImageSetOffsets o = loadImageSets(pool, a.c_str(), 0, u"", 0, DiffPlacement(), none, none);
  EXPECT_EQ(o.main[0], 0);
  EXPECT_EQ(o.main[1], 0);
  auto entries = EntriesOf(a);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]->OffsetSet());
  EXPECT_FALSE(entries[0]->inactive.load());
  EXPECT_EQ(entries[0]->Pyramid(0).Level(0).OriginX(), 0);
}

// A second image placed to the left of and above the main one: the main
// image moves right and down instead, and the second starts at 0.
TEST_F(ImageSetsTest, SecondSetLeftAndAboveShiftsTheMainSet) {
  std::u16string a = File("a.fake", {1000, 500, 10});              // 100 x 50 mm
  std::u16string b = File("b.fake", {800, 400, 10});               // 80 x 40 mm
  DiffPlacement side = DiffPlacement::FromRequest(0, 0, 2, 0, 0);  // second on the left
  ImageSetOffsets o = loadImageSets(pool, a.c_str(), 0, b.c_str(), 0, side, none, none);
  EXPECT_DOUBLE_EQ(o.main[0], 80);
  EXPECT_DOUBLE_EQ(o.main[1], 0);
  EXPECT_DOUBLE_EQ(o.second[0], 0);

  // Anchor 0 with a user offset of (-3, -4): the main image moves by (3, 4).
  DiffPlacement user = DiffPlacement::FromRequest(0, 0, 0, -3, -4);
  o = loadImageSets(pool, a.c_str(), 0, b.c_str(), 0, user, none, none);
  EXPECT_DOUBLE_EQ(o.main[0], 3);
  EXPECT_DOUBLE_EQ(o.main[1], 4);
  EXPECT_DOUBLE_EQ(o.second[0], 0);
  EXPECT_DOUBLE_EQ(o.second[1], 0);
  auto mains = EntriesOf(a);
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_DOUBLE_EQ(mains[0]->Offset()[0], 3);
  EXPECT_DOUBLE_EQ(mains[0]->Offset()[1], 4);
  // Its tiles start at the shifted origin (3 mm x 10 dots per mm).
  EXPECT_EQ(mains[0]->Pyramid(0).Level(0).OriginX(), 30);
  EXPECT_EQ(mains[0]->Pyramid(0).Level(0).OriginY(), 40);
  auto seconds = EntriesOf(b);
  ASSERT_EQ(seconds.size(), 1u);
  EXPECT_DOUBLE_EQ(seconds[0]->Offset()[0], 0);

  // Anchor 4 (centres meet): the smaller second image lies inside, (10, 5).
  o = loadImageSets(pool, a.c_str(), 0, b.c_str(), 0, DiffPlacement::FromRequest(4, 0, 0, 0, 0),
                    none, none);
  EXPECT_DOUBLE_EQ(o.main[0], 0);
  EXPECT_DOUBLE_EQ(o.second[0], 10);
  EXPECT_DOUBLE_EQ(o.second[1], 5);
}

TEST_F(ImageSetsTest, FilesOutsideTheNewSetsAreClosed) {
  std::u16string a = File("a.fake", {100, 50, 10});
  std::u16string b = File("b.fake", {100, 50, 10});
  std::u16string c = File("c.fake", {100, 50, 10});
  loadImageSets(pool, a.c_str(), 0, b.c_str(), 0, DiffPlacement(), none, none);
  EXPECT_EQ(pool.Entries().size(), 2u);
  loadImageSets(pool, c.c_str(), 0, u"", 0, DiffPlacement(), none, none);
  ASSERT_EQ(pool.Entries().size(), 1u);
  EXPECT_EQ(std::u16string_view(pool.Entries()[0]->Reader()->Path()), c);
  // An empty main list (the client's CloseFile) closes everything.
  loadImageSets(pool, u"", 0, u"", 0, DiffPlacement(), none, none);
  EXPECT_TRUE(pool.Entries().empty());
}

// The same file in both sets at different offsets is two entries.
TEST_F(ImageSetsTest, SameFileInBothSetsAtTwoOffsets) {
  std::u16string a = File("a.fake", {1000, 500, 10});
  ImageSetOffsets o = loadImageSets(pool, a.c_str(), 0, a.c_str(), 0,
                                    DiffPlacement::FromRequest(0, 0, 1, 0, 0), none, none);
  EXPECT_DOUBLE_EQ(o.second[0], 100);
  auto entries = EntriesOf(a);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0]->Offset()[0], entries[1]->Offset()[0]);
}

TEST_F(ImageSetsTest, FailingSecondFileClosesNothing) {
  std::u16string a = File("a.fake", {100, 50, 10});
  loadImageSets(pool, a.c_str(), 0, u"", 0, DiffPlacement(), none, none);
  std::u16string missing = AnsiToWide(folder / "missing.fake");
  EXPECT_THROW(loadImageSets(pool, a.c_str(), 0, missing.c_str(), 0, DiffPlacement(), none, none),
               UNKNOWNFORMAT);
  EXPECT_EQ(EntriesOf(a).size(), 1u);
}

TEST_F(ImageSetsTest, ResolutionWithDistortion) {
  std::u16string a = File("a.fake", {100, 50, 10});
  SeparationDescriptor channel;
  channel.fileName = a;
  auto plain = imageResolution(pool, channel, none);
  EXPECT_DOUBLE_EQ(plain.first, 10);
  EXPECT_DOUBLE_EQ(plain.second, 10);
  const double stretch[2] = {2.0, 0.5};
  auto stretched = imageResolution(pool, channel, stretch);
  EXPECT_DOUBLE_EQ(stretched.first, 20);
  EXPECT_DOUBLE_EQ(stretched.second, 5);
}

}  // namespace
