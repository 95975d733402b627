// Plate file names read from inside a file stay in the master file's folder.
#include "imagefiles/sepsets/plate_path.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"

namespace {

TEST(PlatePath, NamesThatStayAndNamesThatLeave) {
  const char16_t* master = u"/jobs/a/pic.eps";
  struct Case {
    const char16_t* name;
    bool stays;
    const char16_t* path;  // PlatePathInFolder when it stays
  } cases[] = {
      {u"", true, u""},
      {u"pic.C", true, u"/jobs/a/pic.C"},
      {u"pic C.eps", true, u"/jobs/a/pic C.eps"},
      {u"HD:Jobs:pic.C", true, u"/jobs/a/HD:Jobs:pic.C"},  // ':' is part of a Linux name
      {u"/jobs/a/pic.M", true, u"/jobs/a/pic.M"},          // the master's own folder, written out
      {u"\\jobs\\a\\pic.Y", true, u"/jobs/a/pic.Y"},
      {u"../b/pic.C", false, nullptr},
      {u"..", false, nullptr},
      {u".", false, nullptr},
      {u"/etc/passwd", false, nullptr},
      {u"/jobs/a/../a/pic.C", false, nullptr},  // even when it would lead back
      {u"/jobs/a/sub/pic.C", false, nullptr},
      {u"sub/pic.C", false, nullptr},
      {u"..\\..\\secret.tif", false, nullptr},
      {u"C:\\jobs\\pic.C", false, nullptr},
      {u"/jobs/a/", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(PlateNameStaysInFolder(master, c.name), c.stays);
    if (c.stays) {
      EXPECT_EQ(PlatePathInFolder(master, c.name), c.path);
    } else {
      EXPECT_THROW(CheckPlateName(master, c.name), ERROR_STRING);
    }
  }
}

TEST(PlatePath, RefusalNamesTheNameAndTheMaster) {
  try {
    CheckPlateName(u"/jobs/pic.eps", u"../x.C");
    FAIL() << "not refused";
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ(e.what(), "Plate file name ../x.C leads outside the folder of /jobs/pic.eps");
  }
  // A master without a folder keeps its plates in the current folder.
  EXPECT_TRUE(PlateNameStaysInFolder(u"pic.eps", u"pic.C"));
  EXPECT_FALSE(PlateNameStaysInFolder(u"pic.eps", u"/pic.C"));
  EXPECT_EQ(PlatePathInFolder(u"pic.eps", u"pic.C"), u"pic.C");
}

}  // namespace
