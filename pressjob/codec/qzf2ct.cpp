// The decompressor (Qzf2Ct_Imp) and its workers: scans are decoded one at a
// time into a block of six lines and handed to the caller's QZFc_Output,
// either whole at the image's own size or scaled down by nearest neighbour,
// optionally centred with fill margins.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "pressjob/codec/qzfc_impl.h"

// ---------------------------------------------------------------------------
// Qzf2Ct_Imp

QZFc_Interface_Imp* Qzf2Ct_Imp::createWorker() {
  // The worker is created once; later calls return the same object.
  if (worker_) return worker_;
  Qzf2Ct05_Imp_Worker* w = nullptr;
  // qzfType selects the worker: 0 gives the 96 worker and 1 the 05 worker. Any other value is
  // logged and leaves w null, which the next check then reports as a creation failure.
  if (source_.qzfType == 0) {
    w = new (std::nothrow) Qzf2Ct96_Imp_Worker(*output_, params_, source_);
  } else if (source_.qzfType == 1) {
    w = new (std::nothrow) Qzf2Ct05_Imp_Worker(*output_, params_, source_);
  } else {
    qzfcPrintLine("Error in Qzf2Ct_Imp::placeData() - unsupported QZF format discovered (" +
                  std::to_string(source_.qzfType) + ")");
  }
  if (!w) {
    qzfcPrintLine("Error in Qzf2Ct_Imp::placeData - can't create decompressing object");
    return nullptr;
  }
  // A worker that fails init is deleted here, so worker_ stays null and a later call tries again.
  if (!w->init().ok()) {
    qzfcPrintLine("Error in Qzf2Ct_Imp::placeData - can't initialize decompressing object");
    delete w;
    return nullptr;
  }
  worker_ = w;
  return w;
}

QZFc_Result Qzf2Ct_Imp::placeHeader(void* data, unsigned long length) {
  // Without a worker the header is refused with QZFC_CAUSE_NO_OBJECT, so createWorker must have
  // succeeded first.
  return worker_ ? worker_->placeHeader(data, length) : QZFc_Result(1, QZFC_CAUSE_NO_OBJECT);
}

void Qzf2Ct_Imp::printObjectData() {
  std::fputs("Qzf2Ct_Imp data: ", stdout);
  QzfExplorer::printObjectData();
}

// ---------------------------------------------------------------------------
// Qzf2Ct_Imp_Worker

Qzf2Ct_Imp_Worker::Qzf2Ct_Imp_Worker(QZFc_Output& output, const QZFC_DECOMPRESSION_PARAMS& params,
                                     const QZFC_QZF_PROPERTIES& props)
    : QZFc_Interface_Imp(output), params_(params) {
  setSourceQzfProps(props);
}

Qzf2Ct_Imp_Worker::~Qzf2Ct_Imp_Worker() {
  // Normally released by the last scan or finishOperation.
  if (context_) qzfInCloseContext(context_);
}

QZFc_Result Qzf2Ct_Imp_Worker::placeHeader(void* data, unsigned long length) {
  // Only the length is checked here. The cell dimensions come from the source properties, not from
  // the header bytes.
  if (!data || length < 16) return {1, QZFC_CAUSE_BAD_FORMAT};
  cellHeight_ = static_cast<unsigned>(QZFc_GetCellHeightInPixels(&source_));
  cellWidth_ = static_cast<unsigned>(QZFc_GetCellWidthInPixels(&source_));
  return {};
}

// The entry holds a signed 32-bit offset from the entry's own address. memcpy reads it without
// needing alignment. For example, an entry at address A holding -4000 yields A - 4000.
unsigned char* Qzf2Ct_Imp_Worker::GetScanAddr(long* entry) {
  int32_t offset;
  std::memcpy(&offset, entry, sizeof offset);
  return reinterpret_cast<unsigned char*>(entry) + offset;
}

