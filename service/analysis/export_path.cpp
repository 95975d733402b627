#include "service/analysis/export_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "service/path_confinement.h"

namespace {

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool Inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  std::string prefix = root.back() == '/' ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

// The confinement rule asked of the way to the file (folder: the folder
// part of the value, "" or ending in "/"). A link at the file's own name is
// not on the way: what may lie at a name the export writes is the set's
// rule (ExportSet::CheckReplaceable), one answer however "save" spells the
// name, and a link at a name it does not write is no concern of the export.
void ConfineWay(const std::string& root, const std::string& folder, const std::string& name) {
  try {
    ConfineRelative(root, folder + name);
  } catch (const PATH_REFUSED&) {
    struct stat info {};
    if (lstat((root + "/" + folder + name).c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) throw;
    // Refused for the link at the name alone, unless the way refuses too
    // (a way of "." parts alone has nothing to refuse).
    bool way = false;
    for (size_t start = 0; start < folder.size();) {
      size_t end = std::min(folder.find('/', start), folder.size());
      way = way || (end > start && folder.compare(start, end - start, ".") != 0);
      start = end + 1;
    }
    if (way) ConfineRelative(root, folder);
  }
}

}  // namespace

ExportTarget resolveExportPath(const std::u16string& root, const std::u16string& save) {
  if (root.empty()) throw ERROR_STRING("No folder is configured for exported files");
  if (save.empty()) throw ERROR_STRING("No file name is given for the export");
  std::u16string value = save;
  for (char16_t& c : value)
    if (c == u'\\') c = u'/';
  if (value[0] == u'/') throw ERROR_STRING("The export must be named relative to its folder");
  size_t cut = value.find_last_of(u'/');
  std::u16string folderPart = cut == std::u16string::npos ? u"" : value.substr(0, cut + 1);
  std::u16string name = cut == std::u16string::npos ? value : value.substr(cut + 1);
  if (name.empty() || name == u"." || name == u"..")
    throw ERROR_STRING("The export has no file name");
  size_t start = 0;
  while (start <= folderPart.size()) {
    size_t end = folderPart.find(u'/', start);
    if (end == std::u16string::npos) end = folderPart.size();
    if (folderPart.compare(start, end - start, u"..") == 0)
      throw ERROR_STRING("The export's name must not step out of its folder");
    start = end + 1;
  }
  std::string rootReal = RealPath(WideToAnsi(root));
  struct stat info;
  if (rootReal.empty() || stat(rootReal.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ERROR_STRING("The folder for exported files does not exist");
  // No ".." part and no link between the root and the file (the team's one
  // confinement rule); then the folder must exist.
  try {
    ConfineWay(rootReal, WideToAnsi(folderPart), WideToAnsi(name));
  } catch (const PATH_REFUSED& refused) {
    throw ERROR_STRING("%s", refused.what());
  }
  std::string folderReal = RealPath(rootReal + "/" + WideToAnsi(folderPart));
  const int descriptor =
      folderReal.empty() ? -1 : open(folderReal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw ERROR_STRING("The export's folder does not exist");
  // Where the descriptor's folder is: a folder swapped in since the path was
  // resolved is judged by where it lies.
  std::string now = RealPath("/proc/self/fd/" + std::to_string(descriptor));
  if (!now.empty()) folderReal = now;
  auto opened = std::make_shared<ExportFolder>(descriptor, folderReal + "/");
  if (!Inside(folderReal, rootReal))
    throw ERROR_STRING("The export's folder lies outside the folder for exported files");
  ExportTarget target;
  target.folder = AnsiToWide(folderReal + "/");
  target.name = name;
  target.opened = std::move(opened);
  return target;
}
