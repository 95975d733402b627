// Folder listings kept while the folder provably did not change: a quiet
// folder is read once, any change to its names (or a folder switched under
// the path) is read again, a folder changed within the clock's slack is
// read every time, and a filter runs once per reading of the folder.
#include "platform/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int64_t Later() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (int64_t(now.tv_sec) + 10) * 1'000'000'000 + now.tv_nsec;
}

class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velqor-listing-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    platform::ForgetFolderListings();
  }
  void TearDown() override {
    platform::SetListingClock(nullptr);
    platform::ForgetFolderListings();
    (void)std::system(("rm -rf " + root).c_str());
  }
  void Touch(const std::string& name) { std::ofstream(root + "/" + name) << "x"; }
  // The listing and how many times the folder was read for it.
  std::pair<std::string, int> List(const std::string& pattern,
                                   const platform::NameFilter& filter = {}) {
    const uint64_t before = platform::FolderReads();
    std::string names;
    for (const std::string& name : platform::ListFolder((root + "/" + pattern).c_str(), filter))
      names += (names.empty() ? "" : " ") + name;
    return {names, int(platform::FolderReads() - before)};
  }
  std::string root;
};

TEST_F(FolderListingTest, AQuietFolderIsReadOnceAndEveryChangeOfItsNamesAgain) {
  Touch("job_100.tif"), Touch("job_116.tif"), Touch("other.tif");
  // The folder's last change lies well behind the listing's clock.
  platform::SetListingClock(Later);
  EXPECT_EQ(List("job_*.tif"), std::make_pair(std::string("job_100.tif job_116.tif"), 1));
  EXPECT_EQ(List("job_*.tif"), std::make_pair(std::string("job_100.tif job_116.tif"), 0));
  Touch("job_123.tif");
  EXPECT_EQ(List("job_*.tif").second, 1);
  ASSERT_EQ(std::rename((root + "/job_123.tif").c_str(), (root + "/JOB_130.tif").c_str()), 0);
  EXPECT_EQ(List("job_*.tif"),
            std::make_pair(std::string("JOB_130.tif job_100.tif job_116.tif"), 1));
  ASSERT_EQ(unlink((root + "/job_100.tif").c_str()), 0);
  EXPECT_EQ(List("job_*.tif"), std::make_pair(std::string("JOB_130.tif job_116.tif"), 1));
  EXPECT_EQ(List("job_*.tif").second, 0);
}

TEST_F(FolderListingTest, AFolderSwitchedUnderThePathIsReadAgain) {
  ASSERT_EQ(mkdir((root + "/v0").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/v1").c_str(), 0755), 0);
  Touch("v0/a_1.tif"), Touch("v1/a_2.tif");
  ASSERT_EQ(symlink("v0", (root + "/job").c_str()), 0);
  platform::SetListingClock(Later);
  EXPECT_EQ(List("job/a_*.tif"), std::make_pair(std::string("a_1.tif"), 1));
  ASSERT_EQ(symlink("v1", (root + "/job.new").c_str()), 0);
  ASSERT_EQ(std::rename((root + "/job.new").c_str(), (root + "/job").c_str()), 0);
  EXPECT_EQ(List("job/a_*.tif"), std::make_pair(std::string("a_2.tif"), 1));
}

// A listing made within the slack of the folder's last change is not
// trusted: a second change in the same tick would leave the folder's times
// as they are.
TEST_F(FolderListingTest, AFolderChangedJustBeforeItsListingIsReadEveryTime) {
  Touch("a_1.tif");
  EXPECT_EQ(List("a_*.tif").second, 1);
  EXPECT_EQ(List("a_*.tif").second, 1);
}

TEST_F(FolderListingTest, AFilterRunsOncePerReadingAndWildcardsCanBeEscaped) {
  Touch("a[1]?_100.tif"), Touch("a[1]?_x.tif"), Touch("a1x_100.tif");
  platform::SetListingClock(Later);
  int calls = 0;
  platform::NameFilter numbers{"numbers", [&calls](const std::string& name) {
                                 ++calls;
                                 return name.find("_1") != std::string::npos;
                               }};
  const std::string pattern = platform::EscapeWildcards("a[1]?_") + "*";
  EXPECT_EQ(List(pattern, numbers).first, "a[1]?_100.tif");
  EXPECT_EQ(List(pattern, numbers).first, "a[1]?_100.tif");
  EXPECT_EQ(calls, 2);  // the two names of one reading, once
  EXPECT_EQ(List(pattern).first, "a[1]?_100.tif a[1]?_x.tif");
  EXPECT_EQ(List("a?x_*").first, "a1x_100.tif");
}

TEST_F(FolderListingTest, AMissingFolderListsNothing) { EXPECT_EQ(List("none/a_*").first, ""); }

}  // namespace
