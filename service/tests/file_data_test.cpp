// Caller-named paths confined to their folders, whole-file reads and writes
// for the Java side, and the image file listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/locks.h"
#include "service/file_data.h"
#include "service/path_confinement.h"
#include "service/server_state.h"
#include "service/tests/service_test_support.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh temporary folder `top`, holding the served folder `root`
// and, beside it, secret.txt: a file outside the served folder that the refusal cases try to
// reach.
class FileDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the folder, so the pattern must be a
    // writable array; the ASSERT stops the test before any path is built from a failed pattern.
    char pattern[] = "/tmp/velqor_filedata_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    root = (top / "served").string();
    fs::create_directories(root);
    Write(top / "secret.txt", "secret");
  }
  void TearDown() override { fs::remove_all(top); }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps every byte, such as the NUL in nul.txt, unchanged; the temporary stream
    // flushes and closes at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path top;
  std::string root;
};

// Accepted values may name parts that do not exist yet, while parent steps, absolute or
// drive-style values, the empty value and links resolving outside the folder must all throw
// PATH_REFUSED.
TEST_F(FileDataTest, RelativeValuesStayInsideTheirFolder) {
  fs::create_directories(fs::path(root) / "sub");
  fs::create_symlink(top, fs::path(root) / "out");
  fs::create_symlink(top / "secret.txt", fs::path(root) / "sub" / "link.xml");
  struct CASE {
    const char* value;
    bool accepted;
  } cases[] = {
      {"a.xml", true},
      {"sub/a.xml", true},
      {"sub\\a.xml", true},
      {"./sub/new/deeper.xml", true},  // parts that do not exist yet
      {"../secret.txt", false},
      {"sub/../../secret.txt", false},
      {"..", false},
      {"/etc/passwd", false},
      {"\\etc\\passwd", false},
      {"C:x", false},
      {"", false},
      {"out/secret.txt", false},  // a link to a folder outside
      {"sub/link.xml", false},    // a link to a file outside
      {"out", false},
  };
  for (const CASE& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(ConfineRelative(root, c.value)) << c.value;
    } else {
      EXPECT_THROW(ConfineRelative(root, c.value), PATH_REFUSED) << c.value;
    }
  }
  // A trailing separator on the root and a backslash in the value both normalise: root + "/" with
  // "sub\\a.xml" gives root + "/sub/a.xml".
  EXPECT_EQ(root + "/sub/a.xml", ConfineRelative(root + "/", "sub\\a.xml"));
  EXPECT_THROW(ConfineRelative("", "a.xml"), PATH_REFUSED);
  // ConfineFileName takes a bare name only: any separator is refused, while a plain name is joined
  // to the root.
  EXPECT_THROW(ConfineFileName(root, "sub/a.xml"), PATH_REFUSED);
  EXPECT_EQ(root + "/P1.jpg", ConfineFileName(root, "P1.jpg"));
}

TEST_F(FileDataTest, AbsolutePathsMustLieInAServedFolder) {
  // The empty root must match nothing, and the trailing slash on the other root is dropped, so the
  // root itself comes back as root without the slash.
  std::vector<std::string> roots = {"", root + "/"};
  EXPECT_EQ(root + "/x/a.txt", ConfineAbsolute(roots, root + "/x/a.txt"));
  EXPECT_EQ(root, ConfineAbsolute(roots, root + "/"));
  EXPECT_THROW(ConfineAbsolute(roots, (top / "secret.txt").string()), PATH_REFUSED);
  EXPECT_THROW(ConfineAbsolute(roots, root + "/../secret.txt"), PATH_REFUSED);
  // root + "x" starts with the same characters as root but is another folder, so a match must end
  // on a whole path part.
  EXPECT_THROW(ConfineAbsolute(roots, root + "x/a.txt"), PATH_REFUSED);  // a sibling folder
  EXPECT_THROW(ConfineAbsolute(roots, "served/a.txt"), PATH_REFUSED);
  EXPECT_THROW(ConfineAbsolute({}, root + "/a.txt"), PATH_REFUSED);
  // A root given through a link is matched in its resolved form too.
  fs::create_symlink(root, top / "alias");
  // Only the alias is given as a root, yet a path under its resolved target is accepted.
  EXPECT_EQ(root + "/a.txt", ConfineAbsolute({(top / "alias").string()}, root + "/a.txt"));
}

// readFileData gives an empty optional for an empty file, a missing file, a path outside the roots
// and a folder alike; non-empty content comes back byte for byte, NUL included.
TEST_F(FileDataTest, ReadsWholeFilesOrNothing) {
  std::vector<std::string> roots = {root};
  Write(fs::path(root) / "abc.txt", "abc");
  Write(fs::path(root) / "empty.txt", "");
  Write(fs::path(root) / "nul.txt", std::string("a\0b", 3));
  EXPECT_EQ("abc", readFileData(roots, root + "/abc.txt").value_or("?"));
  EXPECT_EQ(std::string("a\0b", 3), readFileData(roots, root + "/nul.txt").value_or("?"));
  EXPECT_FALSE(readFileData(roots, root + "/empty.txt"));
  EXPECT_FALSE(readFileData(roots, root + "/missing.txt"));
  EXPECT_FALSE(readFileData(roots, root + "/../secret.txt"));
  EXPECT_FALSE(readFileData(roots, (top / "secret.txt").string()));
  EXPECT_FALSE(readFileData(roots, root));  // a folder
}

