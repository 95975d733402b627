// Fonts, Tarquils, step-and-repeat entries, layers, page ranges, CAD files,
// the CAD registration and barcodes: round trips, the reading rules of each
// list (required and optional fields, where a list ends) and the merges.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "metadata/merinth.h"
#include "metadata/tests/merinth_test_util.h"

using merinth_test::FromPacket;
using merinth_test::Reparsed;

namespace {

// An array property holding struct items.
std::string Array(const std::string& name, const char* kind,
                  const std::vector<std::string>& items) {
  // Builds the property element, then a container of the given kind inside it (the tests pass
  // "Bag" or "Seq"). Each item becomes an li marked parseType Resource, so its fields read as the
  // members of one struct. For example, Array("qzLayL:layers", "Seq", {x}) gives one Seq item
  // whose body is x.
  std::string s = "<" + name + "><rdf:" + kind + ">";
  for (const std::string& fields : items)
    s += "<rdf:li rdf:parseType=\"Resource\">" + fields + "</rdf:li>";
  // Closes the container and then the property, in the reverse order they were opened.
  return s + "</rdf:" + kind + "></" + name + ">";
}

// The value is pasted in without escaping, so callers pass only text that is already valid XML
// content.
std::string Field(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

// The font type is fixed to "Type1". Location and fontfile are assigned after construction because
// the constructor takes only name, type and protection.
MerFont Font(const char* name, const char* location, const char* fontfile,
             bool protection = false) {
  MerFont f(name, "Type1", protection);
  f.location = location;
  f.fontfile = fontfile;
  return f;
}

// Writes all five fields in the packet's own form, with protection as "True" or "False". A font
// turned into an item here should therefore read back equal to the MerFont it came from.
std::string FontItem(const MerFont& f) {
  return Field("qzFont:name", f.name) + Field("qzFont:type", f.type) +
         Field("qzFont:location", f.location) + Field("qzFont:fontfile", f.fontfile) +
         Field("qzFont:protection", f.protection ? "True" : "False");
}

MerLay Layer(const char* name, bool printable, bool locked) {
  MerLay l;
  l.name = name;
  l.printable = printable;
  l.locked = locked;
  return l;
}

// Every number comes from n with its own offset, so two swapped fields would show. For example, n
// = 10 gives vnr 11, hnr 12, frontpage 13, backpage 14, count 15 and station name "station 10".
MerRepeat Repeat(const char* type, const char* name, int n) {
  MerRepeat r;
  r.type = type;
  r.name = name;
  r.stationname = "station " + std::to_string(n);
  r.vnr = n + 1;
  r.hnr = n + 2;
  r.front = "front " + std::to_string(n);
  r.frontpage = n + 3;
  r.back = "back " + std::to_string(n);
  r.backpage = n + 4;
  r.count = n + 5;
  return r;
}

// Only Type and Code are set; every other member keeps the value a default MerBarcode has.
MerBarcode Barcode(const char* type, const char* code) {
  MerBarcode b;
  b.Type = type;
  b.Code = code;
  return b;
}

}  // namespace

// --- fonts and Tarquils ---

TEST(FontsTest, RoundTrip) {
  Merinth doc;
  std::vector<MerFont> fonts = {Font("Helvetica", "system", "c:;Helv.pfb", true),
                                Font("Times", "embedded", "x;y;Times.pfb"), Font("Empty", "", "")};
  ASSERT_TRUE(doc.SetFonts(fonts)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  std::vector<MerFont> read;
  ASSERT_TRUE(back.GetFonts(read)) << back.ErrStr();
  EXPECT_EQ(read, fonts);
  // The text is taken from doc, which wrote the list, so the checks show the container SetFonts
  // chose: a Bag under qzFontL:fonts.
  const std::string xml = doc.GetXML();
  EXPECT_NE(xml.find("<qzFontL:fonts>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<rdf:Bag>"), std::string::npos) << xml;
}

TEST(FontsTest, EmbeddedDuplicates) {
  // With false, GetFonts leaves out A: it is embedded and its fontfile ends in ";Helv.pfb", like
  // that of B, which is on disk. C is embedded with the same file but has no semicolon, and it
  // stays. D names another file and also stays.
  const MerFont embedded = Font("A", "embedded", "x;y;Helv.pfb");
  const MerFont installed = Font("B", "disk", "c:;Helv.pfb");
  const MerFont noSemicolon = Font("C", "embedded", "Helv.pfb");
  const MerFont other = Font("D", "embedded", "z;Other.pfb");
  Merinth doc = FromPacket(
      Array("qzFontL:fonts", "Bag",
            {FontItem(embedded), FontItem(installed), FontItem(noSemicolon), FontItem(other)}));
  std::vector<MerFont> read;
  ASSERT_TRUE(doc.GetFonts(read, false)) << doc.ErrStr();
  EXPECT_EQ(read, (std::vector<MerFont>{installed, noSemicolon, other}));
  ASSERT_TRUE(doc.GetFonts(read, true));
  EXPECT_EQ(read.size(), 4u);
  // Calling without the flag gives the same four fonts as passing true.
  ASSERT_TRUE(doc.GetFonts(read));  // keeps them too
  EXPECT_EQ(read.size(), 4u);
}

// Each case puts a complete font first and a faulty one second. count tells how many fonts the
// vector holds after the call, so it shows that fonts read before a failure are kept.
TEST(FontsTest, ReadingStopsAndFails) {
  const MerFont a = Font("A", "disk", "a");
  struct Case {
    const char* what;
    std::string second;
    bool result;
    size_t count;
    bool error;
  } cases[] = {
      {"missing protection",
       Field("qzFont:name", "B") + Field("qzFont:type", "T") + Field("qzFont:location", "l") +
           Field("qzFont:fontfile", "f"),
       true, 1, false},
      {"protection no boolean",
       Field("qzFont:name", "B") + Field("qzFont:type", "T") + Field("qzFont:location", "l") +
           Field("qzFont:fontfile", "f") + Field("qzFont:protection", "maybe"),
       false, 1, true},
  };
  for (const Case& c : cases) {
    Merinth doc = FromPacket(Array("qzFontL:fonts", "Bag", {FontItem(a), c.second}));
    std::vector<MerFont> read;
    EXPECT_EQ(doc.GetFonts(read), c.result) << c.what;
    EXPECT_EQ(read.size(), c.count) << c.what;
    EXPECT_EQ(!doc.ErrStr().empty(), c.error) << c.what << ": " << doc.ErrStr();
  }
  // With no font list at all, GetFonts returns false, empties the vector it was given and sets no
  // error text. A missing list is thus told apart from a broken one only by the empty ErrStr.
  Merinth empty;
  std::vector<MerFont> read = {a};
  EXPECT_FALSE(empty.GetFonts(read));
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(empty.ErrStr().empty());
}

TEST(FontsTest, Merge) {
  const MerFont a = Font("A", "disk", "a"), b = Font("B", "disk", "b"), c = Font("C", "disk", "c");
  Merinth doc;
  // Into a document without fonts: exactly the new list, duplicates
  // collapsed to their first occurrence.
  ASSERT_TRUE(doc.MergeFonts({a, b, a})) << doc.ErrStr();
  std::vector<MerFont> read;
  ASSERT_TRUE(doc.GetFonts(read));
  EXPECT_EQ(read, (std::vector<MerFont>{a, b}));
  // Only known fonts: the packet stays as it was.
  const std::string before = doc.GetXML();
  ASSERT_TRUE(doc.MergeFonts({b, a}));
  EXPECT_EQ(doc.GetXML(), before);
  // A font that differs in one member is new.
  MerFont protectedA = a;
  protectedA.protection = true;
  ASSERT_TRUE(doc.MergeFonts({c, protectedA}));
  ASSERT_TRUE(doc.GetFonts(read));
  EXPECT_EQ(read, (std::vector<MerFont>{a, b, c, protectedA}));
}

TEST(TarquilsTest, RoundTripAndItemWithoutValue) {
  Merinth doc;
  // n2 has an empty value and n3 holds '&' and '<'. The round trip shows that empty values are
  // written and markup characters survive writing and reading.
  std::vector<MerTarquil> tarquils = {{"n1", "v1"}, {"n2", ""}, {"n3", "v & <3>"}};
  ASSERT_TRUE(doc.SetTarquils(tarquils)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  std::vector<MerTarquil> read;
  ASSERT_TRUE(back.GetTarquils(read));
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i].name, tarquils[i].name);
    EXPECT_EQ(read[i].value, tarquils[i].value);
  }

