// Test-support QZF writer: makes QZF streams for the tests of QZFc and of the
// modules that read QZF separations (the job view embeds them in job files).
//
// Two levels:
//   - QzfStreamBuilder writes a stream from hand-made scan codes (header,
//     scans, trailer, scan offset table), for fixtures and malformed streams;
//   - encodeQzf encodes an image, choosing for each cell one of the code forms
//     the decoder reads, and throws std::runtime_error for a cell that no form
//     can express. makeEncodableImage makes random images that use every form
//     of a stream format.
// The writer uses the decoder's own tables (qzfInGetTables), so it is linked
// against libQZFc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qzftest {

// An 8-bit image, row-major. In the byte mode one pixel is one cell; in the
// bilevel mode pixels are 0 or 1.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(int w, int h, uint8_t fill = 0)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

enum class Generation { k96, k05 };

struct StreamFormat {
  Generation generation = Generation::k05;
  int dpi = 800;      // 200, 400, 600, 800, 1200 (96: 200 or 800)
  uint8_t flags = 0;  // header byte 10: bit 1 byte mode, bit 2 bilevel mode
  uint16_t headerWord = 0;
  bool trailer = true;  // a 96 stream may go without one; a 05 stream always has one
  uint8_t trailerLength = 8;
  // encodeQzf also writes the codes a reader must step over or cut short:
  // skip codes between the codes of a row, between the parts of a split
  // repeat and after a row's last cell, and runs and repeats that reach past
  // the row's end. Off, skip codes come only at the start of a scan and every
  // run stops at the row's end.
  bool midRowSkips = true;

  int cellSize() const { return dpi / 200; }
  bool byteMode() const { return flags & 2; }
  bool bilevel() const { return !byteMode() && (flags & 4); }
  // Image pixels per cell side as encodeQzf expects them.
  int imageCell() const { return byteMode() ? 1 : bilevel() ? 4 : cellSize(); }
};

// The 16 header bytes. resolutionByte < 0 picks the byte of `dpi`.
std::vector<uint8_t> qzfHeader(const StreamFormat& f, int widthCells, int heightCells,
                               int resolutionByte = -1);

// One scan: marker 0xFD, 15-bit big-endian length (counting the marker) and codes.
std::vector<uint8_t> qzfScan(const std::vector<uint8_t>& codes);

class QzfStreamBuilder {
 public:
  QzfStreamBuilder(const StreamFormat& f, int widthCells, int heightCells, int resolutionByte = -1);
  void addScan(const std::vector<uint8_t>& codes);
  void addRaw(const std::vector<uint8_t>& bytes);  // anything, e.g. a broken scan
  // Trailer (when the format has one) and the scan offset table.
  std::vector<uint8_t> finish();

 private:
  StreamFormat format_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> scanStarts_;
};

// Code forms counted by encodeQzf (name -> cells or codes written with it).
// Skip codes count as "skip" at the start of a scan, "skip-mid" between two
// codes of a row, "skip-repeat" between the parts of a split repeat and
// "skip-end" after a row's last cell; "clip" counts runs and repeats written
// longer than the cells left in the row.
using EncodeStats = std::map<std::string, int>;

// Encodes `image` (imageCell() pixels per cell side; its size a whole number
// of cells) as a complete stream.
std::vector<uint8_t> encodeQzf(const Image& image, const StreamFormat& f,
                               EncodeStats* stats = nullptr);

// A random image of widthCells x heightCells cells that encodeQzf can express,
// made from every cell kind of the format. Every second row ends in a run of
// background cells (255, or clear in the bilevel mode).
Image makeEncodableImage(const StreamFormat& f, int widthCells, int heightCells, uint32_t seed);

// The names of the forms makeEncodableImage is meant to exercise.
std::vector<std::string> expectedForms(const StreamFormat& f);

// The representative 3x3 pattern of a 1200 dpi quadrant code (from the tables).
int codebookPattern(int code);

}  // namespace qzftest
