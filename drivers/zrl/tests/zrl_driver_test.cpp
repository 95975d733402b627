// The real "zrl" driver (zrl.so) written through the driver writer, its
// separation files read back line by line through the ZRL image file: size,
// resolution and pixels; outputs that are given up or fail leave no file;
// the registry finds and accepts the driver.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagefiles/sepsets/separation_set.h"
#include "imagefiles/zrl/zrl_image_file.h"
#include "service/drivers/driver_writer.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<SetPaletteColour> TestPalette() {
  SetPaletteColour black;
  black.name = "Black";
  black.c = 0, black.m = 0, black.y = 0, black.k = 1, black.o = 0, black.t = 1, black.s = 0;
  return {black};
}

// One-bit lines in Velqor's form (1 = paper), lineLen bytes each; bits past
// the width are 0 and bytes past the packed line hold filler the driver must
// ignore.
std::vector<uint8_t> MakeLines(int width, int height, int lineLen, int seed) {
  const int packed = (width + 7) / 8;
  std::vector<uint8_t> data(static_cast<size_t>(lineLen) * height, 0xA5);
  for (int y = 0; y < height; ++y) {
    uint8_t* line = &data[static_cast<size_t>(y) * lineLen];
    std::fill(line, line + packed, 0);
    for (int x = 0; x < width; ++x) {
      bool paper = y == 1 || ((x / (1 + (y + seed) % 4)) + y * seed) % 5 >= 2;  // line 1 all paper
      if (paper) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return data;
}

RasterLayout OneBitLayout(int width, int height, int lineLen, int linesPerBlock) {
  RasterLayout layout;
  layout.depth = 0;
  layout.interleave = 0;
  layout.width = width;
  layout.height = height;
  layout.bytesPerLine = lineLen;
  layout.linesPerBlock = linesPerBlock;
  layout.samples = 1;
  return layout;
}

struct ReadBack {
  int width = 0;
  int height = 0;
  double resolution[2] = {0, 0};
  std::vector<std::string> lines;
};

ReadBack ReadZrl(const std::string& path) {
  const double none[2] = {0, 0};
  ZRLIMAGEFILE file(AnsiToWide(path).c_str(), none);
  ReadBack out;
  out.width = file.Layout().width;
  out.height = file.Layout().height;
  file.GetResolution(out.resolution, false);
  std::vector<uint8_t> buffer(static_cast<size_t>(file.Layout().bytesPerLine));
  for (int n = 0; n < out.height; ++n) {
    BYTE_BUFFER raw;
    file.ReadBlock(n, raw);
    LineRecord record;
    record.buffer = buffer.data();
    LineTable table{&record, 1, static_cast<int>(buffer.size())};
    file.UnpackBlock(ImageBlockView{n, raw.Data(), raw.Size()}, table, 0, false);
    out.lines.emplace_back(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  return out;
}

class ZrlDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSeparationPaletteSource(TestPalette);
    setenv("KTM_NO_AUTOLOAD", "1", 1);
    m_Drivers.AddReal("zrl.so");
    m_Registry = std::make_unique<DriverRegistry>(m_Drivers.Path());
  }
  void TearDown() override {
    SetSeparationPaletteSource(nullptr);
    unsetenv("KTM_NO_AUTOLOAD");
  }
  DRIVER_FOLDER m_Drivers;
  DRIVER_FOLDER m_Out;
  std::unique_ptr<DriverRegistry> m_Registry;
};

}  // namespace

TEST_F(ZrlDriverTest, SeparationsReadBackWithSizeResolutionAndPixels) {
  struct Case {
    const char* name;
    int separations;
    int width, height, lineLen, band;
    double resX, resY;  // dots per millimetre
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"single", 1, 37, 9, 5, 4, 2400 / 25.4, 1200 / 25.4, {"single.zrl"}},
      {"plate.zrl", 1, 64, 5, 8, 5, 100.0, 100.0, {"plate.zrl"}},
      {"pair", 2, 70, 11, 12, 3, 47.25, 47.25, {"pair_1.zrl", "pair_2.zrl"}},
  };
  SeparationRecord cyan, black;
  cyan.SetNameA("Cyan");
  black.SetNameA("Black");
  const SeparationRecord* channels[] = {&cyan, &black};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> planes;
    std::u16string written[2];  // asked while the image is open
    std::u16string closedName;  // what the session keeps after the close
    {
      DriverWriter writer(*m_Registry, "zrl", 0, 0);
      const std::u16string folder = Wide(m_Out.Path());
      const std::u16string name = Wide(c.name);
      const RasterLayout layout = OneBitLayout(c.width, c.height, c.lineLen, c.band);
      EXPECT_EQ(writer.Session().GetBlockSize(layout, 0), 1 << 20);
      writer.Create(folder.c_str(), name.c_str(), c.resX, c.resY, layout,
                    std::span<const SeparationRecord* const>(channels, c.separations),
                    c.separations > 1 ? ~uint64_t(0) : 1);
      for (int s = 0; s < c.separations; ++s) {
        planes.push_back(MakeLines(c.width, c.height, c.lineLen, 3 + s));
        writer.StartSeparation(s + 100);
        for (int y = 0; y < c.height; y += c.band) {
          writer.Write(&planes[s][static_cast<size_t>(y) * c.lineLen],
                       std::min(c.band, c.height - y));
        }
      }
      for (int s = 0; s < c.separations; ++s) {
        written[s] = writer.Session().GetFileName(s);
      }
      writer.Close();
      closedName = writer.Session().GetFileName(0);
    }
    EXPECT_EQ(closedName, Wide(m_Out.Path() + c.files[0]));
    for (int s = 0; s < c.separations; ++s) {
      SCOPED_TRACE(s);
      const std::string path = m_Out.Path() + c.files[s];
      EXPECT_EQ(written[s], Wide(path));
      ReadBack back = ReadZrl(path);
      EXPECT_EQ(back.width, c.width);
      EXPECT_EQ(back.height, c.height);
      EXPECT_NEAR(back.resolution[0], c.resX, c.resX * 1e-6);
      EXPECT_NEAR(back.resolution[1], c.resY, c.resY * 1e-6);
      const size_t packed = static_cast<size_t>((c.width + 7) / 8);
      ASSERT_EQ(back.lines.size(), static_cast<size_t>(c.height));
      for (int y = 0; y < c.height; ++y) {
        std::string expected(
            reinterpret_cast<const char*>(&planes[s][static_cast<size_t>(y) * c.lineLen]), packed);
        EXPECT_EQ(back.lines[y], expected) << "line " << y;
      }
    }
  }
  // Only the finished files, no temporary ones.
  EXPECT_EQ(m_Out.Entries(),
            (std::vector<std::string>{"pair_1.zrl", "pair_2.zrl", "plate.zrl", "single.zrl"}));
}

