// The ini locator, sections and ParseIntOrBool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/errors.h"
#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "test_folder.h"

namespace {

TEST(ParseIntOrBool, Table) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"12", 12},     {"0x1F", 31},  {"$1F", 31},        {"1FH", 31},
      {"1fh", 31},    {"0x10", 16},  {"-5", -5},         {"TRUE", 1},
      {"true", 1},    {"On", 1},     {"yes", 1},         {"YES", 1},
      {"false", 0},   {"FALSE", 0},  {"No", 0},          {"off", 0},
      {"abc", 2748},  {"", 0},       {"7 true", 0x7e},   {"1x", 1},
      {"x", 0},       {"0", 0},      {"12abc", 0x12abc}, {"5 6", 56},
      {"-0x10", -16}, {"0x-10", 16}, {"4294967295", -1}, {"99999999999", 1215752191},
  };
  // Each text is parsed with default base 10. 0x, $ and a trailing h or H select hex, and true, on
  // and yes give 1 in any case. Text with hex letters such as "abc" is read as hex, and "5 6"
  // gives 56. Values wrap at 32 bits, so "4294967295" gives -1.
  for (const Case& c : cases) EXPECT_EQ(ParseIntOrBool(c.text, 10), c.expected) << c.text;
  EXPECT_EQ(ParseIntOrBool(nullptr, 10), 0);
  // The second argument is the default base: "17" in base 8 is 1 × 8 + 7 = 15.
  EXPECT_EQ(ParseIntOrBool("17", 8), 15);
}

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((folder_ / "bin").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "sys").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder_ / "work").c_str(), 0777), 0);
    // Lookups run beside bin/libVelqor.so. TearDown clears both the override and the variable, so
    // later tests see neither.
    SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
    setenv("VELQOR_SYSTEM_DIR", (folder_ / "sys").c_str(), 1);
  }
  void TearDown() override {
    SetModuleFileNameOverride(nullptr);
    unsetenv("VELQOR_SYSTEM_DIR");
  }
  std::string Locate() {
    std::string result;
    // found_ records whether the candidate exists, because the result string is filled even when
    // nothing is found.
    found_ = LocateModuleFile(".INI", &result);
    return result;
  }
  TEST_FOLDER folder_;
  bool found_ = false;
};

TEST_F(IniTest, ModuleFileLookupOrder) {
  // Nothing anywhere: the candidate beside the module, not found.
  EXPECT_EQ(Locate(), folder_ / "bin/Velqor.INI");
  EXPECT_FALSE(found_);
  // The four-letter pattern in the system folder.
  WriteWhole(folder_ / "sys/VelqZ.ini", "");
  EXPECT_EQ(Locate(), folder_ / "sys/VelqZ.ini");
  EXPECT_TRUE(found_);
  // ... beside the module comes first; the first name in byte order wins.
  WriteWhole(folder_ / "bin/velqB.INI", "");
  WriteWhole(folder_ / "bin/VelqA.INI", "");
  // 'V' (0x56) sorts before 'v' (0x76), so VelqA.INI wins over velqB.INI.
  EXPECT_EQ(Locate(), folder_ / "bin/VelqA.INI");
  // The module's own name in the system folder comes before the patterns.
  WriteWhole(folder_ / "sys/velqor.ini", "");
  EXPECT_EQ(Locate(), folder_ / "sys/velqor.ini");
  // Beside the module first of all, ignoring case.
  WriteWhole(folder_ / "bin/VELQOR.ini", "");
  EXPECT_EQ(Locate(), folder_ / "bin/VELQOR.ini");
  WriteWhole(folder_ / "bin/Velqor.INI", "");
  EXPECT_EQ(Locate(), folder_ / "bin/Velqor.INI");
  // Without a module there is no candidate.
  SetModuleFileNameOverride("");
  EXPECT_EQ(Locate(), "");
  EXPECT_FALSE(found_);
}

