// Merging: lists of another packet added to this document's, and the
// digital-film metadata of a set of separations built from one packet each.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "metadata/merinth_internal.h"
#include "platform/ascii.h"

namespace {

using platform::EqualsNoCase;

// Keeps the first failure's text of a sequence of operations.
struct FirstFailure {
  bool failed = false;
  std::string text;
  void Note(bool ok, const std::string& errStr) {
    if (ok || failed) return;
    failed = true;
    text = errStr.empty() ? "merge failed" : errStr;
  }
};

// a + b when it fits an int.
bool AddFits(int a, long long b, int& out) {
  const long long sum = static_cast<long long>(a) + b;
  if (sum < INT_MIN || sum > INT_MAX) return false;
  out = static_cast<int>(sum);
  return true;
}

// What the set merge takes from one packet.
struct Separation {
  std::vector<MerInkDigFilm> inks;
  std::vector<std::vector<MerScreen>> screens;
  std::vector<MerPagRange> ranges;
};

}  // namespace

template <class Record, class Get, class Set>
bool Merinth::MergeList(const std::vector<Record>& add, Get get, Set set) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  std::vector<Record> current;
  get(current);  // an empty or missing list is simply empty
  // A list that could not be read whole is not rewritten: its items after
  // the failure would be lost.
  if (!errStr.empty() || !xmp) {
    if (errStr.empty()) errStr = "Illegal XAP";
    return false;
  }
  const size_t known = current.size();
  for (const Record& r : add) {
    if (std::find(current.begin(), current.end(), r) == current.end()) current.push_back(r);
  }
  if (current.size() == known) return true;
  if (set(current)) return true;
  // The writer removes the list before it writes the items: a write that
  // failed part way would lose the list, so the list as read is put back.
  const std::string failure = errStr;
  current.resize(known);
  set(current);
  errStr = failure;
  return false;
}

bool Merinth::MergeFonts(const std::vector<MerFont>& fonts) {
  return MergeList(
      fonts, [&](std::vector<MerFont>& v) { return GetFonts(v, true); },
      [&](const std::vector<MerFont>& v) { return SetFonts(v); });
}

bool Merinth::MergeLayers(const std::vector<MerLay>& layers) {
  return MergeList(
      layers, [&](std::vector<MerLay>& v) { return GetLayers(v); },
      [&](const std::vector<MerLay>& v) { return SetLayers(v); });
}

bool Merinth::MergeCadFiles(const std::vector<MerExtRef>& files) {
  return MergeList(
      files, [&](std::vector<MerExtRef>& v) { return GetCadFiles(v); },
      [&](const std::vector<MerExtRef>& v) { return SetCadFiles(v); });
}

bool Merinth::MergeBarcodes(const std::vector<MerBarcode>& barcodes) {
  return MergeList(
      barcodes, [&](std::vector<MerBarcode>& v) { return GetBarcodes(v); },
      [&](const std::vector<MerBarcode>& v) { return SetBarcodes(v); });
}

bool Merinth::MergeXML(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  errStr.clear();
  Merinth other;
  if (!other.SetXML(text)) {
    errStr = other.ErrStr();
    return false;
  }
  // Everything is read from the other packet before anything here changes,
  // so a stored range that cannot be expanded ("bad extref", which leaves
  // this call) leaves this document as it was.
  std::vector<MerInk> inks;
  std::vector<MerExtRef> refs;
  std::vector<MerFont> fonts;
  std::vector<MerExtRef> cadFiles;
  std::vector<MerBarcode> barcodes;
  std::vector<MerLay> layers;
  const bool haveInks = other.GetInks(inks);
  const bool haveRefs = other.GetExtRefs(refs);
  const bool haveFonts = other.GetFonts(fonts, true);
  const bool haveCad = other.GetCadFiles(cadFiles);
  const bool haveBarcodes = other.GetBarcodes(barcodes);
  const bool haveLayers = other.GetLayers(layers);

  FirstFailure failure;
  if (haveInks) failure.Note(MergeInks(inks), errStr);
  if (haveRefs) failure.Note(MergeExtRefs(refs), errStr);
  if (haveFonts) failure.Note(MergeFonts(fonts), errStr);
  if (haveCad) failure.Note(MergeCadFiles(cadFiles), errStr);
  if (haveBarcodes) failure.Note(MergeBarcodes(barcodes), errStr);
  if (haveLayers) failure.Note(MergeLayers(layers), errStr);
  errStr = failure.text;
  return !failure.failed;
}

