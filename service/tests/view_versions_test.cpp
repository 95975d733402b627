// View versions: folder scans, page folders, sidecar redirects (confined to
// the image's folder tree), the listing and its failure texts.
#include "service/view_versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "metadata/merinth.h"

namespace fs = std::filesystem;

namespace {

class ViewVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder.
    char pattern[] = "/tmp/velqor_views_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "images");
    image = (root / "images" / "job.tif").string();
    Write(image, "image");
  }
  // Removes the whole temporary tree, including the version folders each test writes.
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& path, const std::string& text) {
    // Parent folders are created first, so any nested version path can be written in one call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // An image's versions live in <image folder>/.view/<image name>/<version number>.
  fs::path ViewFolder() const { return root / "images" / ".view" / "job.tif"; }

  // A sidecar written through Merinth: document size and margins, film
  // distortion and direction, identity, and optionally a used reference.
  static std::string Sidecar(const std::string& usedRef, const std::string& identity = "") {
    Merinth doc;
    MerDimDat dim;
    dim.vsize = 297.5;
    dim.hsize = 210.25;
    dim.margtop = 1.5;
    EXPECT_TRUE(doc.SetDimDat(dim));
    MerDimDatDigFilm film;
    film.vsize = dim.vsize;  // the two records share their size fields
    film.hsize = dim.hsize;
    // Cleared so the film distortion and direction below are part of the sidecar.
    film.filmFieldsAbsent = false;
    film.vdist = 1.01;
    film.hdist = 0.99;
    film.scanlinedirection = 2;
    EXPECT_TRUE(doc.SetDimDatDigFilm(film));
    // The identity and the used reference are written only when non-empty, so Sidecar("") carries
    // neither.
    if (!identity.empty()) {
      EXPECT_TRUE(doc.SetWendrax(identity));
    }
    if (!usedRef.empty()) {
      std::vector<MerUsedRef> refs{MerUsedRef(usedRef, "proof")};
      EXPECT_TRUE(doc.SetUsedRefs(refs));
    }
    return doc.GetXML();
  }

  fs::path root;
  std::string image;
};

TEST_F(ViewVersionsTest, SmallHelpers) {
  // The suffix comes first and is matched without regard to case.
  EXPECT_TRUE(endsWithNoCase(u".XML", u"a.xml"));
  // An empty suffix matches any text, but a suffix longer than the text and a null suffix do not.
  EXPECT_TRUE(endsWithNoCase(u"", u"a"));
  EXPECT_FALSE(endsWithNoCase(u".xml", u"ml"));
  EXPECT_FALSE(endsWithNoCase(nullptr, u"a"));
  struct {
    const char16_t* type;
    bool raster;
  } cases[] = {
      {u"TIFF", true}, {u"zrl", true}, {u"PqX2", true},  {u"pdf", false},
      {u"ti", false},  {u"", false},   {nullptr, false},
  };
  // The type is compared without regard to case; a prefix such as "ti" is not a raster type.
  for (const auto& c : cases) EXPECT_EQ(isRasterExtension(c.type), c.raster);
}

TEST_F(ViewVersionsTest, ScanFindsVersionsInOrderAndSkipsNonViews) {
  Write(ViewFolder() / "2" / "view.pqx", "v2");
  Write(ViewFolder() / "2" / "view.xml", Sidecar(""));
  Write(ViewFolder() / "10" / "a.jpg", "preview");
  Write(ViewFolder() / "10" / "b.XFDF", "notes");
  Write(ViewFolder() / "10" / "c.pqx", "v10");
  // "x1" is not a number, so that folder is not a version.
  Write(ViewFolder() / "x1" / "view.pqx", "not a version");
  ViewScan scan = scanViewVersions(image, {});
  ASSERT_EQ(scan.versions.size(), 2u);
  // Versions follow the folder names' order, so "10" sorts before "2".
  EXPECT_EQ(scan.versions[0].number, 10);  // name order: "10" before "2"
  // In a folder holding a jpg, an XFDF and a pqx, the pqx is the view file.
  EXPECT_EQ(fs::path(scan.versions[0].viewFile).filename(), "c.pqx");
  EXPECT_EQ(scan.versions[1].number, 2);
  EXPECT_FALSE(scan.pageMode);
  EXPECT_EQ(scan.redirects, 0);
}

