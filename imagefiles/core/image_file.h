// IMAGEFILE: the one interface through which the image cache reads every
// image-file format (TIFF, EPS/DCS, ZRL, QV, VORK), and the small types that
// cross it.
//
// An opened IMAGEFILE describes its raster by a RasterLayout and a block
// geometry: a separation is cut into blocks across x blocks down blocks of
// lines-per-block lines; block n belongs to separation n / blocks per
// separation, so a block's lines always belong to one separation. The pool
// owns every IMAGEFILE (openImageFile is the only maker) and
//   - reads raw blocks through ReadBlock on its one block-read thread;
//   - turns them into lines through UnpackBlock or a LineSource on the
//     rendering and prefetch threads, several at once (those operations only
//     touch the block they are given and the lines they write);
//   - asks for separation records, the resolution and the XMP handle from
//     any Java thread.
// Subclass constructors throw ERROR_STRING / ERROR_OS with their own texts,
// or UNKNOWNFORMAT when the file is not of their format.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "foundation/base_object.h"
#include "foundation/buffers.h"
#include "foundation/colours.h"
#include "foundation/errors.h"
#include "foundation/locks.h"
#include "foundation/named_values.h"
#include "imagefiles/core/line_source.h"
#include "imagefiles/core/raster_layout.h"
#include "platform/opened_file.h"

struct XMPHandle;

// The bytes of one block as the pool holds them, with the block's number in
// the file. The pool's ImageBlock keeps its raw data in a BYTE_BUFFER and
// hands the readers this view of it: {index, data.Data(), data.Size()}. The
// bytes stay owned by the block and must outlive any LineSource made over
// them.
struct ImageBlockView {
  int index = 0;
  const uint8_t* data = nullptr;
  int size = 0;
};

// A cached sampled line of the image cache; defined there.
struct SampledLine;

// One image line of a separation in a tile pyramid: its storage (bytes per
// line of the file's layout, or none), its state (0 no line, 1 unpacked and
// present, 3 moved into the tiles and freed) and the cache's sampled copy.
// The readers only write through `buffer`.
struct LineRecord {
  uint8_t* buffer = nullptr;
  int32_t state = 0;
  SampledLine* sampled = nullptr;
};

// The line records a block is unpacked into: record k receives the block's
// line k. count is the number of records that may be written from records[0]
// (the pool cuts it at the image's last line) and lineBytes the size of every
// record's buffer; readers write nothing outside them.
struct LineTable {
  LineRecord* records = nullptr;
  int count = 0;
  int lineBytes = 0;

  // The place of `bytes` bytes at byteOffset in line k. Raises ERROR_STRING
  // "Line %d is outside the line table" when k is not below count, the line
  // has no buffer, or the bytes pass the end of the line.
  uint8_t* Destination(int k, int byteOffset, int bytes) const;
};

// A separation of an image file: its colour (flags: value 2 = the first
// three values are inverted RGB; value 1 = the source gives the separation a
// colour of its own; bits 2-3 = ink kind + 1, 0 not given, 1 process,
// 2 Pantone, 3 designer; mix mode 1 for an opaque ink) and the file name of
// the separation (empty by default). Arrays are allocated with new[] (or
// std::unique_ptr<SeparationRecord[]>) and deleted with delete[].
//
// A separation's file name may be a whole path (the files of a separation
// family), of any length: fileName holds it cut, as the record's fixed field
// always has, and FileName() the whole name. Whoever reads or passes the name
// on takes FileName().
class SeparationRecord : public COLOUR_ENTRY {
 public:
  SeparationRecord() { fileName[0] = 0; }
  // Sets the file name: fileName cut on whole characters at 127 characters,
  // FileName() the whole name.
  void SetFileName(const char16_t* name);
  const char16_t* FileName() const { return m_FileName.c_str(); }

  char16_t fileName[128];

 private:
  std::u16string m_FileName;
};

// Thrown by a format's constructor when the file is not of its format.
class UNKNOWNFORMAT : public std::exception {
 public:
  const char* what() const noexcept override { return "Unknown file format"; }
};

// An error of the job view (VORK files): its text for the code, and the code.
class ERROR_VRK : public ERROR_STRING {
 public:
  ERROR_VRK(int code, const char* text)
      : ERROR_STRING("%s", text != nullptr ? text : ""), m_Code(code) {}
  int Code() const { return m_Code; }

 private:
  int m_Code;
};

// Read-order kinds: how the pool's prefetching may order a file's reads.
enum ReadOrder : uint8_t {
  kReadAnyOrder = 0,           // any block at any time (TIFF, ZRL)
  kReadSeparationInOrder = 1,  // a separation's blocks in order from its first (QV, EPS)
  kReadFileInOrder = 2         // the file's blocks in order from its first (VORK)
};

