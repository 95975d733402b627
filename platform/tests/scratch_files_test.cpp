// Scratch files: exclusive creation with mode 0600 and the name pattern,
// positioned reads and writes beyond 4 GiB (sparse), total memory.
#include "platform/scratch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each test gets its own folder from mkdtemp, removed with its contents afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vq_scratch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(ScratchDir, CreatesPrivateUniqueFilesWithThePattern) {
  // With umask 0, no requested permission bits are masked off, so the 0600 checked below must come
  // from the creation itself; the old mask is restored at once.
  const mode_t old = umask(0);  // even a permissive umask gives 0600
  std::string a, b;
  const platform::FileHandle fa = platform::CreateScratchFile(dir_, "VW", ".tmp", &a);
  // A trailing slash on the folder must still give a single slash before the name, as the prefix
  // check below requires.
  const platform::FileHandle fb = platform::CreateScratchFile(dir_ + "/", "VW", ".tmp", &b);
  umask(old);
  ASSERT_NE(fa, platform::kInvalidFile);
  ASSERT_NE(fb, platform::kInvalidFile);
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    const std::string name = p.substr(p.rfind('/') + 1);
    EXPECT_EQ(name.substr(0, 2), "VW") << p;
    // Twelve characters: the two-character prefix, six more, then the four-character suffix, which
    // therefore starts at index 8.
    EXPECT_EQ(name.size(), 12u) << p;
    EXPECT_EQ(name.substr(8), ".tmp") << p;
    EXPECT_EQ(p.substr(0, dir_.size() + 1), dir_ + "/");
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  platform::CloseFile(fa);
  platform::CloseFile(fb);
}

TEST_F(ScratchDir, FailsInAMissingFolder) {
  // A failed creation must leave the caller's string as it was.
  std::string path = "unchanged";
  EXPECT_EQ(platform::CreateScratchFile(dir_ + "/missing", "VW", ".tmp", &path),
            platform::kInvalidFile);
  EXPECT_EQ(path, "unchanged");
}

TEST_F(ScratchDir, PositionedIoUsesSixtyFourBitOffsets) {
  std::string path;
  const platform::FileHandle f = platform::CreateScratchFile(dir_, "VW", ".tmp", &path);
  ASSERT_NE(f, platform::kInvalidFile);
  // Offset 4294979641, beyond what a 32-bit offset can hold.
  const int64_t far = (int64_t(1) << 32) + 12345;  // past 4 GiB: sparse on usual file systems
  const char text[] = "tile bytes";
  // sizeof text includes the terminator (11 bytes), so the bytes read back compare as a C string.
  ASSERT_EQ(platform::WriteAt(f, text, sizeof text, far), int64_t(sizeof text));
  ASSERT_EQ(platform::WriteAt(f, "ab", 2, 3), 2);
  char back[sizeof text] = {};
  ASSERT_EQ(platform::ReadAt(f, back, sizeof back, far), int64_t(sizeof back));
  EXPECT_STREQ(back, text);
  // The third byte stays zero, ending the two bytes read for EXPECT_STREQ.
  char two[3] = {};
  ASSERT_EQ(platform::ReadAt(f, two, 2, 3), 2);
  EXPECT_STREQ(two, "ab");
  // Past the end: a short count, not a failure.
  EXPECT_EQ(platform::ReadAt(f, back, sizeof back, far + 4), int64_t(sizeof text) - 4);
  platform::CloseFile(f);
  // The descriptor is closed, so the read must fail with -1.
  EXPECT_EQ(platform::ReadAt(f, back, 1, 0), -1);  // closed descriptor
}

TEST(TotalPhysicalMemory, IsKnownAndPlausible) {
  const int64_t total = platform::TotalPhysicalMemory();
  // A floor of 64 MiB (67108864 bytes) also rules out zero and negative results.
  EXPECT_GT(total, int64_t(64) << 20);
}

}  // namespace
