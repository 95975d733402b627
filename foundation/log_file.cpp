// The program log. A line is written whole at any length; the heap is used
// only to format a text, and when it fails the text is written as far as a
// stack buffer holds it: the allocation-failure handler writes to the log
// when memory is exhausted.
#include "foundation/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/file_system.h"
#include "foundation/library_init.h"
#include "foundation/log_text.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"
#include "platform/os_errors.h"
#include "platform/threads.h"
#include "platform/ticks.h"

namespace {

// Storage of the program log: constant-initialised (the object exists, closed,
// before any code of the process runs, so it comes first and every object whose
// construction or destruction writes to it finds it) and never destroyed.
union PROGRAM_LOG_STORAGE {
  constexpr PROGRAM_LOG_STORAGE() : log() {}
  ~PROGRAM_LOG_STORAGE() {}
  LOG_FILE log;
};
constinit PROGRAM_LOG_STORAGE s_ProgramLog;

// Gathers the pieces of one line on the stack and writes them in few
// writes (one for the usual formatted line).
class LineWriter final : public BUFFERED_LOG_SINK {
 public:
  explicit LineWriter(DISK_FILE& file) : m_File(file) {}
  ~LineWriter() { Flush(); }

 private:
  void Write(const char* bytes, size_t count) override { m_File.Write(bytes, count); }
  DISK_FILE& m_File;
};

}  // namespace

LOG_FILE& g_Log = s_ProgramLog.log;

LOG_FILE::~LOG_FILE() { delete m_FileName; }

std::string& LOG_FILE::Name() {
  if (m_FileName == nullptr) m_FileName = new std::string;
  return *m_FileName;
}

void LOG_FILE::SetFileName(const char* path) {
  SCOPED_LOCK lock(m_Lock);
  Name() = path != nullptr ? path : "";
}

void LOG_FILE::SetTickSource(TickSource source) { m_Ticks.store(source); }

void LOG_FILE::Start() {
  SCOPED_LOCK lock(m_Lock);
  try {
    m_Open.store(false, std::memory_order_release);
    m_File.Close();
  } catch (...) {
  }
  try {
    std::string& fileName = Name();
    if (fileName.empty()) {
      // The module's name with the extension of its file name replaced.
      std::string name = VelqorModuleFileName();
      if (name.empty()) return;
      const size_t slash = name.rfind('/');
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
      fileName = name + ".log";
    }
    if (!m_File.Create(fileName.c_str(), false)) {
      // Create leaves errno as the failed open set it.
      WarnOnce("cannot write the program log", platform::ErrnoText(errno));
      return;
    }
    m_ByteCount = 0;
    m_NextFlush = 0;
    TickSource ticks = m_Ticks.load();
    m_StartTick = ticks != nullptr ? ticks() : platform::MonotonicTicks();
    m_Open.store(true, std::memory_order_release);
  } catch (...) {
    return;
  }
  WriteA("Start log");
}

void LOG_FILE::WriteA(const char* text) {
  if (!m_Open.load(std::memory_order_acquire)) return;  // dropped, no lock taken
  try {
    SCOPED_LOCK lock(m_Lock);
    WriteLocked(text != nullptr ? text : "");
  } catch (...) {
    // The log never raises.
  }
}

void LOG_FILE::WriteLocked(const char* text) {
  if (!m_Open.load(std::memory_order_relaxed) || !m_File.IsOpen()) return;
  TickSource ticks = m_Ticks.load();
  uint32_t now = ticks != nullptr ? ticks() : platform::MonotonicTicks();
  char prefix[48];
  int prefixLength =
      std::snprintf(prefix, sizeof prefix, "%6d %x: ", static_cast<int>(now - m_StartTick),
                    platform::CurrentThreadId());
  if (prefixLength < 0) prefixLength = 0;
  // The text as one line: its own final line end (the codecs' and the
  // outside libraries' texts end with LF) is replaced by CR LF, every other
  // control character is written escaped (log_text.h), so that no name in
  // a text can end the line or begin another. Gathered on the stack and
  // written in few pieces.
  LineWriter out(m_File);
  out.Put(prefix, static_cast<size_t>(prefixLength));
  const size_t written = PutLogText(text, LogTextBody(text, std::strlen(text)), out);
  out.Put("\r\n", 2);
  out.Flush();
  int64_t count = static_cast<int64_t>(m_ByteCount) + prefixLength + static_cast<int64_t>(written);
  m_ByteCount = count > INT32_MAX ? INT32_MAX : static_cast<int>(count);

  if (m_ByteCount > kSwapSize) Swap();
  if (m_NextFlush < m_ByteCount) {
    m_NextFlush += kFlushInterval;
    m_File.Flush();
  }
}