TEST_F(IniTest, NamedLookup) {
  // For this scope work is the current folder, so a bare name is looked up there.
  CURRENT_FOLDER here(folder_ / "work");
  std::string result;
  EXPECT_FALSE(LocateIniFile("Custom.cfg", &result));
  // When nothing is found, the result keeps the name exactly as given.
  EXPECT_EQ(result, "Custom.cfg");
  WriteWhole(folder_ / "sys/CUSTOM.ini", "");
  // The folder part of the name is dropped and .ini is tried, and CUSTOM.ini in the system folder
  // matches despite the case.
  EXPECT_TRUE(LocateIniFile("/elsewhere/Custom.cfg", &result));
  EXPECT_EQ(result, folder_ / "sys/CUSTOM.ini");
  WriteWhole(folder_ / "work/Custom.INI", "");
  // The current folder is searched before the system folder, so the work copy now wins.
  EXPECT_TRUE(LocateIniFile("Custom", &result));
  EXPECT_EQ(result, folder_ / "work/Custom.INI");
  // An absolute name that exists is taken as it is.
  WriteWhole(folder_ / "bin/mine.txt", "");
  EXPECT_TRUE(LocateIniFile((folder_ / "bin/mine.txt").c_str(), &result));
  EXPECT_EQ(result, folder_ / "bin/mine.txt");
  // The four-letter pattern.
  EXPECT_TRUE(LocateIniFile("Cust2.x", &result));
  EXPECT_EQ(result, folder_ / "work/Custom.INI");
}

TEST_F(IniTest, CreatesABlankFileBesideTheModule) {
  INI_LOCATOR locator;
  // With no ini anywhere, GetPath creates one beside the module containing a single blank.
  std::string path = locator.GetPath();
  EXPECT_EQ(path, folder_ / "bin/Velqor.INI");
  EXPECT_EQ(ReadWhole(path), " ");
  // Resolved once: a file appearing later elsewhere changes nothing.
  WriteWhole(folder_ / "sys/Velqor.INI", "");
  EXPECT_EQ(std::string(locator.GetPath()), path);

  INI_SECTION setup(locator, "UserSettings");
  setup.WriteString("Default", "abc");
  // The new section and key are appended after that blank, with CRLF line endings.
  EXPECT_EQ(ReadWhole(path), " \r\n[UserSettings]\r\nDefault=abc\r\n");
}

TEST_F(IniTest, NoFileWhenItCannotBeCreated) {
  SetModuleFileNameOverride((folder_ / "missing/libVelqor.so").c_str());
  INI_LOCATOR locator;
  // The folder beside the module does not exist, so no file can be made, the path is empty and
  // reads give their defaults.
  EXPECT_STREQ(locator.GetPath(), "");
  INI_SECTION section(locator, "Setup");
  char value[16];
  section.ReadString("Key", "dflt", value, sizeof value);
  EXPECT_STREQ(value, "dflt");
  EXPECT_EQ(section.ReadInt("Count", 7), 7);
  section.WriteString("Key", "ignored");  // does nothing
  // Without a file the default is copied with the raise flag.
  EXPECT_THROW(section.ReadString("Key", "much too long", value, 4), ERROR_RES);
  // Creation off: the candidate stays, nothing is created.
  SetModuleFileNameOverride((folder_ / "bin/libVelqor.so").c_str());
  // The second argument 0 turns creation off, so the bare name stays as the path.
  INI_LOCATOR named("Other.ini", 0);
  CURRENT_FOLDER here(folder_ / "work");
  EXPECT_STREQ(named.GetPath(), "Other.ini");
  EXPECT_FALSE(Exists(folder_ / "work/Other.ini"));
}

