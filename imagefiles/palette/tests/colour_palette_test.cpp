// The colour palette against real palette files in a temporary folder: load
// with clamping, store, save with the revision raised, round trips, growth,
// refused names, and use from several threads at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "imagefiles/palette/colour_palette.h"

namespace {

// Tests the process-wide palette against real palette files written into a fresh temporary folder
// for each test. SetUp points the module path and the system folder into that folder and writes a
// bare Velqor.INI, so the palette file is bin/Ostravel.pc1 there; it then resets the program ini
// and the palette and starts the log in the folder, and TearDown undoes each step. Reload clears
// the loaded-once flag, so a test can read back what a save wrote, as a new process would. Count
// finds matches in the log text by stepping one byte past each hit, so overlapping hits are
// counted too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((folder_ / "bin").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "sys").c_str(), 0777), 0);
    // The palette file lies beside Velqor.INI, so moving the module path into bin makes
    // PaletteFile the file that is both read and written.
    SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
    setenv("VELQOR_SYSTEM_DIR", (folder_ / "sys").c_str(), 1);
    WriteWhole(folder_ / "bin/Velqor.INI", "[Setup]\r\n");
    // Both resets run after the ini is written, so the ini path and the palette's cached file path
    // are taken from this test's folder and not from an earlier test's.
    g_ProgramIni.Reset();
    resetColorPalette();
    g_Log.SetFileName((folder_ / "test.log").c_str());
    g_Log.Start();
  }
  void TearDown() override {
    // The log is closed before the resets, so nothing a reset logs goes to a file whose folder is
    // about to go.
    g_Log.Close();
    resetColorPalette();
    g_ProgramIni.Reset();
    SetModuleFileNameOverride(nullptr);
    unsetenv("VELQOR_SYSTEM_DIR");
  }
  std::string PaletteFile() const { return folder_ / "bin/Ostravel.pc1"; }
  std::string Log() const { return ReadWhole(folder_ / "test.log"); }
  // Forgets the palette as a new process would, and loads it from the file.
  int Reload() {
    resetColorPalette();
    return loadColorPalette();
  }
  ColorPaletteEntry Find(const char* name) {
    ColorPaletteEntry entry{};
    EXPECT_EQ(findColorPaletteEntry(name, &entry), 1) << name;
    return entry;
  }

  TEST_FOLDER folder_;
};

TEST_F(PaletteTest, NoFileGivesEmptyPalette) {
  EXPECT_EQ(loadColorPalette(), 0);
  // The first call found no file and answered 0; the second answers 1 without looking again, and
  // the log shows a single load.
  EXPECT_EQ(loadColorPalette(), 1);
  EXPECT_EQ(colorPaletteCount(), 0);
  EXPECT_EQ(Count(Log(), "Palette load"), 1);
  // Nothing changed: nothing is written.
  EXPECT_EQ(saveColorPalette(), 1);
  EXPECT_FALSE(Exists(PaletteFile()));
}

