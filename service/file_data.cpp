// Whole-file reads and writes for the Java side, and image file listings.
#include "service/file_data.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/unicode.h"
#include "platform/folder_search.h"
#include "service/path_confinement.h"
#include "service/server_state.h"

// Gathers HighresPath, AnnotationPath and CadPath in that order, converted with WideToAnsi; a null
// or empty setting is skipped, so the list may hold none of them.
std::vector<std::string> FileDataWriteRoots(const ServerState& state) {
  std::vector<std::string> roots;
  for (const char16_t* folder : {state.HighresPath(), state.AnnotationPath(), state.CadPath()}) {
    if (folder != nullptr && folder[0] != 0) roots.push_back(WideToAnsi(folder));
  }
  return roots;
}

std::vector<std::string> FileDataRoots(const ServerState& state) {
  std::vector<std::string> roots = FileDataWriteRoots(state);
  const char16_t* preview = state.PreviewPath();
  if (preview != nullptr && preview[0] != 0) roots.push_back(WideToAnsi(preview));
  return roots;
}

std::optional<std::string> readFileData(const std::vector<std::string>& roots,
                                        const std::string& path) {
  try {
    // Every exception, the refusal from ConfineAbsolute included, becomes nullopt, so to the
    // caller a refused path looks the same as a missing file.
    return readConfinedFile(ConfineAbsolute(roots, path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> readConfinedFile(const std::string& confined) {
  try {
    int64_t size = GetFileSize64(confined.c_str());
    if (size <= 0) return std::nullopt;  // missing, or empty ("No data in file.")
    // The string is sized from the length taken before opening, and ReadExact fills it in place; a
    // failure while opening or reading throws and ends as nullopt below.
    std::string bytes(static_cast<size_t>(size), '\0');
    DISK_FILE file;
    file.Open(confined.c_str(), 0);
    file.ReadExact(bytes.data(), bytes.size());
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeFileData(const std::vector<std::string>& roots, const std::string& path,
                   const std::string& data) {
  // Unlike the reads, a refused path is not caught here and reaches the caller as an exception.
  std::string confined = ConfineAbsolute(roots, path);
  // A missing folder is "the path does not exist" (code 3), as callers
  // expect it, where the system's creation reports only "not found".
  std::string folder = confined.substr(0, confined.find_last_of('/') + 1);
  struct stat status;
  // For "/data/hr/a.txt" the folder is "/data/hr/"; for a name with no '/', find_last_of gives
  // npos, adding 1 wraps to 0, the folder is empty and the check is skipped.
  if (!folder.empty() && (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
    throw ERROR_OS(3, confined.c_str());
  DISK_FILE file;
  file.Create(confined.c_str(), true);
  if (!data.empty()) file.Write(data.data(), data.size());
  file.Close();
}

namespace {

struct ENTRY {
  std::string name;
  bool folder;
};

// The entries of folder matching pattern, in name order, without links.
std::vector<ENTRY> MatchingEntries(const std::string& folder, const std::string& pattern) {
  std::vector<ENTRY> entries;
  // The closedir deleter closes the stream on every return; an empty folder means the current
  // directory, and a folder that cannot be opened gives no entries rather than an error.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return entries;
  while (dirent* d = readdir(dir.get())) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!platform::WildcardMatch(pattern.c_str(), name.c_str())) continue;
    struct stat status;
    // lstat does not follow links, so a link is skipped and never entered, which keeps the walk
    // inside the tree and out of link loops; an entry gone since readdir is skipped too.
    if (lstat((folder + "/" + name).c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
    entries.push_back({name, S_ISDIR(status.st_mode)});
  }
  // readdir's order is unspecified; sorting by byte comparison makes it repeatable and
  // case-sensitive, so "B.tif" comes before "a.tif".
  std::sort(entries.begin(), entries.end(),
            [](const ENTRY& a, const ENTRY& b) { return a.name < b.name; });
  return entries;
}

void CheckPattern(const std::string& pattern) {
  // Refuses an empty pattern, one holding '/' or '\', and "." or ".."; any other text, wildcards
  // included, passes.
  if (pattern.empty() || pattern.find('/') != std::string::npos ||
      pattern.find('\\') != std::string::npos || pattern == "." || pattern == "..")
    throw PATH_REFUSED(pattern, "the pattern must be one name");
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int Count(const std::string& folder, const std::string& pattern) {
  int count = 0;
  for (const ENTRY& entry : MatchingEntries(folder, pattern))
    count += entry.folder ? Count(folder + "/" + entry.name, pattern) : 1;
  return count;
}

// counter is shared by reference through the recursion, so capacity caps the total across all
// levels; folders are still walked after the cap is reached, but take is no longer called.
void List(const std::string& base, const std::string& relative, const std::string& pattern,
          int capacity, int& counter, const std::function<void(const std::string&)>& take) {
  std::string folder = relative.empty() ? base : base + "/" + relative;
  for (const ENTRY& entry : MatchingEntries(folder, pattern)) {
    std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.folder) {
      List(base, name, pattern, capacity, counter, take);
    } else if (counter < capacity) {
      take(name);
      ++counter;
    }
  }
}

}  // namespace

int countImageFiles(const std::string& folder, const std::string& pattern) {
  CheckPattern(pattern);
  return Count(WithoutTrailingSeparator(folder), pattern);
}

void listImageFiles(const std::string& folder, const std::string& pattern, int capacity,
                    const std::function<void(const std::string& relative)>& take) {
  CheckPattern(pattern);
  int counter = 0;
  List(WithoutTrailingSeparator(folder), "", pattern, capacity, counter, take);
}
