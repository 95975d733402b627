// openImageFile: the only maker of IMAGEFILE objects. It picks the format to
// try first from the file name's extension and the [Setup] switches Tavero
// and VrkSup, then tries the other formats in a fixed cycle (TIFF, ZRL, QV,
// EPS, VORK) until one accepts the file. Which failures end the search and
// which move it on differs by format: a damaged TIFF reports its own error,
// while a file with a wrong extension is still found. When no format takes
// the file, the answer is the refusal of the first format that recognised
// it (its probe matched, so its reader was tried) and refused it ("No
// support for EPS files with more than 8 bits per sample in <path>"), and
// UNKNOWNFORMAT only when no format recognised it.
//
// The path is opened once (platform::OpenedFile) and every format's reader
// reads that open file. A path that names no regular file (a folder, FIFO,
// device or socket, or a link to one) is refused by that open with ERROR_OS
// naming the file and what it is; so is a path that cannot be opened.
//
// Before a format's reader is built, its probe looks at the file's first and
// last bytes; a format whose probe rules the file out is passed over without
// opening it. A probe only rules out files its reader would refuse in a way
// that moves the search on, so the probes never change the result.
//
// Any thread may call it; the readers it makes belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagefiles/core/image_file.h"
#include "platform/opened_file.h"

enum ImageFormat : int {
  kFormatTiff = 0,
  kFormatZrl = 1,
  kFormatQv = 2,
  kFormatEps = 3,
  kFormatVork = 4
};
constexpr int kImageFormats = 5;

// The [Setup] switches the opener reads at every call.
struct OpenerSettings {
  int tavero = 0;  // only VORK is tried, whatever the extension
  int vrkSup = 0;  // VORK takes part in the cycle
};
OpenerSettings readOpenerSettings();

// The format an extension sends the opener to first (".tif" TIFF, ".zrl",
// ".qv", ".eps" and ".dcs" EPS, ".vrk" and ".qzf" VORK; compared ignoring
// case, the path longer than the extension); TIFF for anything else.
int firstFormatFor(const char16_t* path);

// The first and last bytes of a file, as the probes see them.
struct FileProbe {
  bool readable = false;  // the file could be opened and its size read
  int64_t size = 0;
  uint8_t head[256] = {};
  int headBytes = 0;
  uint8_t tail[256] = {};
  int tailBytes = 0;
};
FileProbe probeFile(const char16_t* path);
FileProbe probeOpenedFile(const platform::OpenedFile& opened);
// False only when the format's reader would certainly refuse the file in a
// way that moves the search on (UNKNOWNFORMAT for TIFF, any failure for the
// others).
bool formatMayAccept(int format, const FileProbe& probe);

// The opener with settings read from [Setup].
std::unique_ptr<IMAGEFILE> openImageFile(const char16_t* path, const double distortion[2]);
// The same with given settings (tests).
std::unique_ptr<IMAGEFILE> openImageFile(const char16_t* path, const double distortion[2],
                                         const OpenerSettings& settings);
