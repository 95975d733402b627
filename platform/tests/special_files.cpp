/*
 * Builds the non-regular files the open tests use, and a watchdog against opens that block on a
 * FIFO. MakeSpecialFiles creates each file and pairs it, along with /dev/null, with its refusal
 * code; FifosOf selects the FIFO entries for the watchdog. The watchdog thread waits until
 * destruction or the time limit, and only on timeout keeps opening the FIFOs' writing ends.
 */
#include "platform/tests/special_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/os_errors.h"

namespace specialfiles {

std::vector<SpecialFile> MakeSpecialFiles(const std::string& folder) {
  const std::string pipe = folder + "pipe.tif";
  const std::string link = folder + "pipe_link.tif";
  const std::string socketPath = folder + "socket.tif";
  const std::string sub = folder + "folder.tif";
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in void functions; a failure
  // is recorded and the list is still returned.
  EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_EQ(symlink(pipe.c_str(), link.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(mkdir(sub.c_str(), 0700), 0) << std::strerror(errno);
  // A socket file stays after its socket is closed.
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(s, 0) << std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(socketPath.size(), sizeof address.sun_path);
  // address was zeroed, so copying at most one byte less than sun_path keeps a terminator; the
  // size check above shows the path was not cut.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  if (s >= 0) close(s);
  return {
      {pipe, platform::kErrorIsFifo, "a FIFO (named pipe)", true},
      {link, platform::kErrorIsFifo, "a FIFO (named pipe)", true},
      {"/dev/null", platform::kErrorIsCharacterDevice, "a character device", false},
      {socketPath, platform::kErrorIsSocket, "a socket", false},
      {sub, platform::kErrorIsFolder, "a folder", false},
  };
}

std::vector<std::string> FifosOf(const std::vector<SpecialFile>& files) {
  std::vector<std::string> fifos;
  for (const SpecialFile& file : files)
    if (file.fifo) fifos.push_back(file.path);
  return fifos;
}

FifoWatchdog::FifoWatchdog(std::vector<std::string> fifos, int seconds)
    : m_Fifos(std::move(fifos)), m_Thread([this, seconds] { Run(seconds); }) {}

FifoWatchdog::~FifoWatchdog() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Setting m_Done under the lock means Run cannot miss it between its check and its wait.
    m_Done = true;
  }
  m_Changed.notify_all();
  m_Thread.join();
}

void FifoWatchdog::Run(int seconds) {
  std::unique_lock<std::mutex> lock(m_Lock);
  // wait_for with a predicate returns true when m_Done was set in time; nothing is opened and
  // Fired stays false.
  if (m_Changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Done; })) return;
  m_Fired.store(true);
  ADD_FAILURE() << "an open waited on a FIFO for " << seconds
                << " s; the watchdog opened its writing end";
  while (!m_Done) {
    // A writer that comes and goes: the waiting open returns and its first
    // read finds the end of the file.
    for (const std::string& fifo : m_Fifos) {
      // O_NONBLOCK makes this open fail at once when no reader is waiting, instead of blocking the
      // watchdog.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
    // Retries every 50 ms and wakes early for m_Done; the lock is released only during this wait.
    m_Changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_Done; });
  }
}

}  // namespace specialfiles
