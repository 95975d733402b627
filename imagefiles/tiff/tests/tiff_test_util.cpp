/*
 * Builds TIFF files byte by byte for the reader's tests, then reads a whole image back through
 * TIFFIMAGEFILE in two ways. TiffBuilder keeps raw data added by AddData and entries added by Add
 * or AddBytes to the current directory, and NextDirectory opens the next one. Build writes the
 * header, then the data area, then each directory's long values followed by its entries, and links
 * the chain at the end. The readers fill an image prefilled with 0xEE, placing each decoded block
 * line by its block's column and row, so bytes no block writes keep that fill.
 */
#include "imagefiles/tiff/tests/tiff_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tifftest {

// Writes the low 16 bits of v in the builder's byte order; higher bits are dropped, so 0x12345
// puts 0x23 0x45 big-endian.
void TiffBuilder::Put16(std::vector<uint8_t>& out, uint32_t v) const {
  if (big_) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  } else {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
}

// Big-endian puts the most significant byte first: 0x01020304 gives 01 02 03 04, little-endian
// gives 04 03 02 01.
void TiffBuilder::Put32(std::vector<uint8_t>& out, uint32_t v) const {
  if (big_) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  } else {
    for (int s = 0; s <= 24; s += 8) out.push_back(uint8_t(v >> s));
  }
}

// Items are encoded by type number: 3 and 8 as 16 bits, 1, 2, 6 and 7 as one truncated byte, every
// other type as 32 bits.
void TiffBuilder::Add(uint16_t tag, uint16_t type, std::vector<uint32_t> items) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : items) {
    if (type == 3 || type == 8)
      Put16(bytes, v);
    else if (type == 1 || type == 6 || type == 7 || type == 2)
      bytes.push_back(uint8_t(v));
    else
      Put32(bytes, v);
  }
  // The count is the number of items, not bytes; entries go into the last directory, and dirs_
  // starts with one empty directory, so Add works before any NextDirectory.
  dirs_.back().push_back({tag, type, uint32_t(items.size()), std::move(bytes)});
}

// The count is taken as given, so it can disagree with the length of bytes.
void TiffBuilder::AddBytes(uint16_t tag, uint16_t type, uint32_t count,
                           std::vector<uint8_t> bytes) {
  dirs_.back().push_back({tag, type, count, std::move(bytes)});
}

// The offset is 8 plus the data already added because Build puts the data area right after the
// 8-byte header: two calls of 10 bytes return 8 and then 18.
uint32_t TiffBuilder::AddData(const std::vector<uint8_t>& bytes) {
  uint32_t at = uint32_t(8 + data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return at;
}

void TiffBuilder::NextDirectory() { dirs_.emplace_back(); }

std::vector<uint8_t> TiffBuilder::Build(int64_t nextOverride, int64_t firstOverride) const {
  std::vector<uint8_t> out;
  // II or MM states the byte order, followed by 42 in that order.
  out.push_back(big_ ? 'M' : 'I');
  out.push_back(big_ ? 'M' : 'I');
  Put16(out, 42);
  Put32(out, 0);  // first directory offset, set below
  // The data area follows the header directly, matching the offsets AddData returned.
  out.insert(out.end(), data_.begin(), data_.end());
  // directoryOffsets is mutable so this const method can record them; each Build replaces the
  // earlier list.
  directoryOffsets.clear();
  std::vector<size_t> nextFields;
  for (const auto& dir : dirs_) {
    // Long values first, then the directory (word aligned).
    std::vector<uint32_t> valueOffsets;
    for (const Entry& e : dir) {
      // A value over 4 bytes does not fit the entry's field, so it is written before the directory
      // at an even offset and the entry gets that offset; shorter values stay inline.
      if (e.bytes.size() > 4) {
        if (out.size() & 1) out.push_back(0);
        valueOffsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
      } else {
        valueOffsets.push_back(0);
      }
    }
    // The directory itself also starts at an even offset.
    if (out.size() & 1) out.push_back(0);
    directoryOffsets.push_back(uint32_t(out.size()));
    // Entries are written sorted by tag; stable_sort keeps duplicate tags in the order added,
    // while valueOffsets stays indexed by insertion order, which is why i indexes it below.
    std::vector<size_t> order(dir.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return dir[a].tag < dir[b].tag; });
    Put16(out, uint32_t(dir.size()));
    for (size_t i : order) {
      const Entry& e = dir[i];
      Put16(out, e.tag);
      Put16(out, e.type);
      Put32(out, e.count);
      if (e.bytes.size() > 4) {
        Put32(out, valueOffsets[i]);
      } else {
        // Inline values are padded with zeros to the 4-byte field, left-justified.
        std::vector<uint8_t> v = e.bytes;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      }
    }
    // Each next-directory field is written as 0 and its position kept, to be patched once every
    // directory's offset is known.
    nextFields.push_back(out.size());
    Put32(out, 0);
  }
  auto set32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b;
    Put32(b, v);
    std::memcpy(&out[at], b.data(), 4);
  };
  // A negative firstOverride means the real first directory.
  set32(4, firstOverride >= 0 ? uint32_t(firstOverride) : directoryOffsets[0]);
  // Each directory points at the next; the last keeps 0, ending the chain, unless nextOverride
  // puts any other offset there, such as an earlier directory's.
  for (size_t i = 0; i + 1 < nextFields.size(); ++i) set32(nextFields[i], directoryOffsets[i + 1]);
  if (nextOverride >= 0) set32(nextFields.back(), uint32_t(nextOverride));
  return out;
}

