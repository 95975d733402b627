/*
 * Keeps a registry of output driver libraries found in one folder. Each candidate is opened once,
 * checked by checkDriverInfo and, when accepted, recorded as a DriverNode at the head of a singly
 * linked list; the library is then closed again. Find and DriverSelection choose a node by raster
 * kind and case-insensitive name prefix, and the folder is scanned on first use. A library is
 * reopened only when Acquire raises its node's use count from zero, and Park hands that use to the
 * registry's single parked slot so a repeated Acquire of the same node skips the reload.
 */
#include "service/drivers/driver_registry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/library_globals.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "platform/folder_search.h"
#include "platform/system_info.h"

namespace {

constexpr char kLibrarySuffix[] = ".so";
constexpr int kSuffixLength = 3;

bool EndsWithSuffixNoCase(const char* name) {
  size_t length = std::strlen(name);
  // The name needs at least one character before the suffix, so a bare ".so" (length 3) is refused
  // and later gets a second ".so" appended.
  if (length < kSuffixLength + 1) return false;  // at least one character before it
  return MatchPrefixNoCase(name + length - kSuffixLength, kLibrarySuffix) == kSuffixLength;
}

// Names come from constants of the callers; a name that could leave the
// folder is never joined to it.
bool IsPlainFileName(const char* name) {
  // Empty names, names with either path separator and names holding ".." are rejected, so joining
  // with m_Folder cannot point outside that folder.
  return name[0] != 0 && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
         std::strstr(name, "..") == nullptr;
}

// Holds one use of a node's library for one call (a DriverSession without an
// image): acquired at construction, parked at the end.
class NodeUse {
 public:
  // Acquire may throw, and then no NodeUse exists, so no Park runs for a use that was never taken.
  explicit NodeUse(DriverNode& node) : m_Node(node) { m_Node.Acquire(); }
  // Park can throw, and a destructor must not let that escape, so both known and unknown
  // exceptions are only logged.
  ~NodeUse() {
    try {
      m_Node.Park();
    } catch (const std::exception& error) {
      LogException(error);
    } catch (...) {
      LogUnknownException();
    }
  }
  NodeUse(const NodeUse&) = delete;
  NodeUse& operator=(const NodeUse&) = delete;

 private:
  DriverNode& m_Node;
};

}  // namespace

bool checkDriverInfo(void* library, DriverInfo& info) {
  // A fresh record: words the driver does not write must not decide.
  std::memset(&info, 0, sizeof info);
  info.version = kDriverInfoVersion;
  info.prefill38 = 1;
  info.prefill40 = 2;
  info.accept = 1;
  // 0x8000 marks flags the driver did not write; the derivation below runs only when this value
  // survives GetInfo.
  info.flags = 0x8000;
  if (library == nullptr) return false;

  auto getInfo = reinterpret_cast<DriverGetInfoFn>(GetProcAddressAny(library, "GetInfo"));
  if (getInfo == nullptr) {
    LogPrintf(g_Log, "DRIVER: refused, no GetInfo export");
    return false;
  }
  getInfo(&info);
  // The name is forced to end within its array even if the driver filled every byte, because later
  // strstr and log calls read it as a C string.
  info.name[sizeof info.name - 1] = 0;
  if (info.accept == 0) {
    LogPrintf(g_Log, "DRIVER: %s refused by its GetInfo", info.name);
    return false;
  }

  // Only versions 1280 to 1535 pass. For example, 1293 >> 8 is 5 and passes, while 1536 >> 8 is 6
  // and is refused.
  if ((info.version >> 8) != 5) {
    LogPrintf(g_Log, "Driver too new");
    return false;
  }
  // Below 1293, a nonzero old kind word sets the matching current kind word to 1, and HasType
  // reads bit 0 of that word.
  if (info.version < 1293) {
    if (info.oldKind2 != 0) info.kind2 = 1;
    if (info.oldKind4 != 0) info.kind4 = 1;
  }
  if (info.flags == 0x8000) {
    // Worked example: word30 1 and word36 0 give 0x81 | 0x30 = 0xB1. Bit 0x20 is then set without
    // 0x100, so an ImageCreate export is required and 0x1000 is added, giving 0x10B1.
    uint16_t flags = info.word30 == 1 ? 0x81 : 0x40;
    if (info.word36 != 0) flags |= 0x02;
    if (info.word30 == 1 && info.word36 == 0) flags |= 0x30;
    info.flags = flags;
  }
  if (info.flags & 0x40) info.flags |= 0x800;
  if ((info.flags & 0x20) && !(info.flags & 0x100)) {
    if (GetProcAddressAny(library, "ImageCreate") == nullptr) {
      LogPrintf(g_Log, "DRIVER: %s refused, no ImageCreate export", info.name);
      return false;
    }
    info.flags |= 0x1000;
  }
  // This refusal is checked after the derivation, so it also catches a 0x02 that was derived from
  // a nonzero word36.
  if ((info.flags & 0x02) || info.type == 20 || std::strstr(info.name, "KPX") != nullptr ||
      std::strstr(info.name, "Vexform") != nullptr) {
    LogPrintf(g_Log, "DRIVER: %s refused (flags 0x%x, type %d)", info.name,
              static_cast<unsigned>(info.flags), info.type);
    return false;
  }
  return true;
}

