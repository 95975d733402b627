// The decompressor: round trips of writer-made streams at every resolution
// and mode, chunked at every position, scaled output with its maps and
// margins, and the failures with their causes and lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pressjob/codec/qzf_decoder.h"
#include "pressjob/codec/qzfc.h"
#include "pressjob/codec/tests/qzf_writer.h"
#include "pressjob/codec/tests/test_support.h"

namespace {

using qzftest::DecodeRun;
using qzftest::Generation;
using qzftest::Image;
using qzftest::StreamFormat;

// Flags default to 0, and a trailer is written unless one is declined.
StreamFormat format(Generation g, int dpi, uint8_t flags = 0, bool trailer = true) {
  StreamFormat f;
  f.generation = g;
  f.dpi = dpi;
  f.flags = flags;
  f.trailer = trailer;
  return f;
}

// Every format the decoder reads, with the image cell sizes the writer takes.
std::vector<StreamFormat> allFormats() {
  // Generation 96 at 800 dpi appears with and without a trailer, covering both outcomes of the
  // trailer magic check. Generation 05 covers each dpi the query maps, with 1200 landing on code
  // 4.
  return {
      format(Generation::k96, 800),    format(Generation::k96, 800, 0, false),
      format(Generation::k96, 200, 2), format(Generation::k96, 800, 4),
      format(Generation::k05, 200),    format(Generation::k05, 400),
      format(Generation::k05, 600),    format(Generation::k05, 800),
      format(Generation::k05, 1200),   format(Generation::k05, 200, 2),
      format(Generation::k05, 800, 4),
  };
}

std::string name(const StreamFormat& f) {
  return std::string(f.generation == Generation::k96 ? "96/" : "05/") + std::to_string(f.dpi) +
         "dpi/flags" + std::to_string(f.flags) + (f.trailer ? "" : "/no-trailer");
}

// What the decompressor hands out for an image at its own size: every scan's
// rows one after another, each the full pixel width. Bilevel lines hold the
// packed bits at their start and zeros after them.
std::vector<uint8_t> expectedUnscaled(const Image& img, const StreamFormat& f) {
  // Non-bilevel images come out byte for byte as their pixels. Bilevel pixels are packed most
  // significant bit first within each row, so pixel x = 10 sets mask 0x20 in byte 1.
  if (!f.bilevel()) return img.pixels;
  const int widthPx = img.width;  // 4 pixels per cell
  std::vector<uint8_t> out(img.pixels.size(), 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y))
        out[static_cast<size_t>(y) * widthPx + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// The parameters are value-initialised, so scaling is 0 and lines come out at the image size.
QZFC_DECOMPRESSION_PARAMS unscaled() { return QZFC_DECOMPRESSION_PARAMS{}; }

TEST(Qzf2Ct, RoundTripEveryFormatUsesEveryCodeForm) {
  for (const StreamFormat& f : allFormats()) {
    const Image img = qzftest::makeEncodableImage(f, 40, 12, 1234);
    qzftest::EncodeStats stats;
    // The writer's statistics show that every code form the format allows appears, so the round
    // trip exercises each of them.
    const auto stream = qzftest::encodeQzf(img, f, &stats);
    for (const std::string& form : qzftest::expectedForms(f))
      EXPECT_GT(stats[form], 0) << name(f) << " " << form;
    DecodeRun run;
    qzftest::decodeWhole(run, stream, unscaled());
    EXPECT_EQ(run.lastResult.result, 0) << name(f);
    EXPECT_EQ(run.status, QZFC_STATUS_COMPLETED) << name(f);
    EXPECT_EQ(run.out.bytes, expectedUnscaled(img, f)) << name(f);
    // The image has 12 cell rows, so it gives 12 scans; every call passes the status INITIAL.
    ASSERT_EQ(run.out.calls.size(), 12u) << name(f);  // one call per scan
    for (QZFC_STATUS s : run.out.statuses) EXPECT_EQ(s, QZFC_STATUS_INITIAL);
  }
}

TEST(Qzf2Ct, LargerImagesRoundTrip) {
  for (const StreamFormat& f : allFormats()) {
    // Three seeds give different content at a width of 300 cells.
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Image img = qzftest::makeEncodableImage(f, 300, 20, seed);
      DecodeRun run;
      qzftest::decodeWhole(run, qzftest::encodeQzf(img, f), unscaled());
      EXPECT_EQ(run.out.bytes, expectedUnscaled(img, f)) << name(f) << " seed " << seed;
    }
  }
}

TEST(Qzf2Ct, EverySplitPositionGivesTheSameLines) {
  for (const StreamFormat& f : allFormats()) {
    const Image img = qzftest::makeEncodableImage(f, 9, 5, 77);
    const auto stream = qzftest::encodeQzf(img, f);
    const auto expected = expectedUnscaled(img, f);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      DecodeRun run;
      size_t first = cut;
      // The lambda returns cut for the first call and the remaining size afterwards, so the stream
      // arrives in exactly two pieces, split at every byte in turn.
      qzftest::decodeStream(run, stream, unscaled(), [&first](size_t rest) {
        const size_t n = first ? first : rest;
        first = 0;
        return n;
      });
      ASSERT_EQ(run.out.bytes, expected) << name(f) << " cut at " << cut;
      ASSERT_EQ(run.status, QZFC_STATUS_COMPLETED);
    }
    DecodeRun bytewise;
    // One byte per call forces every element through the holding buffer.
    qzftest::decodeStream(bytewise, stream, unscaled(), [](size_t) { return 1; });
    EXPECT_EQ(bytewise.out.bytes, expected) << name(f) << " byte by byte";
    // The fixed seed keeps the random chunk sizes, 1 to 40 bytes, the same on every run.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
      DecodeRun run;
      qzftest::decodeStream(run, stream, unscaled(), [&rng](size_t) { return 1 + rng() % 40; });
      EXPECT_EQ(run.out.bytes, expected) << name(f) << " random chunks";
    }
  }
}

