/*
 * Tests CDataFile, the INI-style data file: loading text or files into sections of keys with
 * comments, typed getters and setters, saving through a temporary file that is renamed over the
 * target, and the helpers for trimming, splitting, comment formatting, printing and logging. The
 * fixture gives each test a fresh folder under the system temporary folder and sends log output to
 * g_Messages, so tests can compare exact messages; TearDown unhooks the sink and removes the
 * folder. Tests without the fixture hook and unhook the sink themselves.
 */
#include "foundation/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Messages caught by the log sink, in order; SetUp clears them, as do tests that compare a part.
std::vector<std::string> g_Messages;
void CollectMessage(int /*level*/, const char* text) { g_Messages.emplace_back(text); }

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random number in the folder name keeps test runs from sharing files.
    dir_ = fs::temp_directory_path() / ("vq_datafile_" + std::to_string(rd()));
    fs::create_directories(dir_);
    g_Messages.clear();
    g_DataFileLogSink = CollectMessage;
  }
  // The sink is unhooked first, and remove_all takes an error_code so that a failed delete does
  // not throw out of TearDown.
  void TearDown() override {
    g_DataFileLogSink = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Directory order is unspecified, so a test that compares more than one name sorts the list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }
  fs::path dir_;
};

TEST(DataFileHelpers, TrimSplitAndComments) {
  struct TrimCase {
    const char* in;
    const char* out;
  } trims[] = {{"  abc  =", "abc"}, {"=:a b:=", "a b"}, {" \t\r\n", ""}, {"x", "x"}};
  // Trim strips blanks, tabs, line ends, '=' and ':' from both ends, never from the middle.
  for (const TrimCase& c : trims) {
    std::string s = c.in;
    DataFileTrim(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  // SplitKey cuts at the first '=' or ':', returns the trimmed key and leaves the rest, blanks
  // included, in the line; with no separator the whole line is the key and the line becomes empty.
  std::string line = "  key = value ";
  EXPECT_EQ(DataFileSplitKey(line), "key");
  EXPECT_EQ(line, " value ");
  line = "a:b=c";
  EXPECT_EQ(DataFileSplitKey(line), "a");
  EXPECT_EQ(line, "b=c");
  line = "novalue";
  EXPECT_EQ(DataFileSplitKey(line), "novalue");
  EXPECT_EQ(line, "");

  // FormatComment drops blank leading lines, keeps lines that start with ';' or '#', and puts '; '
  // before any other line.
  EXPECT_EQ(CDataFile::FormatComment(""), "");
  EXPECT_EQ(CDataFile::FormatComment(" \n "), "");
  EXPECT_EQ(CDataFile::FormatComment("note"), "; note");
  EXPECT_EQ(CDataFile::FormatComment("# note"), "# note");
  EXPECT_EQ(CDataFile::FormatComment("\n; a\n# b"), "; a\n# b");
  // Every line of a comment reads back as a comment.
  EXPECT_EQ(CDataFile::FormatComment("one\ntwo"), "; one\n; two");
}

TEST(DataFileHelpers, PrintfAndLogTexts) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // DataFilePrintf returns the count of characters written and writes line ends as given; the
  // 601-character text is written whole.
  EXPECT_EQ(DataFilePrintf(f, "%s=%d", "a", 5), 4);
  EXPECT_EQ(DataFilePrintf(f, "x\n"), 2);
  EXPECT_EQ(DataFilePrintf(f, "y\r"), 2);
  EXPECT_EQ(DataFilePrintf(f, "%s", std::string(600, 'z').c_str()), 601);  // whole
  std::rewind(f);
  char buf[16] = {};
  ASSERT_EQ(std::fread(buf, 1, 8, f), 8u);
  EXPECT_EQ(std::string(buf, 8), "a=5\nx\ny\r");
  std::fclose(f);

  g_Messages.clear();
  g_DataFileLogSink = CollectMessage;
  // Each of levels 0 to 5 gets its own tag, and a newline is added only when the text lacks one.
  for (int level = 0; level <= 5; ++level) DataFileLog(level, "m%d", level);
  DataFileLog(DATAFILE_INFO, "ends\n");
  g_DataFileLogSink = nullptr;
  std::vector<std::string> expected = {"<debug> m0\n", "<info> m1\n",  "<warn> m2\n",
                                       "<error> m3\n", "<fatal> m4\n", "<critical> m5\n",
                                       "<info> ends\n"};
  EXPECT_EQ(g_Messages, expected);
}

TEST_F(DataFileTest, LoadsSectionsKeysAndComments) {
  Write("a.ini",
        "top=1\r\n"
        "; note\n"
        "[Plates]\n"
        "Count = 3\n"
        "a:b\n"
        "empty=\n"
        "# about k\n"
        "k=v=w\n"
        "  trailing  =  x  =\n");
  CDataFile data(Path("a.ini"));
  // A freshly loaded file is not dirty, so its destructor will not write it back.
  EXPECT_FALSE(data.IsDirty());
  // Keys before the first header belong to the default section, which is reached by the name
  // 'empty'.
  EXPECT_EQ(data.GetValue("empty", "top"), "1");
  const DATAFILE_SECTION* plates = data.FindSection("Plates");
  ASSERT_NE(plates, nullptr);
  // A comment before a header goes to that section.
  EXPECT_EQ(plates->comment, "; note");
  // The value keeps its leading blank; GetInt still reads 3, and key names match without regard to
  // case.
  EXPECT_EQ(data.GetValue("Plates", "Count"), " 3");
  EXPECT_EQ(data.GetInt("Plates", "count", 0), 3);
  EXPECT_EQ(data.GetValue("Plates", "a"), "b");
  // A line with an empty value is not kept, so the default comes back.
  EXPECT_EQ(data.GetValue("Plates", "empty", "none"), "none");
  // The comment of a dropped line carries on to the next key.
  const DATAFILE_KEY* k = CDataFile::FindKey(data.FindSection("Plates"), "K");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value, "v=w");
  EXPECT_EQ(k->comment, "# about k");
  // Trailing blanks and '=' are cut from the value; leading blanks are not.
  EXPECT_EQ(data.GetValue("Plates", "trailing"), "  x");
  // Five keys: top, Count, a, k and trailing; the empty one was dropped.
  EXPECT_EQ(data.CountKeys(), 5);
  EXPECT_EQ(data.GetValue("Missing", "a", "dflt"), "dflt");
}

