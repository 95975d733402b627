// VORKIMAGEFILE over job files made by the job reader's and the QZF writer's
// fixture builders: geometry, separation colours (known colorants, palette
// plates, unknown colours), every line read in order against the encoded
// images, the order rule, and the refusals.
#include "imagefiles/vork/vork_image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagefiles/palette/colour_palette.h"
#include "pressjob/view/tests/vork_fixture.h"

using namespace vorkviewtest;

namespace {

// One page; separations of the given colorant numbers (1-based), each a
// known image of width x height code cells at 800 dpi, in two chunks.
JobFile OnePageJob(std::vector<vorktest::Colorant> colorants, std::vector<int> numbers, int width,
                   int height, uint32_t seed = 7) {
  JobFile job;
  job.spec.colorants = std::move(colorants);
  job.pages.resize(1);
  for (int number : numbers) {
    SepImage sep;
    sep.number = number;
    sep.image = qzftest::makeEncodableImage(Format800(), width, height, seed++);
    sep.cuts = {30};
    job.pages[0].push_back(sep);
  }
  Compose(job, 800, 800);
  return job;
}

class VorkImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((folder_ / "bin").c_str(), 0777), 0);
    SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
    setenv("VELQOR_SYSTEM_DIR", folder_.Path().c_str(), 1);
    WriteWhole(folder_ / "bin/Velqor.INI", "[Setup]\r\n");
    WriteWhole(folder_ / "bin/Ostravel.pc1",
               "[Palette]\r\nRevision=1\r\n[Plates]\r\nCount=1\r\n0=Varnish\r\n"
               "[Plate(Varnish)]\r\nS=0\r\nC=0.25\r\nM=0.5\r\nY=0\r\nK=0.125\r\nO=1\r\nT=3\r\n");
    g_ProgramIni.Reset();
    resetColorPalette();
  }
  void TearDown() override {
    resetColorPalette();
    g_ProgramIni.Reset();
    SetModuleFileNameOverride(nullptr);
    unsetenv("VELQOR_SYSTEM_DIR");
  }
  std::u16string Write(JobFile& job) { return AnsiToWide(files_.Write(Build(job))); }

  TEST_FOLDER folder_;
  TempFiles files_;
};

TEST_F(VorkImageFileTest, ReadsEverySeparationInOrder) {
  JobFile job = OnePageJob({{"Process Cyan", "PROCESS"}, {"Magenta", "PROCESS"}}, {2, 1}, 40, 12);
  std::u16string path = Write(job);
  VORKIMAGEFILE file(path.c_str(), nullptr);
  file.SetWaitLimits(2000, 2000);
  const int width = job.pages[0][0].image.width, height = job.pages[0][0].image.height;
  EXPECT_EQ(file.Layout().depth, kDepthGrey);
  EXPECT_EQ(file.Layout().width, width);
  EXPECT_EQ(file.Layout().height, height);
  EXPECT_EQ(file.Layout().bytesPerLine, width);
  EXPECT_EQ(file.Layout().linesPerBlock, 1);
  EXPECT_EQ(file.Separations(), 2);
  EXPECT_EQ(file.BlocksPerSeparation(), height);
  EXPECT_EQ(file.TotalBlocks(), 2 * height);
  EXPECT_EQ(file.ReadOrderKind(), kReadFileInOrder);
  double resolution[2];
  file.GetResolution(resolution, false);
  EXPECT_DOUBLE_EQ(resolution[0], 800 / 25.4);

  SeparationRecord first, second;
  file.GetSepInfo(0, first, false);
  file.GetSepInfo(1, second, false);
  EXPECT_EQ(std::u16string(first.name), u"Magenta");
  EXPECT_EQ(std::u16string(second.name), u"Process Cyan");
  EXPECT_EQ(second.flags, 3);           // known colour
  EXPECT_NEAR(second.cyan, 1.0, 1e-9);  // 0x01DD9C00: red 0
  EXPECT_NEAR(second.magenta, (255 - 0x9C) / 255.0, 1e-9);
  EXPECT_EQ(std::u16string(second.fileName), u".vrk");

  BYTE_BUFFER data;
  for (int block = 0; block < file.TotalBlocks(); ++block) {
    file.ReadBlock(block, data);
    int separation = block / height;
    std::vector<uint8_t> expected = Row(job.pages[0][size_t(separation)].image, block % height);
    ASSERT_EQ(data.Size(), width);
    ASSERT_EQ(0, std::memcmp(data.Data(), expected.data(), expected.size())) << "block " << block;

    // Lines through the default unpacking and through a line source.
    std::vector<uint8_t> line(static_cast<size_t>(width));
    LineRecord record{line.data(), 0, nullptr};
    LineTable table{&record, 1, width};
    ImageBlockView view{block, data.Data(), data.Size()};
    file.UnpackBlock(view, table, 0, true);
    EXPECT_EQ(line, expected);
    std::vector<uint8_t> viaSource(static_cast<size_t>(width));
    file.CreateLineSource(view)->NextLine(viaSource.data());
    EXPECT_EQ(viaSource, expected);
  }
  file.Close();
}

