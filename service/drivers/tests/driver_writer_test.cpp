// The driver writer through the test plug-ins: the order and content of the
// calls, the image description, the channel table, the incomplete flag, the
// error texts, and the clean-up after a failed output.
#include "service/drivers/driver_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

// Builds a layout from the six given values; samples is 3 only for depth 2 and 1 for every other
// depth, so Layout(0, 0, 64, 8, 8, 8) is a one-sample image of 64 pixels in 8 bytes per line.
RasterLayout Layout(int depth, int interleave, int width, int height, int bytesPerLine,
                    int linesPerBlock) {
  RasterLayout layout;
  layout.depth = depth;
  layout.interleave = interleave;
  layout.width = width;
  layout.height = height;
  layout.bytesPerLine = bytesPerLine;
  layout.linesPerBlock = linesPerBlock;
  layout.samples = depth == 2 ? 3 : 1;
  return layout;
}

// The 100 x 50 RGB preview layout, pixel-interleaved, one block.
RasterLayout PreviewLayout() { return Layout(2, 2, 100, 50, 300, 50); }

// Widens byte by byte, so it gives the right text only for ASCII paths and names.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns what() of a thrown std::exception, or an empty string when the action throws nothing.
// Exceptions of other types pass through. Tests compare the result with exact texts.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Each test gets its own copies of three test plug-ins and a control handle on each, opened before
// the registry is built. Reset is called after Scan so that the calls made while scanning are
// dropped and each test sees only its own calls.
class DriverWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder.AddFake("fake.so");
    m_Folder.AddFake("plain.so");
    m_Folder.AddFake("badwrite.so");
    m_Fake = std::make_unique<FAKE_CONTROL>(m_Folder / "fake.so");
    m_Plain = std::make_unique<FAKE_CONTROL>(m_Folder / "plain.so");
    m_Bad = std::make_unique<FAKE_CONTROL>(m_Folder / "badwrite.so");
    m_Registry = std::make_unique<DriverRegistry>(m_Folder.Path());
    m_Registry->Scan(nullptr);
    m_Fake->Reset();
  }

  DRIVER_FOLDER m_Folder;
  std::unique_ptr<FAKE_CONTROL> m_Fake, m_Plain, m_Bad;
  std::unique_ptr<DriverRegistry> m_Registry;
  // One whole preview band: 300 bytes per line times 50 lines. Writing 25 lines of it is the 7500
  // bytes the fake records per ImageWrite.
  std::vector<unsigned char> m_Band = std::vector<unsigned char>(300 * 50, 0x80);
};

}  // namespace

// Follows one complete output through the fake: loading, destination, create, two half-band writes
// and close. The written name is the path the fake built from the folder and the output name. The
// all-ones mask with an empty separation list still yields no channel table.
TEST_F(DriverWriterTest, CallsInOrderWithTheImageDescription) {
  const std::u16string folder = Wide(m_Folder.Path());
  std::u16string written;
  {
    DriverWriter writer(*m_Registry, "fake", 0, 2);
    writer.Create(folder.c_str(), u"preview-1", 10.0, 10.0, PreviewLayout(), {}, ~uint64_t{0});
    writer.Write(m_Band.data(), 25);
    writer.Write(m_Band.data(), 25);
    writer.Close();
    written = writer.Session().GetFileName(0);
  }
  const std::string expectedName = m_Folder.Path() + "preview-1.fake";
  EXPECT_EQ(written, Wide(expectedName));
  EXPECT_EQ(m_Fake->Calls(),
            (std::vector<std::string>{"SetScannerInfo 841 1", "CreateData none 0",
                                      "SetDestination " + m_Folder.Path() + " data",
                                      "ImageCreate preview-1 lineLen=300 iLineLen=300",
                                      "GetImageFileName 0", "ImageWrite 7500", "ImageWrite 7500",
                                      "GetImageFileName 0", "ImageClose2 0 0"}));

  // The description the fake copied at ImageCreate. The expected widthUnits and heightUnits match
  // width and height over the 100 output resolution: 100 / 100 = 1.0 and 50 / 100 = 0.5.
  const DriverImageInfo info = m_Fake->SeenInfo();
  EXPECT_EQ(info.version, 1063);
  EXPECT_EQ(info.dataMode, 2);
  EXPECT_EQ(info.interleave, 1);
  EXPECT_FLOAT_EQ(info.outResX, 100.0f);
  EXPECT_FLOAT_EQ(info.outResY, 100.0f);
  EXPECT_EQ(info.resWordX, 400);
  EXPECT_EQ(info.resWordY, 400);
  EXPECT_EQ(info.blockCount, 1);
  EXPECT_EQ(info.blockCount16, 1);
  EXPECT_EQ(info.blockHeight, 50);
  EXPECT_EQ(info.height, 50);
  EXPECT_EQ(info.height16, 50);
  EXPECT_EQ(info.iWidth, 100);
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.width16, 100);
  EXPECT_EQ(info.lineLen, 300);
  EXPECT_EQ(info.iLineLen, 300);
  EXPECT_EQ(info.iLineLen16, 300);
  EXPECT_STREQ(info.shortName, "preview-1");  // nine characters
  EXPECT_EQ(info.constant22, 1000);
  EXPECT_EQ(info.constant24, 1000);
  EXPECT_EQ(info.constant162, 2);
  EXPECT_EQ(info.constant172, 1u);
  EXPECT_EQ(info.constant244, 1u);
  EXPECT_NE(uintptr_t{info.driverData}, 0u);  // copies: packed fields are not aligned
  EXPECT_NE(uintptr_t{info.outputName}, 0u);
  EXPECT_EQ(uintptr_t{info.lowResInfo}, 0u);
  EXPECT_EQ(uintptr_t{info.channelTable}, 0u);
  EXPECT_EQ(info.separationCount, 0);
  EXPECT_EQ(info.currentSeparation, 0);
  EXPECT_FLOAT_EQ(info.widthUnits, 1.0f);
  EXPECT_FLOAT_EQ(info.heightUnits, 0.5f);
  // After Close the driver stays loaded as the registry's parked node.
  EXPECT_EQ(m_Registry->Parked(), m_Registry->Find("fake", 2));
}

