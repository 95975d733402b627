// Feeds fuzzed QZF streams to the decompressor in chunks of random sizes.
// The first 8 input bytes choose the settings and the chunking; the rest is
// the stream. A header query sees the stream's first bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pressjob/codec/qzfc.h"

namespace {

class SinkOutput : public QZFc_Output {
 public:
  int placeOutput(void* data, unsigned long length, QZFC_STATUS) override {
    // Touch every byte handed out, so reads of unset memory show up.
    const auto* p = static_cast<const unsigned char*>(data);
    for (unsigned long i = 0; i < length; ++i) sum += p[i];
    return 1;
  }
  unsigned sum = 0;
};

// Keeps the error lines of hostile input out of the fuzzer's output.
struct QuietStdout {
  QuietStdout() { std::freopen("/dev/null", "w", stdout); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietStdout quiet;
  if (size < 8) return 0;
  QZFC_DECOMPRESSION_PARAMS params;
  params.fullWidth = data[0] & 1;
  params.scaling = (data[0] >> 1) & 1;
  params.keepAspect = (data[0] >> 2) & 1;
  params.outWidth = 1 + (data[1] | (data[2] << 8)) % 2048;
  params.outHeight = 1 + (data[3] | (data[4] << 8)) % 2048;
  params.fillByte = data[5];
  uint32_t seed = data[6] | (data[7] << 8);
  data += 8;
  size -= 8;

  QZFc_QueryProperties* q = new_QZFc_QueryProperties();
  if (q) {
    std::vector<uint8_t> head(data, data + (size < 16 ? size : 16));
    q->placeData(head.data(), head.size());
    QZFC_QZF_PROPERTIES props;
    q->getSourceQzfProperties(props);
    delete_QZFc_QueryProperties(q);
  }

  SinkOutput out;
  QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(out, params);
  if (!d) return 0;
  size_t pos = 0;
  while (pos < size) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 97;
    if ((seed & 7) == 0) n = size - pos;
    if (n > size - pos) n = size - pos;
    std::vector<uint8_t> chunk(data + pos, data + pos + n);  // exact size: overreads show
    const QZFc_Result r = d->placeData(chunk.data(), chunk.size());
    pos += n;
    if (!r.ok()) break;
  }
  delete_QZFc_Qzf2Ct(d);
  return 0;
}
