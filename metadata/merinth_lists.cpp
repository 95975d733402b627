// Accessors for the document's smaller lists: fonts, Tarquils, step-and-repeat
// entries, layers, page ranges, CAD files, the CAD registration and barcodes.
//
// Every list reader empties its list and reads items 1, 2, ... until the
// first item that lacks a required field; every writer deletes the array and
// makes it anew. A value the toolkit cannot convert ends the reading with
// the error text set; the items read before it stay in the list.
#include <algorithm>

#include "metadata/merinth_internal.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

namespace {

using merinth::ReadItem;

// The part after the last ";" of a font file, when it has one.
bool LastPart(const std::string& fontfile, std::string& part) {
  // `rfind` finds the last ";", so "a;b;c.otf" gives "c.otf". A text with no ";" returns false and
  // leaves `part` unchanged. A trailing ";" gives an empty part and returns true.
  const size_t semicolon = fontfile.rfind(';');
  if (semicolon == std::string::npos) return false;
  part = fontfile.substr(semicolon + 1);
  return true;
}

// Leaves out the embedded fonts whose file a font that is not embedded also
// names (both with a ";" in their font file).
void DropEmbeddedDuplicates(std::vector<MerFont>& fonts) {
  // First pass: collects the last parts of every font whose location is not exactly "embedded".
  std::vector<std::string> installed;
  for (const MerFont& f : fonts) {
    std::string part;
    if (f.location != "embedded" && LastPart(f.fontfile, part)) installed.push_back(part);
  }
  std::vector<MerFont> kept;
  for (MerFont& f : fonts) {
    std::string part;
    // Second pass: an embedded font is dropped only if it has a ";" and its last part matches one
    // collected above. Fonts without a ";" are always kept, and the order is preserved.
    const bool duplicate = f.location == "embedded" && LastPart(f.fontfile, part) &&
                           std::find(installed.begin(), installed.end(), part) != installed.end();
    // Moving out of `fonts` is fine because `fonts` is replaced whole on the next line.
    if (!duplicate) kept.push_back(std::move(f));
  }
  fonts = std::move(kept);
}

}  // namespace

// --- fonts and Tarquils ---

bool Merinth::GetFonts(std::vector<MerFont>& fonts) { return GetFonts(fonts, true); }

// Five fields are required, with protection read as a bool. A missing first item returns false. A
// later gap only ends the list, and the duplicate filter then runs if it was asked for. The
// one-argument overload keeps the duplicates.
bool Merinth::GetFonts(std::vector<MerFont>& fonts, bool keepEmbeddedDuplicates) {
  fonts.clear();
  return Run([&](Meta m) {
    const char* list = ns::kFontL;
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("fonts", i);
      MerFont font;
      if (!tk::GetText(m, list, item + "qzFont:name", font.name) ||
          !tk::GetText(m, list, item + "qzFont:type", font.type) ||
          !tk::GetText(m, list, item + "qzFont:location", font.location) ||
          !tk::GetText(m, list, item + "qzFont:fontfile", font.fontfile) ||
          !tk::GetBool(m, list, item + "qzFont:protection", font.protection)) {
        // Without a first font, the result is false and `fonts` stays empty.
        if (i == 1) return false;
        break;
      }
      fonts.push_back(std::move(font));
    }
    if (!keepEmbeddedDuplicates) DropEmbeddedDuplicates(fonts);
    return true;
  });
}

// Rebuilds an unordered array with every field of every font.
bool Merinth::SetFonts(const std::vector<MerFont>& fonts) {
  return Run([&](Meta m) {
    const char* list = ns::kFontL;
    tk::Delete(m, list, "fonts");
    tk::MakeArray(m, list, "fonts", tk::kUnorderedArray);
    for (size_t k = 0; k < fonts.size(); ++k) {
      const MerFont& f = fonts[k];
      const std::string item = tk::ItemPath("fonts", static_cast<int>(k + 1));
      tk::MakeStruct(m, list, item);
      tk::SetText(m, list, item + "/qzFont:name", f.name);
      tk::SetText(m, list, item + "/qzFont:type", f.type);
      tk::SetText(m, list, item + "/qzFont:location", f.location);
      tk::SetText(m, list, item + "/qzFont:fontfile", f.fontfile);
      tk::SetBool(m, list, item + "/qzFont:protection", f.protection);
    }
    return true;
  });
}

