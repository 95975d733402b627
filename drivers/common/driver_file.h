// Helpers shared by the output driver plug-ins: the output file of one image,
// given its final name only when the image is complete (pending_file.h), so
// an image that fails or is given up leaves no file; messages to Velqor's
// log; checks of the image description; the
// entry-point steps every driver takes alike (its description, its data in
// Velqor's buffer, the separation start of a one-separation image).
//
// Each PartFile belongs to one image (one thread at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/common/pending_file.h"
#include "drivers/driver_abi.h"

namespace driverfiles {

// printf-style message through Velqor's callback (nothing without one).
void Report(DriverMessageCallback message, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The file an image is written to.
class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { Discard(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Final path = folder (a '/' added when missing and the folder is not
  // empty) + name + extension; the pending file that becomes it is created
  // for writing. False (reported with the system's reason) when the file
  // cannot be created (a path longer than the system takes among them).
  bool Open(const char* folder, const char* name, const char* extension,
            DriverMessageCallback message);
  FILE* Stream() const { return m_File; }
  // ": <the system's reason>" when a write to the stream has failed (error
  // is the errno of that moment), else "": for the drivers' messages.
  std::string WriteFailure(int error) const;
  const char* FinalPath() const { return m_FinalPath.c_str(); }
  // Flushes the file and gives it its final name; on any failure the file
  // is discarded and false returned (reported with the system's reason).
  bool Commit(DriverMessageCallback message);
  // Closes and discards the file (nothing when none is open).
  void Discard();

 private:
  FILE* m_File = nullptr;  // over a duplicate of m_Pending's descriptor
  PendingFile m_Pending;
  std::string m_FinalPath;
};

// The number of lines a band of byteCount bytes holds, when it is whole
// lines of lineLen bytes that fit the height - written lines left of the
// image (unit "image") or separation (unit "separation"); else 0, reported
// as "<driverName> driver: ...".
int BandLines(DriverMessageCallback message, const char* driverName, const char* unit,
              const void* data, int byteCount, int lineLen, int written, int height);

// The data mode, sizes and line length of the description suit an 8-bit
// grey (data mode 1) or pixel-interleaved RGB (data mode 2) writer; reports
// why not. components receives 1 or 3.
bool CheckEightBitImage(const DriverImageInfo& info, const char* driverName, int maxSide,
                        DriverMessageCallback message, int* components);

// Copies text into buffer (size bytes), cut and terminated.
void CopyText(char* buffer, int size, const char* text);

// GetInfo: the name, the size of the driver's data, the data kinds it writes
// (kind0 to kind4, 1 or 0) and its polarity bits; the remaining words as
// every driver of this system sets them.
struct DRIVER_KINDS {
  uint16_t kind0, kind1, kind2, kind3, kind4;
};
void FillDriverInfo(DriverInfo* info, const char* name, size_t dataSize, DRIVER_KINDS kinds,
                    uint16_t polarity);

// A driver's data in Velqor's buffer (the setup buffer too) is a record DATA
// that starts with a magic number, telling the driver's own data from
// anything else, and holds the output folder (members `magic` and `folder`).

// CreateData: a copy of the previous data when they are the driver's own
// and of the same size, else the defaults.
template <class DATA>
void CreateDriverData(void* data, const void* previous, int previousSize, uint32_t magic,
                      void (*defaults)(DATA*)) {
  if (data == nullptr) return;
  auto* fresh = static_cast<DATA*>(data);
  if (previous != nullptr && previousSize == static_cast<int>(sizeof(DATA)) &&
      static_cast<const DATA*>(previous)->magic == magic) {
    std::memcpy(fresh, previous, sizeof *fresh);
  } else {
    defaults(fresh);
  }
}

// SetDestination: the output folder into the driver's own data (nothing when
// the buffer holds something else).
template <class DATA>
void SetDataFolder(const char* folder, void* data, uint32_t magic) {
  auto* own = static_cast<DATA*>(data);
  if (own == nullptr || own->magic != magic) return;
  CopyText(own->folder, sizeof own->folder, folder);
}

// ImageCreate: the driver's data named by the image description, or null
// when the buffer is not the driver's own.
template <class DATA>
const DATA* ImageDriverData(const DriverImageInfo& info, uint32_t magic) {
  const auto* data = reinterpret_cast<const DATA*>(info.driverData);
  return data != nullptr && data->magic == magic ? data : nullptr;
}

// ImageSeparationStart of a driver that writes one separation per image: a
// start is accepted before the first line only (1), else reported as
// "<driverName> driver: separation %d started after image data" (0).
int SeparationStartBeforeData(DriverMessageCallback message, const char* driverName, int separation,
                              int linesWritten);

}  // namespace driverfiles