// Returns 1 when scaling is off, or when the scaled geometry is valid and its buffers are ready;
// otherwise returns 0. The output may not be larger than the source in either direction.
int Qzf2Ct_Imp_Worker::IsScalingPropertiesCorrect() {
  if (!params_.scaling) return 1;
  const uint64_t width = static_cast<uint32_t>(std::max(0, source_.widthPx));
  const uint64_t height = static_cast<uint32_t>(std::max(0, source_.heightPx));
  // A zero output size would make the ratios infinite.
  if (params_.outWidth == 0 || params_.outHeight == 0) return 0;
  if (params_.outWidth > width || params_.outHeight > height) return 0;
  // The ratios are source pixels per output pixel; for example, 10,000 wide into 1,250 gives 8.
  heightRatio_ = static_cast<double>(height) / params_.outHeight;
  widthRatio_ = static_cast<double>(width) / params_.outWidth;
  // With keepAspect the larger ratio is used for both axes. The scaled size is the source size
  // divided by that ratio's integer part, capped at the output size. Example: 10,000 x 2,000 into
  // 1,250 x 500 gives ratios 8 and 4, so r = 8, k = 8, and the scaled size is 1,250 x 250, which
  // leaves 250 rows of margin.
  if (params_.keepAspect) {
    const double r = std::max(heightRatio_, widthRatio_);
    heightRatio_ = widthRatio_ = r;
    const uint64_t k = std::max<uint64_t>(1, static_cast<uint64_t>(r));
    scaledHeight_ = static_cast<unsigned>(std::min<uint64_t>(height / k, params_.outHeight));
    scaledWidth_ = static_cast<unsigned>(std::min<uint64_t>(width / k, params_.outWidth));
  } else {
    scaledHeight_ = params_.outHeight;
    scaledWidth_ = params_.outWidth;
  }
  // Maps in 64-bit arithmetic: i * size overflows 32 bits beyond 65536 pixels.
  auto makeMap = [](std::vector<unsigned>& map, unsigned entries, uint64_t size) {
    map.assign(entries, 0);
    // Entry i maps to source pixel floor(i * size / entries), and the last entry is forced to the
    // last source pixel. For example, 4 entries over 10 pixels give 0, 2, 5, 9.
    for (unsigned i = 0; i + 1 < entries; ++i) map[i] = static_cast<unsigned>(i * size / entries);
    if (entries > 0) map[entries - 1] = static_cast<unsigned>(size - 1);
  };
  try {
    makeMap(columnMap_, scaledWidth_, width);
    makeMap(rowMap_, scaledHeight_, height);
  } catch (const std::bad_alloc&) {
    qzfcPrintLine(
        "Error in Qzf2Ct_Imp_Worker::IsScalingPropertiesCorrect: Memory allocation problem");
    return 0;
  }
  try {
    // The line spans the full output width even with keepAspect. Bytes outside the scaled span
    // keep the fill bytes that placeHeader writes.
    outLine_.assign(params_.outWidth, 0);
  } catch (const std::bad_alloc&) {
    qzfcPrintLine(
        "Error in Qzf2Ct_Imp_Worker::IsScalingPropertiesCorrect: can't allocate outData buffer");
    return 0;
  }
  // nextOutputRow_ counts scaled image rows only. Margin rows emitted by emitRows do not advance
  // it.
  nextOutputRow_ = 0;
  return 1;
}

// Produces the next scaled row only if its source row lies in the scan just decoded. That scan
// covers cellHeight_ rows starting at cellHeight_ * scansDecoded_; for example, cell height 4 and
// 3 decoded scans cover source rows 12 to 15. Otherwise it returns 0, so the caller's loop ends
// when the scan has no more rows to give.
int Qzf2Ct_Imp_Worker::GetScalingData(unsigned long* length) {
  // No image row past the last one: the row map has scaled-height entries.
  if (nextOutputRow_ >= params_.outHeight || nextOutputRow_ >= scaledHeight_) return 0;
  const uint64_t source = rowMap_[nextOutputRow_];
  const uint64_t first = static_cast<uint64_t>(cellHeight_) * scansDecoded_;
  if (source < first || source - first >= cellHeight_) return 0;
  if (source > static_cast<uint64_t>(std::max(0, source_.heightPx))) return 0;
  const unsigned char* line = lines_[source - first];
  // Horizontal centring: for example, an output width of 1,250 and a scaled width of 1,000 start
  // at column 125.
  const unsigned start = params_.keepAspect ? (params_.outWidth - scaledWidth_) / 2 : 0;
  unsigned char* out = outLine_.data() + start;
  for (unsigned i = 0; i < scaledWidth_; ++i) out[i] = line[columnMap_[i]];
  ++nextOutputRow_;
  *length = params_.outWidth;
  return 1;
}

