// Factories, results, the header query and the flat helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pressjob/codec/qzfc.h"
#include "pressjob/codec/tests/qzf_writer.h"
#include "pressjob/codec/tests/test_support.h"

namespace {

using qzftest::Generation;
using qzftest::StreamFormat;

// Builds the 16 header bytes with headerWord 0xBEEF so tests can check that it comes back through
// the query; every caller here keeps dpi at 800, so flags or resByte choose the resolution.
std::vector<uint8_t> header(Generation g, int dpi, int w, int h, uint8_t flags = 0,
                            int resByte = -1) {
  StreamFormat f;
  f.generation = g;
  f.dpi = dpi;
  f.flags = flags;
  f.headerWord = 0xBEEF;
  return qzftest::qzfHeader(f, w, h, resByte);
}

// Deleting a null object prints one line to stdout and returns result 1 with cause 8, for both the
// decompressor and the query deleter.
TEST(QzfcObjects, DeleteNullPrintsAndFails) {
  testing::internal::CaptureStdout();
  const QZFc_Result r = delete_QZFc_Qzf2Ct(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in deleteObject(): trying to release a NULL object\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.cause, 8);
  const QZFc_Result q = delete_QZFc_QueryProperties(nullptr);
  EXPECT_EQ(q.cause, 8);
}

// Before any header the decompressor is READY but has no properties (cause 6), and deleting it
// still reports success.
TEST(QzfcObjects, DecompressorWithoutHeaderDeletesWithSuccess) {
  qzftest::RecordingOutput out;
  QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(out, QZFC_DECOMPRESSION_PARAMS{});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_READY);
  QZFC_QZF_PROPERTIES p;
  EXPECT_EQ(d->getSourceQzfProperties(p).cause, 6);
  const QZFc_Result r = delete_QZFc_Qzf2Ct(d);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.cause, 0);
}

// finishOperation with no data placed fails with cause 11 and leaves the object in ERROR, and
// deletion still succeeds.
TEST(QzfcObjects, FinishWithoutWorkerIsCause11) {
  qzftest::RecordingOutput out;
  QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(out, QZFC_DECOMPRESSION_PARAMS{});
  ASSERT_NE(d, nullptr);
  const QZFc_Result r = d->finishOperation();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.cause, 11);
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_ERROR);
  EXPECT_EQ(delete_QZFc_Qzf2Ct(d).result, 0);
}

TEST(QzfcObjects, FreshQueryHasNoProperties) {
  QZFc_QueryProperties* q = new_QZFc_QueryProperties();
  ASSERT_NE(q, nullptr);
  QZFC_QZF_PROPERTIES p;
  const QZFc_Result r = q->getSourceQzfProperties(p);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.cause, 6);
  EXPECT_EQ(q->getTargetQzfProperties(p).cause, 6);
  EXPECT_EQ(q->getStatus(), QZFC_STATUS_INITIAL);
  EXPECT_EQ(delete_QZFc_QueryProperties(q).result, 0);
}

// Fed one byte per call, the query stays HEADER_INCOMPLETE for bytes 0 to 14 and completes on byte
// 15; at 800 dpi a cell is 4 pixels, so 7 x 9 cells give 28 x 36 pixels at resolution code 3.
TEST(QzfcObjects, QueryHeaderOneByteAtATime) {
  const auto h = header(Generation::k05, 800, 7, 9);
  QZFc_QueryProperties* q = new_QZFc_QueryProperties();
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < 16; ++i) {
    uint8_t b = h[i];
    EXPECT_EQ(q->placeData(&b, 1).result, 0);
    EXPECT_EQ(q->getStatus(), i < 15 ? QZFC_STATUS_HEADER_INCOMPLETE : QZFC_STATUS_COMPLETED) << i;
  }
  uint8_t junk = 0x55;
  EXPECT_EQ(q->placeData(&junk, 1).result, 0);  // a 17th byte is ignored
  QZFC_QZF_PROPERTIES p;
  ASSERT_EQ(q->getSourceQzfProperties(p).result, 0);
  EXPECT_EQ(p.qzfType, 1);
  EXPECT_EQ(p.resolution, 3);
  EXPECT_EQ(p.widthPx, 28);
  EXPECT_EQ(p.heightPx, 36);
  EXPECT_EQ(p.headerWord, 0xBEEF);
  delete_QZFc_QueryProperties(q);
}

