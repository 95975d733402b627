// QvReader: reads one QV file through the qfl and qvct libraries
// (outside/qfl, outside/qvct): the 512-byte header, then the rows strictly
// one after another from the first, each a list of transition columns that
// is written out as a packed line with 1 bits for white.
//
// Owned by its QVIMAGEFILE. Open runs on any thread; ReadRow runs on one
// thread at a time (the pool's block-read thread) and keeps the read
// position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/qfl/qfl.h"
#include "outside/qvct/qvct.h"

// Open statuses; each has its text (QvStatusText).
enum QvStatus {
  kQvOk = 0,
  kQvBadHeaderValues = 194,  // zero or negative scale, size or transition limit
  kQvNoMemory = 195,
  kQvNoRowLibrary = 196,
  kQvColoured = 197,
  kQvNotQv = 198,
  kQvCannotReadHeader = 199,
  kQvCannotOpen = 200
};
const char* QvStatusText(int status);
// The line the open logs: the status text (without its line end), then
// "in " and the plate's path (after a space unless the text ends in one),
// then a line end, e.g. "QV: Cannot read header of input file in /a.qv\n".
std::string QvStatusLine(int status, const char* path);

class QvReader {
 public:
  QvReader() = default;
  ~QvReader();
  QvReader(const QvReader&) = delete;
  QvReader& operator=(const QvReader&) = delete;

  // Opens path (UTF-8) and reads its header; always logs the status line
  // (QvStatusLine, naming shownPath, or path when null: the plate's own
  // path, never the descriptor's name that path may be): status 0 with
  // DebugLog (information, no error), every other with ErrorLog. True when
  // the status is 0.
  bool Open(const char* path, const char* shownPath = nullptr);

  // Writes row into line ((columns + 31) / 32 x 4 bytes). False unless row
  // is the next row to read, or when the row's data are not valid
  // (truncated, too many transitions, columns out of order or past the
  // width); the next row then stays as it was, and after a row whose data
  // were bad every later row fails too.
  bool ReadRow(uint8_t* line, int row);

  int Status() const { return m_Status; }
  int Rows() const { return m_Rows; }
  int Columns() const { return m_Columns; }
  int MaxTransitions() const { return m_MaxTransitions; }
  int NextRow() const { return m_NextRow; }
  double XDpi() const { return m_XDpi; }
  double YDpi() const { return m_YDpi; }
  int BytesPerLine() const { return (m_Columns + 31) / 32 * 4; }
  const uint8_t* Header() const { return m_Header; }

 private:
  int m_Status = kQvCannotOpen;
  QflFile* m_File = nullptr;
  uint8_t m_Header[QV_HEADER_SIZE] = {};
  QvRowReader* m_RowReader = nullptr;
  std::vector<int32_t> m_Transitions;
  int m_MaxTransitions = 0;
  int m_NextRow = 0;
  bool m_Broken = false;  // a row failed inside its data
  int m_Rows = 0;
  int m_Columns = 0;
  double m_XDpi = 0.0;
  double m_YDpi = 0.0;
};
