// SetReplacement: the step of a ZRL export that puts its files in place over
// the older set of its name, marked as unfinished while it runs.
//
// A folder offers no step that renames several files and removes others at
// once: the driver renames the export's files over their names one by one,
// then the older files beyond them are removed (ExportSet). A failure or
// the end of the process in between would leave new files beside older ones
// that a reader takes for one set. So before the first rename the names
// being put in place are written into the set's lock file (the mark,
// one name and a line end each), and only when the older files are gone is
// the mark cleared. An export that stops in between leaves the lock file
// with its mark (ExportNameLock keeps a lock file that is not empty); the
// next export of the name that finishes replaces the whole set and clears
// it. A failure that changed none of the set's files (the driver failed
// before its first rename) puts the mark back as it was before.
//
// Lives on the export's thread, inside the set's ExportNameLock; declared
// before the export's DriverWriter so that it judges the folder after the
// writer's clean-up of a failed output.
#pragma once

#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

class ExportNameLock;
class ExportSet;

class SetReplacement {
 public:
  // Marks the set in lock's file with the names in own (file names or
  // paths; their last parts count) and notes the set's files. Raises the
  // errors of ExportSet::CheckReplaceable (own; nothing is marked then),
  // ExportNameLock::SetMark and ExportSet::Files.
  SetReplacement(const ExportSet& set, ExportNameLock& lock, const std::vector<std::string>& own);
  // Not finished: the mark as it was when nothing of the set changed.
  ~SetReplacement();
  SetReplacement(const SetReplacement&) = delete;
  SetReplacement& operator=(const SetReplacement&) = delete;

  // After the export's files are in place: removes the older files of the
  // set (and sealed files an earlier export left unrenamed) and clears the
  // mark. Raises ExportSet::RemoveOlderFiles' errors
  // (the mark stays).
  void Finish();

 private:
  const ExportSet& m_Set;
  ExportNameLock& m_Lock;
  std::vector<std::string> m_Own;
  std::string m_Before;                  // the mark found
  std::map<std::string, ino_t> m_Files;  // the set's files found
  bool m_Finished = false;
};
