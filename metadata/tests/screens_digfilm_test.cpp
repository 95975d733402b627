// Screens, dot-gain curves and digital-film metadata, through packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/merinth.h"
#include "metadata/tests/merinth_test_util.h"

using merinth_test::FromPacket;
using merinth_test::Reparsed;

namespace {

// Each of the nine dot-gain strings carries the tag, so two screens built with different tags
// never compare equal. Gamma is always "1.8", so Gammas() cannot tell these screens apart. Without
// screening, the screening fields keep their defaults (frequency 0, empty dotshape), which is what
// the round-trip test checks for "b".
MerScreen Screen(const std::string& tag, bool screening) {
  MerScreen s;
  s.singlepressDGC = tag + "-single";
  s.autoplateDGCreq = tag + "-apreq";
  s.autoplateDGCLW = tag + "-aplw";
  s.autoplateDGCCT = tag + "-apct";
  s.autopressDGCreq = tag + "-apressreq";
  s.autopressDGCLW = tag + "-apresslw";
  s.autopressDGCCT = tag + "-apressct";
  s.totalDGCCT = tag + "-tct";
  s.totalDGCLW = tag + "-tlw";
  s.gamma = "1.8";
  s.usedrefs = "refs";
  if (screening) {
    s.hasScreening = true;
    s.frequencyreq = 150;
    s.frequency = 149.5;
    s.anglereq = 45;
    s.angle = 44.99;
    s.dotshapereq = "round";
    s.dotshape = "ellipse";
  }
  return s;
}

// A screen item's fields as packet text; `without` names one field left out.
std::string ScreenItem(const std::string& tag, const std::string& without = "") {
  // Every field written gets the tag as its value, so a screen read back has gamma equal to its
  // tag; that is how Gammas() names which items were read. Total DGC and screening fields are
  // never written. The default `without` of "" matches no field, so all nine appear.
  std::string out = "<rdf:li rdf:parseType=\"Resource\">";
  for (const char* f :
       {"singlepressDGC", "autoplateDGCreq", "autoplateDGCLW", "autoplateDGCCT", "autopressDGCreq",
        "autopressDGCLW", "autopressDGCCT", "gamma", "usedrefs"}) {
    // `without` is a std::string, so `!=` compares text with the field name, not pointers.
    if (without != f) out += std::string("<qzScreen:") + f + ">" + tag + "</qzScreen:" + f + ">";
  }
  return out + "</rdf:li>";
}

// One element of the screenContainer Seq, holding its screens as a Bag; Containers() below wraps
// such elements, FlatList() gives the Bag outside any container.
std::string Container(const std::string& items) {
  return "<rdf:li rdf:parseType=\"Resource\"><qzScreenL:screens><rdf:Bag>" + items +
         "</rdf:Bag></qzScreenL:screens></rdf:li>";
}

std::string Containers(const std::string& containers) {
  return "<qzScreenC:screenContainer><rdf:Seq>" + containers +
         "</rdf:Seq></qzScreenC:screenContainer>";
}

std::string FlatList(const std::string& items) {
  return "<qzScreenL:screens><rdf:Bag>" + items + "</rdf:Bag></qzScreenL:screens>";
}

// With withValues false the values element is absent, which the reader treats differently from
// present but empty values text.
std::string Dgc(const std::string& name, const std::string& values, bool withValues = true) {
  return "<rdf:li rdf:parseType=\"Resource\"><qzDGC:name>" + name + "</qzDGC:name>" +
         (withValues ? "<qzDGC:values>" + values + "</qzDGC:values>" : "") + "</rdf:li>";
}

// Collects gammas in order, so a test can compare which screens were read as one vector.
std::vector<std::string> Gammas(const std::vector<MerScreen>& screens) {
  std::vector<std::string> out;
  for (const auto& s : screens) out.push_back(s.gamma);
  return out;
}

}  // namespace

TEST(ScreensTest, RoundTripWithAndWithoutScreening) {
  Merinth doc;
  ASSERT_TRUE(doc.SetScreens({Screen("a", true), Screen("b", false)}));
  std::string xml = doc.GetXML();
  // FormatXmpFloat writes 150 as "150.", with a trailing point and no decimals.
  EXPECT_NE(xml.find("<qzScreen:frequencyreq>150.</qzScreen:frequencyreq>"), std::string::npos);
  Merinth back = Reparsed(doc);
  std::vector<MerScreen> screens;
  ASSERT_TRUE(back.GetScreens(screens));
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], Screen("a", true));
  EXPECT_EQ(screens[1], Screen("b", false));
  EXPECT_EQ(screens[1].frequency, 0);
  EXPECT_EQ(screens[1].dotshape, "");

  // SetScreens wrote a single container, so both screens come back as its contents.
  std::vector<std::vector<MerScreen>> containers;
  ASSERT_TRUE(back.GetScreenContainer(containers));
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].size(), 2u);
}

