// ExportNameLock: one export at a time per set of file names, across the
// threads of this process and across processes that share the export folder.
// An export's files are named from its folder and its "save" name, and
// replace the files of an earlier export of that name; two exports of one
// name at once could interleave their renames (a set of files from both) or,
// when one of them fails, take away a file the other has just put in place.
// The ZRL export holds the lock of its set from before its output is created
// until the output is closed or given up (the driver writer's clean-up
// included); another export of the same set waits until then.
//
// Two locks are held together: a process-wide one (threads of this process
// wait on a condition) and an advisory lock (flock) on the lock file
// "<key>.lock", the key being the set's folder and name; other processes
// wait on that. The lock file is created when missing and removed when the
// lock is let go (a waiter that finds it removed or replaced under its
// descriptor opens it again), unless it holds a mark: text that the holder
// wrote into it (SetMark) and did not clear, which stays for the next
// holder to read (Mark); the ZRL export marks a set that it is replacing
// that way (set_replacement.h). The whole wait is bounded (kWaitLimit): an
// export that another one holds up longer fails with an error instead of
// waiting for ever on a process that may be stuck.
//
// Process-wide state (never destroyed), behind a lock held only for moments;
// any thread may take and release locks of any names. Exports of other
// names never wait for each other.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class ExportNameLock {
 public:
  // The longest an export waits for another of its set (both locks).
  static constexpr std::chrono::seconds kWaitLimit{120};

  // Waits until no other export, in this process or another, holds key (a
  // path: the set's folder and name), then holds it. Raises ERROR_STRING
  // "Another export of <key> did not finish within <n> s" when the wait
  // reaches its limit, and "Cannot lock the export <key>.lock: <reason>"
  // when the lock file cannot be made or locked; nothing is held then.
  explicit ExportNameLock(std::u16string key);
  // The same with the lock file opened as fileName in the open folder
  // folderDescriptor (key's folder, opened once by the export).
  ExportNameLock(std::u16string key, int folderDescriptor, std::string fileName);
  // Removes the lock file unless it holds a mark, and lets the next export
  // of the key go on.
  ~ExportNameLock();
  ExportNameLock(const ExportNameLock&) = delete;
  ExportNameLock& operator=(const ExportNameLock&) = delete;

  // The lock file's text: "" when it holds no mark.
  std::string Mark() const;
  // Makes text the lock file's text ("" clears the mark). The file is never
  // empty in between when both texts are not. Raises ERROR_STRING "Cannot
  // mark the export <file>: <reason>".
  void SetMark(const std::string& text);

  // Tests: called with the key on an export's thread when it finds its key
  // held within this process, before it waits (an empty function removes
  // the hook).
  static void SetWaitHookForTests(std::function<void(const std::u16string&)> hook);
  // Tests: the wait limit (zero restores kWaitLimit).
  static void SetWaitLimitForTests(std::chrono::milliseconds limit);

 private:
  void Wait();
  void LockFile(std::chrono::steady_clock::time_point deadline);

  std::u16string m_Key;
  int m_Folder;         // AT_FDCWD when m_File is a whole path
  std::string m_File;   // the lock file's name in m_Folder
  std::string m_Shown;  // the lock file's path, for messages
  std::chrono::milliseconds m_Limit{kWaitLimit};
  int m_Descriptor = -1;
};
