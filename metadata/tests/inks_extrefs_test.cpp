// Inks and external file references, through packets and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/merinth.h"
#include "metadata/tests/merinth_test_util.h"

using merinth_test::FromPacket;
using merinth_test::Packet;
using merinth_test::Reparsed;

namespace {

MerInk Ink(const std::string& name, double frequency, bool coverage) {
  MerInk ink;
  ink.name = name;
  ink.type = "process";
  ink.frequency = frequency;
  ink.angle = 45;
  ink.dotshape = "round";
  ink.r = 0.25;
  ink.g = 0.5;
  ink.b = 1;
  ink.attribute = "normal";
  ink.hasCoverage = coverage;
  ink.pct = coverage ? 12.5 : 0;
  ink.mm2 = coverage ? 400 : 0;
  return ink;
}

MerExtRef Image(const std::string& id) { return MerExtRef(id, "default", 0, "image", 1); }

// The input order is kept, so callers can compare stored order exactly or sort both sides first.
std::vector<std::string> Ids(const std::vector<MerExtRef>& refs) {
  std::vector<std::string> ids;
  for (const auto& r : refs) ids.push_back(r.instanceID);
  return ids;
}

// A packet whose version 2.0 list holds one reference with this instanceID.
std::string RangePacket(const std::string& id) {
  // Only the instanceID differs between calls. The entry always carries renditionClass rc, pagenr
  // 0, type image and count 3.
  return Packet(
      "<qzExtFL2:files><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
      "<qzExtF:instanceID>" +
      id +
      "</qzExtF:instanceID>"
      "<qzExtF:renditionClass>rc</qzExtF:renditionClass><qzExtF:pagenr>0</qzExtF:pagenr>"
      "<qzExtF:type>image</qzExtF:type><qzExtF:count>3</qzExtF:count>"
      "</rdf:li></rdf:Bag></qzExtFL2:files>");
}

}  // namespace

// The inks go through a serialize-and-parse round trip, so every field checked below must survive
// the packet text. The second ink checks that having no coverage also survives.
TEST(InksTest, RoundTripWithAndWithoutCoverage) {
  Merinth doc;
  ASSERT_TRUE(doc.SetInks({Ink("Cyan", 150, true), Ink("Spot 1", 0.5, false)}));
  Merinth back = Reparsed(doc);
  std::vector<MerInk> inks;
  ASSERT_TRUE(back.GetInks(inks));
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[0].name, "Cyan");
  EXPECT_EQ(inks[0].frequency, 150);
  EXPECT_EQ(inks[0].angle, 45);
  EXPECT_EQ(inks[0].dotshape, "round");
  EXPECT_EQ(inks[0].r, 0.25);
  EXPECT_EQ(inks[0].g, 0.5);
  EXPECT_EQ(inks[0].b, 1);
  EXPECT_EQ(inks[0].attribute, "normal");
  EXPECT_TRUE(inks[0].hasCoverage);
  EXPECT_EQ(inks[0].pct, 12.5);
  EXPECT_EQ(inks[0].mm2, 400);
  EXPECT_EQ(inks[1].name, "Spot 1");
  EXPECT_FALSE(inks[1].hasCoverage);
  // The coverage item of an ink without coverage stays an empty struct.
  EXPECT_NE(doc.GetXML().find("<qzInkCovL:coverage>"), std::string::npos);
}

TEST(InksTest, MissingFieldEndsTheList) {
  Merinth doc = FromPacket(
      "<qzGr:inks><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><qzInk:name>A</qzInk:name>"
      "</rdf:li></rdf:Seq></qzGr:inks>");
  // The vector starts with three elements so the test can tell that GetInks clears its output
  // rather than leaving it untouched.
  std::vector<MerInk> inks(3);
  // An entry with only a name ends the list: GetInks returns false but leaves no error text, so
  // this counts as an incomplete list rather than a toolkit failure.
  EXPECT_FALSE(doc.GetInks(inks));
  EXPECT_TRUE(inks.empty());
  EXPECT_TRUE(doc.ErrStr().empty());
}