TEST(ScreensTest, ContainersRoundTrip) {
  Merinth doc;
  // Three containers: one screen, none, then two.
  ASSERT_TRUE(
      doc.SetScreenContainer({{Screen("a", true)}, {}, {Screen("c", false), Screen("d", true)}}));
  Merinth back = Reparsed(doc);
  std::vector<std::vector<MerScreen>> containers;
  ASSERT_TRUE(back.GetScreenContainer(containers));
  // The empty container has no first screen to probe: the reading ends
  // there; a container number still reaches the third.
  ASSERT_EQ(containers.size(), 1u);
  std::vector<MerScreen> third;
  // Container numbers count from 1, so 3 reaches {c, d} even though the walk over all containers
  // stopped at the empty second one.
  ASSERT_TRUE(back.GetScreens(third, 3));
  EXPECT_EQ(third.size(), 2u);
}

TEST(ScreensTest, MissingGammaEndsItsContainerOnly) {
  // Container 1 holds items 1, 2 (no gamma) and 3; container 2 holds item 4.
  Merinth doc = FromPacket(
      Containers(Container(ScreenItem("1") + ScreenItem("2", "gamma") + ScreenItem("3")) +
                 Container(ScreenItem("4"))));
  std::vector<MerScreen> screens;
  ASSERT_TRUE(doc.GetScreens(screens));
  // Item 2's missing gamma ends container 1, so item 3 is never read; container 2 starts afresh
  // and gives "4".
  EXPECT_EQ(Gammas(screens), (std::vector<std::string>{"1", "4"}));
  // A missing field is not an error, so no error text is recorded.
  EXPECT_TRUE(doc.ErrStr().empty());
}

TEST(ScreensTest, ContainerProbeLooksAtAutoplateDgcReq) {
  // Container 1's first screen lacks singlepressDGC: it gives nothing but
  // the reading goes on; container 2 is still read.
  Merinth doc = FromPacket(
      Containers(Container(ScreenItem("1", "singlepressDGC")) + Container(ScreenItem("2"))));
  std::vector<MerScreen> screens;
  ASSERT_TRUE(doc.GetScreens(screens));
  // GetScreens gathers the screens of all containers into one list; the first container gave none.
  EXPECT_EQ(Gammas(screens), (std::vector<std::string>{"2"}));
  std::vector<std::vector<MerScreen>> containers;
  ASSERT_TRUE(doc.GetScreenContainer(containers));
  // A container that gives nothing is left out rather than kept as an empty entry.
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(Gammas(containers[0]), (std::vector<std::string>{"2"}));
}