TEST_F(FileDataTest, WritesFilesInsideServedFoldersOnly) {
  std::vector<std::string> roots = {root};
  writeFileData(roots, root + "/notes.xfdf", "<xfdf/>");
  EXPECT_EQ("<xfdf/>", Read(fs::path(root) / "notes.xfdf"));
  writeFileData(roots, root + "/notes.xfdf", "");  // emptied
  EXPECT_EQ("", Read(fs::path(root) / "notes.xfdf"));
  try {
    writeFileData(roots, root + "/nofolder/a.txt", "x");
    ADD_FAILURE() << "no error";
  } catch (const ERROR_OS& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("the path does not exist"))
        << error.what();
  }
  EXPECT_THROW(writeFileData(roots, root + "/../secret.txt", "x"), PATH_REFUSED);
  fs::create_symlink(top / "secret.txt", fs::path(root) / "link.txt");
  EXPECT_THROW(writeFileData(roots, root + "/link.txt", "x"), PATH_REFUSED);
  // The refused write through the link must leave the outside file untouched.
  EXPECT_EQ("secret", Read(top / "secret.txt"));
}

TEST_F(FileDataTest, ListsMatchingFilesAndMatchingFoldersInNameOrder) {
  fs::path base(root);
  for (const char* name : {"b.tif", "a.TIF", "c.eps", "x.tif/inner.tif", "x.tif/inner.eps",
                           "plain/hidden.tif", "y.tif/z.tif/deep.tif"})
    Write(base / name, "i");
  fs::create_symlink(top, base / "loop.tif");          // a link to a folder: not followed
  fs::create_symlink(base / "b.tif", base / "l.tif");  // a link to a file: not counted
  // Four files match "*.tif": a.TIF matches despite its case, and inner.tif and deep.tif are
  // reached because their folders match; plain/hidden.tif, l.tif and anything behind loop.tif are
  // not counted.
  EXPECT_EQ(4, countImageFiles(root, "*.tif"));
  std::vector<std::string> names;
  listImageFiles(root + "/", "*.tif", 4, [&](const std::string& n) { names.push_back(n); });
  EXPECT_EQ((std::vector<std::string>{"a.TIF", "b.tif", "x.tif/inner.tif", "y.tif/z.tif/deep.tif"}),
            names);
  // "*" walks every folder and counts only files.
  EXPECT_EQ(7, countImageFiles(root, "*"));
  names.clear();
  // The third argument caps how many names reach the callback: with 2, only the first two in name
  // order arrive.
  listImageFiles(root, "*", 2, [&](const std::string& n) { names.push_back(n); });
  EXPECT_EQ((std::vector<std::string>{"a.TIF", "b.tif"}), names);
  // A pattern holding a separator is refused, while a missing root counts zero rather than
  // throwing.
  EXPECT_THROW(countImageFiles(root, "../*"), PATH_REFUSED);
  EXPECT_THROW(countImageFiles(root, "sub/*.tif"), PATH_REFUSED);
  EXPECT_EQ(0, countImageFiles(root + "/missing", "*"));
}

// The preview folder lies inside the deployed web application: its files may
// be read and listed, but nothing may be written there by a caller.
TEST_F(FileDataTest, PreviewFolderIsReadButNeverWritten) {
  MODULE_FOLDER module("[Setup]\nHighresPath=" + root + "\nWebRootPath=" + top.string() +
                       "\nPreviewFolder=web\n");
  CRIT_SECTION lock;
  ServerState state(lock);
  state.Init(nullptr);
  // The preview folder is WebRootPath joined with PreviewFolder plus ".war".
  const std::string preview = (top / "web.war").string();
  ASSERT_EQ(preview, WideToAnsi(state.PreviewPath()));
  Write(fs::path(preview) / "P1.txt", "preview");

  // FileDataRoots includes the preview folder for reading; FileDataWriteRoots leaves it out, so
  // only the served folder takes writes.
  EXPECT_EQ("preview", readFileData(FileDataRoots(state), preview + "/P1.txt").value_or("?"));
  EXPECT_THROW(writeFileData(FileDataWriteRoots(state), preview + "/page.jsp", "<% x %>"),
               PATH_REFUSED);
  EXPECT_FALSE(fs::exists(fs::path(preview) / "page.jsp"));
  writeFileData(FileDataWriteRoots(state), root + "/notes.xfdf", "<xfdf/>");
  EXPECT_EQ("<xfdf/>", Read(fs::path(root) / "notes.xfdf"));
}

}  // namespace
