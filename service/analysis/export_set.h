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
// A name the export writes holds nothing of anyone else: it must be free or
// hold a file of the set, which the export replaces; anything else there (a
// link, whatever it leads to, a folder, a file that is not a ZRL file)
// refuses the export (CheckReplaceable), so that an export never destroys
// a file that no export wrote.
//
// The set's names also name the sealed files of an export that ended
// between sealing its files and renaming them (the driver's temporary
// names, "<name>.XXXXXX", drivers/common/pending_name.h): a regular ZRL
// file under a name whose six characters its own inode gives is such a
// file, and the next export of the set takes it away with the older files.
// A file named so by hand, a copy or a link has another inode (or is no
// regular file) and stays.
//
// Works in the folder opened when the name was resolved (ExportFolder).
// A value that the export owns; any thread. RemoveOlderFiles, Files and
// CheckReplaceable are called with the set's ExportNameLock held (LockKey,
// LockFile).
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
  // The names an export of count files writes: "<stem>.zrl" for one, else
  // "<stem>_1.zrl" to "<stem>_<count>.zrl" (the zrl driver's names).
  std::vector<std::string> Names(int count) const;
  // Raises ERROR_STRING "The export would replace <path>, which is not a ZRL
  // file" for the first of names (file names or paths; their last parts
  // count) that holds anything but a regular ZRL file.
  void CheckReplaceable(const std::vector<std::string>& names) const;
  // The set's files in its folder (the regular ZRL files of its names),
  // each with its inode number.
  std::map<std::string, ino_t> Files() const;
  // Removes every file of the set except those named in own (file names or
  // paths; their last parts count), and every sealed file left unrenamed.
  // Raises ERROR_STRING "Cannot remove <path> of the earlier export:
  // <reason>" or "Cannot read the export folder <folder>: <reason>"; a file
  // already gone is no error.
  void RemoveOlderFiles(const std::vector<std::string>& own) const;

  // Tests: called with the file's name right before each removal of an
  // older file; a nonzero errno it returns makes that removal fail with it
  // (an empty function removes the hook).
  static void SetRemoveHookForTests(std::function<int(const std::string&)> hook);

 private:
  struct Listing {
    std::map<std::string, ino_t> files;    // the set's files
    std::map<std::string, ino_t> pending;  // sealed files left unrenamed
  };
  Listing List() const;

  std::u16string m_Folder;  // ends in '/'
  std::u16string m_Stem;
  std::string m_StemName;  // m_Stem as a file name
  std::shared_ptr<const ExportFolder> m_Opened;
};