TEST(ScreensTest, FlatFormOnlyWhenContainersGiveNothing) {
  Merinth empty = FromPacket(Containers(Container("")));
  // Pre-sized to two so the assertion below shows that a failed read clears the vector.
  std::vector<MerScreen> screens(2);
  EXPECT_FALSE(empty.GetScreens(screens));
  EXPECT_TRUE(screens.empty());

  Merinth flat =
      FromPacket(Containers(Container("")) + FlatList(ScreenItem("f1") + ScreenItem("f2")));
  // The only container gives nothing, so the screens come from the flat list instead.
  ASSERT_TRUE(flat.GetScreens(screens));
  EXPECT_EQ(Gammas(screens), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_FALSE(flat.GetScreens(screens, 1));  // one container: no flat form

  // SetScreens with no screens leaves one empty container: the flat form
  // shows through.
  ASSERT_TRUE(flat.SetScreens({}));
  ASSERT_TRUE(flat.GetScreens(screens));
  EXPECT_EQ(Gammas(screens), (std::vector<std::string>{"f1", "f2"}));
}

TEST(ScreensTest, ContainerNumberBelowOneIsAToolkitError) {
  Merinth doc;
  ASSERT_TRUE(doc.SetScreens({Screen("a", false)}));
  std::vector<MerScreen> screens;
  // Index 0 reaches the toolkit as path "[0]", which exempi rejects as a bad XPath; the error text
  // is ErrorText's form, code then description.
  EXPECT_FALSE(doc.GetScreens(screens, 0));
  EXPECT_EQ(doc.ErrStr(), "XMP toolkit error -102: bad XPath");
}

TEST(ScreensTest, ScreeningValueThatIsNoNumber) {
  std::string item = ScreenItem("1");
  // Appends a non-numeric frequencyreq just before the item's closing tag.
  item.insert(item.size() - std::string("</rdf:li>").size(),
              "<qzScreen:frequencyreq>x</qzScreen:frequencyreq>");
  Merinth doc = FromPacket(Containers(Container(ScreenItem("0") + item)));
  std::vector<MerScreen> screens;
  // GetDouble throws on the text "x", so the read fails with an error message instead of treating
  // the field as missing.
  EXPECT_FALSE(doc.GetScreens(screens));
  EXPECT_FALSE(doc.ErrStr().empty());
  EXPECT_EQ(Gammas(screens), (std::vector<std::string>{"0"}));  // the ones before stay
}

TEST(DgcsTest, ValuesTextParsing) {
  // Values texts: four numbers, trailing blank, empty, two leading blanks, no values element, and
  // a last curve after it.
  Merinth doc = FromPacket("<qzDGCL:dgcs><rdf:Bag>" + Dgc("a", "0 0 100 100") + Dgc("b", "1 2 3 ") +
                           Dgc("c", "") + Dgc("d", "  5") + Dgc("e", "", false) + Dgc("f", "1 1") +
                           "</rdf:Bag></qzDGCL:dgcs>");
  std::vector<MerDgcc> dgcs;
  ASSERT_TRUE(doc.GetDgcs(dgcs));
  // "f" is never reached, because reading stops at "e".
  ASSERT_EQ(dgcs.size(), 4u);  // "e" has no values: the reading stops there
  EXPECT_EQ(dgcs[0].values, (std::vector<double>{0, 0, 100, 100}));
  // "1 2 3 " still yields four values; the fourth, read from the empty rest after the last blank,
  // is 0.
  EXPECT_EQ(dgcs[1].values, (std::vector<double>{1, 2, 3, 0}));
  EXPECT_TRUE(dgcs[2].values.empty());
  // A leading blank: atof of the rest, and the text goes on after that one
  // blank; so "  5" reads 5 three times.
  EXPECT_EQ(dgcs[3].values, (std::vector<double>{5, 5, 5, 0}));
}

TEST(DgcsTest, RoundTripRoundsToSixDecimals) {
  Merinth doc;
  // The second curve has no values, to check that an empty list survives the round trip.
  ASSERT_TRUE(doc.SetDgcs({{"curve", {0, 0, 50, 43.5, 1.23456789, 99.9999999}}, {"empty", {}}}));
  std::string xml = doc.GetXML();
  // AppendFixed6 rounds to six decimals and leaves a blank after every value, the last one
  // included; 1.23456789 becomes 1.234568 and 99.9999999 becomes 100.000000.
  EXPECT_NE(xml.find("<qzDGC:values>0.000000 0.000000 50.000000 43.500000 1.234568 100.000000 "
                     "</qzDGC:values>"),
            std::string::npos)
      << xml;
  Merinth back = Reparsed(doc);
  std::vector<MerDgcc> dgcs;
  ASSERT_TRUE(back.GetDgcs(dgcs));
  ASSERT_EQ(dgcs.size(), 2u);
  EXPECT_EQ(dgcs[0].name, "curve");
  // The values read back are the rounded ones, not the originals.
  EXPECT_EQ(dgcs[0].values, (std::vector<double>{0, 0, 50, 43.5, 1.234568, 100}));
  EXPECT_TRUE(dgcs[1].values.empty());
}

TEST(DigFilmTest, VersionsAndCounts) {
  Merinth doc;
  int value = 7;
  // On an empty document the plain getter zeroes its output and returns false.
  EXPECT_FALSE(doc.GetDigitalFilmVersion(value));
  EXPECT_EQ(value, 0);
  MerDigFilmVersion detailed;
  detailed.structure = "keep";
  EXPECT_FALSE(doc.GetDigitalFilmVersionDetailed(detailed));
  // The detailed getter leaves its output untouched when nothing is stored.
  EXPECT_EQ(detailed.structure, "keep");

  // Fields in order: version, structure, type.
  ASSERT_TRUE(doc.SetDigitalFilmVersionDetailed({101, "Separated", "film"}));
  ASSERT_TRUE(doc.SetNrInksOriginalDocument(6));
  ASSERT_TRUE(doc.SetDigitalJobVersion(3));
  Merinth back = Reparsed(doc);
  ASSERT_TRUE(back.GetDigitalFilmVersionDetailed(detailed));
  EXPECT_EQ(detailed.version, 101);
  EXPECT_EQ(detailed.structure, "Separated");
  EXPECT_EQ(detailed.type, "film");
  // The plain getter reads the same version that the detailed setter wrote.
  EXPECT_TRUE(back.GetDigitalFilmVersion(value));
  EXPECT_EQ(value, 101);
  EXPECT_TRUE(back.GetNrInksOriginalDocument(value));
  EXPECT_EQ(value, 6);
  EXPECT_TRUE(back.GetDigitalJobVersion(value));
  EXPECT_EQ(value, 3);

  Merinth versionOnly =
      FromPacket("<qzDigFilm:version>100</qzDigFilm:version><qzDigFilm:type>t</qzDigFilm:type>");
  ASSERT_TRUE(versionOnly.GetDigitalFilmVersionDetailed(detailed));
  EXPECT_EQ(detailed.structure, "");
  EXPECT_EQ(detailed.type, "t");
}

TEST(DigFilmTest, UsedAndJobReferencesKeepApart) {
  Merinth doc;
  MerUsedRef a("file:///a.tif", "default");
  a.pagenr = 4;
  // Only the first reference gets a page number; the second keeps the constructor's default.
  ASSERT_TRUE(doc.SetUsedRefs({a, MerUsedRef("file:///b.tif", "thumb")}));
  ASSERT_TRUE(
      doc.SetUsedDigitalJobRefs({MerUsedDigFilmRef("job-1"), MerUsedDigFilmRef("j2", "x")}));
  Merinth back = Reparsed(doc);
  std::vector<MerUsedRef> used;
  ASSERT_TRUE(back.GetUsedRefs(used));
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0], a);
  // A reference without an explicit page number reads back as page 1.
  EXPECT_EQ(used[1].pagenr, 1);
  std::vector<MerUsedDigFilmRef> jobs;
  ASSERT_TRUE(back.GetUsedDigitalJobRefs(jobs));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].instanceID, "job-1");
  // The one-argument constructor supplies this rendition class.
  EXPECT_EQ(jobs[0].renditionClass, "image/ZM_DF");
  EXPECT_EQ(jobs[1].renditionClass, "x");

  // A used-file entry with no pagenr element at all also reads as page 1.
  Merinth noPage = FromPacket(
      "<qzUsedFL:files><rdf:Seq><rdf:li "
      "rdf:parseType=\"Resource\"><qzUsedF:instanceID>i</qzUsedF:instanceID>"
      "<qzUsedF:renditionClass>r</qzUsedF:renditionClass></rdf:li></rdf:Seq></qzUsedFL:files>");
  ASSERT_TRUE(noPage.GetUsedRefs(used));
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].pagenr, 1);
}

