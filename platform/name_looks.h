// Looks at names that a reading decides by without opening them: does the
// plate file a DCS master names exist, which members of a separation
// family stand beside a plate (a look at each name, or a listing of the
// folder for the names that match a pattern). What such a look found (a file, or nothing)
// is as much a part of the reading as the files it opened: a request that
// installs its NameLooks on its thread (RequestVersions) answers every look
// of that thread, so that absences too belong to the request's one moment.
// Without one, a look reads the name's status now.
//
// Threads: a NameLooks is installed on one thread and answers only looks
// made on that thread.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder_listing.h"

namespace platform {

struct NameLook {
  FileIdentity identity;  // unknown: the name names nothing
  bool first = true;      // the first look of the reading at this name
};

// What a listing found: the names (without their folder) of the entries
// of the pattern's folder that match its last part (see ListFolder) and
// that its filter keeps, of every kind, sorted by their bytes.
struct NameListing {
  std::vector<std::string> names;
  bool first = true;  // the first listing of the reading with this pattern
};

class NameLooks {
 public:
  virtual ~NameLooks() = default;
  virtual NameLook Look(const char* path) = 0;
  // A listing is known by its pattern and its filter's key.
  virtual NameListing List(const char* pattern, const NameFilter& filter) = 0;
  // True the first time the reading notes this text (a name left out of
  // the reading, so that it is logged once per reading).
  virtual bool Note(const char* text) = 0;
};

// Installs looks on this thread (null: none); returns the one installed
// before, for the caller to put back.
NameLooks* SetThreadNameLooks(NameLooks* looks);
NameLooks* ThreadNameLooks();

// A look at path (links followed) through this thread's NameLooks, else at
// the disk now.
NameLook LookAtName(const char* path);

// A listing of the folder for the names that match pattern and that the
// filter keeps, through this thread's NameLooks, else of the folder now.
NameListing ListNames(const char* pattern, const NameFilter& filter = {});
// The listing of the folder now (no NameLooks asked): ListFolder, which
// reads the folder only when it changed since it was last listed.
std::vector<std::string> ListNamesNow(const char* pattern, const NameFilter& filter = {});

// Whether the text is noted for the first time in this thread's reading
// (always true without a NameLooks).
bool FirstNote(const char* text);

// Whether two looks at a name found the same: both nothing, or one file
// (device and inode).
bool SameLook(const FileIdentity& a, const FileIdentity& b);

}  // namespace platform
