#include "service/analysis/export_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "drivers/common/pending_name.h"
#include "foundation/errors.h"
#include "foundation/locks.h"
#include "foundation/unicode.h"
#include "imagefiles/zrl/zrl_signature.h"
#include "service/request/image_request.h"

static_assert(ImageRequest::kMaxChannels <= ExportSet::kMaxFiles,
              "an export's files must all be files of its set");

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

// Whether digits (all of them digits) are a number of a set's file: 1 to
// kMaxFiles without leading zeros.
template <class CHAR>
bool IsFileNumber(std::basic_string_view<CHAR> digits) {
  if (digits.empty() || digits.size() > 2 || digits[0] == CHAR('0')) return false;
  int number = 0;
  for (CHAR c : digits) number = number * 10 + int(c - CHAR('0'));
  return number <= ExportSet::kMaxFiles;
}

// The name without a ".zrl" ending in any case, as the zrl driver cuts it.
std::u16string Stem(const std::u16string& name) {
  if (name.size() < 4 || name[name.size() - 4] != u'.') return name;
  std::u16string ending = name.substr(name.size() - 3);
  for (char16_t& c : ending)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return ending == u"zrl" ? name.substr(0, name.size() - 4) : name;
}

// Whether the stem ends as a numbered file of another stem's set does: "_"
// and a number from 1 to kMaxFiles without leading zeros ("a_1", "job_64";
// not "version_0", "take_07" or "job_2024", which no set's file is named).
bool EndsInSetNumber(const std::u16string& stem) {
  size_t digits = stem.size();
  while (digits > 0 && IsDigit(stem[digits - 1])) --digits;
  return digits > 0 && stem[digits - 1] == u'_' &&
         IsFileNumber(std::u16string_view(stem).substr(digits));
}

struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};

// Whether name in folder is a regular file that starts as a ZRL file does;
// its inode number in *inode. Never follows a link, never waits on a pipe.
bool IsZrlFile(int folder, const char* name, ino_t* inode) {
  const int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info {};
  char head[sizeof kZrlSignature];
  ssize_t got = 0;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) got = pread(file, head, sizeof head, 0);
  close(file);
  *inode = info.st_ino;
  return got > 0 && HasZrlSignature(head, size_t(got));
}

// Whether name could be a sealed temporary name ("<final>." and the six
// characters, pending_name.h) of a name the set holds; the inode decides.
bool LooksPending(const ExportSet& set, std::string_view name) {
  constexpr size_t kTail = driverfiles::kPendingSuffixChars + 1;
  return name.size() > kTail && name[name.size() - kTail] == '.' &&
         set.Holds(name.substr(0, name.size() - kTail));
}

std::string_view LastPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ExportSet::ExportSet(const ExportTarget& target)
    : m_Folder(target.folder), m_Stem(Stem(target.name)), m_Opened(target.opened) {
  if (EndsInSetNumber(m_Stem))
    throw ERROR_STRING("The export's name must not end in _ and a number: %s",
                       WideToAnsi(target.name).c_str());
  m_StemName = WideToAnsi(m_Stem);
}

std::u16string ExportSet::LockKey() const { return m_Folder + m_Stem; }

std::string ExportSet::LockFile() const { return m_StemName + ".lock"; }

bool ExportSet::Holds(std::string_view name) const {
  constexpr std::string_view kEnding = ".zrl";
  if (name.size() < m_StemName.size() + kEnding.size()) return false;
  if (name.substr(0, m_StemName.size()) != m_StemName) return false;
  if (name.substr(name.size() - kEnding.size()) != kEnding) return false;
  std::string_view rest =
      name.substr(m_StemName.size(), name.size() - m_StemName.size() - kEnding.size());
  if (rest.empty()) return true;
  // "_<k>", k from 1 to kMaxFiles without leading zeros.
  if (rest.size() < 2 || rest[0] != '_') return false;
  rest.remove_prefix(1);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         IsFileNumber(rest);
}

std::vector<std::string> ExportSet::Names(int count) const {
  if (count <= 1) return {m_StemName + ".zrl"};
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) names.push_back(m_StemName + "_" + std::to_string(k) + ".zrl");
  return names;
}

void ExportSet::CheckReplaceable(const std::vector<std::string>& names) const {
  for (const std::string& path : names) {
    const std::string name(LastPart(path));
    struct stat info {};
    if (fstatat(m_Opened->Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ino_t inode = 0;
    if (IsZrlFile(m_Opened->Descriptor(), name.c_str(), &inode)) continue;
    throw ERROR_STRING("The export would replace %s, which is not a ZRL file",
                       (m_Opened->Path() + name).c_str());
  }
}

ExportSet::Listing ExportSet::List() const {
  const std::string& path = m_Opened->Path();
  // A description of its own: readdir must start at the folder's beginning.
  const int listing = openat(m_Opened->Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<DIR, CloseFolder> folder(listing >= 0 ? fdopendir(listing) : nullptr);
  if (!folder) {
    const int error = errno;
    if (listing >= 0) close(listing);
    throw ERROR_STRING("Cannot read the export folder %s: %s", path.c_str(), std::strerror(error));
  }
  Listing found;
  errno = 0;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    ino_t inode = 0;
    if (Holds(name)) {
      if (IsZrlFile(m_Opened->Descriptor(), entry->d_name, &inode))
        found.files.emplace(entry->d_name, inode);
    } else if (LooksPending(*this, name) &&
               IsZrlFile(m_Opened->Descriptor(), entry->d_name, &inode) &&
               !driverfiles::PendingFinalName(name, uint64_t(inode)).empty()) {
      found.pending.emplace(entry->d_name, inode);
    }
    errno = 0;
  }
  if (errno != 0)
    throw ERROR_STRING("Cannot read the export folder %s: %s", path.c_str(), std::strerror(errno));
  return found;
}

std::map<std::string, ino_t> ExportSet::Files() const { return List().files; }

void ExportSet::RemoveOlderFiles(const std::vector<std::string>& own) const {
  Listing found = List();
  std::vector<std::string> older;
  for (const auto& file : found.files) {
    const std::string& name = file.first;
    bool mine = std::any_of(own.begin(), own.end(),
                            [&](const std::string& path) { return LastPart(path) == name; });
    if (!mine) older.push_back(name);
  }
  // Sealed files that an export of the set left when it ended before
  // renaming them: none of this export's own is left unrenamed by now.
  for (const auto& file : found.pending) older.push_back(file.first);
  for (const std::string& name : older) {
    if (int failure = HookedFailure(name); failure != 0)
      errno = failure;
    else if (unlinkat(m_Opened->Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT)
      continue;
    throw ERROR_STRING("Cannot remove %s of the earlier export: %s",
                       (m_Opened->Path() + name).c_str(), std::strerror(errno));
  }
}

void ExportSet::SetRemoveHookForTests(std::function<int(const std::string&)> hook) {
  MUTEX_LOCK held(Hook().lock);
  Hook().hook = std::move(hook);
}
