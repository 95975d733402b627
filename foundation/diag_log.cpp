// Diagnostic logs: stdout.txt and stderr.txt.
#include "foundation/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/locks.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/wide_format.h"
#include "platform/safe_files.h"
#include "platform/system_info.h"

std::atomic<DiagLogCallback> g_DebugCallback{nullptr};
std::atomic<DiagLogCallback> g_ErrorCallback{nullptr};

namespace {

struct DiagLogs {
  std::once_flag once;
  MUTEX debugLock;  // the debug log's file writes
  MUTEX errorLock;  // the error log's file writes
  // Written once inside the once_flag, read-only afterwards.
  char debugPath[512] = {};
  char errorPath[512] = {};
};

DiagLogs& Logs() {
  static DiagLogs* logs = new DiagLogs;  // never destroyed: used until process exit
  return *logs;
}

// Appends text to the file; a file that cannot be opened is skipped.
void Append(MUTEX& lock, const char* path, const char* text, bool empty) {
  MUTEX_LOCK guard(lock);
  platform::FileHandle file = platform::OpenAppendNoFollow(path, empty);
  if (file == platform::kInvalidFile) return;
  platform::WriteFile(file, text, std::strlen(text));
  platform::CloseFile(file);
}

// The name against the current folder (512 characters, cut when longer).
void Resolve(const char* name, char* path) {
  path[0] = '\0';
  if (name == nullptr) name = "";
  if (name[0] != '/') {
    std::string folder = platform::CurrentFolder();
    if (!folder.empty()) {
      SafeStrCopy(path, folder.c_str(), 512, false);
      if (folder.back() != '/') SafeStrCat(path, "/", 512, false);
    }
  }
  SafeStrCat(path, name, 512, false);
}

// The plate the thread's diagnostic messages are about (DiagPlateScope).
thread_local const char* t_Plate = nullptr;

// The message with " in <plate>" before its final line end, when a plate
// is in hand and the text does not name it yet. On the stack: the codecs
// report allocation failures through here.
void NamePlate(char* text, size_t size) {
  const char* plate = t_Plate;
  if (plate == nullptr || plate[0] == '\0' || std::strstr(text, plate) != nullptr) return;
  size_t length = std::strlen(text);
  size_t end = length;
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  char ending[8] = {};
  SafeStrCopy(ending, text + end, int(sizeof ending), false);
  text[end] = '\0';
  SafeStrCat(text, " in ", int(size), false);
  SafeStrCat(text, plate, int(size), false);
  // The line end stays, also when the path had to be cut.
  const size_t room = size - 1 - std::strlen(ending);
  if (std::strlen(text) > room) text[room] = '\0';
  SafeStrCat(text, ending, int(size), false);
}

int Emit(bool error, const char* format, va_list args) {
  char text[2048];
  FormatNarrowV(text, 512, format, args);
  NamePlate(text, sizeof text);
  InitDiagnosticLogs("stdout.txt", "stderr.txt");
  DiagLogs& logs = Logs();
  if (error) {
    Append(logs.errorLock, logs.errorPath, text, false);
    if (DiagLogCallback callback = g_ErrorCallback) return callback(text);
    std::fputs(text, stderr);
    std::fflush(stderr);
    return 1;
  }
  Append(logs.debugLock, logs.debugPath, text, false);
  if (DiagLogCallback callback = g_DebugCallback) return callback(text);
  return 0;
}

}  // namespace

void InitDiagnosticLogs(const char* debugFileName, const char* errorFileName) {
  DiagLogs& logs = Logs();
  std::call_once(logs.once, [&] {
    Resolve(debugFileName, logs.debugPath);
    Resolve(errorFileName, logs.errorPath);
    Append(logs.errorLock, logs.errorPath, "---------error log started----------------\n", true);
    Append(logs.debugLock, logs.debugPath, "---------debug log started----------------\n", true);
  });
}

int ErrorLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Emit(true, format, args);
  va_end(args);
  return result;
}

int DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Emit(false, format, args);
  va_end(args);
  return result;
}

DiagPlateScope::DiagPlateScope(const char* path) : m_Previous(t_Plate) { t_Plate = path; }
DiagPlateScope::~DiagPlateScope() { t_Plate = m_Previous; }

int ProgramLogErrorWriter(const char* text) { return LogPrintf(g_Log, "Error %s", text); }
int ProgramLogInfoWriter(const char* text) { return LogPrintf(g_Log, "Info: %s", text); }

const char* DebugLogPath() { return Logs().debugPath; }
const char* ErrorLogPath() { return Logs().errorPath; }
