// Wildcard folder search, as the Windows find functions do it: the last part
// of the pattern may hold * and ?, matched ignoring (ASCII) case; "." and
// ".." are never reported. A pattern without wildcards finds that one path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct FoundEntry {
  std::string name;  // the entry's name, without its folder
  bool folder = false;
  int64_t size = 0;
  int64_t writeTime = 0;  // seconds since 1970
};

class FolderSearch {
 public:
  FolderSearch();
  ~FolderSearch();
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  // Starts a search; true when a first entry was found (then in Entry()).
  // No match sets LastError to kErrorFileNotFound.
  bool Begin(const char* pattern);
  // Moves to the next match; false at the end.
  bool Next();
  const FoundEntry& Entry() const { return entry_; }
  void End();

 private:
  struct State;
  std::unique_ptr<State> state_;
  FoundEntry entry_;
};

// Whether a name matches a wildcard pattern (* and ?), ignoring ASCII case.
bool WildcardMatch(const char* pattern, const char* name);

}  // namespace platform