TEST_F(PaletteTest, LoadReadsAndClamps) {
  // Bare has no section, so it takes the defaults. Odd shows how text that is not a plain number
  // is read: nan and abc give 0, 0.5x keeps its leading 0.5, and inf is clamped to 1, as are 1.5
  // (to 1) and -0.2 (to 0) in Spot A.
  WriteWhole(PaletteFile(),
             "[Palette]\r\nRevision=7\r\n"
             "[Plates]\r\nCount=3\r\n0=Spot A\r\n1=Bare\r\n2=Odd\r\n"
             "[Plate(Spot A)]\r\nC=1.5\r\nM=-0.2\r\nY=0.25\r\nK=1\r\nO=3\r\nT=2\r\nS=1\r\n"
             "[Plate(Odd)]\r\nC=nan\r\nM=abc\r\nY=0.5x\r\nK=inf\r\n");
  EXPECT_EQ(loadColorPalette(), 1);
  ASSERT_EQ(colorPaletteCount(), 3);
  EXPECT_EQ(Count(Log(), "Palette revision 7 loaded"), 1);

  ColorPaletteEntry spot = Find("Spot A");
  EXPECT_STREQ(spot.name, "Spot A");
  EXPECT_EQ(spot.C, 1.0);
  EXPECT_EQ(spot.M, 0.0);
  EXPECT_EQ(spot.Y, 0.25);
  EXPECT_EQ(spot.K, 1.0);
  EXPECT_EQ(spot.O, 3);
  EXPECT_EQ(spot.T, 2);
  EXPECT_EQ(spot.S, 1);

  ColorPaletteEntry bare = Find("Bare");  // no section: the defaults
  EXPECT_EQ(bare.C + bare.M + bare.Y + bare.K, 0.0);
  EXPECT_EQ(bare.O, 0);
  EXPECT_EQ(bare.T, 1);
  EXPECT_EQ(bare.S, 0);

  ColorPaletteEntry odd = Find("Odd");
  EXPECT_EQ(odd.C, 0.0);
  EXPECT_EQ(odd.M, 0.0);
  EXPECT_EQ(odd.Y, 0.5);
  EXPECT_EQ(odd.K, 1.0);

  // Names are compared exactly.
  EXPECT_EQ(findColorPaletteEntry("spot a", nullptr), 0);
  ColorPaletteEntry second{};
  EXPECT_TRUE(colorPaletteEntryAt(1, &second));
  EXPECT_STREQ(second.name, "Bare");
  // Index 3 equals the count, so it is already outside the range, as is -1.
  EXPECT_FALSE(colorPaletteEntryAt(3, &second));
  EXPECT_FALSE(colorPaletteEntryAt(-1, &second));
}

TEST_F(PaletteTest, CountsThatGiveNoPalette) {
  // Zero, a negative count, one above kMaxColorPaletteEntries (65536) and text that is not a
  // number each leave the palette empty, even though plate 0 is named.
  const char* counts[] = {"0", "-5", "100000", "abc"};
  for (const char* count : counts) {
    // Bare LF line ends are read just as CRLF ones are.
    WriteWhole(PaletteFile(), std::string("[Plates]\nCount=") + count + "\n0=A\n");
    EXPECT_EQ(Reload(), 0) << count;
    EXPECT_EQ(colorPaletteCount(), 0) << count;
  }
}

TEST_F(PaletteTest, UnnamedPlatesAreLeftOut) {
  // Key 1 is missing, so plate 1 has an empty name and is left out; the section Plate() belongs to
  // no plate that is kept.
  WriteWhole(PaletteFile(), "[Plates]\nCount=3\n0=A\n2=C\n[Plate()]\nC=1\n");
  EXPECT_EQ(loadColorPalette(), 1);
  std::vector<ColorPaletteEntry> plates = copyColorPalette();
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_STREQ(plates[0].name, "A");
  EXPECT_STREQ(plates[1].name, "C");
}

TEST_F(PaletteTest, StoreRgbAndCmyk) {
  // Flags 2 selects RGB: 0, 0, 255 gives C = (255 - 0) / 255 = 1, M = 1, Y = (255 - 255) / 255 =
  // 0, and K = 0 whatever d is (here 99).
  EXPECT_EQ(storeColorPaletteEntry("Blue", 0, 0, 255, 99, 5, 2), 1);
  ColorPaletteEntry blue = Find("Blue");
  EXPECT_EQ(blue.C, 1.0);
  EXPECT_EQ(blue.M, 1.0);
  EXPECT_EQ(blue.Y, 0.0);
  EXPECT_EQ(blue.K, 0.0);
  EXPECT_EQ(blue.S, 1);
  EXPECT_EQ(blue.T, 3);
  EXPECT_EQ(blue.O, 5);

  // The same name again replaces the entry.
  EXPECT_EQ(storeColorPaletteEntry("Blue", 255, 51, 0, 300, 1, 1), 1);
  // The replacement keeps the count at 1 instead of adding a second Blue.
  EXPECT_EQ(colorPaletteCount(), 1);
  blue = Find("Blue");
  EXPECT_EQ(blue.C, 1.0);
  // With flags 1 the values are CMYK: 51 / 255 = 0.2, and 300 is clamped to 255, so K = 1.
  EXPECT_DOUBLE_EQ(blue.M, 0.2);
  EXPECT_EQ(blue.Y, 0.0);
  EXPECT_EQ(blue.K, 1.0);  // 300 is taken as 255
  EXPECT_EQ(blue.S, 0);
  EXPECT_EQ(blue.O, 1);
}