TEST_F(DataFileTest, DefaultSectionIsSavedFirst) {
  CDataFile data;
  data.SetFileName(Path("b.ini"));
  ASSERT_TRUE(data.SetValue("Count", "2", "", "Plates"));
  ASSERT_TRUE(data.SetValue("loose", "yes", "", "empty"));
  ASSERT_TRUE(data.SetValue("K", "1.000000", "black", "Plate(Black)"));
  // The default section comes first, without a header. The named sections follow in name order
  // here ('(' sorts before 's'), each after a blank line, and a key's comment gets its '; ' and a
  // blank line before it.
  ASSERT_TRUE(data.Save());
  EXPECT_EQ(Read("b.ini"),
            "loose=yes\n"
            "\n[Plate(Black)]\n"
            "\n; black\nK=1.000000\n"
            "\n[Plates]\n"
            "Count=2\n");
  CDataFile back(Path("b.ini"));
  EXPECT_EQ(back.GetValue("empty", "loose"), "yes");
  // A key of the default section is not found in a named section.
  EXPECT_EQ(back.GetValue("Plate(Black)", "loose", "-"), "-");
  EXPECT_EQ(back.GetValue("Plates", "Count"), "2");
  EXPECT_EQ(CDataFile::FindKey(back.FindSection("Plate(Black)"), "K")->comment, "; black");
  // Only the temporary file's rename made the file: nothing else is left.
  EXPECT_EQ(Files(), std::vector<std::string>{"b.ini"});
}

TEST_F(DataFileTest, SectionCommentsAndEmptyNames) {
  CDataFile data;
  // '[]' makes a section with an empty name, separate from the default section called 'empty'; a
  // comment line before a header is saved just above that header.
  data.LoadText("a=1\n[]\nb=2\n;about Z\n[Z]\nc=3\n");
  data.SetFileName(Path("c.ini"));
  ASSERT_TRUE(data.Save());
  EXPECT_EQ(Read("c.ini"), "a=1\n\n[]\nb=2\n\n;about Z\n[Z]\nc=3\n");
  CDataFile back(Path("c.ini"));
  EXPECT_EQ(back.GetValue("", "b"), "2");
  EXPECT_EQ(back.GetValue("empty", "b", "-"), "-");
  EXPECT_EQ(back.FindSection("Z")->comment, ";about Z");
}

