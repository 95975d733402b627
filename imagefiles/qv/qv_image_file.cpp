/*
 * Presents a QV file through the image-file interface. The constructor opens a QvReader, which
 * logs its own status line; it describes the image as one bit per pixel, one sample and one row
 * per block, and turns the reader's dots per inch into dots per millimetre. It then gathers the
 * file-name separation set of the file's folder into one colour record per plate, or falls back to
 * a single separation with no records. ReadBlock hands each block number to the reader as a row,
 * and the reader refuses any row out of order. GetSepInfo answers from the records, or with a
 * default record when there are none.
 */
#include "imagefiles/qv/qv_image_file.h"

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/loghooks/format_log_hooks.h"
#include "imagefiles/sepsets/separation_set.h"

QVIMAGEFILE::QVIMAGEFILE(const char16_t* path, const double distortion[2],
                         std::shared_ptr<const platform::OpenedFile> opened)
    : IMAGEFILE(path, distortion, std::move(opened)) {
  LogPrintf(g_Log, "New QVIMAGEFILE");
  m_ReadOrder = kReadSeparationInOrder;
  installFormatLogHooks();
  // There are no short names here: the path is used as it is, in UTF-8.
  m_Reader = std::make_unique<QvReader>();
  // plate becomes the reader's shownPath, so the status line and the error name the file's own
  // path and not the name OpenName gives.
  const std::string plate = WideToAnsi(m_Path);
  {
    // The status line is the failure's cause.
    DiagCauseScope cause;
    if (!m_Reader->Open(OpenName().c_str(), plate.c_str()))
      throw ERROR_STRING("%s", cause.FailureText("Cannot open file", plate).c_str());
  }

  m_Layout.interleave = 0;
  m_Layout.linesPerBlock = 1;
  m_Layout.width = m_Reader->Columns();
  m_Layout.height = m_Reader->Rows();
  m_Layout.depth = kDepthOneBit;
  m_Layout.samples = 1;
  m_Layout.bytesPerLine = m_Reader->BytesPerLine();
  // Dots per inch divided by 25.4 gives dots per millimetre: 600 dpi gives 23.62 per mm.
  m_Resolution[0] = m_Reader->XDpi() / 25.4;
  m_Resolution[1] = m_Reader->YDpi() / 25.4;
  m_Polarity = -1;
  SetBlockGeometry(m_Layout.width, m_Layout.bytesPerLine);

  SeparationSet set(u".qv");
  if (set.Collect(m_Path.c_str(), true, true, false) && set.Count() > 0) {
    m_Separations = set.Count();
    // Current() counts from 1; an index outside the set falls back to the first separation.
    m_Master = set.Current() - 1;
    if (m_Master < 0 || m_Master >= m_Separations) m_Master = 0;
    m_Records.reset(new SeparationRecord[size_t(m_Separations)]);
    for (int i = 0; i < m_Separations; ++i) {
      const SeparationInfo* info = set.Record(i);
      SeparationRecord& s = m_Records[size_t(i)];
      s.SetNameA(info->colourName);
      s.cyan = info->ink[0];
      s.magenta = info->ink[1];
      s.yellow = info->ink[2];
      s.black = info->ink[3];
      s.mixMode = info->opaque;
      s.flags = info->kindFlags;
      s.SetFileName(set.PlatePath(i).c_str());
    }
  } else {
    // With no set the file is its only separation; m_Records stays null, so GetSepInfo gives the
    // default record.
    m_Separations = 1;
    m_Master = 0;
  }
  LogPrintf(g_Log, "Seps: %d, mastersep: %d", m_Separations, m_Master);
  LogPrintf(g_Log, "%s", OpenedMessage().c_str());
}

QVIMAGEFILE::~QVIMAGEFILE() = default;

int QVIMAGEFILE::ReadBlock(int block, BYTE_BUFFER& data) {
  data.Reset(m_BytesPerBlockLine + 1);
  // ReadRow refuses a row that is not the next one and any row after bad data; after Close the
  // reader is null, and that throws the same error.
  if (m_Reader == nullptr || !m_Reader->ReadRow(data.Data(), block)) {
    throwErrorString("Cannot read line %d in %s", block, WideToAnsi(m_Path).c_str());
  }
  return m_BytesPerBlockLine;
}

void QVIMAGEFILE::UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                              bool oneLine) {
  CopyBlockLines(block, lines, byteOffset, oneLine);
}

void QVIMAGEFILE::GetSepInfo(int n, SeparationRecord& out, bool setMember) {
  // Without setMember the master's record is given, whatever n is.
  int index = setMember ? n : m_Master;
  if (m_Records != nullptr && index >= 0 && index < m_Separations) {
    out.CopyColour(m_Records[size_t(index)]);
    out.SetFileName(m_Records[size_t(index)].FileName());
  } else {
    // A default-constructed record supplies the colour when there are no records or the index is
    // out of range.
    SeparationRecord none;
    out.CopyColour(none);
    out.SetFileName(u"");
  }
}

XMPHandle* QVIMAGEFILE::GetXmp(NAMED_OBJECT& formatName) {
  formatName.SetName("QV");
  return KeepXmp([this] {
    const int size[2] = {m_Layout.width, m_Layout.height};
    return createFileXmpWithSize(m_Path.c_str(), size, m_Resolution);
  });
}

// Dropping the reader closes the file; any later ReadBlock throws.
void QVIMAGEFILE::Close() { m_Reader.reset(); }
