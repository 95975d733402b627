// Shared state of the two halves of OpenReadEPS: the header parser and the
// image data locator. Not part of the reader's interface.
#pragma once

#include <cstdint>

#include "imagefiles/eps/eps_reader.h"

namespace epsdetail {

constexpr const char* kStops = "\r\n";

// The parse state: the reader being filled, the file's 16 KB window and
// the values that later steps need.
struct OpenContext {
  EPSReader* eps = nullptr;
  const char* path = nullptr;
  int32_t offset = 0;
  int verbose = 0;
  char* win = nullptr;  // kEPSWindowSize bytes; the last one is always 0
  int64_t winPos = 0;   // file offset of win[0]
  int winLen = 0;       // bytes read into the window
  uint32_t fileSize = 0;
  CCITTParams* params = nullptr;

  double llx = 0, lly = 0, urx = 0, ury = 0;
  double widthInches = 0, heightInches = 0;
  bool compositeCMYK = false;
  bool previewEol = false;  // the EOL type was taken from the EPSI preview
  bool tileTableRead = false;
  int64_t tileOffsetsPos = 0;  // file position of %CreoScannerTileOffsets:

  // Reads a fresh window at pos (NUL bytes as blanks when asked); in a DCS
  // file the window is cut at the first "%!PS-Adobe-". Returns the bytes
  // read, -1 when the seek failed.
  int ReadWindow(int64_t pos, bool nulAsBlank = false);
  int64_t FilePos(const char* p) const { return winPos + (p - win); }
  const char* Find(const char* keyword) const;
};

// The second half of OpenReadEPS: locating the image data, the remaining
// coding parameters and the tile table. 1 on success, 0 on failure (logged).
int LocateImageData(OpenContext& ctx);
// The closing summary (verbose) and the open time.
void FinishOpen(OpenContext& ctx);

// Adds a separation; null (logged) past kEPSMaxSeparations or without memory.
SeparationInfo* AddSeparation(EPSReader* eps, const char* path);
// Sets the unit ink of a process colour name (1..4) and its extension.
void SetProcessColour(SeparationInfo* sep, int index);

// Reads an ASCIIHex block from the file starting at pos into out (n bytes),
// refilling 16 KB at a time; "%" line starts are skipped like blanks.
// Returns the file position after the text used, or -1 on failure (logged
// with what names the block).
int64_t ReadHexBlock(OpenContext& ctx, int64_t pos, uint8_t* out, int n, const char* what);

}  // namespace epsdetail