// The plain variant records only ImageCreate and ImageFinalName. During its ImageCreate it sees
// lineLen 100 instead of the 300 bytes of the layout.
TEST_F(DriverWriterTest, DriverWithoutSeparationStartSeesPixelLineLengths) {
  const std::u16string folder = Wide(m_Folder.Path());
  m_Plain->Reset();
  DriverWriter writer(*m_Registry, "plain", 0, 2);
  writer.Create(folder.c_str(), u"p", 10.0, 10.0, PreviewLayout(), {}, 0);
  EXPECT_EQ(m_Plain->Calls(),
            (std::vector<std::string>{"ImageCreate p lineLen=100 iLineLen=100", "ImageFinalName"}));
  // Restored after the call.
  EXPECT_EQ(writer.ImageInfo().lineLen, 300);
  EXPECT_EQ(writer.ImageInfo().iLineLen, 300);
  // Separation 5 is the preview; others cannot start without the entry.
  writer.StartSeparation(5);
  // The writer throws "Internal error" for separation 3 because this driver has no separation
  // entry.
  EXPECT_EQ(ErrorOf([&] { writer.StartSeparation(3); }), "Internal error");
  // FakeFailAt resets the call count, so the earlier StartSeparation(5) does not count; the next
  // ImagePreviewStart is call 1 and fails.
  m_Plain->FailAt("ImagePreviewStart", 1);
  EXPECT_EQ(ErrorOf([&] { writer.StartSeparation(5); }), "Driver error during preview creation");
  EXPECT_EQ(writer.Session().GetBlockSize(PreviewLayout(), 5000), 64000);
}

// Mask bits pick separation records by their index in the list. A set bit past the end of the list
// picks nothing. currentSeparation is expected to be 6 whenever a table is passed and 0 otherwise.
TEST_F(DriverWriterTest, ChannelTableFromTheMask) {
  SeparationRecord cyan, spot;
  cyan.SetNameA("Cyan");
  cyan.cyan = 1.0;
  cyan.black = 0.0;
  spot.SetNameA("Pantone 185 C");
  spot.flags = 2;
  spot.magenta = 0.5;
  spot.mixMode = 1;
  const SeparationRecord* list[] = {&cyan, &spot};
  const std::u16string folder = Wide(m_Folder.Path());
  struct Case {
    uint64_t mask;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0b101, {"Cyan"}},  // bit 2 lies past the list
      {0b11, {"Cyan", "Pantone 185 C"}},
      {0b10, {"Pantone 185 C"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    DriverWriter writer(*m_Registry, "fake", 0, 0);
    // Data mode 0 and interleave 0, so the bands are the 8-byte lines of Layout.
    writer.Create(folder.c_str(), u"z", 10.0, 10.0, Layout(0, 0, 64, 8, 8, 8), list, c.mask);
    std::vector<DriverChannelRecord> seen;
    const DriverImageInfo info = m_Fake->SeenInfo(&seen);
    // The fake copies at most 4 channel records, which covers every case here.
    EXPECT_EQ(static_cast<size_t>(info.separationCount), c.names.size()) << c.mask;
    EXPECT_EQ(info.currentSeparation, c.names.empty() ? 0 : 6) << c.mask;
    EXPECT_EQ(info.channelTable != 0, !c.names.empty()) << c.mask;
    ASSERT_EQ(seen.size(), c.names.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].name, c.names[i]);
    // Only the spot record's own fields are checked here; the name is already compared above.
    if (c.mask == 0b10) {
      EXPECT_EQ(seen[0].flags, 2);
      EXPECT_FLOAT_EQ(seen[0].magenta, 0.5f);
      EXPECT_FLOAT_EQ(seen[0].black, 1.0f);
      EXPECT_EQ(seen[0].mixMode, 1);
    }
  }
}