TEST_F(ZrlDriverTest, GivenUpOrFailingOutputsLeaveNoFile) {
  TEST_LOG log(m_Drivers.Path());
  const std::vector<uint8_t> data = MakeLines(40, 20, 5, 1);
  const std::u16string folder = Wide(m_Out.Path());
  SeparationRecord cyan, black;
  cyan.SetNameA("Cyan");
  black.SetNameA("Black");
  const SeparationRecord* channels[] = {&cyan, &black};
  {  // first separation complete, second destroyed half-way
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"half", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), channels,
                  ~uint64_t(0));
    writer.StartSeparation(100);
    writer.Write(data.data(), 20);
    writer.StartSeparation(101);
    writer.Write(data.data(), 10);
  }
  {  // closed without every line
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"short", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), {}, 0);
    writer.StartSeparation(100);
    writer.Write(data.data(), 10);
    writer.Close();
  }
  {  // one of two described separations: the driver refuses the close
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"onlyone", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), channels,
                  ~uint64_t(0));
    writer.StartSeparation(100);
    writer.Write(data.data(), 20);
    try {
      writer.Close();
      FAIL() << "a missing separation was accepted";
    } catch (const ERROR_STRING& error) {
      EXPECT_STREQ(error.what(),
                   "Driver error during close of image writer: ZRL driver: 1 of 2 separations "
                   "written");
    }
  }
  {  // more lines than the separation has: the driver refuses the band
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"long", 10.0, 10.0, OneBitLayout(40, 10, 5, 10), {}, 0);
    writer.StartSeparation(100);
    try {
      writer.Write(data.data(), 20);
      FAIL() << "a band past the separation was accepted";
    } catch (const ERROR_STRING& error) {
      EXPECT_STREQ(error.what(),
                   "Driver error during write of image data: ZRL driver: 20 lines past the "
                   "separation's 10 lines");
    }
  }
  {  // a second separation started before the first is complete
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"early", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), channels,
                  ~uint64_t(0));
    writer.StartSeparation(100);
    writer.Write(data.data(), 5);
    EXPECT_THROW(writer.StartSeparation(101), ERROR_STRING);
  }
  {  // a second separation of an image described with one: both would have one name
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"twice", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), {}, 0);
    writer.StartSeparation(100);
    writer.Write(data.data(), 20);
    try {
      writer.StartSeparation(101);
      FAIL() << "a second separation was accepted";
    } catch (const ERROR_STRING& error) {
      EXPECT_STREQ(error.what(),
                   "Driver error during separation creation.: ZRL driver: more separations "
                   "than the 1 described");
    }
  }
  EXPECT_TRUE(m_Out.Entries().empty());
  EXPECT_TRUE(log.Has("ZRL driver: 20 lines past the separation's 10 lines"));
  EXPECT_TRUE(log.Has("ZRL driver: 1 of 2 separations written"));
  EXPECT_TRUE(log.Has("ZRL driver: 5 of 20 lines written"));
}