// What a call raises: the text of an ERROR_STRING (not an ERROR_VRK),
// "no error" or "another exception".
std::string Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const ERROR_VRK&) {
    return "another exception";
  } catch (const ERROR_STRING& error) {
    return error.what();
  } catch (...) {
    return "another exception";
  }
  return "no error";
}

TEST_F(VorkImageFileTest, BlocksOutOfOrderAreRefused) {
  JobFile job = OnePageJob({{"Cyan", "PROCESS"}}, {1}, 16, 4);
  std::u16string path = Write(job);
  const std::string plate = WideToAnsi(path);
  VORKIMAGEFILE file(path.c_str(), nullptr);
  BYTE_BUFFER data;
  EXPECT_EQ(
      Refusal([&] { file.ReadBlock(2, data); }),
      "VORK block 2 cannot be read now: the job is scanned in order (block 0 is next) in " + plate);
  file.ReadBlock(0, data);
  EXPECT_EQ(
      Refusal([&] { file.ReadBlock(0, data); }),
      "VORK block 0 cannot be read now: the job is scanned in order (block 1 is next) in " + plate);
  file.ReadBlock(1, data);
  SeparationRecord record;
  EXPECT_EQ(Refusal([&] { file.GetSepInfo(1, record, false); }),
            "VORK separation 1 does not exist in " + plate);
  file.Close();
}

// A separation whose compressed data are damaged at the scan of cells
// 5 (lines 20 to 23 at 4 lines a cell): the block of its first line that
// cannot be decoded names the line, the separation and the fault, and so
// does every later block (the scan cannot go past it), not the order.
TEST_F(VorkImageFileTest, ADamagedSeparationNamesItsFirstLostLine) {
  JobFile job = OnePageJob({{"Cyan", "PROCESS"}, {"Black", "PROCESS"}}, {1, 2}, 8, 12);
  std::vector<uint8_t>& stream = job.pages[0][1].stream;
  size_t at = 16;  // the header; then scans: 0xFD and a 15-bit length counting the marker
  for (int scan = 0; scan < 5; ++scan) {
    ASSERT_EQ(stream[at], 0xFD);
    at += ((size_t(stream[at + 1]) << 8) | stream[at + 2]) & 0x7FFF;
  }
  ASSERT_EQ(stream[at], 0xFD);
  stream[at] = 0x00;
  Compose(job, 800, 800);
  const std::u16string path = Write(job);
  VORKIMAGEFILE file(path.c_str(), nullptr);
  file.SetWaitLimits(2000, 2000);
  const int height = file.Layout().height;
  ASSERT_EQ(height, 48);
  BYTE_BUFFER data;
  for (int block = 0; block < height + 20; ++block) {
    ASSERT_EQ(Refusal([&] { file.ReadBlock(block, data); }), "no error") << block;
    const std::vector<uint8_t> expected =
        Row(job.pages[0][size_t(block / height)].image, block % height);
    ASSERT_EQ(0, std::memcmp(data.Data(), expected.data(), expected.size())) << block;
  }
  const std::string damaged =
      "VORK block 68 (line 20 of separation 1, Black) cannot be read: "
      "its compressed data are damaged in " +
      WideToAnsi(path);
  EXPECT_EQ(Refusal([&] { file.ReadBlock(height + 20, data); }), damaged);
  for (int block : {height + 21, height + 30}) {
    EXPECT_EQ(Refusal([&] { file.ReadBlock(block, data); }), damaged) << block;
  }
  file.Close();
}

