// The server class's plain file services: whole text files read and written
// for the Java side (GetFileData, PutFileData), the listing of image files
// below a folder (GetVelqor), and the folders these may touch.
//
// Every path comes from the Java caller and is confined (path_confinement.h)
// to the folders Velqor serves: HighresPath, AnnotationPath, CadPath and, for
// reading and listing only, the preview folder. Stateless; any thread may
// call these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ServerState;

// The folders whose files the Java side may read, write and list (UTF-8,
// empty settings left out).
std::vector<std::string> FileDataRoots(const ServerState& state);
// The folders the Java side may write into: the same without the preview
// folder, which lies inside the deployed web application (a page written
// there would be served, and run, by the application server).
std::vector<std::string> FileDataWriteRoots(const ServerState& state);

// The whole file as bytes, or nothing: a missing or empty file, a refused
// path, any read failure.
std::optional<std::string> readFileData(const std::vector<std::string>& roots,
                                        const std::string& path);

// The same for a path the caller has confined already.
std::optional<std::string> readConfinedFile(const std::string& confined);

// Creates (or empties) the file and writes data. Raises a standard exception
// on failure: the refused path, or the file's ERROR_OS (for example code 3
// "the path does not exist" when its folder is missing).
void writeFileData(const std::vector<std::string>& roots, const std::string& path,
                   const std::string& data);

// The files below folder whose names match pattern (* and ?, ignoring
// case): every entry of folder that matches is counted when it is a file and
// walked into, with the same pattern, when it is a folder (so only folders
// whose names match are entered). Entries are visited in name order;
// symbolic links are neither counted nor followed. The pattern must be one
// name (no separators, no ".."), else PATH_REFUSED.
int countImageFiles(const std::string& folder, const std::string& pattern);
// The same walk, handing each file's name relative to folder ("sub/a.tif")
// to take; stops handing out names after capacity files.
void listImageFiles(const std::string& folder, const std::string& pattern, int capacity,
                    const std::function<void(const std::string& relative)>& take);
