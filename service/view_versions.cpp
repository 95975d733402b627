// View versions beside an image file and the GetViewSettings listing.
#include "service/view_versions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "metadata/merinth_flat.h"
#include "platform/ascii.h"
#include "platform/safe_files.h"
#include "service/server_info.h"

namespace fs = std::filesystem;

namespace {

// The scan lists a view folder at most three times: the first listing plus up to two restarts,
// each caused by switching to page mode or by following a redirect, since a restart is allowed
// only while pass + 1 < kMaxPasses.
constexpr int kMaxPasses = 3;
constexpr int kMaxRedirects = 2;
// Sidecars are small XMP packets; larger files are not sidecars.
constexpr size_t kMaxSidecarBytes = 16 << 20;

// ASCII case is ignored, so "A.XML" ends with ".xml"; an ending longer than the text never
// matches.
bool EndsWithNoCase(const std::string& text, const char* ending) {
  size_t n = std::char_traits<char>::length(ending);
  if (text.size() < n) return false;
  return platform::EqualsNoCase(std::string_view(text).substr(text.size() - n), ending);
}

// A decimal folder name read as a number of 0 or more (-1 when it is none).
int FolderNumber(const std::string& name) {
  // Nine digits at most keep any value below INT_MAX, so from_chars cannot overflow; a leading '-'
  // parses but fails value < 0, and any other character leaves end short of the name's end.
  if (name.empty() || name.size() > 9) return -1;
  int value = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size() || value < 0) return -1;
  return value;
}

// Entries of a folder in name order (readdir's order is arbitrary); files
// that cannot be read are skipped.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  // Iteration stops at the first error and keeps the entries read so far; a missing folder gives
  // an empty list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  // The sort compares names as paths, not as numbers, so folder "10" comes before folder "2" and
  // that is the order versions are listed in.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

bool IsFolder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Numbered subfolders of a folder: (number, path) in search order.
std::vector<std::pair<int, fs::path>> NumberedFolders(const fs::path& folder) {
  std::vector<std::pair<int, fs::path>> found;
  for (const auto& entry : SortedEntries(folder)) {
    if (!IsFolder(entry)) continue;
    int number = FolderNumber(entry.path().filename().string());
    if (number >= 0) found.emplace_back(number, entry.path());
  }
  return found;
}

// The view file of a version (or page) folder: the first file that is not a
// sidecar, annotation, PDF, CT or JPEG.
std::string FindViewFile(const fs::path& folder) {
  // The endings are matched without case, so "v.JPG" is passed over while "v.tif" is returned; a
  // folder with no such file gives an empty string.
  static const char* const kNotViews[] = {".xfdf", ".xml", ".pdf", ".ct", ".jpg"};
  for (const auto& entry : SortedEntries(folder)) {
    if (IsFolder(entry)) continue;
    std::string name = entry.path().filename().string();
    bool excluded = false;
    for (const char* ending : kNotViews) excluded = excluded || EndsWithNoCase(name, ending);
    if (!excluded) return entry.path().string();
  }
  return {};
}

// Only a regular file is read (platform::OpenFile's rule): a FIFO put in a
// version folder is passed over, never waited on.
bool ReadSmallFile(const std::string& path, std::string* text) {
  // Any result other than kRead counts as failure, so callers skip that file.
  return platform::ReadWholeFile(path.c_str(), kMaxSidecarBytes, text) ==
         platform::ReadResult::kRead;
}

// The path with its last `count` extensions (within the file name) replaced.
std::string ReplaceExtensions(const std::string& path, int count, const char* extension) {
  // Dots before nameStart belong to folders, so "/a.d/b" with count 1 gives an empty string rather
  // than "/a.xml".
  size_t nameStart = path.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t cut = path.size();
  for (int i = 0; i < count; ++i) {
    // Each round searches from just before the previous dot: "/a/b.tif.vx" gives "/a/b.tif" after
    // one round and "/a/b" after two, to which the extension is appended.
    size_t dot = path.rfind('.', cut == 0 ? 0 : cut - 1);
    if (dot == std::string::npos || dot < nameStart) return {};
    cut = dot;
  }
  return path.substr(0, cut) + extension;
}

// The sidecar of a view file in folder (its own, or one higher in page mode).
std::string SidecarOf(const std::string& viewFile, bool pageMode) {
  // In page mode the view file sits in page folder 1, so "/f/.view/n/3/1/v.tif" looks for its
  // sidecar as "/f/.view/n/3/v.xml".
  std::string base = viewFile;
  if (pageMode) {
    fs::path p(viewFile);
    base = (p.parent_path().parent_path() / p.filename()).string();
  }
  std::string one = ReplaceExtensions(base, 1, ".xml");
  if (!one.empty() && IsFile(one)) return one;
  std::string two = ReplaceExtensions(base, 2, ".xml");
  if (!two.empty() && IsFile(two)) return two;
  return {};
}

