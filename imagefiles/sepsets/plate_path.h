// Plate and separation file names read from inside an image file (DCS 1.0
// plate comments, DCS 2.0 file plates, TIFF separation lists). Such a name
// is only ever looked up in the folder of the file that names it: a file from
// elsewhere must not make the service read (and show as a preview) any file
// it can reach. Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

// The folder part of path, up to and including its last '/' or '\' (empty
// when it has none).
std::u16string_view FolderOf(std::u16string_view path);

// True when name stays in the folder of masterPath: a bare file name (not
// "." or ".."), or a name whose folder part ('\' read as '/') is exactly the
// master's folder and whose file part is such a bare name. An empty name
// (no plate) stays too.
bool PlateNameStaysInFolder(const char16_t* masterPath, std::u16string_view name);

// Raises ERROR_STRING "Plate file name %s leads outside the folder of %s"
// (the name, the master path) unless PlateNameStaysInFolder.
void CheckPlateName(const char16_t* masterPath, std::u16string_view name);

// The path the plate is read from: the master's folder followed by the
// name's file part. Raises as CheckPlateName; empty for an empty name.
std::u16string PlatePathInFolder(const char16_t* masterPath, std::u16string_view name);
