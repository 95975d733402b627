#include "service/analysis/export_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/errors.h"
#include "foundation/locks.h"
#include "foundation/unicode.h"

namespace {

// The tests' seam around a removal; plain storage, never destroyed.
struct RemoveHook {
  MUTEX lock;
  std::function<int(const std::string&)> hook VQ_GUARDED_BY(lock);
};

RemoveHook& Hook() {
  static RemoveHook& hook = *new RemoveHook;
  return hook;
}

// 0, or the errno the tests' hook makes the removal of name fail with.
int HookedFailure(const std::string& name) {
  std::function<int(const std::string&)> hook;
  {
    MUTEX_LOCK held(Hook().lock);
    hook = Hook().hook;
  }
  return hook ? hook(name) : 0;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The name without a ".zrl" ending in any case, as the zrl driver cuts it.
std::u16string Stem(const std::u16string& name) {
  if (name.size() < 4 || name[name.size() - 4] != u'.') return name;
  std::u16string ending = name.substr(name.size() - 3);
  for (char16_t& c : ending)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return ending == u"zrl" ? name.substr(0, name.size() - 4) : name;
}

// Whether the stem ends as a numbered file of another stem's set does: "_"
// and a number from 1 without leading zeros ("a_1", "job_2024"; not
// "version_0" or "take_07", which no set's file is named).
bool EndsInSetNumber(const std::u16string& stem) {
  size_t digits = stem.size();
  while (digits > 0 && IsDigit(stem[digits - 1])) --digits;
  return digits < stem.size() && digits > 0 && stem[digits - 1] == u'_' && stem[digits] != u'0';
}

struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};

std::string_view LastPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ExportSet::ExportSet(const ExportTarget& target)
    : m_Folder(target.folder), m_Stem(Stem(target.name)) {
  if (EndsInSetNumber(m_Stem))
    throw ERROR_STRING("The export's name must not end in _ and a number: %s",
                       WideToAnsi(target.name).c_str());
  m_FolderPath = WideToAnsi(m_Folder);
  m_StemName = WideToAnsi(m_Stem);
}

std::u16string ExportSet::LockKey() const { return m_Folder + m_Stem; }

bool ExportSet::Holds(std::string_view name) const {
  constexpr std::string_view kEnding = ".zrl";
  if (name.size() < m_StemName.size() + kEnding.size()) return false;
  if (name.substr(0, m_StemName.size()) != m_StemName) return false;
  if (name.substr(name.size() - kEnding.size()) != kEnding) return false;
  std::string_view rest =
      name.substr(m_StemName.size(), name.size() - m_StemName.size() - kEnding.size());
  if (rest.empty()) return true;
  // "_<k>", k from 1 without leading zeros.
  if (rest.size() < 2 || rest[0] != '_' || rest[1] == '0') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ExportSet::RemoveOlderFiles(const std::vector<std::string>& own) const {
  std::unique_ptr<DIR, CloseFolder> folder(opendir(m_FolderPath.c_str()));
  if (!folder)
    throw ERROR_STRING("Cannot read the export folder %s: %s", m_FolderPath.c_str(),
                       std::strerror(errno));
  const int descriptor = dirfd(folder.get());
  std::vector<std::string> older;
  errno = 0;
  while (const dirent* entry = readdir(folder.get())) {
    std::string_view name = entry->d_name;
    if (!Holds(name)) continue;
    bool mine = std::any_of(own.begin(), own.end(),
                            [&](const std::string& path) { return LastPart(path) == name; });
    if (!mine) older.emplace_back(name);
  }
  if (errno != 0)
    throw ERROR_STRING("Cannot read the export folder %s: %s", m_FolderPath.c_str(),
                       std::strerror(errno));
  for (const std::string& name : older) {
    struct stat info {};
    // Only files: a folder or a link of such a name is nobody's export.
    if (fstatat(descriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    if (int failure = HookedFailure(name); failure != 0)
      errno = failure;
    else if (unlinkat(descriptor, name.c_str(), 0) == 0 || errno == ENOENT)
      continue;
    throw ERROR_STRING("Cannot remove %s of the earlier export: %s", (m_FolderPath + name).c_str(),
                       std::strerror(errno));
  }
}

void ExportSet::SetRemoveHookForTests(std::function<int(const std::string&)> hook) {
  MUTEX_LOCK held(Hook().lock);
  Hook().hook = std::move(hook);
}
