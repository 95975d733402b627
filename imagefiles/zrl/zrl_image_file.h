// ZRLIMAGEFILE: the image-file interface over a ZRL file (one-bit or
// eight-bit, one sample), one line per block, blocks readable in any order.
// Its separations are the file-name separation set of its folder; its XMP
// handle and CAD item block come from the reader at open.
//
// Made by openImageFile, owned by the image-file pool. ReadBlock runs on the
// block-read thread only; UnpackBlock, GetSepInfo and GetXmp on any thread.
#pragma once

#include <memory>

#include "imagefiles/core/image_file.h"
#include "imagefiles/zrl/zrl_reader.h"

class ZRLIMAGEFILE : public IMAGEFILE {
 public:
  // Opens the file; throws ERROR_STRING "Cannot open file <path>: <reason>"
  // (ZrlReader::Create), "No support
  // for ZRL files with more than one sample per pixel", "No support for ZRL
  // files with more than 8 bits per pixel", or the geometry errors.
  ZRLIMAGEFILE(const char16_t* path, const double distortion[2],
               std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  ~ZRLIMAGEFILE() override;

  // Row n into data (bytes per block line + 1 bytes); ERROR_STRING "Cannot
  // read line %d" when the row cannot be read.
  int ReadBlock(int block, BYTE_BUFFER& data) override;
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override;
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override;
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override;
  // The CAD item block: int32 item count, int32 total bytes (these 8
  // included), then each item's 36-byte head and data; null without items.
  // Owned by the file.
  void* GetCadInfo() override { return m_Cad.get(); }
  void Close() override;

  int MasterSeparation() const { return m_Master; }

 private:
  XMPHandle* Xmp();

  std::unique_ptr<ZrlReader> m_Reader;
  std::unique_ptr<SeparationRecord[]> m_Records;
  std::unique_ptr<uint8_t[]> m_Cad;
  int m_Master = 0;
};