TEST_F(DataFileTest, LongLinesLoadAndSaveWhole) {
  std::string longValue(5000, 'v');
  // The 5000-character line must load whole, with the keys and sections after it kept in place.
  Write("d.ini", "[S]\nbefore=1\nlong=" + longValue + "\nafter=2\n[T]\nx=y\n");
  CDataFile data(Path("d.ini"));
  EXPECT_EQ(data.GetValue("S", "long"), longValue);
  EXPECT_EQ(data.GetValue("S", "after"), "2");
  EXPECT_EQ(data.GetValue("T", "x"), "y");
  data.SetInt("n", 7, "", "S");
  ASSERT_TRUE(data.Save());
  CDataFile back(Path("d.ini"));
  EXPECT_EQ(back.GetValue("S", "long"), longValue);
  EXPECT_EQ(back.GetValue("T", "x"), "y");
  EXPECT_EQ(back.GetInt("S", "n", 0), 7);
}

TEST_F(DataFileTest, LineBreaksNeverAddLines) {
  CDataFile data;
  data.SetFileName(Path("e.ini"));
  ASSERT_TRUE(data.SetValue("0", "Spot\n[Evil]\nk=v", "", "Plates"));
  ASSERT_TRUE(data.SetValue("C", "0.5", "", "Plate(A\r\nB)"));
  ASSERT_TRUE(data.Save());
  // Carriage returns and line feeds in names and values are saved as one blank each, so a value
  // cannot start a new section or key in the file.
  EXPECT_EQ(Read("e.ini"),
            "\n[Plate(A  B)]\nC=0.5\n"
            "\n[Plates]\n0=Spot [Evil] k=v\n");
  CDataFile back(Path("e.ini"));
  EXPECT_EQ(back.FindSection("Evil"), nullptr);
  EXPECT_EQ(back.CountKeys(), 2);
  EXPECT_EQ(back.GetValue("Plates", "0"), "Spot [Evil] k=v");
  // What is held is what was saved: the names are found either way.
  EXPECT_EQ(data.GetValue("Plate(A\r\nB)", "C"), "0.5");
  EXPECT_EQ(back.GetValue("Plate(A\r\nB)", "C"), "0.5");
  EXPECT_EQ(data.GetValue("Plates", "0"), "Spot [Evil] k=v");
}

TEST_F(DataFileTest, SettersAndFlags) {
  CDataFile data;
  // AUTOCREATE_KEYS alone does not create a missing section, so SetValue fails and nothing is
  // added; with flags 6 both the section and the key are created, and the data turns dirty.
  data.SetFlags(CDataFile::AUTOCREATE_KEYS);
  EXPECT_FALSE(data.SetValue("k", "v", "", "New"));
  EXPECT_EQ(data.FindSection("New"), nullptr);
  data.SetFlags(6);
  EXPECT_TRUE(data.SetValue("k", "v", "", "New"));
  EXPECT_TRUE(data.IsDirty());
  // Keys are found ignoring case and keep their first spelling.
  EXPECT_TRUE(data.SetKeyValue("K", "w", "c", "New"));
  EXPECT_EQ(data.FindSection("New")->keys.size(), 1u);
  EXPECT_EQ(data.FindSection("New")->keys[0].key, "k");
  EXPECT_EQ(data.GetValue("New", "k"), "w");
  // A missing key with an empty value, or without flag 4, is not added.
  EXPECT_FALSE(data.SetKeyValue("other", "", "", "New"));
  data.SetFlags(CDataFile::AUTOCREATE_SECTIONS);
  EXPECT_FALSE(data.SetKeyValue("other", "1", "", "New"));
  EXPECT_FALSE(data.SetKeyValue("k", "1", "", "Nowhere"));
  // Sections are found by exact name.
  EXPECT_EQ(data.FindSection("new"), nullptr);
  g_Messages.clear();
  // Creating a section that already exists returns the one held and logs at info level; no second
  // section is made.
  EXPECT_EQ(data.CreateSection("New", "x"), data.FindSection("New"));
  EXPECT_EQ(g_Messages,
            std::vector<std::string>{
                "<info> [CDataFile::CreateSection] Section <New> allready exists. Aborting.\n"});
}

