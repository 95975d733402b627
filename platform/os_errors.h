// Operating-system error codes as the rest of the library sees them: Windows
// error numbers, so the message table keyed by those numbers holds on Linux.
// Every platform call that fails records its code here (per thread), the way
// GetLastError does; callers read it right after the failing call.
#pragma once

namespace platform {

// Windows error numbers the library names.
constexpr int kErrorSuccess = 0;
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorTooManyOpenFiles = 4;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorInvalidDrive = 15;
constexpr int kErrorNotSameDevice = 17;
constexpr int kErrorWriteProtect = 19;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorDiskFull = 112;
constexpr int kErrorInsufficientBuffer = 122;
constexpr int kErrorDirNotEmpty = 145;
constexpr int kErrorAlreadyExists = 183;
constexpr int kErrorFilenameTooLong = 206;
constexpr int kErrorNoUnicodeTranslation = 1113;
constexpr int kErrorLogonFailure = 1326;
constexpr int kErrorNoneMapped = 1332;
// errno values without a Windows counterpart become this base plus errno
// (the numbering Windows sockets use for the same values).
constexpr int kErrnoBase = 10000;
// Codes of this library for a path that names something other than a
// regular file (OpenFile refuses those). Windows has no numbers for them;
// they lie above every kErrnoBase + errno.
constexpr int kErrorIsFolder = 20001;
constexpr int kErrorIsFifo = 20002;
constexpr int kErrorIsCharacterDevice = 20003;
constexpr int kErrorIsBlockDevice = 20004;
constexpr int kErrorIsSocket = 20005;
constexpr int kErrorNotRegularFile = 20006;  // any other kind

// What a path names instead of a regular file, in one place for every text
// that says it (the catalogue's texts of the codes above, "%s" and these,
// and the log's lines about plates left out).
#define VQ_IS_FOLDER "is a folder, not a regular file"
#define VQ_IS_FIFO "is a FIFO (named pipe), not a regular file"
#define VQ_IS_CHARACTER_DEVICE "is a character device, not a regular file"
#define VQ_IS_BLOCK_DEVICE "is a block device, not a regular file"
#define VQ_IS_SOCKET "is a socket, not a regular file"
#define VQ_IS_NOT_REGULAR "is not a regular file"
// VQ_IS_FIFO for kErrorIsFifo, and so on; VQ_IS_NOT_REGULAR for
// kErrorNotRegularFile; null for any other code.
const char* NotRegularFileWords(int code);

// Maps an errno value to the Windows error number (0 stays 0).
int WindowsCodeFromErrno(int err);
// The system's own words for a code, in English whatever the locale: the
// description of the errno it was mapped from ("Invalid argument" for 87,
// "Illegal seek" for kErrnoBase + ESPIPE), of the first errno of the table
// where several map to one code. Null for a code no errno maps to. Any
// thread may call it; the text is static.
const char* SystemErrorText(int code);
// The system's own words for an errno value, in English whatever the locale
// ("Is a directory" for EISDIR); never null. Any thread may call it.
const char* ErrnoText(int err);

// The code recorded by the last failing platform call of this thread.
int LastError();
void SetLastError(int code);
// Records WindowsCodeFromErrno(errno) and returns it.
int SetLastErrorFromErrno();

}  // namespace platform
