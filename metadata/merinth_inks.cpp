// Accessors for inks and external file references.
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "metadata/extref_ranges.h"
#include "metadata/merinth_internal.h"

namespace tk = merinth::toolkit;
namespace ns = merinth::ns;
using tk::Meta;

namespace {

using merinth::ReadItem;

// Reads the name and then the type of item `item`, where `item` is a `ReadItem` path ending in
// "/". The `&&` chain stops at the first field that is absent and returns false, so a field read
// before that point stays filled in `ink`. Both `GetInks` and `GetInksDigFilm` start with this
// call.
bool ReadInkBasic(Meta m, const std::string& item, MerInkBasic& ink) {
  return tk::GetText(m, ns::kGr, item + "qzInk:name", ink.name) &&
         tk::GetText(m, ns::kGr, item + "qzInk:type", ink.type);
}

// Reads r, g and b as doubles and then the attribute text, stopping at the first field that is
// absent. The callers decide what a false result means for the list.
bool ReadColour(Meta m, const std::string& item, MerInkBasic& ink) {
  return tk::GetDouble(m, ns::kGr, item + "qzInk:r", ink.r) &&
         tk::GetDouble(m, ns::kGr, item + "qzInk:g", ink.g) &&
         tk::GetDouble(m, ns::kGr, item + "qzInk:b", ink.b) &&
         tk::GetText(m, ns::kGr, item + "qzInk:attribute", ink.attribute);
}

// The version 1.0 list: stRef:instanceID and stRef:renditionClass.
bool ReadOldList(Meta m, std::vector<MerExtRef>& refs) {
  // Reads items 1, 2, ... until the first one that lacks either field. It appends to `refs` and
  // never clears it, so each caller passes an empty vector. Example: with two complete items, item
  // 3 fails, and `i > 1` returns true with two entries. With no items at all it returns false and
  // `refs` gets nothing.
  for (int i = 1;; ++i) {
    const std::string item = ReadItem("files", i);
    // A fresh `ref` is made for each item, so the fields of a failing item are never pushed.
    MerExtRef ref;
    if (!tk::GetText(m, ns::kExtFL, item + "stRef:instanceID", ref.instanceID) ||
        !tk::GetText(m, ns::kExtFL, item + "stRef:renditionClass", ref.renditionClass)) {
      return i > 1;
    }
    refs.push_back(ref);
  }
}

// Rebuilds the old list from scratch: it deletes the array and recreates it as unordered. It
// stores only instanceID and renditionClass, so pagenr, type and count are dropped here.
// `SetExtRefs` calls it after writing the new list, so both lists name the same entries.
void WriteOldList(Meta m, const std::vector<MerExtRef>& refs) {
  tk::Delete(m, ns::kExtFL, "files");
  tk::MakeArray(m, ns::kExtFL, "files", tk::kUnorderedArray);
  for (size_t i = 0; i < refs.size(); ++i) {
    // `ItemPath` takes a 1-based index with no trailing "/", which is why each field path adds
    // "/".
    const std::string item = tk::ItemPath("files", static_cast<int>(i + 1));
    tk::MakeStruct(m, ns::kExtFL, item);
    tk::SetText(m, ns::kExtFL, item + "/stRef:instanceID", refs[i].instanceID);
    tk::SetText(m, ns::kExtFL, item + "/stRef:renditionClass", refs[i].renditionClass);
  }
}

}  // namespace

// Empties `inks`, then reads until the first incomplete ink. It returns true only when at least
// one ink was read.
bool Merinth::GetInks(std::vector<MerInk>& inks) {
  inks.clear();
  return Run([&](Meta m) {
    for (int i = 1;; ++i) {
      const std::string item = ReadItem("inks", i);
      MerInk ink;
      // Nine fields are required, in this order. The short-circuit means a missing frequency skips
      // every later read for that item.
      const bool complete = ReadInkBasic(m, item, ink) &&
                            tk::GetDouble(m, ns::kGr, item + "qzInk:frequency", ink.frequency) &&
                            tk::GetDouble(m, ns::kGr, item + "qzInk:angle", ink.angle) &&
                            tk::GetText(m, ns::kGr, item + "qzInk:dotshape", ink.dotshape) &&
                            ReadColour(m, item, ink);
      if (!complete) return i > 1;
      // Coverage is optional: anything wrong with it only means "none".
      try {
        const std::string cov = ReadItem("coverage", i);
        // The values are read into locals so that a pair that is only half present leaves `ink`
        // untouched. Both pct and mm2 are needed to set `hasCoverage`.
        double pct = 0, mm2 = 0;
        if (tk::GetDouble(m, ns::kInkCovL, cov + "qzInkCov:pct", pct) &&
            tk::GetDouble(m, ns::kInkCovL, cov + "qzInkCov:mm2", mm2)) {
          ink.hasCoverage = true;
          ink.pct = pct;
          ink.mm2 = mm2;
        }
      } catch (const std::exception&) {
        ink.hasCoverage = false;
      }
      inks.push_back(ink);
    }
  });
}

