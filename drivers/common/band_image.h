// The image of an eight-bit writer driver (jpeg, png): what such a driver
// keeps of one image besides its library's state (the size and line length
// of the description, the output file, the lines written so far, the
// message callback) and the entry-point steps these drivers take alike:
// the set-up at ImageCreate, a band handed to the library as row pointers
// at ImageWrite, and the decision at close whether the image is finished
// and kept. The library calls themselves stay with each driver.
//
// A BandImage is a member of its driver's image record and belongs to one
// image: one thread at a time, as every entry point of one image handle.
#pragma once

#include <vector>

#include "drivers/common/driver_file.h"
#include "drivers/driver_abi.h"

namespace driverfiles {

struct BandImage {
  PartFile file;
  DriverMessageCallback message = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;  // 1 grey, 3 RGB
  int lineLen = 0;     // bytes per line in the caller's bands
  int lines = 0;       // lines written so far
  bool failed = false;
  std::vector<unsigned char*> rows;  // the current band's lines

  // ImageCreate: the description must be 8-bit grey or RGB with sides up to
  // maxSide (CheckEightBitImage); takes its size and line length, then
  // opens "<folder>/<outputName><extension>" for writing. False (reported)
  // when the description does not suit or the file cannot be created.
  bool Open(const DriverImageInfo& info, const char* driverName, int maxSide, const char* folder,
            const char* extension, DriverMessageCallback callback);

  // ImageWrite: hands the band's whole lines to writeRows(rows, count) as
  // row pointers into the caller's data (writeRows returns false after a
  // library error). 1 when written; 0 when the band does not fit the image
  // (reported as "<driverName> driver: ...") or the library failed, and
  // every later write is refused.
  template <class WRITE_ROWS>
  int WriteBand(const char* driverName, const void* data, int byteCount, WRITE_ROWS writeRows) {
    if (failed) return 0;
    const int count =
        BandLines(message, driverName, "image", data, byteCount, lineLen, lines, height);
    if (count == 0 || !writeRows(BandRows(data, count), count)) {
      failed = true;
      return 0;
    }
    lines += count;
    return 1;
  }

  // ImageClose: 1 for an image given up (incomplete: nothing is kept) or
  // one whose every line was written, that finish() completed (false after
  // a library error) and whose file was renamed to its final name; else 0,
  // with the reason reported. The caller destroys the image afterwards,
  // which removes the file unless it was committed.
  template <class FINISH>
  int Close(const char* driverName, int incomplete, FINISH finish) {
    if (incomplete != 0) return 1;
    if (failed) {
      Report(message, "%s driver: image not written after an error", driverName);
    } else if (lines != height) {
      Report(message, "%s driver: %d of %d lines written", driverName, lines, height);
    } else if (finish() && file.Commit(message)) {
      return 1;
    }
    return 0;
  }

 private:
  // The row pointers of count lines of lineLen bytes from data.
  unsigned char** BandRows(const void* data, int count);
};

}  // namespace driverfiles
