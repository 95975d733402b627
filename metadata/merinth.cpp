// Merinth documents: the pool of toolkit objects, namespace registration,
// parsing and serialising packets.
#include <cstdio>
#include <vector>

#include "metadata/merinth_internal.h"

namespace merinth {
namespace {

// One toolkit object shared by every Merinth that holds its slot. An entry
// whose useCount is below 1 is free.
struct MerinthPoolEntry {
  void* object = nullptr;
  int useCount = 0;
};

// The process-wide pool. It only grows: a freed entry is reused, never
// removed. Guarded by LibraryLock(). Never destroyed: toolkit objects still
// counted at unload stay alive, and no static destructor races the host's.
std::vector<MerinthPoolEntry>& Pool() {
  static auto* pool = new std::vector<MerinthPoolEntry>;
  return *pool;
}

// Initialises the toolkit and registers the 44 namespaces, once per process.
// Returns the message of a toolkit error met the first time, else empty.
const std::string& RegisterOnce() {
  static std::once_flag once;
  static std::string* failure = new std::string;
  std::call_once(once, [] {
    try {
      toolkit::Init();
      for (const auto& reg : ns::kRegistrations) toolkit::RegisterNamespace(reg.uri, reg.prefix);
    } catch (const toolkit::ToolkitError& e) {
      *failure = e.what();
    }
  });
  return *failure;
}

}  // namespace

std::recursive_mutex& LibraryLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace merinth

using merinth::LibraryLock;
namespace tk = merinth::toolkit;

Merinth::Merinth() {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  CreateXAP();
}

Merinth::Merinth(const Merinth& other) {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  poolSlot = other.poolSlot;
  xmp = other.xmp;
  if (poolSlot >= 0) ++merinth::Pool()[static_cast<size_t>(poolSlot)].useCount;
}

Merinth& Merinth::operator=(const Merinth& other) {
  if (this == &other) return *this;
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  RemoveXAP();
  poolSlot = other.poolSlot;
  xmp = other.xmp;
  if (poolSlot >= 0) ++merinth::Pool()[static_cast<size_t>(poolSlot)].useCount;
  errStr = other.errStr;
  outText = other.outText;
  return *this;
}

Merinth::~Merinth() {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  RemoveXAP();
}

// Caller holds LibraryLock().
void Merinth::CreateXAP() {
  errStr.clear();
  const std::string& failure = merinth::RegisterOnce();
  if (!failure.empty()) errStr = failure;
  RemoveXAP();
  void* object = tk::NewEmpty();
  if (!object) {
    // The object holds no slot, so releasing it later cannot touch a slot
    // that another document has taken since.
    errStr = "Create XAP failed";
    return;
  }
  TakeSlot(object);
}

// Caller holds LibraryLock(); this object holds no slot.
void Merinth::TakeSlot(void* object) {
  auto& pool = merinth::Pool();
  size_t slot = 0;
  while (slot < pool.size() && pool[slot].useCount >= 1) ++slot;
  if (slot == pool.size()) pool.emplace_back();
  pool[slot].object = object;
  pool[slot].useCount = 1;
  poolSlot = static_cast<int>(slot);
  xmp = object;
}

// Caller holds LibraryLock().
void Merinth::RemoveXAP() {
  if (poolSlot >= 0) {
    auto& entry = merinth::Pool()[static_cast<size_t>(poolSlot)];
    if (--entry.useCount <= 0) {
      tk::Free(entry.object);
      entry.object = nullptr;
    }
  }
  poolSlot = -1;
  xmp = nullptr;
}

bool Merinth::SetXML(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  errStr.clear();
  const std::string& failure = merinth::RegisterOnce();
  if (!failure.empty()) {
    errStr = failure;
    return false;
  }
  // Parsed into a new object first: a rejected text leaves this document,
  // and the copies sharing its packet, as they were.
  void* object = tk::NewEmpty();
  if (!object) {
    errStr = "Create XAP failed";
    return false;
  }
  try {
    tk::Parse(object, text);
  } catch (const tk::ToolkitError& e) {
    tk::Free(object);
    errStr = e.what();
    return false;
  }
  RemoveXAP();
  TakeSlot(object);
  return true;
}

const std::string& Merinth::GetXML() {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  outText.clear();
  errStr.clear();
  if (!xmp) return outText;
  try {
    outText = tk::Serialize(xmp, tk::kOmitPacketWrapper, 0);
  } catch (const tk::ToolkitError& e) {
    errStr = e.what();
  }
  return outText;
}

const std::string& Merinth::GetXMLPacket(bool /*readOnly*/, unsigned int space) {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  outText.clear();
  errStr.clear();
  if (!xmp) return outText;
  try {
    outText = tk::Serialize(xmp, 0, space);
  } catch (const tk::ToolkitError& e) {
    errStr = e.what();
  }
  return outText;
}

void Merinth::DumpXAP() {
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  if (!xmp) return;
  try {
    tk::Dump(xmp, stdout);
  } catch (const tk::ToolkitError& e) {
    errStr = e.what();
  }
}

void Merinth::SetProperty_Float(const char* ns, const std::string& path, double value) {
  tk::SetText(xmp, ns, path, FloatToXmpText(value));
}

std::string Merinth::FloatToXmpText(double value) { return merinth::FormatXmpFloat(value); }