// Deletes and rebuilds both ordered arrays. Every ink gets a coverage struct, empty when it has no
// coverage, so ink k and coverage item k stay paired by position.
bool Merinth::SetInks(const std::vector<MerInk>& inks) {
  return Run([&](Meta m) {
    tk::Delete(m, ns::kGr, "inks");
    tk::Delete(m, ns::kInkCovL, "coverage");
    tk::MakeArray(m, ns::kGr, "inks", tk::kOrderedArray);
    tk::MakeArray(m, ns::kInkCovL, "coverage", tk::kOrderedArray);
    for (size_t i = 0; i < inks.size(); ++i) {
      const MerInk& ink = inks[i];
      const std::string item = tk::ItemPath("inks", static_cast<int>(i + 1));
      const std::string cov = tk::ItemPath("coverage", static_cast<int>(i + 1));
      tk::MakeStruct(m, ns::kGr, item);
      tk::MakeStruct(m, ns::kInkCovL, cov);
      tk::SetText(m, ns::kGr, item + "/qzInk:name", ink.name);
      tk::SetText(m, ns::kGr, item + "/qzInk:type", ink.type);
      SetProperty_Float(ns::kGr, item + "/qzInk:frequency", ink.frequency);
      SetProperty_Float(ns::kGr, item + "/qzInk:angle", ink.angle);
      tk::SetText(m, ns::kGr, item + "/qzInk:dotshape", ink.dotshape);
      SetProperty_Float(ns::kGr, item + "/qzInk:r", ink.r);
      SetProperty_Float(ns::kGr, item + "/qzInk:g", ink.g);
      SetProperty_Float(ns::kGr, item + "/qzInk:b", ink.b);
      tk::SetText(m, ns::kGr, item + "/qzInk:attribute", ink.attribute);
      // An empty coverage struct reads back as no coverage, because `GetInks` needs both values.
      if (ink.hasCoverage) {
        SetProperty_Float(ns::kInkCovL, cov + "/qzInkCov:pct", ink.pct);
        SetProperty_Float(ns::kInkCovL, cov + "/qzInkCov:mm2", ink.mm2);
      }
    }
    return true;
  });
}

// The library lock is held across the read and the rewrite, so no other operation runs in between.
// The lock is recursive, so the nested `Run` calls can lock it again.
bool Merinth::MergeInks(const std::vector<MerInk>& inks) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  std::vector<MerInk> current;
  // A document with no inks makes `GetInks` return false while `errStr` stays empty. The merge
  // then starts from an empty list.
  GetInks(current);
  // A list that could not be read whole is not rewritten: the inks after
  // the failure would be lost.
  if (!errStr.empty() || !xmp) {
    if (errStr.empty()) errStr = "Illegal XAP";
    return false;
  }
  // This copy keeps each ink's coverage, so a failed write can be undone completely.
  const std::vector<MerInk> asRead = current;
  bool appended = false;
  for (const MerInk& ink : inks) {
    // `std::find` relies on `MerInk`'s `operator==`. An ink already present, including one added
    // earlier in this same loop, is skipped.
    if (std::find(current.begin(), current.end(), ink) == current.end()) {
      current.push_back(ink);
      appended = true;
    }
  }
  // With nothing new, nothing is written, and the stored coverage is left alone.
  if (!appended) return true;
  // When the list is rewritten, every ink loses its coverage, the old inks as well as the new
  // ones.
  for (MerInk& ink : current) ink.hasCoverage = false;
  if (SetInks(current)) return true;
  // The writer removes the inks before it writes them: a write that failed
  // part way would lose them, so the inks as read (coverage too) go back.
  const std::string failure = errStr;
  SetInks(asRead);
  errStr = failure;
  return false;
}

