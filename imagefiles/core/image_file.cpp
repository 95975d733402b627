/*
 * Implements the base behaviour every IMAGEFILE reader shares: bounds-checked line destinations,
 * separation file names, block geometry and block-line counts, the plain copy of stored lines, and
 * the XMP handle made once. A format calls SetBlockGeometry after filling its RasterLayout. Until
 * then the counts BlockLines, CopyBlockLines and OpenedMessage read are 0. The XMP handle is the
 * one state shared across threads: it is guarded by m_XmpLock and deleted in the destructor.
 */
#include "imagefiles/core/image_file.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "metadata/merinth_flat.h"

uint8_t* LineTable::Destination(int k, int byteOffset, int bytes) const {
  // The end is summed in 64 bits so a large offset plus length cannot wrap past the check; a
  // missing table or a line without a buffer is refused like an index out of range.
  if (records == nullptr || k < 0 || k >= count || records[k].buffer == nullptr || byteOffset < 0 ||
      bytes < 0 || int64_t(byteOffset) + bytes > lineBytes) {
    throwErrorString("Line %d is outside the line table", k);
  }
  return records[k].buffer + byteOffset;
}

void SeparationRecord::SetFileName(const char16_t* name) {
  // A null name is stored as empty, and the whole name stays in m_FileName while the fixed field
  // gets a cut copy.
  m_FileName = name != nullptr ? name : u"";
  SafeStrCopyW(fileName, m_FileName.c_str(), sizeof(fileName), false);
}

IMAGEFILE::IMAGEFILE(const char16_t* path, const double distortion[2],
                     std::shared_ptr<const platform::OpenedFile> opened)
    : m_Path(path != nullptr ? path : u""), m_Opened(std::move(opened)) {
  // An opened file handed in by the opener is kept as it is. Only without one, and with a path, is
  // the path opened here; a failed open leaves m_Opened null.
  if (m_Opened == nullptr && !m_Path.empty())
    m_Opened = platform::OpenedFile::Open(WideToAnsi(m_Path).c_str());
  if (distortion != nullptr) {
    m_Distortion[0] = distortion[0];
    m_Distortion[1] = distortion[1];
  }
}

std::string IMAGEFILE::OpenName() const {
  return m_Opened != nullptr ? m_Opened->Name() : WideToAnsi(m_Path);
}

IMAGEFILE::~IMAGEFILE() {
  if (m_Xmp != nullptr) XMPDelete(m_Xmp);
}

std::unique_ptr<LineSource> IMAGEFILE::CreateLineSource(const ImageBlockView& /*block*/) {
  throw ERROR_STRING("Not implemented");
}

bool IMAGEFILE::GetPlateFileName(int /*n*/, std::u16string& /*name*/) { return false; }

double* IMAGEFILE::GetResolution(double out[2], bool applyDistortion) {
  // The pair is applied only when a factor is nonzero: (1.1, 1.0) with 10 dots per mm gives (11,
  // 10).
  if (applyDistortion && (m_Distortion[0] != 0.0 || m_Distortion[1] != 0.0)) {
    out[0] = m_Distortion[0] * m_Resolution[0];
    out[1] = m_Distortion[1] * m_Resolution[1];
  } else {
    out[0] = m_Resolution[0];
    out[1] = m_Resolution[1];
  }
  return out;
}

void IMAGEFILE::SetDistortion(const double pair[2]) {
  m_Distortion[0] = pair[0];
  m_Distortion[1] = pair[1];
}

int IMAGEFILE::BlockLines(int block) const {
  // Before SetBlockGeometry has run the counts are 0, so every block reports no lines.
  if (m_BlocksAcross < 1 || m_BlocksPerSeparation < 1 || m_Layout.linesPerBlock < 1) return 0;
  // Files read one line per block (every line of every block row lies in
  // the image) ask this for each line: no divisions then.
  if (m_Layout.linesPerBlock == 1 &&
      int64_t(m_BlocksPerSeparation) <= int64_t(m_BlocksAcross) * m_Layout.height) {
    return 1;
  }
  int inSeparation = block % m_BlocksPerSeparation;
  int64_t firstLine = int64_t(inSeparation / m_BlocksAcross) * m_Layout.linesPerBlock;
  int64_t left = m_Layout.height - firstLine;
  if (left < 0) return 0;
  return left < m_Layout.linesPerBlock ? static_cast<int>(left) : m_Layout.linesPerBlock;
}

