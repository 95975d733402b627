// opendir/readdir with fnmatch(FNM_CASEFOLD) over the last path part.
#include "platform/folder_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/os_errors.h"

namespace platform {

// The search state exists only while a wildcard search runs, so Next returns false after a Begin
// that looked up one path.
struct FolderSearch::State {
  DIR* dir = nullptr;
  std::string folder;   // with final '/' (or empty for the current folder)
  std::string pattern;  // last part
};

FolderSearch::FolderSearch() = default;

// Ending in the destructor closes any directory a search left open.
FolderSearch::~FolderSearch() { End(); }

bool WildcardMatch(const char* pattern, const char* name) {
  return fnmatch(pattern, name, FNM_CASEFOLD) == 0;
}

namespace {
bool FillEntry(const std::string& path, const char* name, FoundEntry* entry) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  entry->name = name;
  entry->folder = S_ISDIR(st.st_mode);
  entry->size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  entry->writeTime = st.st_mtime;
  return true;
}
}  // namespace

bool FolderSearch::Begin(const char* pattern) {
  // Ending first closes a previous search, so one object can be started again.
  End();
  std::string text = pattern != nullptr ? pattern : "";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.find_first_of("*?") == std::string::npos) {
    // One path: found when it exists.
    if (last.empty()) last = "/";
    // FillEntry uses stat, which follows links; on failure the errno of that stat is recorded.
    if (!FillEntry(text, last.c_str(), &entry_)) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }
  state_ = std::make_unique<State>();
  state_->folder = folder;
  state_->pattern = last;
  state_->dir = opendir(folder.empty() ? "." : folder.c_str());
  if (state_->dir == nullptr) {
    SetLastErrorFromErrno();
    state_.reset();
    return false;
  }
  // A true result leaves the first match in entry_, so Entry() is valid right after Begin.
  if (Next()) return true;
  // With no match the directory stays open until End or the destructor; later calls to Next keep
  // returning false.
  SetLastError(kErrorFileNotFound);
  return false;
}

bool FolderSearch::Next() {
  if (!state_ || state_->dir == nullptr) return false;
  while (dirent* d = readdir(state_->dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    if (!WildcardMatch(state_->pattern.c_str(), d->d_name)) continue;
    // An entry whose stat fails, such as one removed since readdir, is skipped and the scan goes
    // on.
    if (FillEntry(state_->folder + d->d_name, d->d_name, &entry_)) return true;
  }
  return false;
}

void FolderSearch::End() {
  if (state_ && state_->dir != nullptr) closedir(state_->dir);
  state_.reset();
}

}  // namespace platform
