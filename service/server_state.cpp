// The server state's one-time setup and its end.
#include "service/server_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/errors.h"
#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "platform/files.h"
#include "platform/os_errors.h"
#include "platform/system_info.h"

namespace {

constexpr int kPathBytes = ServerState::kPathChars * 2;

// An address inside Velqor, for a setup that was not given one.
void OwnModuleAnchor() {}

const char16_t* TrueFalse(int value) { return value != 0 ? u"TRUE" : u"FALSE"; }

// folder holds kFolderBytes: a setting of the longest path the system
// takes (4,095 characters) keeps its separator.
template <size_t N>
void AppendSeparator(char16_t (&folder)[N]) {
  if (folder[0] != u'\0') SafeStrCatW(folder, u"/", static_cast<int>(sizeof folder), true);
}

// Why the ini file cannot be read (the system's text, or what the path
// names instead of a regular file), or empty when it can. Opened by the
// library's one rule (platform::OpenFile), so a FIFO in its place is named,
// not waited on.
std::string IniFileProblem(const char* path) {
  if (path == nullptr || path[0] == 0) return std::strerror(ENOENT);
  const platform::FileHandle fd = platform::OpenFile(path, 0);
  if (fd == platform::kInvalidFile) {
    const int code = platform::LastError();
    if (const char* words = platform::SystemErrorText(code)) return words;
    return ERROR_OS(code, path).what();
  }
  char byte;
  ssize_t n = read(fd, &byte, 1);
  int error = errno;
  close(fd);
  return n < 0 ? std::strerror(error) : "";
}

}  // namespace

ServerState::ServerState(CRIT_SECTION& initLock, FolderMaker makeFolder)
    : m_InitLock(initLock), m_MakeFolder(makeFolder != nullptr ? makeFolder : &CreateFolderPathW) {}

int ServerState::Init(const void* module) {
  SCOPED_LOCK lock(m_InitLock);
  if (m_Initialised.load(std::memory_order_relaxed)) return 1;

  // The module and the foundation (which starts the program log), once per
  // process: a setup that failed later on and is tried again by the next
  // native must not start the log anew and lose what it told.
  m_ModuleGiven = module != nullptr;
  if (module == nullptr) module = reinterpret_cast<const void*>(&OwnModuleAnchor);
  if (!m_LibraryPrepared) {
    LibraryInit(module, 1, 1);
    m_LibraryPrepared = true;
  }

  // The [Setup] settings of the ini file beside the library.
  ReadSetup();

  // The log started anew, with the settings that were read.
  g_Log.Start();
  LogSetup();

  // From here on the format modules' diagnostics reach the program log.
  installFormatLogHooks();

  // The preview folder; a failure is only logged.
  CreatePreviewFolder();

  // The setup is done: marked initialised.
  LogPrintf(g_Log, "Server depended initialization done");
  m_Initialised.store(true, std::memory_order_release);
  LogPrintf(g_Log,
            m_ModuleGiven ? "Init from DLLMain completed" : "Init from DNI member completed");
  return 1;
}

void ServerState::ReadSetup() {
  INI_SECTION_ENV setup(g_ProgramIni, "Setup");
  setup.ReadStringW("HighresPath", u"", m_HighresPath, kPathBytes);
  // The two folders default to the HighresPath as read, before its '/'.
  setup.ReadStringW("AnnotationPath", m_HighresPath, m_AnnotationPath, kPathBytes);
  setup.ReadStringW("CadPath", m_HighresPath, m_CadPath, kPathBytes);
  // Appended even to a folder that already ends in one.
  AppendSeparator(m_HighresPath);
  AppendSeparator(m_AnnotationPath);
  AppendSeparator(m_CadPath);
  setup.ReadStringW("AnnotationExt", kDefaultAnnotationExt, m_AnnotationExt,
                    sizeof m_AnnotationExt);

  char16_t webRootDefault[kPathChars];
  if (const char* jboss = platform::Environment("JBOSS_HOME"); jboss != nullptr) {
    CodePageToWide(webRootDefault, jboss, kPathBytes, CP_ACP, true);
    SafeStrCatW(webRootDefault, kJbossDeploySuffix, kPathBytes, true);
  } else {
    SafeStrCopyW(webRootDefault, kDefaultWebRootPath, kPathBytes, true);
  }
  setup.ReadStringW("WebRootPath", webRootDefault, m_WebRootPath, kPathBytes);

  SafeStrCopyW(m_PreviewPath, m_WebRootPath, kPathBytes, true);
  setup.ReadStringW("PreviewFolder", kDefaultPreviewFolder, m_PreviewFolder, kPathBytes);
  if (m_PreviewFolder[0] != u'\0') {
    SafeStrCatW(m_PreviewPath, u"/", kPathBytes, true);
    SafeStrCatW(m_PreviewPath, m_PreviewFolder, kPathBytes, true);
  }
  setup.ReadStringW("PreviewFolderExt", kDefaultPreviewFolderExt, m_PreviewFolderExt, kPathBytes);
  if (m_PreviewFolderExt[0] != u'\0')
    SafeStrCatW(m_PreviewPath, m_PreviewFolderExt, kPathBytes, true);

  char16_t httpPath[kPathChars];
  setup.ReadStringW("HttpPath", kDefaultHttpPath, httpPath, kPathBytes);
  {
    MUTEX_LOCK lock(m_HttpLock);
    std::memcpy(m_HttpPath, httpPath, sizeof m_HttpPath);
  }

  // Numbers are read as written (no %NAME% replacement).
  INI_SECTION plain(g_ProgramIni, "Setup");
  m_Tavero = plain.ReadInt("Tavero", m_Tavero);
  m_VersionSupport = plain.ReadInt("VersionSupport", 0);
}