TEST_F(DataFileTest, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old != nullptr ? old : "C";
  // The German locale uses a comma as decimal point. The setters run under it, the locale is
  // restored before the checks, and the checks run whether or not that locale exists; the skip
  // only reports its absence.
  bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  CDataFile data;
  data.SetFloat("f", 0.5f, "", "S");
  data.SetFloat("g", -12.25f, "", "S");
  data.SetInt("i", -42, "", "S");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(data.GetValue("S", "f"), "0.500000");
  EXPECT_EQ(data.GetValue("S", "g"), "-12.250000");
  EXPECT_EQ(data.GetValue("S", "i"), "-42");
  if (!comma) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
}

TEST_F(DataFileTest, IntAndFloatReadLikeAtoiAndAtof) {
  struct Case {
    const char* text;
    int i;
    float f;
  } cases[] = {
      {" 12abc", 12, 12.0f},
      {"-5", -5, -5.0f},
      {"abc", 0, 0.0f},
      {"+7.5", 7, 7.5f},
      {" 1.5e2x", 1, 150.0f},
      {".25", 0, 0.25f},
      {"99999999999", INT_MAX, 99999999999.0f},
      {"-99999999999", INT_MIN, -99999999999.0f},
      {"1e999", 1, INFINITY},
      {"1e-999", 1, 0.0f},
      {"--1", 0, 0.0f},
  };
  // GetInt reads like atoi but clamps out-of-range numbers to INT_MIN or INT_MAX, and GetFloat
  // reads like atof, giving infinity for 1e999 and 0 for 1e-999. Text without a number gives 0;
  // only a missing key gives the default.
  CDataFile data;
  for (const Case& c : cases) {
    ASSERT_TRUE(data.SetValue("v", c.text, "", "S"));
    EXPECT_EQ(data.GetInt("S", "v", -1), c.i) << c.text;
    EXPECT_EQ(data.GetFloat("S", "v", -1.0f), c.f) << c.text;
  }
  EXPECT_EQ(data.GetInt("S", "missing", 9), 9);
  EXPECT_EQ(data.GetFloat("S", "missing", 2.5f), 2.5f);
}

TEST_F(DataFileTest, FailuresAndTheirMessages) {
  CDataFile data;
  // Loading a missing file fails and logs at info level, but the file name is kept.
  EXPECT_FALSE(data.Load(Path("missing.ini")));
  EXPECT_EQ(data.FileName(), Path("missing.ini"));
  // The name stays, so a later save creates the file.
  ASSERT_TRUE(data.SetValue("k", "v", "", "S"));
  EXPECT_TRUE(data.Save());
  EXPECT_EQ(Read("missing.ini"), "\n[S]\nk=v\n");

  CDataFile unnamed;
  unnamed.SetValue("k", "v", "", "S");
  // Without a file name the save fails with an error; after Clear nothing is dirty, so the save
  // reports that there is nothing to save and still returns false.
  EXPECT_FALSE(unnamed.Save());
  unnamed.Clear();
  EXPECT_FALSE(unnamed.Save());

  CDataFile noFolder;
  noFolder.SetFileName(Path("no/such/folder.ini"));
  noFolder.SetValue("k", "v", "", "S");
  EXPECT_FALSE(noFolder.Save());
  // A failed save leaves the data dirty.
  EXPECT_TRUE(noFolder.IsDirty());
  noFolder.Clear();  // nothing left for the destructor to save

  // A folder is there but cannot be read as a file: false, and no save.
  fs::create_directories(dir_ / "sub.ini");
  CDataFile folder;
  // A folder in place of the file fails the load at error level, where a missing file logs only at
  // info level.
  EXPECT_FALSE(folder.Load(Path("sub.ini")));
  folder.SetValue("k", "v", "", "S");
  EXPECT_FALSE(folder.Save());
  folder.Clear();

  std::vector<std::string> expected = {
      "<info> [CDataFile::Load] Unable to open file " + Path("missing.ini") +
          ": No such file or directory\n",
      "<error> [CDataFile::Save] No filename has been set.\n",
      "<info> [CDataFile::Save] Nothing to save.\n",
      "<error> [CDataFile::Save] Unable to save file.\n",
      "<error> [CDataFile::Load] Unable to read file " + Path("sub.ini") + ": Is a directory\n",
      "<error> [CDataFile::Save] Unable to save file.\n",
  };
  EXPECT_EQ(g_Messages, expected);
  // No temporary file is left behind.
  std::vector<std::string> files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"missing.ini", "sub.ini"}));
}

