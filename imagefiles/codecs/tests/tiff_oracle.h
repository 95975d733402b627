// Test helpers: known images, TIFF files written and read with libtiff, the
// libtiff command-line tools, and a private working folder per test program
// (the codecs' diagnostic logs are written into the current folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

// A packed image: rowBytes bytes per row. For 1-bit images 1 is black.
struct Image {
  int width = 0;
  int height = 0;
  int bitsPerSample = 1;
  int rowBytes = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * rowBytes; }
  uint8_t* Row(int y) { return pixels.data() + size_t(y) * rowBytes; }
};

// 1-bit test page: halftone dots, a 1-pixel checkerboard band, long white and
// black runs (wider than 2560 when the width allows), noise and blank lines.
Image MakeBilevel(int width, int height, unsigned seed = 1);
// An amplitude-modulated halftone of a smooth picture (the plate of the benchmark).
Image MakeHalftone(int width, int height, int cell);
// 8-bit test picture: gradients, flat areas and noise.
Image MakeGrey(int width, int height, unsigned seed = 1);

// The folder of this test program's files (created on first use; the
// current folder is moved there so that the diagnostic logs land there too).
const std::string& WorkDir();
std::string WorkPath(const std::string& name);

// Writes an uncompressed TIFF: MinIsWhite for 1 bit, MinIsBlack for 8 bits.
void WriteTiff(const std::string& path, const Image& image, int rowsPerStrip);
// Writes one raw strip with the given compression tags (as our encoders made it).
void WriteRawTiff(const std::string& path, int width, int height, int bitsPerSample,
                  int compression, const std::vector<uint8_t>& strip, uint32_t t4Options = 0,
                  int predictor = 1);

struct RawTiff {
  int width = 0, height = 0, bitsPerSample = 0, rowsPerStrip = 0;
  int compression = 0, predictor = 1, fillOrder = 1, photometric = 0;
  uint32_t t4Options = 0;
  std::vector<std::vector<uint8_t>> strips;
};
// Reads every strip's raw bytes (bit order turned to MSB first when the file
// says LSB first).
RawTiff ReadRawTiff(const std::string& path);
// The image as libtiff decodes it (1 = black for 1-bit images).
Image ReadTiffImage(const std::string& path);

// Runs a shell command; true when it exits with 0.
bool RunCommand(const std::string& command);
bool HaveTool(const char* name);

// Lines of the codecs' ErrorLog since the last call.
std::vector<std::string> TakeErrors();
bool ErrorsContain(const std::vector<std::string>& errors, const std::string& text);

}  // namespace codectest
