// QZFc: codec library for QZF compressed press separations.
//
// Two objects are handed out, both by factory functions and destroyed only by
// the matching delete function:
//   - the header query (new_QZFc_QueryProperties): fed the first 16 bytes of a
//     QZF stream (in any number of pieces), it reports the stream's properties;
//   - the decompressor (new_QZFc_Qzf2Ct): fed a whole QZF stream in chunks of
//     any size, it hands decoded 8-bit contone lines, optionally scaled down,
//     to the caller's QZFc_Output.
// Every failure is reported twice: by the QZFc_Result returned and by one line
// beginning "Error in " on standard output (flushed). Nothing throws out of the
// library except what the caller's own placeOutput throws.
//
// Threads: the objects have no locks; each object is used by one thread at a
// time. The decoding tables are built once per process and only read after
// that, so objects on different threads may decode at the same time.
#pragma once

#include <cstdint>

#include "platform/export.h"

// Result of most operations, returned by value.
struct VQ_EXPORT QZFc_Result {
  uint16_t result = 0;  // 0 success, 1 failure
  uint16_t cause = 0;   // 0 on success, else one of the QZFC_CAUSE_* values

  QZFc_Result() = default;
  QZFc_Result(uint16_t r, uint16_t c) : result(r), cause(c) {}
  bool ok() const { return result == 0; }
};

// Failure causes carried in QZFc_Result::cause.
enum : uint16_t {
  QZFC_CAUSE_FINISH_RAISED = 1,   // deleteObject: finishing the object raised an exception
  QZFC_CAUSE_BAD_TRAILER = 4,     // bad trailer of a 05 stream; header shorter than 16 bytes
  QZFC_CAUSE_BAD_FORMAT = 5,      // bad scan marker / length, unknown magic, missing header
  QZFC_CAUSE_NO_PROPERTIES = 6,   // properties not set yet; output size exceeds the image
  QZFC_CAUSE_OUTPUT_REFUSED = 7,  // placeOutput returned 0
  QZFC_CAUSE_NO_OBJECT = 8,       // no memory, no object, null object
  QZFC_CAUSE_DECODER = 10,        // the scan decoder reported an error
  QZFC_CAUSE_NO_WORKER = 11,      // finishOperation on a decompressor that has no worker yet
};

// State reported by getStatus.
enum QZFC_STATUS : int32_t {
  QZFC_STATUS_INITIAL = 0,            // created, nothing placed
  QZFC_STATUS_COMPLETED = 1,          // all data decoded, or finished
  QZFC_STATUS_READY = 2,              // initialised and waiting for data
  QZFC_STATUS_ERROR = 3,              // failed; accepts nothing more
  QZFC_STATUS_PROCESSING = 4,         // inside placeData
  QZFC_STATUS_HEADER_INCOMPLETE = 5,  // the header query holds fewer than 16 bytes
};

// Properties of a QZF stream, from its 16-byte header.
struct QZFC_QZF_PROPERTIES {
  int32_t qzfType = 0;     // 0: "QZ96" generation, 1: "QZ05" generation
  int32_t resolution = 0;  // 0..4 = 200, 400, 600, 800, 1200 dpi; 6 = invalid 05 resolution byte
  int32_t headerWord = 0;  // 16-bit word at header offset 8, unchanged
  int32_t widthPx = 0;     // width in pixels (cells times cell size)
  int32_t heightPx = 0;    // height in pixels
  int32_t reserved1 = 0;   // not used
  int32_t reserved2 = 0;   // not used
};

// Settings of a decompressor; the caller fills them, the decompressor copies them.
struct QZFC_DECOMPRESSION_PARAMS {
  uint32_t fullWidth = 0;   // nonzero: decode at full line width whatever the header's width flags
  uint32_t reserved = 0;    // not read
  uint32_t scaling = 0;     // nonzero: output scaled to outWidth x outHeight; 0: one call per scan
  uint32_t keepAspect = 0;  // with scaling: keep the aspect ratio, centre with fill margins
  uint32_t outHeight = 0;   // output size in pixels: at least 1, at most the image's size
  uint32_t outWidth = 0;
  uint32_t fillByte = 0;  // value of margin pixels (low byte used)
};