TEST(DigFilmTest, MetadataListLayout) {
  MerMetaDataDigFilm film;
  film.dimDatDigFilm.hsize = 100;
  film.inkDigFilm.name = "Cyan";
  film.inkDigFilm.attribute = "opaque";
  film.screens = {MerScreen(), Screen("s", true)};
  film.usedRefs = {MerUsedRef(), MerUsedRef("file:///u.tif", "default")};
  Merinth doc;
  ASSERT_TRUE(doc.SetMetaDataDigFilms({film}));
  std::string xml = doc.GetXML();
  auto has = [&](const std::string& s) { return xml.find(s) != std::string::npos; };
  EXPECT_TRUE(has("<qzDigFilmMetaData:ink rdf:parseType=\"Resource\">")) << xml;
  EXPECT_TRUE(has("<qzDigFilmMetaData:attribute>opaque</qzDigFilmMetaData:attribute>"));
  EXPECT_TRUE(has("<qzDigFilmMetaData:hsize>100.</qzDigFilmMetaData:hsize>"));
  // filmFieldsAbsent is left at its default here; in that state vdist, scanlinedirection and
  // nrinksoriginal are not written.
  EXPECT_FALSE(has("vdist"));  // filmFieldsAbsent
  EXPECT_FALSE(has("scanlinedirection"));
  EXPECT_FALSE(has("nrinksoriginal"));
  // The empty screen and the empty reference keep their places.
  EXPECT_TRUE(has("<rdf:li rdf:parseType=\"Resource\"/>")) << xml;
  EXPECT_TRUE(has("<qzDigFilmMetaData:frequencyreq>150.</qzDigFilmMetaData:frequencyreq>"));
  EXPECT_TRUE(has("<qzUsedF:instanceID>file:///u.tif</qzUsedF:instanceID>"));
  // Inside a digital-film entry, used references form a Bag while screens form a Seq, unlike the
  // top-level screens Bag.
  EXPECT_TRUE(has("<qzUsedFL:uRefs>\n       <rdf:Bag>")) << xml;
  EXPECT_TRUE(has("<qzScreenL:screens>\n       <rdf:Seq>")) << xml;

  // With filmFieldsAbsent cleared, the film fields are written even at their zero values.
  film.dimDatDigFilm.filmFieldsAbsent = false;
  ASSERT_TRUE(doc.SetMetaDataDigFilms({film, film}));
  xml = doc.GetXML();
  EXPECT_TRUE(has("<qzDigFilmMetaData:scanlinedirection>0</qzDigFilmMetaData:scanlinedirection>"));

  ASSERT_TRUE(doc.SetMetaDataDigFilms({}));
  xml = doc.GetXML();
  // An empty list still writes the metadataList element, holding an empty Seq.
  EXPECT_TRUE(has("<qzDigFilmMetaDataList:metadataList>\n    <rdf:Seq/>")) << xml;
}