TEST(Qzf2Ct, ScanSplitInsideItsMarker) {
  const StreamFormat f = format(Generation::k05, 800);
  const Image img = qzftest::makeEncodableImage(f, 4, 3, 9);
  const auto stream = qzftest::encodeQzf(img, f);
  // Header alone, then the first scan's marker byte, then its length bytes, then the rest.
  std::vector<size_t> sizes = {16, 1, 2, stream.size()};
  size_t i = 0;
  DecodeRun run;
  // The marker byte alone is held, then completed by its two length bytes, which stay held as the
  // start of the scan.
  qzftest::decodeStream(run, stream, unscaled(), [&](size_t) { return sizes[i++]; });
  EXPECT_EQ(run.out.bytes, img.pixels);
}

// Nearest-neighbour sampling as the output maps define it.
std::vector<unsigned> map(unsigned entries, uint64_t size) {
  std::vector<unsigned> m(entries);
  // Entry i is i * size / entries, rounded down, with the product in 64 bits; the last entry is
  // pinned to the last pixel. For example, map(8, 60) gives 7 for i = 1, and 59 instead of 52 for
  // i = 7.
  for (unsigned i = 0; i + 1 < entries; ++i) m[i] = static_cast<unsigned>(i * size / entries);
  m[entries - 1] = static_cast<unsigned>(size - 1);
  return m;
}

QZFC_DECOMPRESSION_PARAMS scaled(unsigned w, unsigned h, bool keepAspect = false,
                                 uint8_t fill = 0) {
  QZFC_DECOMPRESSION_PARAMS p;
  p.scaling = 1;
  p.outWidth = w;
  p.outHeight = h;
  p.keepAspect = keepAspect;
  p.fillByte = fill;
  return p;
}

TEST(Qzf2Ct, MapsForA1200DpiImageScaledTo8x8) {
  EXPECT_EQ(map(8, 60), (std::vector<unsigned>{0, 7, 15, 22, 30, 37, 45, 59}));
  const StreamFormat f = format(Generation::k05, 1200);
  // Ten cells at 1200 dpi are 60 pixels each way, which matches the map checked above.
  const Image img = qzftest::makeEncodableImage(f, 10, 10, 3);
  DecodeRun run;
  qzftest::decodeWhole(run, qzftest::encodeQzf(img, f), scaled(8, 8));
  ASSERT_EQ(run.out.calls.size(), 8u);
  const unsigned m[8] = {0, 7, 15, 22, 30, 37, 45, 59};
  for (int r = 0; r < 8; ++r) {
    ASSERT_EQ(run.out.calls[r].size(), 8u);
    // Output pixel (r, c) must equal the image pixel at column m[c] and row m[r].
    for (int c = 0; c < 8; ++c) EXPECT_EQ(run.out.calls[r][c], img.at(m[c], m[r])) << r << "," << c;
  }
}

