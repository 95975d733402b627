// Packet merging: the lists of one packet added to a document, and the film
// metadata of a set of separations merged into one packet, compared node by
// node with a packet written out by hand.
#include <gtest/gtest.h>

#include <exempi/xmp.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "metadata/merinth.h"
#include "metadata/tests/merinth_test_util.h"

using merinth_test::Packet;

namespace {

// Every node of a packet as "schema path = value [form bits]", sorted, so
// that two packets compare equal whatever order their properties stand in.
std::vector<std::string> Nodes(const std::string& text) {
  std::vector<std::string> lines;
  XmpPtr xmp = xmp_new_empty();
  EXPECT_TRUE(xmp_parse(xmp, text.data(), text.size())) << text;
  XmpIteratorPtr it = xmp_iterator_new(xmp, nullptr, nullptr, static_cast<XmpIterOptions>(0));
  XmpStringPtr schema = xmp_string_new(), path = xmp_string_new(), value = xmp_string_new();
  uint32_t options = 0;
  while (xmp_iterator_next(it, schema, path, value, &options)) {
    if (xmp_string_len(path) == 0) continue;  // the schema node itself
    lines.push_back(std::string(xmp_string_cstr(schema)) + " " + xmp_string_cstr(path) + " = " +
                    xmp_string_cstr(value) + " [" + std::to_string(options & 0x1F00) + "]");
  }
  xmp_string_free(schema);
  xmp_string_free(path);
  xmp_string_free(value);
  xmp_iterator_free(it);
  xmp_free(xmp);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The packets have the same nodes; the differences are listed otherwise.
void ExpectSamePacket(const std::string& actual, const std::string& expected,
                      const std::string& what = "") {
  const std::vector<std::string> a = Nodes(actual), e = Nodes(expected);
  std::vector<std::string> extra, missing;
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
  std::string report;
  for (const std::string& l : extra) report += "  unexpected: " + l + "\n";
  for (const std::string& l : missing) report += "  missing: " + l + "\n";
  EXPECT_TRUE(report.empty()) << what << "\n" << report;
}

std::string F(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}
std::string Li(const std::string& fields) {
  return "<rdf:li rdf:parseType=\"Resource\">" + fields + "</rdf:li>";
}

// --- separation packets, made through the accessors ---

struct Sep {
  std::string ink;
  int rangeStart = 0, rangeEnd = 0;
  std::vector<int> rangeInks = {0};
  bool withVersion = true;  // false: the packet holds no film version
};

Merinth Separation(const Sep& s, int n) {
  Merinth doc;
  const std::string tag = std::to_string(n);
  MerDigFilmVersion version;
  version.type = "film";
  if (s.withVersion) {
    EXPECT_TRUE(doc.SetDigitalFilmVersionDetailed(version));
  }
  MerDocData data;
  data.CreatorTool = "tool " + tag;
  data.CreateDate = "2020-01-02T03:04:05Z";
  EXPECT_TRUE(doc.SetDocumentData(data));
  MerJobData job;
  job.name = "job " + tag;
  EXPECT_TRUE(doc.SetJobData(job));
  MerDimDatDigFilm dims;
  dims.vsize = 297;
  dims.hsize = 210;
  dims.vresolution = dims.hresolution = 2400;
  EXPECT_TRUE(doc.SetDimDatDigFilm(dims));
  MerInkDigFilm ink;
  ink.name = s.ink;
  ink.type = "process";
  ink.r = 1;
  ink.attribute = "normal";
  ink.opacity = 1;
  ink.inknrsoriginal = tag;
  EXPECT_TRUE(doc.SetInksDigFilm({ink}));
  EXPECT_TRUE(doc.SetColorSpace(MerColorSpace()));
  MerScreen screen;
  for (std::string* t : {&screen.singlepressDGC, &screen.autoplateDGCreq, &screen.autoplateDGCLW,
                         &screen.autoplateDGCCT, &screen.autopressDGCreq, &screen.autopressDGCLW,
                         &screen.autopressDGCCT, &screen.gamma, &screen.usedrefs}) {
    *t = "s" + tag;
  }
  EXPECT_TRUE(doc.SetScreenContainer({{screen}}));
  MerDgcc dgc;
  dgc.name = "dgc " + tag;
  dgc.values = {0, 0, 100, 100};
  EXPECT_TRUE(doc.SetDgcs({dgc}));
  EXPECT_TRUE(doc.SetUsedRefs({MerUsedRef("file:///sep" + tag + ".tif", "default")}));
  MerPagRange range;
  range.start = s.rangeStart;
  range.end = s.rangeEnd;
  range.inks = s.rangeInks;
  EXPECT_TRUE(doc.SetPagRanges({range}));
  return doc;
}

std::vector<std::string> Texts(std::vector<Merinth> docs) {
  std::vector<std::string> texts;
  for (Merinth& d : docs) texts.push_back(d.GetXML());
  return texts;
}

// --- the expected packet, written out from the merge rules ---

std::string ExpectedInk(const std::string& name, int n) {
  return Li(F("qzInk:name", name) + F("qzInk:type", "process") + F("qzInk:r", "1.") +
            F("qzInk:g", "0.") + F("qzInk:b", "0.") + F("qzInk:attribute", "normal") +
            F("qzInk:opacity", "1.") + F("qzInk:inknrsoriginal", std::to_string(n)));
}

std::string ExpectedScreenList(int n) {
  const std::string v = "s" + std::to_string(n);
  std::string fields;
  for (const char* name : {"singlepressDGC", "autoplateDGCreq", "autoplateDGCLW", "autoplateDGCCT",
                           "autopressDGCreq", "autopressDGCLW", "autopressDGCCT"}) {
    fields += F(std::string("qzScreen:") + name, v);
  }
  fields += F("qzScreen:totalDGCLW", "") + F("qzScreen:totalDGCCT", "") + F("qzScreen:gamma", v) +
            F("qzScreen:usedrefs", v);
  return Li("<qzScreenL:screens><rdf:Bag>" + Li(fields) + "</rdf:Bag></qzScreenL:screens>");
}

std::string ExpectedDgc(int n) {
  return Li(F("qzDGC:name", "dgc " + std::to_string(n)) +
            F("qzDGC:values", "0.000000 0.000000 100.000000 100.000000 "));
}

std::string ExpectedRange(int start, int end, const std::vector<int>& inks) {
  std::string items;
  for (int i : inks) items += "<rdf:li>" + std::to_string(i) + "</rdf:li>";
  return Li(F("qzPag:start", std::to_string(start)) + F("qzPag:end", std::to_string(end)) +
            "<qzPag:inks><rdf:Seq>" + items + "</rdf:Seq></qzPag:inks>");
}

// The merge of separations 0 (the base), 1 and 2 (inks Cyan, Magenta,
// Yellow), given the structure and the page list the mode makes.
std::string ExpectedMerge(const std::string& structure, const std::string& pagelist) {
  return Packet(F("qzDigFilm:version", "100") + F("qzDigFilm:structure", structure) +
                F("qzDigFilm:type", "film") + F("xmp:CreatorTool", "tool 0") +
                F("xmp:CreateDate", "2020-01-02T03:04:05Z") + "<xmpBJ:JobRef><rdf:Bag>" +
                Li(F("stLoc:name", "job 0")) + "</rdf:Bag></xmpBJ:JobRef>" + F("qzGr:units", "mm") +
                F("qzGr:vsize", "297.") + F("qzGr:hsize", "210.") + F("qzGr:vresolution", "2400.") +
                F("qzGr:hresolution", "2400.") + "<qzGr:inks><rdf:Seq>" + ExpectedInk("Cyan", 0) +
                ExpectedInk("Magenta", 1) + ExpectedInk("Yellow", 2) + "</rdf:Seq></qzGr:inks>" +
                F("qzGr:colorprofloc", "Untagged") + F("qzGr:colorprofname", "") +
                F("qzGr:colorprofdesc", "") + "<qzScreenC:screenContainer><rdf:Seq>" +
                ExpectedScreenList(0) + ExpectedScreenList(1) + ExpectedScreenList(2) +
                "</rdf:Seq></qzScreenC:screenContainer>" + "<qzDGCL:dgcs><rdf:Bag>" +
                ExpectedDgc(0) + ExpectedDgc(1) + ExpectedDgc(2) + "</rdf:Bag></qzDGCL:dgcs>" +
                "<qzUsedFL:files><rdf:Seq>" +
                Li(F("qzUsedF:instanceID", "file:///sep0.tif") +
                   F("qzUsedF:renditionClass", "default") + F("qzUsedF:pagenr", "1")) +
                "</rdf:Seq></qzUsedFL:files>" + "<qzPagL:pagelist><rdf:Seq>" + pagelist +
                "</rdf:Seq></qzPagL:pagelist>");
}

std::vector<Merinth> CMY() {
  return {Separation({"Cyan"}, 0), Separation({"Magenta"}, 1), Separation({"Yellow"}, 2)};
}

}  // namespace

TEST(MergeSeparationsTest, SeparatedMatchesTheExpectedPacket) {
  Merinth doc;
  ASSERT_TRUE(doc.MergeXML(Texts(CMY()), 1)) << doc.ErrStr();
  const std::string expected = ExpectedMerge(
      "Separated", ExpectedRange(0, 0, {0}) + ExpectedRange(1, 1, {1}) + ExpectedRange(2, 2, {2}));
  ExpectSamePacket(doc.GetXML(), expected);
}

TEST(MergeSeparationsTest, CompositeMatchesTheExpectedPacket) {
  Merinth doc;
  ASSERT_TRUE(doc.MergeXML(Texts(CMY()), 0)) << doc.ErrStr();
  const std::string expected = ExpectedMerge("Composite", ExpectedRange(0, 0, {0, 1, 2}));
  ExpectSamePacket(doc.GetXML(), expected);
}

TEST(MergeSeparationsTest, ZeroOrOneText) {
  Merinth doc;
  ASSERT_TRUE(doc.SetNrPages(4));
  EXPECT_TRUE(doc.MergeXML(std::vector<std::string>{}, 1));
  int pages = 0;
  EXPECT_TRUE(doc.GetNrPages(pages));
  EXPECT_EQ(pages, 4);

  Merinth one = Separation({"Cyan"}, 0);
  ASSERT_TRUE(doc.MergeXML({one.GetXML()}, 1));
  EXPECT_EQ(doc.GetXML(), one.GetXML());  // exactly that packet
  // A single text that cannot be parsed is a failure, and changes nothing.
  EXPECT_FALSE(doc.MergeXML({"<x:xmpmeta"}, 1));
  EXPECT_FALSE(doc.ErrStr().empty());
  EXPECT_EQ(doc.GetXML(), one.GetXML());
}

TEST(MergeSeparationsTest, FirstCompletePacketIsTheBase) {
  // The first packet lacks page ranges: the second is the base and only the
  // packets after it are merged.
  Merinth incomplete = Separation({"Black"}, 9);
  ASSERT_TRUE(incomplete.SetPagRanges({}));
  std::vector<Merinth> docs = CMY();
  docs.insert(docs.begin(), incomplete);
  Merinth doc;
  ASSERT_TRUE(doc.MergeXML(Texts(docs), 1)) << doc.ErrStr();
  const std::string expected = ExpectedMerge(
      "Separated", ExpectedRange(0, 0, {0}) + ExpectedRange(1, 1, {1}) + ExpectedRange(2, 2, {2}));
  ExpectSamePacket(doc.GetXML(), expected);

  // No complete packet: the first text becomes the packet.
  Merinth none;
  ASSERT_TRUE(none.MergeXML({incomplete.GetXML(), incomplete.GetXML()}, 0));
  ExpectSamePacket(none.GetXML(), incomplete.GetXML());
  EXPECT_FALSE(none.MergeXML({"<bad", incomplete.GetXML()}, 0));
  EXPECT_FALSE(none.ErrStr().empty());
}

TEST(MergeSeparationsTest, BaseKeepsWhatEarlierPacketsGave) {
  // The first packet has a film version 7 of type "T" and a description but
  // no page ranges; the second, the base, has no film version, so its
  // document and job data are not read either: all of these stay as the
  // first packet gave them.
  Merinth first = Separation({"Black"}, 9);
  MerDigFilmVersion version;
  version.version = 7;
  version.type = "T";
  ASSERT_TRUE(first.SetDigitalFilmVersionDetailed(version));
  MerDocData data;
  data.Description = "plates of job 9";
  ASSERT_TRUE(first.SetDocumentData(data));
  ASSERT_TRUE(first.SetPagRanges({}));
  Sep base{"Cyan"};
  base.withVersion = false;
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Merinth doc;
    ASSERT_TRUE(doc.MergeXML(
        {first.GetXML(), Separation(base, 0).GetXML(), Separation({"Magenta"}, 1).GetXML()}, mode))
        << doc.ErrStr();
    MerDigFilmVersion merged;
    ASSERT_TRUE(doc.GetDigitalFilmVersionDetailed(merged));
    EXPECT_EQ(merged.version, 7);
    EXPECT_EQ(merged.type, "T");
    EXPECT_EQ(merged.structure, mode == 0 ? "Composite" : "Separated");
    MerDocData mergedData;
    ASSERT_TRUE(doc.GetDocumentData(mergedData));
    EXPECT_EQ(mergedData.Description, "plates of job 9");
    EXPECT_EQ(mergedData.CreatorTool, "tool 9");
    MerJobData job;
    ASSERT_TRUE(doc.GetJobData(job));
    EXPECT_EQ(job.name, "job 9");
    // The film data are the base's and the next packet's.
    std::vector<MerInkDigFilm> inks;
    ASSERT_TRUE(doc.GetInksDigFilm(inks));
    ASSERT_EQ(inks.size(), 2u);
    EXPECT_EQ(inks[0].name, "Cyan");
    EXPECT_EQ(inks[1].name, "Magenta");
  }
}