// Whether path lies inside one of the roots once both are resolved (links
// followed), so a redirect cannot leave them.
bool InsideRoots(const std::string& path, const std::vector<std::string>& roots) {
  // weakly_canonical also resolves ".." and links in the existing part of the path, so
  // "/img/../etc/x" is compared as "/etc/x".
  std::error_code error;
  std::string target = fs::weakly_canonical(path, error).string();
  if (error) return false;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    std::string base = fs::weakly_canonical(root, error).string();
    if (error) continue;
    // The trailing slash makes root "/data/x" not match "/data/xy/file".
    if (base.empty() || base.back() != '/') base += '/';
    if (target.compare(0, base.size(), base) == 0) return true;
  }
  return false;
}

// Six decimals are always written, e.g. 2.5 becomes "2.500000"; a conversion error yields an empty
// string.
std::string Fixed(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, result.ec == std::errc() ? result.ptr : text);
}

// The 19-character result fits the 32-byte buffer, so strftime does not come back empty for a
// valid time.
std::string LocalTimeText(time_t seconds) {
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Creation time (the birth time where the file system keeps one, else the
// last-write time) and last-write time.
bool FileTimes(const std::string& path, time_t* created, time_t* modified) {
  // Flags 0 follow a final link; stx_mask reports whether the file system actually returned a
  // birth time.
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return false;
  *modified = static_cast<time_t>(info.stx_mtime.tv_sec);
  *created = (info.stx_mask & STATX_BTIME) ? static_cast<time_t>(info.stx_btime.tv_sec) : *modified;
  return true;
}

std::string EscapedUtf8(const std::string& utf8) { return EscapeForReply(utf8.c_str()); }

// The snapshot of a sidecar made for the image; null when none could be made.
struct Snapshot {
  // Both pointers are owned here; the info is freed before the handle it was read from, and
  // copying is deleted so neither is freed twice.
  XMPHandle* handle = nullptr;
  XMPInfo* info = nullptr;
  Snapshot(const char16_t* imagePath, const char* xml) {
    handle = createFileXmp(imagePath, xml);
    if (handle == nullptr) return;
    try {
      // Exceptions from the info read are turned into a null info, so callers see the same "no
      // snapshot" case as a failed handle.
      info = XMPGetInfo3(handle);
    } catch (const std::exception&) {
      info = nullptr;  // a stored range that cannot be expanded
    }
  }
  ~Snapshot() {
    if (info != nullptr) XMPFreeInfo(info);
    if (handle != nullptr) XMPDelete(handle);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
};

// The throw abandons the whole reply being built; only the log line and the error text remain.
void FailFileInfo() {
  LogPrintf(g_Log, "Warning: file info call failed!\n");
  throw ERROR_STRING("Failed to get file info from server");
}

}  // namespace

// Either pointer null gives false; u".TIF" ends u"a.tif" and an ending longer than the text never
// matches.
bool endsWithNoCase(const char16_t* ending, const char16_t* text) {
  if (ending == nullptr || text == nullptr) return false;
  size_t n = WideLength(ending), m = WideLength(text);
  if (m < n) return false;
  return platform::EqualsNoCase(std::u16string_view(text + m - n, n),
                                std::u16string_view(ending, n));
}

// Only the first three characters count: u"TIFF" is raster, while u"ti" stops at its terminator
// and is not.
bool isRasterExtension(const char16_t* type) {
  if (type == nullptr) return false;
  char16_t lower[3];
  for (int i = 0; i < 3; ++i) {
    if (type[i] == 0) return false;
    lower[i] = platform::AsciiLower(type[i]);
  }
  std::u16string_view head(lower, 3);
  return head == u"pqx" || head == u"zrl" || head == u"tif";
}

bool readViewFileXmp(const char16_t* imagePath, const char* sidecarXml, std::u16string& out) {
  Snapshot snapshot(imagePath, sidecarXml);
  if (snapshot.info == nullptr || snapshot.info->usedRefs.empty()) return false;
  std::string id = snapshot.info->usedRefs.front().instanceID;
  // The prefix test is rfind at position 0; other schemes and plain paths are decoded as they
  // stand.
  if (id.rfind("file://", 0) == 0) id.erase(0, 5);
  std::string decoded;
  for (size_t i = 0; i < id.size(); ++i) {
    int high, low;
    // Only a complete escape is decoded; a trailing "%2" or "%zz" is copied literally. Example:
    // "///data/a%20b.tif" becomes "///data/a b.tif".
    if (id[i] == '%' && i + 2 < id.size() && (high = platform::HexDigitValue(id[i + 1])) >= 0 &&
        (low = platform::HexDigitValue(id[i + 2])) >= 0) {
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(id[i]);
    }
  }
  // "file:///x" leaves "///x" and "file://host/x" leaves "//host/x"; both
  // name the same file with one leading slash here.
  size_t slashes = decoded.find_first_not_of('/');
  // A single leading slash or none is left as is; "///data/a b.tif" loses two slashes to give
  // "/data/a b.tif".
  if (slashes != std::string::npos && slashes > 1) decoded.erase(0, slashes - 1);
  out = AnsiToWide(decoded);
  return true;
}

bool readXmpGeometry(const char* sidecarXml, const char16_t* imagePath, ViewGeometry* out) {
  Snapshot snapshot(imagePath, sidecarXml);
  // On false the caller's ViewGeometry is untouched, so it keeps its defaults, identity empty
  // included.
  if (snapshot.info == nullptr) return false;
  const XMPInfo& info = *snapshot.info;
  out->vsize = info.dimDat.vsize;
  out->hsize = info.dimDat.hsize;
  out->vdist = info.dimDatDigFilm.vdist;
  out->hdist = info.dimDatDigFilm.hdist;
  out->scanLineDirection = info.dimDatDigFilm.scanlinedirection;
  out->marginTop = info.dimDat.margtop;
  out->marginBottom = info.dimDat.margbot;
  out->marginLeft = info.dimDat.margleft;
  out->marginRight = info.dimDat.margright;
  out->identity = info.wendrax;
  out->pageCount = 0;
  return true;
}

bool noFileInformation(const std::string&) { return false; }

ViewScan scanViewVersions(const std::string& imagePath,
                          const std::vector<std::string>& allowedRoots) {
  ViewScan scan;
  scan.currentPath = imagePath;
  // The request folder keeps its slash, "/img/a.tif" giving "/img/"; it becomes a root and the
  // fallback folder for redirects, and a path without a slash adds an empty root, which
  // InsideRoots skips.
  size_t requestSeparator = imagePath.rfind('/');
  std::string requestFolder = requestSeparator == std::string::npos
                                  ? std::string()
                                  : imagePath.substr(0, requestSeparator + 1);
  std::vector<std::string> roots = allowedRoots;
  roots.push_back(requestFolder);

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Versions are cleared every pass, so only the last listing's versions are returned.
    scan.versions.clear();
    size_t separator = scan.currentPath.rfind('/');
    if (separator == std::string::npos) throw ERROR_STRING("Cannot separate path");
    // For "/img/a.tif" the view folder is "/img/.view/a.tif".
    fs::path viewFolder = fs::path(scan.currentPath.substr(0, separator + 1)) / ".view" /
                          scan.currentPath.substr(separator + 1);
    bool restart = false;
    for (const auto& [number, folder] : NumberedFolders(viewFolder)) {
      std::string viewFile = FindViewFile(scan.pageMode ? folder / "1" : folder);
      if (!viewFile.empty()) {
        scan.versions.push_back({viewFile, number});
        continue;
      }
      // On the last pass neither page mode nor a redirect may start, so the version folder is just
      // skipped.
      bool mayRestart = pass + 1 < kMaxPasses;
      if (!scan.pageMode) {
        auto pages = NumberedFolders(folder);
        int smallest = INT_MAX, largest = -1;
        for (const auto& page : pages) {
          smallest = std::min(smallest, page.first);
          largest = std::max(largest, page.first);
        }
        // Page folders must run 1..N without gaps: 1,2,3 switch to page mode, 1,3 does not (two
        // folders, largest 3), and "1" with "01" does not either (two folders, largest 1).
        if (!pages.empty() && smallest == 1 && static_cast<int>(pages.size()) == largest) {
          if (!mayRestart) continue;
          scan.pageMode = true;
          // Page mode starts again from the requested image, leaving any earlier redirect behind
          // while its count stays.
          scan.currentPath = imagePath;
          restart = true;
          break;
        }
      }
      // Redirects share the pass budget and are also capped by kMaxRedirects.
      if (!mayRestart || scan.redirects >= kMaxRedirects) continue;
      std::u16string imageWide = AnsiToWide(imagePath);
      for (const auto& entry : SortedEntries(folder)) {
        if (IsFolder(entry) || !EndsWithNoCase(entry.path().filename().string(), ".xml")) continue;
        std::string xml;
        std::u16string named;
        if (!ReadSmallFile(entry.path().string(), &xml) ||
            !readViewFileXmp(imageWide.c_str(), xml.c_str(), named))
          continue;
        std::string target = WideToAnsi(named);
        std::string next;
        // A target outside the roots is not opened; only its file name is tried in the request
        // folder, split at '/' or '\\', and ".", ".." and empty names are refused.
        if (IsFile(target) && InsideRoots(target, roots)) {
          next = target;
        } else {
          size_t slash = target.find_last_of("/\\");
          std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
          if (!name.empty() && name != "." && name != ".." && IsFile(requestFolder + name))
            next = requestFolder + name;
        }
        if (next.empty()) continue;
        // The next pass lists the view folder of the redirected file, with page mode as it stood.
        scan.currentPath = next;
        ++scan.redirects;
        restart = true;
        break;
      }
      if (restart) break;
    }
    // A pass that found no reason to restart is final.
    if (!restart) break;
  }
  return scan;
}

std::string viewSettingsReply(const std::u16string& imageFile, bool versionSupport,
                              const std::vector<std::string>& allowedRoots,
                              const FileInfoQuery& fileInfo) {
  std::string image = WideToAnsi(imageFile);
  // An empty conversion or anything but a regular file fails before any folder is listed.
  if (image.empty() || !IsFile(image))
    throw ERROR_STRING("The view server cannot access the selected file");
  ViewScan scan = scanViewVersions(image, allowedRoots);

  std::string reply = "<status><value>0</value><imageid><main>";
  // Without version support only the last version in search order is listed: with three found,
  // first is 2.
  size_t first = versionSupport || scan.versions.empty() ? 0 : scan.versions.size() - 1;
  for (size_t i = first; i < scan.versions.size(); ++i) {
    const ViewVersion& version = scan.versions[i];
    reply += "<vl><p>" + EscapedUtf8(version.viewFile) + "</p><v>" +
             std::to_string(version.number) + "</v>";
    // A fresh geometry per version keeps its identity empty unless this version's sidecar is read.
    ViewGeometry geometry;
    std::string sidecar = SidecarOf(version.viewFile, scan.pageMode);
    if (!sidecar.empty()) {
      time_t created = 0, modified = 0;
      // Times are written only when statx succeeds; the geometry below does not depend on them.
      if (FileTimes(sidecar, &created, &modified))
        reply +=
            "<ctm>" + LocalTimeText(created) + "</ctm><mtm>" + LocalTimeText(modified) + "</mtm>";
      std::string xml;
      if (ReadSmallFile(sidecar, &xml) &&
          readXmpGeometry(xml.c_str(), imageFile.c_str(), &geometry)) {
        reply += "<vs>" + Fixed(geometry.vsize) + "</vs><hs>" + Fixed(geometry.hsize) + "</hs>";
        reply += "<vd>" + Fixed(geometry.vdist) + "</vd><hd>" + Fixed(geometry.hdist) + "</hd>";
        reply += "<sld>" + std::to_string(geometry.scanLineDirection) + "</sld>";
        // Margins appear only when at least one is non-zero.
        if (geometry.marginTop != 0 || geometry.marginBottom != 0 || geometry.marginLeft != 0 ||
            geometry.marginRight != 0)
          reply += "<mt>" + Fixed(geometry.marginTop) + "</mt><mb>" + Fixed(geometry.marginBottom) +
                   "</mb><ml>" + Fixed(geometry.marginLeft) + "</ml><mr>" +
                   Fixed(geometry.marginRight) + "</mr>";
        if (geometry.pageCount > 1) reply += "<pc>" + std::to_string(geometry.pageCount) + "</pc>";
      }
    }
    // The PDF shares the view file's name: "/x/3/v.tif" looks for "/x/3/v.pdf".
    std::string pdf = ReplaceExtensions(version.viewFile, 1, ".pdf");
    if (!pdf.empty() && IsFile(pdf)) {
      reply += "<g>" + EscapedUtf8(pdf) + "</g>";
    } else if (geometry.identity.empty()) {
      // Without an identity the version is described by the file
      // information of the outside service.
      if (!fileInfo(version.viewFile)) FailFileInfo();
    }
    // With an identity the outside identity query would be compared with
    // it; this system's query answers none, so there is nothing to compare.
    reply += "</vl>";
  }
  // The image is queried only after every version has been written; a false answer discards the
  // reply through the throw.
  if (!fileInfo(image)) FailFileInfo();
  reply += "</main></imageid></status>";
  return reply;
}

std::string viewSettingsFailure(const char* message) {
  std::string reply =
      "<status><value>-1</value><message>Failed to retrieve image settings because: ";
  reply += EscapeForReply(message);
  reply += "</message></status>";
  // The cap applies to the whole reply, tags included, so a long message can also lose the closing
  // tags.
  if (reply.size() > 8191) reply.resize(8191);
  return reply;
}
