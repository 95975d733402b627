// errno to Windows error numbers, and the per-thread last error.
#include "platform/os_errors.h"

#include <cerrno>

namespace platform {

namespace {
thread_local int t_lastError = 0;
}  // namespace

int WindowsCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENODEV:
    case ENXIO:
      return kErrorInvalidDrive;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case EIO:
      return kErrorGenFailure;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ERANGE:
      return kErrorInsufficientBuffer;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EILSEQ:
      return kErrorNoUnicodeTranslation;
    default:
      return kErrnoBase + err;
  }
}

int LastError() { return t_lastError; }

void SetLastError(int code) { t_lastError = code; }

int SetLastErrorFromErrno() {
  t_lastError = WindowsCodeFromErrno(errno);
  return t_lastError;
}

}  // namespace platform
