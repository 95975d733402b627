// Documents: sharing, parsing and serialising, and the accessors of the
// production file as a whole and of the single values, each through a
// packet and back.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "metadata/merinth.h"
#include "metadata/tests/merinth_test_util.h"

using merinth_test::FromPacket;
using merinth_test::Packet;
using merinth_test::Reparsed;

namespace {

// Scans back from the end while the characters are spaces or newlines and returns that trailing
// run. The result is empty if the text ends in any other character, and it is the whole text if
// the text is all blanks.
std::string TrailingBlanks(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\n')) --n;
  return s.substr(n);
}

}  // namespace

// A copy shares the original's packet, so a set through either one is seen by both, and the packet
// outlives the deleted original. SetXML gives only the copy it is called on a packet of its own.
// The copy taken before it therefore keeps reading 8 while the parsed one reads 3.
TEST(DocumentTest, CopiesShareUntilOneParses) {
  auto* original = new Merinth;
  ASSERT_TRUE(original->SetNrPages(7));
  Merinth copy(*original);
  int pages = 0;
  EXPECT_TRUE(copy.GetNrPages(pages));
  EXPECT_EQ(pages, 7);
  ASSERT_TRUE(copy.SetNrPages(8));  // shared packet: the original sees it
  EXPECT_TRUE(original->GetNrPages(pages));
  EXPECT_EQ(pages, 8);
  delete original;
  EXPECT_TRUE(copy.GetNrPages(pages));
  EXPECT_EQ(pages, 8);

  Merinth other(copy);
  ASSERT_TRUE(copy.SetXML(Packet("<qzGr:nrpages>3</qzGr:nrpages>")));
  EXPECT_TRUE(other.GetNrPages(pages));
  EXPECT_EQ(pages, 8);
  EXPECT_TRUE(copy.GetNrPages(pages));
  EXPECT_EQ(pages, 3);

  Merinth assigned;
  assigned = other;
  // Assigning through a reference to the same object must not drop the shared packet before taking
  // it again; reading 8 afterwards shows it survived.
  Merinth& self = assigned;
  assigned = self;  // assigning to itself changes nothing
  EXPECT_TRUE(assigned.GetNrPages(pages));
  EXPECT_EQ(pages, 8);
}

TEST(DocumentTest, GetXmlWithAndWithoutWrapper) {
  Merinth doc;
  ASSERT_TRUE(doc.SetWendrax("w-1"));
  // GetXML returns the bare xmpmeta element with no xpacket wrapper, and it must leave no error
  // text behind.
  std::string bare = doc.GetXML();
  EXPECT_TRUE(doc.ErrStr().empty());
  EXPECT_EQ(bare.find("<?xpacket"), std::string::npos);
  EXPECT_EQ(bare.rfind("<x:xmpmeta", 0), 0u);
  // Only newlines may end the bare text; a space anywhere in the trailing run would be padding.
  EXPECT_EQ(TrailingBlanks(bare).find(' '), std::string::npos);
  EXPECT_NE(bare.find("<qzWendrax:id>w-1</qzWendrax:id>"), std::string::npos);
  EXPECT_NE(bare.find("xmlns:qzWendrax=\"http://ns.velqor.org/merinth/wendrax/1.0/\""),
            std::string::npos);

  // Unlike GetXML, this call wraps the body in xpacket begin and end markers and asks for 100
  // characters of padding.
  std::string packet = doc.GetXMLPacket(false, 100);
  EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u);
  EXPECT_NE(packet.find("<?xpacket end=\"w\"?>"), std::string::npos);
  size_t end = packet.find("</x:xmpmeta>");
  size_t trailer = packet.find("<?xpacket end");
  ASSERT_NE(end, std::string::npos);
  // The requested space lies between the body and the trailer.
  EXPECT_GE(trailer - end - std::string("</x:xmpmeta>").size(), 100u);
  // The check allows up to 9 characters beyond the 100 requested between the closing xmpmeta tag
  // and the trailer.
  EXPECT_LT(trailer - end - std::string("</x:xmpmeta>").size(), 110u);

  // A document that reads back the wrapped packet holds the same value.
  Merinth back;
  ASSERT_TRUE(back.SetXML(packet));
  std::string id;
  EXPECT_TRUE(back.GetWendrax(id));
  EXPECT_EQ(id, "w-1");
}