TEST_F(ViewVersionsTest, PageFoldersSwitchPageMode) {
  // Numbered folders inside version 0 are page folders; their presence switches pageMode on.
  Write(ViewFolder() / "0" / "1" / "p1.pqx", "page 1");
  Write(ViewFolder() / "0" / "2" / "p2.pqx", "page 2");
  ViewScan scan = scanViewVersions(image, {});
  EXPECT_TRUE(scan.pageMode);
  ASSERT_EQ(scan.versions.size(), 1u);
  // The one version found has the first page's file as its view file.
  EXPECT_EQ(fs::path(scan.versions[0].viewFile).filename(), "p1.pqx");
}

TEST_F(ViewVersionsTest, SidecarRedirectIsFollowedInsideTheImageFolderOnly) {
  // The version folder holds only a sidecar naming another image.
  std::string other = (root / "images" / "other.tif").string();
  Write(other, "other");
  Write(fs::path(other).parent_path() / ".view" / "other.tif" / "1" / "o.pqx", "other view");
  Write(ViewFolder() / "1" / "redirect.xml", Sidecar("file://" + other));
  ViewScan scan = scanViewVersions(image, {});
  EXPECT_EQ(scan.redirects, 1);
  // After the redirect, the current path names the other image and its versions are listed.
  EXPECT_EQ(scan.currentPath, other);  // "file:///x" names /x
  ASSERT_EQ(scan.versions.size(), 1u);
  EXPECT_EQ(fs::path(scan.versions[0].viewFile).filename(), "o.pqx");
}

TEST_F(ViewVersionsTest, RedirectOutsideTheAllowedTreesFallsBackToTheName) {
  // A sidecar naming a file elsewhere: only its name is tried beside the image.
  fs::path outside = root / "elsewhere" / "secret.tif";
  Write(outside, "secret");
  Write(outside.parent_path() / ".view" / "secret.tif" / "1" / "s.pqx", "secret view");
  Write(ViewFolder() / "1" / "redirect.xml", Sidecar("file://" + outside.string()));
  ViewScan scan = scanViewVersions(image, {});
  // The target lies outside the image's folder tree, so it is not followed; its name alone is
  // tried beside the image, and no such file exists yet.
  EXPECT_EQ(scan.redirects, 0);
  EXPECT_TRUE(scan.versions.empty());

  // Allowed through HighresPath's tree.
  scan = scanViewVersions(image, {(root / "elsewhere").string() + "/"});
  EXPECT_EQ(scan.redirects, 1);
  ASSERT_EQ(scan.versions.size(), 1u);

  // The same name beside the image is taken.
  Write(root / "images" / "secret.tif", "copy");
  Write(root / "images" / ".view" / "secret.tif" / "3" / "c.pqx", "copy view");
  // Now a file of the same name lies beside the image, and its version 3 is found.
  scan = scanViewVersions(image, {});
  EXPECT_EQ(scan.currentPath, (root / "images" / "secret.tif").string());
  ASSERT_EQ(scan.versions.size(), 1u);
  EXPECT_EQ(scan.versions[0].number, 3);
}

TEST_F(ViewVersionsTest, RedirectsEndAfterTwo) {
  // a -> b -> c -> a: each image's version folder holds only a redirect.
  const char* names[] = {"job.tif", "b.tif", "c.tif"};
  for (int i = 0; i < 3; ++i) {
    fs::path file = root / "images" / names[i];
    if (i > 0) Write(file, "x");
    std::string next = (root / "images" / names[(i + 1) % 3]).string();
    // Each image's sidecar names the next image, so the references form the loop job -> b -> c ->
    // job.
    Write(root / "images" / ".view" / names[i] / "1" / "r.xml", Sidecar("file://" + next));
  }
  ViewScan scan = scanViewVersions(image, {});
  // The scan stops after two redirects, finding no view file anywhere on the way.
  EXPECT_EQ(scan.redirects, 2);
  EXPECT_TRUE(scan.versions.empty());
}

TEST_F(ViewVersionsTest, EscapedInstanceIdIsDecoded) {
  std::u16string named;
  ASSERT_TRUE(readViewFileXmp(AnsiToWide(image).c_str(),
                              Sidecar("file:///data/Caf%C3%A9%20one.tif").c_str(), named));
  EXPECT_EQ(WideToAnsi(named), "/data/Caf\xC3\xA9 one.tif");
  // A sidecar without a used reference gives false.
  EXPECT_FALSE(readViewFileXmp(AnsiToWide(image).c_str(), Sidecar("").c_str(), named));
}