TEST(MergeSeparationsTest, PacketsThatDoNotFitAreLeftOut) {
  // Each bad packet breaks what the merge needs of it (a screen list per
  // ink, a parse, ink numbers within range); the result is the
  // merge of the good ones alone.
  Merinth noScreens = Separation({"Black"}, 7);
  ASSERT_TRUE(
      noScreens.SetInksDigFilm({MerInkDigFilm(), MerInkDigFilm()}));  // two inks, one screen list
  Merinth huge = Separation({"Black", 2147483600, 2147483600, {2147483647}}, 9);
  std::vector<Merinth> cmy = CMY();
  for (int mode : {0, 1}) {
    std::vector<std::string> texts = {cmy[0].GetXML(), noScreens.GetXML(), cmy[1].GetXML(),
                                      "not a packet", cmy[2].GetXML()};
    if (mode == 1) texts.insert(texts.begin() + 2, huge.GetXML());
    Merinth doc;
    ASSERT_TRUE(doc.MergeXML(texts, mode)) << doc.ErrStr();
    const std::string expected =
        mode == 1 ? ExpectedMerge("Separated", ExpectedRange(0, 0, {0}) + ExpectedRange(1, 1, {1}) +
                                                   ExpectedRange(2, 2, {2}))
                  : ExpectedMerge("Composite", ExpectedRange(0, 0, {0, 1, 2}));
    ExpectSamePacket(doc.GetXML(), expected, "mode " + std::to_string(mode));
  }
}

