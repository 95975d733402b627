// Module identity (dladdr, dl_iterate_phdr), host name, time and folders.
#include "platform/system_info.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/os_errors.h"

namespace platform {

// Asks the dynamic loader which object holds the address and returns that object's path with links
// resolved by realpath. When realpath fails, the loader's name is returned as it is.
std::string ModuleFilePath(const void* addressInModule) {
  Dl_info info{};
  if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return {};
  const char* name = info.dli_fname;
  std::string fromProc;
  if (name[0] == '\0') {
    // The main program reports an empty name.
    char buf[PATH_MAX];
    // readlink does not terminate its text, hence one byte kept free and buf[n] set. fromProc
    // keeps the text alive while name points into it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    fromProc = buf;
    name = fromProc.c_str();
  }
  char resolved[PATH_MAX];
  if (realpath(name, resolved) == nullptr) return name;
  return resolved;
}

namespace {
// State carried through dl_iterate_phdr. address is the one sought; begin, end and found are
// filled in for the object that holds it.
struct RangeSearch {
  uintptr_t address;
  uintptr_t begin;
  uintptr_t end;
  bool found;
};

// Called once per loaded object. The object holds the address when any PT_LOAD segment covers it.
// lo..hi spans from the lowest start to the highest end of its executable segments, gaps included.
// An object with no executable segment (hi stays 0) is passed over. Returning 1 stops the walk at
// the first match.
int VisitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<RangeSearch*>(data);
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // dlpi_addr is the object's load base, so each segment's address is relocated here.
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    uintptr_t stop = start + ph.p_memsz;
    if (search->address >= start && search->address < stop) holds = true;
    if (ph.p_flags & PF_X) {
      if (start < lo) lo = start;
      if (stop > hi) hi = stop;
    }
  }
  if (!holds || hi == 0) return 0;
  search->begin = lo;
  search->end = hi;
  search->found = true;
  return 1;
}
}  // namespace

// *begin and *end are written only when some object held the address.
bool ModuleCodeRange(const void* addressInModule, uintptr_t* begin, uintptr_t* end) {
  RangeSearch search{reinterpret_cast<uintptr_t>(addressInModule), 0, 0, false};
  dl_iterate_phdr(VisitObject, &search);
  if (!search.found) return false;
  *begin = search.begin;
  *end = search.end;
  return true;
}

bool ComputerName(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  char host[HOST_NAME_MAX + 1] = {};
  // host starts zeroed and one byte less than its size is passed, so the text stays terminated
  // even when gethostname cuts the name.
  if (gethostname(host, sizeof host - 1) != 0) {
    SetLastErrorFromErrno();
    buffer[0] = '\0';
    return false;
  }
  // Copies at most size - 1 bytes and then terminates. With size 64, a longer name keeps its first
  // 63 characters.
  std::strncpy(buffer, host, static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  return true;
}

void* OpenLibrary(const char* absolutePath) {
  if (absolutePath == nullptr || absolutePath[0] != '/') {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than at
  // first call. RTLD_LOCAL keeps the library's symbols out of the global scope. Any load failure
  // is recorded as kErrorFileNotFound; LibraryError gives the loader's reason.
  void* library = dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) SetLastError(kErrorFileNotFound);
  return library;
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string LibraryError() {
  // dlerror reports the latest loader failure once and then clears it, so a second call gives an
  // empty string.
  const char* text = dlerror();
  return text != nullptr ? text : "";
}

void* LookupSymbol(void* library, const char* name) {
  // RTLD_DEFAULT searches the program and its loaded libraries in their load order.
  return dlsym(library != nullptr ? library : RTLD_DEFAULT, name);
}

LocalTimeParts LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &parts);
  LocalTimeParts out{};
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. dayOfWeek 0 is Sunday.
  out.year = static_cast<uint16_t>(parts.tm_year + 1900);
  out.month = static_cast<uint16_t>(parts.tm_mon + 1);
  out.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  out.day = static_cast<uint16_t>(parts.tm_mday);
  out.hour = static_cast<uint16_t>(parts.tm_hour);
  out.minute = static_cast<uint16_t>(parts.tm_min);
  // tm_sec can be 60 during a leap second and is held to 59 here. Nanoseconds divided by 1000000
  // give 0 to 999 milliseconds.
  out.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return out;
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string SystemFolder() {
  const char* dir = std::getenv("VELQOR_SYSTEM_DIR");
  // Trailing slashes are dropped but a lone "/" is kept, so "/tmp/sys/" gives "/tmp/sys".
  std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/etc";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string path = folder;
  // An empty folder leaves the name relative to the current folder.
  if (!path.empty() && path.back() != '/') path += '/';
  path += prefix;
  path += "XXXXXX";
  // mkostemp creates the file exclusively with mode 0600 and fills in the X's of path. The
  // descriptor is closed at once, so only the name is returned.
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return {};
  }
  close(fd);
  return path;
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) {
    SetLastErrorFromErrno();
    return {};
  }
  return buf;
}

// The pointer refers into the process environment, so a later setenv or unsetenv of that name can
// invalidate it.
const char* Environment(const char* name) { return std::getenv(name); }

}  // namespace platform
