// Helpers shared by the QZFc tests: an output that records what it is given,
// and a feeder that places a stream in chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pressjob/codec/qzfc.h"

namespace qzftest {

class RecordingOutput : public QZFc_Output {
 public:
  int placeOutput(void* data, unsigned long length, QZFC_STATUS status) override {
    const auto* p = static_cast<const uint8_t*>(data);
    calls.emplace_back(p, p + length);
    statuses.push_back(status);
    bytes.insert(bytes.end(), p, p + length);
    return refuseAt >= 0 && static_cast<int>(calls.size()) > refuseAt ? 0 : 1;
  }
  std::vector<std::vector<uint8_t>> calls;
  std::vector<QZFC_STATUS> statuses;
  std::vector<uint8_t> bytes;
  int refuseAt = -1;  // calls after this many are refused
};

struct DecodeRun {
  QZFc_Result lastResult;
  QZFC_STATUS status = QZFC_STATUS_INITIAL;
  RecordingOutput out;
};

// Decodes `stream` through a decompressor, cut into chunks whose sizes
// `nextChunk` chooses (it is given the remaining byte count).
inline void decodeStream(DecodeRun& run, const std::vector<uint8_t>& stream,
                         const QZFC_DECOMPRESSION_PARAMS& params,
                         const std::function<size_t(size_t)>& nextChunk) {
  QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(run.out, params);
  if (!d) {
    run.lastResult = {1, 8};
    return;
  }
  std::vector<uint8_t> copy = stream;
  size_t pos = 0;
  while (pos < copy.size()) {
    const size_t n = std::min(std::max<size_t>(1, nextChunk(copy.size() - pos)), copy.size() - pos);
    // Each chunk in its own buffer, so reads past a chunk show under ASan.
    std::vector<uint8_t> chunk(copy.begin() + pos, copy.begin() + pos + n);
    run.lastResult = d->placeData(chunk.data(), chunk.size());
    pos += n;
    if (!run.lastResult.ok()) break;
  }
  run.status = d->getStatus();
  delete_QZFc_Qzf2Ct(d);
}

inline void decodeWhole(DecodeRun& run, const std::vector<uint8_t>& stream,
                        const QZFC_DECOMPRESSION_PARAMS& params) {
  decodeStream(run, stream, params, [](size_t rest) { return rest; });
}

}  // namespace qzftest