std::string IMAGEFILE::OpenedMessage() const {
  char text[128];
  std::snprintf(text, sizeof(text), "File opened. Blocks: %dx%d, blocksize: %dx%d", m_BlocksAcross,
                m_BlocksDown, m_BlockWidth, m_Layout.linesPerBlock);
  return text;
}

void IMAGEFILE::SetBlockGeometry(int blockWidth, int bytesPerBlockLine) {
  // Every refusal names the plate, as the readers' own do.
  try {
    m_Layout.CheckSize();
  } catch (const ERROR_STRING& error) {
    // Layout errors are raised again through the plate's path, so the message names the file.
    throwErrorInPlate(m_Path.c_str(), "%s", error.what());
  }
  if (blockWidth < 1) throwErrorInPlate(m_Path.c_str(), "Unsupported block width %d", blockWidth);
  if (bytesPerBlockLine < 1)
    throwErrorInPlate(m_Path.c_str(), "Unsupported block line of %d bytes", bytesPerBlockLine);
  if (int64_t(bytesPerBlockLine) * m_Layout.linesPerBlock > INT_MAX) {
    throwErrorInPlate(m_Path.c_str(), "Block of %d lines of %d bytes is too large",
                      m_Layout.linesPerBlock, bytesPerBlockLine);
  }
  // These are ceiling divisions: width 1000 in 256-pixel blocks gives 4 across, and 1000 lines of
  // 300 give 4 down. With 4 samples that makes 64 blocks; samples of 0 or less count as one.
  int64_t across = (int64_t(m_Layout.width) - 1) / blockWidth + 1;
  int64_t down = (int64_t(m_Layout.height) - 1) / m_Layout.linesPerBlock + 1;
  int64_t perSeparation = across * down;
  int64_t total = perSeparation * (m_Layout.samples > 0 ? m_Layout.samples : 1);
  if (total > INT_MAX)
    throwErrorInPlate(m_Path.c_str(), "Too many blocks: %lld", static_cast<long long>(total));
  // The members change only after every check has passed, so a refusal keeps the earlier geometry.
  m_BlockWidth = blockWidth;
  m_BytesPerBlockLine = bytesPerBlockLine;
  m_BlocksAcross = static_cast<int32_t>(across);
  m_BlocksDown = static_cast<int32_t>(down);
  m_BlocksPerSeparation = static_cast<int32_t>(perSeparation);
  m_TotalBlocks = static_cast<int32_t>(total);
}

void IMAGEFILE::CopyBlockLines(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                               bool oneLine) const {
  int count = oneLine ? 1 : BlockLines(block.index);
  // The count is cut to the table's records before the size check, so a table cut at the image's
  // last line needs only that much block data.
  if (count > lines.count) count = lines.count;
  int64_t need = int64_t(count) * m_BytesPerBlockLine;
  if (block.data == nullptr || block.size < need) {
    throwErrorString("Block %d holds %d bytes, %lld expected", block.index, block.size,
                     static_cast<long long>(need));
  }
  const uint8_t* from = block.data;
  for (int k = 0; k < count; ++k) {
    std::memcpy(lines.Destination(k, byteOffset, m_BytesPerBlockLine), from, m_BytesPerBlockLine);
    from += m_BytesPerBlockLine;
  }
}

XMPHandle* IMAGEFILE::KeepXmp(const std::function<XMPHandle*()>& make) {
  MUTEX_LOCK guard(m_XmpLock);
  // An exception from make skips the assignment, so m_Xmp stays null and a later call tries again.
  if (m_Xmp == nullptr) m_Xmp = make();
  return m_Xmp;
}