TEST_F(PaletteTest, RefusedNames) {
  // An empty name, control characters, and a last character the file format would trim (blank,
  // '=', ':') are each refused with 0.
  const char* refused[] = {"", "a\nb", "tab\there", "end ", "end=", "end:"};
  for (const char* name : refused)
    EXPECT_EQ(storeColorPaletteEntry(name, 0, 0, 0, 0, 0, 0), 0) << name;
  EXPECT_EQ(storeColorPaletteEntry(nullptr, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(colorPaletteCount(), 0);

  // 127 bytes plus the terminator fill name[128] exactly; one more byte throws instead of
  // returning 0.
  EXPECT_EQ(storeColorPaletteEntry(std::string(127, 'n').c_str(), 0, 0, 0, 0, 0, 0), 1);
  try {
    storeColorPaletteEntry(std::string(128, 'n').c_str(), 0, 0, 0, 0, 0, 0);
    FAIL() << "no error";
  } catch (const ERROR_RES& error) {
    EXPECT_EQ(error.Id(), 18527);
  }
  // The store that threw added nothing.
  EXPECT_EQ(colorPaletteCount(), 1);
}

TEST_F(PaletteTest, GrowsByFifty) {
  // With no file the palette starts empty; 50 stores fill the first capacity of 50, and the 51st
  // store grows it by 50 to 100.
  EXPECT_EQ(loadColorPalette(), 0);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(storeColorPaletteEntry(("P" + std::to_string(i)).c_str(), i, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(colorPaletteCapacity(), 50);
  ASSERT_EQ(storeColorPaletteEntry("P50", 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(colorPaletteCapacity(), 100);
  EXPECT_EQ(colorPaletteCount(), 51);
  EXPECT_STREQ(copyColorPalette().back().name, "P50");
}

TEST_F(PaletteTest, SaveRaisesRevisionAndKeepsOtherKeys) {
  // Owner and the Other section are not palette keys; the save has to keep them.
  WriteWhole(PaletteFile(),
             "[Palette]\nRevision=7\nOwner=press room\n"
             "[Plates]\nCount=1\n0=Gold\n"
             "[Plate(Gold)]\nC=0.1\nM=0.2\nY=0.6\nK=0.05\nO=1\nT=1\nS=0\n"
             "[Other]\nx=1\n");
  EXPECT_EQ(loadColorPalette(), 1);
  EXPECT_EQ(storeColorPaletteEntry("Red", 255, 0, 0, 0, 2, 2), 1);
  // The file's revision 7 is raised by one, to 8, when it is written.
  EXPECT_EQ(saveColorPalette(), 1);
  std::string log = Log();
  EXPECT_EQ(Count(log, "Palette save"), 1);
  EXPECT_EQ(Count(log, "Palette revision 8 saved"), 1);
  // Saved once: a second call has nothing to write.
  EXPECT_EQ(saveColorPalette(), 1);
  // The second save writes nothing and logs nothing.
  EXPECT_EQ(Count(Log(), "Palette save"), 1);

  std::string text = ReadWhole(PaletteFile());
  EXPECT_NE(text.find("Revision=8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Owner=press room\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\nx=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Count=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1=Red\n"), std::string::npos) << text;
  // Red was stored as RGB 255, 0, 0: C = 0, M = 1, Y = 1, K = 0, written with six decimals in the
  // order S, C, M, Y, K, O, T.
  EXPECT_NE(
      text.find("[Plate(Red)]\nS=1\nC=0.000000\nM=1.000000\nY=1.000000\nK=0.000000\nO=2\nT=3\n"),
      std::string::npos)
      << text;

  // A new process reads what was saved.
  EXPECT_EQ(Reload(), 1);
  ASSERT_EQ(colorPaletteCount(), 2);
  ColorPaletteEntry gold = Find("Gold");
  // Gold is rewritten through six-decimal text, so its values are compared only to float
  // precision.
  EXPECT_FLOAT_EQ(static_cast<float>(gold.Y), 0.6f);
  EXPECT_FLOAT_EQ(static_cast<float>(gold.K), 0.05f);
  ColorPaletteEntry red = Find("Red");
  EXPECT_EQ(red.M, 1.0);
  EXPECT_EQ(red.S, 1);
  EXPECT_EQ(red.T, 3);
  EXPECT_EQ(red.O, 2);
  EXPECT_EQ(Count(Log(), "Palette revision 8 loaded"), 1);
}

TEST_F(PaletteTest, UnusualNamesRoundTrip) {
  // Each name holds characters that mean something in ini syntax (brackets, ';', '#', '=', a
  // leading blank), or non-ASCII UTF-8 bytes, or looks like a plate section name; the last two
  // differ only in case and stay two separate plates.
  const char* names[] = {
      "a]b",      "[x",   " lead", "semi;colon", "#hash", "=eq", "\xC3\xBCml\xC3\xA4ut",
      "Plate(x)", "same", "SAME"};
  int value = 0;
  for (const char* name : names)
    ASSERT_EQ(storeColorPaletteEntry(name, value++, 0, 0, 0, 0, 0), 1) << name;
  ASSERT_EQ(saveColorPalette(), 1);
  EXPECT_EQ(Reload(), 1);
  ASSERT_EQ(colorPaletteCount(), static_cast<int>(std::size(names)));
  value = 0;
  for (const char* name : names) {
    ColorPaletteEntry entry = Find(name);
    // Six decimals keep C within 1e-6: for example, 9 / 255 = 0.0352941... is written as 0.035294.
    EXPECT_NEAR(entry.C, value++ / 255.0, 1e-6) << name;  // written with "%f"
    EXPECT_EQ(entry.T, 3) << name;
  }
}

TEST_F(PaletteTest, SavedFileReadsWithPythonConfigParser) {
  // The test checks the saved file with an ini reader that is not this program's, and is skipped
  // when Python is not there.
  if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(storeColorPaletteEntry("Spot 1", 0, 255, 0, 0, 4, 2), 1);
  ASSERT_EQ(saveColorPalette(), 1);
  std::string out = folder_ / "python.txt";
  // interpolation=None stops configparser from treating '%' specially, and because it lower-cases
  // option names by default, the plate keys are looked up in lower case.
  std::string command =
      "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
      "c.read(sys.argv[1]); p=c['Plates']; s=c['Plate(' + p['0'] + ')']; "
      "print(c['Palette']['Revision'], p['Count'], p['0'], s['c'], s['m'], s['y'], s['k'], "
      "s['o'], s['t'], s['s'])\" '" +
      PaletteFile() + "' > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Spot 1 is RGB 0, 255, 0: C = 1, M = 0, Y = 1, K = 0, O = 4, with T = 3 and S = 1.
  EXPECT_EQ(ReadWhole(out), "0 1 Spot 1 1.000000 0.000000 1.000000 0.000000 4 3 1\n");
}

TEST_F(PaletteTest, ThreadsShareThePalette) {
  WriteWhole(PaletteFile(), "[Palette]\nRevision=1\n[Plates]\nCount=1\n0=Base\n");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        // Each thread stores its own names, so none replaces another and the count must end at 1 +
        // 4 x 40 = 161.
        storeColorPaletteEntry(name.c_str(), i, t, 0, 0, 0, 0);
        ColorPaletteEntry entry{};
        if (findColorPaletteEntry(name.c_str(), &entry) != 1) ADD_FAILURE() << name;
        findColorPaletteEntry("Base", &entry);
        (void)copyColorPalette();
        // Saves run alongside other threads' stores, so writing and changing the palette overlap.
        if (i % 10 == 0) saveColorPalette();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(colorPaletteCount(), 1 + kThreads * kPerThread);
  EXPECT_EQ(saveColorPalette(), 1);
  // The final save, after all threads are done, holds all 161 plates for the reload.
  EXPECT_EQ(Reload(), 1);
  EXPECT_EQ(colorPaletteCount(), 1 + kThreads * kPerThread);
}

}  // namespace