  // The middle item has a name but no value. Reading stops there and still succeeds, so "c", which
  // comes after the gap, is not read at all.
  Merinth cut = FromPacket(Array(
      "qzTqNameL:tarquils", "Bag",
      {Field("qzTqName:name", "a") + Field("qzTqName:value", "1"), Field("qzTqName:name", "b"),
       Field("qzTqName:name", "c") + Field("qzTqName:value", "3")}));
  ASSERT_TRUE(cut.GetTarquils(read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "a");
}

// --- step-and-repeat entries and layers ---

TEST(RepeatsTest, RoundTripByType) {
  Merinth doc;
  // The type decides which fields are written. The station name is written only for "die", and
  // that match is case-sensitive, so "Die" does not count. vnr and hnr are written only for
  // "grid". The front, back and count fields are written for every type.
  const std::vector<MerRepeat> written = {Repeat("die", "d", 1), Repeat("grid", "g", 10),
                                          Repeat("Die", "capital", 20), Repeat("other", "o", 30)};
  ASSERT_TRUE(doc.SetRepeats(written)) << doc.ErrStr();
  const std::string xml = doc.GetXML();
  EXPECT_EQ(xml.find("station 10"), std::string::npos) << "grid has no station name";
  EXPECT_EQ(xml.find("station 20"), std::string::npos) << "\"Die\" is no die";
  Merinth back = Reparsed(doc);
  std::vector<MerRepeat> read;
  ASSERT_TRUE(back.GetRepeats(read)) << back.ErrStr();
  ASSERT_EQ(read.size(), 4u);
  for (size_t i = 0; i < read.size(); ++i) {
    const MerRepeat& w = written[i];
    const MerRepeat& r = read[i];
    EXPECT_EQ(r.type, w.type);
    EXPECT_EQ(r.name, w.name);
    // A field not written for the item's type reads back as an empty string or 0, not as the value
    // that was set.
    EXPECT_EQ(r.stationname, w.type == "die" ? w.stationname : "") << i;
    EXPECT_EQ(r.vnr, w.type == "grid" ? w.vnr : 0) << i;
    EXPECT_EQ(r.hnr, w.type == "grid" ? w.hnr : 0) << i;
    EXPECT_EQ(r.front, w.front);
    EXPECT_EQ(r.frontpage, w.frontpage);
    EXPECT_EQ(r.back, w.back);
    EXPECT_EQ(r.backpage, w.backpage);
    EXPECT_EQ(r.count, w.count);
  }
}

TEST(RepeatsTest, DieWithoutStationEndsTheList) {
  // Builds an item with every field that all types share; extra carries the fields that belong to
  // one type.
  auto item = [](const char* type, const std::string& extra) {
    return Field("qzSRRep:type", type) + Field("qzSRRep:name", "n") + extra +
           Field("qzSRRep:front", "f") + Field("qzSRRep:frontpage", "1") +
           Field("qzSRRep:back", "b") + Field("qzSRRep:backpage", "2") +
           Field("qzSRRep:count", "3");
  };
  // The second item is a die without a station name. Reading ends there with success and keeps
  // only the first grid, so the third item is lost.
  Merinth doc = FromPacket(
      Array("qzSrLayout:repeats", "Bag",
            {item("grid", Field("qzSRRep:vnr", "4") + Field("qzSRRep:hnr", "5")), item("die", ""),
             item("grid", Field("qzSRRep:vnr", "4") + Field("qzSRRep:hnr", "5"))}));
  std::vector<MerRepeat> read;
  ASSERT_TRUE(doc.GetRepeats(read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].vnr, 4);

  // A vnr that is no integer is a failure with an error text, unlike a missing field, which only
  // ends the list.
  Merinth bad =
      FromPacket(Array("qzSrLayout:repeats", "Bag",
                       {item("grid", Field("qzSRRep:vnr", "x") + Field("qzSRRep:hnr", "5"))}));
  EXPECT_FALSE(bad.GetRepeats(read));
  EXPECT_FALSE(bad.ErrStr().empty());
}

TEST(LayersTest, RoundTripReadRulesAndMerge) {
  Merinth doc;
  const std::vector<MerLay> layers = {Layer("Art", true, false), Layer("Die line", false, true)};
  ASSERT_TRUE(doc.SetLayers(layers)) << doc.ErrStr();
  // Layers are written as a Seq, so their order is kept, whereas fonts use a Bag.
  EXPECT_NE(doc.GetXML().find("<rdf:Seq>"), std::string::npos);
  Merinth back = Reparsed(doc);
  std::vector<MerLay> read;
  ASSERT_TRUE(back.GetLayers(read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "Die line");
  EXPECT_FALSE(read[1].printable);
  EXPECT_TRUE(read[1].locked);

  // Equal by name: another layer "Art" is not added; the packet stays.
  const std::string before = doc.GetXML();
  // Layers are equal by name alone. "Art" with other flags counts as known, so the text stays
  // unchanged.
  ASSERT_TRUE(doc.MergeLayers({Layer("Art", false, true)}));
  EXPECT_EQ(doc.GetXML(), before);
  // Within one merge call the second "Varnish" is dropped as well. The first occurrence wins,
  // which is why locked reads true.
  ASSERT_TRUE(doc.MergeLayers({Layer("Varnish", true, true), Layer("Varnish", false, false)}));
  ASSERT_TRUE(doc.GetLayers(read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2].name, "Varnish");
  EXPECT_TRUE(read[2].locked);

  // The second layer has no locked field. The list ends before it, and the read succeeds with one
  // layer.
  Merinth cut = FromPacket(Array(
      "qzLayL:layers", "Seq",
      {Field("qzLay:name", "a") + Field("qzLay:printable", "True") + Field("qzLay:locked", "False"),
       Field("qzLay:name", "b") + Field("qzLay:printable", "True")}));
  ASSERT_TRUE(cut.GetLayers(read));
  EXPECT_EQ(read.size(), 1u);
}

// --- page ranges, CAD files and the CAD registration ---

TEST(PagRangesTest, RoundTrip) {
  Merinth doc;
  // The ranges include start equal to end, a negative start and an empty ink list. All of them
  // round trip, so no order or sign check is made on write or read.
  std::vector<MerPagRange> ranges(3);
  ranges[0].start = 0;
  ranges[0].end = 3;
  ranges[0].inks = {0, 1, 2, 3};
  ranges[1].start = 4;
  ranges[1].end = 4;
  ranges[2].start = -7;
  ranges[2].end = 12;
  ranges[2].inks = {5};
  ASSERT_TRUE(doc.SetPagRanges(ranges)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  std::vector<MerPagRange> read;
  ASSERT_TRUE(back.GetPagRanges(read)) << back.ErrStr();
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i].start, ranges[i].start);
    EXPECT_EQ(read[i].end, ranges[i].end);
    EXPECT_EQ(read[i].inks, ranges[i].inks);
  }
}

