#include "platform/opened_file.h"

#include "platform/os_errors.h"

namespace platform {

std::shared_ptr<OpenedFile> OpenedFile::Open(const char* path) {
  const FileHandle handle = OpenFile(path != nullptr ? path : "", 0);
  if (handle == kInvalidFile) return nullptr;
  const FileIdentity identity = IdentifyOpenFile(handle);
  if (!identity.known) {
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