// Both name and value are required. The result is true only when at least one item was read.
bool Merinth::GetTarquils(std::vector<MerTarquil>& tarquils) {
  tarquils.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("tarquils", i);
      MerTarquil t;
      if (!tk::GetText(m, ns::kTqNameL, item + "qzTqName:name", t.name) ||
          !tk::GetText(m, ns::kTqNameL, item + "qzTqName:value", t.value)) {
        return i > 1;
      }
      tarquils.push_back(std::move(t));
    }
  });
}

// Deletes and rewrites every pair, in the order given.
bool Merinth::SetTarquils(const std::vector<MerTarquil>& tarquils) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kTqNameL, "tarquils");
    tk::MakeArray(m, ns::kTqNameL, "tarquils", tk::kUnorderedArray);
    for (size_t k = 0; k < tarquils.size(); ++k) {
      const std::string item = tk::ItemPath("tarquils", static_cast<int>(k + 1));
      tk::MakeStruct(m, ns::kTqNameL, item);
      tk::SetText(m, ns::kTqNameL, item + "/qzTqName:name", tarquils[k].name);
      tk::SetText(m, ns::kTqNameL, item + "/qzTqName:value", tarquils[k].value);
    }
    return true;
  });
}

// --- step-and-repeat entries and layers ---

bool Merinth::GetRepeats(std::vector<MerRepeat>& repeats) {
  // The required fields depend on type. "die" adds stationname, and "grid" adds vnr and hnr. Any
  // other type needs neither. All types then need front, frontpage, back, backpage and count.
  repeats.clear();
  return Run([&](Meta m) {
    const char* list = ns::kSrLayout;
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("repeats", i) + "qzSRRep:";
      MerRepeat r;
      bool complete = tk::GetText(m, list, item + "type", r.type) &&
                      tk::GetText(m, list, item + "name", r.name);
      // Type comparisons are exact: "Die" is neither kind.
      if (complete && r.type == "die")
        complete = tk::GetText(m, list, item + "stationname", r.stationname);
      if (complete && r.type == "grid") {
        complete =
            tk::GetInt(m, list, item + "vnr", r.vnr) && tk::GetInt(m, list, item + "hnr", r.hnr);
      }
      // The common fields are read only while the entry is still complete, so a "grid" entry
      // without vnr skips them.
      complete = complete && tk::GetText(m, list, item + "front", r.front) &&
                 tk::GetInt(m, list, item + "frontpage", r.frontpage) &&
                 tk::GetText(m, list, item + "back", r.back) &&
                 tk::GetInt(m, list, item + "backpage", r.backpage) &&
                 tk::GetInt(m, list, item + "count", r.count);
      // The first incomplete entry ends the list, and the result is true only if an entry came
      // before it.
      if (!complete) return i > 1;
      repeats.push_back(std::move(r));
    }
  });
}

// A field tied to a type is written only for that type, so a grid entry's stationname is not
// stored.
bool Merinth::SetRepeats(const std::vector<MerRepeat>& repeats) {
  return Run([&](Meta m) {
    const char* list = ns::kSrLayout;
    tk::Delete(m, list, "repeats");
    tk::MakeArray(m, list, "repeats", tk::kUnorderedArray);
    for (size_t k = 0; k < repeats.size(); ++k) {
      const MerRepeat& r = repeats[k];
      const std::string item = tk::ItemPath("repeats", static_cast<int>(k + 1));
      const std::string f = item + "/qzSRRep:";
      tk::MakeStruct(m, list, item);
      tk::SetText(m, list, f + "type", r.type);
      tk::SetText(m, list, f + "name", r.name);
      if (r.type == "die") {
        tk::SetText(m, list, f + "stationname", r.stationname);
      } else if (r.type == "grid") {
        tk::SetInt(m, list, f + "vnr", r.vnr);
        tk::SetInt(m, list, f + "hnr", r.hnr);
      }
      tk::SetText(m, list, f + "front", r.front);
      tk::SetInt(m, list, f + "frontpage", r.frontpage);
      tk::SetText(m, list, f + "back", r.back);
      tk::SetInt(m, list, f + "backpage", r.backpage);
      tk::SetInt(m, list, f + "count", r.count);
    }
    return true;
  });
}

// Needs name, printable and locked. Either flag failing to read ends the list.
bool Merinth::GetLayers(std::vector<MerLay>& layers) {
  layers.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("layers", i);
      MerLay layer;
      if (!tk::GetText(m, ns::kLayL, item + "qzLay:name", layer.name) ||
          !tk::GetBool(m, ns::kLayL, item + "qzLay:printable", layer.printable) ||
          !tk::GetBool(m, ns::kLayL, item + "qzLay:locked", layer.locked)) {
        return i > 1;
      }
      layers.push_back(std::move(layer));
    }
  });
}

