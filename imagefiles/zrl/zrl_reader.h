// ZrlReader: reads one ZRL file through the ZRL library (outside/zrl):
// opens it under the ZRL library lock, takes its header, its special items
// (the "MD5" check, the CAD items, the "_KTM_XMP" packet), the separation set
// of its folder and its XMP handle, and decodes rows from their runs.
//
// Made only by Create, which throws on failure. Owned by its ZRLIMAGEFILE.
// Open runs on any thread (serialised by the library lock); ReadRow runs on
// one thread at a time (the pool's block-read thread), without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/locks.h"
#include "imagefiles/sepsets/separation_set.h"
#include "outside/zrl/zrl.h"

struct XMPHandle;

// The process-wide ZRL library lock, held for every open of a ZRL file.
// Never destroyed.
CRIT_SECTION& ZrlLibraryLock();

// The special items copied into the CAD block, in block order.
extern const char* const kZrlCadItems[8];

// The text logged (as a line of its own, naming no plate) once per process,
// at the first open that finds the environment variable KTM_NO_AUTOLOAD
// unset: the warning is about the process, not about a file.
extern const char kZrlAutoloadWarning[];
void WarnWithoutAutoloadOnce();

class ZrlReader : public SeparationSet {
 public:
  // Opens path (setFlag: search the folder for the separation set). Throws
  // ERROR_STRING "Cannot open file <path>: <reason>" when the open fails,
  // the reason being the last report of the library (or of the reader) met
  // in the open ("Cannot open file <path>" alone when there is none, or when
  // the reason is that text), ERROR_OS or the XMP errors as they come.
  // openName: the name the file is opened by (the opened file's own), when
  // not path.
  static std::unique_ptr<ZrlReader> Create(const char16_t* path, int setFlag,
                                           const char* openName = nullptr);
  ~ZrlReader() override;

  // Decodes row into line (BytesPerLine bytes): one bit per pixel, 1 bits
  // for runs of value 0 (paper) and 0 bits for ink; or a byte per pixel,
  // 255 minus the run value's low byte. False when the library refuses the
  // row or its runs do not cover the width exactly (logged).
  bool ReadRow(uint8_t* line, int row);

  int Width() const { return m_Header.width; }
  int Height() const { return m_Header.height; }
  int Samples() const { return m_Header.samples; }
  int BitsPerSample() const {
    return m_Header.samples > 0 ? m_Header.bitsPerPixel / m_Header.samples : 0;
  }
  double XResolution() const { return m_Header.xres; }
  double YResolution() const { return m_Header.yres; }
  int BytesPerLine() const;

  // Hand the XMP handle or the CAD block over to the caller, who then owns
  // it (XMPDelete; delete[]). The CAD block is null when the file has none
  // of the CAD items.
  XMPHandle* TakeXmp();
  std::unique_ptr<uint8_t[]> TakeCadBlock();

 private:
  ZrlReader() : SeparationSet(u".zrl") {}
  bool Open(const char16_t* path, int setFlag, const char* openName);
  bool ReadCadItems();

  std::string m_Path;  // the plate's path (UTF-8), named in every log line
  ZvFile* m_File = nullptr;
  ZvHeader m_Header{};
  GtRowTable m_Rows{};
  bool m_Grown = false;
  XMPHandle* m_Xmp = nullptr;
  std::unique_ptr<uint8_t[]> m_Cad;
};