TEST_F(IniTest, SectionsReadAndWrite) {
  std::string ini = folder_ / "bin/Velqor.INI";
  WriteWhole(ini,
             "[Setup]\r\nHome=%VQ_TEST_HOME%\r\nUnset=%VQ_TEST_UNSET%\r\nHalf=%X\r\nTwo=%%\r\n"
             "Short=%VQS%\r\nHex=0x10\r\nWord=yes\r\nEmpty=\r\nLong=123456789012345\r\nWide="
             "gr\xC3\xBC\xC3\x9F"
             "e\r\n");
  INI_LOCATOR locator;
  ASSERT_EQ(std::string(locator.GetPath()), ini);
  setenv("VQ_TEST_HOME", "/opt/home", 1);
  unsetenv("VQ_TEST_UNSET");

  // INI_SECTION_ENV expands %NAME% from the environment, while INI_SECTION returns the text
  // unchanged. Section names match without regard to case.
  INI_SECTION_ENV env(locator, "Setup");
  INI_SECTION plain(locator, "setup");
  char value[64];
  env.ReadString("Home", "", value, sizeof value);
  EXPECT_STREQ(value, "/opt/home");
  plain.ReadString("Home", "", value, sizeof value);
  EXPECT_STREQ(value, "%VQ_TEST_HOME%");
  env.ReadString("Unset", "", value, sizeof value);
  EXPECT_STREQ(value, "%VQ_TEST_UNSET%");
  env.ReadString("Half", "", value, sizeof value);
  EXPECT_STREQ(value, "%X");
  env.ReadString("Two", "", value, sizeof value);
  EXPECT_STREQ(value, "%%");
  // An expanded value that does not fit raises; a name cut by the buffer
  // is no name.
  setenv("VQS", "/a/long/value", 1);
  // "/a/long/value" is 13 characters and cannot fit with its terminator in 8 bytes.
  EXPECT_THROW(env.ReadString("Short", "", value, 8), ERROR_RES);
  env.ReadString("Home", "", value, 5);
  EXPECT_STREQ(value, "%VQ_");
  unsetenv("VQS");

  // ReadInt takes hex and yes/no words like ParseIntOrBool; an empty or missing value gives the
  // default.
  EXPECT_EQ(plain.ReadInt("Hex", 3), 16);
  EXPECT_EQ(plain.ReadInt("Word", 3), 1);
  EXPECT_EQ(plain.ReadInt("Empty", 3), 3);
  EXPECT_EQ(plain.ReadInt("Missing", 3), 3);
  // 11 characters are read; the arithmetic wraps at 32 bits.
  EXPECT_EQ(plain.ReadInt("Long", 3), static_cast<int>(static_cast<uint32_t>(12345678901ULL)));

  char16_t wide[16];
  // The file's UTF-8 bytes come back as UTF-16, and the size is passed in bytes.
  plain.ReadStringW("Wide", u"", wide, sizeof wide);
  EXPECT_EQ(std::u16string(wide), u"gr\u00fc\u00dfe");
  plain.ReadStringW("Missing", u"d\u00e9f", wide, sizeof wide);
  EXPECT_EQ(std::u16string(wide), u"d\u00e9f");
  env.ReadStringW("Home", u"", wide, sizeof wide);
  EXPECT_EQ(std::u16string(wide), u"/opt/home");

  plain.WriteString("Hex", "0x20");
  EXPECT_EQ(plain.ReadInt("Hex", 3), 32);
  try {
    // A value containing a line break is refused with ERROR_RES instead of being written.
    plain.WriteString("Key", "two\r\nlines");
    FAIL();
  } catch (const ERROR_RES& error) {
    EXPECT_EQ(error.Id(), 18500);
    EXPECT_STREQ(error.what(), "Can not write to profile");
  }
  unsetenv("VQ_TEST_HOME");
}

TEST_F(IniTest, NamesThatDoNotFitRaise) {
  std::string name255(255, 'n');
  std::string name256(256, 'n');
  // A 255-character name fits and 256 raises, both here and in SetSection below.
  EXPECT_NO_THROW(INI_LOCATOR(name255.c_str(), 0));
  EXPECT_THROW(INI_LOCATOR(name256.c_str(), 0), ERROR_RES);
  INI_LOCATOR locator;
  INI_SECTION section(locator, name255.c_str());
  try {
    section.SetSection(name256.c_str());
    FAIL();
  } catch (const ERROR_RES& error) {
    EXPECT_EQ(error.Id(), 18527);
  }
}

}  // namespace
