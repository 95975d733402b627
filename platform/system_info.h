// What the library asks of the system about itself and its host: the file
// and code range of a loaded module, the computer name, symbols of loaded
// libraries, the local time, the temporary and system folders.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Full path (links resolved) of the module (shared library or program) that
// contains the given address; empty when it cannot be found.
std::string ModuleFilePath(const void* addressInModule);

// The lowest and highest address (end exclusive) of the executable segments
// of the module holding the given address; false when not found.
bool ModuleCodeRange(const void* addressInModule, uintptr_t* begin, uintptr_t* end);

// Host name, cut to size - 1 bytes and terminated; false (empty) on failure.
bool ComputerName(char* buffer, int size);

// Opens a shared library by absolute path (RTLD_NOW | RTLD_LOCAL); null on
// failure (a relative name is refused, so nothing is loaded from a search
// path or the current folder).
void* OpenLibrary(const char* absolutePath);
void CloseLibrary(void* library);
// The loader's text for the last failure.
std::string LibraryError();

// Address of an exported symbol of a library handle (as dlopen gives it), or
// null. A null library searches the global scope.
void* LookupSymbol(void* library, const char* name);

// Local time, as the Windows SYSTEMTIME record holds it.
struct LocalTimeParts {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
LocalTimeParts LocalTimeNow();

// Folder for temporary files ($TMPDIR or /tmp), ending in '/'.
std::string TempFolder();

// "The Windows folder": $VELQOR_SYSTEM_DIR when set, else /etc; no final '/'.
std::string SystemFolder();

// Creates a new empty file "<folder>/<prefix>XXXXXX" with a unique name and
// returns its path; empty on failure (LastError set).
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

// Current working folder (empty on failure).
std::string CurrentFolder();

// Value of an environment variable, or null.
const char* Environment(const char* name);

}  // namespace platform
