// Fuzzed packets merged: the input is a list of packet texts separated by
// NUL bytes, after one byte that picks the merge. Every list accessor then
// reads the result, and the result must parse again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/merinth.h"

namespace {

void ReadEverything(Merinth& doc) {
  std::vector<MerFont> fonts;
  doc.GetFonts(fonts, false);
  std::vector<MerTarquil> tarquils;
  doc.GetTarquils(tarquils);
  std::vector<MerRepeat> repeats;
  doc.GetRepeats(repeats);
  std::vector<MerLay> layers;
  doc.GetLayers(layers);
  std::vector<MerPagRange> ranges;
  doc.GetPagRanges(ranges);
  std::vector<MerExtRef> cad;
  doc.GetCadFiles(cad);
  MerCadReg reg;
  doc.GetCadReg(reg);
  std::vector<MerBarcode> codes;
  doc.GetBarcodes(codes);
  std::vector<MerInkDigFilm> inks;
  doc.GetInksDigFilm(inks);
  std::vector<std::vector<MerScreen>> screens;
  doc.GetScreenContainer(screens);
  std::vector<MerDgcc> dgcs;
  doc.GetDgcs(dgcs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const int choice = data[0];
  std::vector<std::string> texts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(data[i]);
    }
  }
  if (texts.size() > 16) return 0;

  Merinth doc;
  try {
    if (choice & 2) {
      // The lists of every later packet added to the first.
      if (doc.SetXML(texts[0])) {
        for (size_t i = 1; i < texts.size(); ++i) doc.MergeXML(texts[i]);
      }
    } else {
      doc.MergeXML(texts, choice & 1);
    }
  } catch (const std::logic_error&) {
    return 0;  // "bad extref": a stored range of file references that cannot be expanded
  }
  ReadEverything(doc);
  Merinth again;
  const std::string xml = doc.GetXML();
  if (!xml.empty() && !again.SetXML(xml)) __builtin_trap();  // what we write must parse
  return 0;
}