TEST_F(ViewVersionsTest, GeometryOfASidecar) {
  ViewGeometry geometry;
  // Sizes and top margin come from the dimension record; distortion and direction come from the
  // film record.
  ASSERT_TRUE(readXmpGeometry(Sidecar("", "ID-7").c_str(), AnsiToWide(image).c_str(), &geometry));
  EXPECT_DOUBLE_EQ(geometry.vsize, 297.5);
  EXPECT_DOUBLE_EQ(geometry.hsize, 210.25);
  EXPECT_DOUBLE_EQ(geometry.vdist, 1.01);
  EXPECT_DOUBLE_EQ(geometry.hdist, 0.99);
  EXPECT_EQ(geometry.scanLineDirection, 2);
  EXPECT_DOUBLE_EQ(geometry.marginTop, 1.5);
  EXPECT_EQ(geometry.identity, "ID-7");
  // The sidecar holds no pages, so the count is 0.
  EXPECT_EQ(geometry.pageCount, 0);
}

std::string FailureOf(const std::u16string& file, const std::vector<std::string>& roots = {}) {
  try {
    viewSettingsReply(file, true, roots);
  } catch (const ERROR_STRING& error) {
    // The failure text is returned so tests compare it directly; a reply that does not throw gives
    // "(no failure)".
    return error.what();
  }
  return "(no failure)";
}

TEST_F(ViewVersionsTest, ReplyFailsAsThisSystemAnswers) {
  // An empty name and a missing file fail with the same text.
  EXPECT_EQ(FailureOf(u""), "The view server cannot access the selected file");
  EXPECT_EQ(FailureOf(AnsiToWide((root / "missing.tif").string())),
            "The view server cannot access the selected file");
  EXPECT_EQ(FailureOf(AnsiToWide(image)), "Failed to get file info from server");
  Write(ViewFolder() / "1" / "v.pqx", "v");
  // A version holding only a view file fails the same way as an image with no versions.
  EXPECT_EQ(FailureOf(AnsiToWide(image)), "Failed to get file info from server");
  // The message is XML-escaped and wrapped in a status of -1.
  EXPECT_EQ(viewSettingsFailure("a<b"),
            "<status><value>-1</value><message>Failed to retrieve image settings because: "
            "a&lt;b</message></status>");
}

TEST_F(ViewVersionsTest, ListingWithAnAnsweringQuery) {
  Write(ViewFolder() / "1" / "v.pqx", "v1");
  Write(ViewFolder() / "4" / "w.pqx", "v4");
  Write(ViewFolder() / "4" / "w.xml", Sidecar("", "ID"));
  Write(ViewFolder() / "4" / "w.pdf", "pdf");
  // Fixed times for the sidecar (its creation time may come from the
  // file system's birth time, so only the modification time is compared).
  struct utimbuf times {
    1700000000, 1700000000
  };
  // Only the modification time is fixed; the <mtm> check below depends on it alone.
  ASSERT_EQ(utime((ViewFolder() / "4" / "w.xml").c_str(), &times), 0);
  // The fourth argument answers a query for each path; this one answers true for every path.
  auto yes = [](const std::string&) { return true; };
  std::string all = viewSettingsReply(AnsiToWide(image), true, {}, yes);
  // Version 1 has no sidecar, so its entry holds only the path and the number.
  std::string v1 = "<vl><p>" + (ViewFolder() / "1" / "v.pqx").string() + "</p><v>1</v></vl>";
  EXPECT_NE(all.find("<status><value>0</value><imageid><main>" + v1), std::string::npos) << all;
  // Version 4's geometry is printed with six decimals, the margins not in the sidecar are 0, and
  // <g> names the version's pdf.
  EXPECT_NE(all.find("<vs>297.500000</vs><hs>210.250000</hs><vd>1.010000</vd><hd>0.990000</hd>"
                     "<sld>2</sld><mt>1.500000</mt><mb>0.000000</mb><ml>0.000000</ml>"
                     "<mr>0.000000</mr><g>" +
                     (ViewFolder() / "4" / "w.pdf").string() + "</g></vl>"),
            std::string::npos)
      << all;
  char when[32];
  time_t t = 1700000000;
  struct tm local {};
  // The expected time is formatted in local time, the same way the reply writes it.
  localtime_r(&t, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_NE(all.find(std::string("<mtm>") + when + "</mtm>"), std::string::npos) << all;

  // Without version support only the last version is listed.
  std::string last = viewSettingsReply(AnsiToWide(image), false, {}, yes);
  EXPECT_EQ(last.find(v1), std::string::npos);
  EXPECT_NE(last.find("<v>4</v>"), std::string::npos);
}

}  // namespace