TEST(InksTest, MergeAppendsOnlyNewInksAndDropsCoverage) {
  Merinth doc;
  ASSERT_TRUE(doc.SetInks({Ink("Cyan", 150, true)}));
  const std::string before = doc.GetXML();
  // The stored Cyan has coverage and this one has none, yet the XML is unchanged. The merge
  // therefore matches inks without regard to coverage and writes nothing when no ink is new.
  EXPECT_TRUE(doc.MergeInks({Ink("Cyan", 150, false)}));  // equal: nothing written
  EXPECT_EQ(doc.GetXML(), before);

  // Magenta is appended after the existing Cyan, and the second Cyan is not added again. The
  // rewrite drops coverage from both inks, including the Cyan that had it.
  EXPECT_TRUE(doc.MergeInks({Ink("Magenta", 150, true), Ink("Cyan", 150, true)}));
  std::vector<MerInk> inks;
  ASSERT_TRUE(doc.GetInks(inks));
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[1].name, "Magenta");
  EXPECT_FALSE(inks[0].hasCoverage);
  EXPECT_FALSE(inks[1].hasCoverage);
}

TEST(InksTest, MergeDoesNotRewriteAListItCouldNotRead) {
  // The second ink's frequency is no number: merging must not drop it.
  Merinth doc = FromPacket(
      "<qzGr:inks><rdf:Seq>"
      "<rdf:li rdf:parseType=\"Resource\"><qzInk:name>A</qzInk:name><qzInk:type>t</qzInk:type>"
      "<qzInk:frequency>1.</qzInk:frequency><qzInk:angle>0.</qzInk:angle><qzInk:dotshape>d</"
      "qzInk:dotshape>"
      "<qzInk:r>0.</qzInk:r><qzInk:g>0.</qzInk:g><qzInk:b>0.</qzInk:b><qzInk:attribute>n</"
      "qzInk:attribute></rdf:li>"
      "<rdf:li rdf:parseType=\"Resource\"><qzInk:name>B</qzInk:name><qzInk:type>t</qzInk:type>"
      "<qzInk:frequency>x</qzInk:frequency></rdf:li>"
      "</rdf:Seq></qzGr:inks>");
  const std::string before = doc.GetXML();
  EXPECT_FALSE(doc.MergeInks({Ink("New", 1, false)}));
  // rfind with position 0 checks that the error text starts with the toolkit code -4. The XML
  // check on the next line shows the unreadable list was left unrewritten.
  EXPECT_EQ(doc.ErrStr().rfind("XMP toolkit error -4", 0), 0u) << doc.ErrStr();
  EXPECT_EQ(doc.GetXML(), before);
}

TEST(InksTest, FailedMergeWritePutsTheInksBack) {
  // The toolkit refuses a name that is not UTF-8: the rewrite fails part
  // way, the merge says so and the inks as read (with their coverage) stay.
  Merinth doc;
  const std::vector<MerInk> inks = {Ink("Cyan", 150, true), Ink("Spot", 60, false)};
  ASSERT_TRUE(doc.SetInks(inks));
  const std::string before = doc.GetXML();
  // Magenta is new and is written first; the later non-UTF-8 name makes the rewrite fail. The
  // checks below show the original two inks restored exactly, coverage included.
  EXPECT_FALSE(doc.MergeInks({Ink("Magenta", 150, false), Ink("\xff\xfe", 1, false)}));
  EXPECT_NE(doc.ErrStr().find("XMP toolkit error"), std::string::npos) << doc.ErrStr();
  std::vector<MerInk> back;
  ASSERT_TRUE(doc.GetInks(back));
  EXPECT_EQ(back, inks);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].hasCoverage);
  EXPECT_EQ(back[0].pct, 12.5);
  EXPECT_EQ(doc.GetXML(), before);
}

TEST(InksTest, FilmInksRoundTrip) {
  Merinth doc;
  MerInkDigFilm a, b;
  a.name = "Black";
  a.type = "process";
  a.r = a.g = a.b = 0;
  a.attribute = "opaque";
  a.opacity = 1;
  a.inknrsoriginal = "3";
  b.name = "Pantone 123";
  b.type = "pantone";
  b.r = 1;
  b.attribute = "normal";
  ASSERT_TRUE(doc.SetInksDigFilm({a, b}));
  // Unlike SetInks, which writes an empty coverage item even for inks without coverage, film inks
  // write no coverage element at all.
  EXPECT_EQ(doc.GetXML().find("<qzInkCovL:coverage"), std::string::npos);
  Merinth back = Reparsed(doc);
  std::vector<MerInkDigFilm> inks;
  ASSERT_TRUE(back.GetInksDigFilm(inks));
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[0].name, "Black");
  EXPECT_EQ(inks[0].attribute, "opaque");
  EXPECT_EQ(inks[0].opacity, 1);
  EXPECT_EQ(inks[0].inknrsoriginal, "3");
  EXPECT_EQ(inks[1].name, "Pantone 123");
  EXPECT_EQ(inks[1].r, 1);
  EXPECT_EQ(inks[1].inknrsoriginal, "");  // not stored: read as empty
}

