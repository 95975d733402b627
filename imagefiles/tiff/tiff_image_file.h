// TIFFIMAGEFILE: the IMAGEFILE of TIFF files. One-bit and eight-bit
// single-sample images in strips or tiles, uncompressed (read one line per
// block), CCITT MH, T.4 and T.6, LZW with or without the horizontal
// predictor, and PackBits. Separations come from the main directory's
// DocumentName list, the separation files beside the file, or the four-file
// CMYK naming (tiff_file.h).
#pragma once

#include <memory>

#include "imagefiles/core/image_file.h"
#include "imagefiles/tiff/tiff_file.h"

class TIFFIMAGEFILE : public IMAGEFILE {
 public:
  // Opens and checks the file. Raises UNKNOWNFORMAT without a TIFF header,
  // ERROR_OS when the file cannot be opened and ERROR_STRING for anything
  // the reader cannot read ("TIFF file %s has more than one sample per
  // pixel", the geometry and directory errors of tiff_file.h).
  TIFFIMAGEFILE(const char16_t* path, const double distortion[2],
                std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  ~TIFFIMAGEFILE() override;

  // An uncompressed line in line mode, else a strip or tile.
  int ReadBlock(int block, BYTE_BUFFER& data) override;
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override;
  std::unique_ptr<LineSource> CreateLineSource(const ImageBlockView& block) override;
  // Separation n of the directory's list (setMember) or the file's own
  // separation; the default record without a list. A "Mono" record of the
  // file's own separation takes its colour from the file's XMP.
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override;
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override;
  void Close() override;

  int SelectedSeparation() const { return m_Selected; }
  bool LineMode() const { return m_LineMode; }
  const TIFFFile& File() const { return *m_File; }

 private:
  XMPHandle* Xmp();

  std::unique_ptr<TIFFFile> m_File;
  int m_Selected = 0;
  bool m_LineMode = false;
};