void TiffBuilder::Write(const std::string& path, int64_t nextOverride,
                        int64_t firstOverride) const {
  std::vector<uint8_t> bytes = Build(nextOverride, firstOverride);
  // The stream is a temporary, so the file is closed at the end of this statement.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

codectest::Image EmptyImage(TIFFIMAGEFILE& file) {
  codectest::Image im;
  const RasterLayout& l = file.Layout();
  im.width = l.width;
  im.height = l.height;
  // One-bit layouts pack 8 pixels per byte, so a 10-pixel row takes 2 bytes; every other depth is
  // given one byte per pixel here.
  im.bitsPerSample = l.depth == kDepthOneBit ? 1 : 8;
  im.rowBytes = im.bitsPerSample == 1 ? (l.width + 7) / 8 : l.width;
  im.pixels.assign(size_t(im.rowBytes) * im.height, 0xEE);
  return im;
}

// Copies block line k of block n into the image.
void Place(TIFFIMAGEFILE& file, codectest::Image& im, int n, int k, const uint8_t* line) {
  // Blocks are numbered row by row within a separation, so n modulo BlocksPerSeparation gives the
  // same place in every plane: with 3 blocks across, block 4 is column 1 of block row 1.
  int across = file.BlocksAcross();
  int inSep = n % file.BlocksPerSeparation();
  int y = (inSep / across) * file.Layout().linesPerBlock + k;
  // x is in bytes, the column times the bytes of one block line.
  int x = (inSep % across) * file.BytesPerBlockLine();
  // ASSERT in a void function returns from Place when it fails, so a line below the image is not
  // copied.
  ASSERT_LT(y, im.height);
  // A rightmost tile may reach past the image row, so only the bytes that fit in the row are
  // copied.
  int bytes = std::min(file.BytesPerBlockLine(), im.rowBytes - x);
  std::memcpy(im.Row(y) + x, line, size_t(bytes));
}

}  // namespace

codectest::Image ReadByBlocks(TIFFIMAGEFILE& file) {
  // Blocks 0 to BlocksPerSeparation minus 1, in order, which are the first separation's blocks.
  std::vector<int> order(static_cast<size_t>(file.BlocksPerSeparation()));
  for (size_t n = 0; n < order.size(); ++n) order[n] = int(n);
  return ReadByBlocksInOrder(file, order);
}

codectest::Image ReadByBlocksInOrder(TIFFIMAGEFILE& file, const std::vector<int>& order) {
  codectest::Image im = EmptyImage(file);
  const int lineBytes = file.BytesPerBlockLine();
  BYTE_BUFFER data;
  for (int n : order) {
    file.ReadBlock(n, data);
    int count = file.BlockLines(n);
    // Every block gets fresh line buffers of the block-line width and one record pointing at each,
    // sized by BlockLines for that block.
    std::vector<std::vector<uint8_t>> storage(static_cast<size_t>(count),
                                              std::vector<uint8_t>(static_cast<size_t>(lineBytes)));
    std::vector<LineRecord> records(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) records[size_t(k)].buffer = storage[size_t(k)].data();
    LineTable table{records.data(), count, lineBytes};
    file.UnpackBlock(ImageBlockView{n, data.Data(), data.Size()}, table, 0, false);
    for (int k = 0; k < count; ++k) Place(file, im, n, k, storage[size_t(k)].data());
  }
  return im;
}

// Each line the source returns is placed even when NextLine returns 0, which only fails the
// expectation.
codectest::Image ReadByLineSources(TIFFIMAGEFILE& file) {
  codectest::Image im = EmptyImage(file);
  const int blocks = file.BlocksPerSeparation();
  std::vector<uint8_t> line(size_t(file.BytesPerBlockLine()));
  BYTE_BUFFER data;
  for (int n = 0; n < blocks; ++n) {
    file.ReadBlock(n, data);
    std::unique_ptr<LineSource> source =
        file.CreateLineSource(ImageBlockView{n, data.Data(), data.Size()});
    for (int k = 0; k < file.BlockLines(n); ++k) {
      EXPECT_NE(source->NextLine(line.data()), 0);
      Place(file, im, n, k, line.data());
    }
  }
  return im;
}

}  // namespace tifftest
