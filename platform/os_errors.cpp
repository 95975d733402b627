// errno to Windows error numbers, the system's words for them, and the
// per-thread last error.
#include "platform/os_errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

thread_local int t_lastError = 0;

// errno values with a Windows number. The first row of a number gives the
// errno whose words describe it.
constexpr struct {
  int err;
  int code;
} kErrnoCodes[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {ENODEV, kErrorInvalidDrive},
    {ENXIO, kErrorInvalidDrive},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    {EIO, kErrorGenFailure},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {ERANGE, kErrorInsufficientBuffer},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EILSEQ, kErrorNoUnicodeTranslation},
};

}  // namespace

int WindowsCodeFromErrno(int err) {
  for (const auto& row : kErrnoCodes)
    if (row.err == err) return row.code;
  return kErrnoBase + err;
}

const char* SystemErrorText(int code) {
  // strerrordesc_np: the untranslated text (strerror follows LC_MESSAGES and
  // may share a buffer between threads for unknown numbers).
  for (const auto& row : kErrnoCodes)
    if (row.code == code) return strerrordesc_np(row.err);
  if (code > kErrnoBase && code < kErrorIsFolder) return strerrordesc_np(code - kErrnoBase);
  return nullptr;
}

const char* NotRegularFileWords(int code) {
  switch (code) {
    case kErrorIsFolder:
      return VQ_IS_FOLDER;
    case kErrorIsFifo:
      return VQ_IS_FIFO;
    case kErrorIsCharacterDevice:
      return VQ_IS_CHARACTER_DEVICE;
    case kErrorIsBlockDevice:
      return VQ_IS_BLOCK_DEVICE;
    case kErrorIsSocket:
      return VQ_IS_SOCKET;
    case kErrorNotRegularFile:
      return VQ_IS_NOT_REGULAR;
    default:
      return nullptr;
  }
}

const char* ErrnoText(int err) {
  const char* text = strerrordesc_np(err);
  return text != nullptr ? text : "Unknown error";
}

int LastError() { return t_lastError; }

void SetLastError(int code) { t_lastError = code; }

int SetLastErrorFromErrno() {
  t_lastError = WindowsCodeFromErrno(errno);
  return t_lastError;
}

}  // namespace platform