// The last argument of ImageClose2 is 1 unless the lines written reach the height once per
// separation, or just the height when no separation was started. Three separations of 5 of 8 lines
// give 1; 7 of 8 lines with none give 1.
TEST_F(DriverWriterTest, IncompleteUnlessEveryLineOfEverySeparation) {
  const std::u16string folder = Wide(m_Folder.Path());
  struct Case {
    int separations;
    int linesPerSeparation;
    const char* close;
  };
  const Case cases[] = {
      {3, 8, "ImageClose2 0 0"},                             // 3 x h lines
      {3, 5, "ImageClose2 0 1"}, {0, 8, "ImageClose2 0 0"},  // no separations: h lines
      {0, 7, "ImageClose2 0 1"}, {1, 8, "ImageClose2 0 0"},
  };
  std::vector<unsigned char> band(8 * 8, 0xFF);
  for (const Case& c : cases) {
    m_Fake->Reset();
    DriverWriter writer(*m_Registry, "fake", 0, 0);
    writer.Create(folder.c_str(), u"s", 10.0, 10.0, Layout(0, 0, 64, 8, 8, 8), {}, 0);
    // With zero separations the loop still runs once, without starting a separation.
    for (int s = 0; s < std::max(c.separations, 1); ++s) {
      if (c.separations > 0) writer.StartSeparation(100 + s);
      writer.Write(band.data(), c.linesPerSeparation);
    }
    writer.Close();
    EXPECT_EQ(m_Fake->Calls().back(), c.close) << c.separations << " " << c.linesPerSeparation;
  }
}

// Every case runs the same full sequence. Only the chosen entry fails on its first call, so the
// texts show which step of the writer raised the error.
TEST_F(DriverWriterTest, DriverFailuresRaiseTheirTexts) {
  const std::u16string folder = Wide(m_Folder.Path());
  struct Case {
    const char* entry;
    const char* text;
  };
  // The last message the driver gave during the failed call follows the
  // writer's words (the fake tells one at ImageCreate only).
  const Case cases[] = {
      {"ImageCreate", "Driver error during image creation: fake driver: image created"},
      {"ImageSeparationStart", "Driver error during separation creation."},
      {"ImageWrite", "Driver error during write of image data"},
      {"ImageClose2", "Driver error during close of image writer"},
  };
  // The texts must match exactly, including the trailing period of the separation message.
  for (const Case& c : cases) {
    m_Fake->Reset();
    m_Fake->FailAt(c.entry, 1);
    std::string error = ErrorOf([&] {
      DriverWriter writer(*m_Registry, "fake", 0, 2);
      writer.Create(folder.c_str(), u"e", 10.0, 10.0, PreviewLayout(), {}, 0);
      writer.StartSeparation(1);
      writer.Write(m_Band.data(), 50);
      writer.Close();
    });
    EXPECT_EQ(error, c.text) << c.entry;
  }
}

// The second ImageWrite fails. The writer is then destroyed without Close, and the destructor
// still closes the image with the incomplete flag set.
TEST_F(DriverWriterTest, DestroyingAfterAFailedWriteClosesAsIncomplete) {
  const std::u16string folder = Wide(m_Folder.Path());
  m_Fake->FailAt("ImageWrite", 2);
  {
    DriverWriter writer(*m_Registry, "fake", 0, 2);
    writer.Create(folder.c_str(), u"f", 10.0, 10.0, PreviewLayout(), {}, 0);
    writer.Write(m_Band.data(), 25);
    EXPECT_THROW(writer.Write(m_Band.data(), 25), ERROR_STRING);
  }  // no exception from the destructor
  EXPECT_EQ(m_Fake->Calls().back(), "ImageClose2 0 1");
}

