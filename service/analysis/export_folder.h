// ExportFolder: the folder of one export, opened once when the export's
// name is resolved. Everything the export does in its folder goes through
// this descriptor: the driver writes under WritePath() ("/proc/self/fd/N/",
// which names exactly this folder while it is open), and the set's lock
// file, its mark and the removal of older files use the descriptor (openat,
// unlinkat). A link in the folder's path swapped after the resolution (the
// folder moved away and a link to another folder put in its place) so
// moves nothing of the export elsewhere.
//
// Made by resolveExportPath and shared (shared_ptr) by the values of one
// export; any thread may call its const members.
#pragma once

#include <string>

class ExportFolder {
 public:
  // Takes descriptor (an open folder) whose path is path (ends in '/').
  ExportFolder(int descriptor, std::string path);
  ~ExportFolder();
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  int Descriptor() const { return m_Descriptor; }
  // The folder's path when it was resolved, ending in '/': for messages.
  const std::string& Path() const { return m_Path; }
  // The folder to hand to code that takes paths: "/proc/self/fd/N/" while
  // /proc is there, else Path(). Its messages show Path() through a
  // DriverFolderShown.
  const std::string& WritePath() const { return m_WritePath; }

 private:
  int m_Descriptor;
  std::string m_Path;
  std::string m_WritePath;
};
