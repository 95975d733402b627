/*
 * Counts down the steps of an export and ends the process by SIGKILL at the chosen one. It does
 * this by defining the name-changing and byte-changing calls under their C names, exported, so
 * that every caller in the process reaches them, the driver it loads included. Each one counts a
 * step and then makes the system call itself.
 */
#include "service/analysis/tests/export_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_Left{0};  // steps until the end; 0: not counting

void Step() {
  // The count goes down only while it is above 0. Only the call that takes it from 1 to 0 raises,
  // and a count left at 0 stops counting.
  if (g_Left.load() > 0 && g_Left.fetch_sub(1) == 1) raise(SIGKILL);
}

}  // namespace

void EndAtStep(int step) { g_Left.store(step); }

#define STEP_CALL extern "C" __attribute__((visibility("default")))

STEP_CALL int linkat(int fromFolder, const char* from, int toFolder, const char* to,
                     int flags) noexcept {
  Step();
  // The syscall goes straight to the kernel because calling linkat here would reach this same
  // definition again.
  return int(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

STEP_CALL int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  Step();
  // renameat2 with flags 0 acts as plain renameat.
  return int(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

STEP_CALL int rename(const char* from, const char* to) noexcept {
  Step();
  return int(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

STEP_CALL int unlinkat(int folder, const char* name, int flags) noexcept {
  Step();
  return int(syscall(SYS_unlinkat, folder, name, flags));
}

STEP_CALL int unlink(const char* name) noexcept {
  Step();
  return int(syscall(SYS_unlinkat, AT_FDCWD, name, 0));
}

STEP_CALL ssize_t pwrite(int file, const void* data, size_t count, off_t at) {
  Step();
  return ssize_t(syscall(SYS_pwrite64, file, data, count, at));
}

STEP_CALL int ftruncate(int file, off_t length) noexcept {
  Step();
  return int(syscall(SYS_ftruncate, file, length));
}
