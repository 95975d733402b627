// ExportSet: the files of one ZRL export's set in its folder, and the rule of
// names that keeps the sets of different exports apart.
//
// An export saved as <stem> (its file name without a ".zrl" ending, in any
// case) writes "<stem>.zrl" for one separation, else "<stem>_1.zrl",
// "<stem>_2.zrl", ... (the zrl driver's names, at most kMaxFiles of them);
// the set's names are those, numbered from 1 to kMaxFiles without leading
// zeros, and its files the ZRL files (the ZRL signature) of those names. A
// stem that itself ends in "_" and such a number is refused: its files would
// be numbered files of another stem (save=a_1 with two separations and
// save=a_1_2 with one would both write a_1_2.zrl). With that rule no file
// name belongs to two stems, so the lock of the set (its folder and stem) is
// the one lock an export of those files needs, and an export that takes away
// its stem's older files never takes a file that an export of another name
// wrote, nor a file of such a name that no export wrote.
//
// Works in the folder opened when the name was resolved (ExportFolder).
// A value that the export owns; any thread. RemoveOlderFiles and Files are
// called with the set's ExportNameLock held (LockKey, LockFile).
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/analysis/export_path.h"

class ExportSet {
 public:
  // The most files of one set: the zrl driver writes at most 64 separations
  // (and an export selects at most ImageRequest::kMaxChannels).
  static constexpr int kMaxFiles = 64;

  // Raises ERROR_STRING "The export's name must not end in _ and a number:
  // <name>" for a stem that ends in "_" and a number from 1 to kMaxFiles
  // without leading zeros.
  explicit ExportSet(const ExportTarget& target);

  // The key of the set's ExportNameLock: its folder and stem.
  std::u16string LockKey() const;
  // The set's lock file, "<stem>.lock", in Folder().
  std::string LockFile() const;
  const ExportFolder& Folder() const { return *m_Opened; }
  // Whether name (a file name without folder) is one of the set's names.
  bool Holds(std::string_view name) const;
  // The set's files in its folder (the regular ZRL files of its names),
  // each with its inode number.
  std::map<std::string, ino_t> Files() const;
  // Removes every file of the set except those named in own (file names or
  // paths; their last parts count). Raises ERROR_STRING "Cannot remove
  // <path> of the earlier export: <reason>" or "Cannot read the export
  // folder <folder>: <reason>"; a file already gone is no error.
  void RemoveOlderFiles(const std::vector<std::string>& own) const;

  // Tests: called with the file's name right before each removal of an
  // older file; a nonzero errno it returns makes that removal fail with it
  // (an empty function removes the hook).
  static void SetRemoveHookForTests(std::function<int(const std::string&)> hook);

 private:
  std::u16string m_Folder;  // ends in '/'
  std::u16string m_Stem;
  std::string m_StemName;  // m_Stem as a file name
  std::shared_ptr<const ExportFolder> m_Opened;
};
