// Common base, factories, flat helpers, the header query and the resumable
// stream parser (QzfExplorer).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/byte_order.h"
#include "pressjob/codec/qzfc_impl.h"

// ---------------------------------------------------------------------------
// Diagnostics

void qzfcPrintLine(const std::string& line) {
  // The line is written as given, followed by a single newline; the flush makes it visible before
  // the call returns.
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Library entry: the decoding tables are loaded when the library is attached.
// A shared library cannot refuse to load on Linux, so a failure here only
// leaves the tables unloaded; every factory then loads them again and fails
// with a line naming the cause while they cannot be built.

namespace {

// Run by the loader when the library is attached and detached. The load result is dropped here
// because tablesReady repeats the load and reports any failure.
__attribute__((constructor)) void QZFc_LibraryEntry() { qzfInLoadTables(); }
__attribute__((destructor)) void QZFc_LibraryExit() { qzfInFreeTables(); }

// Each factory calls this before it builds anything. A zero return from the loader means the
// tables are usable; any other code is printed with the loader's own message, and the factory
// returns null.
bool tablesReady() {
  const int rc = qzfInLoadTables();
  if (rc == 0) return true;
  qzfcPrintLine(
      std::string("Error in QZFc_LibraryEntry(): can't load the decoding tables (error type ") +
      std::to_string(rc) + "): " + qzfInTablesError());
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// QZFc_Interface_Imp

QZFc_Interface_Imp::dummyOut QZFc_Interface_Imp::m_dummyOut;

// Only the address of the output is kept, so the output passed in must outlive the object.
QZFc_Interface_Imp::QZFc_Interface_Imp(QZFc_Output& output) : output_(&output) {}

// Objects made without an output send everything to the shared dummy, whose placeOutput drops the
// data and returns 0.
QZFc_Interface_Imp::QZFc_Interface_Imp() : output_(&m_dummyOut) {}

// Both property getters fail with NO_PROPERTIES, leaving props untouched, until the matching
// setter has run.
QZFc_Result QZFc_Interface_Imp::getSourceQzfProperties(QZFC_QZF_PROPERTIES& props) {
  if (!sourceValid_) return {1, QZFC_CAUSE_NO_PROPERTIES};
  props = source_;
  return {};
}

QZFc_Result QZFc_Interface_Imp::getTargetQzfProperties(QZFC_QZF_PROPERTIES& props) {
  if (!targetValid_) return {1, QZFC_CAUSE_NO_PROPERTIES};
  props = target_;
  return {};
}

// The base completion only changes the status; classes that own other objects override it.
QZFc_Result QZFc_Interface_Imp::finishOperation() {
  status_ = QZFC_STATUS_COMPLETED;
  return {};
}

void QZFc_Interface_Imp::setSourceQzfProps(QZFC_QZF_PROPERTIES props) {
  source_ = props;
  sourceValid_ = 1;
}

void QZFc_Interface_Imp::setTargetQzfProps(QZFC_QZF_PROPERTIES props) {
  target_ = props;
  targetValid_ = 1;
}

// ---------------------------------------------------------------------------
// initObject / deleteObject and the factories

QZFc_Interface_Imp* initObject(QZFc_Interface_Imp* object) {
  // A null from a failed nothrow new passes through as null, and no line is printed.
  if (!object) return nullptr;
  const QZFc_Result r = object->init();
  // On a failed init the object is destroyed here, so callers never receive a half-built object
  // and must not delete it again.
  if (!r.ok()) {
    qzfcPrintLine(std::string("Error in initObject(): Can't initialize ") +
                  object->getObjectDescription() + " (error type " + std::to_string(r.cause) + ")");
    delete object;
    return nullptr;
  }
  return object;
}

QZFc_Result deleteObject(QZFc_Interface_Imp* object) {
  if (!object) {
    qzfcPrintLine("Error in deleteObject(): trying to release a NULL object");
    return {1, QZFC_CAUSE_NO_OBJECT};
  }
  QZFc_Result result;
  try {
    // Only an unfinished object is finished first. The result that finishOperation returns is not
    // looked at, so a decompressor that never got a worker is still deleted with an ok result.
    // Only an exception changes the outcome, and deletion is still attempted after it.
    if (!object->isCompleted()) object->finishOperation();
  } catch (...) {
    qzfcPrintLine("Error in deleteObject(): exception caught when completing object life-cycle");
    result = {1, QZFC_CAUSE_FINISH_RAISED};
  }
  try {
    // An exception from the destructor replaces any earlier cause with NO_OBJECT.
    delete object;
  } catch (...) {
    qzfcPrintLine("Error in deleteObject(): exception caught when releasing an object");
    return {1, QZFC_CAUSE_NO_OBJECT};
  }
  return result;
}

QZFc_QueryProperties* new_QZFc_QueryProperties() {
  if (!tablesReady()) return nullptr;
  // A null from initObject stays null, and static_cast converts the common base back to the
  // concrete object.
  auto* q = static_cast<QueryProperties_Imp*>(initObject(new (std::nothrow) QueryProperties_Imp()));
  return q;
}

QZFc_Result delete_QZFc_QueryProperties(QZFc_QueryProperties* object) {
  // The public face is cast to the concrete class first, so deleteObject receives the
  // QZFc_Interface_Imp part of the same object.
  return deleteObject(object ? static_cast<QueryProperties_Imp*>(object) : nullptr);
}

QZFc_Qzf2Ct* new_QZFc_Qzf2Ct(QZFc_Output& output, const QZFC_DECOMPRESSION_PARAMS& params) {
  if (!tablesReady()) return nullptr;
  auto* d = static_cast<Qzf2Ct_Imp*>(initObject(new (std::nothrow) Qzf2Ct_Imp(output, params)));
  return d;
}

QZFc_Result delete_QZFc_Qzf2Ct(QZFc_Qzf2Ct* object) {
  return deleteObject(object ? static_cast<Qzf2Ct_Imp*>(object) : nullptr);
}

// ---------------------------------------------------------------------------
// Flat helpers

namespace {

// Cell size of resolution codes 0 to 4; 0 (with a line) for any other code.
int cellSize(const QZFC_QZF_PROPERTIES* props) {
  // The index is the resolution code: code 3 gives 4-pixel cells and code 4 gives 6. Code 6, which
  // the query reports for a bad resolution byte, is out of range and yields 0.
  static constexpr int kCell[5] = {1, 2, 3, 4, 6};
  if (props && props->resolution >= 0 && props->resolution <= 4) return kCell[props->resolution];
  qzfcPrintLine(std::string("Error in QZFc_GetCellWidthInPixels() - wrong resolution value, code") +
                (props ? std::to_string(props->resolution) : std::string("(null)")));
  return 0;
}

}  // namespace

// The size does not depend on the properties, and null is accepted.
int QZFc_GetQzfHeaderSize(const QZFC_QZF_PROPERTIES*) { return 16; }

int QZFc_GetCellWidthInPixels(const QZFC_QZF_PROPERTIES* props) { return cellSize(props); }

// Height comes from the same table as width, so an unknown code prints the same line and returns
// 0.
int QZFc_GetCellHeightInPixels(const QZFC_QZF_PROPERTIES* props) { return cellSize(props); }

// Pixel rows are divided by the cell size; for example, 100 rows at code 3 give 25. An unknown
// code gives 0 instead of dividing by zero.
int QZFc_GetQzfHeightInMats(const QZFC_QZF_PROPERTIES* props, int heightPx) {
  const int cell = cellSize(props);
  return cell ? heightPx / cell : 0;
}

// ---------------------------------------------------------------------------
// QueryProperties_Imp

QZFc_Result QueryProperties_Imp::placeData(void* data, unsigned long length) {
  // Once 16 bytes are held, every later call is ignored and returns ok, whatever the outcome of
  // the parse.
  if (held_ == 16) return {};
  // Only the bytes that complete the header are taken: with 10 held and 10 offered, 6 are copied
  // and counted.
  const unsigned long take = std::min<unsigned long>(length, 16 - held_);
  if (take > 0) {
    // A null pointer is accepted only when nothing would be copied.
    if (!data) return {1, QZFC_CAUSE_BAD_FORMAT};
    std::memcpy(header_ + held_, data, take);
  }
  held_ += static_cast<unsigned>(take);
  advanceSubmittedBytes(take);
  if (held_ < 16) {
    status_ = QZFC_STATUS_HEADER_INCOMPLETE;
    return {};
  }
  QzfHeaderInfo info;
  const int rc = qzfInParseHeader(0, header_, &info);
  QZFC_QZF_PROPERTIES props;
  // Generation 1 maps dots per inch to codes 0 to 3, and any other resolution the parser accepts
  // gets code 4. Pixels are cells times resolution / 200; for example, 10 cells at 800 dpi give 40
  // pixels, and 1200 dpi gives 6-pixel cells.
  if (rc == 0 && info.generation == 1) {
    props.qzfType = 1;
    switch (info.resolution) {
      case 200:
        props.resolution = 0;
        break;
      case 400:
        props.resolution = 1;
        break;
      case 600:
        props.resolution = 2;
        break;
      case 800:
        props.resolution = 3;
        break;
      default:
        props.resolution = 4;
        break;
    }
    const int cell = info.resolution / 200;
    props.widthPx = info.widthCells * cell;
    props.heightPx = info.heightCells * cell;
  } else if (rc == 0) {
    props.qzfType = 0;
    const int cell = info.flagBit1 ? 1 : 4;
    props.resolution = info.flagBit1 ? 0 : 3;
    props.widthPx = info.widthCells * cell;
    props.heightPx = info.heightCells * cell;
  } else if (rc == QZF_HEADER_BAD_RESOLUTION) {
    props.qzfType = 1;
    props.resolution = 6;
    props.widthPx = info.widthCells * 12;
    props.heightPx = info.heightCells * 12;
  } else {
    status_ = QZFC_STATUS_ERROR;
    return {1, QZFC_CAUSE_BAD_FORMAT};
  }
  props.headerWord = info.headerWord;
  setSourceQzfProps(props);
  status_ = QZFC_STATUS_COMPLETED;
  return {};
}

QZFc_Result QueryProperties_Imp::finishOperation() {
  status_ = QZFC_STATUS_COMPLETED;
  return {};
}

void QueryProperties_Imp::printObjectData() {
  qzfcPrintLine("QueryProperties_Imp::printObjectData() - to be implemented");
}

// ---------------------------------------------------------------------------
// QzfExplorer

namespace {

// The stream is a 16-byte header, then scans each opened by a 3-byte marker, then an optional
// trailer, then the offset table. The trailer starts with a 4-byte magic and holds its length in
// its fifth byte.
enum ParseState {
  kHeader = 0,
  kScanMarker,
  kScan,
  kTrailerMagic,
  kTrailerLength,
  kTrailer,
  kOffsetTable
};

}  // namespace

QzfExplorer::~QzfExplorer() {
  // The worker is deleted without being finished. The query object goes through deleteObject,
  // which finishes it if needed.
  delete m_pWorker;
  if (m_pQueryProps) deleteObject(m_pQueryProps);
}

QZFc_Result QzfExplorer::init() {
  // The query object gets the dummy output, since it only reads the header.
  m_pQueryProps =
      static_cast<QueryProperties_Imp*>(initObject(new (std::nothrow) QueryProperties_Imp()));
  if (!m_pQueryProps) {
    qzfcPrintLine("Error in QzfExplorer::init - can't create query object");
    return {1, QZFC_CAUSE_NO_OBJECT};
  }
  parseState_ = kHeader;
  held_ = 0;
  scansPlaced_ = 0;
  expectedScans_ = -1;
  // READY is the explorer's own status; once a worker exists, getStatus reports the worker's
  // status instead.
  status_ = QZFC_STATUS_READY;
  return {};
}

QZFC_STATUS QzfExplorer::getStatus() { return m_pWorker ? m_pWorker->getStatus() : status_; }

// The explorer marks itself completed and forwards to the worker. Without a worker (the header
// never completed) it ends in ERROR with NO_WORKER.
QZFc_Result QzfExplorer::finishOperation() {
  status_ = QZFC_STATUS_COMPLETED;
  if (m_pWorker) return m_pWorker->finishOperation();
  status_ = QZFC_STATUS_ERROR;
  return {1, QZFC_CAUSE_NO_WORKER};
}

// Before the worker exists, the query object's count is reported, which stops at 16 header bytes.
// After a failed worker creation, the explorer's own count is reported, which includes every byte
// offered.
uint32_t QzfExplorer::getSubmittedBytes() {
  if (m_pWorker) return m_pWorker->getSubmittedBytes();
  if (!workerCreated_ && m_pQueryProps) return m_pQueryProps->getSubmittedBytes();
  return submittedBytes_;
}

void QzfExplorer::getExtras(QZFc_Extras& extras) {
  // Without a worker, the caller's extras are left unchanged.
  if (m_pWorker) m_pWorker->getExtras(extras);
}

void QzfExplorer::printObjectData() {
  qzfcPrintLine("QzfExplorer data:");
  if (m_pQueryProps)
    m_pQueryProps->printObjectData();
  else
    qzfcPrintLine("m_pQueryProps is not created yet");
  if (m_pWorker)
    m_pWorker->printObjectData();
  else
    qzfcPrintLine("m_pWorker is not created yet");
}

// Every failure path goes through here so that the worker's status, which getStatus reports, also
// shows ERROR.
QZFc_Result QzfExplorer::fail(const char* line, QZFc_Result r) {
  if (line) qzfcPrintLine(line);
  status_ = QZFC_STATUS_ERROR;
  if (m_pWorker) m_pWorker->setStatus(QZFC_STATUS_ERROR);
  return r;
}

QZFc_Result QzfExplorer::parseHeader(const unsigned char* header) {
  // The header is parsed twice: once by the query object for the properties, and again by the
  // worker through placeHeader.
  QZFc_Result r = m_pQueryProps->placeData(const_cast<unsigned char*>(header), 16);
  if (!r.ok())
    return fail("Error in QzfExplorer::placeData() - can't place data to query object", r);
  QZFC_QZF_PROPERTIES props;
  r = m_pQueryProps->getSourceQzfProperties(props);
  if (!r.ok()) return fail("Error in QzfExplorer::placeData() - can't get QZF properties", r);
  static constexpr int kCell[5] = {1, 2, 3, 4, 6};
  // There is one scan per cell row, heightPx / cell size; for example, 100 pixels at code 3 give
  // 25 scans. For code 6 the pixel height itself is used.
  expectedScans_ = (props.resolution >= 0 && props.resolution <= 4)
                       ? props.heightPx / kCell[props.resolution]
                       : props.heightPx;
  setSourceQzfProps(props);
  // The offset table holds four bytes per cell row. For code 6, QZFc_GetQzfHeightInMats prints its
  // resolution line and the table size becomes 0.
  offsetTableBytes_ =
      static_cast<size_t>(std::max(0, QZFc_GetQzfHeightInMats(&props, props.heightPx))) * 4;
  // This is set before the worker is made, so getSubmittedBytes stops consulting the query object
  // even when creation fails.
  workerCreated_ = 1;
  m_pWorker = createWorker();
  if (!m_pWorker) {
    return fail("Error in QzfExplorer::placeData() - can't create worker object",
                {1, QZFC_CAUSE_NO_OBJECT});
  }
  r = placeHeader(const_cast<unsigned char*>(header), 16);
  if (!r.ok()) return fail("Error in QzfExplorer::placeData() - can't place header data", r);
  // The header has been consumed, so the holding buffer starts empty for the first scan marker.
  parseState_ = kScanMarker;
  held_ = 0;
  status_ = QZFC_STATUS_READY;
  return {};
}

QZFc_Result QzfExplorer::placeData(void* data, unsigned long length) {
  const unsigned char* chunk = static_cast<const unsigned char*>(data);
  // This failure prints no line; a null pointer with zero length is simply an empty call.
  if (!chunk && length > 0) return fail(nullptr, {1, QZFC_CAUSE_BAD_FORMAT});
  remaining_ = length;
  // Every byte offered is counted, including bytes that arrive after the stream has completed.
  advanceSubmittedBytes(length);
  size_t pos = 0;
  // isCompleted reads the worker's status once a worker exists, so bytes after the worker
  // completes are ignored.
  while (remaining_ != 0 && !isCompleted()) {
    status_ = QZFC_STATUS_PROCESSING;
    // The size of the element the state needs, and whether it is consumed
    // (the marker and trailer heads are only looked at).
    size_t need = 0;
    bool consume = true;
    switch (parseState_) {
      case kHeader:
        need = 16;
        break;
      case kScanMarker:
        need = 3;
        consume = false;
        break;
      case kScan:
        need = scanLength_;
        break;
      case kTrailerMagic:
        need = 4;
        consume = false;
        break;
      case kTrailerLength:
        need = 6;
        consume = false;
        break;
      case kTrailer:
        need = trailerLength_;
        break;
      default:
        need = offsetTableBytes_;
        break;
    }
    // Only an empty offset table needs 0 bytes: the header is 16 bytes, scans are at least 3 and
    // trailers at least 6.
    if (need == 0) {  // an empty offset table: nothing is left to parse
      pos += remaining_;
      remaining_ = 0;
      break;
    }
    // An element that is still short is copied whole into holding_, which grows to at least
    // kHoldingBytes, and the call returns to wait for more data. For example, 10 header bytes
    // leave held_ at 10.
    if (held_ + remaining_ < need) {
      if (holding_.size() < held_ + remaining_)
        holding_.resize(std::max(kHoldingBytes, held_ + remaining_));
      std::memcpy(holding_.data() + held_, chunk + pos, remaining_);
      held_ += remaining_;
      pos += remaining_;
      remaining_ = 0;
      return {};
    }
    const unsigned char* element;
    if (held_ != 0) {
      // Only the missing bytes are appended (need >= held_: the minimum
      // lengths below keep every element at least as long as its head).
      const size_t missing = need - held_;
      if (holding_.size() < need) holding_.resize(std::max(kHoldingBytes, need));
      std::memcpy(holding_.data() + held_, chunk + pos, missing);
      element = holding_.data();
      pos += missing;
      remaining_ -= missing;
      // Bytes only looked at stay in the buffer as the head of the next element.
      if (!consume) held_ = need;
    } else {
      // With nothing held, the element is read in place. A head that is only looked at leaves pos
      // unchanged, so the next element starts at the same byte.
      element = chunk + pos;
      if (consume) {
        pos += need;
        remaining_ -= need;
      }
    }

    switch (parseState_) {
      case kHeader: {
        held_ = 0;
        const QZFc_Result r = parseHeader(element);
        if (!r.ok()) return r;
        break;
      }
      case kScanMarker: {
        // A scan starts with 0xFD, and its length counts the marker, so the element handed to the
        // worker begins at the marker.
        if (element[0] != 0xFD) {
          return fail("Error in QzfExplorer::placeData() - invalid scan header",
                      {1, QZFC_CAUSE_BAD_FORMAT});
        }
        // The top bit of the big-endian length is masked off: bytes 00 05 give a 5-byte scan, the
        // marker plus two data bytes.
        scanLength_ = platform::LoadBE16(element + 1) & 0x7FFFu;
        if (scanLength_ < 3) {  // a scan counts its own 3 marker bytes
          return fail("Error in QzfExplorer::placeData() - invalid scan header",
                      {1, QZFC_CAUSE_BAD_FORMAT});
        }
        parseState_ = kScan;
        break;
      }
      case kScan: {
        held_ = 0;
        int next = kScanMarker;
        // With 12 expected scans, scans 0 to 10 return to the marker state; scan 11 is flagged as
        // the last and moves on to the trailer.
        if (scansPlaced_ >= static_cast<uint32_t>(expectedScans_ - 1)) {
          m_pWorker->setLastScan();
          next = kTrailerMagic;
        }
        const QZFc_Result r =
            m_pWorker->placeData(const_cast<unsigned char*>(element), scanLength_);
        if (!r.ok()) return fail("Error in QzfExplorer::placeData() - can't Place Data", r);
        parseState_ = next;
        ++scansPlaced_;
        break;
      }
      case kTrailerMagic: {
        if (source_.qzfType == 0) {
          // Without a trailer the bytes looked at are the first of the offset table.
          parseState_ = std::memcmp(element, "QZ96", 4) == 0 ? kTrailerLength : kOffsetTable;
        } else if (source_.qzfType == 1 && std::memcmp(element, "QZ05", 4) == 0) {
          parseState_ = kTrailerLength;
        } else {
          return fail(nullptr, {1, QZFC_CAUSE_BAD_TRAILER});
        }
        break;
      }
      case kTrailerLength:
        // The fifth byte is the whole trailer length, magic and length byte included.
        trailerLength_ = element[4];
        if (trailerLength_ < 6) {  // magic, length byte and at least one more
          return fail("Error in QzfExplorer::placeData() - invalid trailer",
                      {1, QZFC_CAUSE_BAD_TRAILER});
        }
        parseState_ = kTrailer;
        break;
      case kTrailer: {
        held_ = 0;
        const QZFc_Result r = placeTrailer(const_cast<unsigned char*>(element), trailerLength_);
        if (!r.ok()) return fail("Error in QzfExplorer::placeData() - invalid trailer", r);
        parseState_ = kOffsetTable;
        break;
      }
      default: {
        // The state stays at the offset table after the table is placed.
        held_ = 0;
        const QZFc_Result r =
            placeOffsetTable(const_cast<unsigned char*>(element), offsetTableBytes_);
        if (!r.ok()) return fail("Error in QzfExplorer::placeData() - invalid offset table", r);
        break;
      }
    }
  }
  return {};
}