void LOG_FILE::Swap() {
  // Runs under the log lock, so writers wait for the new file rather than
  // finding the log closed and dropping their lines. A failure leaves the
  // log closed.
  try {
    m_File.Write("Log swap\r\n", 10);
    m_File.Close();
    std::string& fileName = Name();
    if (fileName.empty()) {  // no name: the log cannot be reopened
      m_Open.store(false, std::memory_order_release);
      return;
    }
    std::string previous = fileName;
    previous.back() = '2';  // Velqor.log -> Velqor.lo2
    try {
      DeleteFileChecked(previous.c_str(), true);
    } catch (...) {
      // A missing previous part is no error.
    }
    RenameFileChecked(fileName.c_str(), previous.c_str(), true);
    m_File.Create(fileName.c_str(), true);
  } catch (const std::exception& error) {
    m_Open.store(false, std::memory_order_release);
    WarnOnce("cannot go on with the program log", error.what());
    throw;
  } catch (...) {
    m_Open.store(false, std::memory_order_release);
    WarnOnce("cannot go on with the program log", "Unknown error occurred");
    throw;
  }
  m_ByteCount = 0;
  m_NextFlush = 0;
  WriteLocked("Restart log");
}

void LOG_FILE::WarnOnce(const char* what, const char* reason) {
  if (m_Warned) return;
  m_Warned = true;
  std::fprintf(stderr, "Velqor: %s %s (%s); the library runs on without a log\n", what,
               Name().c_str(), reason);
  std::fflush(stderr);
}

void LOG_FILE::WriteW(const char16_t* text) {
  if (!m_Open.load(std::memory_order_acquire)) return;
  const char16_t* wide = text != nullptr ? text : u"";
  try {
    WriteA(WideToAnsi(wide).c_str());
    return;
  } catch (...) {
  }
  // Out of memory: as much of the text as the stack holds.
  char narrow[512];
  narrow[0] = '\0';
  try {
    WideToCodePage(narrow, wide, sizeof narrow, CP_ACP, false);
  } catch (...) {
    narrow[0] = '\0';
  }
  WriteA(narrow);
}

void LOG_FILE::Flush() {
  if (!m_Open.load(std::memory_order_acquire)) return;
  try {
    SCOPED_LOCK lock(m_Lock);
    if (m_File.IsOpen()) m_File.Flush();
  } catch (...) {
  }
}

int LOG_FILE::Close() {
  WriteA("Close Log\n");
  SCOPED_LOCK lock(m_Lock);
  m_Open.store(false, std::memory_order_release);
  try {
    m_File.Close();
  } catch (...) {
  }
  return 0;
}

int LogPrintf(TEXT_OUTPUT& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string whole;
  bool done = false;
  try {
    whole = FormatNarrowTextV(format, args);
    done = true;
  } catch (...) {
  }
  if (done) {
    va_end(args);
    out.WriteA(whole.c_str());
    return static_cast<int>(whole.size());
  }
  // Out of memory: as much of the text as the stack holds.
  char text[512];
  size_t length = FormatNarrowV(text, sizeof text, format, args);
  va_end(args);
  out.WriteA(text);
  return static_cast<int>(length);
}

int LogPrintfW(TEXT_OUTPUT& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text;
  try {
    text = FormatWideText(format, args);
  } catch (...) {
    text.clear();
  }
  va_end(args);
  out.WriteW(text.c_str());
  return static_cast<int>(text.size());
}

void LogException(const std::exception& error) {
  const char* text = nullptr;
  try {
    text = error.what();
  } catch (...) {
  }
  g_Log.WriteA(text != nullptr ? text : "");
}

void LogUnknownException() { g_Log.WriteA("Unknown error occurred"); }