void ServerState::LogSetup() {
  LogPrintf(g_Log, "Initialized %d (%s)", kServerInterfaceVersion, kServerBuildText);
  LogPrintf(g_Log, "Config file: %s", g_ProgramIni.GetPath());
  // Without a readable file every setting takes its built-in value; say why.
  if (std::string missing = g_ProgramIni.LookupProblem(); !missing.empty())
    LogPrintf(g_Log, "Config file %s: built-in settings are used", missing.c_str());
  else if (const std::string problem = IniFileProblem(g_ProgramIni.GetPath()); !problem.empty())
    LogPrintf(g_Log, "Config file %s not read (%s): built-in settings are used",
              g_ProgramIni.GetPath(), problem.c_str());
  std::u16string http = HttpPath();
  LogPrintfW(g_Log, u"[Setup]HighresPath(with \\ appended if non-empty): %s", m_HighresPath);
  LogPrintfW(g_Log, u"[Setup]WebRootPath: %s", m_WebRootPath);
  LogPrintfW(g_Log, u"[Setup]HttpPath: %s", http.c_str());
  LogPrintfW(g_Log, u"[Setup]PreviewFolder: %s", m_PreviewFolder);
  LogPrintfW(g_Log, u"[Setup]PreviewFolderExt: %s", m_PreviewFolderExt);
  LogPrintfW(g_Log, u"[Setup]AnnotationPath(with \\ appended): %s", m_AnnotationPath);
  LogPrintfW(g_Log, u"[Setup]AnnotaionExt: %s", m_AnnotationExt);
  LogPrintfW(g_Log, u"[Setup]CadPath(with \\ appended): %s", m_CadPath);
  LogPrintfW(g_Log, u"[Setup]Tavero = %s", TrueFalse(m_Tavero));
  LogPrintfW(g_Log, u"[Setup]VersionSupport = %s", TrueFalse(m_VersionSupport));
  LogPrintfW(g_Log, u"PreviewPath: %s", m_PreviewPath);
}

void ServerState::CreatePreviewFolder() {
  try {
    m_MakeFolder(m_PreviewPath);
  } catch (const std::exception& error) {
    LogPrintfW(g_Log, u"Error: Failed to create PreviewPath: %s", m_PreviewPath);
    LogException(error);
  } catch (...) {
    LogPrintfW(g_Log, u"Error: Failed to create PreviewPath: %s", m_PreviewPath);
  }
}

void ServerState::Close() {
  if (!m_Initialised.load(std::memory_order_acquire)) return;
  if (m_Closed.exchange(true)) return;
  LogPrintf(g_Log, "Closing");
  g_Log.Close();
}

std::u16string ServerState::HttpPath() const {
  MUTEX_LOCK lock(m_HttpLock);
  return std::u16string(m_HttpPath);
}

bool ServerState::SetUrlRootFromCaller(const std::u16string& root) {
  if (root.find(u'\0') != std::u16string::npos) {
    LogPrintf(g_Log, "Error: URL root holds a NUL character; kept the previous one");
    return false;
  }
  if (!SetHttpPath(root.c_str())) {
    LogPrintf(g_Log, "Error: URL root of %zu characters is too long; kept the previous one",
              root.size());
    return false;
  }
  // One line whatever the root holds: the log escapes its control characters.
  LogPrintfW(g_Log, u"[Setup]HttpPath: %s", root.c_str());
  return true;
}

bool ServerState::SetHttpPath(const char16_t* root) {
  if (root == nullptr || WideLength(root) >= static_cast<size_t>(kPathChars)) return false;
  MUTEX_LOCK lock(m_HttpLock);
  SafeStrCopyW(m_HttpPath, root, kPathBytes, false);
  return true;
}

REQUEST_PATHS ServerState::RequestPaths() const {
  REQUEST_PATHS paths;
  paths.highresPath = m_HighresPath;
  paths.annotationPath = m_AnnotationPath;
  paths.cadPath = m_CadPath;
  paths.annotationExt = m_AnnotationExt;
  return paths;
}
