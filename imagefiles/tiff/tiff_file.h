// TIFF files: TIFFFile reads the header and every image file directory
// (TIFFDirectory) of a file, picks the main directory (the highest
// resolution), reads raw strips, tiles and uncompressed lines, and decodes
// strips and tiles into lines (DecodeBlock) or hands out a line source per
// block (CreateLineSource). TIFFIMAGEFILE (tiff_image_file.h) puts the image
// cache's IMAGEFILE interface on top.
//
// Everything read from the file is checked before use: the directory chain
// may not loop or hold more than kTiffMaxDirectories directories, values
// and arrays must lie inside the file, the main directory's block sizes may
// not be 0 and its offset and byte-count arrays must cover every block.
// Failures raise ERROR_STRING with the texts below, each followed by " in
// <path>" (TIFFFile::Fail) unless it names the file already (ERROR_OS when
// the file cannot be opened, UNKNOWNFORMAT when it has no TIFF header).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/buffers.h"
#include "foundation/disk_file.h"
#include "foundation/locks.h"
#include "imagefiles/core/image_file.h"
#include "imagefiles/core/line_source.h"
#include "imagefiles/core/raster_layout.h"

struct XMPHandle;
class TIFFFile;

// Directories read from one file at most.
constexpr int kTiffMaxDirectories = 4096;
// Separations a DocumentName list may hold.
constexpr int kTiffMaxListSeparations = 100;
// ReadLine's window of a stripped file, and the bytes all windows of a
// tiled file may hold together (each at least one line).
constexpr uint64_t kTiffLineWindowBytes = 1 << 20;
constexpr uint64_t kTiffLineWindowTotal = 8 << 20;
// ReadStrip's read-ahead window of blocks read in order.
constexpr uint64_t kTiffReadAheadBytes = 1 << 20;
// 72 dpi in dots per millimetre, the resolution of a file that gives none.
constexpr double kTiffDefaultResolution = 2.834645669291339;

// TIFF field types.
enum TiffType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12
};

// One 12-byte directory entry, already in host order: tag, type, count and
// the value field (its four bytes as stored, and read as a 32-bit offset).
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t value[4] = {0, 0, 0, 0};
  uint32_t offset = 0;
};

// Bytes of one item of a type: 1, 2, 4 or 8.
int TiffTypeSize(int type);

class TIFFDirectory : public BASE_OBJECT {
 public:
  TIFFDirectory(TIFFFile* owner, bool bigEndian) : owner(owner), bigEndian(bigEndian) {}

  // Parses the directory at offset; returns the next directory's offset.
  uint32_t Parse(uint32_t offset);

  // Tag readers (ERROR_STRING "Only one item expected in this TIFF tag",
  // "String type expected in this TIFF tag").
  int GetInt(const TiffEntry& entry) const;
  double GetDouble(const TiffEntry& entry) const;
  std::string GetString(const TiffEntry& entry) const;

  // Checks what reading the directory's image needs: sizes within
  // kMaxRasterSide, block sizes above 0, a block line within INT32_MAX bytes
  // and an offset and byte count for every block; a BitsPerSample libtiff
  // would read and a photometric interpretation the format defines (or
  // none).
  void CheckImage() const;
  // Number of blocks the image needs (blocks across x down, times the
  // samples for planar files).
  int64_t BlockCount() const;
  // Lines stored in block n and lines of it inside the image.
  int StoredLines(int block) const;
  int ValidLines(int block) const;
  bool IsLastBlockRow(int block) const;

  TIFFFile* owner;
  bool bigEndian;
  int bitsPerSample = 1;
  int samplesPerPixel = 1;
  int compression = 1;
  int predictor = 1;
  int photometric = -1;
  int planarConfiguration = -1;
  int fillOrder = 1;
  uint32_t t4Options = 0;
  int resolutionUnit = 2;
  int imageWidth = 0;
  int imageLength = 0;
  int blockWidth = 0;
  int blockHeight = 0;
  bool stripped = false;
  bool tiled = false;
  int blocksAcross = 0;
  int blocksDown = 0;
  int bytesPerBlockLine = 0;
  int storedLinesLast = 0;
  int validLinesLast = 0;
  std::vector<uint32_t> blockOffsets;
  std::vector<uint32_t> blockByteCounts;
  double resolution[2] = {0.0, 0.0};  // dots per millimetre
  std::vector<TiffEntry> entries;
  std::unique_ptr<SeparationRecord[]> separations;
  int separationCount = 0;
  int masterSeparation = -1;
  std::string xmp;  // the packet of tag 700 (empty: none)
  RasterLayout layout;
  // Why the BitsPerSample entry cannot be read (empty: it can); raised by
  // CheckImage, so that only the main directory's counts; the whole line,
  // naming the plate.
  std::string bitsPerSampleFault;
  // The BitsPerSample values of a per-sample entry (two values or more).
  std::vector<int> bitsPerSampleItems;

 private:
  void ReadEntries(uint32_t offset, uint32_t* next);
  void ApplyEntry(const TiffEntry& entry);
  void ReadBitsPerSample(const TiffEntry& entry);
  void ReadArray(const TiffEntry& entry, std::vector<uint32_t>* out) const;
  void Finish();
  // The bytes of an entry's value: inline when they fit 4 bytes, else at
  // its offset (checked against the file).
  std::vector<uint8_t> ValueBytes(const TiffEntry& entry, uint64_t bytes) const;
  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
};

