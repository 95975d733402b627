// Diagnostic logs: stdout.txt and stderr.txt.
#include "foundation/diag_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

DiagLogCallback g_DebugCallback = nullptr;
DiagLogCallback g_ErrorCallback = nullptr;

namespace {

struct DiagLogs {
  std::once_flag once;
  std::mutex debugLock;
  std::mutex errorLock;
  std::string debugPath;
  std::string errorPath;
};

DiagLogs& Logs() {
  static DiagLogs* logs = new DiagLogs;  // never destroyed: used until process exit
  return *logs;
}

void Append(std::mutex& lock, const std::string& path, const char* text, const char* mode) {
  std::lock_guard<std::mutex> guard(lock);
  if (FILE* f = std::fopen(path.c_str(), mode)) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

int Emit(bool error, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  InitDiagnosticLogs("stdout.txt", "stderr.txt");
  DiagLogs& logs = Logs();
  if (error) {
    Append(logs.errorLock, logs.errorPath, text, "ab");
    if (g_ErrorCallback) return g_ErrorCallback(text);
    // No message box on this platform: the text goes to the process's stderr.
    std::fputs(text, stderr);
    return 0;
  }
  Append(logs.debugLock, logs.debugPath, text, "ab");
  return g_DebugCallback ? g_DebugCallback(text) : 0;
}

}  // namespace

void InitDiagnosticLogs(const char* debugFileName, const char* errorFileName) {
  DiagLogs& logs = Logs();
  std::call_once(logs.once, [&] {
    logs.debugPath = debugFileName;
    logs.errorPath = errorFileName;
    Append(logs.errorLock, logs.errorPath, "---------error log started----------------\n", "wb");
    Append(logs.debugLock, logs.debugPath, "---------debug log started----------------\n", "wb");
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
