// Diagnostic logs of the procedural modules (codecs, EPS reader): ErrorLog
// appends to stderr.txt and DebugLog to stdout.txt in the current folder,
// each message also handed to an optional callback. The files are opened
// for each message and never through a symbolic link planted in their place.
#pragma once

#include <atomic>
#include <string>

using DiagLogCallback = int (*)(const char* text);

// Callbacks installed once per process by the format log hooks. Written
// before other threads use the logs; read freely afterwards (atomic).
extern std::atomic<DiagLogCallback> g_DebugCallback;
extern std::atomic<DiagLogCallback> g_ErrorCallback;

// Once per process (later calls, also racing ones, do nothing): resolves
// both names against the current folder, then empties the error log and
// writes "---------error log started----------------\n" into it, then the
// same with "debug" into the debug log.
void InitDiagnosticLogs(const char* debugFileName, const char* errorFileName);

// printf-style, the whole text at any length (and the plate's path, see
// DiagPlateScope), no line end added: one call, one message, written at
// once (only when memory is out is it cut, its line end kept). Both start the
// logs ("stdout.txt", "stderr.txt") when not yet done, append the text to
// their file under that file's lock (its control characters escaped as in
// every log, its own final line end as it stands: log_text.h), then call
// their callback outside the lock and return its result. Without a callback DebugLog returns 0;
// ErrorLog writes the text to the process's standard error (there is no
// message box on this platform) and returns 1, the answer of a message box
// with an OK button.
int ErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While a DiagPlateScope lives, the diagnostic messages of its thread are
// about that plate: each one names it, " in <path>" before its final line
// end, unless its text names the path already (the EPS reader's own
// messages do). The codecs know no file; their lines in stderr.txt and in
// the program log would otherwise stand without the plate they are about.
// The path (UTF-8) must outlive the scope; scopes nest (the innermost
// counts). One thread only: the scope is the thread's.
class DiagPlateScope {
 public:
  explicit DiagPlateScope(const char* path);
  ~DiagPlateScope();
  DiagPlateScope(const DiagPlateScope&) = delete;
  DiagPlateScope& operator=(const DiagPlateScope&) = delete;

 private:
  const char* m_Previous;
};

// While a DiagCauseScope lives, the error messages of its thread are kept
// (the last one counts): ErrorLog's texts and the outside libraries' reports
// passed on by NoteDiagCause. A reader whose open or row read fails then
// says why in its failure text, not only in the logs. One thread only;
// scopes nest (the innermost keeps the messages).
class DiagCauseScope {
 public:
  DiagCauseScope();
  ~DiagCauseScope();
  DiagCauseScope(const DiagCauseScope&) = delete;
  DiagCauseScope& operator=(const DiagCauseScope&) = delete;

  // The last error message met in the scope, without its line end and
  // without the plate named at its end (" in <plate>" or " <plate>");
  // empty when none came.
  std::string Cause(const std::string& plate) const;
  // The failure text "<what> <plate>: <cause>", or "<what> <plate>" when no
  // cause came or the cause is what itself. The plate stands once.
  std::string FailureText(const char* what, const std::string& plate) const;
  // Records text as the scope's last message (called for every error message).
  void Note(const char* text);

 private:
  std::string m_Last;
  DiagCauseScope* m_Previous;
};

// Records text in the thread's DiagCauseScope, when one lives. ErrorLog
// does so for its own texts; the format log hooks for the reports of
// outside libraries, which reach the program log without ErrorLog.
void NoteDiagCause(const char* text);

// The callbacks that route the diagnostic logs into the program log: the
// line "Error %s" or "Info: %s" with the text; they return what LogPrintf
// returns. The format log hooks install them.
int ProgramLogErrorWriter(const char* text);
int ProgramLogInfoWriter(const char* text);

// The full paths in use (empty before InitDiagnosticLogs).
const char* DebugLogPath();
const char* ErrorLogPath();
