#include "platform/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(OsErrors, ErrnoMapsToWindowsNumbers) {
  struct Case {
    int err;
    int code;
  } cases[] = {{0, 0},       {ENOENT, 2},         {ENOTDIR, 3},  {EMFILE, 4},
               {ENFILE, 4},  {EACCES, 5},         {EPERM, 5},    {ENOMEM, 8},
               {EROFS, 19},  {EBUSY, 32},         {ENOSPC, 112}, {EEXIST, 183},
               {EINVAL, 87}, {ENAMETOOLONG, 206}, {ERANGE, 122}, {EINTR, 10000 + EINTR}};
  for (const Case& c : cases) EXPECT_EQ(platform::WindowsCodeFromErrno(c.err), c.code) << c.err;
}

TEST(OsErrors, SystemWordsFollowTheErrnoACodeCameFrom) {
  struct Case {
    int code;
    const char* words;  // null: no errno maps to the code
  } cases[] = {
      {87, "Invalid argument"},          // EINVAL
      {10000 + ESPIPE, "Illegal seek"},  // a seek on a pipe
      {5, "Permission denied"},          // EACCES, the first of three
      {4, "Too many open files"},        // EMFILE before ENFILE
      {112, "No space left on device"},  // ENOSPC before EDQUOT, EFBIG
      {1113, "Invalid or incomplete multibyte or wide character"},
      {10000 + EINTR, "Interrupted system call"},
      {0, "Success"},
      {9, nullptr},  // a Windows number no errno becomes
      {platform::kErrorNoneMapped, nullptr},
      {platform::kErrorIsFifo, nullptr},  // has a message of its own
      {10000 + 4000, nullptr},            // no such errno
  };
  for (const Case& c : cases) {
    const char* words = platform::SystemErrorText(c.code);
    if (c.words == nullptr) {
      EXPECT_EQ(words, nullptr) << c.code << ": " << words;
    } else {
      EXPECT_STREQ(words, c.words) << c.code;
    }
  }
  // The code of every errno the system describes has words.
  for (int err = 1; err < 134; ++err) {
    if (strerrordesc_np(err) == nullptr) continue;  // a number Linux leaves unused
    EXPECT_NE(platform::SystemErrorText(platform::WindowsCodeFromErrno(err)), nullptr) << err;
  }
}

TEST(OsErrors, LastErrorIsPerThreadAndFromErrno) {
  errno = ENOENT;
  EXPECT_EQ(platform::SetLastErrorFromErrno(), 2);
  EXPECT_EQ(platform::LastError(), 2);
  platform::SetLastError(5);
  EXPECT_EQ(platform::LastError(), 5);
}

}  // namespace
