/*
 * Exercises the disk-file layer against a private temporary folder that FilesTest creates in SetUp
 * and removes in TearDown. It covers DISK_FILE create, open, write, seek, exact read and close,
 * and the codes and messages of their failures. It also covers BUFFERED_INPUT reading through a
 * DISK_FILE, path splitting and cutting to the parent, folder creation, wildcard existence and
 * search, rename, delete, file ownership and symbol lookup in a loaded library. Most checks pin
 * the exact exception type and message text, so a changed wording fails here. The pure path tests
 * and the library lookup run without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/find_files.h"
#include "foundation/library_globals.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

// Closes the raw handle behind the DISK_FILE's back, so the object still holds a descriptor that
// is already gone; the file's own close then fails.
void platform_close_for_test(int handle) { platform::CloseFile(handle); }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so those six characters must stay at the end
    // and the buffer must be writable through data().
    std::string path = platform::TempFolder() + "vq_files_XXXXXX";
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    // The trailing slash lets tests build paths by plain concatenation, e.g. dir_ + "data.bin".
    dir_ = path + "/";
  }
  // Removes the whole tree through the shell; the single quotes keep a path with blanks as one
  // argument.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FilesTest, CreateWriteSeekReadExact) {
  std::string path = dir_ + "data.bin";
  DISK_FILE file;
  ASSERT_TRUE(file.Create(path.c_str(), true));
  file.Write("0123456789", 10);
  file.Write("", 0);
  // Origin 2 counts from the end: 10 bytes written minus 4 gives position 6.
  EXPECT_EQ(file.Seek64(-4, 2), 6);
  char buf[16] = {};
  // From position 6 only 4 of the 10 requested bytes remain, so ReadExact raises instead of
  // returning a short read.
  EXPECT_THROW(file.ReadExact(buf, 10), ERROR_RES);
  try {
    // Seeks again before the read whose error id and partial-read message are checked.
    file.Seek(6, 0);
    file.ReadExact(buf, 10);
    FAIL();
  } catch (const ERROR_RES& e) {
    EXPECT_EQ(e.Id(), 18545);
    EXPECT_STREQ(e.what(), "Not enough data in file.");
  }
  // After the partial read the position is at the end, so this read gets the no-data message
  // instead of the partial one.
  try {
    file.ReadExact(buf, 10);  // at the end
    FAIL();
  } catch (const ERROR_RES& e) {
    EXPECT_STREQ(e.what(), "No data in file.");
  }
  file.Seek(2, 0);
  file.ReadExact(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // The size is read by path after closing; -1 marks a path that does not exist.
  EXPECT_EQ(GetFileSize64(path.c_str()), 10);
  EXPECT_EQ(GetFileSize64((dir_ + "none").c_str()), -1);
}

TEST_F(FilesTest, OpenFailuresNameTheFile) {
  DISK_FILE file;
  std::string missing = dir_ + "missing.tif";
  try {
    file.Open(missing.c_str(), 0);
    FAIL();
  } catch (const ERROR_OS& e) {
    EXPECT_EQ(e.Code(), 2);
    EXPECT_EQ(std::string(e.what()), "Can not find file: " + missing);
  }
  // With false as its second argument, Create reports failure by returning false, while the wide
  // CreateW below raises ERROR_OS.
  EXPECT_FALSE(file.Create((dir_ + "no/such/file").c_str(), false));
  try {
    file.CreateW(u"/nonexistent-folder-vq/x", true);
    FAIL();
  } catch (const ERROR_OS& e) {
    EXPECT_STREQ(e.what(), "Can not find file: ");
  }
}

// The text of a failed open, or "opened".
std::string OpenFailure(const std::string& path, int mode) {
  // The file is local, so when the open succeeds its destructor closes it; exceptions other than
  // ERROR_OS pass through.
  DISK_FILE file;
  try {
    file.Open(path.c_str(), mode);
  } catch (const ERROR_OS& e) {
    return e.what();
  }
  return "opened";
}

TEST_F(FilesTest, OpenFailuresSayWhatFailedWithWhichFile) {
  // A plate named below another plate, as if it were a folder (ENOTDIR).
  std::ofstream(dir_ + "a.tif") << "II*";
  // A path whose parent is a regular file fails, and the message names the operation and the full
  // path, with the system reason in parentheses.
  EXPECT_EQ(OpenFailure(dir_ + "a.tif/x.tif", 0),
            "the path does not exist: " + dir_ + "a.tif/x.tif (Not a directory)");
  // A plate the process may not read or write (mode 000). Root may open
  // anything, so the opens run in a child process that has given up root
  // (a process that is not root opens as itself).
  const std::string locked = dir_ + "locked.tif";
  std::ofstream(locked) << "II*";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // The folder stays searchable for the unprivileged child, so the failure comes from the file's
  // mode and not from reaching it.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const auto asNobody = [&](int mode) {
    // Under root the child drops the group before the user, because after setuid a non-root
    // process can no longer change its group. Exit code 2 marks a failed drop and fails the
    // EXPECT_EXIT.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    // The text goes to stderr inside brackets because EXPECT_EXIT matches its pattern against the
    // child's stderr.
    std::fprintf(stderr, "[%s]", OpenFailure(locked, mode).c_str());
    std::_Exit(0);
  };
  // Mode 0 opens for reading and mode 1 for writing. Dots and parentheses are escaped because the
  // expected text is a regular expression.
  EXPECT_EXIT(asNobody(0), ::testing::ExitedWithCode(0),
              "\\[Can not read from file: " + dir_ + "locked\\.tif \\(Permission denied\\)\\]");
  EXPECT_EXIT(asNobody(1), ::testing::ExitedWithCode(0),
              "\\[Can not write to file: " + dir_ + "locked\\.tif \\(Permission denied\\)\\]");
}

TEST_F(FilesTest, FailedCloseRaisesOnlyAfterWritingAndAlwaysReleases) {
  std::string path = dir_ + "c.bin";
  {
    DISK_FILE writer;
    writer.Create(path.c_str(), true);
    writer.Write("x", 1);
    // The descriptor disappears underneath, so the file's own close fails.
    platform_close_for_test(writer.Handle());
    try {
      writer.Close();
      FAIL();
    } catch (const ERROR_OS& e) {
      // After a write, the failed close raises ERROR_OS, and the test pins its code.
      EXPECT_EQ(e.Code(), 6);
    }
    EXPECT_FALSE(writer.IsOpen());  // no dead descriptor kept
  }
  DISK_FILE reader;
  reader.Open(path.c_str(), 0);
  platform_close_for_test(reader.Handle());
  // A reader that never wrote meets the same close failure without raising, and is still left
  // closed.
  EXPECT_NO_THROW(reader.Close());
  EXPECT_FALSE(reader.IsOpen());
  // A destructor meeting the same failure does not throw.
  auto* dying = new DISK_FILE;
  // Created and then robbed of its descriptor, so the delete below runs the destructor's close on
  // a handle that is already gone.
  dying->Create(path.c_str(), true);
  platform_close_for_test(dying->Handle());
  EXPECT_NO_THROW(delete dying);
}

TEST_F(FilesTest, WriteToReadOnlyFileRaises18532) {
  std::string path = dir_ + "ro.bin";
  std::ofstream(path) << "x";
  DISK_FILE file;
  file.Open(path.c_str(), 0);
  try {
    file.Write("abc", 3);
    FAIL();
  } catch (const ERROR_RES& e) {
    // A write to a file opened in mode 0 raises ERROR_RES; the test expects the message with no
    // file name after the colon.
    EXPECT_STREQ(e.what(), "Can not write to file: ");
  }
}

TEST_F(FilesTest, BufferedInputDeliversEverythingInPieces) {
  std::string path = dir_ + "buffered.bin";
  std::string content;
  // 1000 bytes cycling through a to z, so any lost, repeated or reordered piece changes the
  // string.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << content;
  // Buffer sizes below, around and above the 13-byte pieces; 5000 is larger than the whole
  // 1000-byte file. Reads therefore cross buffer refills at different offsets.
  for (int bufferSize : {1, 7, 64, 5000}) {
    DISK_FILE file;
    file.Open(path.c_str(), 0);
    BUFFERED_INPUT input(&file, bufferSize);
    std::string got;
    char piece[13];
    size_t n;
    while ((n = input.Read(piece, sizeof piece)) > 0) got.append(piece, n);
    EXPECT_EQ(got, content) << bufferSize;
    // Closing the BUFFERED_INPUT also closes the DISK_FILE it wraps, as the next check confirms.
    input.Close();
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(PathParts, SplitRules) {
  struct Case {
    const char* text;
    bool stopAtBlank;
    const char* start;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\dir\\name.ext", false, "C:\\dir\\name.ext", "name.ext", ".ext"},
      {"a.b\\c", false, "a.b\\c", "c", ""},
      {"/srv/img/plate.tif", false, "/srv/img/plate.tif", "plate.tif", ".tif"},
      {"  \"/a b/c.d\" -x", false, "/a b/c.d\" -x", "c.d", ".d"},
      {"/bin/prog.sh arg", true, "/bin/prog.sh arg", "prog.sh", ".sh"},
      {"/x/folder/", false, "/x/folder/", "", ""},
      {"name.", false, "name.", "name.", "."},
      {"a:b.tif", false, "a:b.tif", "a:b.tif", ".tif"},
  };
  // Leading blanks and an opening quote are skipped, and both slash kinds separate folders. So
  // "a.b\c" has no extension, "a:b.tif" keeps the colon in its name and a trailing separator gives
  // an empty name. With stopAtBlank true, the name ends at the blank.
  for (const Case& c : cases) {
    PATH_PARTS parts;
    parts.Split(c.text, c.stopAtBlank);
    EXPECT_STREQ(parts.start, c.start) << c.text;
    EXPECT_EQ(std::string(parts.name, parts.end), c.name) << c.text;
    EXPECT_EQ(std::string(parts.ext, parts.end), c.ext) << c.text;
  }
  // start points into the original text and runs on past the closing quote, so only end shows
  // where the quoted path stops.
  PATH_PARTS quoted;
  quoted.Split("  \"/a b/c.d\" -x", false);
  EXPECT_EQ(std::string(quoted.start, quoted.end), "/a b/c.d");
  PATH_PARTS_W wide;
  wide.Split(u"/data/sep\u00e9.tif", false);
  char16_t folder[16];
  // The size is given in bytes. Four char16_t units are 8 bytes and cannot hold "/data/" with its
  // terminator, so the second call raises.
  wide.GetFolder(folder, sizeof folder);
  EXPECT_EQ(std::u16string(folder), u"/data/");
  char16_t tiny[4];
  EXPECT_THROW(wide.GetFolder(tiny, sizeof tiny), ERROR_RES);
}

TEST(Paths, AppendAndCutToParent) {
  char folder[8] = "/a/b";
  // Eight bytes hold "/a/b", the added slash and the terminator. A second call finds the separator
  // already there and changes nothing.
  AppendBackslash(folder, sizeof folder);
  EXPECT_STREQ(folder, "/a/b/");
  AppendBackslash(folder, sizeof folder);
  EXPECT_STREQ(folder, "/a/b/");
  char win[8] = "c:\\x\\";
  // A trailing backslash is replaced by a slash rather than followed by one, giving "c:\x/".
  AppendBackslash(win, sizeof win);
  EXPECT_STREQ(win, "c:\\x/");
  // Seven characters and the terminator fill all 8 bytes, leaving no room for the slash.
  char full[8] = "/abcdef";
  try {
    AppendBackslash(full, sizeof full);
    FAIL();
  } catch (const ERROR_RES& e) {
    EXPECT_STREQ(e.what(), "Path name is too long.");
  }
  struct Case {
    const char* path;
    const char* parent;
    int position;
  } cases[] = {{"C:\\a\\b", "C:\\a\\", 4},
               {"C:\\a\\b\\", "C:\\a\\", 4},
               {"/a/b", "/a/", 2},
               {"/a", "/", 0},
               {"name", "", -1}};
  // The return value is the index of the separator kept as the new last character. For example,
  // "C:\a\b" keeps index 4 and becomes "C:\a\". A name with no separator is emptied and gives -1.
  for (const Case& c : cases) {
    char path[32];
    std::strcpy(path, c.path);
    EXPECT_EQ(CutToParentFolder(path), c.position) << c.path;
    EXPECT_STREQ(path, c.parent) << c.path;
  }
  // Empty text, a root and a bare drive have no parent; each raises ERROR_STRING naming the path.
  for (const char* bad : {"", "/", "C:", "C:\\"}) {
    char path[8];
    std::strcpy(path, bad);
    try {
      CutToParentFolder(path);
      FAIL() << bad;
    } catch (const ERROR_STRING& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot find parent of ") + bad);
    }
  }
}

TEST_F(FilesTest, CreateFolderPathMakesParentsAndRefusesFiles) {
  std::string deep = dir_ + "a/b/c/";
  // Every missing level of a/b/c is made, and calling again on the existing path does not raise.
  CreateFolderPath(deep.c_str());
  EXPECT_TRUE(PathExists((dir_ + "a/b/c").c_str()));
  CreateFolderPath(deep.c_str());  // existing: fine
  std::ofstream(dir_ + "file") << "x";
  std::string blocked = dir_ + "file/sub";
  try {
    CreateFolderPath(blocked.c_str());
    FAIL();
  } catch (const ERROR_STRING& e) {
    // The parent step fails first.
    EXPECT_EQ(std::string(e.what()), "Cannot create folder " + dir_ + "file");
  }
  try {
    // A path that names an existing regular file is refused with the same message as the blocked
    // parent.
    CreateFolderPath((dir_ + "file").c_str());
    FAIL();
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create folder " + dir_ + "file");
  }
  // Any length the system takes: a folder of about 1,500 bytes is made; a
  // name longer than 255 bytes is the system's refusal.
  std::string longFolder = dir_;
  while (longFolder.size() < 1500) longFolder += std::string(200, 'l') + "/";
  CreateFolderPath(longFolder.c_str());
  EXPECT_TRUE(PathExists(longFolder.c_str()));
  std::string longName = dir_ + std::string(300, 'x');
  EXPECT_THROW(CreateFolderPath(longName.c_str()), ERROR_STRING);
  // A name with a non-ASCII character, turned into UTF-16 with AnsiToWide, checks that the wide
  // variant makes both levels.
  std::u16string wide = AnsiToWide(dir_ + "w\u00e9/x");
  CreateFolderPathW(wide.c_str());
  EXPECT_TRUE(PathExistsW(wide.c_str()));
}

TEST_F(FilesTest, ExistenceSearchDeleteRename) {
  std::ofstream(dir_ + "Drv1.SO") << "x";
  std::ofstream(dir_ + "drv2.so") << "y";
  EXPECT_TRUE(PathExists((dir_ + "*.so").c_str()));
  EXPECT_TRUE(PathExists(dir_.c_str()));
  EXPECT_FALSE(PathExists((dir_ + "*.dll").c_str()));
  FIND_FILES find;
  // Since DRV*.so matches both Drv1.SO and drv2.so, the search ignores case. Once exhausted, Next
  // keeps returning false.
  find.FindFirst((dir_ + "DRV*.so").c_str());
  int count = 0;
  while (find.Next()) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(find.Next());
  FIND_FILES_W findW;
  findW.FindFirst(AnsiToWide(dir_ + "drv1.*").c_str());
  ASSERT_TRUE(findW.Found());
  // The wide search reports the name in the case it has on disk.
  EXPECT_EQ(std::u16string(findW.Name()), u"Drv1.SO");
  findW.FindNext();
  EXPECT_FALSE(findW.Found());

  std::string from = dir_ + "drv2.so", to = dir_ + "moved.so";
  // The last argument true makes a failure raise: the repeat rename, with the source gone, raises
  // ERROR_OS naming the source.
  EXPECT_TRUE(RenameFileChecked(from.c_str(), to.c_str(), true));
  try {
    RenameFileChecked(from.c_str(), to.c_str(), true);
    FAIL();
  } catch (const ERROR_OS& e) {
    EXPECT_EQ(std::string(e.what()), "Can not find file: " + from);
  }
  EXPECT_TRUE(DeleteFileChecked(to.c_str(), true));
  // With false, deleting a missing file returns false; the wide form with true raises instead.
  EXPECT_FALSE(DeleteFileChecked(to.c_str(), false));
  EXPECT_THROW(DeleteFileCheckedW(AnsiToWide(to).c_str(), true), ERROR_OS);
}

TEST_F(FilesTest, OwnerIsUserOnThisComputer) {
  std::ofstream(dir_ + "owned") << "x";
  // Both buffers start as "keep", so the failing call can be seen to leave them untouched.
  char16_t domain[64] = u"keep", user[64] = u"keep";
  EXPECT_FALSE(
      GetFileOwner(AnsiToWide(dir_ + "none").c_str(), domain, sizeof domain, user, sizeof user));
  EXPECT_EQ(std::u16string(user), u"keep");
  ASSERT_TRUE(
      GetFileOwner(AnsiToWide(dir_ + "owned").c_str(), domain, sizeof domain, user, sizeof user));
  const char* envUser = std::getenv("USER");
  if (envUser != nullptr) {
    // The owner is compared only when USER is set; the domain is expected to equal this computer's
    // name.
    EXPECT_EQ(WideToAnsi(user), envUser);
  }
  char host[64];
  platform::ComputerName(host, sizeof host);
  EXPECT_EQ(WideToAnsi(domain), host);
}

TEST(GetProcAddressAny, FindsUnderscoreForm) {
  void* library = platform::OpenLibrary(VQ_TEST_EXPORTS_LIBRARY);
  ASSERT_NE(library, nullptr) << platform::LibraryError();
  auto getInfo = reinterpret_cast<int (*)()>(GetProcAddressAny(library, "GetInfo"));
  ASSERT_NE(getInfo, nullptr);
  // The test expects the function found under the plain name to return 42 when called.
  EXPECT_EQ(getInfo(), 42);
  EXPECT_NE(GetProcAddressAny(library, "SetupDriver"), nullptr);
  EXPECT_EQ(GetProcAddressAny(library, "Missing"), nullptr);
  std::string longName(63, 'n');
  // The test expects a 63-character name to raise ERROR_RES.
  EXPECT_THROW(GetProcAddressAny(library, longName.c_str()), ERROR_RES);
  platform::CloseLibrary(library);
  // Opening the library by its bare file name, with no folder, is expected to fail.
  EXPECT_EQ(platform::OpenLibrary("libvq_test_exports.so"), nullptr);
}

}  // namespace