// The flags word is patched before this registry is built, so the GetInfo the registry calls
// reports it. The variant exports no ImageCreate, so Create is refused with that message.
TEST_F(DriverWriterTest, DriverAcceptedWithoutImageCreateCannotWrite) {
  m_Folder.AddFake("nocreate.so");
  FAKE_CONTROL control(m_Folder / "nocreate.so");
  control.SetInfoWord(52, 0x40);  // flags that ask for no ImageCreate
  DriverRegistry registry(m_Folder.Path());
  DriverWriter writer(registry, "nocreate", 0, 5);
  const std::u16string folder = Wide(m_Folder.Path());
  EXPECT_EQ(
      ErrorOf([&] { writer.Create(folder.c_str(), u"n", 10.0, 10.0, PreviewLayout(), {}, 0); }),
      "ImageCreate function is missing in driver");
}

// The constructor throws for a driver missing from an empty folder, and the message names it.
TEST_F(DriverWriterTest, MissingDriverIsReported) {
  DRIVER_FOLDER empty;
  DriverRegistry registry(empty.Path());
  EXPECT_EQ(ErrorOf([&] { DriverWriter writer(registry, "jpeg", 0, 2); }),
            "Library jpeg could not be loaded");
}

// The badwrite driver creates its file itself at ImageCreate. After the failed second write the
// writer removes the file, because this output created it.
TEST_F(DriverWriterTest, FailedOutputOfANaiveDriverLeavesNoFile) {
  const std::u16string folder = Wide(m_Folder.Path());
  const std::string file = m_Folder / "bad.fake";
  m_Bad->FailAt("ImageWrite", 2);
  {
    DriverWriter writer(*m_Registry, "badwrite", 0, 2);
    writer.Create(folder.c_str(), u"bad", 10.0, 10.0, PreviewLayout(), {}, 0);
    writer.Write(m_Band.data(), 25);
    EXPECT_TRUE(Exists(file));  // the driver writes straight into it
    EXPECT_EQ(ErrorOf([&] { writer.Write(m_Band.data(), 25); }),
              "Driver error during write of image data");
  }
  EXPECT_FALSE(Exists(file));

  // A complete output of the same driver keeps its file.
  m_Bad->Reset();
  {
    DriverWriter writer(*m_Registry, "badwrite", 0, 2);
    writer.Create(folder.c_str(), u"bad", 10.0, 10.0, PreviewLayout(), {}, 0);
    writer.Write(m_Band.data(), 50);
    writer.Close();
  }
  // The complete output keeps all 15000 bytes of the band.
  EXPECT_EQ(ReadWhole(file).size(), m_Band.size());

  // An older file of that name that a failing output never touched stays.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  m_Bad->Reset();
  // This fails the first ImageCreate, before the driver opens the file, so the output never
  // touches it and it must stay.
  m_Bad->FailAt("ImageCreate", 1);
  EXPECT_THROW(
      {
        DriverWriter writer(*m_Registry, "badwrite", 0, 2);
        writer.Create(folder.c_str(), u"bad", 10.0, 10.0, PreviewLayout(), {}, 0);
      },
      ERROR_STRING);
  EXPECT_TRUE(Exists(file));
}

// A file of the output's name that a failed output never touched stays,
// whatever its times: one written a moment before the output began (an
// export of the same name that has just finished) carries times the coarse
// clock cannot tell from the output's own start, or even later ones.
TEST_F(DriverWriterTest, AFileTheFailedOutputNeverTouchedStaysWhateverItsTimes) {
  const std::u16string folder = Wide(m_Folder.Path());
  const std::string file = m_Folder / "kept.fake";
  struct Case {
    const char* when;
    int seconds;  // the file's times against now
  };
  // File times an hour before now, equal to now, and a minute after now. None of them may decide
  // whether the file is removed.
  const Case cases[] = {{"an hour ago", -3600}, {"now", 0}, {"a minute ahead", 60}};
  for (const Case& c : cases) {
    WriteWhole(file, "an earlier output");
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += c.seconds;
    times[1] = times[0];
    // Both access and modification times are set, since times[1] equals times[0].
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    m_Fake->Reset();
    // The fake itself never opens the file, so the earlier content must survive the failed write
    // and the incomplete close.
    m_Fake->FailAt("ImageWrite", 1);
    EXPECT_EQ(ErrorOf([&] {
                DriverWriter writer(*m_Registry, "fake", 0, 2);
                writer.Create(folder.c_str(), u"kept", 10.0, 10.0, PreviewLayout(), {}, 0);
                writer.Write(m_Band.data(), 50);
              }),
              "Driver error during write of image data")
        << c.when;
    EXPECT_EQ(m_Fake->Calls().back(), "ImageClose2 0 1") << c.when;
    EXPECT_EQ(ReadWhole(file), "an earlier output") << c.when;
  }
}

