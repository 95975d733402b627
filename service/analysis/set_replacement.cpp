#include "service/analysis/set_replacement.h"

#include <exception>

#include "service/analysis/export_lock.h"
#include "service/analysis/export_set.h"

namespace {

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SetReplacement::SetReplacement(const ExportSet& set, ExportNameLock& lock,
                               const std::vector<std::string>& own)
    : m_Set(set), m_Lock(lock), m_Own(own), m_Before(lock.Mark()), m_Files(set.Files()) {
  // Once more right before the renames: the names may have changed since
  // the export began.
  m_Set.CheckReplaceable(own);
  std::string mark;
  for (const std::string& path : own) mark += LastPart(path) + "\n";
  m_Lock.SetMark(mark);
}

SetReplacement::~SetReplacement() {
  if (m_Finished) return;
  try {
    if (m_Set.Files() == m_Files) m_Lock.SetMark(m_Before);
  } catch (const std::exception&) {
    // The mark of this export stays: the set may have changed.
  }
}

void SetReplacement::Finish() {
  m_Set.RemoveOlderFiles(m_Own);
  m_Lock.SetMark("");
  m_Finished = true;
}