// 128 bytes that getExtras copies out; the decode path never fills them.
struct QZFc_Extras {
  unsigned char bytes[128] = {};
};

// Receiver of decoded lines, implemented by the caller. placeOutput returns
// nonzero when it accepted the bytes; the library never keeps `data` beyond
// the call.
class VQ_EXPORT QZFc_Output {
 public:
  QZFc_Output() = default;
  QZFc_Output(const QZFc_Output&) = default;
  QZFc_Output& operator=(const QZFc_Output&) = default;
  virtual ~QZFc_Output() = default;
  virtual int placeOutput(void* data, unsigned long length, QZFC_STATUS status) = 0;
};

// Common face of the library's objects.
class VQ_EXPORT QZFc_Interface {
 public:
  QZFc_Interface() = default;
  QZFc_Interface(const QZFc_Interface&) {}
  QZFc_Interface& operator=(const QZFc_Interface&) { return *this; }
  virtual ~QZFc_Interface() = default;
  // Copy the properties out; {1, 6} while they are not known yet.
  virtual QZFc_Result getSourceQzfProperties(QZFC_QZF_PROPERTIES& props) = 0;
  virtual QZFc_Result getTargetQzfProperties(QZFC_QZF_PROPERTIES& props) = 0;
  virtual QZFC_STATUS getStatus() = 0;
  // Feed the next `length` bytes of the stream (any chunk size).
  virtual QZFc_Result placeData(void* data, unsigned long length) = 0;
  virtual QZFc_Result finishOperation() = 0;
};

// The types that the factories hand out; they add nothing to QZFc_Interface
// (a virtual base, so the library can share one implementation under both).
class VQ_EXPORT QZFc_QueryProperties : public virtual QZFc_Interface {
 public:
  QZFc_QueryProperties() = default;
  QZFc_QueryProperties(const QZFc_QueryProperties&) : QZFc_Interface() {}
  QZFc_QueryProperties& operator=(const QZFc_QueryProperties&) { return *this; }
};

class VQ_EXPORT QZFc_Qzf2Ct : public virtual QZFc_Interface {
 public:
  QZFc_Qzf2Ct() = default;
  QZFc_Qzf2Ct(const QZFc_Qzf2Ct&) : QZFc_Interface() {}
  QZFc_Qzf2Ct& operator=(const QZFc_Qzf2Ct&) { return *this; }
};

// Factories. They return null when the object cannot be made (no memory, or
// the decoding tables failed to load; an "Error in ..." line says why).
VQ_EXPORT QZFc_QueryProperties* new_QZFc_QueryProperties();
VQ_EXPORT QZFc_Result delete_QZFc_QueryProperties(QZFc_QueryProperties* object);
// The decompressor keeps a reference to `output` (which must outlive it) and
// a copy of `params`.
VQ_EXPORT QZFc_Qzf2Ct* new_QZFc_Qzf2Ct(QZFc_Output& output,
                                       const QZFC_DECOMPRESSION_PARAMS& params);
// Finishes an unfinished decompressor first; success also when it never got a header.
VQ_EXPORT QZFc_Result delete_QZFc_Qzf2Ct(QZFc_Qzf2Ct* object);

// Flat helpers. The resolution code is read from props->resolution.
VQ_EXTERN_C int QZFc_GetQzfHeaderSize(const QZFC_QZF_PROPERTIES* props);  // always 16
VQ_EXTERN_C int QZFc_GetCellWidthInPixels(const QZFC_QZF_PROPERTIES* props);
VQ_EXTERN_C int QZFc_GetCellHeightInPixels(const QZFC_QZF_PROPERTIES* props);
VQ_EXTERN_C int QZFc_GetQzfHeightInMats(const QZFC_QZF_PROPERTIES* props, int heightPx);