// DataModeCode maps modes 0, 1 and 2 to themselves and 4 to 5, and refuses 3. InterleaveCode with
// depth 0 maps 0, 2, 3 and 4 to 0, 1, 2 and 3 and refuses 1. For depths 1 to 4 an interleave of 7
// gives 1.
TEST(DriverWriterCodes, DataModeAndInterleave) {
  const int modes[][2] = {{0, 0}, {1, 1}, {2, 2}, {4, 5}};
  for (const auto& m : modes) EXPECT_EQ(DriverWriter::DataModeCode(m[0]), m[1]);
  EXPECT_EQ(ErrorOf([] { DriverWriter::DataModeCode(3); }), "Unknown datamode");
  const int interleaves[][2] = {{0, 0}, {2, 1}, {3, 2}, {4, 3}};
  for (const auto& i : interleaves) EXPECT_EQ(DriverWriter::InterleaveCode(0, i[0]), i[1]);
  EXPECT_EQ(ErrorOf([] { DriverWriter::InterleaveCode(0, 1); }), "Unexpected interleave mode");
  for (int depth = 1; depth <= 4; ++depth) EXPECT_EQ(DriverWriter::InterleaveCode(depth, 7), 1);
}

// iLineLen starts equal to lineLen, and prepareDriverImageInfo adjusts it and width. In mode 0
// with interleave 0, a lineLen of 13 gives width 104. In mode 2 with interleave 1, 304 gives an
// iLineLen of 300 and width 101. In mode 1 with interleave 1, 104 gives 100 and 104.
TEST(DriverWriterCodes, LineLengthsFromDataModeAndInterleave) {
  struct Case {
    int mode, interleave, separations, iWidth, lineLen;
    int iLineLen, width;
  };
  const Case cases[] = {
      {0, 0, 0, 100, 13, 13, 104},   {8, 1, 0, 100, 100, 100, 100}, {13, 2, 4, 100, 52, 52, 104},
      {0, 2, 0, 100, 52, 52, 0},  // no separations: unchanged
      {0, 3, 0, 100, 52, 52, 0},     {2, 0, 0, 100, 100, 100, 100}, {12, 3, 0, 100, 400, 400, 100},
      {2, 1, 0, 100, 304, 300, 101}, {5, 3, 0, 100, 500, 500, 100}, {5, 1, 0, 100, 400, 400, 100},
      {1, 1, 0, 100, 104, 100, 104},
  };
  for (const Case& c : cases) {
    DriverImageInfo info{};
    info.dataMode = static_cast<uint16_t>(c.mode);
    info.interleave = static_cast<uint16_t>(c.interleave);
    info.separationCount = static_cast<uint16_t>(c.separations);
    info.iWidth = c.iWidth;
    info.lineLen = c.lineLen;
    info.iLineLen = c.lineLen;
    prepareDriverImageInfo(info, "n");
    EXPECT_EQ(info.iLineLen, c.iLineLen) << c.mode << "/" << c.interleave;
    EXPECT_EQ(info.width, c.width) << c.mode << "/" << c.interleave;
    EXPECT_EQ(info.width16, c.width);
  }
}

// The fake records SetScannerInfo each time it is loaded, so counting those lines counts the loads
// across three outputs in a row.
TEST_F(DriverWriterTest, OutputsInARowLoadTheDriverOnce) {
  const std::u16string folder = Wide(m_Folder.Path());
  for (int i = 0; i < 3; ++i) {
    DriverWriter writer(*m_Registry, "fake", 0, 2);
    writer.Create(folder.c_str(), u"again", 10.0, 10.0, PreviewLayout(), {}, 0);
    writer.Write(m_Band.data(), 50);
    writer.Close();
  }
  int loads = 0;
  for (const std::string& call : m_Fake->Calls()) loads += call == "SetScannerInfo 841 1";
  EXPECT_EQ(loads, 1);
  DriverNode* fake = m_Registry->Find("fake", 2);
  EXPECT_TRUE(fake->IsLoaded());
  {  // an output through another driver frees the parked one
    DriverWriter writer(*m_Registry, "plain", 0, 2);
    EXPECT_FALSE(fake->IsLoaded());
  }
  EXPECT_EQ(m_Registry->Parked(), m_Registry->Find("plain", 2));
}
