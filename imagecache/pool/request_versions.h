// RequestVersions: one request reads one version of each file it names.
//
// A request looks its files up in the pool more than once: once to measure
// the set (sizes, channels, a fitted area), again to place and read it, and
// again for XMP, CAD data or a second pass with the film distortion. When a
// file is replaced on disk between two of those lookups, the later one
// would find the newer file, and the reply would combine the size of one
// version with the pixels of another.
//
// While a RequestVersions lives on a thread, every selection of the pool on
// that thread goes through it: the first selection of a path records the
// file it took (its identity) and keeps a user reference of its entry, so
// that the entry outlives its retirement by other threads; every later
// selection of that file on this thread is pinned to that version
// (ImageFilePool::selectImageFile with sameFile). A pinned selection that
// would have to open the file again after it changed fails with "Image file
// ... changed while it was read".
//
// A file is one file whatever its spelling: "v.tif", "./v.tif",
// "sub/../v.tif", a link to it and another hard link all pin to the version
// the first of them found. A later name is taken for a recorded file when
// it is a spelling recorded already, when it names the same directory entry
// (its folder resolved, plus its last part: so a link that was retargeted
// meanwhile is still the name recorded), when it resolves (links, "." and
// "..") to the path a recorded name resolved to, or when it names the same
// file (device and inode) now.
//
// Before a request answers success it calls CheckUnchanged: every file it
// recorded is looked at once more through the reader's open descriptor
// (size, modification and change times). A file written in place since it
// was opened fails the request with "Image file ... changed while it was
// read", and its entry is retired so that the next request opens it anew.
//
// Scopes nest: one opened on a thread that has one already does nothing, so
// the outermost scope (the request) decides. A scope is a local of the
// request's function on one thread; it must end before the pools it
// recorded entries of are destroyed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imagecache/pool/image_file_pool.h"
#include "platform/files.h"

class RequestVersions {
 public:
  RequestVersions();
  ~RequestVersions();
  RequestVersions(const RequestVersions&) = delete;
  RequestVersions& operator=(const RequestVersions&) = delete;

  // Checks the files of this thread's scope (static, so that a step deep in
  // a request, such as an export about to put its files in place, can check
  // too): throws ERROR_STRING "Image file %s changed while it was read" for
  // the first one whose data changed since it was opened, after retiring its
  // entry. Does nothing without a scope.
  static void CheckUnchanged();

  // The version recorded by this thread's scope for the file path names
  // (in any spelling); null without a scope or before the file's first
  // selection in it.
  static const platform::FileIdentity* Recorded(std::u16string_view path);
  // Records the entry's file as selected by name, holding a user reference
  // of the entry until the scope ends; a file recorded already only learns
  // the new spelling. Does nothing without a scope or for an entry whose
  // identity is unknown.
  static void Record(ImageFilePool& pool, ImageFileEntry* entry, std::u16string_view name);

 private:
  struct File {
    std::vector<std::u16string> names;    // the spellings selected
    std::vector<std::string> entryNames;  // the directory entries they name
    std::string resolved;                 // the first name resolved; "" when it could not be
    platform::FileIdentity identity;
    EntryRef entry;
  };
  std::vector<File> m_Files;
  bool m_Active = false;
};