// Requires name, type, r, g, b, attribute and opacity. With `catchStd` set, any `std::exception`
// from the body becomes `errStr` and a false result instead of leaving the call.
bool Merinth::GetInksDigFilm(std::vector<MerInkDigFilm>& inks) {
  inks.clear();
  return Run(
      [&](Meta m) {
        for (int i = 1;; ++i) {
          const std::string item = ReadItem("inks", i);
          MerInkDigFilm ink;
          if (!ReadInkBasic(m, item, ink) || !ReadColour(m, item, ink) ||
              !tk::GetDouble(m, ns::kGr, item + "qzInk:opacity", ink.opacity)) {
            return i > 1;
          }
          // inknrsoriginal is optional and its result is ignored. If it is absent, the field keeps
          // the value `MerInkDigFilm` was constructed with.
          tk::GetText(m, ns::kGr, item + "qzInk:inknrsoriginal", ink.inknrsoriginal);
          inks.push_back(ink);
        }
      },
      /*catchStd=*/true);
}

// Rewrites only the "inks" array, without frequency, angle, dotshape or any coverage. An empty
// inknrsoriginal is not written, so it reads back as absent.
bool Merinth::SetInksDigFilm(const std::vector<MerInkDigFilm>& inks) {
  return Run(
      [&](Meta m) {
        tk::Delete(m, ns::kGr, "inks");
        tk::MakeArray(m, ns::kGr, "inks", tk::kOrderedArray);
        for (size_t i = 0; i < inks.size(); ++i) {
          const MerInkDigFilm& ink = inks[i];
          const std::string item = tk::ItemPath("inks", static_cast<int>(i + 1));
          tk::MakeStruct(m, ns::kGr, item);
          tk::SetText(m, ns::kGr, item + "/qzInk:name", ink.name);
          tk::SetText(m, ns::kGr, item + "/qzInk:type", ink.type);
          SetProperty_Float(ns::kGr, item + "/qzInk:r", ink.r);
          SetProperty_Float(ns::kGr, item + "/qzInk:g", ink.g);
          SetProperty_Float(ns::kGr, item + "/qzInk:b", ink.b);
          tk::SetText(m, ns::kGr, item + "/qzInk:attribute", ink.attribute);
          SetProperty_Float(ns::kGr, item + "/qzInk:opacity", ink.opacity);
          if (!ink.inknrsoriginal.empty()) {
            tk::SetText(m, ns::kGr, item + "/qzInk:inknrsoriginal", ink.inknrsoriginal);
          }
        }
        return true;
      },
      /*catchStd=*/true);
}

bool Merinth::GetExtRefs(std::vector<MerExtRef>& refs) { return GetExtRefs(refs, false); }

// The new list in `kExtFL2` counts as present when its first item has an instanceID. Otherwise the
// old list is read instead.
bool Merinth::GetExtRefs(std::vector<MerExtRef>& refs, bool raw) {
  refs.clear();
  return Run([&](Meta m) {
    bool present = false;
    try {
      present = tk::Has(m, ns::kExtFL2, "files/*[1]/qzExtF:instanceID");
    } catch (const tk::ToolkitError& e) {
      // A toolkit error here leaves `errStr` set even when the old list then reads. `MergeExtRefs`
      // treats a set `errStr` as a failed read.
      errStr = e.what();  // counts as absent
    }
    std::vector<MerExtRef> read;
    bool result = false;
    if (present) {
      for (int i = 1;; ++i) {
        const std::string item = ReadItem("files", i);
        MerExtRef ref;
        // Each new-list entry needs all five fields, and reading stops at the first entry that
        // lacks one.
        if (!tk::GetText(m, ns::kExtFL2, item + "qzExtF:instanceID", ref.instanceID) ||
            !tk::GetText(m, ns::kExtFL2, item + "qzExtF:renditionClass", ref.renditionClass) ||
            !tk::GetInt(m, ns::kExtFL2, item + "qzExtF:pagenr", ref.pagenr) ||
            !tk::GetText(m, ns::kExtFL2, item + "qzExtF:type", ref.type) ||
            !tk::GetInt(m, ns::kExtFL2, item + "qzExtF:count", ref.count)) {
          break;
        }
        read.push_back(ref);
      }
      // Item 1 had an instanceID, so `read` is empty only when item 1 lacks a later field. In that
      // case the result is false and `refs` stays empty.
      if (read.empty()) return false;
      result = true;
    } else {
      result = ReadOldList(m, read);
    }
    // Entries from either list are expanded unless `raw` is set. Because `Run` is called without
    // `catchStd`, an expansion error other than a `ToolkitError` propagates out of this call.
    refs = raw ? std::move(read) : ExpandExtRefs(read);
    return result;
  });
}