class IMAGEFILE : public BASE_OBJECT {
 public:
  // Copies the path (of any length) and the distortion pair (x, y; null or (0, 0) means none). The
  // layout gets its defaults; the block counts, read order, separations and resolution are 0.
  // opened: the file as the opener opened it (one open, shared by the
  // formats it tries). Without one the path is opened here; when that fails
  // the reader opens the path itself and reports why.
  IMAGEFILE(const char16_t* path, const double distortion[2],
            std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  // Deletes the XMP handle kept by KeepXmp.
  ~IMAGEFILE() override;
  IMAGEFILE(const IMAGEFILE&) = delete;
  IMAGEFILE& operator=(const IMAGEFILE&) = delete;

  // Reads the raw bytes of block n into data, sizing it. Called by the
  // block-read thread only (it may move the reader's file position). Throws
  // ERROR_STRING on read errors. The result is not used by the pool.
  virtual int ReadBlock(int block, BYTE_BUFFER& data) = 0;
  // Writes the block's lines into the line table: line k at
  // lines.Destination(k, byteOffset, ...); with oneLine only the first line.
  // Throws ERROR_STRING on decode errors.
  virtual void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                           bool oneLine) = 0;
  // A source of the block's lines, one at a time. The base throws
  // ERROR_STRING "Not implemented".
  virtual std::unique_ptr<LineSource> CreateLineSource(const ImageBlockView& block);
  // Fills out for separation n: with setMember false n is a plane of this
  // file; with setMember true n indexes the separation set the file
  // describes.
  virtual void GetSepInfo(int n, SeparationRecord& out, bool setMember) = 0;
  // Sets formatName ("TIFF", "ZRL", "QV", "EPS" or "VORK") and returns the
  // file's XMP handle, made once and kept by the file (null when none could
  // be made). The caller does not delete it.
  virtual XMPHandle* GetXmp(NAMED_OBJECT& formatName) = 0;
  // The file's CAD data (ZRL only); null by default.
  virtual void* GetCadInfo() { return nullptr; }
  // The whole file name of plate n into name; false by default.
  virtual bool GetPlateFileName(int n, std::u16string& name);
  // Closes the file's handle or library reader.
  virtual void Close() = 0;
  // The resolution in dots per millimetre into out (and returned). With
  // applyDistortion and a distortion pair other than (0, 0): distortion x
  // times resolution x and distortion y times resolution y.
  virtual double* GetResolution(double out[2], bool applyDistortion);
  virtual void SetDistortion(const double pair[2]);

  const char16_t* Path() const { return m_Path.c_str(); }
  // The file this reader reads, opened once (null when it could not be):
  // its identity is that of the data read, whatever the path names now.
  const platform::OpenedFile* Opened() const { return m_Opened.get(); }
  // The name every open of the file uses: the opened file's own name (that
  // very file), or the path when it could not be opened.
  std::string OpenName() const;
  const RasterLayout& Layout() const { return m_Layout; }
  const double* Distortion() const { return m_Distortion; }
  int BlocksAcross() const { return m_BlocksAcross; }
  int BlocksDown() const { return m_BlocksDown; }
  uint8_t ReadOrderKind() const { return m_ReadOrder; }
  // 1 only for TIFF: the cache's image flags 8 and 16 then invert the
  // requested flips.
  uint8_t FlipInversion() const { return m_FlipInversion; }
  int BlockWidth() const { return m_BlockWidth; }
  int BytesPerBlockLine() const { return m_BytesPerBlockLine; }
  int BlocksPerSeparation() const { return m_BlocksPerSeparation; }
  int TotalBlocks() const { return m_TotalBlocks; }
  // 0: stored values grow with ink; -1: stored values are inverted (0 is
  // full ink).
  int Polarity() const { return m_Polarity; }
  int Separations() const { return m_Separations; }

  // Lines that block n holds: lines per block, or the lines left in the
  // last block row.
  int BlockLines(int block) const;
  // "File opened. Blocks: %dx%d, blocksize: %dx%d" (blocks across, blocks
  // down, block width, lines per block), which each format logs when opened.
  std::string OpenedMessage() const;

 protected:
  // Fills the block geometry from the layout: blocks across, down, per
  // separation and in total (per separation x the layout's samples). Checks
  // the layout first (RasterLayout::CheckSize) and raises ERROR_STRING for a
  // block width or bytes per block line below 1, for a block of more than
  // INT32_MAX bytes ("Block of %d lines of %d bytes is too large") and for
  // block counts above INT32_MAX ("Too many blocks: %lld").
  void SetBlockGeometry(int blockWidth, int bytesPerBlockLine);
  // The default UnpackBlock of formats whose blocks are stored lines: copies
  // BlockLines(index) lines (one with oneLine) of bytes per block line from
  // the block. A block shorter than that raises ERROR_STRING "Block %d holds
  // %d bytes, %d expected".
  void CopyBlockLines(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                      bool oneLine) const;
  // The file's XMP handle: made by `make` on the first call (under a lock,
  // so concurrent first calls make one handle), kept and deleted with the
  // file. An exception of `make` leaves no handle and reaches the caller; a
  // later call tries again.
  XMPHandle* KeepXmp(const std::function<XMPHandle*()>& make);

  std::u16string m_Path;
  std::shared_ptr<const platform::OpenedFile> m_Opened;
  RasterLayout m_Layout;
  double m_Distortion[2] = {0.0, 0.0};
  int32_t m_BlocksAcross = 0;
  int32_t m_BlocksDown = 0;
  uint8_t m_ReadOrder = kReadAnyOrder;
  uint8_t m_FlipInversion = 0;
  int32_t m_BlockWidth = 0;
  int32_t m_BytesPerBlockLine = 0;
  int32_t m_BlocksPerSeparation = 0;
  int32_t m_TotalBlocks = 0;
  int32_t m_Polarity = 0;
  int32_t m_Separations = 0;
  double m_Resolution[2] = {0.0, 0.0};

 private:
  MUTEX m_XmpLock;
  XMPHandle* m_Xmp VQ_GUARDED_BY(m_XmpLock) = nullptr;
};