TEST_F(VorkImageFileTest, ColoursFromThePaletteOrInvertedRgb) {
  JobFile job = OnePageJob({{"Varnish", "Varnish"}, {"Mystery", "Mystery"}}, {1, 2}, 8, 2);
  std::u16string path = Write(job);
  VORKIMAGEFILE file(path.c_str(), nullptr);
  SeparationRecord varnish, mystery;
  file.GetSepInfo(0, varnish, false);
  file.GetSepInfo(1, mystery, false);
  // An unknown colorant named like a palette plate takes the plate's CMYK.
  EXPECT_EQ(varnish.flags, 1);
  EXPECT_DOUBLE_EQ(varnish.cyan, 0.25);
  EXPECT_DOUBLE_EQ(varnish.magenta, 0.5);
  EXPECT_DOUBLE_EQ(varnish.black, 0.125);
  EXPECT_EQ(varnish.mixMode, 1);
  // Otherwise the view's grey 0x7F7F7F as inverted RGB.
  EXPECT_EQ(mystery.flags, 2);
  EXPECT_NEAR(mystery.cyan, 128 / 255.0, 1e-12);
  EXPECT_EQ(mystery.black, 0);

  NAMED_OBJECT format("Unknown");
  EXPECT_NE(file.GetXmp(format), nullptr);
  EXPECT_STREQ(format.Name(), "VORK");
  file.Close();
}

// Jobs the reader refuses: each line names the job file by the path it was
// asked for.
TEST_F(VorkImageFileTest, Refusals) {
  JobFile two = OnePageJob({{"Cyan", "PROCESS"}}, {1}, 8, 2);
  two.pages.push_back(two.pages[0]);
  Compose(two, 800, 800);
  JobFile bad = OnePageJob({{"A", "A"}, {"B", "B"}, {"C", "C"}}, {5}, 8, 2);
  struct Case {
    const char* name;
    JobFile* job;
    const char* text;  // before " in <path>"
  } cases[] = {
      {"two pages", &two, "No support for files with 2 pages"},
      {"a separation naming colorant 5 of 3", &bad,
       "Illegal colorant number 4 for separation 0 (only 3 defined)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = Write(*c.job);
    EXPECT_EQ(Refusal([&] { VORKIMAGEFILE file(path.c_str(), nullptr); }),
              std::string(c.text) + " in " + WideToAnsi(path));
  }

  // Not a job file at all.
  std::u16string text = AnsiToWide(files_.Write("just some text, no job here\n"));
  EXPECT_THROW(VORKIMAGEFILE(text.c_str(), nullptr), UNKNOWNFORMAT);
}

TEST_F(VorkImageFileTest, ThrowVorkErrorTable) {
  const char16_t* const plate = u"/plates/job.vrk";
  EXPECT_NO_THROW(throwVorkError(0, plate));
  EXPECT_THROW(throwVorkError(7, plate), UNKNOWNFORMAT);
  EXPECT_THROW(throwVorkError(-256, plate), UNKNOWNFORMAT);
  // -240 is not a job-view code with a text: the line names the job file.
  EXPECT_EQ(Refusal([&] { throwVorkError(-240, plate); }), "Unknown error in /plates/job.vrk");
  for (int code : {-241, -250, -255}) {
    try {
      throwVorkError(code, plate);
      FAIL() << code;
    } catch (const ERROR_VRK& error) {
      EXPECT_EQ(error.Code(), code);
      EXPECT_STREQ(error.what(), CVorkView::ErrorString(code));
    }
  }
}

TEST_F(VorkImageFileTest, TwoFilesReadInterleavedFromTwoThreads) {
  JobFile a = OnePageJob({{"Cyan", "PROCESS"}, {"Black", "PROCESS"}}, {1, 2}, 24, 30, 11);
  JobFile b = OnePageJob({{"Magenta", "PROCESS"}}, {1}, 32, 50, 21);
  std::u16string pathA = Write(a), pathB = Write(b);
  auto readAll = [](const std::u16string& path, const JobFile& job, bool* ok) {
    VORKIMAGEFILE file(path.c_str(), nullptr);
    BYTE_BUFFER data;
    const int height = file.Layout().height;
    *ok = true;
    for (int block = 0; block < file.TotalBlocks(); ++block) {
      file.ReadBlock(block, data);
      auto expected = Row(job.pages[0][size_t(block / height)].image, block % height);
      *ok = *ok && std::memcmp(data.Data(), expected.data(), expected.size()) == 0;
    }
    file.Close();
  };
  bool okA = false, okB = false;
  std::thread ta(readAll, pathA, std::cref(a), &okA);
  std::thread tb(readAll, pathB, std::cref(b), &okB);
  ta.join();
  tb.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

}  // namespace