bool Merinth::MergeXML(const std::vector<std::string>& texts, int mode) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  if (texts.empty()) {
    errStr.clear();
    return true;
  }
  if (texts.size() == 1) return SetXML(texts[0]);
  errStr.clear();

  // The base: the first packet whose film dimensions, film inks, colour
  // space, screen container, used references and page ranges all read.
  MerDigFilmVersion version;
  MerDocData docData;
  MerJobData jobData;
  MerDimDatDigFilm dims;
  std::vector<MerInkDigFilm> inks;
  MerColorSpace space;
  std::vector<std::vector<MerScreen>> screens;
  std::vector<MerDgcc> dgcs;
  std::vector<MerUsedRef> usedRefs;
  std::vector<MerPagRange> ranges;
  size_t base = texts.size();
  Merinth temp;
  for (size_t i = 0; i < texts.size() && base == texts.size(); ++i) {
    if (!temp.SetXML(texts[i])) continue;
    // The records are not reset between packets: what a packet does not
    // hold (a version, and with it the document and job data) stays as an
    // earlier packet gave it.
    if (temp.GetDigitalFilmVersionDetailed(version) && temp.GetDocumentData(docData)) {
      temp.GetJobData(jobData);
    }
    bool complete = temp.GetDimDatDigFilm(dims) && temp.GetInksDigFilm(inks) &&
                    temp.GetColorSpace(space) && temp.GetScreenContainer(screens);
    if (complete) {
      temp.GetDgcs(dgcs);  // its result does not count
      complete = temp.GetUsedRefs(usedRefs) && temp.GetPagRanges(ranges);
    }
    if (complete) base = i;
  }
  if (base == texts.size()) return SetXML(texts[0]);

  for (size_t i = base + 1; i < texts.size(); ++i) {
    Separation sep;
    if (!temp.SetXML(texts[i]) || !temp.GetInksDigFilm(sep.inks) ||
        !temp.GetScreenContainer(sep.screens) || !temp.GetPagRanges(sep.ranges)) {
      continue;
    }
    // Lists that do not fit the merge leave the packet out: a screen list
    // for every ink, a page range to move in mode 1, numbers within range.
    if (sep.screens.size() < sep.inks.size()) continue;
    std::vector<int> compositeInks;  // mode 0: the numbers the first range gets
    MerPagRange moved;               // mode 1: the packet's first range, moved
    if (mode == 0 && !ranges.empty()) {
      int last = ranges[0].inks.empty() ? -1 : ranges[0].inks.back();
      bool fits = true;
      for (size_t k = 0; k < sep.inks.size() && fits; ++k) {
        fits = AddFits(last, 1, last);
        compositeInks.push_back(last);
      }
      if (!fits) continue;
    } else if (mode != 0) {
      if (sep.ranges.empty()) continue;
      moved = sep.ranges[0];
      const long long pageShift =
          ranges.empty() ? 0 : static_cast<long long>(ranges.back().end) + 1;
      const long long inkShift = ranges.empty() || ranges.back().inks.empty()
                                     ? 0
                                     : static_cast<long long>(ranges.back().inks.back()) + 1;
      bool fits =
          AddFits(moved.start, pageShift, moved.start) && AddFits(moved.end, pageShift, moved.end);
      for (int& ink : moved.inks) fits = fits && AddFits(ink, inkShift, ink);
      if (!fits) continue;
    }

    for (size_t k = 0; k < sep.inks.size(); ++k) {
      inks.push_back(sep.inks[k]);
      screens.push_back(sep.screens[k]);
      if (mode == 0) version.structure = "Composite";
    }
    if (mode == 0) {
      if (!ranges.empty()) {
        ranges[0].inks.insert(ranges[0].inks.end(), compositeInks.begin(), compositeInks.end());
      }
    } else {
      ranges.push_back(moved);
      if (!EqualsNoCase(version.structure, "Composite")) version.structure = "Separated";
    }
    std::vector<MerDgcc> more;
    temp.GetDgcs(more);
    dgcs.insert(dgcs.end(), more.begin(), more.end());
  }

  FirstFailure failure;
  failure.Note(SetDigitalFilmVersionDetailed(version), errStr);
  failure.Note(SetDocumentData(docData), errStr);
  failure.Note(SetJobData(jobData), errStr);
  failure.Note(SetDimDatDigFilm(dims), errStr);
  failure.Note(SetInksDigFilm(inks), errStr);
  failure.Note(SetColorSpace(space), errStr);
  failure.Note(SetScreenContainer(screens), errStr);
  failure.Note(SetDgcs(dgcs), errStr);
  failure.Note(SetUsedRefs(usedRefs), errStr);
  failure.Note(SetPagRanges(ranges), errStr);
  errStr = failure.text;
  return !failure.failed;
}