bool Merinth::SetExtRefs(const std::vector<MerExtRef>& refs) { return SetExtRefs(refs, false); }

// Simplifies the entries unless `raw` is set, writes the five-field new list, then writes the old
// list from the same entries.
bool Merinth::SetExtRefs(const std::vector<MerExtRef>& refs, bool raw) {
  return Run([&](Meta m) {
    const std::vector<MerExtRef> stored = raw ? refs : SimplifyExtRefs(refs);
    tk::Delete(m, ns::kExtFL2, "files");
    tk::MakeArray(m, ns::kExtFL2, "files", tk::kUnorderedArray);
    for (size_t i = 0; i < stored.size(); ++i) {
      const MerExtRef& ref = stored[i];
      const std::string item = tk::ItemPath("files", static_cast<int>(i + 1));
      tk::MakeStruct(m, ns::kExtFL2, item);
      tk::SetText(m, ns::kExtFL2, item + "/qzExtF:instanceID", ref.instanceID);
      tk::SetText(m, ns::kExtFL2, item + "/qzExtF:renditionClass", ref.renditionClass);
      tk::SetInt(m, ns::kExtFL2, item + "/qzExtF:pagenr", ref.pagenr);
      tk::SetText(m, ns::kExtFL2, item + "/qzExtF:type", ref.type);
      tk::SetInt(m, ns::kExtFL2, item + "/qzExtF:count", ref.count);
    }
    // The old list is written only after the new list is complete. A failure part way through the
    // new list leaves the old list as it was.
    WriteOldList(m, stored);
    return true;
  });
}

bool Merinth::MergeExtRefs(const std::vector<MerExtRef>& refs) {
  std::lock_guard<std::recursive_mutex> lock(merinth::LibraryLock());
  // The list as stored (ranges not expanded) is kept to be put back.
  std::vector<MerExtRef> stored;
  // Reads raw, so that a failed write can restore the entries exactly as they were stored.
  GetExtRefs(stored, true);
  if (!errStr.empty() || !xmp) {
    if (errStr.empty()) errStr = "Illegal XAP";
    return false;
  }
  std::vector<MerExtRef> current = ExpandExtRefs(stored);  // "bad extref" passes to the caller
  bool changed = false;
  for (const MerExtRef& ref : refs) {
    // When a matching entry is found, the count rules apply. A count of -1 overrides, and once an
    // entry is -1 it stays -1. Otherwise the counts are added and clamped to the int range: 5 + 3
    // gives 8, and INT_MAX-1 + 5 gives INT_MAX. A count of 0 changes nothing.
    auto same = std::find(current.begin(), current.end(), ref);
    if (same == current.end()) {
      current.push_back(ref);
      changed = true;
    } else if (ref.count == -1) {
      changed |= same->count != -1;
      same->count = -1;
    } else if (same->count != -1 && ref.count != 0) {
      long long sum = static_cast<long long>(same->count) + ref.count;
      same->count = static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
      changed = true;
    }
  }
  if (!changed) return true;
  // `SetExtRefs` simplifies `current` again before writing it.
  if (SetExtRefs(current)) return true;
  // The writer removes both lists before it writes them: a write that
  // failed part way would lose them, so the entries as stored go back.
  const std::string failure = errStr;
  // The restore passes `raw=true`, so the stored entries go back without being simplified again.
  SetExtRefs(stored, true);
  errStr = failure;
  return false;
}

bool Merinth::GetOldExtRefs(std::vector<MerExtRef>& refs) {
  refs.clear();
  // Reads the old list only, with no expansion.
  return Run([&](Meta m) { return ReadOldList(m, refs); });
}

bool Merinth::SetOldExtRefs(const std::vector<MerExtRef>& refs) {
  return Run([&](Meta m) {
    // Only the old list changes. A new list that is present is still what `GetExtRefs` reads.
    WriteOldList(m, refs);
    return true;
  });
}

// Delegates to `merinth::SimplifyExtRefList`.
std::vector<MerExtRef> Merinth::SimplifyExtRefs(const std::vector<MerExtRef>& refs) {
  return merinth::SimplifyExtRefList(refs);
}

// Delegates to `merinth::ExpandExtRefList`.
std::vector<MerExtRef> Merinth::ExpandExtRefs(const std::vector<MerExtRef>& refs) {
  return merinth::ExpandExtRefList(refs);
}
