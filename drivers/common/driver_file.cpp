#include "drivers/common/driver_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace driverfiles {

void Report(DriverMessageCallback message, const char* format, ...) {
  if (message == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  message(text);
}

void CopyText(char* buffer, int size, const char* text) {
  if (buffer == nullptr || size <= 0) return;
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
}

bool PartFile::Open(const char* folder, const char* name, const char* extension,
                    DriverMessageCallback message) {
  Discard();
  if (folder == nullptr) folder = "";
  if (name == nullptr || name[0] == 0) {
    Report(message, "Output driver: no output name");
    return false;
  }
  size_t folderLength = std::strlen(folder);
  const char* separator = folderLength > 0 && folder[folderLength - 1] != '/' ? "/" : "";
  int length =
      snprintf(m_FinalPath, sizeof m_FinalPath, "%s%s%s%s", folder, separator, name, extension);
  if (length < 0 || length >= static_cast<int>(sizeof m_FinalPath)) {
    m_FinalPath[0] = 0;
    Report(message, "Output driver: output path too long");
    return false;
  }
  snprintf(m_TempPath, sizeof m_TempPath, "%s.XXXXXX", m_FinalPath);
  int fd = mkostemp(m_TempPath, O_CLOEXEC);
  if (fd < 0) {
    Report(message, "Output driver: cannot create %s: %s", m_FinalPath, std::strerror(errno));
    m_TempPath[0] = 0;
    return false;
  }
  // Permissions as a plain new file would get them (mkstemp makes 0600).
  mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  m_File = fdopen(fd, "wb");
  if (m_File == nullptr) {
    close(fd);
    unlink(m_TempPath);
    m_TempPath[0] = 0;
    Report(message, "Output driver: cannot open %s", m_FinalPath);
    return false;
  }
  return true;
}

bool PartFile::Commit(DriverMessageCallback message) {
  if (m_File == nullptr) return false;
  bool ok = fflush(m_File) == 0 && !ferror(m_File);
  ok = (fclose(m_File) == 0) && ok;
  m_File = nullptr;
  if (ok && rename(m_TempPath, m_FinalPath) == 0) {
    m_TempPath[0] = 0;
    return true;
  }
  Report(message, "Output driver: cannot write %s: %s", m_FinalPath, std::strerror(errno));
  unlink(m_TempPath);
  m_TempPath[0] = 0;
  return false;
}

void PartFile::Discard() {
  if (m_File != nullptr) {
    fclose(m_File);
    m_File = nullptr;
  }
  if (m_TempPath[0] != 0) {
    unlink(m_TempPath);
    m_TempPath[0] = 0;
  }
}

bool CheckEightBitImage(const DriverImageInfo& info, const char* driverName, int maxSide,
                        DriverMessageCallback message, int* components) {
  if (info.version != kDriverImageInfoVersion) {
    Report(message, "%s driver: image description version %d is not supported", driverName,
           info.version);
    return false;
  }
  if (info.dataMode == 1) {
    *components = 1;
  } else if (info.dataMode == 2 && info.interleave == 1) {
    *components = 3;
  } else {
    Report(message, "%s driver: data mode %d with interleave %d is not supported", driverName,
           info.dataMode, info.interleave);
    return false;
  }
  if (info.iWidth < 1 || info.height < 1 || info.iWidth > maxSide || info.height > maxSide) {
    Report(message, "%s driver: image size %dx%d is not supported", driverName, info.iWidth,
           info.height);
    return false;
  }
  if (static_cast<int64_t>(info.lineLen) < static_cast<int64_t>(info.iWidth) * *components) {
    Report(message, "%s driver: line of %d bytes is too short for %d pixels", driverName,
           info.lineLen, info.iWidth);
    return false;
  }
  return true;
}

int BandLines(DriverMessageCallback message, const char* driverName, const char* unit,
              const void* data, int byteCount, int lineLen, int written, int height) {
  if (data == nullptr || byteCount <= 0 || lineLen <= 0 || byteCount % lineLen != 0) {
    Report(message, "%s driver: %d bytes are not whole lines of %d bytes", driverName, byteCount,
           lineLen);
    return 0;
  }
  const int count = byteCount / lineLen;
  if (count > height - written) {
    Report(message, "%s driver: %d lines past the %s's %d lines", driverName, written + count, unit,
           height);
    return 0;
  }
  return count;
}

void FillDriverInfo(DriverInfo* info, const char* name, size_t dataSize, DRIVER_KINDS kinds,
                    uint16_t polarity) {
  if (info == nullptr) return;
  CopyText(info->name, sizeof info->name, name);
  info->dataSize = static_cast<uint16_t>(dataSize);
  info->kind0 = kinds.kind0;
  info->kind1 = kinds.kind1;
  info->kind2 = kinds.kind2;
  info->kind3 = kinds.kind3;
  info->kind4 = kinds.kind4;
  info->word30 = 1;
  info->word36 = 0;
  info->polarity = polarity;
  info->flags = 0x10B1;
}

int SeparationStartBeforeData(DriverMessageCallback message, const char* driverName, int separation,
                              int linesWritten) {
  if (linesWritten == 0) return 1;
  Report(message, "%s driver: separation %d started after image data", driverName, separation);
  return 0;
}

}  // namespace driverfiles
