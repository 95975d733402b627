/*
 * Opens a file once as an OpenedFile whose identity is read from the open descriptor. While an
 * OpenAgain lives on the same thread, a later Open of its path reopens the earlier file through
 * its Name(). The thread-local Again record holds that path and file until the OpenAgain is
 * destroyed.
 */
#include "platform/opened_file.h"

#include <cstring>

#include "platform/os_errors.h"

namespace platform {

namespace {

// The file an OpenAgain on this thread opens again, and its path.
struct Again {
  const char* path = nullptr;
  const OpenedFile* file = nullptr;
};
thread_local Again t_Again;

}  // namespace

OpenAgain::OpenAgain(const char* path, const OpenedFile& file) { t_Again = Again{path, &file}; }

OpenAgain::~OpenAgain() { t_Again = Again(); }

std::shared_ptr<OpenedFile> OpenedFile::Open(const char* path) {
  if (path == nullptr) path = "";
  // The path's text is compared, so only the exact same string reopens the earlier file.
  const bool again = t_Again.file != nullptr && std::strcmp(t_Again.path, path) == 0;
  const FileHandle handle = OpenFile(again ? t_Again.file->Name().c_str() : path, 0);
  if (handle == kInvalidFile) return nullptr;
  const FileIdentity identity = again ? t_Again.file->Identity() : IdentifyOpenFile(handle);
  if (!identity.known) {
    // The code is kept and set again after CloseFile, so the close cannot replace the error the
    // caller reads.
    const int code = SetLastErrorFromErrno();
    CloseFile(handle);
    SetLastError(code);
    return nullptr;
  }
  return std::shared_ptr<OpenedFile>(new OpenedFile(handle, identity));
}

OpenedFile::OpenedFile(FileHandle handle, const FileIdentity& identity)
    : m_Handle(handle), m_Identity(identity), m_Name(OpenFileName(handle)) {}

OpenedFile::~OpenedFile() { CloseFile(m_Handle); }

}  // namespace platform
