// The program log: one text file per process beside the library (Velqor.log
// beside libVelqor.so), into which every part of the library writes free-text
// lines. Each line is "<ms since start, 6 columns> <thread id in hex>: text"
// ended with CR LF: one text is one line, its own final line end (CR LF, LF
// or CR) replaced by CR LF and every other control character written escaped
// ("\n", "\r", "\x1b", a backslash doubled; log_text.h), whatever a name in
// it holds. Lines of different threads never mix. Above 650000 bytes the file
// ends with the line "Log swap", is moved to Velqor.lo2 and started anew.
// Writing never raises: while the log is closed (before Start, after Close,
// or after a failure) lines are dropped. The first time a log object cannot
// create its file, or stops after a failed swap, it says so once on the
// process's standard error, naming the file and the reason: otherwise a
// library beside a log it may not write would run without any record and
// without a word.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/disk_file.h"
#include "foundation/locks.h"
#include "foundation/text_output.h"

class LOG_FILE : public TEXT_OUTPUT {
 public:
  // Bytes of prefixes and texts (line ends not counted) after which the
  // file is swapped, and the flush interval.
  static constexpr int kSwapSize = 650000;
  static constexpr int kFlushInterval = 2048;

  LOG_FILE() = default;
  ~LOG_FILE() override;
  LOG_FILE(const LOG_FILE&) = delete;
  LOG_FILE& operator=(const LOG_FILE&) = delete;

  // Writes the line "Close Log\n" and closes the file.
  int Close() override;
  // Flushes the file to disk (fdatasync) under the log lock.
  void Flush() override;
  // Converts to the ANSI code page (whole) and writes the line.
  void WriteW(const char16_t* text) override;
  // Writes one line (see the top of this file).
  void WriteA(const char* text) override;
  void WriteLineW(const char16_t* text) override { WriteW(text); }
  void WriteLineA(const char* text) override { WriteA(text); }

  // (Re)creates the file, restarts the clock and writes "Start log"; on any
  // failure the log stays closed.
  void Start();

  // The file Start creates. Empty (the default): the module's name with its
  // extension replaced by ".log". Whole at any length.
  void SetFileName(const char* path);
  // The file name in use (empty before the first Start without a set name).
  const char* FileName() const VQ_NO_THREAD_SAFETY_ANALYSIS {
    return m_FileName != nullptr ? m_FileName->c_str() : "";
  }
  bool IsOpen() const { return m_Open.load(std::memory_order_acquire); }

  // The millisecond clock of the prefixes (tests inject their own).
  using TickSource = uint32_t (*)();
  void SetTickSource(TickSource source);

 private:
  void WriteLocked(const char* text) VQ_REQUIRES(m_Lock);
  void Swap() VQ_REQUIRES(m_Lock);
  // Writes "Velqor: <what> <file> (<reason>); ..." to stderr, the first time
  // only.
  void WarnOnce(const char* what, const char* reason) VQ_REQUIRES(m_Lock);

  CRIT_SECTION m_Lock;  // the log lock (re-entrant; held across a swap)
  DISK_FILE m_File VQ_GUARDED_BY(m_Lock);
  int m_ByteCount VQ_GUARDED_BY(m_Lock) = 0;
  int m_NextFlush VQ_GUARDED_BY(m_Lock) = 0;
  uint32_t m_StartTick VQ_GUARDED_BY(m_Lock) = 0;
  // The file's name, of any length; made at its first use (a pointer, so
  // that the program log is still constant-initialised).
  std::string& Name() VQ_REQUIRES(m_Lock);
  std::string* m_FileName VQ_GUARDED_BY(m_Lock) = nullptr;
  bool m_Warned VQ_GUARDED_BY(m_Lock) = false;
  std::atomic<TickSource> m_Ticks{nullptr};
  // Read without the lock so that a closed log drops lines at once.
  std::atomic<bool> m_Open{false};
};

// The program log. Built at load, closed; never destroyed, so threads still
// running at process exit may write to it safely (their lines are dropped
// once it is closed).
extern LOG_FILE& g_Log;

// Formats the whole text (any length; cut at 511 bytes only when memory is
// out) and writes it with out.WriteA; returns the bytes written.
int LogPrintf(TEXT_OUTPUT& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats the whole text (wide printf rules, wide_format.h) and writes it
// with out.WriteW; returns the number of units written.
int LogPrintfW(TEXT_OUTPUT& out, const char16_t* format, ...);

// The catch-clause helpers: the exception's what() as one line of the
// program log, or "Unknown error occurred".
void LogException(const std::exception& error);
void LogUnknownException();