// --- DriverNode

bool DriverNode::HasType(int kind) const {
  switch (kind) {
    case 0:
      return (m_Info.kind0 & 1) != 0;
    case 1:
      return (m_Info.kind1 & 1) != 0;
    case 2:
      return (m_Info.kind2 & 1) != 0;
    case 3:
      return (m_Info.kind3 & 1) != 0;
    case 4:
      return (m_Info.kind4 & 1) != 0;
    // The empty node answers true here too, so Select keeps it for an unnamed kind-any request.
    case kDriverKindAny:
      return true;
    default:
      return false;
  }
}

int DriverNode::InvertMask(int kind) const {
  const unsigned polarity = m_Info.polarity;
  switch (kind) {
    case 0:
      // Kinds 0 to 3 return 0 when their polarity bit is set; kind 4 is reversed. With polarity
      // 0x0021, kind 0 gives 0 and kind 4 gives -1.
      return (polarity & 0x0001) ? 0 : -1;
    case 1:
      return (polarity & 0x0002) ? 0 : -1;
    case 2:
      return (polarity & 0x0004) ? 0 : -1;
    case 3:
      return (polarity & 0x1000) ? 0 : -1;
    case 4:
      return (polarity & 0x0020) ? -1 : 0;
    default:
      throw ERROR_STRING("Internal Error");
  }
}

void DriverNode::Acquire() {
  // A node without a registry is the empty node, so no library can be loaded for it.
  if (m_Registry == nullptr) throw ERROR_STRING("Library %s could not be loaded", m_Info.name);
  SCOPED_LOCK lock(m_Registry->m_DriverLock);
  // The parked slot already holds one counted use of this node, so that use passes to the caller
  // without incrementing.
  if (m_Registry->m_Parked == this) {
    m_Registry->m_Parked = nullptr;  // its use passes to the caller
    return;
  }
  // Any other parked library is released before loading, so at most one idle library stays open.
  if (DriverNode* parked = std::exchange(m_Registry->m_Parked, nullptr)) parked->Release();
  if (m_UseCount == 0) {
    LogPrintf(g_Log, "DRIVER: Loading %s", m_FileName);
    const std::string path = m_Registry->Folder() + m_FileName;
    // The empty file name is never opened; it ends in the same "could not be loaded" error.
    void* library = m_FileName[0] != 0 ? platform::OpenLibrary(path.c_str()) : nullptr;
    if (library == nullptr) {
      if (m_FileName[0] != 0) LogPrintf(g_Log, "DRIVER: %s", platform::LibraryError().c_str());
      throw ERROR_STRING("Library %s could not be loaded", m_Info.name);
    }
    m_Library = library;
    // -1 marks the library as loaded; Release and FreeLibrary do nothing while this is 0.
    m_Loaded = -1;
    if (auto setScanner = reinterpret_cast<DriverSetScannerInfoFn>(
            GetProcAddressAny(library, "SetScannerInfo"))) {
      DriverScannerInfo scanner{};
      scanner.words[1] = 841;  // byte offset 2
      scanner.words[2] = 1;    // byte offset 4
      setScanner(&scanner);
    }
  }
  // Each Acquire not served from the parked slot adds one use; the matching Park keeps that use in
  // the slot.
  ++m_UseCount;
}

