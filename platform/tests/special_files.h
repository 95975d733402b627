// Files that are not regular files, for the tests of the rule that only
// regular files are opened (platform::OpenFile, the image opener, the
// image-file pool): a FIFO, a symbolic link to it, a bound Unix socket, a
// folder and /dev/null, each with the code and the words its refusal
// carries; and a watchdog that keeps a test whose open waits on a FIFO
// from hanging for ever.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace specialfiles {

struct SpecialFile {
  std::string path;
  int code;          // what OpenFile records (platform::kErrorIs...)
  const char* what;  // as the refusal names it: "a FIFO (named pipe)"
  bool fifo;         // opening it for reading waits for a writer
  // The refusal's text: "<path> is <what>, not a regular file".
  std::string Message() const { return path + " is " + what + ", not a regular file"; }
};

// Makes them in folder (ending in '/'): "pipe.tif" (a FIFO nobody writes
// to), "pipe_link.tif" (a link to it), "socket.tif", "folder.tif"; and
// /dev/null. Fails the calling test when one cannot be made.
std::vector<SpecialFile> MakeSpecialFiles(const std::string& folder);

// The FIFOs among them.
std::vector<std::string> FifosOf(const std::vector<SpecialFile>& files);

// While it lives, nothing happens unless the scope is still alive after
// `seconds`: then it opens the writing end of each FIFO (again and again
// until the scope ends), so that an open waiting on one returns, and
// Fired() says so. Tests fail on Fired(); the limit is no measure of speed,
// only the point where a wait is taken to be for ever.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::vector<std::string> fifos, int seconds = 20);
  ~FifoWatchdog();
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  bool Fired() const { return m_Fired.load(); }

 private:
  void Run(int seconds);
  std::vector<std::string> m_Fifos;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_Done = false;
  std::atomic<bool> m_Fired{false};
  std::thread m_Thread;
};

}  // namespace specialfiles