TEST(ExtRefsTest, SeriesIsStoredAsOneRangeAndExpandedOnReading) {
  Merinth doc;
  // Three files differing only in a consecutive three-digit number, with the same type and page,
  // are stored as one range entry.
  ASSERT_TRUE(doc.SetExtRefs({Image("file:///d/job_001.tif"), Image("file:///d/job_002.tif"),
                              Image("file:///d/job_003.tif")}));
  Merinth back = Reparsed(doc);
  std::vector<MerExtRef> raw;
  // Passing true returns the entries as stored, without expanding ranges.
  ASSERT_TRUE(back.GetExtRefs(raw, true));
  ASSERT_EQ(raw.size(), 1u);
  // The range entry uses the "files:" scheme, puts "*" where the number stood, and appends
  // "#first-last" with the original digit width. Its count of 3 is the number of members.
  EXPECT_EQ(raw[0].instanceID, "files:///d/job_*.tif#001-003");
  EXPECT_EQ(raw[0].count, 3);
  EXPECT_EQ(raw[0].pagenr, 0);
  EXPECT_EQ(raw[0].type, "image");
  EXPECT_EQ(raw[0].renditionClass, "default");

  std::vector<MerExtRef> refs;
  // The default read expands the range back into three references, each with count 1 and the
  // shared page and type.
  ASSERT_TRUE(back.GetExtRefs(refs));
  EXPECT_EQ(Ids(refs), (std::vector<std::string>{"file:///d/job_001.tif", "file:///d/job_002.tif",
                                                 "file:///d/job_003.tif"}));
  for (const auto& r : refs) {
    EXPECT_EQ(r.pagenr, 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.type, "image");
  }
  // Both lists are written.
  std::string xml = doc.GetXML();
  EXPECT_NE(xml.find("<qzExtFL2:files>\n    <rdf:Bag>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<qzExtFL:files>\n    <rdf:Bag>"), std::string::npos) << xml;
}