// Layers are stored as an ordered array, so their order is kept.
bool Merinth::SetLayers(const std::vector<MerLay>& layers) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kLayL, "layers");
    tk::MakeArray(m, ns::kLayL, "layers", tk::kOrderedArray);
    for (size_t k = 0; k < layers.size(); ++k) {
      const std::string item = tk::ItemPath("layers", static_cast<int>(k + 1));
      tk::MakeStruct(m, ns::kLayL, item);
      tk::SetText(m, ns::kLayL, item + "/qzLay:name", layers[k].name);
      tk::SetBool(m, ns::kLayL, item + "/qzLay:printable", layers[k].printable);
      tk::SetBool(m, ns::kLayL, item + "/qzLay:locked", layers[k].locked);
    }
    return true;
  });
}

// --- page ranges, CAD files and the CAD registration ---

bool Merinth::GetPagRanges(std::vector<MerPagRange>& ranges) {
  // Returns false when the first range has no start. After that, the first range lacking a start
  // or an end ends reading.
  ranges.clear();
  return Run([&](Meta m) {
    const char* list = ns::kPagL;
    if (!tk::Has(m, list, "pagelist/*[1]/qzPag:start")) return false;
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("pagelist", i);
      MerPagRange range;
      if (!tk::GetInt(m, list, item + "qzPag:start", range.start) ||
          !tk::GetInt(m, list, item + "qzPag:end", range.end)) {
        break;  // true even when the first range has no end
      }
      // A range's inks are read from index 1 until the first missing one, so a gap drops every
      // later ink number.
      for (int k = 1;; ++k) {
        int ink = 0;
        if (!tk::GetInt(m, list, item + "qzPag:inks/*[" + std::to_string(k) + "]", ink)) break;
        range.inks.push_back(ink);
      }
      ranges.push_back(std::move(range));
    }
    return true;
  });
}

// Each range gets an inks array, created even when it is empty.
bool Merinth::SetPagRanges(const std::vector<MerPagRange>& ranges) {
  return Run([&](Meta m) {
    const char* list = ns::kPagL;
    tk::Delete(m, list, "pagelist");
    tk::MakeArray(m, list, "pagelist", tk::kOrderedArray);
    for (size_t k = 0; k < ranges.size(); ++k) {
      const MerPagRange& r = ranges[k];
      const std::string item = tk::ItemPath("pagelist", static_cast<int>(k + 1));
      tk::MakeStruct(m, list, item);
      tk::SetInt(m, list, item + "/qzPag:start", r.start);
      tk::SetInt(m, list, item + "/qzPag:end", r.end);
      const std::string inks = item + "/qzPag:inks";
      tk::MakeArray(m, list, inks, tk::kOrderedArray);
      for (size_t n = 0; n < r.inks.size(); ++n) {
        // Item count + 1 of an array appends to it.
        tk::SetInt(m, list, tk::ItemPath(inks, static_cast<int>(n + 1)), r.inks[n]);
      }
    }
    return true;
  });
}

// Same two-field layout as the old external file list, but in `kCadL`.
bool Merinth::GetCadFiles(std::vector<MerExtRef>& files) {
  files.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("files", i);
      MerExtRef ref;
      if (!tk::GetText(m, ns::kCadL, item + "stRef:instanceID", ref.instanceID) ||
          !tk::GetText(m, ns::kCadL, item + "stRef:renditionClass", ref.renditionClass)) {
        return i > 1;
      }
      files.push_back(std::move(ref));
    }
  });
}

// Deletes and rewrites the array with instanceID and renditionClass for each file.
bool Merinth::SetCadFiles(const std::vector<MerExtRef>& files) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kCadL, "files");
    tk::MakeArray(m, ns::kCadL, "files", tk::kUnorderedArray);
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string item = tk::ItemPath("files", static_cast<int>(k + 1));
      tk::MakeStruct(m, ns::kCadL, item);
      tk::SetText(m, ns::kCadL, item + "/stRef:instanceID", files[k].instanceID);
      tk::SetText(m, ns::kCadL, item + "/stRef:renditionClass", files[k].renditionClass);
    }
    return true;
  });
}