void DriverNode::Park() {
  if (m_Registry == nullptr) return;
  SCOPED_LOCK lock(m_Registry->m_DriverLock);
  if (DriverNode* parked = std::exchange(m_Registry->m_Parked, nullptr)) parked->Release();
  // The caller's use is not dropped here. It stays counted until another Acquire or
  // FreeIdleLibraries releases the slot.
  m_Registry->m_Parked = this;
}

void DriverNode::Release() {
  if (m_Loaded == 0) return;
  if (m_UseCount > 0) --m_UseCount;
  // The library is closed only when the last use goes.
  if (m_UseCount == 0) FreeLibrary();
}

void DriverNode::FreeLibrary() {
  if (m_Loaded == 0) return;
  LogPrintf(g_Log, "DRIVER: freeing %s", m_FileName);
  platform::CloseLibrary(m_Library);
  m_Library = nullptr;
  m_Loaded = 0;
  // The count is zeroed so that a forced free, as in the registry destructor, leaves no stale
  // uses.
  m_UseCount = 0;
}

void* DriverNode::Library() const {
  if (m_Registry == nullptr) return nullptr;
  SCOPED_LOCK lock(m_Registry->m_DriverLock);
  return m_Library;
}

int DriverNode::UseCount() const {
  if (m_Registry == nullptr) return 0;
  SCOPED_LOCK lock(m_Registry->m_DriverLock);
  return m_UseCount;
}

bool DriverNode::IsLoaded() const {
  if (m_Registry == nullptr) return false;
  SCOPED_LOCK lock(m_Registry->m_DriverLock);
  return m_Loaded != 0;
}

// --- DriverRegistry

DriverRegistry::DriverRegistry(std::string folder) : m_Folder(std::move(folder)) {}

DriverRegistry::~DriverRegistry() {
  SCOPED_LOCK lock(m_DriverLock);
  // The slot is cleared without Release, because FreeLibrary below zeroes every node's count
  // anyway.
  m_Parked = nullptr;
  for (DriverNode* node = m_Head.get(); node != nullptr; node = node->m_Next.get()) {
    node->FreeLibrary();
  }
  // Unlink iteratively: a long list must not recurse through destructors.
  std::unique_ptr<DriverNode> node = std::move(m_Head);
  while (node) node = std::move(node->m_Next);
}

std::string DriverRegistry::Folder() {
  MUTEX_LOCK lock(m_ListLock);
  EnsureFolderLocked();
  return m_Folder;
}

void DriverRegistry::EnsureFolderLocked() {
  // g_ProgramFolder is read lazily, so a registry built before it is set still picks it up on
  // first need.
  if (m_Folder.empty() && g_ProgramFolder[0] != 0) m_Folder = g_ProgramFolder;
}

void DriverRegistry::AddDriver(const char* name) {
  MUTEX_LOCK lock(m_ListLock);
  AddDriverLocked(name);
}

void DriverRegistry::AddDriverLocked(const char* name) {
  if (name == nullptr || !IsPlainFileName(name)) return;
  EnsureFolderLocked();
  if (m_Folder.empty()) return;  // never a relative path
  char fileName[32];
  // The name is copied into 32 bytes because nodes store file names in a 32-byte array; the whole
  // array is later memcpy'd into m_FileName.
  SafeStrCopy(fileName, name, sizeof fileName, true);
  if (!EndsWithSuffixNoCase(fileName)) SafeStrCat(fileName, kLibrarySuffix, sizeof fileName, true);
  // A library already in the list is not added twice (a Find for a kind the
  // driver lacks would otherwise add it again on every call).
  for (DriverNode* node = m_Head.get(); node != nullptr; node = node->m_Next.get()) {
    if (std::strcmp(node->m_FileName, fileName) == 0) return;
  }
  const std::string path = m_Folder + fileName;
  LogPrintf(g_Log, "DRIVER: loading %s", path.c_str());

  // The library is opened only to read GetInfo and probe its exports; it is closed at the end of
  // this method, whether accepted or not, and Acquire reopens it later.
  void* library = platform::OpenLibrary(path.c_str());
  if (library == nullptr) {
    // Not a library (or a missing one): skipped, with the loader's reason.
    LogPrintf(g_Log, "DRIVER: %s", platform::LibraryError().c_str());
    return;
  }
  DriverInfo info;
  if (checkDriverInfo(library, info)) {
    auto node = std::make_unique<DriverNode>();
    node->m_Registry = this;
    std::memcpy(node->m_FileName, fileName, sizeof fileName);
    node->m_Info = info;
    node->m_HasSetup = GetProcAddressAny(library, "SetupDriverData") != nullptr ||
                       GetProcAddressAny(library, "SetupDriver") != nullptr;
    node->m_HasImageSetup = GetProcAddressAny(library, "SetupImage") != nullptr;
    node->m_HasAlignment = GetProcAddressAny(library, "GetAlignment") != nullptr;
    // New nodes go to the head, so the most recently added driver is met first by Find.
    node->m_Next = std::move(m_Head);
    m_Head = std::move(node);
    LogPrintf(g_Log, "Driver found: %s", info.name);
    for (int kind = 0; kind < 5; ++kind) {
      // Flags are only ever set here; ScanLocked clears them once before its adds.
      if (m_Head->HasType(kind)) m_WritesKind[kind] = true;
    }
  }
  platform::CloseLibrary(library);
  LogPrintf(g_Log, "DRIVER: freeing %s", fileName);
}

