/*
 * Adapts a parsed TIFF file (TIFFFile) to the IMAGEFILE interface. The constructor opens and
 * checks the main directory, refuses images that are not one-bit or eight-bit single-sample, and
 * picks the file's own separation from the directory's list. It then copies the layout and sets
 * the block geometry. Uncompressed images switch to line mode, where each block is one line copied
 * as it stands; otherwise blocks are strips or tiles that TIFFFile decodes. ReadBlock and
 * UnpackBlock branch on that mode, and GetSepInfo serves the separation list, giving a "Mono" own
 * separation its colour from the lazily made XMP.
 */
#include "imagefiles/tiff/tiff_image_file.h"

#include <cstring>

#include "foundation/log_file.h"
#include "foundation/named_values.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/sepsets/plate_path.h"

TIFFIMAGEFILE::TIFFIMAGEFILE(const char16_t* path, const double distortion[2],
                             std::shared_ptr<const platform::OpenedFile> opened)
    : IMAGEFILE(path, distortion, std::move(opened)) {
  // The codecs' diagnostics reach the program log from the first file on.
  installFormatLogHooks();
  m_File = std::make_unique<TIFFFile>(m_Path.c_str(), OpenName().c_str());
  const TIFFDirectory& d = m_File->Main();
  // Grey with alpha (two samples) and every other multi-sample image would
  // otherwise pass the geometry checks and be read as garbled grey lines.
  if (d.samplesPerPixel > 1) {
    throw ERROR_STRING(u"TIFF file %s has more than one sample per pixel", m_Path.c_str());
  }
  d.CheckImage();

  // The file's own separation: the list entry whose file name ends the path.
  m_Selected = 0;
  // The own separation is the first list entry whose file name ends the path. With path
  // "/jobs/a_C.tif" and an entry "a_C.tif" of 7 characters, the last 7 characters of the path are
  // compared. Empty names are skipped. With no match, or a list of at most one entry, the first
  // entry (0) stays selected.
  if (d.separationCount > 1) {
    const size_t pathLength = m_Path.size();
    for (int i = 0; i < d.separationCount; ++i) {
      const char16_t* name = d.separations[size_t(i)].FileName();
      size_t length = WideLength(name);
      if (length > 0 && length <= pathLength &&
          std::memcmp(m_Path.c_str() + pathLength - length, name, length * sizeof(char16_t)) == 0) {
        m_Selected = i;
        break;
      }
    }
  }

  m_Layout = d.layout;
  if (m_Layout.depth != kDepthOneBit && m_Layout.depth != kDepthGrey) {
    throw ERROR_STRING(u"TIFF file %s has more than one sample per pixel", m_Path.c_str());
  }
  // With no compression, any line can be read on its own, so each block holds a single line.
  m_LineMode = d.compression == kCompressionNone;
  if (m_LineMode) m_Layout.linesPerBlock = 1;
  // A directory without a list, or with a single entry, still counts as one separation.
  m_Separations = d.separationCount > 1 ? d.separationCount : 1;
  m_Resolution[0] = d.resolution[0];
  m_Resolution[1] = d.resolution[1];
  // Set before the check below, which compares m_TotalBlocks with the directory's offset and
  // byte-count tables; line mode reads lines without those tables.
  SetBlockGeometry(d.blockWidth, d.bytesPerBlockLine);
  if (!m_LineMode && (size_t(m_TotalBlocks) > d.blockOffsets.size() ||
                      size_t(m_TotalBlocks) > d.blockByteCounts.size())) {
    m_File->Fail("TIFF image of %d blocks has %d block offsets and %d byte counts", m_TotalBlocks,
                 int(d.blockOffsets.size()), int(d.blockByteCounts.size()));
  }
  if (d.photometric == 1 || d.photometric == 2) {
    m_Polarity = -1;
  } else {
    m_Polarity = 0;
  }
  // Blocks may be read in any order, unlike the scanned VORK jobs.
  m_ReadOrder = kReadAnyOrder;
  m_FlipInversion = 1;
  LogPrintf(g_Log, "%s", OpenedMessage().c_str());
}