// The three inputs are a truncated xmpmeta element, text that is not XML, and a well-formed packet
// using the undeclared prefix unknown:. Each must fail with a toolkit error text and leave the
// serialisation byte for byte as before. The sharer must still read 5, so a failed parse neither
// replaces nor alters the shared packet.
TEST(DocumentTest, MalformedPacketChangesNothing) {
  Merinth doc;
  ASSERT_TRUE(doc.SetNrPages(5));
  Merinth sharer(doc);
  const std::string before = doc.GetXML();
  for (const std::string& bad :
       {std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"),
        std::string("not xml at all <"),
        Packet("<qzGr:nrpages>1</qzGr:nrpages><unknown:x>1</unknown:x>")}) {
    EXPECT_FALSE(doc.SetXML(bad));
    EXPECT_EQ(doc.ErrStr().rfind("XMP toolkit error -", 0), 0u) << doc.ErrStr();
    EXPECT_EQ(doc.GetXML(), before);
    int pages = 0;
    EXPECT_TRUE(sharer.GetNrPages(pages));
    EXPECT_EQ(pages, 5);
  }
  // The next operation starts with an empty error text.
  int pages = 0;
  // A successful call clears the error text left by the last failure.
  EXPECT_TRUE(doc.GetNrPages(pages));
  EXPECT_TRUE(doc.ErrStr().empty());
  EXPECT_EQ(pages, 5);
}

TEST(DocumentTest, BaseDocRoundTrip) {
  Merinth doc;
  MerExtRef empty;
  // A missing base document returns false but is not an error, so ErrStr stays empty.
  EXPECT_FALSE(doc.GetBaseDoc(empty));
  EXPECT_TRUE(doc.ErrStr().empty());
  ASSERT_TRUE(doc.SetBaseDoc(MerExtRef("file:///a/b.tif", "default")));
  Merinth back = Reparsed(doc);
  MerExtRef ref;
  // Set before the read so the test can show that GetBaseDoc writes only instanceID and
  // renditionClass.
  ref.pagenr = 42;
  ASSERT_TRUE(back.GetBaseDoc(ref));
  EXPECT_EQ(ref.instanceID, "file:///a/b.tif");
  EXPECT_EQ(ref.renditionClass, "default");
  EXPECT_EQ(ref.pagenr, 42);  // other fields untouched
}

// The setter follows a convention: an empty field leaves the stored property alone and a single
// space deletes it. The change sets only orderid to " ", so orderid reads back empty while name,
// suborderid and description keep their values.
TEST(DocumentTest, JobDataRoundTripAndBlankDeletes) {
  Merinth doc;
  MerJobData job{"job", "J-1", "http://jobs/1", "desc", "O-1", "S-1"};
  ASSERT_TRUE(doc.SetJobData(job));
  Merinth back = Reparsed(doc);
  MerJobData read;
  ASSERT_TRUE(back.GetJobData(read));
  EXPECT_EQ(read.name, "job");
  EXPECT_EQ(read.id, "J-1");
  EXPECT_EQ(read.url, "http://jobs/1");
  EXPECT_EQ(read.description, "desc");
  EXPECT_EQ(read.orderid, "O-1");
  EXPECT_EQ(read.suborderid, "S-1");

  MerJobData change;
  change.orderid = " ";
  ASSERT_TRUE(back.SetJobData(change));
  MerJobData after;
  ASSERT_TRUE(back.GetJobData(after));
  EXPECT_EQ(after.orderid, "");
  EXPECT_EQ(after.name, "job");
  EXPECT_EQ(after.suborderid, "S-1");
  EXPECT_EQ(after.description, "desc");

  Merinth none;
  MerJobData nothing;
  nothing.name = "stale";
  // On a document with no job data, the getter returns false and still clears its output: the
  // stale name becomes empty.
  EXPECT_FALSE(none.GetJobData(nothing));
  EXPECT_EQ(nothing.name, "");
}