// Six fixed fields at the top level of `kCadReg`. All six must read for the result to be true.
bool Merinth::GetCadReg(MerCadReg& reg) {
  // Not reset: members after the first missing one keep what was passed.
  return Run([&](Meta m) {
    const char* n = ns::kCadReg;
    return tk::GetText(m, n, "instanceID", reg.instanceID) &&
           tk::GetText(m, n, "renditionClass", reg.renditionClass) &&
           tk::GetText(m, n, "stationname", reg.stationname) &&
           tk::GetInt(m, n, "orientation", reg.orientation) &&
           tk::GetDouble(m, n, "orgX", reg.orgX) && tk::GetDouble(m, n, "orgY", reg.orgY);
  });
}

// Writes all six fields without deleting anything first. `reg` is only read.
bool Merinth::SetCadReg(MerCadReg& reg) {
  return Run([&](Meta m) {
    const char* n = ns::kCadReg;
    tk::SetText(m, n, "instanceID", reg.instanceID);
    tk::SetText(m, n, "renditionClass", reg.renditionClass);
    tk::SetText(m, n, "stationname", reg.stationname);
    tk::SetInt(m, n, "orientation", reg.orientation);
    SetProperty_Float(n, "orgX", reg.orgX);
    SetProperty_Float(n, "orgY", reg.orgY);
    return true;
  });
}

// --- barcodes ---

bool Merinth::GetBarcodes(std::vector<MerBarcode>& barcodes) {
  // Only Type and Code are required. The remaining fields are optional and leave their member as
  // constructed when they are absent.
  barcodes.clear();
  return Run([&](Meta m) {
    const char* list = ns::kBarcL;
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("barcodes", i) + "qzBarc:";
      MerBarcode b;
      const bool complete = tk::GetText(m, list, item + "Type", b.Type) &&
                            tk::GetText(m, list, item + "Code", b.Code);
      // The numbers are read (and must convert) whether or not the item is
      // complete.
      tk::GetDouble(m, list, item + "BarWidthReduction", b.BarWidthReduction);
      tk::GetDouble(m, list, item + "DeviceCompensation", b.DeviceCompensation);
      tk::GetDouble(m, list, item + "Resolution", b.Resolution);
      // When Magnification is present, Narrow and Ratio are not read.
      b.hasMagnification = tk::GetDouble(m, list, item + "Magnification", b.Magnification);
      if (!b.hasMagnification) {
        tk::GetDouble(m, list, item + "Narrow", b.Narrow);
        tk::GetDouble(m, list, item + "Ratio", b.Ratio);
      }
      tk::GetText(m, list, item + "SymbolType", b.SymbolType);
      tk::GetText(m, list, item + "Code2", b.Code2);
      // The completeness check comes after the optional reads, so an incomplete item can still end
      // the reading with a conversion error.
      if (!complete) return i > 1;
      barcodes.push_back(std::move(b));
    }
  });
}

// Skips writing SymbolType and Code2 when they are empty, and Resolution when it is 0.0. Each of
// these reads back as absent.
bool Merinth::SetBarcodes(const std::vector<MerBarcode>& barcodes) {
  return Run([&](Meta m) {
    const char* list = ns::kBarcL;
    tk::Delete(m, list, "barcodes");
    tk::MakeArray(m, list, "barcodes", tk::kUnorderedArray);
    for (size_t k = 0; k < barcodes.size(); ++k) {
      const MerBarcode& b = barcodes[k];
      const std::string item = tk::ItemPath("barcodes", static_cast<int>(k + 1));
      const std::string f = item + "/qzBarc:";
      tk::MakeStruct(m, list, item);
      tk::SetText(m, list, f + "Type", b.Type);
      if (!b.SymbolType.empty()) tk::SetText(m, list, f + "SymbolType", b.SymbolType);
      tk::SetText(m, list, f + "Code", b.Code);
      if (!b.Code2.empty()) tk::SetText(m, list, f + "Code2", b.Code2);
      if (b.Resolution != 0.0) SetProperty_Float(list, f + "Resolution", b.Resolution);
      SetProperty_Float(list, f + "BarWidthReduction", b.BarWidthReduction);
      SetProperty_Float(list, f + "DeviceCompensation", b.DeviceCompensation);
      // Writes either Magnification or the pair Narrow and Ratio, never both, matching the reader.
      if (b.hasMagnification) {
        SetProperty_Float(list, f + "Magnification", b.Magnification);
      } else {
        SetProperty_Float(list, f + "Narrow", b.Narrow);
        SetProperty_Float(list, f + "Ratio", b.Ratio);
      }
    }
    return true;
  });
}
