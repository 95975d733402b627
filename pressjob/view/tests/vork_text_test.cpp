// Text conversion of the job view, and the velfs and QDS stand-ins it and the
// plug-in face rely on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "outside/qds/qds.h"
#include "outside/velfs/velfs.h"
#include "pressjob/view/tests/vork_fixture.h"
#include "pressjob/view/vork_text.h"

namespace {

// capacity is counted in char16_t units, and the result is read up to the first zero. For example,
// a capacity of 4 keeps 3 characters and the terminator.
std::u16string FromUtf8(const std::string& s, size_t capacity = 256) {
  std::vector<char16_t> out(capacity);
  vorkview::Utf8ToWide(s.data(), s.size(), out.data(), capacity);
  return out.data();
}

TEST(VorkText, Utf8WithWindows1252Fallback) {
  EXPECT_EQ(u"Cyan", FromUtf8("Cyan"));
  EXPECT_EQ(u"\u00e9t\u00e9", FromUtf8("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(u"\U0001F600", FromUtf8("\xF0\x9F\x98\x80"));
  // Bytes that are not UTF-8 read as Windows-1252.
  EXPECT_EQ(u"caf\u00e9 \u20ac", FromUtf8("caf\xE9 \x80"));
  // A lead byte without a continuation byte falls back to one Windows-1252 character, followed by
  // the next byte as usual.
  EXPECT_EQ(u"\u00c3(", FromUtf8("\xC3("));
  // Cut on whole characters: a surrogate pair never split.
  EXPECT_EQ(u"ab", FromUtf8("ab\xF0\x9F\x98\x80", 4));
  EXPECT_EQ(u"abc", FromUtf8("abcdef", 4));
}

TEST(VorkText, WideToUtf8NeverCuts) {
  char out[8];
  EXPECT_TRUE(vorkview::WideToUtf8(u"\u00e9\U0001F600", out, sizeof out));
  EXPECT_STREQ("\xC3\xA9\xF0\x9F\x98\x80", out);
  // 8 characters plus the terminator need 9 bytes. The call fails and leaves an empty string
  // rather than a prefix.
  EXPECT_FALSE(vorkview::WideToUtf8(u"abcdefgh", out, sizeof out));
  EXPECT_STREQ("", out);
  // An unpaired surrogate does not fail the conversion; it is written as a replacement sequence.
  EXPECT_TRUE(vorkview::WideToUtf8(u"a\xD800z", out, sizeof out));
  EXPECT_STREQ("a\xEF\xBF\xBDz", out);
}

TEST(Velfs, FullPathIsLexical) {
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // When the working folder is the root, an empty prefix avoids expecting a doubled slash.
  const std::string here = std::string(cwd) == "/" ? "" : cwd;
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"/a/b/../c/./d.vrk", "/a/c/d.vrk"},
      {"//a///b/", "/a/b"},
      {"/..", "/"},
      {"job.vrk", here + "/job.vrk"},
      {"./x/../job.vrk", here + "/job.vrk"},
  };
  char out[1024];
  for (const Case& c : cases) {
    ASSERT_GT(GetFullPathName_utf8(c.in, out, sizeof out), 0) << c.in;
    EXPECT_EQ(c.out, out) << c.in;
  }
  EXPECT_EQ(0, GetFullPathName_utf8("", out, sizeof out));
  // "/abcdef" needs 8 bytes with its terminator. With 7 the call returns 0 instead of truncating,
  // and with 8 it returns the length, 7.
  EXPECT_EQ(0, GetFullPathName_utf8("/abcdef", out, 7));  // never truncated
  EXPECT_EQ(7, GetFullPathName_utf8("/abcdef", out, 8));
  EXPECT_EQ(nullptr, fopen_utf8("", "rb"));
}

TEST(Qds, FindsRegularFilesOnly) {
  vorkviewtest::TempFiles files;
  const std::string path = files.Write("x");
  char out[4096];
  EXPECT_EQ(1, QDS_find_file(out, path.c_str(), 0, sizeof out));
  char resolved[4096];
  ASSERT_NE(nullptr, realpath(path.c_str(), resolved));
  EXPECT_STREQ(resolved, out);
  EXPECT_EQ(0, QDS_find_file(out, (path + ".none").c_str(), 0, sizeof out));
  // A folder exists but is not a regular file, so it gives 0.
  EXPECT_EQ(0, QDS_find_file(out, ::testing::TempDir().c_str(), 0, sizeof out));  // a folder
  // A 4-byte buffer cannot hold the resolved path, so the call returns 0 and leaves an empty
  // string.
  EXPECT_EQ(0, QDS_find_file(out, path.c_str(), 0, 4));                           // too small
  EXPECT_STREQ("", out);
}

}  // namespace