TEST(MergeSeparationsTest, EmptyRangesAndInkListsCountFromMinusOne) {
  // A base whose page range has no ink numbers, a later packet whose page
  // list has a start but no end (read as an empty list: left out in mode 1).
  Merinth base = Separation({"Cyan", 0, 0, {}}, 0);
  Merinth next = Separation({"Magenta", 0, 0, {}}, 1);
  Merinth noEnd = Separation({"Yellow"}, 2);
  const std::string kPag = "http://ns.velqor.org/merinth/pagerangelist/1.0/";
  std::string noEndText = noEnd.GetXML();
  {
    XmpPtr x = xmp_new_empty();
    ASSERT_TRUE(xmp_parse(x, noEndText.data(), noEndText.size()));
    ASSERT_TRUE(xmp_delete_property(x, kPag.c_str(), "pagelist[1]/qzPag:end"));
    XmpStringPtr out = xmp_string_new();
    ASSERT_TRUE(xmp_serialize(x, out, 0x10, 0));
    noEndText = xmp_string_cstr(out);
    xmp_string_free(out);
    xmp_free(x);
  }
  Merinth composite;
  ASSERT_TRUE(composite.MergeXML({base.GetXML(), next.GetXML(), noEndText}, 0));
  std::vector<MerPagRange> ranges;
  ASSERT_TRUE(composite.GetPagRanges(ranges));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].inks, (std::vector<int>{0, 1}));  // -1 + 1, then + 1

  Merinth separated;
  ASSERT_TRUE(separated.MergeXML({base.GetXML(), next.GetXML(), noEndText}, 1));
  ASSERT_TRUE(separated.GetPagRanges(ranges));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].start, 1);
  EXPECT_EQ(ranges[1].end, 1);
  EXPECT_TRUE(ranges[1].inks.empty());
  std::vector<MerInkDigFilm> inks;
  ASSERT_TRUE(separated.GetInksDigFilm(inks));
  EXPECT_EQ(inks.size(), 2u);
}

