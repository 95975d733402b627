/*
 * Implements the helpers shared by the output drivers: messages formatted for the callback,
 * bounded text copies, the image output file, and the checks of a description and of a band.
 * PartFile wraps a PendingFile. Open builds the final path and creates the pending file; the
 * driver writes through a stdio stream over a duplicate of its descriptor. Commit flushes and
 * closes that stream before Publish gives the file its final name. Discard, also run by the
 * destructor, drops both without naming anything.
 */
#include "drivers/common/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace driverfiles {

void Report(DriverMessageCallback message, const char* format, ...) {
  if (message == nullptr) return;
  // The whole text, at any length (it names output paths).
  va_list args;
  // The arguments are read twice, once to measure and once to format, so a copy is taken before
  // the first pass uses them up; a 300-character text gets a 301-byte buffer.
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative length (a format error) or zero leaves a one-byte buffer, so the callback still
  // gets an empty text.
  std::string text(length > 0 ? size_t(length) + 1 : 1, '\0');
  if (length > 0) vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  message(text.c_str());
}

void CopyText(char* buffer, int size, const char* text) {
  if (buffer == nullptr || size <= 0) return;
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // Cut to size - 1 bytes to leave room for the terminator: size 4 and "plate" give "pla".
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
  // Folder "out" with "plate" and ".jpg" gives "out/plate.jpg"; "out/" and "" get no extra slash.
  const char* separator = folderLength > 0 && folder[folderLength - 1] != '/' ? "/" : "";
  m_FinalPath = std::string(folder) + separator + name + extension;
  std::string reason;
  if (!m_Pending.Create(m_FinalPath.c_str(), &reason)) {
    Report(message, "Output driver: cannot create %s: %s", m_FinalPath.c_str(), reason.c_str());
    return false;
  }
  // The stream gets its own close-on-exec duplicate, so closing the stream in Commit leaves the
  // pending file's descriptor for Publish to seal.
  int fd = fcntl(m_Pending.Fd(), F_DUPFD_CLOEXEC, 0);
  m_File = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (m_File == nullptr) {
    int error = errno;
    if (fd >= 0) close(fd);
    m_Pending.Discard();
    Report(message, "Output driver: cannot open %s: %s", m_FinalPath.c_str(), std::strerror(error));
    return false;
  }
  return true;
}

std::string PartFile::WriteFailure(int error) const {
  if (m_File == nullptr || !ferror(m_File)) return std::string();
  return std::string(": ") + std::strerror(error != 0 ? error : EIO);
}

bool PartFile::Commit(DriverMessageCallback message) {
  if (m_File == nullptr) return false;
  int error = 0;
  errno = 0;
  // errno is cleared first, so a failure that sets none is reported as EIO; the first error found
  // is the one kept.
  if (fflush(m_File) != 0 || ferror(m_File)) error = errno != 0 ? errno : EIO;
  if (fclose(m_File) != 0 && error == 0) error = errno;
  // Cleared whatever fclose returned, since a stream may not be closed twice.
  m_File = nullptr;
  std::string reason;
  if (error == 0 && m_Pending.Publish(&reason)) return true;
  if (error != 0) reason = std::strerror(error);
  Report(message, "Output driver: cannot write %s: %s", m_FinalPath.c_str(), reason.c_str());
  // Removes the pending file after a write error; after a failed Publish it was discarded already,
  // and this does nothing more.
  m_Pending.Discard();
  return false;
}

void PartFile::Discard() {
  if (m_File != nullptr) {
    fclose(m_File);
    m_File = nullptr;
  }
  m_Pending.Discard();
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
  // The product is taken in 64 bits; an RGB image 1000 pixels wide needs lines of at least 3000
  // bytes.
  if (static_cast<int64_t>(info.lineLen) < static_cast<int64_t>(info.iWidth) * *components) {
    Report(message, "%s driver: line of %d bytes is too short for %d pixels", driverName,
           info.lineLen, info.iWidth);
    return false;
  }
  return true;
}

int BandLines(DriverMessageCallback message, const char* driverName, const char* unit,
              const void* data, int byteCount, int lineLen, int written, int height) {
  // The zero check comes before the modulo, which would otherwise divide by zero; 3000 bytes of
  // 1000-byte lines pass as 3 lines, and 2500 bytes are refused.
  if (data == nullptr || byteCount <= 0 || lineLen <= 0 || byteCount % lineLen != 0) {
    Report(message, "%s driver: %d bytes are not whole lines of %d bytes", driverName, byteCount,
           lineLen);
    return 0;
  }
  const int count = byteCount / lineLen;
  // Compared with the lines left: height 100 with 90 written refuses a 12-line band and reports
  // 102.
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
