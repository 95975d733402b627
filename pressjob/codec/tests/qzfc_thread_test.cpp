// The decoding tables are built once however many threads ask for them first,
// and decompressors on different threads decode at the same time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pressjob/codec/qzf_decoder.h"
#include "pressjob/codec/qzfc.h"
#include "pressjob/codec/tests/qzf_writer.h"
#include "pressjob/codec/tests/test_support.h"

TEST(QzfcThreads, ConcurrentFirstUseBuildsTheTablesOnceAndDecodes) {
  qzftest::StreamFormat f;
  f.dpi = 1200;
  const qzftest::Image img = qzftest::makeEncodableImage(f, 30, 8, 11);
  const auto stream = qzftest::encodeQzf(img, f);
  qzfInFreeTables();
  std::vector<const QzfTables*> seen(8);
  std::vector<std::vector<uint8_t>> decoded(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      qzftest::DecodeRun run;
      qzftest::decodeStream(run, stream, QZFC_DECOMPRESSION_PARAMS{},
                            [i](size_t) { return size_t(7 + i); });
      decoded[i] = run.out.bytes;
      seen[i] = qzfInGetTables();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(decoded[i], img.pixels) << i;
  }
}