// Columns: generation, header flags, resolution byte (-1 for the byte of dpi), size in cells, then
// the expected type, resolution code and pixel size.
struct QueryCase {
  Generation gen;
  uint8_t flags;
  int resByte;
  int w, h;
  int type, resolution, widthPx, heightPx;
};

// In the 96 rows flag bit 1 picks the resolution, so 100 cells become 100 pixels at code 0 or 400
// at code 3; in the 05 rows bytes 64, 1, 2, 4 and 8 give codes 0 to 4, e.g. byte 8 gives 10 cells
// x 6 = 60 pixels, and the last row checks 65535 x 4 = 262140.
TEST(QzfcObjects, QueryPropertiesTable) {
  const QueryCase cases[] = {
      {Generation::k96, 2, -1, 100, 50, 0, 0, 100, 50},   // bit 1 set: 200 dpi
      {Generation::k96, 0, -1, 100, 50, 0, 3, 400, 200},  // bit 1 clear: 800 dpi
      {Generation::k05, 0, 8, 10, 10, 1, 4, 60, 60},      // 1200 dpi
      {Generation::k05, 0, 3, 10, 10, 1, 6, 120, 120},    // invalid resolution byte
      {Generation::k05, 0, 64, 5, 4, 1, 0, 5, 4},
      {Generation::k05, 0, 1, 5, 4, 1, 1, 10, 8},
      {Generation::k05, 0, 2, 5, 4, 1, 2, 15, 12},
      {Generation::k05, 0, 4, 65535, 65535, 1, 3, 262140, 262140},
  };
  for (const auto& c : cases) {
    const auto h = header(c.gen, 800, c.w, c.h, c.flags, c.resByte);
    QZFc_QueryProperties* q = new_QZFc_QueryProperties();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->placeData(const_cast<uint8_t*>(h.data()), h.size()).result, 0);
    EXPECT_EQ(q->getStatus(), QZFC_STATUS_COMPLETED);
    QZFC_QZF_PROPERTIES p;
    ASSERT_EQ(q->getSourceQzfProperties(p).result, 0);
    EXPECT_EQ(p.qzfType, c.type);
    EXPECT_EQ(p.resolution, c.resolution);
    EXPECT_EQ(p.widthPx, c.widthPx);
    EXPECT_EQ(p.heightPx, c.heightPx);
    delete_QZFc_QueryProperties(q);
  }
}

// Changing byte 2 of the header makes the stream unrecognised: placeData fails with cause 5 and
// the query enters ERROR.
TEST(QzfcObjects, QueryUnknownMagic) {
  auto h = header(Generation::k05, 800, 1, 1);
  h[2] = 'X';
  QZFc_QueryProperties* q = new_QZFc_QueryProperties();
  const QZFc_Result r = q->placeData(h.data(), h.size());
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.cause, 5);
  EXPECT_EQ(q->getStatus(), QZFC_STATUS_ERROR);
  delete_QZFc_QueryProperties(q);
}

// The header size is 16 even for a null pointer; codes 0 to 4 give cells of 1, 2, 3, 4 and 6
// pixels, so 60 pixel rows make 60 / cells mats, e.g. 10 at code 4.
TEST(QzfcObjects, FlatHelpers) {
  EXPECT_EQ(QZFc_GetQzfHeaderSize(nullptr), 16);
  const int cells[] = {1, 2, 3, 4, 6};
  for (int code = 0; code <= 4; ++code) {
    QZFC_QZF_PROPERTIES p;
    p.resolution = code;
    EXPECT_EQ(QZFc_GetCellWidthInPixels(&p), cells[code]);
    EXPECT_EQ(QZFc_GetCellHeightInPixels(&p), cells[code]);
    EXPECT_EQ(QZFc_GetQzfHeightInMats(&p, 60), 60 / cells[code]);
  }
  // Codes 6 and -1 make both height helpers return 0, and each call must print exactly the
  // expected line, which ends in the code.
  for (int code : {6, -1}) {
    QZFC_QZF_PROPERTIES p;
    p.resolution = code;
    const std::string line = "Error in QZFc_GetCellWidthInPixels() - wrong resolution value, code" +
                             std::to_string(code) + "\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(QZFc_GetCellHeightInPixels(&p), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QZFc_GetQzfHeightInMats(&p, 60), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  }
}

}  // namespace
