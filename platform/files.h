// File and folder calls of the library: descriptors with 64-bit offsets,
// status, folder creation, deletion, renaming and the owner of a file.
// Failures return -1 or false and record a Windows error number
// (platform/os_errors.h). Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

// Opens an existing regular file: access 0 read, 1 write, 2 read and write.
// Links are followed. Anything else is refused at once with the code that
// says what it is (kErrorIsFifo, kErrorIsCharacterDevice, kErrorIsSocket,
// kErrorIsFolder, ...; see NotRegularFileError): the open itself never
// waits (O_NONBLOCK, cleared again on a regular file), and the kind is
// checked on the opened descriptor, so a file replaced by a FIFO between
// the look at the path and the open is refused too. Why: opening a FIFO
// blocks until someone writes to it, and the caller may hold locks others
// wait for; a device or socket is no file of ours either.
FileHandle OpenFile(const char* path, int access);
// 0 when the path names a regular file or cannot be looked at (the open
// reports that), else the code OpenFile refuses it with. Links followed.
int NotRegularFileError(const char* path);
// Tests: called by OpenFile between its look at the path and the open
// itself (so a test can put another file in its place); null for none.
void SetOpenFileTestHook(void (*hook)(const char* path));
// Creates a file, or empties an existing one, for reading and writing.
FileHandle CreateFile(const char* path);
// Reads up to size bytes (retrying interrupted calls); -1 on failure.
int64_t ReadFile(FileHandle file, void* buffer, size_t size);
// Writes all bytes unless the system fails; returns the count written, which
// is below size only on failure (LastError set).
int64_t WriteFile(FileHandle file, const void* data, size_t size);
// Releases the descriptor in every case; false when the system reported a
// failure (data may not have reached the disk).
bool CloseFile(FileHandle file);
bool FlushFile(FileHandle file);
// origin 0 start, 1 current, other end; returns the new position or -1.
int64_t SeekFile(FileHandle file, int64_t offset, int origin);

enum class PathKind { kNone, kFile, kFolder, kOther };
// Kind of the path (links followed); size in bytes when asked.
PathKind StatPath(const char* path, int64_t* size = nullptr);

// What tells the file a path names now from the one it named before: a
// file replaced under the same name (renamed over it) has another device or
// inode; one rewritten in place another size, modification or change time.
// A rewrite that keeps the size within one tick of the file system's clock
// (on most file systems the kernel's clock tick, a few milliseconds) looks
// unchanged.
struct FileIdentity {
  bool known = false;  // false: the path's status could not be read
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedSeconds = 0;  // the inode's change time (ctime)
  int64_t changedNanoseconds = 0;
  uint64_t links = 0;
  PathKind kind = PathKind::kNone;  // a regular file, a folder or another kind
  // The code OpenFile refuses it with (kErrorIsFifo, ...; see
  // NotRegularFileWords); 0 for a regular file.
  int refusal = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Whether the data of one open file may have changed between two of its
// identities: another size or modification time, or another change time (a
// write whose modification time was set back), unless the file has no link
// left now (it was renamed over or deleted: nothing writes it through a
// name any more). A change time moved by a touch, chmod, new hard link or
// rename of the file itself counts as a change too: that cannot be told
// from a write that set its times back. Unknown identities count as changed.
bool DataChanged(const FileIdentity& was, const FileIdentity& now);
// The identity of the file at path (links followed); unknown when its
// status cannot be read. Leaves the last error alone.
FileIdentity IdentifyFile(const char* path);
// The identity of the file an open descriptor reads (fstat): that file,
// whatever its path names by now. Unknown when its status cannot be read.
FileIdentity IdentifyOpenFile(FileHandle file);
// Whether two identities are of one file (device and inode), whatever its
// data did meanwhile.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}
// The name of an open descriptor, "/proc/self/fd/N": opening it opens that
// very file again (even when it was renamed over or deleted since) for as
// long as the descriptor stays open.
std::string OpenFileName(FileHandle file);

// Makes one folder. An existing folder counts as success; an existing file
// of that name fails with kErrorAlreadyExists.
bool MakeFolder(const char* path);
bool DeleteFile(const char* path);
bool RemoveFolder(const char* path);
// Renames, replacing an existing target.
bool RenamePath(const char* from, const char* to);

enum class OwnerResult {
  kFound,        // user filled
  kNoFile,       // the file's status could not be read
  kNoAccount,    // no account is mapped to the owner id
  kLookupFailed  // the account database could not be read
};
OwnerResult FileOwner(const char* path, std::string* user);

}  // namespace platform