// The driver takes every name the system takes. Through its folder named by
// a descriptor ("/proc/self/fd/N/", as the ZRL export hands it over), a file
// name of 248 bytes is written (its temporary name has 255); one of 249
// fails with the system's words when the file is named, and leaves nothing.
TEST_F(ZrlDriverTest, NamesUpTo7BytesShortOfTheSystemsLimitAreWritten) {
  const std::vector<uint8_t> data = MakeLines(40, 20, 5, 1);
  const int descriptor = open(m_Out.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const std::u16string folder = Wide("/proc/self/fd/" + std::to_string(descriptor) + "/");
  for (size_t length : {size_t(239), size_t(248), size_t(249)}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'z') + ".zrl";
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), Wide(name).c_str(), 10.0, 10.0, OneBitLayout(40, 20, 5, 20), {},
                  0);
    writer.StartSeparation(100);
    writer.Write(data.data(), 20);
    struct stat info {};
    if (length <= 248) {
      writer.Close();
      EXPECT_EQ(stat((m_Out.Path() + name).c_str(), &info), 0);
      unlink((m_Out.Path() + name).c_str());
    } else {
      try {
        writer.Close();
        ADD_FAILURE() << "a name the system does not take was written";
      } catch (const ERROR_STRING& error) {
        EXPECT_NE(std::string(error.what()).find(": File name too long"), std::string::npos)
            << error.what();
      }
    }
  }
  close(descriptor);
  EXPECT_TRUE(m_Out.Entries().empty());
}

// The files of an image are put in place only when every one of them can
// be: a name that cannot take a file (a folder named like the third file)
// fails the close before any file of an earlier export of that name is
// replaced, and leaves no temporary file.
TEST_F(ZrlDriverTest, AnEarlierSetStaysWhenOneNameCannotTakeAFile) {
  const std::u16string folder = Wide(m_Out.Path());
  for (const char* name : {"set_1.zrl", "set_2.zrl", "set_4.zrl"})
    WriteWhole(m_Out / name, "earlier export");
  ASSERT_EQ(mkdir((m_Out / "set_3.zrl").c_str(), 0755), 0);
  SeparationRecord records[4];
  const SeparationRecord* channels[] = {&records[0], &records[1], &records[2], &records[3]};
  const std::vector<uint8_t> data = MakeLines(40, 20, 5, 1);
  std::string error;
  try {
    DriverWriter writer(*m_Registry, "zrl", 0, 0);
    writer.Create(folder.c_str(), u"set", 10.0, 10.0, OneBitLayout(40, 20, 5, 20), channels,
                  ~uint64_t(0));
    for (int s = 0; s < 4; ++s) {
      writer.StartSeparation(100 + s);
      writer.Write(data.data(), 20);
    }
    writer.Close();
  } catch (const ERROR_STRING& failure) {
    error = failure.what();
  }
  EXPECT_EQ(error, "Driver error during close of image writer: ZRL driver: cannot name " +
                       m_Out.Path() + "set_3.zrl: Is a directory");
  for (const char* name : {"set_1.zrl", "set_2.zrl", "set_4.zrl"})
    EXPECT_EQ(ReadWhole(m_Out / name), "earlier export") << name;
  EXPECT_EQ(m_Out.Entries(),
            (std::vector<std::string>{"set_1.zrl", "set_2.zrl", "set_3.zrl", "set_4.zrl"}));
}

TEST_F(ZrlDriverTest, RefusesWhatIsNotOneBitSeparatePlanes) {
  TEST_LOG log(m_Drivers.Path());
  const std::u16string folder = Wide(m_Out.Path());
  DriverWriter writer(*m_Registry, "zrl", 0, 5);
  RasterLayout grey = OneBitLayout(16, 4, 16, 4);
  grey.depth = 1;
  grey.interleave = 2;
  EXPECT_THROW(writer.Create(folder.c_str(), u"grey", 10.0, 10.0, grey, {}, 0), ERROR_STRING);
  EXPECT_TRUE(m_Out.Entries().empty());
  EXPECT_TRUE(log.HasContaining("ZRL driver: only one-bit separate planes are written"));
}

TEST_F(ZrlDriverTest, RegistryFindsAndAcceptsTheDriver) {
  DriverNode* node = m_Registry->Find("zrl", 0);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->DriverName(), "ZRL");
  EXPECT_TRUE(node->HasType(0));
  for (int kind : {1, 2, 3, 4}) EXPECT_FALSE(node->HasType(kind)) << kind;
  // Outside the image Velqor fills paper: all bits set.
  EXPECT_EQ(node->InvertMask(0), -1);
  void* library =
      dlopen((std::string(VELQOR_DRIVER_DIR) + "zrl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"GetInfo", "CreateData", "CreateSetup", "SetDestination", "ImageCreate",
                           "ImageSeparationStart", "ImageWrite", "ImageClose2", "GetImageFileName",
                           "GetDataBlockSize"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}