void DriverRegistry::Scan(const char* name) {
  MUTEX_LOCK lock(m_ListLock);
  ScanLocked(name);
}

void DriverRegistry::ScanLocked(const char* name) {
  // One scan per registry; later requests for unknown names reach AddDriverLocked through
  // FindLocked instead.
  if (m_Scanned) return;
  EnsureFolderLocked();
  std::fill(std::begin(m_WritesKind), std::end(m_WritesKind), false);
  if (name != nullptr && name[0] != 0) {
    AddDriverLocked(name);
  } else if (!m_Folder.empty()) {
    std::string pattern = m_Folder + "*" + kLibrarySuffix;
    LogPrintf(g_Log, "DRIVER: scanning %s for drivers", pattern.c_str());
    std::vector<std::string> names;
    platform::FolderSearch search;
    for (bool found = search.Begin(pattern.c_str()); found; found = search.Next()) {
      const platform::FoundEntry& entry = search.Entry();
      // Velqor's own libraries and their neighbours keep the "lib" prefix and
      // are never opened as drivers.
      if (entry.folder || entry.name.compare(0, 3, "lib") == 0) continue;
      names.push_back(entry.name);
    }
    search.End();
    // Names are added in sorted order, but each add goes to the list head. For example, a.so then
    // b.so leaves b first.
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
      std::string upper = file;
      StrUpper(upper.data());
      if (upper.find("DESCREEN.SO") != std::string::npos) continue;
      LogPrintf(g_Log, "DRIVER: examining %s", file.c_str());
      // A name of 32 bytes or more could not fit a node's file name with its terminator.
      if (file.size() >= 32) continue;  // no node could name it
      // A failing library is logged and skipped, so the remaining files are still examined.
      try {
        AddDriverLocked(file.c_str());
      } catch (const std::exception& error) {
        LogException(error);
      }
    }
  }
  m_Scanned = true;
}

DriverNode* DriverRegistry::Find(const char* name, int kind) {
  MUTEX_LOCK lock(m_ListLock);
  return FindLocked(name, kind);
}

DriverNode* DriverRegistry::FindLocked(const char* name, int kind) {
  if (name == nullptr) name = "";
  if (!m_Scanned) ScanLocked(name);
  const int length = static_cast<int>(std::strlen(name));
  for (DriverNode* node = m_Head.get(); node != nullptr; node = node->m_Next.get()) {
    // First pass: the first node of the kind whose driver name starts with the whole request,
    // case-insensitively. An empty name has length 0, so the first node of the kind wins.
    if (node->HasType(kind) && MatchPrefixNoCase(name, node->m_Info.name) == length) return node;
  }
  // When no driver name matched, a library file named after the request is tried; names that are
  // empty or have separators return without effect.
  AddDriverLocked(name);
  DriverNode* best = nullptr;
  int bestLength = -1;
  for (DriverNode* node = m_Head.get(); node != nullptr; node = node->m_Next.get()) {
    if (!node->HasType(kind)) continue;
    int common = MatchPrefixNoCase(name, node->m_Info.name);
    // The strict comparison keeps the earliest node on ties, and the -1 start lets a zero-length
    // match still pick a node.
    if (common > bestLength) {
      best = node;
      bestLength = common;
    }
  }
  return best != nullptr ? best : &m_Empty;
}

