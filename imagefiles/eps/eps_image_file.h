// EPSIMAGEFILE: the image-file interface over EPS and DCS files. It opens
// the file with the EPS reader (quietly), describes its separations, names
// the plate files of DCS masters whose plates are files of their own, and
// reads the image (or the plates stored inside a DCS 2.0 file) one line per
// block, each separation's lines in order from its first.
//
// Plate file names come from the file itself; GetPlateFileName only hands
// out names that stay in the master file's folder (see plate_path.h).
//
// Made by openImageFile, owned by the image-file pool. ReadBlock runs on the
// block-read thread only; UnpackBlock, GetSepInfo, GetPlateFileName and
// GetXmp on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imagefiles/core/image_file.h"
#include "imagefiles/eps/eps_reader.h"

class EPSIMAGEFILE : public IMAGEFILE {
 public:
  // Opens the file; throws ERROR_STRING "Cannot open file %s", "No support
  // for interleaved EPS files", "No support for EPS files with more than 8
  // bits per sample", ERROR_RES for a path of more than 255 characters, or
  // the geometry errors.
  EPSIMAGEFILE(const char16_t* path, const double distortion[2],
               std::shared_ptr<const platform::OpenedFile> opened = nullptr);
  ~EPSIMAGEFILE() override;

  // Line n of the image, or line n mod (blocks per separation) of the plate
  // of sample n div (blocks per separation). ERROR_STRING "Error reading
  // file <path>: <the reader's last error line>" when the line cannot be
  // read (lines of a separation must be read in order from its first),
  // e.g. "...: EPSReadScanline: error: not enough data (line 72 of 120)";
  // "Error reading file <path>: its image data were not found" when the
  // reader could not give its first line.
  int ReadBlock(int block, BYTE_BUFFER& data) override;
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override;
  // Record n (for a file with plates inside it and setMember false: the
  // record of sample n); the default record for n outside the records.
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override;
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override;
  // The plate file name of separation n (empty when its plate is not a file
  // of its own); raises ERROR_RES when it does not fit and ERROR_STRING
  // "Plate file name %s leads outside the folder of %s" when the file names
  // a plate outside its own folder. True.
  bool GetPlateFileName(int n, std::u16string& name) override;
  void Close() override;

  int Samples() const { return m_Layout.samples; }
  int DcsKind() const { return m_DcsKind; }

 private:
  // The plate file name of a separation the reader describes, whole: the
  // file's own path when the record names this file.
  std::u16string PlateName(const SeparationInfo& info, const std::string& shown) const;
  struct ReaderCloser {
    void operator()(EPSReader* eps) const { CloseReadEPS(eps); }
  };
  using ReaderPtr = std::unique_ptr<EPSReader, ReaderCloser>;

  ReaderPtr m_Main;
  std::vector<std::u16string> m_PlateNames;  // per separation (DCS 1.0: C, M, Y, K)
  std::vector<ReaderPtr> m_PlateReaders;     // plates stored inside the file
  std::vector<int> m_SampleSeparation;       // sample -> separation index
  std::unique_ptr<SeparationRecord[]> m_Records;
  int m_RecordCount = 0;
  int m_DcsKind = 0;
};
