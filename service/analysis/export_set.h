// ExportSet: the files of one ZRL export's set in its folder, and the rule of
// names that keeps the sets of different exports apart.
//
// An export saved as <stem> (its file name without a ".zrl" ending, in any
// case) writes "<stem>.zrl" for one separation, else "<stem>_1.zrl",
// "<stem>_2.zrl", ... (the zrl driver's names); the set's files are those
// names, numbered from 1 without leading zeros. A stem that itself ends in
// "_" and such a number is refused: its files would be numbered files of
// another stem (save=a_1 with two separations and save=a_1_2 with one would both
// write a_1_2.zrl). With that rule no file name belongs to two stems, so
// the lock of the set (its folder and stem) is the one lock an export of
// those files needs, and an export that takes away its stem's older files
// never takes a file that an export of another name wrote.
//
// A value that the export owns; any thread. RemoveOlderFiles is called with
// the set's ExportNameLock held (LockKey), right after the export's own
// files are put in place.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/analysis/export_path.h"

class ExportSet {
 public:
  // Raises ERROR_STRING "The export's name must not end in _ and a number:
  // <name>" for a stem that ends in "_" and a number from 1 without leading
  // zeros.
  explicit ExportSet(const ExportTarget& target);

  // The key of the set's ExportNameLock: its folder and stem.
  std::u16string LockKey() const;
  // Whether name (a file name without folder) is one of the set's names.
  bool Holds(std::string_view name) const;
  // Removes every regular file of the set's names in its folder except
  // those named in own (file names or paths; their last parts count).
  // Raises ERROR_STRING "Cannot remove <path> of the earlier export:
  // <reason>" or "Cannot read the export folder <folder>: <reason>"; a file
  // already gone is no error.
  void RemoveOlderFiles(const std::vector<std::string>& own) const;

  // Tests: called with the file's name right before each removal of an
  // older file; a nonzero errno it returns makes that removal fail with it
  // (an empty function removes the hook).
  static void SetRemoveHookForTests(std::function<int(const std::string&)> hook);

 private:
  std::u16string m_Folder;  // ends in '/'
  std::u16string m_Stem;
  std::string m_FolderPath;  // m_Folder as a path
  std::string m_StemName;    // m_Stem as a file name
};
