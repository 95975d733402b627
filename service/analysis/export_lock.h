// ExportNameLock: one export at a time per set of file names. An export's
// files are named from its folder and its "save" name, and replace the files
// of an earlier export of that name; two exports of one name at once could
// interleave their renames (a set of files from both) or, when one of them
// fails, take away a file the other has just put in place. The ZRL export
// holds the lock of its set from before its output is created until the
// output is closed or given up (the driver writer's clean-up included);
// another export of the same set waits until then.
//
// Process-wide state (never destroyed), behind a lock held only for moments;
// any thread may take and release locks of any names. Exports of other
// names never wait for each other.
#pragma once

#include <functional>
#include <string>

class ExportNameLock {
 public:
  // Waits until no other export holds key, then holds it.
  explicit ExportNameLock(std::u16string key);
  // Lets the next export of the key go on.
  ~ExportNameLock();
  ExportNameLock(const ExportNameLock&) = delete;
  ExportNameLock& operator=(const ExportNameLock&) = delete;

  // Tests: called with the key on an export's thread when it finds its key
  // held, before it waits (an empty function removes the hook).
  static void SetWaitHookForTests(std::function<void(const std::u16string&)> hook);

 private:
  std::u16string m_Key;
};
