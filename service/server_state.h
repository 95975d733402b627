// The server state: Velqor's one-time setup from [Setup] of Velqor.INI, the
// path settings every native reads, and the end of the process ("Closing").
//
// One instance lives for the whole process (g_ServerState, velqor_globals.h).
// Its settings are written by Init before any native runs and only read
// afterwards, except the URL root of preview files (SetHttpPath), which is
// replaced while other threads may read it and therefore sits behind its own
// lock.
#pragma once

#include <atomic>
#include <string>

#include "foundation/locks.h"
#include "service/request/image_request.h"

// What GetServerInfo replies carry.
constexpr int kServerInterfaceVersion = 1;
constexpr char kServerBuildText[] = "1018";

// Defaults of [Setup] (this platform's forms of the server's deploy folder).
constexpr char16_t kDefaultPreviewFolder[] = u"PreviewImages";
constexpr char16_t kDefaultPreviewFolderExt[] = u".war";
constexpr char16_t kDefaultAnnotationExt[] = u"xfdf";
constexpr char16_t kJbossDeploySuffix[] = u"/server/default/deploy";
constexpr char16_t kDefaultWebRootPath[] = u"/opt/jboss-3.2.3/server/default/deploy";
constexpr char16_t kDefaultHttpPath[] = u"file:///opt/jboss-3.2.3/server/default/deploy/";

class ServerState {
 public:
  // Capacities in UTF-16 characters: a path setting holds the longest path
  // the system takes (4,095 bytes, so at most 4,095 characters).
  static constexpr int kPathChars = 4096;
  static constexpr int kExtChars = 16;

  // Makes a folder and the folders above it; raises on failure.
  using FolderMaker = void (*)(const char16_t* folder);

  // initLock is the init lock: Init runs entirely under it. makeFolder makes
  // the preview folder (tests of the built-in defaults, which name a system
  // folder, give one that only records).
  explicit ServerState(CRIT_SECTION& initLock, FolderMaker makeFolder = nullptr);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // The one-time setup; after the first success it only takes and leaves
  // the init lock. module is an address inside Velqor given by the library
  // entry, or null when a native runs the setup (Velqor's own address is
  // used then). Returns 1. Raises when a setting does not fit its buffer; the
  // state then stays uninitialised and the next call tries again. A preview
  // folder that cannot be created is only logged.
  int Init(const void* module);

  // The end of the process: when initialised, logs "Closing" and closes the
  // program log ("Close Log"); later lines are dropped. Runs once.
  void Close();

  bool Initialised() const { return m_Initialised.load(std::memory_order_acquire); }
  int Tavero() const { return m_Tavero; }
  int VersionSupport() const { return m_VersionSupport; }
  // Whether the setup was given its module by the library entry.
  bool InitFromLibraryEntry() const { return m_ModuleGiven; }

  // Folders end in '/' when not empty. Stable after Init.
  const char16_t* HighresPath() const { return m_HighresPath; }
  const char16_t* AnnotationPath() const { return m_AnnotationPath; }
  const char16_t* CadPath() const { return m_CadPath; }
  const char16_t* AnnotationExt() const { return m_AnnotationExt; }
  const char16_t* WebRootPath() const { return m_WebRootPath; }
  const char16_t* PreviewFolder() const { return m_PreviewFolder; }
  const char16_t* PreviewPath() const { return m_PreviewPath; }

  // The folders requests join relative names to (HighresPath, ...).
  REQUEST_PATHS RequestPaths() const;

  // The URL root of preview files (a copy: SetURLRoot may replace it).
  std::u16string HttpPath() const;
  // Replaces the URL root; a root of kPathChars characters or more is
  // refused (false) and the previous root stays.
  bool SetHttpPath(const char16_t* root);
  // SetURLRoot's root from a Java caller (any UTF-16 text): refused, with an
  // error line in the program log and the previous root kept, when it holds
  // a NUL (it would be cut there) or does not fit; otherwise set and logged
  // as "[Setup]HttpPath: <root>" on one line, its control characters (CR,
  // LF, ...) escaped as the log writes them, so that a caller cannot forge
  // log lines.
  bool SetUrlRootFromCaller(const std::u16string& root);

 private:
  void ReadSetup();
  void LogSetup();
  void CreatePreviewFolder();

  CRIT_SECTION& m_InitLock;
  FolderMaker m_MakeFolder;
  std::atomic<bool> m_Initialised{false};
  std::atomic<bool> m_Closed{false};
  // Written under the init lock by Init before it sets m_Initialised.
  bool m_ModuleGiven = false;
  bool m_LibraryPrepared = false;
  int m_Tavero = 0;
  int m_VersionSupport = 0;
  // The three request folders hold a setting of up to kPathChars - 1
  // characters and the separator appended to it.
  static constexpr int kFolderChars = kPathChars + 1;
  char16_t m_HighresPath[kFolderChars] = {};
  char16_t m_AnnotationPath[kFolderChars] = {};
  char16_t m_CadPath[kFolderChars] = {};
  char16_t m_AnnotationExt[kExtChars] = {};
  char16_t m_WebRootPath[kPathChars] = {};
  char16_t m_PreviewFolder[kPathChars] = {};
  char16_t m_PreviewFolderExt[kPathChars] = {};
  char16_t m_PreviewPath[kPathChars] = {};

  mutable MUTEX m_HttpLock;
  char16_t m_HttpPath[kPathChars] VQ_GUARDED_BY(m_HttpLock) = {};
};
