/*
 * Reads QV files for the image-file layer. QvStatusText and QvStatusLine turn an open status into
 * the line that is logged. Open reads the header through qfl and checks each step by qfl_error. It
 * then checks the header's numbers, seeks to the row data and sets up the qvct row reader and a
 * transition buffer, storing the first failing status in m_Status. ReadRow runs only while that
 * status is kQvOk, only for the row m_NextRow names and only until one row's data have failed
 * (m_Broken). It decodes each row's transition list into a packed line through CCITTWriteLine.
 */
#include "imagefiles/qv/qv_reader.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/ccitt.h"
#include "platform/byte_order.h"

namespace {

// The header is little-endian; the fields are read as signed 32-bit values, so a negative value
// stays negative and fails the checks.
int32_t Le32(const uint8_t* p) { return static_cast<int32_t>(platform::LoadLE32(p)); }

}  // namespace

const char* QvStatusText(int status) {
  switch (status) {
    case kQvOk:
      return "QV: Normal successful completion\n";
    case kQvBadHeaderValues:
      return "QV: Invalid size, scale or transition limit in header \n";
    case kQvNoMemory:
      return "QV: Not enough memory to allocate trbuf";
    case kQvNoRowLibrary:
      return "QV: Cannot use qvio library\n";
    case kQvColoured:
      return "QV: Can only work on level 0 QV files (uncolored) ";
    case kQvNotQv:
      return "QV: Input file is not QV format \n";
    case kQvCannotReadHeader:
      return "QV: Cannot read header of input file \n";
    default:
      return "QV: Cannot open input file \n";
  }
}

std::string QvStatusLine(int status, const char* path) {
  std::string line = QvStatusText(status);
  // "…in header \n" loses its line end and keeps its own trailing blank, while "…allocate trbuf"
  // gets one added, so "in " always follows a single blank.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() != ' ') line += ' ';
  line += "in ";
  line += path != nullptr ? path : "";
  line += '\n';
  return line;
}

QvReader::~QvReader() {
  // Each resource is freed only if its step got that far: the row reader when it was made, and the
  // stream, which is closed only when the status shows it was opened (below kQvCannotOpen).
  if (m_RowReader != nullptr) qv_free(m_RowReader, &m_MaxTransitions);
  if (m_File != nullptr) {
    if (m_Status < kQvCannotOpen) fclosx(m_File);
    fdbfree(m_File);
  }
}

bool QvReader::Open(const char* path, const char* shownPath) {
  // Each failing step returns its status from the lambda, so the single log call below reports
  // just the first failure.
  m_Status = [&]() -> int {
    m_File = fdbset(nullptr, "stream");
    if (qfl_error != 0 || m_File == nullptr) return kQvCannotOpen;
    fopenr(m_File, path, ".qv", 0, 0, "stream");
    if (qfl_error != 0) return kQvCannotOpen;
    fgetm(m_File, m_Header, QV_HEADER_SIZE);
    if (qfl_error != 0) return kQvCannotReadHeader;
    if (platform::LoadLE16(m_Header + 0) != QV_MAGIC) return kQvNotQv;
    if (platform::LoadLE16(m_Header + 4) != 0) return kQvColoured;

    // The header's numbers are checked before they divide, size a buffer or
    // bound a row.
    const int32_t scale = Le32(m_Header + 16), yDen = Le32(m_Header + 24),
                  xDen = Le32(m_Header + 28);
    m_Rows = Le32(m_Header + 32);
    m_Columns = Le32(m_Header + 36);
    const int32_t maxTransitions = Le32(m_Header + 44);
    const int32_t dataPosition = Le32(m_Header + 68);
    // A transition limit above columns + 1 is refused along with sizes that could not divide, size
    // the buffer or bound a row.
    if (scale <= 0 || yDen <= 0 || xDen <= 0 || m_Rows < 1 || m_Columns < 1 ||
        m_Columns > kCCITTMaxWidth || maxTransitions < 0 || maxTransitions > m_Columns + 1 ||
        maxTransitions > QV_MAX_TRANSITIONS || dataPosition < 0) {
      return kQvBadHeaderValues;
    }
    // Test files set the denominator equal to the size, so the dots per inch equal the scale: 1000
    // x 600 / 1000 = 600.
    m_XDpi = double(m_Columns) * scale / xDen;
    m_YDpi = double(m_Rows) * scale / yDen;

    fputp(m_File, dataPosition);
    // The row reader is made only when the seek to the row data succeeded.
    m_RowReader = qfl_error == 0 ? qv_finit(m_File, 0, maxTransitions) : nullptr;
    if (m_RowReader == nullptr) return kQvNoRowLibrary;
    m_MaxTransitions = maxTransitions;
    try {
      // Two extra slots hold the end markers that ReadRow adds after the row's transitions.
      m_Transitions.assign(size_t(maxTransitions) + 2, 0);
    } catch (const std::bad_alloc&) {
      return kQvNoMemory;
    }
    return kQvOk;
  }();
  // Success is information; every other status is the open's error.
  const std::string line = QvStatusLine(m_Status, shownPath != nullptr ? shownPath : path);
  if (m_Status == kQvOk)
    DebugLog("%s", line.c_str());
  else
    ErrorLog("%s", line.c_str());
  return m_Status == kQvOk;
}

bool QvReader::ReadRow(uint8_t* line, int row) {
  // A refused call changes nothing, so the same row can still be read next.
  if (m_Status != kQvOk || m_Broken || line == nullptr || row != m_NextRow || row >= m_Rows)
    return false;
  int n = qv_fgetrow(m_RowReader, m_Transitions.data(), m_MaxTransitions);
  // A row that cannot be read leaves the stream inside it: no later row can
  // be read either.
  if (n < 0 || n > m_MaxTransitions) {
    m_Broken = true;
    return false;
  }
  // The width, then -1, closes the list for CCITTWriteLine.
  m_Transitions[size_t(n)] = m_Columns;
  m_Transitions[size_t(n) + 1] = -1;
  // CCITTWriteLine refuses columns past the width and columns that go back.
  std::memset(line, 0, size_t(BytesPerLine()));
  if (!CCITTWriteLine(line, m_Columns, m_Transitions.data(), true, false)) {
    m_Broken = true;
    return false;
  }
  // The position moves on only after a row has been fully written.
  ++m_NextRow;
  return true;
}