// Reads a DocumentName separation list into the directory.
void ParseSeparationList(const std::string& text, TIFFDirectory* directory);

// Reverses the bit order of every byte in place; returns length.
int mapBytes(uint8_t* buffer, int length);

// memcpy for the short lines of narrow tiles, without the call.
inline void CopyLineBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
    return;
  }
  for (; n >= 8; n -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
  for (; n > 0; --n) *to++ = *from++;
}

class TIFFFile : public BASE_OBJECT {
 public:
  // Opens and parses the file.
  // openName: the name to open (the opened file's own), when not path. A
  // file that cannot be opened or sized raises ERROR_OS naming path, never
  // openName.
  explicit TIFFFile(const char16_t* path, const char* openName = nullptr);
  ~TIFFFile() override;
  TIFFFile(const TIFFFile&) = delete;
  TIFFFile& operator=(const TIFFFile&) = delete;

  // The raw bytes of strip or tile n of the main directory (bits reversed
  // for fill order 2); returns the bytes read. ERROR_STRING "TIFF block %d
  // does not exist", "TIFF block %d lies outside the file in <path>". One
  // read of the file per block; data keeps its storage when it already has
  // the size.
  // Blocks read in order (n right after n - 1) and smaller than a quarter
  // of kTiffReadAheadBytes come from a read-ahead window of that size, so
  // that small strips cost one read per window; other blocks are read alone.
  int ReadStrip(int block, BYTE_BUFFER& data);
  // Uncompressed line n (across the tile columns for tiled files). Lines
  // come from a window of the file per block column, read with one pread
  // when a line lies outside it (up to kTiffLineWindowBytes for strips, the
  // rest of the tile for tiles, kTiffLineWindowTotal over all columns; the
  // tiles of a row read in order from its first column come in one window
  // when they lie within kTiffLineWindowTotal of each other; a
  // line asked out of order reads no further than the end of its block), so
  // that reading line after line costs one read per window, not per line.
  // ReadStrip and ReadLine are called by one thread at a time (the pool's
  // block-read thread); the windows belong to that caller.
  int ReadLine(int index, BYTE_BUFFER& data);
  // A line source for block n's bytes (data, size); its failures name the
  // plate as Fail does. The file must outlive it, as the bytes must.
  std::unique_ptr<LineSource> CreateLineSource(const uint8_t* data, int size, int block) const;
  // Decodes block n's bytes into the line table (one line with oneLine).
  void DecodeBlock(const uint8_t* data, int size, int block, const LineTable& lines, int byteOffset,
                   bool oneLine) const;
  // A new XMP handle for the file (the caller owns it): from the main
  // directory's tag 700 packet, or else made from the file with the image's
  // size and resolution and, when the directory lists separations, the
  // master separation as digital colour. Raises the conversion error
  // (ERROR_OS 122) for a colour name longer than 31 bytes in UTF-8.
  XMPHandle* MakeXmp() const;
  void Close();

  // Raises ERROR_STRING with the formatted text, then " in " and the
  // plate's path (never the descriptor's name it is read through): every
  // failure of this file's data names the plate, once.
  [[noreturn]] void Fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // text, then " in " and the plate's path: the line Fail raises, for a
  // failure kept to be raised later or raised by another part.
  std::string InPlate(const char* text) const;

  // Reads count bytes at offset (one pread under the file lock);
  // ERROR_STRING "TIFF data of %llu bytes at offset %llu lies outside the
  // file in <path>" when they are not all there.
  void ReadAt(uint64_t offset, void* buffer, uint64_t count);
  uint64_t FileSize() const { return m_FileSize; }

  const std::u16string& Path() const { return m_Path; }
  bool BigEndian() const { return m_BigEndian; }
  const TIFFDirectory& Main() const { return *m_Main; }
  TIFFDirectory& Main() { return *m_Main; }
  int DirectoryCount() const { return int(m_Directories.size()); }
  const TIFFDirectory& Directory(int i) const { return *m_Directories[size_t(i)]; }

 private:
  void FindSeparations();

  // A span of the file holding lines of one block column.
  struct LineWindow {
    uint64_t start = 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
  };
  // Where the last ReadLine was, so that the next line is found without
  // divisions.
  struct LineCursor {
    int index = -1;
    int column = 0;
    int line = 0;
    int blockRow = 0;
  };
  const uint8_t* RefillWindow(int column, int block, uint64_t at, int length, bool sequential);
  // Raises "TIFF data of <count> bytes at offset <offset> lies outside the
  // file in <path>" (the plate's path, never the descriptor's name).
  [[noreturn]] void ThrowOutside(uint64_t count, uint64_t offset) const;

  MUTEX m_FileLock;
  DISK_FILE m_File VQ_GUARDED_BY(m_FileLock);  // its handle is guarded against Close
  std::atomic<bool> m_Open{false};
  std::vector<LineWindow> m_Windows;  // ReadLine's windows, one per block column
  LineCursor m_Cursor;
  LineWindow m_RowWindow;    // the rest of a tile row read in order, all columns at once
  LineWindow m_BlockWindow;  // ReadStrip's read-ahead of blocks read in order
  int m_LastBlock = -1;
  std::u16string m_Path;
  bool m_BigEndian = false;
  uint64_t m_FileSize = 0;
  std::vector<std::unique_ptr<TIFFDirectory>> m_Directories;
  TIFFDirectory* m_Main = nullptr;
};
