// A fuzzed packet parsed by SetXML, then every getter run over it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "metadata/merinth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  Merinth doc;
  if (!doc.SetXML(std::string(reinterpret_cast<const char*>(data), size))) return 0;

  MerExtRef base;
  doc.GetBaseDoc(base);
  MerJobData job;
  doc.GetJobData(job);
  MerDocData data_;
  doc.GetDocumentData(data_);
  int i = 0;
  bool b = false;
  doc.GetNrPages(i);
  doc.GetStartLogPage(i);
  doc.GetScreenReg(b);
  doc.GetIsTrapped(b);
  MerDimDat dim;
  doc.GetDimDat(dim);
  MerDimDatDigFilm film;
  doc.GetDimDatDigFilm(film);
  std::string text;
  doc.GetWendrax(text);
  doc.GetPDFNativeVersion(i);
  doc.GetPDFNativeType(text);
  doc.GetPDFNativeTovarelVersion(text);
  MerColorSpace space;
  doc.GetColorSpace(space);

  // A copy shares the packet; serialising it must work too.
  Merinth copy(doc);
  copy.GetXML();
  copy.GetXMLPacket(false, 16);
  return 0;
}
