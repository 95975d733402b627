// PendingFile in both of its forms (unnamed where the file system allows,
// named "<final>.XXXXXX" elsewhere): nothing under the final name until
// Publish, an existing file replaced, nothing left by Discard, the seal and
// withdrawal of a file of a set, the mode of a plain new file under the
// umask, the system's reason for a failure, and the temporary name an
// unnamed file is sealed under.
#include "drivers/common/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/pending_name.h"
#include "foundation/tests/test_folder.h"

namespace {

using driverfiles::PendingFile;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PendingFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { PendingFile::AllowUnnamedForTests(GetParam()); }
  void TearDown() override { PendingFile::AllowUnnamedForTests(true); }
  TEST_FOLDER m_Folder;
};

}  // namespace

TEST_P(PendingFileTest, PublishedWholeOrNotAtAll) {
  const std::string final = m_Folder / "plate.jpg";
  {
    std::ofstream(final) << "old";
    PendingFile file;
    std::string reason;
    ASSERT_TRUE(file.Create(final, &reason)) << reason;
    ASSERT_EQ(write(file.Fd(), "new", 3), 3);
    // Until published the final name keeps the old file; only the named
    // form shows a temporary name meanwhile.
    EXPECT_EQ(Read(final), "old");
    EXPECT_EQ(Entries(m_Folder.Path()).size(), GetParam() ? 1u : 2u);
    ASSERT_TRUE(file.Publish(&reason)) << reason;
    EXPECT_EQ(Read(final), "new");
    EXPECT_EQ(Entries(m_Folder.Path()), std::vector<std::string>{"plate.jpg"});
  }
  {
    PendingFile file;
    ASSERT_TRUE(file.Create(m_Folder / "given-up.jpg", nullptr));
    ASSERT_EQ(write(file.Fd(), "x", 1), 1);
    PendingFile moved(std::move(file));  // the moved-from one owns nothing
    file.Discard();
    EXPECT_EQ(Entries(m_Folder.Path()).size(), GetParam() ? 1u : 2u);
  }  // discarded
  EXPECT_EQ(Entries(m_Folder.Path()), std::vector<std::string>{"plate.jpg"});
}

