#include "imagefiles/core/file_xmp.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/file_system.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "imagefiles/core/image_file.h"
#include "metadata/merinth_flat.h"

namespace {

// Deletes the handle unless released: a failure after XMPCreate gives the
// handle back before the exception leaves.
struct HandleGuard {
  XMPHandle* handle;
  ~HandleGuard() {
    if (handle != nullptr) XMPDelete(handle);
  }
  XMPHandle* Release() {
    XMPHandle* h = handle;
    handle = nullptr;
    return h;
  }
};

struct InfoDeleter {
  void operator()(XMPInfo* info) const { XMPFreeInfo(info); }
};

// The file's last-write time in seconds since 1970, false when the file is
// not found. The file systems in use do not all report a creation time, so
// the last-write time stands for both dates.
bool FileWriteTime(const char16_t* path, long long* seconds) {
  std::string narrow = WideToAnsi(path != nullptr ? path : u"");
  if (narrow.empty()) return false;
  std::error_code error;
  auto written = std::filesystem::last_write_time(std::filesystem::path(narrow), error);
  if (error) return false;
  auto system = std::chrono::file_clock::to_sys(written);
  *seconds = std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
  return true;
}

}  // namespace

std::u16string FileUrlOf(const char16_t* path) {
  std::u16string url = u"file:";
  if (path == nullptr) return url;
  if (path[0] == u'/' || path[0] == u'\\') url += u"//";
  for (const char16_t* p = path; *p != 0; ++p) url += *p == u'\\' ? u'/' : *p;
  return url;
}

std::string XmpDateText(long long secondsSince1970) {
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  char text[32];
  if (gmtime_r(&t, &parts) == nullptr ||
      std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.0Z", &parts) == 0) {
    return " ";
  }
  return text;
}

XMPHandle* createFileXmp(const char16_t* path, const char* packet) {
  if (path == nullptr) path = u"";
  // The owner's names stay empty when they cannot be read.
  char16_t userW[256] = {};
  char16_t domainW[256] = {};
  GetFileOwner(path, domainW, sizeof(domainW), userW, sizeof(userW));
  char user[128];
  char domain[128];
  WideToCodePage(user, userW, sizeof(user), CP_ACP, true);
  WideToCodePage(domain, domainW, sizeof(domain), CP_ACP, true);
  // The URL is as long as the path makes it.
  const std::string url = WideToAnsi(FileUrlOf(path));
  int64_t size = path[0] != 0 ? GetFileSize64W(path) : -1;
  if (size < 0) size = 0;
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(size) & 0xFFFFFFFFu);
  uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);

  HandleGuard guard{XMPCreate(packet, low, high, user, domain, url.c_str())};
  if (guard.handle == nullptr) return nullptr;
  if (packet == nullptr || packet[0] == 0) {
    std::string created = " ";
    std::string written = " ";
    long long seconds = 0;
    if (FileWriteTime(path, &seconds)) {
      written = XmpDateText(seconds);
      created = written;
    }
    XMPSetDescription2(guard.handle, "", 0, "", created.c_str(), written.c_str());
  }
  return guard.Release();
}

XMPHandle* createFileXmpWithSize(const char16_t* path, const int size[2], const double res[2]) {
  HandleGuard guard{createFileXmp(path, nullptr)};
  if (guard.handle == nullptr) return nullptr;
  // A resolution that is not positive (a damaged file, or a distortion of
  // 0 on one axis) gives a size of 0 rather than a division by zero.
  double width = res[0] > 0.0 ? size[0] / res[0] : 0.0;
  double height = res[1] > 0.0 ? size[1] / res[1] : 0.0;
  XMPSetSize(guard.handle, width, height);
  XMPSetResolution(guard.handle, res[0] * 25.4, res[1] * 25.4, 1);
  return guard.Release();
}

bool applyXmpColorantIfMono(int n, SeparationRecord& record, XMPHandle* handle, bool always) {
  if (!always && std::char_traits<char16_t>::compare(record.name, u"Mono", 5) != 0) return false;
  if (handle == nullptr || n < 0) return false;
  std::unique_ptr<XMPInfo, InfoDeleter> info;
  try {
    info.reset(XMPGetInfo3(handle));
  } catch (const std::exception&) {
    // An XMP whose file references cannot be expanded gives no colour.
    return false;
  }
  if (!info || info->inksDigFilm.size() <= static_cast<size_t>(n)) return false;
  const MerInkDigFilm& ink = info->inksDigFilm[static_cast<size_t>(n)];
  record.cyan = 1.0 - ink.r;
  record.magenta = 1.0 - ink.g;
  record.yellow = 1.0 - ink.b;
  record.black = 0.0;
  // The name is taken through a 256-byte buffer, cut on whole characters.
  size_t cut = Utf8CutPoint(ink.name.data(), ink.name.size(), 255);
  record.SetNameA(std::string(ink.name, 0, cut).c_str());
  record.flags = COLOUR_FLAG_INVERTED_RGB;
  if (std::char_traits<char16_t>::compare(record.name, u"Mono", 5) != 0) record.flags |= 1;
  record.mixMode = ink.opacity >= 0.5 ? 1 : 0;
  return true;
}

bool applyXmpColorant(XMPHandle* handle, SeparationRecord& record, int n) {
  return applyXmpColorantIfMono(n, record, handle, true);
}