bool DriverRegistry::WritesKind(int kind) const {
  MUTEX_LOCK lock(m_ListLock);
  // Kinds outside 0..4, including 5 for any kind, report false.
  return kind >= 0 && kind < 5 && m_WritesKind[kind];
}

bool DriverRegistry::Scanned() const {
  MUTEX_LOCK lock(m_ListLock);
  return m_Scanned;
}

const DriverNode* DriverRegistry::Parked() const {
  SCOPED_LOCK lock(m_DriverLock);
  return m_Parked;
}

void DriverRegistry::FreeIdleLibraries() {
  SCOPED_LOCK lock(m_DriverLock);
  // Dropping the parked use closes that library when no other use holds it.
  if (DriverNode* parked = std::exchange(m_Parked, nullptr)) parked->Release();
}

// --- DriverSelection

DriverSelection::DriverSelection(DriverRegistry& registry, int sheetFlag)
    : m_Registry(registry), m_SheetFlag(sheetFlag) {}

DriverSelection::~DriverSelection() = default;

DriverNode* DriverSelection::Select(int kind, const char* name) {
  const bool named = name != nullptr && name[0] != 0;
  // A named request always goes through Find, even when the current node would fit.
  if (m_Node != nullptr && !named && m_Node->HasType(kind)) return m_Node;
  if (named) SafeStrCopy(m_Name, name, sizeof m_Name, true);
  m_Node = m_Registry.Find(named ? name : nullptr, kind);
  // The requested name is replaced by the chosen node's own driver name, which may differ when
  // only a prefix matched or when the empty node came back.
  SafeStrCopy(m_Name, m_Node->DriverName(), sizeof m_Name, false);
  // A new choice invalidates any earlier data, so MakeDriverData builds again.
  m_DataMade = false;
  return m_Node;
}

void* DriverSelection::MakeDriverData(int kind) {
  if (m_DataMade) return m_Data.get();
  // The old buffer is kept alive until return so the creator can receive it with its size.
  std::unique_ptr<uint8_t[]> previous = std::move(m_Data);
  const int previousSize = previous ? m_DataSize : 0;
  m_DataSize = 0;
  if (m_Node == nullptr || !m_Node->HasType(kind)) {
    m_Node = m_Registry.Find(nullptr, kind);
    SafeStrCopy(m_Name, m_Node->DriverName(), sizeof m_Name, false);
  }
  const uint16_t size = m_SheetFlag ? m_Node->Info().sheetDataSize : m_Node->Info().dataSize;
  // Marked as made even when no buffer results, so a missing export is not looked up again before
  // the next Select.
  m_DataMade = true;
  if (size != 0) {
    // The library is loaded only for the creator call, then parked.
    NodeUse use(*m_Node);
    auto create = reinterpret_cast<DriverCreateDataFn>(
        GetProcAddressAny(m_Node->Library(), m_SheetFlag ? "CreateSheetData" : "CreateData"));
    if (create != nullptr) {
      // The buffer starts zeroed and becomes the data only when the creator export exists.
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]());
      create(buffer.get(), previous.get(), previousSize);
      m_Data = std::move(buffer);
      m_DataSize = size;
    }
  }
  return m_Data.get();
}

void DriverSelection::MakeSetup(int value) {
  m_Data.reset();
  m_DataSize = 0;
  m_DataMade = false;
  if (m_Node == nullptr) {
    m_Node = m_Registry.Find(nullptr, kDriverKindAny);
    SafeStrCopy(m_Name, m_Node->DriverName(), sizeof m_Name, false);
  }
  NodeUse use(*m_Node);
  const uint16_t size = m_Node->Info().dataSize;
  if (size != 0) {
    // Unlike MakeDriverData, the zeroed buffer is kept even when the driver has no CreateSetup
    // export.
    m_Data.reset(new uint8_t[size]());
    m_DataSize = size;
    if (auto create = reinterpret_cast<DriverCreateSetupFn>(
            GetProcAddressAny(m_Node->Library(), "CreateSetup"))) {
      void* address = m_Data.get();
      // The creator receives the address of a local copy of the pointer; m_Data keeps owning the
      // buffer.
      create(&address, value);
    }
  }
  m_DataMade = true;
}