TEST(ExtRefsTest, CompactionTable) {
  struct Case {
    std::vector<MerExtRef> in;
    std::vector<std::string> stored;
  };
  MerExtRef pageOne = Image("file:///d/a_001.tif");
  pageOne.pagenr = 1;
  MerExtRef other = Image("file:///d/a_002.tif");
  other.type = "font";
  // Each case pairs the input with the stored instanceIDs in stored order. In the first case 001
  // and 002 form a run, while 004 follows a gap and stays a single entry. In the third case the
  // duplicate 0002 is kept as a separate entry beside the x range.
  const Case cases[] = {
      {{Image("file:///d/a_001.tif"), Image("file:///d/a_002.tif"), Image("file:///d/a_004.tif")},
       {"files:///d/a_*.tif#001-002", "file:///d/a_004.tif"}},
      // Not series members: page 1, another type, 2 digits, a further ".",
      // a name that is no "file:" URL.
      {{pageOne, other, Image("file:///d/a_01.tif"), Image("file:///d/a_02.tif"),
        Image("file:///d/a_0001.b.tif"), Image("file:///d/a_0002.b.tif"), Image("C:/d/j_001.tif"),
        Image("C:/d/j_002.tif")},
       {"file:///d/a_001.tif", "file:///d/a_002.tif", "file:///d/a_01.tif", "file:///d/a_02.tif",
        "file:///d/a_0001.b.tif", "file:///d/a_0002.b.tif", "C:/d/j_001.tif", "C:/d/j_002.tif"}},
      // Unsorted input, two series, a repeated number ends a run.
      {{Image("file:x_0003.png"), Image("file:y_100.tif"), Image("file:x_0002.png"),
        Image("file:x_0002.png"), Image("file:y_101.tif")},
       {"file:x_0002.png", "files:x_*.png#0002-0003", "files:y_*.tif#100-101"}},
      // An extension holding "*" would not be found again in a range entry.
      {{Image("file:a_001.t*f"), Image("file:a_002.t*f")}, {"file:a_001.t*f", "file:a_002.t*f"}},
      // A prefix beyond 511 characters is no series.
      {{Image("file:" + std::string(600, 'p') + "_001.tif"),
        Image("file:" + std::string(600, 'p') + "_002.tif")},
       {"file:" + std::string(600, 'p') + "_001.tif",
        "file:" + std::string(600, 'p') + "_002.tif"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A fresh document per case keeps earlier cases from leaking into later ones.
    Merinth doc;
    ASSERT_TRUE(doc.SetExtRefs(cases[i].in)) << "case " << i;
    std::vector<MerExtRef> raw;
    ASSERT_TRUE(doc.GetExtRefs(raw, true)) << "case " << i;
    EXPECT_EQ(Ids(raw), cases[i].stored) << "case " << i;
    // Expanded, the same names come back (in another order for series).
    std::vector<MerExtRef> refs;
    ASSERT_TRUE(doc.GetExtRefs(refs)) << "case " << i;
    // Expansion returns series members in a different order than the input, so both id lists are
    // sorted before comparing.
    std::vector<std::string> want = Ids(cases[i].in), got = Ids(refs);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "case " << i;
  }
}

TEST(ExtRefsTest, BadRangesRaiseBadExtref) {
  const std::string bad[] = {
      "files:///d/job_*.tif001-003",                        // no "#"
      "files:///d/job_.tif#001-003",                        // no "*"
      "files:///d/job_*.tif#001",                           // no "-" after "#"
      "files:///d/job_#.tif*001-003",                       // "*" after "#"
      "files:///d/job_*.tif#0-999999999",                   // absurd count
      "files:///d/job_*.tif#0000000001-0000000003",         // more than 9 digits
      "files:///d/job_*.tif#00x-003",                       // no number
      "files:///d/job_*.tif#001-",                          // no last number
      "FILES:" + std::string(1100, 'a') + "*.tif#001-002",  // longer than a range may be
  };
  // For each malformed range the packet still loads. The expanded read throws, while the raw read
  // succeeds and returns the id unchanged.
  for (const std::string& id : bad) {
    Merinth doc;
    ASSERT_TRUE(doc.SetXML(RangePacket(id)));
    std::vector<MerExtRef> refs;
    try {
      doc.GetExtRefs(refs);
      // Reached only when GetExtRefs does not throw. The id is cut to 60 characters because the
      // last case is over 1100 characters long.
      ADD_FAILURE() << "no exception for " << id.substr(0, 60);
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "bad extref");
    }
    std::vector<MerExtRef> raw;
    EXPECT_TRUE(doc.GetExtRefs(raw, true));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].instanceID, id);
    // Merging reads the list expanded: the error passes through it too.
    EXPECT_THROW(doc.MergeExtRefs({Image("file:z")}), std::logic_error);
  }
}

TEST(ExtRefsTest, RangeEdgeCasesThatExpand) {
  struct Case {
    const char* id;
    std::vector<std::string> out;
  } cases[] = {
      {"files:a_*.tif#3-1", {}},  // last below first: nothing
      {"files:a_*.tif#8-11", {"file:a_8.tif", "file:a_9.tif", "file:a_10.tif", "file:a_11.tif"}},
      {"Files:a-b_*#01-02", {"file:a-b_01", "file:a-b_02"}},
  };
  for (const Case& c : cases) {
    Merinth doc;
    ASSERT_TRUE(doc.SetXML(RangePacket(c.id)));
    std::vector<MerExtRef> refs;
    EXPECT_TRUE(doc.GetExtRefs(refs)) << c.id;
    EXPECT_EQ(Ids(refs), c.out) << c.id;
  }
}

// Entries in the version 1.0 list use stRef names. Fields it lacks come back as pagenr -1, count
// -1 and an empty type.
TEST(ExtRefsTest, OldListOnly) {
  Merinth doc = FromPacket(
      "<qzExtFL:files><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
      "<stRef:instanceID>file:///x.tif</stRef:instanceID><stRef:renditionClass>r</"
      "stRef:renditionClass>"
      "</rdf:li></rdf:Bag></qzExtFL:files>");
  std::vector<MerExtRef> refs;
  ASSERT_TRUE(doc.GetExtRefs(refs));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].instanceID, "file:///x.tif");
  EXPECT_EQ(refs[0].renditionClass, "r");
  EXPECT_EQ(refs[0].pagenr, -1);
  EXPECT_EQ(refs[0].count, -1);
  EXPECT_EQ(refs[0].type, "");
}

