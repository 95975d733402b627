// Helpers shared by the output driver plug-ins: the output file of one image,
// written under a temporary name beside its final name and renamed only when
// the image is complete, so an image that fails or is given up leaves no
// file; messages to Velqor's log; checks of the image description.
//
// Each PartFile belongs to one image (one thread at a time).
#pragma once

#include <cstdio>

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
  // empty) + name + extension; a temporary file "<final>.XXXXXX" is created
  // for writing. False (reported) when the path does not fit 255 bytes or the
  // file cannot be created.
  bool Open(const char* folder, const char* name, const char* extension,
            DriverMessageCallback message);
  FILE* Stream() const { return m_File; }
  const char* FinalPath() const { return m_FinalPath; }
  // Flushes, closes and renames the file to its final name; on any failure
  // the temporary file is removed and false returned (reported).
  bool Commit(DriverMessageCallback message);
  // Closes and removes the temporary file (nothing when none is open).
  void Discard();

 private:
  FILE* m_File = nullptr;
  char m_FinalPath[256] = {};
  char m_TempPath[264] = {};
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

}  // namespace driverfiles