// Sealed: closed under a temporary name, the final name untouched; then
// published; a withdrawn file leaves its final name only while that name
// still names it; a final name that is a folder is refused at the seal.
TEST_P(PendingFileTest, SealPublishAndWithdraw) {
  const std::string final = m_Folder / "set_1.zrl";
  std::ofstream(final) << "old";
  PendingFile file;
  std::string reason;
  ASSERT_TRUE(file.Create(final, &reason)) << reason;
  ASSERT_EQ(write(file.Fd(), "new", 3), 3);
  ASSERT_TRUE(file.Seal(&reason)) << reason;
  EXPECT_EQ(file.Fd(), -1);
  EXPECT_EQ(Read(final), "old");
  EXPECT_EQ(Entries(m_Folder.Path()).size(), 2u);  // sealed: a temporary name in both forms
  ASSERT_TRUE(file.Publish(&reason)) << reason;
  EXPECT_EQ(Read(final), "new");
  EXPECT_EQ(Entries(m_Folder.Path()), std::vector<std::string>{"set_1.zrl"});
  file.Withdraw();
  EXPECT_EQ(Entries(m_Folder.Path()), std::vector<std::string>{});

  // Another writer's file put under the name since stays.
  PendingFile second;
  ASSERT_TRUE(second.Create(final, &reason)) << reason;
  ASSERT_TRUE(second.Publish(&reason)) << reason;
  std::ofstream(m_Folder / "other") << "other";
  ASSERT_EQ(std::rename((m_Folder / "other").c_str(), final.c_str()), 0);
  second.Withdraw();
  EXPECT_EQ(Read(final), "other");

  // A folder of the final name: refused before any name is given.
  ASSERT_EQ(mkdir((m_Folder / "set_2.zrl").c_str(), 0755), 0);
  PendingFile third;
  ASSERT_TRUE(third.Create(m_Folder / "set_2.zrl", &reason)) << reason;
  EXPECT_FALSE(third.Seal(&reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_EQ(Entries(m_Folder.Path()), (std::vector<std::string>{"set_1.zrl", "set_2.zrl"}));
}

TEST_P(PendingFileTest, ModeIsAPlainNewFilesUnderTheUmask) {
  const mode_t previous = umask(027);
  PendingFile file;
  ASSERT_TRUE(file.Create(m_Folder / "a.zrl", nullptr));
  // A writer that opens the file by its path reaches the same file.
  FILE* stream = std::fopen(file.WritePath().c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  std::fputs("abc", stream);
  std::fclose(stream);
  ASSERT_TRUE(file.Publish(nullptr));
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat((m_Folder / "a.zrl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(Read(m_Folder / "a.zrl"), "abc");
}

TEST_P(PendingFileTest, FailuresGiveTheSystemsReason) {
  PendingFile file;
  std::string reason;
  EXPECT_FALSE(file.Create(m_Folder / "no/such/folder.png", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(file.Publish(&reason));
  EXPECT_EQ(reason, "Bad file descriptor");
}

INSTANTIATE_TEST_SUITE_P(Forms, PendingFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

// A sealed unnamed file takes the temporary name its inode gives, the next
// one when that is taken; only a file whose inode gives its name is known
// as a sealed file of its final name: a user's "set_1.zrl.backup", a copy
// of the sealed file under its name, or a name of another final name's
// length do not count.
TEST(PendingFileNames, ASealedFileIsKnownByItsName) {
  TEST_FOLDER folder;
  const std::string final = folder / "set_1.zrl";
  struct stat info {};
  auto inodeOf = [&](const std::string& path) {
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return uint64_t(info.st_ino);
  };
  // Sealed twice: the second file finds its first name taken by a file put
  // there by hand.
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "first name taken" : "first name free");
    PendingFile file;
    std::string reason;
    ASSERT_TRUE(file.Create(final, &reason)) << reason;
    struct stat opened {};
    ASSERT_EQ(fstat(file.Fd(), &opened), 0);
    const std::string first = final + "." + driverfiles::PendingSuffix(opened.st_ino, 0);
    if (taken) std::ofstream(first) << "restored";
    ASSERT_TRUE(file.Seal(&reason)) << reason;
    std::vector<std::string> sealed;
    for (const std::string& name : Entries(folder.Path()))
      if (name.rfind("set_1.zrl.", 0) == 0 &&
          (!taken || name != first.substr(folder.Path().size())))
        sealed.push_back(name);
    ASSERT_EQ(sealed.size(), 1u);
    const std::string& name = sealed.front();
    EXPECT_EQ(name.size(), std::string("set_1.zrl.XXXXXX").size()) << name;
    EXPECT_EQ(driverfiles::PendingFinalName(name, inodeOf(folder / name)), "set_1.zrl") << name;
    if (taken) {
      const std::string restored = first.substr(folder.Path().size());
      EXPECT_EQ(driverfiles::PendingFinalName(restored, inodeOf(first)), "") << restored;
      std::filesystem::remove(first);
    } else {
      EXPECT_EQ(name, first.substr(folder.Path().size()));
    }
    // The same name on a copy (another inode) is nobody's sealed file.
    std::filesystem::copy_file(folder / name, folder / "copy");
    std::filesystem::rename(folder / "copy", folder / name);
    EXPECT_EQ(driverfiles::PendingFinalName(name, inodeOf(folder / name)), "") << name;
    std::filesystem::remove(folder / name);
  }
  std::ofstream(folder / "set_1.zrl.backup") << "user's";
  EXPECT_EQ(driverfiles::PendingFinalName("set_1.zrl.backup", inodeOf(folder / "set_1.zrl.backup")),
            "");
  for (const char* name : {"", ".", "abcdef", ".abcdef", "set_1.zrlabcdefg", "set_1.zrl.abcdefg"})
    EXPECT_EQ(driverfiles::PendingFinalName(name, 12345), "") << name;
  const std::string code = driverfiles::PendingSuffix(12345, 1);
  EXPECT_EQ(driverfiles::PendingFinalName("a." + code, 12345), "a");
  EXPECT_EQ(driverfiles::PendingFinalName("a." + code, 12346), "");
}