TEST(MergeSeparationsTest, FailedWriteIsReported) {
  // The base's colour space location is not one the writer accepts.
  std::vector<Merinth> docs = CMY();
  std::string text = docs[0].GetXML();
  const std::string from = "<qzGr:colorprofloc>Untagged</qzGr:colorprofloc>";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), "<qzGr:colorprofloc>Elsewhere</qzGr:colorprofloc>");
  Merinth doc;
  EXPECT_FALSE(doc.MergeXML({text, docs[1].GetXML()}, 1));
  EXPECT_EQ(doc.ErrStr(), "Illegal value for profile location");
  std::vector<MerInkDigFilm> inks;
  EXPECT_TRUE(doc.GetInksDigFilm(inks));  // the other writes were made
  EXPECT_EQ(inks.size(), 2u);
}

// --- the lists of one packet ---

TEST(MergeOnePacketTest, ListsOfThePacketAreAdded) {
  Merinth doc;
  MerInk cyan;
  cyan.name = "Cyan";
  cyan.type = "process";
  ASSERT_TRUE(doc.SetInks({cyan}));
  MerFont helv("Helvetica", "Type1", false);
  ASSERT_TRUE(doc.SetFonts({helv}));
  MerLay art;
  art.name = "Art";
  ASSERT_TRUE(doc.SetLayers({art}));

  Merinth other;
  MerInk magenta = cyan;
  magenta.name = "Magenta";
  ASSERT_TRUE(other.SetInks({cyan, magenta}));
  ASSERT_TRUE(other.SetExtRefs({MerExtRef("file:///a.tif", "default", 1, "pdf", 2)}));
  MerFont times("Times", "Type1", true);
  ASSERT_TRUE(other.SetFonts({helv, times}));
  ASSERT_TRUE(other.SetCadFiles({MerExtRef("file:///a.cf2", "default")}));
  MerBarcode code;
  code.Type = "EAN13";
  code.Code = "1";
  ASSERT_TRUE(other.SetBarcodes({code}));
  MerLay varnish;
  varnish.name = "Varnish";
  ASSERT_TRUE(other.SetLayers({art, varnish}));
  ASSERT_TRUE(other.SetTarquils({{"not", "merged"}}));

  ASSERT_TRUE(doc.MergeXML(other.GetXML())) << doc.ErrStr();
  std::vector<MerInk> inks;
  ASSERT_TRUE(doc.GetInks(inks));
  ASSERT_EQ(inks.size(), 2u);
  EXPECT_EQ(inks[1].name, "Magenta");
  std::vector<MerExtRef> refs;
  ASSERT_TRUE(doc.GetExtRefs(refs));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].count, 2);
  std::vector<MerFont> fonts;
  ASSERT_TRUE(doc.GetFonts(fonts));
  EXPECT_EQ(fonts, (std::vector<MerFont>{helv, times}));
  std::vector<MerExtRef> cad;
  ASSERT_TRUE(doc.GetCadFiles(cad));
  EXPECT_EQ(cad.size(), 1u);
  std::vector<MerBarcode> codes;
  ASSERT_TRUE(doc.GetBarcodes(codes));
  EXPECT_EQ(codes.size(), 1u);
  std::vector<MerLay> layers;
  ASSERT_TRUE(doc.GetLayers(layers));
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].name, "Varnish");
  std::vector<MerTarquil> tarquils;
  EXPECT_FALSE(doc.GetTarquils(tarquils));

  // The same packet again changes nothing but the count of the file
  // reference, which adds up.
  auto withoutCounts = [](std::vector<std::string> nodes) {
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [](const std::string& l) {
                                 return l.find("qzExtF:count") != std::string::npos;
                               }),
                nodes.end());
    return nodes;
  };
  const std::vector<std::string> before = withoutCounts(Nodes(doc.GetXML()));
  ASSERT_TRUE(doc.MergeXML(other.GetXML()));
  EXPECT_EQ(withoutCounts(Nodes(doc.GetXML())), before);
  ASSERT_TRUE(doc.GetExtRefs(refs));
  EXPECT_EQ(refs[0].count, 4);
}

