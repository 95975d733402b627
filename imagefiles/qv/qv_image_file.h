// QVIMAGEFILE: the image-file interface over a QV file (one bit per pixel),
// one line per block, each separation's blocks read in order from its first.
// Its separations are the file-name separation set of its folder.
//
// Made by openImageFile, owned by the image-file pool. ReadBlock runs on the
// block-read thread only; UnpackBlock, GetSepInfo and GetXmp on any thread.
#pragma once

#include <memory>

#include "imagefiles/core/image_file.h"
#include "imagefiles/qv/qv_reader.h"

class QVIMAGEFILE : public IMAGEFILE {
 public:
  // Opens the file; throws ERROR_STRING "Cannot open file <path>: <status
  // text>" ("Cannot open file <path>: QV: Input file is not QV format") or
  // the geometry errors.
  QVIMAGEFILE(const char16_t* path, const double distortion[2],
              std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  ~QVIMAGEFILE() override;

  // Row n into data (bytes per block line + 1 bytes); ERROR_STRING "Cannot
  // read line %d" for a row out of order or one that cannot be read.
  int ReadBlock(int block, BYTE_BUFFER& data) override;
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override;
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override;
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override;
  void Close() override;

  int MasterSeparation() const { return m_Master; }

 private:
  std::unique_ptr<QvReader> m_Reader;
  std::unique_ptr<SeparationRecord[]> m_Records;  // null: the default record
  int m_Master = 0;
};
