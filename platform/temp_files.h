// New uniquely named files beside a target, for saves that write a whole
// file and then rename it over the old one. Failures record a Windows error
// number (platform/os_errors.h).
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// Creates a new file "<target>.<unique>.tmp" in target's folder, open for
// writing, with target's permission bits when target exists (else the
// usual ones for new files). Returns the handle and sets *path, or returns
// kInvalidFile.
FileHandle CreateFileBeside(const char* target, std::string* path);

// Flushes the folder that holds path, so that a rename in it is on disk.
bool SyncFolderOf(const char* path);

}  // namespace platform
