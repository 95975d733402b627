/*
 * Holds an open folder descriptor until destruction and picks the path under which writes reach
 * that folder.
 */
#include "service/analysis/export_folder.h"

#include <unistd.h>

#include <utility>

ExportFolder::ExportFolder(int descriptor, std::string path)
    : m_Descriptor(descriptor), m_Path(std::move(path)) {
  const std::string named = "/proc/self/fd/" + std::to_string(m_Descriptor);
  // When the descriptor's /proc entry cannot be searched, writes fall back to the path given at
  // resolution.
  m_WritePath = access(named.c_str(), X_OK) == 0 ? named + "/" : m_Path;
}

ExportFolder::~ExportFolder() { close(m_Descriptor); }