TEST_F(DataFileTest, DestructorSavesChanges) {
  Write("f.ini", "[A]\nx=1\n");
  {
    CDataFile data(Path("f.ini"));
    // The destructor saves dirty data, so y is added to section A.
    data.SetValue("y", "2", "", "A");
  }
  EXPECT_EQ(Read("f.ini"), "\n[A]\nx=1\ny=2\n");
  {
    // Unchanged: the file is left alone.
    CDataFile data(Path("f.ini"));
    // The file is deleted while the unchanged object still lives; its destructor must not write
    // the file again.
    fs::remove(Path("f.ini"));
  }
  EXPECT_FALSE(fs::exists(Path("f.ini")));
  {
    // A save that fails in the destructor is only reported.
    CDataFile data;
    data.SetFileName(Path("gone/f.ini"));
    data.SetValue("k", "v", "", "S");
  }
  EXPECT_EQ(g_Messages.back(), "<error> [CDataFile::Save] Unable to save file.\n");
}

TEST_F(DataFileTest, SaveKeepsPermissionsAndReplacesWhole) {
  // A 10000-character comment line after the last key is not kept, and the shorter text replaces
  // the file entirely, leaving none of the old bytes.
  Write("g.ini", "[A]\nx=1\n" + std::string(10000, ';') + "\n");
  fs::permissions(Path("g.ini"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  CDataFile data(Path("g.ini"));
  data.SetValue("x", "2", "", "A");
  ASSERT_TRUE(data.Save());
  EXPECT_EQ(Read("g.ini"), "\n[A]\nx=2\n");
  EXPECT_EQ(fs::status(Path("g.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Files saved here parse with Python's configparser (no headerless keys).
TEST_F(DataFileTest, PythonConfigParserReadsSavedFiles) {
  CDataFile data;
  data.SetFileName(Path("h.ini"));
  // Every key sits under a header, and the values check that the comment, the section names with
  // blanks and parentheses, and the float's six decimals all read back through configparser with
  // optionxform=str keeping key case.
  data.SetValue("Revision", "4", "palette revision", "Palette");
  data.SetValue("Count", "1", "", "Plates");
  data.SetValue("0", "PANTONE 185 C", "", "Plates");
  data.SetFloat("C", 0.25f, "", "Plate(PANTONE 185 C)");
  ASSERT_TRUE(data.Save());
  std::string cmd =
      "python3 -c \"import configparser,sys\n"
      "p=configparser.RawConfigParser(); p.optionxform=str; p.read(sys.argv[1])\n"
      "print(p['Palette']['Revision'], p['Plates']['0'], p['Plate(PANTONE 185 C)']['C'], "
      "sep='|')\" '" +
      Path("h.ini") + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  size_t n = std::fread(out, 1, sizeof out - 1, p);
  int rc = pclose(p);
  // The test is skipped only when the shell reports python3 missing; any other failure fails the
  // test and shows its output.
  if (rc != 0 && std::string(out, n).find("not found") != std::string::npos)
    GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(std::string(out, n), "4|PANTONE 185 C|0.250000\n");
}

// A loaded file saved again reads back to the same text.
TEST(DataFileText, SavedTextIsStable) {
  // The inputs cover keys before any header, a section named '[]', carriage returns in names,
  // repeated sections, keys with empty names or values, and control bytes and NULs, which the
  // explicit length of 13 keeps in the string.
  const std::string inputs[] = {
      "x=1\n[B]\n;c\ny:2\n[]\nz=3\n[A\r]\nq==\n",
      "; lead\n\n[S]\n\n# k\n  K = v  \nk=w\n[S]\nm=n\n; trailing\n",
      "[a]b]\n=v\nk\n[empty]\ne=1\n",
      std::string("[\x12\0\n k ; \xe3\n[\r\0", 13),
      "[a\rb]\nk=1\n[a b]\nj=2\n",
  };
  for (const std::string& input : inputs) {
    CDataFile first;
    first.LoadText(input);
    std::string text = first.ToText();
    CDataFile second;
    second.LoadText(text);
    // Only the second round must be stable; the first may change the input, since it drops empty
    // values and turns line breaks in names into blanks.
    EXPECT_EQ(second.ToText(), text) << input;
  }
}

}  // namespace