TEST(MergeOnePacketTest, UnparsablePacketIsAnErrorWithItsText) {
  Merinth doc;
  ASSERT_TRUE(doc.SetNrPages(2));
  const std::string before = doc.GetXML();
  EXPECT_FALSE(doc.MergeXML("<x:xmpmeta><rdf:RDF"));
  EXPECT_NE(doc.ErrStr().find("XMP toolkit error"), std::string::npos) << doc.ErrStr();
  EXPECT_EQ(doc.GetXML(), before);
}

TEST(MergeOnePacketTest, UnreadableListHereIsReported) {
  // This document's layer list cannot be read whole: merging layers fails
  // and says why, the other groups are still merged.
  Merinth doc;
  ASSERT_TRUE(doc.SetXML(Packet(
      "<qzLayL:layers><rdf:Seq>" +
      Li(F("qzLay:name", "a") + F("qzLay:printable", "sometimes") + F("qzLay:locked", "False")) +
      "</rdf:Seq></qzLayL:layers>")));
  Merinth other;
  MerLay layer;
  layer.name = "b";
  ASSERT_TRUE(other.SetLayers({layer}));
  MerFont font("F", "T", false);
  ASSERT_TRUE(other.SetFonts({font}));
  EXPECT_FALSE(doc.MergeXML(other.GetXML()));
  EXPECT_FALSE(doc.ErrStr().empty());
  std::vector<MerFont> fonts;
  EXPECT_TRUE(doc.GetFonts(fonts));
  EXPECT_EQ(fonts.size(), 1u);
}
