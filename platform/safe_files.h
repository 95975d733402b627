// File operations that guard against a link planted in a shared folder and
// against torn files: log files opened without following a final symbolic
// link, whole files read with a size limit, and files replaced atomically
// (a temporary file in the same folder, synced, then renamed over the old).
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace platform {

// Opens a file for appending, creating it when missing; empty = true also
// empties it. A symbolic link as the last part of the path is refused.
FileHandle OpenAppendNoFollow(const char* path, bool empty);

enum class ReadResult { kRead, kMissing, kTooLarge, kFailed };
// Reads the whole file into *data when it holds at most maxBytes bytes.
// Only a regular file is read (OpenFile's rule): anything else is kFailed
// with the code saying what it is.
ReadResult ReadWholeFile(const char* path, size_t maxBytes, std::string* data);

// Replaces the file's contents with data, or creates it. The new contents
// are written to a temporary file beside it and renamed over it, so readers
// see the old or the new file, never a mix. A symbolic link is written
// through (its target is replaced). The file keeps its permission bits; a
// new file gets 0666 less the process's umask. False on failure (LastError
// set), leaving the old file as it was.
bool ReplaceFileContents(const char* path, const void* data, size_t size);

}  // namespace platform
