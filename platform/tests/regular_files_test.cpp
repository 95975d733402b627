// Only regular files are opened: a FIFO, a link to one, a device, a socket
// and a folder are refused at once with the code that says what they are,
// also when one is put in place of a regular file between the look at the
// path and the open; a regular file's descriptor blocks as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/os_errors.h"
#include "platform/regular_stream.h"
#include "platform/safe_files.h"
#include "platform/tests/special_files.h"

namespace {

class RegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vq_regular_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    platform::SetOpenFileTestHook(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(RegularFiles, EverythingElseIsRefusedAtOnce) {
  const auto files = specialfiles::MakeSpecialFiles(dir_);
  specialfiles::FifoWatchdog watchdog(specialfiles::FifosOf(files));
  for (const auto& file : files) {
    EXPECT_EQ(platform::NotRegularFileError(file.path.c_str()), file.code) << file.path;
    for (int access : {0, 1, 2}) {
      platform::SetLastError(0);
      const platform::FileHandle handle = platform::OpenFile(file.path.c_str(), access);
      EXPECT_EQ(handle, platform::kInvalidFile) << file.path << " access " << access;
      if (handle != platform::kInvalidFile) platform::CloseFile(handle);
      EXPECT_EQ(platform::LastError(), file.code) << file.path << " access " << access;
    }
    std::string data;
    EXPECT_EQ(platform::ReadWholeFile(file.path.c_str(), 1000, &data),
              platform::ReadResult::kFailed)
        << file.path;
    EXPECT_EQ(platform::LastError(), file.code) << file.path;
  }
  EXPECT_FALSE(watchdog.Fired());
}

// The stream opener's refusals carry their own code, whatever errno held
// before (a FIFO, device or folder: EINVAL; a missing file: ENOENT; a
// socket, which the open itself refuses: ENXIO).
TEST_F(RegularFiles, TheStreamOpenerSetsItsOwnCode) {
  auto files = specialfiles::MakeSpecialFiles(dir_);
  ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0700), 0);
  specialfiles::FifoWatchdog watchdog(specialfiles::FifosOf(files));
  std::vector<std::pair<std::string, int>> cases{{dir_ + "folder", EINVAL},
                                                 {dir_ + "missing", ENOENT}};
  for (const auto& file : files)
    cases.emplace_back(file.path, file.path == dir_ + "socket.tif" ? ENXIO : EINVAL);
  for (const auto& [path, code] : cases) {
    for (int before : {0, ENOENT, EAGAIN, EINVAL}) {
      if (before == code) continue;
      errno = before;
      std::FILE* stream = platform::OpenRegularStream(path.c_str());
      EXPECT_EQ(stream, nullptr) << path;
      if (stream != nullptr) std::fclose(stream);
      EXPECT_EQ(errno, code) << path << " after errno " << before;
    }
  }
  EXPECT_FALSE(watchdog.Fired());
}

TEST_F(RegularFiles, ARegularFileOpensBlocking) {
  const std::string path = dir_ + "plain.tif";
  const std::string link = dir_ + "plain_link.tif";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("II*\0", out);
  std::fclose(out);
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  for (const std::string& name : {path, link}) {
    EXPECT_EQ(platform::NotRegularFileError(name.c_str()), 0);
    const platform::FileHandle handle = platform::OpenFile(name.c_str(), 2);
    ASSERT_NE(handle, platform::kInvalidFile) << name;
    EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_EQ(fcntl(handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << name;
    EXPECT_TRUE(platform::CloseFile(handle));
  }
  // Nothing there: the open's own code.
  EXPECT_EQ(platform::NotRegularFileError((dir_ + "missing").c_str()), 0);
  EXPECT_EQ(platform::OpenFile((dir_ + "missing").c_str(), 0), platform::kInvalidFile);
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

// The race the look at the path cannot see: the regular file it saw is
// renamed away and a FIFO (or a socket) takes its name before the open.
std::string s_Swap;
void SwapInPlace(const char* path) {
  if (!s_Swap.empty()) std::rename(s_Swap.c_str(), path);
}

TEST_F(RegularFiles, AFileSwappedAfterTheLookIsRefused) {
  const auto files = specialfiles::MakeSpecialFiles(dir_);
  specialfiles::FifoWatchdog watchdog({dir_ + "plain.tif"});
  platform::SetOpenFileTestHook(&SwapInPlace);
  const std::string path = dir_ + "plain.tif";
  struct Case {
    const char* source;
    int code;
  } cases[] = {{"pipe.tif", platform::kErrorIsFifo}, {"socket.tif", platform::kErrorIsSocket}};
  for (const Case& c : cases) {
    for (int access : {0, 1}) {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fclose(out);
      // A fresh one of the kind for every open (the rename moves it).
      const std::string source = dir_ + "swap_" + c.source;
      if (c.code == platform::kErrorIsFifo) {
        ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(std::rename((dir_ + c.source).c_str(), source.c_str()), 0);
      }
      s_Swap = source;
      const platform::FileHandle handle = platform::OpenFile(path.c_str(), access);
      EXPECT_EQ(handle, platform::kInvalidFile) << c.source << " access " << access;
      if (handle != platform::kInvalidFile) platform::CloseFile(handle);
      EXPECT_EQ(platform::LastError(), c.code) << c.source << " access " << access;
      // The socket goes back for its second round.
      if (c.code == platform::kErrorIsSocket) std::rename(path.c_str(), (dir_ + c.source).c_str());
      std::remove(path.c_str());
    }
  }
  s_Swap.clear();
  EXPECT_FALSE(watchdog.Fired());
  (void)files;
}

}  // namespace
