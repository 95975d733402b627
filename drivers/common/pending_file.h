// PendingFile: an output file that gets its final name only when it is
// complete. Where the file system allows it the file is created without any
// name (O_TMPFILE) and linked in at Publish, so an image that fails, is
// given up, or whose process ends half-way leaves nothing in the folder;
// elsewhere it is written under "<final>.XXXXXX" and renamed. Either way it
// is created with mode 0666 and the kernel applies the process umask, as for
// any plain new file: the umask is never read or changed here (changing it
// would race with every other thread creating files).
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
  // Gives the file its final name, replacing a file of that name, and
  // closes it. False with the system's reason when that fails (the file is
  // then discarded).
  bool Publish(std::string* reason);
  // Closes and forgets the file; a named temporary file is removed.
  void Discard();

  // Tests: false makes Create use the named temporary file even where an
  // unnamed one could be made.
  static void AllowUnnamedForTests(bool allow);

 private:
  int m_Fd = -1;
  bool m_Unnamed = false;
  std::string m_FinalPath;
  std::string m_TempPath;  // the named temporary file, if one
};

}  // namespace driverfiles