TEST(PagRangesTest, ReadRules) {
  // Passing nullptr leaves the field out entirely, which is not the same as writing an empty
  // element.
  auto range = [](const char* start, const char* end, const std::string& inks) {
    std::string s;
    if (start) s += Field("qzPag:start", start);
    if (end) s += Field("qzPag:end", end);
    return s + inks;
  };
  // Ink numbers are plain li values in a Seq, not struct items.
  const std::string inks01 =
      "<qzPag:inks><rdf:Seq><rdf:li>0</rdf:li><rdf:li>1</rdf:li></rdf:Seq></qzPag:inks>";
  struct Case {
    const char* what;
    std::vector<std::string> items;
    bool result;
    size_t count;
    bool error;
  } cases[] = {
      {"no inks", {range("1", "2", "")}, true, 1, false},
      {"second without end",
       {range("1", "2", inks01), range("3", nullptr, ""), range("5", "6", "")},
       true,
       1,
       false},
      {"first without end", {range("1", nullptr, inks01)}, true, 0, false},
      {"first without start", {range(nullptr, "2", inks01)}, false, 0, false},
      {"start no integer", {range("1", "2", ""), range("one", "2", "")}, false, 1, true},
  };
  for (const Case& c : cases) {
    Merinth doc = FromPacket(Array("qzPagL:pagelist", "Seq", c.items));
    std::vector<MerPagRange> read;
    EXPECT_EQ(doc.GetPagRanges(read), c.result) << c.what;
    EXPECT_EQ(read.size(), c.count) << c.what;
    EXPECT_EQ(!doc.ErrStr().empty(), c.error) << c.what << ": " << doc.ErrStr();
  }
  Merinth one = FromPacket(Array("qzPagL:pagelist", "Seq", {range("1", "2", inks01)}));
  std::vector<MerPagRange> read;
  ASSERT_TRUE(one.GetPagRanges(read));
  // The two ink numbers are read in their Seq order.
  EXPECT_EQ(read[0].inks, (std::vector<int>{0, 1}));
}