// ---------------------------------------------------------------------------
// Qzf2Ct05_Imp_Worker (both generations)

Qzf2Ct05_Imp_Worker::~Qzf2Ct05_Imp_Worker() = default;

QZFc_Result Qzf2Ct05_Imp_Worker::init() {
  // A negative source width is treated as 0.
  lineWidth_ = std::max(0, source_.widthPx);
  try {
    // Cleared: byte and bilevel modes fill only part of each line, and the
    // whole line width is handed out.
    lineBlock_.assign(6 * static_cast<size_t>(lineWidth_) + 1024, 0);
  } catch (const std::bad_alloc&) {
    status_ = QZFC_STATUS_ERROR;
    return {1, QZFC_CAUSE_NO_OBJECT};
  }
  // Six row pointers into one block, stride lineWidth_, one for each pixel row of the tallest cell
  // (6 at 1200 dpi). The decoder writes only as many rows as its mode needs.
  for (int r = 0; r < 6; ++r) lines_[r] = lineBlock_.data() + static_cast<size_t>(r) * lineWidth_;
  scansDecoded_ = 0;
  return {};
}

// Sends the current outLine_ count times; a count of 0 sends nothing. At the first refusal it
// stops, logs failLine and marks the status as an error.
QZFc_Result Qzf2Ct05_Imp_Worker::emitRows(unsigned count, const char* failLine) {
  for (unsigned i = 0; i < count; ++i) {
    if (!output_->placeOutput(outLine_.data(), params_.outWidth, status_)) {
      qzfcPrintLine(failLine);
      status_ = QZFC_STATUS_ERROR;
      return {1, QZFC_CAUSE_OUTPUT_REFUSED};
    }
  }
  return {};
}

QZFc_Result Qzf2Ct05_Imp_Worker::placeHeader(void* data, unsigned long length) {
  // This worker reports a short header as a bad trailer and then runs the base check as well.
  if (!data || length < 16) return {1, QZFC_CAUSE_BAD_TRAILER};
  QZFc_Result r = Qzf2Ct_Imp_Worker::placeHeader(data, length);
  if (!r.ok()) return r;
  const unsigned char* header = static_cast<const unsigned char*>(data);
  // The header is parsed with width mode 0, so headerInfo_.lineWidth is the full pixel width:
  // cells times cell size.
  if (qzfInParseHeader(0, header, &headerInfo_) != 0) return {1, QZFC_CAUSE_DECODER};
  contextParams_.fullWidth = static_cast<int>(params_.fullWidth != 0);
  contextParams_.tableSet = 1;
  if (qzfInCreateContext(&context_, &contextParams_) != 0) return {1, QZFC_CAUSE_DECODER};
  // Scaling is checked after the context exists. On failure the context stays open until
  // finishOperation or the destructor closes it.
  if (!IsScalingPropertiesCorrect()) return {1, QZFC_CAUSE_NO_PROPERTIES};
  // The first decode call gets only the 16 header bytes. It starts the context and, with no scan
  // bytes yet, must answer that it is waiting.
  if (qzfInDecodeScan(context_, header, 16, lines_, lineWidth_, -1) != QZF_SCAN_WAITING) {
    return {1, QZFC_CAUSE_DECODER};
  }
  if (params_.scaling) {
    if (params_.keepAspect)
      std::fill(outLine_.begin(), outLine_.end(), static_cast<unsigned char>(params_.fillByte));
    // The top margin is half the unused rows, rounded down; for example, 500 output rows and 250
    // scaled rows give 125. Without keepAspect the scaled height equals the output height, so no
    // margin rows are sent.
    const unsigned top = (params_.outHeight - scaledHeight_) / 2;
    r = emitRows(top, "Error in Qzf2Ct05_Imp_Worker::placeHeader: placeOutput failed.");
    if (!r.ok()) return r;
  }
  return {};
}