TEST(Qzf2Ct, ScaledOutputAtEveryResolution) {
  for (const StreamFormat& f : allFormats()) {
    if (f.bilevel()) continue;  // packed bits are not sampled as pixels
    const Image img = qzftest::makeEncodableImage(f, 13, 11, 21);
    const auto stream = qzftest::encodeQzf(img, f);
    const unsigned W = img.width, H = img.height;
    const std::pair<unsigned, unsigned> sizes[] = {
        {W, H}, {1, 1}, {W / 2 + 1, H / 3 + 1}, {W, 1}, {1, H}};
    for (const auto& [ow, oh] : sizes) {
      DecodeRun run;
      qzftest::decodeWhole(run, stream, scaled(ow, oh));
      const auto cm = map(ow, W), rm = map(oh, H);
      ASSERT_EQ(run.out.calls.size(), oh) << name(f) << " " << ow << "x" << oh;
      for (unsigned r = 0; r < oh; ++r)
        for (unsigned c = 0; c < ow; ++c)
          ASSERT_EQ(run.out.calls[r][c], img.at(cm[c], rm[r])) << name(f);
      EXPECT_EQ(run.status, QZFC_STATUS_COMPLETED);
    }
  }
}

TEST(Qzf2Ct, KeepAspectCentresWithMargins) {
  // 400 x 100 pixels (800 dpi, 100 x 25 cells) into 100 x 100: k = 4, 100 x 25.
  const StreamFormat f = format(Generation::k05, 800);
  const Image img = qzftest::makeEncodableImage(f, 100, 25, 8);
  DecodeRun run;
  qzftest::decodeWhole(run, qzftest::encodeQzf(img, f), scaled(100, 100, true, 0x77));
  ASSERT_EQ(run.out.calls.size(), 100u);
  const auto cm = map(100, 400), rm = map(25, 100);
  for (int r = 0; r < 100; ++r) {
    ASSERT_EQ(run.out.calls[r].size(), 100u);
    // The content is 25 rows high, leaving 75 fill rows: 37 above (75 / 2) and 38 below, so the
    // content occupies rows 37 to 61.
    if (r < 37 || r >= 62) {
      EXPECT_EQ(run.out.calls[r], std::vector<uint8_t>(100, 0x77)) << r;
    } else {
      for (int c = 0; c < 100; ++c) EXPECT_EQ(run.out.calls[r][c], img.at(cm[c], rm[r - 37])) << r;
    }
  }
  // A narrower image: side margins keep the fill byte.
  const Image tall = qzftest::makeEncodableImage(f, 10, 20, 9);  // 40 x 80 pixels
  DecodeRun run2;
  qzftest::decodeWhole(run2, qzftest::encodeQzf(tall, f), scaled(30, 20, true, 9));
  ASSERT_EQ(run2.out.calls.size(), 20u);  // r = 4: 10 x 20, centred at column 10
  const auto cm2 = map(10, 40), rm2 = map(20, 80);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 30; ++c)
      EXPECT_EQ(run2.out.calls[r][c], c < 10 || c >= 20 ? 9 : tall.at(cm2[c - 10], rm2[r]))
          << r << "," << c;
}

TEST(Qzf2Ct, TallSeparationMapsIn64Bits) {
  // 70,000 rows: i * height overflows 32 bits for the last rows of the map.
  const StreamFormat f = format(Generation::k05, 800);
  // 17,500 cells at 4 pixels give 70,000 rows in a single-cell column, and each scan is one byte,
  // 2 + k % 100.
  const int cells = 17500;
  qzftest::QzfStreamBuilder b(f, 1, cells);
  for (int k = 0; k < cells; ++k) b.addScan({static_cast<uint8_t>(2 + k % 100)});
  const auto stream = b.finish();
  // For output row 69,989, the product 69,989 × 70,000 is about 4.9 billion, above 2^32.
  const unsigned outH = 69990;
  DecodeRun run;
  qzftest::decodeWhole(run, stream, scaled(1, outH));
  ASSERT_EQ(run.out.calls.size(), outH);
  const auto rm = map(outH, 70000);
  const uint8_t* grey = qzfInGetTables()->grey;
  for (unsigned r = 0; r < outH; ++r) {
    ASSERT_EQ(run.out.calls[r].size(), 1u);
    // Row r lies in cell rm[r] / 4, and that cell's byte indexes the grey table.
    ASSERT_EQ(run.out.calls[r][0], grey[2 + (rm[r] / 4) % 100]) << r;
  }
  EXPECT_EQ(run.status, QZFC_STATUS_COMPLETED);
}

