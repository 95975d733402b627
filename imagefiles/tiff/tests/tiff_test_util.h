// Helpers of the TIFF reader's tests: hand-made TIFF files (for the cases
// no writer makes) and whole-image reads through TIFFIMAGEFILE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/codecs/tests/tiff_oracle.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace tifftest {

// A little- or big-endian TIFF with one directory (or a chain) written
// entry by entry. Values longer than 4 bytes go into a data area before the
// directory.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}
  // An entry with a value given as items of the type (SHORT, LONG, ...).
  void Add(uint16_t tag, uint16_t type, std::vector<uint32_t> items);
  // An entry whose bytes are given (ASCII, UNDEFINED, RATIONAL, ...).
  void AddBytes(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes);
  // Appends raw image bytes to the file; returns their offset.
  uint32_t AddData(const std::vector<uint8_t>& bytes);
  // Starts the next directory of the chain.
  void NextDirectory();
  // The file; nextOverride (when set) is written as the last directory's
  // next offset, firstOverride as the header's first offset.
  std::vector<uint8_t> Build(int64_t nextOverride = -1, int64_t firstOverride = -1) const;
  void Write(const std::string& path, int64_t nextOverride = -1, int64_t firstOverride = -1) const;

  // Offsets of the directories in the last Build.
  mutable std::vector<uint32_t> directoryOffsets;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;
  };
  void Put16(std::vector<uint8_t>& out, uint32_t v) const;
  void Put32(std::vector<uint8_t>& out, uint32_t v) const;
  bool big_;
  std::vector<uint8_t> data_;
  std::vector<std::vector<Entry>> dirs_ = {{}};
};

// The image as TIFFIMAGEFILE delivers it, rows of the layout's line bytes
// cut to the image's packed row length: block by block through
// ReadBlock + UnpackBlock, or through a line source per block.
codectest::Image ReadByBlocks(TIFFIMAGEFILE& file);
// The same, reading the blocks in the given order (every block once).
codectest::Image ReadByBlocksInOrder(TIFFIMAGEFILE& file, const std::vector<int>& order);
codectest::Image ReadByLineSources(TIFFIMAGEFILE& file);

}  // namespace tifftest
