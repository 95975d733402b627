// opendir/readdir with fnmatch(FNM_CASEFOLD), kept per pattern while the
// folder's identity stands.
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fnmatch.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/os_errors.h"

namespace platform {

namespace {

using Names = std::vector<std::string>;

// Patterns kept at most; the one used longest ago goes first.
constexpr size_t kMaxKept = 512;
// Filtered listings kept beside one listing at most.
constexpr size_t kMaxFilters = 16;

struct Kept {
  FileIdentity folder;  // read before the folder was read
  bool trusted = false;
  std::shared_ptr<const Names> names;
  std::map<std::string, std::shared_ptr<const Names>> filtered;  // by filter key
  uint64_t used = 0;
};

// The kept listings and verdicts: made at the first listing and never
// destroyed (a listing may run until the process ends, and nothing of this
// runs when the library is loaded).
struct Listings {
  std::mutex lock;
  std::unordered_map<std::string, Kept> kept;  // by pattern
  uint64_t uses = 0;
};
Listings& State() {
  static Listings* state = new Listings;
  return *state;
}
std::atomic<uint64_t> g_Reads{0};

std::atomic<int64_t (*)()> g_Clock{nullptr};
std::atomic<std::function<void(const std::string&)>*> g_ReadHook{nullptr};

int64_t NowNanoseconds() {
  if (auto clock = g_Clock.load()) return clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t ChangedNanoseconds(const FileIdentity& folder) {
  return folder.changedSeconds * 1'000'000'000 + folder.changedNanoseconds;
}

Names ReadFolder(const std::string& folder, const std::string& last) {
  Names names;
  g_Reads.fetch_add(1, std::memory_order_relaxed);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* d = readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    if (fnmatch(last.c_str(), d->d_name, FNM_CASEFOLD) == 0) names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// What filters decided of single names, by filter key: a name keeps its
// verdict under a key whatever else the folder does, so a folder read
// again (it changed) runs the filter only on its new names.
using Verdicts = std::unordered_map<std::string, bool>;
std::map<std::string, std::shared_ptr<const Verdicts>>& VerdictsByKey() {  // under the lock
  static auto* verdicts = new std::map<std::string, std::shared_ptr<const Verdicts>>;
  return *verdicts;
}
constexpr size_t kMaxVerdicts = 200000;  // names per key, then forgotten
constexpr size_t kMaxVerdictKeys = 64;

Names Filter(const Names& names, const NameFilter& filter) {
  if (!filter.keep) return names;
  std::shared_ptr<const Verdicts> known;
  {
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = VerdictsByKey().find(filter.key);
    if (it != VerdictsByKey().end()) known = it->second;
  }
  Names kept;
  Verdicts fresh;
  for (const std::string& name : names) {
    bool keep;
    auto found = known != nullptr ? known->find(name) : Verdicts::const_iterator();
    if (known != nullptr && found != known->end()) {
      keep = found->second;
    } else {
      keep = filter.keep(name);
      fresh.emplace(name, keep);
    }
    if (keep) kept.push_back(name);
  }
  if (!fresh.empty()) {
    std::lock_guard<std::mutex> lock(State().lock);
    std::shared_ptr<const Verdicts>& slot = VerdictsByKey()[filter.key];
    auto merged = std::make_shared<Verdicts>();
    if (slot != nullptr && slot->size() + fresh.size() <= kMaxVerdicts) *merged = *slot;
    merged->merge(fresh);
    if (VerdictsByKey().size() > kMaxVerdictKeys) {
      VerdictsByKey().clear();
      VerdictsByKey()[filter.key] = std::move(merged);
    } else {
      slot = std::move(merged);
    }
  }
  return kept;
}

void ForgetOldest() {
  auto oldest = State().kept.begin();
  for (auto it = State().kept.begin(); it != State().kept.end(); ++it)
    if (it->second.used < oldest->second.used) oldest = it;
  if (oldest != State().kept.end()) State().kept.erase(oldest);
}

}  // namespace

std::string EscapeWildcards(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> ListFolder(const char* pattern, const NameFilter& filter) {
  const int error = LastError();  // a listing leaves the last error alone
  const std::string text = pattern != nullptr ? pattern : "";
  const size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  // The clock first, then the folder's times: a change after this moment
  // gives the folder a change time later than any seen below, unless it
  // falls in the tick of the last change, and then the listing is not
  // trusted.
  const int64_t start = NowNanoseconds();
  const FileIdentity now = IdentifyFile(folder.empty() ? "." : folder.c_str());

  std::shared_ptr<const Names> names;
  {
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().kept.find(text);
    if (it != State().kept.end() && it->second.trusted && now.known && it->second.folder == now) {
      Kept& kept = it->second;
      kept.used = ++State().uses;
      auto filtered = kept.filtered.find(filter.key);
      if (filtered != kept.filtered.end()) {
        SetLastError(error);
        return *filtered->second;
      }
      names = kept.names;
    }
  }
  const bool read = names == nullptr;
  if (read) {
    names = std::make_shared<const Names>(ReadFolder(folder, last));
    if (auto* hook = g_ReadHook.load()) (*hook)(text);
  }
  auto filtered = std::make_shared<const Names>(Filter(*names, filter));
  if (now.known) {
    std::lock_guard<std::mutex> lock(State().lock);
    if (read) {
      if (State().kept.size() >= kMaxKept && State().kept.find(text) == State().kept.end())
        ForgetOldest();
      Kept& kept = State().kept[text];
      kept.folder = now;
      kept.trusted = start - ChangedNanoseconds(now) > kListingTrustSlackNanoseconds;
      kept.names = names;
      kept.filtered.clear();
      kept.filtered[filter.key] = filtered;
      kept.used = ++State().uses;
    } else {
      auto it = State().kept.find(text);
      // Kept beside the names it was filtered from, unless they were read
      // again meanwhile.
      if (it != State().kept.end() && it->second.names == names) {
        // Filters of many keys (a palette changed often): the oldest go.
        if (it->second.filtered.size() >= kMaxFilters) it->second.filtered.clear();
        it->second.filtered[filter.key] = filtered;
      }
    }
  }
  SetLastError(error);
  return *filtered;
}

uint64_t FolderReads() { return g_Reads.load(std::memory_order_relaxed); }

void ForgetFolderListings() {
  std::lock_guard<std::mutex> lock(State().lock);
  State().kept.clear();
  VerdictsByKey().clear();
}

void SetListingClock(int64_t (*now)()) { g_Clock.store(now); }

void SetFolderReadHook(std::function<void(const std::string& pattern)> hook) {
  auto* fresh = hook ? new std::function<void(const std::string&)>(std::move(hook)) : nullptr;
  delete g_ReadHook.exchange(fresh);
}

}  // namespace platform
