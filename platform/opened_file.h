// OpenedFile: an image file opened once, for the whole life of its reader.
// The descriptor is opened as OpenFile opens (never waits, regular files
// only, the kind read from the descriptor) and stays open; the file's
// identity is read from it (fstat), never from the path. Everything that
// reads the file opens Name() ("/proc/self/fd/N"), which names exactly this
// file while it is open, so no later open can find another file that was
// renamed over the path meanwhile.
//
// Owned through shared pointers by the reader(s) made over it; any thread
// may call its const members.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

class OpenedFile {
 public:
  // Opens path; null with the last error set (OpenFile's codes) when it
  // cannot.
  static std::shared_ptr<OpenedFile> Open(const char* path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  FileHandle Handle() const { return m_Handle; }
  // As the descriptor gave it right after the open.
  const FileIdentity& Identity() const { return m_Identity; }
  // The name that opens this very file.
  const std::string& Name() const { return m_Name; }

 private:
  OpenedFile(FileHandle handle, const FileIdentity& identity);
  const FileHandle m_Handle;
  const FileIdentity m_Identity;
  const std::string m_Name;
};

// While one lives on a thread, OpenedFile::Open of its path on that thread
// opens the given file again (a descriptor of its own, opened through the
// file's Name(), so its offset is its own) instead of whatever the path names
// now, and gives it that file's identity: a file placed a second time is the
// very file the first placement read, whatever its name did meanwhile. The
// file must stay open while this lives. Not nested.
class OpenAgain {
 public:
  OpenAgain(const char* path, const OpenedFile& file);
  ~OpenAgain();
  OpenAgain(const OpenAgain&) = delete;
  OpenAgain& operator=(const OpenAgain&) = delete;
};

}  // namespace platform
