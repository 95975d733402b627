// The output driver registry: finds the driver plug-ins in Velqor's folder,
// checks each with its GetInfo record, chooses a driver by name and raster
// kind, and loads, parks and frees driver libraries.
//
// Ownership: the registry owns every DriverNode (a singly linked list, most
// recently added first); nodes live until the registry is destroyed, so a
// DriverNode* returned by Find stays valid for the registry's life. The
// registry also owns the parked node slot and the driver lock.
//
// Threads: every operation may be called from any thread. The list (scan,
// AddDriver, Find) is guarded by the list lock; loading, parking and freeing
// libraries (Acquire, Park, Release) by the driver lock. The two locks are
// never held together. A library is loaded while its node's use count is
// above 0; the parked slot holds one use of the last driver used, so
// repeated outputs through one driver do not reload it.
//
// Kinds are raster depth kinds: 0 one bit, 1 eight-bit grey, 2 and 3 RGB,
// 4 four samples; 5 means any kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/driver_abi.h"
#include "foundation/locks.h"

class DriverRegistry;

constexpr int kDriverKindAny = 5;

// Pre-fills the record, asks the library's GetInfo and applies the
// acceptance rules (version 1280..1535, old kind words, derived flags, the
// ImageCreate rule for flag 0x20, refused flag 0x02, type 20, names holding
// "KPX" or "Vexform"). True when the driver is accepted; the record then
// holds the completed, derived values. A null library is refused.
bool checkDriverInfo(void* library, DriverInfo& info);

class DriverNode {
 public:
  DriverNode() = default;  // the empty node: no kind, no names
  DriverNode(const DriverNode&) = delete;
  DriverNode& operator=(const DriverNode&) = delete;

  // Bit 0 of the node's word for kinds 0 to 4; true for 5; else false.
  bool HasType(int kind) const;
  // 0 or -1: the mask image data of that kind is combined with for this
  // driver. Kinds outside 0..4 raise ERROR_STRING "Internal Error".
  int InvertMask(int kind) const;

  // Under the driver lock: takes the node out of the parked slot, or frees
  // the parked library of another node and loads this one (SetScannerInfo
  // once per load). Raises ERROR_STRING "Library %s could not be loaded".
  void Acquire();
  // Under the driver lock: releases the parked node (if any) and parks this
  // one; this node's use count is unchanged.
  void Park();

  const char* FileName() const { return m_FileName; }
  const char* DriverName() const { return m_Info.name; }
  const DriverInfo& Info() const { return m_Info; }
  bool HasSetup() const { return m_HasSetup; }
  bool HasImageSetup() const { return m_HasImageSetup; }
  bool HasAlignment() const { return m_HasAlignment; }
  // The loaded library: valid between Acquire and the matching park/release.
  void* Library() const;
  int UseCount() const;
  bool IsLoaded() const;
  const DriverNode* Next() const { return m_Next.get(); }

 private:
  friend class DriverRegistry;
  // Caller holds the driver lock.
  void Release();
  void FreeLibrary();

  DriverRegistry* m_Registry = nullptr;
  char m_FileName[32] = {};
  DriverInfo m_Info{};
  bool m_HasSetup = false;
  bool m_HasImageSetup = false;
  bool m_HasAlignment = false;
  void* m_Library = nullptr;  // guarded by the driver lock
  int m_Loaded = 0;           // -1 while loaded; guarded by the driver lock
  int m_UseCount = 0;         // guarded by the driver lock
  std::unique_ptr<DriverNode> m_Next;
};

class DriverRegistry {
 public:
  // folder: where drivers lie, ending in '/'; empty means g_ProgramFolder
  // (read when first needed).
  explicit DriverRegistry(std::string folder = std::string());
  // Frees every library still loaded ("DRIVER: freeing %s"). Single-threaded.
  ~DriverRegistry();
  DriverRegistry(const DriverRegistry&) = delete;
  DriverRegistry& operator=(const DriverRegistry&) = delete;

  // Loads and checks one library of the folder ("<name>.so" unless the name
  // already ends in ".so") and adds its node when accepted. Names with a
  // path separator or ".." are ignored.
  void AddDriver(const char* name);
  // Once per registry: with a name only AddDriver(name), else every "*.so"
  // of the folder whose name does not start with "lib" (DESCREEN skipped),
  // in name order.
  void Scan(const char* name);
  // The driver for name and kind (see the rules in the .cpp); the empty node
  // when no driver of the kind exists. Never null.
  DriverNode* Find(const char* name, int kind);
  // True when any accepted driver writes the kind (0..4).
  bool WritesKind(int kind) const;
  bool Scanned() const;
  // The parked node, or null (for tests and diagnostics).
  const DriverNode* Parked() const;
  // Frees the libraries no output holds (the parked one and idle ones);
  // libraries in use stay loaded. The library's detach calls it.
  void FreeIdleLibraries();

  // The folder drivers are loaded from (a copy).
  std::string Folder();
  CRIT_SECTION& DriverLock() { return m_DriverLock; }

 private:
  friend class DriverNode;
  void EnsureFolderLocked() VQ_REQUIRES(m_ListLock);
  void AddDriverLocked(const char* name) VQ_REQUIRES(m_ListLock);
  void ScanLocked(const char* name) VQ_REQUIRES(m_ListLock);
  DriverNode* FindLocked(const char* name, int kind) VQ_REQUIRES(m_ListLock);

  mutable MUTEX m_ListLock;  // the list, the scan flag, the summary flags
  std::unique_ptr<DriverNode> m_Head VQ_GUARDED_BY(m_ListLock);
  bool m_Scanned VQ_GUARDED_BY(m_ListLock) = false;
  bool m_WritesKind[5] VQ_GUARDED_BY(m_ListLock) = {};
  std::string m_Folder VQ_GUARDED_BY(m_ListLock);

  mutable CRIT_SECTION m_DriverLock;  // loading, parking, freeing; use counts
  DriverNode* m_Parked VQ_GUARDED_BY(m_DriverLock) = nullptr;
  DriverNode m_Empty;  // returned when no driver has the kind
};

// Which driver one output uses, and its data buffer. Belongs to one thread.
class DriverSelection {
 public:
  DriverSelection(DriverRegistry& registry, int sheetFlag);
  virtual ~DriverSelection();
  DriverSelection(const DriverSelection&) = delete;
  DriverSelection& operator=(const DriverSelection&) = delete;

  // Keeps the chosen node when no name is given and it has the kind; else
  // stores the name (ERROR_RES 18527 at 20 characters or more) and chooses
  // Find(name, kind).
  DriverNode* Select(int kind, const char* name);
  // Once per selection: a data buffer filled by CreateData (CreateSheetData
  // with the sheet flag); null when the driver has no data size or no such
  // export.
  void* MakeDriverData(int kind);
  // Replaces the data by a setup buffer filled by CreateSetup(&buffer, value).
  void MakeSetup(int value);

  const char* Name() const { return m_Name; }
  DriverNode* Node() const { return m_Node; }
  void* Data() const { return m_Data.get(); }
  int DataSize() const { return m_DataSize; }

 private:
  DriverRegistry& m_Registry;
  char m_Name[20] = {};
  std::unique_ptr<uint8_t[]> m_Data;
  uint16_t m_DataSize = 0;
  DriverNode* m_Node = nullptr;
  int m_SheetFlag;
  bool m_DataMade = false;
};