// context_ is cleared before rc is checked, so the destructor never closes the same context twice.
QZFc_Result Qzf2Ct05_Imp_Worker::closeContext() {
  const int rc = qzfInCloseContext(context_);
  context_ = nullptr;
  if (rc != 0) {
    qzfcPrintLine(
        "Error in Qzf2Ct05_Imp_Worker::placeData() - can't properly finish decompression" +
        std::to_string(scansDecoded_) + " (status = " + std::to_string(rc) + ")");
    status_ = QZFC_STATUS_ERROR;
    return {1, QZFC_CAUSE_DECODER};
  }
  status_ = QZFC_STATUS_COMPLETED;
  return {};
}

QZFc_Result Qzf2Ct05_Imp_Worker::placeData(void* data, unsigned long length) {
  const char* failLine = "Error in Qzf2Ct05_Imp_Worker::placeData: placeOutput failed.";
  bool decode = true;
  if (params_.scaling) {
    // Scans that hold no needed row are skipped without decoding.
    if (nextOutputRow_ >= params_.outHeight || nextOutputRow_ >= scaledHeight_) {
      decode = false;
    } else {
      // Same row-window test as in GetScalingData: decode only if the next needed source row falls
      // in this scan.
      const uint64_t source = rowMap_[nextOutputRow_];
      const uint64_t first = static_cast<uint64_t>(cellHeight_) * scansDecoded_;
      decode = source >= first && source - first < cellHeight_;
    }
  }
  if (decode) {
    const unsigned char* scan = static_cast<const unsigned char*>(data);
    // Each call must carry exactly one whole scan. The first decode call must finish it (DONE),
    // and the empty follow-up call must find no further whole scan (WAITING).
    if (qzfInDecodeScan(context_, scan, length, lines_, lineWidth_, -1) != QZF_SCAN_DONE ||
        qzfInDecodeScan(context_, nullptr, 0, lines_, lineWidth_, -1) != QZF_SCAN_WAITING) {
      return {1, QZFC_CAUSE_DECODER};
    }
    if (params_.scaling) {
      unsigned long rowLength = 0;
      // After the last scaled row the bottom margin is sent once. nextOutputRow_ then equals
      // scaledHeight_, so GetScalingData returns 0 and the loop ends.
      while (GetScalingData(&rowLength)) {
        QZFc_Result r = emitRows(1, failLine);
        if (!r.ok()) return r;
        if (nextOutputRow_ == scaledHeight_) {
          std::fill(outLine_.begin(), outLine_.end(), static_cast<unsigned char>(params_.fillByte));
          const unsigned top = (params_.outHeight - scaledHeight_) / 2;
          // The bottom margin is whatever the top margin leaves; for example, 500 - (250 + 125) =
          // 125 rows.
          r = emitRows(params_.outHeight - (scaledHeight_ + top), failLine);
          if (!r.ok()) return r;
        }
      }
    } else {
      // Unscaled output is one call per scan: cellHeight_ rows read from the first row of
      // lineBlock_ on, each as long as the parsed header's line width.
      const unsigned long bytes = static_cast<unsigned long>(headerInfo_.lineWidth) * cellHeight_;
      if (!output_->placeOutput(lines_[0], bytes, status_)) {
        qzfcPrintLine(failLine);
        status_ = QZFC_STATUS_ERROR;
        return {1, QZFC_CAUSE_OUTPUT_REFUSED};
      }
    }
  }
  // Skipped scans are counted too, so the row-window arithmetic stays in step with the stream.
  ++scansDecoded_;
  if (isLastScan()) {
    const QZFc_Result r = closeContext();
    if (!r.ok()) return r;
  }
  return {};
}

QZFc_Result Qzf2Ct05_Imp_Worker::finishOperation() {
  // Closes only a context that is still open; calling it again returns success.
  if (context_) return closeContext();
  return {};
}
