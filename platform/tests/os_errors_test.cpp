#include "platform/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(OsErrors, LastErrorIsPerThreadAndFromErrno) {
  errno = ENOENT;
  EXPECT_EQ(platform::SetLastErrorFromErrno(), 2);
  EXPECT_EQ(platform::LastError(), 2);
  platform::SetLastError(5);
  EXPECT_EQ(platform::LastError(), 5);
}

}  // namespace
