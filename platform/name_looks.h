// Looks at names that a reading decides by without opening them: does the
// plate file a DCS master names exist, which members of a separation
// family stand beside a plate. What such a look found (a file, or nothing)
// is as much a part of the reading as the files it opened: a request that
// installs its NameLooks on its thread (RequestVersions) answers every look
// of that thread, so that absences too belong to the request's one moment.
// Without one, a look reads the name's status now.
//
// Threads: a NameLooks is installed on one thread and answers only looks
// made on that thread.
#pragma once

#include "platform/files.h"

namespace platform {

struct NameLook {
  FileIdentity identity;  // unknown: the name names nothing
  bool first = true;      // the first look of the reading at this name
};

class NameLooks {
 public:
  virtual ~NameLooks() = default;
  virtual NameLook Look(const char* path) = 0;
};

// Installs looks on this thread (null: none); returns the one installed
// before, for the caller to put back.
NameLooks* SetThreadNameLooks(NameLooks* looks);
NameLooks* ThreadNameLooks();

// A look at path (links followed) through this thread's NameLooks, else at
// the disk now.
NameLook LookAtName(const char* path);

// Whether two looks at a name found the same: both nothing, or one file
// (device and inode).
bool SameLook(const FileIdentity& a, const FileIdentity& b);

}  // namespace platform
