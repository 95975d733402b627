// Diagnostic logs: stdout.txt and stderr.txt.
#include "foundation/diag_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/locks.h"
#include "foundation/log_file.h"
#include "foundation/log_text.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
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
  std::string debugPath;
  std::string errorPath;
};

DiagLogs& Logs() {
  static DiagLogs* logs = new DiagLogs;  // never destroyed: used until process exit
  return *logs;
}

// Gathers a message's pieces on the stack and writes them to a file or a
// stream in few writes (one for all but very long messages).
class MessageWriter final : public BUFFERED_LOG_SINK {
 public:
  MessageWriter(platform::FileHandle file, FILE* stream) : m_File(file), m_Stream(stream) {}
  ~MessageWriter() { Flush(); }

 private:
  void Write(const char* bytes, size_t count) override {
    if (m_Stream != nullptr) {
      std::fwrite(bytes, 1, count, m_Stream);
    } else {
      platform::WriteFile(m_File, bytes, count);
    }
  }
  platform::FileHandle m_File;
  FILE* m_Stream;
};

// Writes one message as the logs take it (log_text.h): its control
// characters escaped, its own final line end as it stands.
void PutMessage(const char* text, MessageWriter& out) {
  const size_t length = std::strlen(text);
  const size_t body = LogTextBody(text, length);
  PutLogText(text, body, out);
  out.Put(text + body, length - body);
}

// Appends the message to the file; a file that cannot be opened is skipped.
void Append(MUTEX& lock, const char* path, const char* text, bool empty) {
  MUTEX_LOCK guard(lock);
  platform::FileHandle file = platform::OpenAppendNoFollow(path, empty);
  if (file == platform::kInvalidFile) return;
  {
    MessageWriter out(file, nullptr);
    PutMessage(text, out);
  }
  platform::CloseFile(file);
}

// The name against the current folder, whole.
std::string Resolve(const char* name) {
  if (name == nullptr) name = "";
  std::string path;
  if (name[0] != '/') {
    path = platform::CurrentFolder();
    if (!path.empty() && path.back() != '/') path += '/';
  }
  return path + name;
}

// The plate the thread's diagnostic messages are about (DiagPlateScope).
thread_local const char* t_Plate = nullptr;

// Where the text's final line ends begin (its length when it has none).
size_t LineEndStart(const char* text, size_t length) {
  size_t end = length;
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return end;
}

// The message with " in <plate>" before its final line end, when a plate
// is in hand and the text does not name it yet.
void NamePlate(std::string& text) {
  const char* plate = t_Plate;
  if (plate == nullptr || plate[0] == '\0' || text.find(plate) != std::string::npos) return;
  text.insert(LineEndStart(text.data(), text.size()), std::string(" in ") + plate);
}

// The same on the stack, for when memory is out (the codecs report
// allocation failures through here): the text is cut to make room for the
// path, the line end always stays.
void NamePlateCut(char* text, size_t size) {
  const char* plate = t_Plate;
  if (plate == nullptr || plate[0] == '\0' || std::strstr(text, plate) != nullptr) return;
  size_t end = LineEndStart(text, std::strlen(text));
  char ending[8] = {};
  SafeStrCopy(ending, text + end, int(sizeof ending), false);
  text[end] = '\0';
  SafeStrCat(text, " in ", int(size), false);
  SafeStrCat(text, plate, int(size), false);
  const size_t room = size - 1 - std::strlen(ending);
  if (std::strlen(text) > room) text[Utf8CutPoint(text, std::strlen(text), room)] = '\0';
  SafeStrCat(text, ending, int(size), false);
}

// The thread's innermost DiagCauseScope.
thread_local DiagCauseScope* t_Cause = nullptr;

int Write(bool error, const char* text) {
  if (error) NoteDiagCause(text);
  InitDiagnosticLogs("stdout.txt", "stderr.txt");
  DiagLogs& logs = Logs();
  if (error) {
    Append(logs.errorLock, logs.errorPath.c_str(), text, false);
    if (DiagLogCallback callback = g_ErrorCallback) return callback(text);
    {
      MessageWriter out(platform::kInvalidFile, stderr);
      PutMessage(text, out);
    }
    std::fflush(stderr);
    return 1;
  }
  Append(logs.debugLock, logs.debugPath.c_str(), text, false);
  if (DiagLogCallback callback = g_DebugCallback) return callback(text);
  return 0;
}

// One message: formatted whole, the plate named once, written once.
int Emit(bool error, const char* format, va_list args) {
  std::string text;
  bool whole = true;
  try {
    text = FormatNarrowTextV(format, args);
    NamePlate(text);
  } catch (...) {
    whole = false;
  }
  if (whole) return Write(error, text.c_str());
  // Out of memory: the text and the path as far as the stack holds them.
  char cut[2048];
  const size_t n = FormatNarrowV(cut, 1024, format, args);
  const char* ends = std::strchr(format, '\0');
  if (n == 1023 && ends > format && ends[-1] == '\n') cut[n - 1] = '\n';
  NamePlateCut(cut, sizeof cut);
  return Write(error, cut);
}

}  // namespace

void InitDiagnosticLogs(const char* debugFileName, const char* errorFileName) {
  DiagLogs& logs = Logs();
  std::call_once(logs.once, [&] {
    logs.debugPath = Resolve(debugFileName);
    logs.errorPath = Resolve(errorFileName);
    Append(logs.errorLock, logs.errorPath.c_str(), "---------error log started----------------\n",
           true);
    Append(logs.debugLock, logs.debugPath.c_str(), "---------debug log started----------------\n",
           true);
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

DiagCauseScope::DiagCauseScope() : m_Previous(t_Cause) { t_Cause = this; }
DiagCauseScope::~DiagCauseScope() { t_Cause = m_Previous; }

void DiagCauseScope::Note(const char* text) {
  try {
    m_Last = text != nullptr ? text : "";
  } catch (...) {
    // Out of memory: the previous message stays the cause.
  }
}

std::string DiagCauseScope::Cause(const std::string& plate) const {
  std::string cause = m_Last;
  cause.resize(LineEndStart(cause.data(), cause.size()));
  for (const std::string& named : {" in " + plate, " " + plate}) {
    if (!plate.empty() && cause.size() > named.size() &&
        cause.compare(cause.size() - named.size(), named.size(), named) == 0) {
      cause.resize(cause.size() - named.size());
      break;
    }
  }
  return cause;
}

std::string DiagCauseScope::FailureText(const char* what, const std::string& plate) const {
  std::string text = std::string(what) + " " + plate;
  const std::string cause = Cause(plate);
  if (!cause.empty() && cause != what) text += ": " + cause;
  return text;
}

void NoteDiagCause(const char* text) {
  if (DiagCauseScope* scope = t_Cause) scope->Note(text);
}

DiagPlateScope::DiagPlateScope(const char* path) : m_Previous(t_Plate) { t_Plate = path; }
DiagPlateScope::~DiagPlateScope() { t_Plate = m_Previous; }

int ProgramLogErrorWriter(const char* text) { return LogPrintf(g_Log, "Error %s", text); }
int ProgramLogInfoWriter(const char* text) { return LogPrintf(g_Log, "Info: %s", text); }

const char* DebugLogPath() { return Logs().debugPath.c_str(); }
const char* ErrorLogPath() { return Logs().errorPath.c_str(); }
