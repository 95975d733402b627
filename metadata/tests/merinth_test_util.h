// Small helpers for Merinth's tests: packets from property lines, reparsing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "metadata/merinth.h"

namespace merinth_test {

// Every maker namespace URI in Packet is this root plus a schema name and version, so changing it
// moves every qz prefix at once.
inline constexpr const char* kBase = "http://ns.velqor.org/merinth/";

// A packet whose rdf:Description holds `body`; the maker's prefixes used in
// the tests are declared.
inline std::string Packet(const std::string& body) {
  // Held as a std::string so that each + below joins std::string values. The literal runs between
  // the + signs are first merged into single arrays by the compiler.
  std::string b = kBase;
  // body is placed inside rdf:Description after all these xmlns attributes, so tests may use any
  // prefix declared here without declaring it again. Versions differ per prefix: qzExtFL2 uses 2.0
  // next to qzExtFL's 1.0, and qzPag uses 1.1.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\""
         " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
         " xmlns:qzGr=\"" +
         b +
         "grinfo/1.0/\""
         " xmlns:qzInk=\"" +
         b +
         "inkinfo/1.0/\""
         " xmlns:qzInkCovL=\"" +
         b +
         "inkcovlist/1.0/\""
         " xmlns:qzInkCov=\"" +
         b +
         "inkcov/1.0/\""
         " xmlns:qzExtFL=\"" +
         b +
         "extfileslist/1.0/\""
         " xmlns:qzExtFL2=\"" +
         b +
         "extfileslist/2.0/\""
         " xmlns:qzExtF=\"" +
         b +
         "extfile/1.0/\""
         " xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\""
         " xmlns:qzPDFNat=\"" +
         b +
         "pdfnatversion/1.0/\""
         " xmlns:qzWendrax=\"" +
         b +
         "wendrax/1.0/\""
         " xmlns:qzDigFilm=\"" +
         b +
         "digfilmversion/1.0/\""
         " xmlns:qzScreenC=\"" +
         b +
         "screencontainer/1.0/\""
         " xmlns:qzScreenL=\"" +
         b +
         "screenlist/1.0/\""
         " xmlns:qzScreen=\"" +
         b +
         "screeninfo/1.0/\""
         " xmlns:qzDGCL=\"" +
         b +
         "dgclist/1.0/\""
         " xmlns:qzDGC=\"" +
         b +
         "dgc/1.0/\""
         " xmlns:qzUsedFL=\"" +
         b +
         "usedfileslist/1.0/\""
         " xmlns:qzUsedF=\"" +
         b +
         "usedfile/1.0/\""
         " xmlns:qzFontL=\"" +
         b +
         "fontlist/1.0/\""
         " xmlns:qzFont=\"" +
         b +
         "fontinfo/1.0/\""
         " xmlns:qzTqNameL=\"" +
         b +
         "tqnamelist/1.0/\""
         " xmlns:qzTqName=\"" +
         b +
         "tqname/1.0/\""
         " xmlns:qzSrLayout=\"" +
         b +
         "srlayout/1.0/\""
         " xmlns:qzSRRep=\"" +
         b +
         "qzRepeat/1.0/\""
         " xmlns:qzLayL=\"" +
         b +
         "laylist/1.0/\""
         " xmlns:qzLay=\"" +
         b +
         "layer/1.0/\""
         " xmlns:qzPagL=\"" +
         b +
         "pagerangelist/1.0/\""
         " xmlns:qzPag=\"" +
         b +
         "pagerange/1.1/\""
         " xmlns:qzCadL=\"" +
         b +
         "cadlist/1.0/\""
         " xmlns:qzCadReg=\"" +
         b +
         "cadreg/1.0/\""
         " xmlns:qzBarcL=\"" +
         b +
         "barcodelist/1.0/\""
         " xmlns:qzBarc=\"" +
         b +
         "barcode/1.0/\""
         " xmlns:xmpBJ=\"http://ns.adobe.com/xap/1.0/bj/\""
         " xmlns:stLoc=\"http://ns.adobe.com/xap/1.0/sType/DataLocation#\""
         ">" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A fresh document parsed from the packet of `doc`.
inline Merinth Reparsed(Merinth& doc) {
  // The text is produced first and ErrStr is checked afterwards, because GetXML reports trouble
  // through ErrStr, not through its result.
  std::string text = doc.GetXML();
  // These are EXPECT checks rather than ASSERT, because gtest's ASSERT macros only work in
  // functions returning void. On failure the test goes on and still receives a document.
  EXPECT_TRUE(doc.ErrStr().empty()) << doc.ErrStr();
  // A new Merinth, not doc, so the returned document depends only on the serialised text. This
  // makes each caller a round-trip check.
  Merinth copy;
  EXPECT_TRUE(copy.SetXML(text)) << copy.ErrStr();
  return copy;
}

// Parses Packet(body) into a new document. A refused packet is recorded as a non-fatal failure,
// and the document is returned as it stands.
inline Merinth FromPacket(const std::string& body) {
  Merinth doc;
  EXPECT_TRUE(doc.SetXML(Packet(body))) << doc.ErrStr();
  return doc;
}

}  // namespace merinth_test
