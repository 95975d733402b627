/*
 * Adapts a ZrlReader to the IMAGEFILE interface, with one decoded row per block. The constructor
 * opens the reader and takes its XMP handle and CAD block. It then refuses files with more than
 * one sample or a bit depth other than 1 or 8, fills the layout, and copies each separation of the
 * reader's set into a record. ReadBlock asks the reader for one row, UnpackBlock copies it out
 * through the base class, and GetSepInfo serves set members or the master from the records. Close
 * drops the reader, and every ReadBlock after it throws.
 */
#include "imagefiles/zrl/zrl_image_file.h"

#include <cstring>

#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/loghooks/format_log_hooks.h"

ZRLIMAGEFILE::ZRLIMAGEFILE(const char16_t* path, const double distortion[2],
                           std::shared_ptr<const platform::OpenedFile> opened)
    : IMAGEFILE(path, distortion, std::move(opened)) {
  LogPrintf(g_Log, "New ZRLIMAGEFILE");
  installFormatLogHooks();
  // The reader gets both m_Path and OpenName(); the tests expect the library's reports in the log
  // to name the plate and never a /proc/self/fd path.
  m_Reader = ZrlReader::Create(m_Path.c_str(), 1, OpenName().c_str());
  // The reader's XMP handle and CAD block now belong to this file.
  XMPHandle* xmp = m_Reader->TakeXmp();
  KeepXmp([xmp] { return xmp; });
  m_Cad = m_Reader->TakeCadBlock();

  // Refused here, after the XMP handle and CAD block have already been taken from the reader.
  if (m_Reader->Samples() > 1) {
    throwErrorString("No support for ZRL files with more than one sample per pixel in %s",
                     WideToAnsi(m_Path).c_str());
  }
  // Only 1 and 8 bits are accepted; any other value, below 8 too, ends in the error below.
  if (m_Reader->BitsPerSample() == 1) {
    m_Layout.depth = kDepthOneBit;
  } else if (m_Reader->BitsPerSample() == 8) {
    m_Layout.depth = kDepthGrey;
  } else {
    throwErrorString("No support for ZRL files with more than 8 bits per pixel in %s",
                     WideToAnsi(m_Path).c_str());
  }
  m_Layout.interleave = 0;
  m_Layout.width = m_Reader->Width();
  m_Layout.height = m_Reader->Height();
  m_Layout.samples = 1;
  // One line per block makes block numbers row numbers, so the tests expect TotalBlocks to equal
  // the height.
  m_Layout.linesPerBlock = 1;
  m_Layout.bytesPerLine = m_Reader->BytesPerLine();
  m_Resolution[0] = m_Reader->XResolution();
  m_Resolution[1] = m_Reader->YResolution();
  m_ReadOrder = kReadAnyOrder;
  // With -1 the lines come back with paper as 1 bits, the opposite of the ink rows given to the
  // writer.
  m_Polarity = -1;
  SetBlockGeometry(m_Layout.width, m_Layout.bytesPerLine);

  const int count = m_Reader->Count();
  m_Separations = count;
  // Current() counts from 1. In the test set Cyan, Magenta, Black, Spot, opening job_Magenta gives
  // 2 and so master 1; any value outside the set falls back to 0.
  m_Master = m_Reader->Current() - 1;
  if (m_Master < 0 || m_Master >= count) m_Master = 0;
  m_Records.reset(new SeparationRecord[size_t(count)]);
  for (int i = 0; i < count; ++i) {
    const SeparationInfo* info = m_Reader->Record(i);
    SeparationRecord& s = m_Records[size_t(i)];
    s.flags = info->kindFlags;
    s.SetNameA(info->colourName);
    s.mixMode = info->opaque;
    s.cyan = info->ink[0];
    s.magenta = info->ink[1];
    s.yellow = info->ink[2];
    s.black = info->ink[3];
    s.SetFileName(m_Reader->PlatePath(i).c_str());
  }
  LogPrintf(g_Log, "Seps: %d, mastersep: %d", m_Separations, m_Master);
  LogPrintf(g_Log, "%s", OpenedMessage().c_str());
}

ZRLIMAGEFILE::~ZRLIMAGEFILE() = default;

int ZRLIMAGEFILE::ReadBlock(int block, BYTE_BUFFER& data) {
  // Sized before the checks, so the buffer is reset even when the read then throws.
  data.Reset(m_BytesPerBlockLine + 1);
  // A null reader after Close, an index outside 0..TotalBlocks-1 and a row the reader cannot
  // decode all give this one message.
  if (m_Reader == nullptr || block < 0 || block >= m_TotalBlocks ||
      !m_Reader->ReadRow(data.Data(), block)) {
    throwErrorString("Cannot read line %d in %s", block, WideToAnsi(m_Path).c_str());
  }
  return m_BytesPerBlockLine;
}

void ZRLIMAGEFILE::UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                               bool oneLine) {
  CopyBlockLines(block, lines, byteOffset, oneLine);
}

void ZRLIMAGEFILE::GetSepInfo(int n, SeparationRecord& out, bool setMember) {
  // For a set member n is the set index; otherwise the master's record is used whatever n is. An
  // index outside the set gets an empty record and an empty file name.
  int index = setMember ? n : m_Master;
  if (index >= 0 && index < m_Separations) {
    out.CopyColour(m_Records[size_t(index)]);
    out.SetFileName(m_Records[size_t(index)].FileName());
  } else {
    SeparationRecord none;
    out.CopyColour(none);
    out.SetFileName(u"");
  }
  // Only the file's own separation gets the XMP, so applyXmpColorantIfMono sees nothing for the
  // others. That is the master when asked as a set member, or n 0 otherwise.
  bool own = setMember ? n == m_Master : n == 0;
  applyXmpColorantIfMono(0, out, own ? Xmp() : nullptr, false);
}

XMPHandle* ZRLIMAGEFILE::Xmp() {
  // Kept since the constructor; nothing is made here.
  return KeepXmp([] { return static_cast<XMPHandle*>(nullptr); });
}

XMPHandle* ZRLIMAGEFILE::GetXmp(NAMED_OBJECT& formatName) {
  formatName.SetName("ZRL");
  return Xmp();
}

// Afterwards ReadBlock throws for every block, good rows included.
void ZRLIMAGEFILE::Close() { m_Reader.reset(); }