TEST(ExtRefsTest, MergeCombinesCounts) {
  Merinth doc;
  MerExtRef font("file:///f.otf", "default", 2, "font", 3);
  ASSERT_TRUE(doc.SetExtRefs({font}));
  MerExtRef more = font;
  more.count = 2;
  more.renditionClass = "other";
  // The merged reference differs only in renditionClass and count, yet it joins the existing entry
  // rather than adding one. The counts are summed: 3 + 2 = 5.
  EXPECT_TRUE(doc.MergeExtRefs({more}));
  std::vector<MerExtRef> refs;
  ASSERT_TRUE(doc.GetExtRefs(refs));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].count, 5);

  more.count = -1;  // -1 is sticky
  EXPECT_TRUE(doc.MergeExtRefs({more}));
  more.count = 4;
  // Once count is -1 it stays -1: adding 4 afterwards still reads back as -1.
  EXPECT_TRUE(doc.MergeExtRefs({more}));
  ASSERT_TRUE(doc.GetExtRefs(refs));
  EXPECT_EQ(refs[0].count, -1);

  const std::string before = doc.GetXML();
  // Merging a reference that changes nothing leaves the XML byte-for-byte the same.
  EXPECT_TRUE(doc.MergeExtRefs({more}));  // nothing changes: nothing written
  EXPECT_EQ(doc.GetXML(), before);

  // A reference with a new name is appended, giving two entries.
  EXPECT_TRUE(doc.MergeExtRefs({MerExtRef("file:///g.otf", "default", 1, "font", 1)}));
  ASSERT_TRUE(doc.GetExtRefs(refs));
  EXPECT_EQ(refs.size(), 2u);
}

TEST(ExtRefsTest, FailedMergeWritePutsTheListBack) {
  // A series stored as one range entry and a font; merging a reference whose
  // name the toolkit refuses (not UTF-8) fails and leaves both lists as
  // they were stored.
  const std::vector<MerExtRef> refs = {
      Image("file:///d/job_001.tif"), Image("file:///d/job_002.tif"),
      Image("file:///d/job_003.tif"), MerExtRef("file:///f.otf", "default", 2, "font", 3)};
  Merinth doc;
  ASSERT_TRUE(doc.SetExtRefs(refs));
  std::vector<MerExtRef> storedBefore;
  // The stored form (one range entry plus the font) is recorded so it can be compared after the
  // failed merge.
  ASSERT_TRUE(doc.GetExtRefs(storedBefore, true));
  const std::string before = doc.GetXML();
  EXPECT_FALSE(doc.MergeExtRefs({Image("file:///d/\xff.tif")}));
  EXPECT_NE(doc.ErrStr().find("XMP toolkit error"), std::string::npos) << doc.ErrStr();
  std::vector<MerExtRef> back;
  EXPECT_TRUE(doc.GetExtRefs(back));
  EXPECT_EQ(back.size(), refs.size());
  for (const MerExtRef& r : refs) {
    // Each original reference must appear among the expanded results, in any order. Matching uses
    // MerExtRef equality.
    EXPECT_NE(std::find(back.begin(), back.end(), r), back.end()) << r.instanceID;
  }
  std::vector<MerExtRef> stored;
  ASSERT_TRUE(doc.GetExtRefs(stored, true));
  EXPECT_EQ(stored, storedBefore);
  EXPECT_EQ(doc.GetXML(), before);

  // A packet with only the version 1.0 list reads the same afterwards.
  Merinth old = FromPacket(
      "<qzExtFL:files><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
      "<stRef:instanceID>file:///x.tif</stRef:instanceID><stRef:renditionClass>r</"
      "stRef:renditionClass>"
      "</rdf:li></rdf:Bag></qzExtFL:files>");
  // After a failed merge on a packet holding only the 1.0 list, the entry still reads back with
  // its renditionClass and -1 defaults.
  EXPECT_FALSE(old.MergeExtRefs({Image("\xff")}));
  ASSERT_TRUE(old.GetExtRefs(back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].instanceID, "file:///x.tif");
  EXPECT_EQ(back[0].renditionClass, "r");
  EXPECT_EQ(back[0].pagenr, -1);
  EXPECT_EQ(back[0].count, -1);
}