TEST(Qzf2Ct, OutputLargerThanImageIsCause6) {
  const StreamFormat f = format(Generation::k05, 800);
  const auto stream = qzftest::encodeQzf(qzftest::makeEncodableImage(f, 3, 3, 1), f);
  // Three cells at 800 dpi are 12 pixels, so 13 in either direction is too large; a zero width or
  // height is refused the same way.
  for (const auto& p : {scaled(13, 12), scaled(12, 13), scaled(0, 5), scaled(5, 0)}) {
    DecodeRun run;
    testing::internal::CaptureStdout();
    qzftest::decodeWhole(run, stream, p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error in QzfExplorer::placeData() - can't place header data\n");
    EXPECT_EQ(run.lastResult.result, 1);
    EXPECT_EQ(run.lastResult.cause, 6);
    EXPECT_EQ(run.status, QZFC_STATUS_ERROR);
  }
}

TEST(Qzf2Ct, Unscaled96DeliversFourRowsPerScan) {
  const StreamFormat f = format(Generation::k96, 800);
  const Image img = qzftest::makeEncodableImage(f, 7, 3, 4);
  DecodeRun run;
  qzftest::decodeWhole(run, qzftest::encodeQzf(img, f), unscaled());
  ASSERT_EQ(run.out.calls.size(), 3u);
  // Seven cells at 800 dpi are 28 pixels, and each call holds the scan's four pixel rows.
  for (const auto& c : run.out.calls) EXPECT_EQ(c.size(), 4u * 28u);
}

TEST(Qzf2Ct, RefusedOutputIsCause7) {
  const StreamFormat f = format(Generation::k05, 600);
  const auto stream = qzftest::encodeQzf(qzftest::makeEncodableImage(f, 3, 3, 1), f);
  for (const bool scaling : {false, true}) {
    DecodeRun run;
    // With refuseAt 0 the output refuses its first call, giving cause 7 in both modes; the
    // worker's line is printed before the explorer's.
    run.out.refuseAt = 0;
    testing::internal::CaptureStdout();
    qzftest::decodeWhole(run, stream, scaling ? scaled(4, 4) : unscaled());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error in Qzf2Ct05_Imp_Worker::placeData: placeOutput failed.\n"
              "Error in QzfExplorer::placeData() - can't Place Data\n");
    EXPECT_EQ(run.lastResult.cause, 7);
    EXPECT_EQ(run.status, QZFC_STATUS_ERROR);
  }
  DecodeRun margin;  // a refused top margin row fails in placeHeader
  margin.out.refuseAt = 0;
  testing::internal::CaptureStdout();
  // A 16 × 8 pixel image kept in aspect inside 6 × 6 leaves fill rows above it, and placeHeader
  // emits them before any scan.
  qzftest::decodeWhole(margin, qzftest::encodeQzf(qzftest::makeEncodableImage(f, 4, 2, 1), f),
                       scaled(6, 6, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in Qzf2Ct05_Imp_Worker::placeHeader: placeOutput failed.\n"
            "Error in QzfExplorer::placeData() - can't place header data\n");
  EXPECT_EQ(margin.lastResult.cause, 7);
}

struct BadStream {
  std::vector<uint8_t> bytes;
  uint16_t cause;
  const char* line;
};

TEST(Qzf2Ct, MalformedStreams) {
  const StreamFormat f = format(Generation::k05, 800);
  auto stream = [&](const std::vector<uint8_t>& raw) {
    // The raw bytes stand where the first scan would begin after the header.
    qzftest::QzfStreamBuilder b(f, 1, 2);
    b.addRaw(raw);
    return b.finish();
  };
  const BadStream cases[] = {
      {stream({0xFC, 0x00, 0x04, 0x02}), 5,
       "Error in QzfExplorer::placeData() - invalid scan header\n"},
      {stream({0xFD, 0x00, 0x02, 0xFD, 0x00, 0x04, 0x02}), 5,
       "Error in QzfExplorer::placeData() - invalid scan header\n"},
      {stream({0xFD, 0x00, 0x05, 0xCE, 0x00}), 10,
       "Error in QzfExplorer::placeData() - can't Place Data\n"},
  };
  for (const auto& c : cases) {
    // Each case is fed whole and then one byte at a time; buffering must not change the line or
    // the cause.
    for (size_t chunk : {c.bytes.size(), size_t{1}}) {
      DecodeRun run;
      testing::internal::CaptureStdout();
      qzftest::decodeStream(run, c.bytes, unscaled(), [chunk](size_t) { return chunk; });
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
      EXPECT_EQ(run.lastResult.result, 1);
      EXPECT_EQ(run.lastResult.cause, c.cause);
      EXPECT_EQ(run.status, QZFC_STATUS_ERROR);
    }
  }
  auto bad = stream({});
  // A corrupted first header byte is rejected by the query object with cause 5, the same
  // BAD_FORMAT cause as the scan cases.
  bad[0] = 'Z';
  DecodeRun run;
  testing::internal::CaptureStdout();
  qzftest::decodeWhole(run, bad, unscaled());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in QzfExplorer::placeData() - can't place data to query object\n");
  EXPECT_EQ(run.lastResult.cause, 5);
}

TEST(Qzf2Ct, InvalidResolutionByteFailsInTheHeader) {
  StreamFormat f = format(Generation::k05, 800);
  qzftest::QzfStreamBuilder b(f, 2, 2, 3);
  DecodeRun run;
  testing::internal::CaptureStdout();
  qzftest::decodeWhole(run, b.finish(), unscaled());
  const std::string out = testing::internal::GetCapturedStdout();
  // find is used because QZFc_GetQzfHeightInMats prints its resolution line for code 6 before this
  // one.
  EXPECT_NE(out.find("Error in QzfExplorer::placeData() - can't place header data\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(run.lastResult.cause, 10);
}

TEST(Qzf2Ct, StatusThroughTheStreamAndDataAfterTheEnd) {
  const StreamFormat f = format(Generation::k05, 400);
  const Image img = qzftest::makeEncodableImage(f, 5, 2, 6);
  auto s = qzftest::encodeQzf(img, f);
  qzftest::RecordingOutput out;
  QZFc_Qzf2Ct* d = new_QZFc_Qzf2Ct(out, unscaled());
  ASSERT_NE(d, nullptr);
  // READY comes from the explorer's init.
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_READY);
  EXPECT_TRUE(d->placeData(s.data(), 10).ok());
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_PROCESSING);  // header incomplete
  EXPECT_TRUE(d->placeData(s.data() + 10, 10).ok());
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_INITIAL);  // the worker's status while decoding
  QZFC_QZF_PROPERTIES p;
  ASSERT_TRUE(d->getSourceQzfProperties(p).ok());
  // Five cells at 400 dpi, 2 pixels each, give 10 pixels.
  EXPECT_EQ(p.widthPx, 10);
  EXPECT_TRUE(d->placeData(s.data() + 20, s.size() - 20).ok());
  EXPECT_EQ(d->getStatus(), QZFC_STATUS_COMPLETED);
  uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(d->placeData(junk, sizeof junk).ok());  // ignored after the end
  EXPECT_EQ(out.bytes, img.pixels);
  EXPECT_TRUE(delete_QZFc_Qzf2Ct(d).ok());
}

TEST(Qzf2Ct, ByteModeAt800DpiFillsOneByteCellRow) {
  // Byte mode writes one byte per cell into line 0; the rest of the block stays zero.
  StreamFormat f = format(Generation::k05, 800, 2);
  qzftest::QzfStreamBuilder b(f, 3, 1);
  b.addScan({0x05, 0xE0, 0x30});
  DecodeRun run;
  qzftest::decodeWhole(run, b.finish(), unscaled());
  ASSERT_EQ(run.out.calls.size(), 1u);
  std::vector<uint8_t> expected(4 * 12, 0);
  expected[0] = 8;
  expected[1] = expected[2] = 0x30;
  EXPECT_EQ(run.out.calls[0], expected);
}

}  // namespace