TEST(CadFilesTest, RoundTripAndMerge) {
  Merinth doc;
  const std::vector<MerExtRef> files = {MerExtRef("file:///cad/a.cf2", "default"),
                                        MerExtRef("file:///cad/b.cf2", "proof")};
  ASSERT_TRUE(doc.SetCadFiles(files)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  std::vector<MerExtRef> read;
  ASSERT_TRUE(back.GetCadFiles(read));
  ASSERT_EQ(read.size(), 2u);
  // Only an instanceID and a rendition were given to the constructor. pagenr and count read back
  // as -1.
  EXPECT_EQ(read[1].instanceID, "file:///cad/b.cf2");
  EXPECT_EQ(read[1].renditionClass, "proof");
  EXPECT_EQ(read[1].pagenr, -1);
  EXPECT_EQ(read[1].count, -1);

  // The instanceID decides among files read from packets: the same file
  // with another rendition is not added.
  const std::string before = doc.GetXML();
  // CAD files are matched on instanceID alone, so a new rendition of a.cf2 leaves the text
  // unchanged.
  ASSERT_TRUE(doc.MergeCadFiles({MerExtRef("file:///cad/a.cf2", "other")}));
  EXPECT_EQ(doc.GetXML(), before);
  ASSERT_TRUE(doc.MergeCadFiles({MerExtRef("file:///cad/c.cf2", "default")}));
  ASSERT_TRUE(doc.GetCadFiles(read));
  EXPECT_EQ(read.size(), 3u);
}

TEST(CadRegTest, RoundTripAndPartialRead) {
  Merinth doc;
  MerCadReg reg;
  reg.instanceID = "file:///cad/a.cf2";
  reg.renditionClass = "default";
  reg.stationname = "Station 2";
  reg.orientation = 270;
  reg.orgX = 12.345678901234;
  reg.orgY = -0.5;
  ASSERT_TRUE(doc.SetCadReg(reg)) << doc.ErrStr();
  Merinth back = Reparsed(doc);
  MerCadReg read;
  ASSERT_TRUE(back.GetCadReg(read));
  EXPECT_EQ(read.stationname, "Station 2");
  EXPECT_EQ(read.orientation, 270);
  EXPECT_EQ(read.orgX, 12.34567890);  // ten significant digits
  EXPECT_EQ(read.orgY, -0.5);

  // The packet lacks orientation and orgY. GetCadReg returns false with no error, yet the text
  // fields read so far are stored in passed. The test expects every number to keep its passed
  // value, even orgX, which the packet holds.
  Merinth partial =
      FromPacket(Field("qzCadReg:instanceID", "i") + Field("qzCadReg:renditionClass", "r") +
                 Field("qzCadReg:stationname", "s") + Field("qzCadReg:orgX", "1"));
  MerCadReg passed;
  passed.orientation = 90;
  passed.orgX = 7;
  passed.orgY = 8;
  EXPECT_FALSE(partial.GetCadReg(passed));
  EXPECT_TRUE(partial.ErrStr().empty());
  EXPECT_EQ(passed.instanceID, "i");
  EXPECT_EQ(passed.stationname, "s");
  EXPECT_EQ(passed.orientation, 90);
  EXPECT_EQ(passed.orgX, 7);
  EXPECT_EQ(passed.orgY, 8);
}

// --- barcodes ---

TEST(BarcodesTest, RoundTripBothSizeForms) {
  MerBarcode magnified = Barcode("EAN13", "4006381333931");
  magnified.SymbolType = "linear";
  magnified.Resolution = 2400;
  magnified.BarWidthReduction = 0.02;
  magnified.DeviceCompensation = -0.01;
  magnified.Magnification = 0.8;
  // magnified keeps hasMagnification at its default. Only its second item turns it off, and the
  // tests below treat the two as the two size forms.
  magnified.Narrow = 5;  // not written: the magnification counts
  MerBarcode narrow = Barcode("Code39", "ABC");
  narrow.Code2 = "second";
  narrow.hasMagnification = false;
  narrow.Narrow = 0.33;
  narrow.Ratio = 2.5;
  Merinth doc;
  ASSERT_TRUE(doc.SetBarcodes({magnified, narrow})) << doc.ErrStr();
  const std::string xml = doc.GetXML();
  // The search starts after "Code39", so it looks only at the second barcode's text.
  EXPECT_EQ(xml.find("<qzBarc:Resolution>", xml.find("Code39")), std::string::npos);
  // find equals rfind when a tag occurs once, but also when it is absent. The read-back comparison
  // below is what proves the tag was written.
  EXPECT_EQ(xml.find("<qzBarc:Code2>"), xml.rfind("<qzBarc:Code2>"));  // only the second
  EXPECT_EQ(xml.find("<qzBarc:Narrow>"), xml.rfind("<qzBarc:Narrow>"));
  EXPECT_EQ(xml.find("<qzBarc:Magnification>"), xml.rfind("<qzBarc:Magnification>"));

  Merinth back = Reparsed(doc);
  std::vector<MerBarcode> read;
  ASSERT_TRUE(back.GetBarcodes(read)) << back.ErrStr();
  ASSERT_EQ(read.size(), 2u);
  // The reader gives Narrow 1.0 for an item written in the magnification form, so the expectation
  // is set to that before the comparison.
  magnified.Narrow = 1.0;
  EXPECT_EQ(read[0], magnified);
  EXPECT_EQ(read[0].Narrow, 1.0);
  EXPECT_EQ(read[0].Ratio, 1.0);
  // Besides its set fields, narrow holds Magnification 1.0, Resolution 0 and an empty SymbolType.
  // Those are the values an item without these fields reads back with.
  EXPECT_EQ(read[1], narrow);
  EXPECT_FALSE(read[1].hasMagnification);
  EXPECT_EQ(read[1].Magnification, 1.0);
  EXPECT_EQ(read[1].Resolution, 0.0);
  EXPECT_TRUE(read[1].SymbolType.empty());
}

TEST(BarcodesTest, ReadRules) {
  // first is the smallest complete barcode: only Type and Code.
  const std::string first = Field("qzBarc:Type", "T") + Field("qzBarc:Code", "C");
  struct Case {
    const char* what;
    std::string second;
    bool result;
    size_t count;
    bool error;
  } cases[] = {
      {"type without code", Field("qzBarc:Type", "T") + Field("qzBarc:Magnification", "2"), true, 1,
       false},
      {"code without type", Field("qzBarc:Code", "C"), true, 1, false},
      {"bad number in an incomplete item", Field("qzBarc:Ratio", "wide"), false, 1, true},
      {"bad number", first + Field("qzBarc:Resolution", "high"), false, 1, true},
  };
  for (const Case& c : cases) {
    // A complete item follows the faulty one. A count of 1 in every case shows that reading never
    // goes past the second item.
    Merinth doc = FromPacket(Array("qzBarcL:barcodes", "Bag", {first, c.second, first}));
    std::vector<MerBarcode> read;
    EXPECT_EQ(doc.GetBarcodes(read), c.result) << c.what;
    EXPECT_EQ(read.size(), c.count) << c.what;
    EXPECT_EQ(!doc.ErrStr().empty(), c.error) << c.what << ": " << doc.ErrStr();
  }
}

TEST(BarcodesTest, Merge) {
  Merinth doc;
  const MerBarcode a = Barcode("EAN13", "1"), b = Barcode("EAN13", "2");
  // Duplicates within the list collapse to their first occurrence, as with fonts.
  ASSERT_TRUE(doc.MergeBarcodes({a, a, b}));
  std::vector<MerBarcode> read;
  ASSERT_TRUE(doc.GetBarcodes(read));
  EXPECT_EQ(read, (std::vector<MerBarcode>{a, b}));
  const std::string before = doc.GetXML();
  ASSERT_TRUE(doc.MergeBarcodes({b}));
  EXPECT_EQ(doc.GetXML(), before);
}

// --- merges that cannot read or write ---

TEST(ListMergeTest, UnreadableListIsNotRewritten) {
  // The second layer's flag is no boolean: the list cannot be read whole,
  // so merging must neither report success nor drop the unread layers.
  Merinth doc = FromPacket(Array(
      "qzLayL:layers", "Seq",
      {Field("qzLay:name", "a") + Field("qzLay:printable", "True") + Field("qzLay:locked", "False"),
       Field("qzLay:name", "b") + Field("qzLay:printable", "often") +
           Field("qzLay:locked", "False")}));
  // The layer list cannot be read whole, so the merge must fail, set an error and leave the text
  // exactly as before.
  const std::string before = doc.GetXML();
  EXPECT_FALSE(doc.MergeLayers({Layer("c", true, false)}));
  EXPECT_FALSE(doc.ErrStr().empty());
  EXPECT_EQ(doc.GetXML(), before);
}

TEST(ListMergeTest, FailedWriteIsReportedAndTheListKept) {
  // The toolkit refuses text that is not UTF-8, so writing the merged list
  // fails part way; the merge says so and puts the list back as it was.
  const MerFont a = Font("A", "disk", "a");
  const MerFont bad = Font("\xff\xfe", "disk", "b");
  const MerLay layer = Layer("L", true, false);
  const MerExtRef cad("file:///a.cf2", "default");
  const MerBarcode code = Barcode("EAN13", "1");
  // Each list is given one valid item first, so every case can check that all four lists survived
  // its failed merge.
  Merinth doc;
  ASSERT_TRUE(doc.SetFonts({a}));
  ASSERT_TRUE(doc.SetLayers({layer}));
  ASSERT_TRUE(doc.SetCadFiles({cad}));
  ASSERT_TRUE(doc.SetBarcodes({code}));
  struct Case {
    const char* what;
    std::function<bool()> merge;
  } cases[] = {
      {"fonts", [&] { return doc.MergeFonts({bad}); }},
      {"layers", [&] { return doc.MergeLayers({Layer("\xc3", true, false)}); }},
      {"CAD files", [&] { return doc.MergeCadFiles({MerExtRef("\xff", "r")}); }},
      {"barcodes", [&] { return doc.MergeBarcodes({Barcode("EAN13", "\xff")}); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.merge()) << c.what;
    // The error text holds "XMP toolkit error", which marks a failure reported by the toolkit
    // rather than by the list rules.
    EXPECT_NE(doc.ErrStr().find("XMP toolkit error"), std::string::npos)
        << c.what << ": " << doc.ErrStr();
    // Every list reads as before (the rewritten one now stands last).
    std::vector<MerFont> fonts;
    std::vector<MerLay> layers;
    std::vector<MerExtRef> files;
    std::vector<MerBarcode> codes;
    EXPECT_TRUE(doc.GetFonts(fonts) && doc.GetLayers(layers) && doc.GetCadFiles(files) &&
                doc.GetBarcodes(codes))
        << c.what;
    // After every failed merge each list still equals its single original item. No half-written
    // item or partly added entry remains.
    EXPECT_EQ(fonts, std::vector<MerFont>{a}) << c.what;
    EXPECT_EQ(layers, std::vector<MerLay>{layer}) << c.what;
    EXPECT_EQ(files, std::vector<MerExtRef>{cad}) << c.what;
    EXPECT_EQ(codes, std::vector<MerBarcode>{code}) << c.what;
  }
}