TEST(DocumentTest, DocumentDataRoundTrip) {
  Merinth doc;
  MerDocData data;
  data.BaseURL = "http://base/";
  // The text "now" is not stored as given. It is replaced by the current local time with its
  // offset, which the code below parses back.
  data.CreateDate = "now";
  data.CreatorTool = "Velqor";
  data.Description = "first line\nsecond";
  data.MetadataDate = "2021-03-04T05:06:07Z";
  data.ModifyDate = "2020-01-02T03:04:05+02:00";
  // Taken before the set, so the stored time can be compared with it to within 5 seconds.
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(doc.SetDocumentData(data)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  MerDocData read;
  ASSERT_TRUE(back.GetDocumentData(read));
  EXPECT_EQ(read.BaseURL, "http://base/");
  EXPECT_EQ(read.CreatorTool, "Velqor");
  EXPECT_EQ(read.Description, "first line\nsecond");
  EXPECT_EQ(read.MetadataDate, "2021-03-04T05:06:07Z");
  EXPECT_EQ(read.ModifyDate, "2020-01-02T03:04:05+02:00");

  // "now": the current local time with its offset, within a few seconds.
  std::tm tm{};
  int tzh = 0, tzm = 0;
  char sign = 'Z';
  // The toolkit leaves out the seconds when they are 0 ("2026-12-14T08:36").
  const std::string& c = read.CreateDate;
  ASSERT_GE(c.size(), 16u) << c;
  // At least 5 fields are needed because the seconds may be missing; tm_sec then stays 0 from the
  // zero-initialised tm.
  ASSERT_GE(std::sscanf(c.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            5)
      << c;
  // If c[16] is ':', seconds are present (YYYY-MM-DDTHH:MM:SS is 19 characters) and the zone
  // starts at 19; otherwise it starts at 16. For YYYY-MM-DDTHH:MM+01:00, c[16] is '+', which gives
  // sign '+', tzh 1 and tzm 0.
  const size_t zone = c.size() > 16 && c[16] == ':' ? 19 : 16;
  if (c.size() > zone) {
    sign = c[zone];
    if (sign != 'Z') {
      ASSERT_EQ(std::sscanf(c.c_str() + zone + 1, "%d:%d", &tzh, &tzm), 2) << c;
    }
  }
  // Converts the calendar fields to tm's conventions: years counted from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, so the local offset must then be removed: 7200 seconds are
  // subtracted for +02:00 and added for -02:00. For 'Z' or no zone, tzh and tzm stay 0 and nothing
  // changes.
  std::time_t written = timegm(&tm) - (sign == '-' ? -1 : 1) * (tzh * 3600 + tzm * 60);
  EXPECT_LE(std::llabs(static_cast<long long>(written - before)), 5) << c;

  // Empty leaves alone, " " deletes.
  MerDocData change;
  change.CreatorTool = " ";
  ASSERT_TRUE(back.SetDocumentData(change));
  MerDocData after;
  ASSERT_TRUE(back.GetDocumentData(after));
  EXPECT_EQ(after.CreatorTool, "");
  EXPECT_EQ(after.ModifyDate, "2020-01-02T03:04:05+02:00");
  EXPECT_EQ(after.Description, "first line\nsecond");
}

TEST(DocumentTest, FlagsAndCountsRoundTrip) {
  Merinth doc;
  int pages = 9;
  // A missing count returns false, resets the output from 9 to 0 and sets no error text.
  EXPECT_FALSE(doc.GetNrPages(pages));
  EXPECT_EQ(pages, 0);
  EXPECT_TRUE(doc.ErrStr().empty());
  ASSERT_TRUE(doc.SetNrPages(12));
  // A negative start page must survive the round trip unchanged.
  ASSERT_TRUE(doc.SetStartLogPage(-3));
  ASSERT_TRUE(doc.SetScreenReg(true));
  ASSERT_TRUE(doc.SetIsTrapped(true));
  Merinth back = Reparsed(doc);
  int start = 0;
  bool reg = false, trapped = false;
  EXPECT_TRUE(back.GetNrPages(pages));
  EXPECT_TRUE(back.GetStartLogPage(start));
  EXPECT_TRUE(back.GetScreenReg(reg));
  EXPECT_TRUE(back.GetIsTrapped(trapped));
  EXPECT_EQ(pages, 12);
  EXPECT_EQ(start, -3);
  EXPECT_TRUE(reg);
  EXPECT_TRUE(trapped);
}

TEST(DocumentTest, DimDatRoundTrip) {
  Merinth doc;
  MerDimDat dim;
  dim.units = "pt";
  dim.vsize = 297;
  dim.hsize = 210.25;
  dim.margtop = 1.5;
  dim.margbot = 2.5;
  dim.margleft = 0.125;
  dim.margright = 1e-11;
  dim.vshrink = 0.995;
  dim.hshrink = 1.0 / 3.0;
  dim.readerspread = true;
  ASSERT_TRUE(doc.SetDimDat(dim));
  // A whole number is written with a trailing dot and no fraction digits: 297 becomes "297.".
  EXPECT_NE(doc.GetXML().find("<qzGr:vsize>297.</qzGr:vsize>"), std::string::npos);
  Merinth back = Reparsed(doc);
  MerDimDat read;
  ASSERT_TRUE(back.GetDimDat(read));
  EXPECT_EQ(read.units, "pt");
  EXPECT_EQ(read.vsize, 297);
  EXPECT_EQ(read.hsize, 210.25);
  EXPECT_EQ(read.margtop, 1.5);
  EXPECT_EQ(read.margbot, 2.5);
  EXPECT_EQ(read.margleft, 0.125);
  EXPECT_EQ(read.margright, 1e-11);
  EXPECT_EQ(read.vshrink, 0.995);
  // 1/3 is written with 10 significant digits, so it reads back as 0.3333333333. The other values
  // here, 1e-11 included, come back exactly.
  EXPECT_EQ(read.hshrink, 0.3333333333);  // 10 significant digits
  EXPECT_TRUE(read.readerspread);
}

// The packet has vsize, hsize, margbot and margleft but no margtop. The getter returns false
// without an error text. It fills the fields read before the missing margtop (vsize, hsize,
// margbot) and leaves margleft, read after it, untouched.
TEST(DocumentTest, DimDatStopsAtFirstMissing) {
  Merinth doc = FromPacket(
      "<qzGr:vsize>10.</qzGr:vsize><qzGr:hsize>20.</qzGr:hsize><qzGr:margbot>3.</qzGr:margbot>"
      "<qzGr:margleft>4.</qzGr:margleft>");
  MerDimDat dim;
  dim.margleft = -1;
  EXPECT_FALSE(doc.GetDimDat(dim));
  EXPECT_TRUE(doc.ErrStr().empty());
  EXPECT_EQ(dim.vsize, 10);
  EXPECT_EQ(dim.hsize, 20);
  EXPECT_EQ(dim.margbot, 3);
  EXPECT_EQ(dim.margleft, -1);  // after the missing margtop: untouched
}

TEST(DocumentTest, NumberTextThatIsNoNumberIsAnError) {
  // Text with a comma for the decimal point is not a number. The getter fails with toolkit error
  // -4, naming the text and the field, and vsize stays 0.
  Merinth doc = FromPacket("<qzGr:vsize>1,5</qzGr:vsize>");
  MerDimDat dim;
  EXPECT_FALSE(doc.GetDimDat(dim));
  EXPECT_EQ(doc.ErrStr(),
            "XMP toolkit error -4: bad parameter (invalid float text \"1,5\" at vsize)");
  EXPECT_EQ(dim.vsize, 0.0);
}

TEST(DocumentTest, DimDatDigFilmRoundTrip) {
  Merinth doc;
  MerDimDatDigFilm film;
  film.units = "mm";
  film.vsize = 500;
  film.hsize = 400.5;
  film.vresolution = 2400;
  film.hresolution = 1200;
  film.filmFieldsAbsent = false;
  film.vdist = 1.001;
  film.hdist = 0.999;
  film.vscale = 2;
  film.hscale = 0.5;
  film.reverse = true;
  film.scanlinedirection = 3;
  // nrInksOriginal is not part of this round trip, so the value read stays at its default of 0.
  film.nrInksOriginal = 11;
  ASSERT_TRUE(doc.SetDimDatDigFilm(film));
  Merinth back = Reparsed(doc);
  MerDimDatDigFilm read;
  ASSERT_TRUE(back.GetDimDatDigFilm(read));
  EXPECT_FALSE(read.filmFieldsAbsent);
  EXPECT_EQ(read.vsize, 500);
  EXPECT_EQ(read.hsize, 400.5);
  EXPECT_EQ(read.vresolution, 2400);
  EXPECT_EQ(read.hresolution, 1200);
  EXPECT_EQ(read.vdist, 1.001);
  EXPECT_EQ(read.hdist, 0.999);
  EXPECT_EQ(read.vscale, 2);
  EXPECT_EQ(read.hscale, 0.5);
  EXPECT_TRUE(read.reverse);
  EXPECT_EQ(read.scanlinedirection, 3);
  EXPECT_EQ(read.nrInksOriginal, 0);  // neither written nor read
}

TEST(DocumentTest, DimDatDigFilmWithoutFilmFields) {
  // vdist is missing while hdist is present. The film fields therefore count as absent:
  // filmFieldsAbsent becomes true and both dists stay at 1.0.
  Merinth doc = FromPacket(
      "<qzGr:units>mm</qzGr:units><qzGr:vsize>10.</qzGr:vsize><qzGr:hsize>20.</qzGr:hsize>"
      "<qzGr:vresolution>100.</qzGr:vresolution><qzGr:hresolution>200.</qzGr:hresolution>"
      "<qzGr:hdist>5.</qzGr:hdist>");
  MerDimDatDigFilm film;
  ASSERT_TRUE(doc.GetDimDatDigFilm(film));
  EXPECT_TRUE(film.filmFieldsAbsent);
  EXPECT_EQ(film.vdist, 1.0);
  EXPECT_EQ(film.hdist, 1.0);

  // Writing back writes only the five basic fields.
  Merinth out;
  film.vsize = 11;
  ASSERT_TRUE(out.SetDimDatDigFilm(film));
  std::string xml = out.GetXML();
  EXPECT_NE(xml.find("<qzGr:vsize>11.</qzGr:vsize>"), std::string::npos);
  EXPECT_EQ(xml.find("dist"), std::string::npos);
  EXPECT_EQ(xml.find("scale"), std::string::npos);
  EXPECT_EQ(xml.find("reverse"), std::string::npos);
  EXPECT_EQ(xml.find("scanlinedirection"), std::string::npos);

  // Without hresolution, the basic five are incomplete. The getter returns false and sets
  // filmFieldsAbsent, but it has already filled vresolution.
  Merinth partial = FromPacket(
      "<qzGr:units>mm</qzGr:units><qzGr:vsize>10.</qzGr:vsize><qzGr:hsize>20.</qzGr:hsize>"
      "<qzGr:vresolution>100.</qzGr:vresolution>");
  MerDimDatDigFilm none;
  none.filmFieldsAbsent = false;
  EXPECT_FALSE(partial.GetDimDatDigFilm(none));
  EXPECT_TRUE(none.filmFieldsAbsent);
  EXPECT_EQ(none.vresolution, 100);
}

TEST(DocumentTest, WendraxAndNativePdfRoundTrip) {
  Merinth doc;
  std::string wendrax = "abc";
  // Getters differ on a missing property. The Wendrax output keeps "abc", the tovarel version is
  // set to "undetermined", and the native version is set to 0.
  EXPECT_FALSE(doc.GetWendrax(wendrax));
  EXPECT_EQ(wendrax, "abc");
  std::string tovarel;
  EXPECT_FALSE(doc.GetPDFNativeTovarelVersion(tovarel));
  EXPECT_EQ(tovarel, "undetermined");
  int version = 5;
  EXPECT_FALSE(doc.GetPDFNativeVersion(version));
  EXPECT_EQ(version, 0);

  ASSERT_TRUE(doc.SetWendrax("WX-77"));
  ASSERT_TRUE(doc.SetPDFNativeVersion(17));
  ASSERT_TRUE(doc.SetPDFNativeType("PDF/X-4"));
  ASSERT_TRUE(doc.SetPDFNativeTovarelVersion("3.2"));
  Merinth back = Reparsed(doc);
  std::string type;
  EXPECT_TRUE(back.GetWendrax(wendrax));
  EXPECT_TRUE(back.GetPDFNativeVersion(version));
  EXPECT_TRUE(back.GetPDFNativeType(type));
  EXPECT_TRUE(back.GetPDFNativeTovarelVersion(tovarel));
  EXPECT_EQ(wendrax, "WX-77");
  EXPECT_EQ(version, 17);
  EXPECT_EQ(type, "PDF/X-4");
  EXPECT_EQ(tovarel, "3.2");
}

TEST(DocumentTest, NativeVersionThatIsNoInteger) {
  // The text "x7" is not an integer: the getter fails with a toolkit error and resets the output
  // from 3 to 0.
  Merinth doc = FromPacket("<qzPDFNat:version>x7</qzPDFNat:version>");
  int version = 3;
  EXPECT_FALSE(doc.GetPDFNativeVersion(version));
  EXPECT_EQ(version, 0);
  EXPECT_EQ(doc.ErrStr().rfind("XMP toolkit error -", 0), 0u) << doc.ErrStr();
}

TEST(DocumentTest, ColorSpaceRules) {
  Merinth doc;
  MerColorSpace space;
  space.colorprofloc = "QZDatabase";
  space.colorprofname = "ISO Coated";
  space.colorprofdesc = "desc";
  ASSERT_TRUE(doc.SetColorSpace(space));
  Merinth back = Reparsed(doc);
  MerColorSpace read;
  // Overwritten by the read, showing the getter replaces every field it finds.
  read.colorprofname = "stale";
  ASSERT_TRUE(back.GetColorSpace(read));
  EXPECT_EQ(read.colorprofloc, "QZDatabase");
  EXPECT_EQ(read.colorprofname, "ISO Coated");
  EXPECT_EQ(read.colorprofdesc, "desc");

  MerColorSpace untagged;
  // An empty location is stored as "Untagged" and clears the profile name, even though a name was
  // given.
  untagged.colorprofloc = "";
  untagged.colorprofname = "x";
  ASSERT_TRUE(back.SetColorSpace(untagged));
  ASSERT_TRUE(back.GetColorSpace(read));
  EXPECT_EQ(read.colorprofloc, "Untagged");
  EXPECT_EQ(read.colorprofname, "");

  const std::string before = back.GetXML();
  MerColorSpace wrong;
  // The location is checked case-sensitively. "untagged" is rejected with its own message, and the
  // packet stays unchanged.
  wrong.colorprofloc = "untagged";
  EXPECT_FALSE(back.SetColorSpace(wrong));
  EXPECT_EQ(back.ErrStr(), "Illegal value for profile location");
  EXPECT_EQ(back.GetXML(), before);

  // The location and name are present but the description is missing. The getter returns false
  // after it has filled the first two.
  Merinth partial = FromPacket(
      "<qzGr:colorprofloc>PDFOutputIntent</qzGr:colorprofloc><qzGr:colorprofname>n</"
      "qzGr:colorprofname>");
  MerColorSpace p;
  EXPECT_FALSE(partial.GetColorSpace(p));
  EXPECT_EQ(p.colorprofloc, "PDFOutputIntent");
  EXPECT_EQ(p.colorprofname, "n");
}