TIFFIMAGEFILE::~TIFFIMAGEFILE() = default;

int TIFFIMAGEFILE::ReadBlock(int block, BYTE_BUFFER& data) {
  // Out-of-range blocks raise before the file is touched.
  if (block < 0 || block >= m_TotalBlocks) m_File->Fail("TIFF block %d does not exist", block);
  return m_LineMode ? m_File->ReadLine(block, data) : m_File->ReadStrip(block, data);
}

void TIFFIMAGEFILE::UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                                bool oneLine) {
  if (m_LineMode) {
    // A line-mode block must hold a whole line; a null block is refused the same way.
    if (block.data == nullptr || block.size < m_BytesPerBlockLine) {
      m_File->Fail("Block %d holds %d bytes, %d expected", block.index, block.size,
                   m_BytesPerBlockLine);
    }
    // The checks of LineTable::Destination, which raises their error.
    uint8_t* to = lines.records != nullptr && lines.count > 0 &&
                          lines.records[0].buffer != nullptr && byteOffset >= 0 &&
                          int64_t(byteOffset) + m_BytesPerBlockLine <= lines.lineBytes
                      ? lines.records[0].buffer + byteOffset
                      : lines.Destination(0, byteOffset, m_BytesPerBlockLine);
    // Only records[0] receives the line, since a line-mode block is one line. With lineBytes 100
    // and 60 bytes per block line, offset 40 fits (40 + 60 = 100); offset 41 goes through
    // Destination.
    CopyLineBytes(to, block.data, size_t(m_BytesPerBlockLine));
    return;
  }
  // Compressed strips and tiles are decoded by TIFFFile straight into the table's lines from
  // byteOffset on.
  m_File->DecodeBlock(block.data, block.size, block.index, lines, byteOffset, oneLine);
}

std::unique_ptr<LineSource> TIFFIMAGEFILE::CreateLineSource(const ImageBlockView& block) {
  return m_File->CreateLineSource(block.data, block.size, block.index);
}

void TIFFIMAGEFILE::GetSepInfo(int n, SeparationRecord& out, bool setMember) {
  const TIFFDirectory& d = m_File->Main();
  // With setMember, n picks the list entry; otherwise the file's own separation is described
  // whatever n is.
  int index = setMember ? n : m_Selected;
  if (d.separationCount > 0 && index >= 0 && index < d.separationCount) {
    const SeparationRecord& s = d.separations[size_t(index)];
    // The list comes from inside the file: its names may only lead to files
    // beside this one.
    CheckPlateName(m_Path.c_str(), s.FileName());
    out.CopyColour(s);
    out.SetFileName(s.FileName());
  } else {
    SeparationRecord none;
    out.CopyColour(none);
    out.SetFileName(u"");
  }
  // Without setMember, only n == 0 counts as the file's own separation.
  bool own = setMember ? n == m_Selected : n == 0;
  // Only a "Mono" record takes the XMP colour; the handle is not made for
  // any other.
  static const char16_t kMono[] = u"Mono";
  // The comparison includes the terminator (sizeof covers five char16_t), so a longer name such as
  // "Monochrome" does not match.
  if (own && std::memcmp(out.name, kMono, sizeof(kMono)) == 0) {
    applyXmpColorantIfMono(0, out, Xmp(), false);
  }
}

XMPHandle* TIFFIMAGEFILE::Xmp() {
  // Both GetXmp and the Mono colour of GetSepInfo get their handle here, built from the file.
  return KeepXmp([this] { return m_File->MakeXmp(); });
}

XMPHandle* TIFFIMAGEFILE::GetXmp(NAMED_OBJECT& formatName) {
  formatName.SetName("TIFF");
  return Xmp();
}

void TIFFIMAGEFILE::Close() { m_File->Close(); }
