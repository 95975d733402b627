// The profile reader and writer against files that the Windows profile
// functions read the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "foundation/profile_file.h"
#include "platform/folder_search.h"
#include "platform/os_errors.h"
#include "test_folder.h"

namespace {

// One read check: the file's whole text is written, the section and key are looked up with "DEF"
// as the default, and expected is the exact value returned, which also fixes the expected return
// length.
struct ReadCase {
  const char* name;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;  // with the default "DEF"
};

// The cases pin these rules. Section and key names match ignoring case and the blanks around them.
// A matched pair of quotes around a value is removed. Only the first duplicate key or section
// counts. Only a line whose first non-blank is ';' is a comment. CR, LF and CR LF each end a line.
// A present but empty value comes back empty rather than as the default.
const ReadCase kReadCases[] = {
    {"plain", "[Setup]\r\nPath=C:/x\r\n", "Setup", "Path", "C:/x"},
    {"blanks trimmed", "  [Setup]  \r\n  Path  =   a b  \t\r\n", "Setup", "Path", "a b"},
    {"names ignore case", "[SETUP]\r\npath=1\r\n", "setup", "PATH", "1"},
    {"requested names trimmed", "[Setup]\r\nPath=1\r\n", " Setup ", " Path ", "1"},
    {"double quotes stripped", "[s]\r\nk=\"  quoted  \"\r\n", "s", "k", "  quoted  "},
    {"single quotes stripped", "[s]\r\nk='x'\r\n", "s", "k", "x"},
    {"unmatched quotes kept", "[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
    {"one quote kept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
    {"inner quotes kept", "[s]\r\nk=a \"b\" c\r\n", "s", "k", "a \"b\" c"},
    {"empty value is no default", "[s]\r\nk=\r\n", "s", "k", ""},
    {"first duplicate key wins", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
    {"first duplicate section counts", "[s]\r\na=1\r\n[s]\r\nk=2\r\n", "s", "k", "DEF"},
    {"comment line", "[s]\r\n;k=1\r\nk=2\r\n", "s", "k", "2"},
    {"indented comment", "[s]\r\n   ; k=1\r\n", "s", "k", "DEF"},
    {"hash is no comment", "[s]\r\n#k=1\r\n", "s", "#k", "1"},
    {"semicolon inside a value", "[s]\r\nk=a;b\r\n", "s", "k", "a;b"},
    {"equals inside a value", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
    {"entry without equals", "[s]\r\nk\r\n", "s", "k", "DEF"},
    {"missing section", "[t]\r\nk=1\r\n", "s", "k", "DEF"},
    {"missing key", "[s]\r\nj=1\r\n", "s", "k", "DEF"},
    {"key of the next section", "[s]\r\n[t]\r\nk=1\r\n", "s", "k", "DEF"},
    {"keys before any section", "k=1\r\n[s]\r\n", "s", "k", "DEF"},
    {"LF line ends", "[s]\nk=1\nj=2\n", "s", "j", "2"},
    {"CR line ends", "[s]\rk=1\rj=2\r", "s", "j", "2"},
    {"no final line end", "[s]\r\nk=last", "s", "k", "last"},
    {"byte order mark", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", "k", "1"},
    {"blank lines between", "\r\n\r\n[s]\r\n\r\n\r\nk=1\r\n", "s", "k", "1"},
    {"section name with blanks", "[User Settings]\r\nk=1\r\n", "user settings", "k", "1"},
    {"text after the closing bracket", "[s] ; note\r\nk=1\r\n", "s", "k", "1"},
    {"a blank file", " ", "s", "k", "DEF"},
};

class ProfileFileTest : public ::testing::Test {
 protected:
  TEST_FOLDER folder_;
  std::string ini_ = folder_ / "Velqor.INI";
};

TEST_F(ProfileFileTest, ReadsAsTheWindowsRulesDo) {
  for (const ReadCase& c : kReadCases) {
    WriteWhole(ini_, c.file);
    // The buffer starts as "garbage", so a case that leaves it untouched fails instead of passing
    // by chance.
    char value[64] = "garbage";
    int n = ReadProfileString(c.section, c.key, "DEF", value, sizeof value, ini_.c_str());
    EXPECT_STREQ(value, c.expected) << c.name;
    // The return value is the number of bytes copied, not counting the terminating zero.
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size())) << c.name;
  }
}

TEST_F(ProfileFileTest, DefaultsAndCuts) {
  char value[8];
  // A missing file gives the default, without its trailing blanks.
  EXPECT_EQ(ReadProfileString("s", "k", "abc   ", value, sizeof value, (folder_ / "none").c_str()),
            3);
  EXPECT_STREQ(value, "abc");
  // A null default gives an empty string and 0.
  EXPECT_EQ(ReadProfileString("s", "k", nullptr, value, sizeof value, ini_.c_str()), 0);
  EXPECT_STREQ(value, "");
  // A value that does not fit is cut (size - 1 bytes, whole characters).
  WriteWhole(ini_, "[s]\r\nk=0123456789\r\nu=abcdef\xC3\xA9\r\n");
  // An 8-byte buffer holds 7 bytes beside the terminator: "0123456", returning 7.
  EXPECT_EQ(ReadProfileString("s", "k", "", value, sizeof value, ini_.c_str()), 7);
  EXPECT_STREQ(value, "0123456");
  // "abcdef" plus the two-byte é would need 8 bytes; the é is dropped whole rather than split, so
  // 6 bytes come back.
  EXPECT_EQ(ReadProfileString("s", "u", "", value, sizeof value, ini_.c_str()), 6);
  EXPECT_STREQ(value, "abcdef");
  // A folder in place of the file gives the default.
  EXPECT_EQ(ReadProfileString("s", "k", "d", value, sizeof value, folder_.Path().c_str()), 1);
}

// One write check: before is the file's text, or null for no file; a null value deletes the key;
// after is the exact file expected.
struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Other lines stay as written. A replaced key keeps the spelling already in the file and the
// file's own line end. A new key goes after the section's last non-blank line. A new section is
// appended at the end, after a line end is first added when the file lacks a final one.
const WriteCase kWriteCases[] = {
    {"new file", nullptr, "Setup", "Path", "x", "[Setup]\r\nPath=x\r\n"},
    {"replace in place", "; top\r\n[Setup]\r\n  path = old  \r\nOther=1\r\n", "SETUP", "Path",
     "new", "; top\r\n[Setup]\r\npath=new\r\nOther=1\r\n"},
    {"replace keeps LF", "[s]\nk=1\nj=2\n", "s", "k", "9", "[s]\nk=9\nj=2\n"},
    {"first duplicate replaced", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "3", "[s]\r\nk=3\r\nk=2\r\n"},
    {"new key after the section's last line", "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n", "s", "k", "v",
     "[s]\r\na=1\r\nk=v\r\n\r\n[t]\r\nb=2\r\n"},
    {"new key at the end without line end", "[s]\r\na=1", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
    {"new section appended", "[s]\r\na=1\r\n", "t", "k", "v", "[s]\r\na=1\r\n[t]\r\nk=v\r\n"},
    {"the created blank file", " ", "UserSettings", "Default", "d",
     " \r\n[UserSettings]\r\nDefault=d\r\n"},
    {"delete a key", "[s]\r\na=1\r\nk=2\r\nb=3\r\n", "s", "k", nullptr, "[s]\r\na=1\r\nb=3\r\n"},
    {"delete a missing key", "[s]\r\na=1\r\n", "s", "k", nullptr, "[s]\r\na=1\r\n"},
};

TEST_F(ProfileFileTest, WritesEditInPlace) {
  for (const WriteCase& c : kWriteCases) {
    // The file is removed first, so each case starts from exactly its before text; the new file
    // case needs no file to exist.
    unlink(ini_.c_str());
    if (c.before != nullptr) WriteWhole(ini_, c.before);
    EXPECT_TRUE(WriteProfileString(c.section, c.key, c.value, ini_.c_str())) << c.name;
    EXPECT_EQ(ReadWhole(ini_), c.after) << c.name;
  }
  // Deleting a section removes its header and lines.
  WriteWhole(ini_, "[a]\r\nx=1\r\n[s]\r\nk=1\r\n\r\n[b]\r\ny=2\r\n");
  // A null key with a null value deletes the whole section, matched ignoring case. The blank line
  // after k=1 goes with it.
  EXPECT_TRUE(WriteProfileString("S", nullptr, nullptr, ini_.c_str()));
  EXPECT_EQ(ReadWhole(ini_), "[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
}

TEST_F(ProfileFileTest, WrittenValuesReadBack) {
  const char* values[] = {"plain", "with blanks inside", "a=b;c", "", "\xC3\xA9t\xC3\xA9"};
  for (const char* v : values) {
    ASSERT_TRUE(WriteProfileString("s", "k", v, ini_.c_str()));
    char value[64];
    ReadProfileString("s", "k", "DEF", value, sizeof value, ini_.c_str());
    EXPECT_STREQ(value, v);
  }
}

// Any value, key or section that could end a line, or read back as a header, a comment or a split
// at '=', is refused, and the file stays as it was.
TEST_F(ProfileFileTest, LineBreaksCanNeverAddLines) {
  WriteWhole(ini_, "[s]\r\nk=1\r\n");
  const char* badValues[] = {"a\r\n[Other]\r\nInjected=1", "a\nb", "a\rb"};
  for (const char* v : badValues) {
    EXPECT_FALSE(WriteProfileString("s", "k", v, ini_.c_str()));
    // A refused value sets the platform's last error to the invalid parameter code.
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidParameter);
  }
  EXPECT_FALSE(WriteProfileString("s", "k\r\nx", "1", ini_.c_str()));
  EXPECT_FALSE(WriteProfileString("s", "a=b", "1", ini_.c_str()));
  EXPECT_FALSE(WriteProfileString("s", "[t]", "1", ini_.c_str()));
  EXPECT_FALSE(WriteProfileString("s", ";k", "1", ini_.c_str()));
  EXPECT_FALSE(WriteProfileString("s]\r\n[t", "k", "1", ini_.c_str()));
  // An empty section name is refused too.
  EXPECT_FALSE(WriteProfileString("", "k", "1", ini_.c_str()));
  EXPECT_EQ(ReadWhole(ini_), "[s]\r\nk=1\r\n");
}

// A write replaces the file but keeps its permission bits, leaves no other file in the folder, and
// goes through a symbolic link to its target.
TEST_F(ProfileFileTest, ReplacesTheFileAtomically) {
  WriteWhole(ini_, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(ini_.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString("s", "k", "2", ini_.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the ini file is left in the folder.
  platform::FolderSearch search;
  int entries = 0;
  // Counts the folder entries that match "*"; any file left beside the ini would raise this above
  // 1.
  for (bool more = search.Begin((folder_ / "*").c_str()); more; more = search.Next()) ++entries;
  EXPECT_EQ(entries, 1);
  // A link is written through: the target changes, the link stays.
  std::string target = folder_ / "target.ini";
  WriteWhole(target, "[s]\r\nk=1\r\n");
  std::string link = folder_ / "link.ini";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteProfileString("s", "k", "3", link.c_str()));
  struct stat lst {};
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(ReadWhole(target), "[s]\r\nk=3\r\n");
  // A folder that does not exist fails and creates nothing.
  EXPECT_FALSE(WriteProfileString("s", "k", "1", (folder_ / "none/x.ini").c_str()));
}

TEST_F(ProfileFileTest, OversizedFilesAreNotRead) {
  // The file is 10 bytes over kMaxProfileFileSize. Although k=1 is in it, the read gives the
  // default and the write fails.
  std::string big = "[s]\r\nk=1\r\n" + std::string(kMaxProfileFileSize, ';');
  WriteWhole(ini_, big);
  char value[8];
  ReadProfileString("s", "k", "DEF", value, sizeof value, ini_.c_str());
  EXPECT_STREQ(value, "DEF");
  EXPECT_FALSE(WriteProfileString("s", "k", "2", ini_.c_str()));
}

}  // namespace
