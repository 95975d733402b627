// PendingFile: an output file that gets its final name only when it is
// complete. Where the file system allows it the file is created without any
// name (O_TMPFILE) and linked in at Seal, so an image that fails, is given
// up, or whose process ends half-way leaves nothing in the folder; elsewhere
// it is written under "<final>.XXXXXX" and renamed. Either way it is created
// with mode 0666 and the kernel applies the process umask, as for any plain
// new file: the umask is never read or changed here (changing it would race
// with every other thread creating files).
//
// A file of several is committed in two steps: Seal (a temporary name, the
// descriptor closed, every result checked) for all of them, then Publish
// (one rename each), so that what can fail mostly fails before any final
// name is touched. A single file just calls Publish. An unnamed file is
// sealed under the temporary name its inode gives (pending_name.h), so that
// one a process ended before its rename can be told for a sealed file of
// that final name; a named one keeps its random name.
//
// One PendingFile belongs to one image (one thread at a time). Not copyable;
// movable.
#pragma once

#include <string>

namespace driverfiles {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;

  // Creates the file that will become finalPath. False with the system's
  // reason in *reason when it cannot be made.
  bool Create(const std::string& finalPath, std::string* reason);
  // The open descriptor (-1 when none); stays owned by this object.
  int Fd() const { return m_Fd; }
  // A path that opens the same file (for writers that take a path).
  std::string WritePath() const;
  const std::string& FinalPath() const { return m_FinalPath; }
  // Closes the complete file under a temporary name beside the final one
  // (an unnamed file gets "<final>.XXXXXX" from its inode). Refuses (EISDIR) when
  // the final name is a folder, which no rename can replace. False with the
  // system's reason when that fails (the file is then discarded).
  bool Seal(std::string* reason);
  // Gives the file its final name, replacing a file of that name (sealing
  // it first when that was not done). False with the system's reason when
  // that fails (the file is then discarded).
  bool Publish(std::string* reason);
  // Takes a published file away from its final name again, as long as that
  // name still names this very file (one put there since by another writer
  // stays).
  void Withdraw();
  // Closes and forgets the file; a named temporary file is removed.
  void Discard();

  // Tests: false makes Create use the named temporary file even where an
  // unnamed one could be made.
  static void AllowUnnamedForTests(bool allow);

 private:
  int m_Fd = -1;
  bool m_Unnamed = false;
  bool m_Published = false;
  unsigned long long m_Device = 0, m_Inode = 0;  // the file's identity once sealed
  std::string m_FinalPath;
  std::string m_TempPath;  // the named temporary file, if one
};

}  // namespace driverfiles
