// The ZRL library: writer and reader agree byte for byte, special items come
// back as written, and every kind of damaged file is refused with a report,
// never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "outside/zrl/zrl.h"
#include "platform/tests/special_files.h"

namespace {

// A function-local static: one list for the whole test binary, emptied by SetUp before each test.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}

// Each report is kept as "context: text", plus " detail" when detail is non-null, the form the
// expected strings below are written in. Returns 0.
int Capture(const char* context, const char* text, const char* detail) {
  Reports().push_back(std::string(context) + ": " + text +
                      (detail ? std::string(" ") + detail : ""));
  return 0;
}

// Each test gets Capture as the error procedure and its own folder. TearDown puts back whatever
// procedure zvsetperror returned, so the handler does not outlive the test.
class ZrlLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    Reports().clear();
    previous_ = zvsetperror(&Capture);
  }
  void TearDown() override { zvsetperror(previous_); }

  ZvErrorProc previous_ = nullptr;
  TEST_FOLDER folder_;
};

ZvHeader Header(int width, int height, int bits) {
  ZvHeader h{};
  h.width = width;
  h.height = height;
  h.xres = 2400 / 25.4;
  h.yres = 1200 / 25.4;
  h.bitsPerPixel = bits;
  h.samples = 1;
  return h;
}

// Rows of runs: one-bit rows alternate from paper; eight-bit rows step.
std::vector<std::vector<ZvRun>> SampleRows(int width, int height, int bits) {
  std::vector<std::vector<ZvRun>> rows;
  for (int y = 0; y < height; ++y) {
    std::vector<ZvRun> runs;
    int x = 0, k = 0;
    while (x < width) {
      // Lengths run 1..40 and are clipped to what is left of the row, so the runs of every row sum
      // to exactly width. Example, y = 0, width 301: 1, 14, 27, 40, …
      int length = std::min(width - x, 1 + (y * 7 + k * 13) % 40);
      // One-bit values alternate, starting with (y % 2): even rows start with 0, odd rows with 1.
      // Eight-bit values step by 17 modulo 256, so they stay within a byte and neighbouring runs
      // always differ.
      int value = bits == 1 ? (k + y) % 2 : (y * 31 + k * 17) % 256;
      runs.push_back({length, value});
      x += length;
      ++k;
    }
    rows.push_back(runs);
  }
  return rows;
}

bool Write(const std::string& path, const ZvHeader& h, const std::vector<std::vector<ZvRun>>& rows,
           const std::vector<std::pair<std::string, std::string>>& items = {}) {
  // Special items go in before any row. Any refusal aborts the writer instead of closing it.
  ZwWriter* w = zwcreate(path.c_str(), &h);
  if (w == nullptr) return false;
  for (const auto& item : items) {
    if (zwspecial(w, item.first.c_str(), 1, item.second.data(), int32_t(item.second.size())) != 0) {
      zwabort(w);
      return false;
    }
  }
  for (const auto& runs : rows) {
    if (zwrow(w, runs.data(), int(runs.size())) != 0) {
      zwabort(w);
      return false;
    }
  }
  return zwclose(w) == 0;
}

// Returns no rows when the open fails or any row read fails. The table is grown for the full width
// before zvcheck and the reads.
std::vector<std::vector<ZvRun>> ReadAll(const std::string& path, ZvHeader* h) {
  std::vector<std::vector<ZvRun>> rows;
  ZvFile* f = zvopen(path.c_str(), 0, 0, h);
  if (f == nullptr) return rows;
  GtRowTable table{};
  EXPECT_EQ(gtgrow(&table, h->width, 1, 0), 0);
  EXPECT_EQ(zvcheck(f), 0);
  // Backwards: rows are read in any order.
  rows.resize(size_t(h->height));
  for (int y = h->height - 1; y >= 0; --y) {
    if (zvread(f, &table, y) != 0) {
      rows.clear();
      break;
    }
    // zvread refills the same table for each row, so the runs are copied out before the next read.
    rows[size_t(y)].assign(table.runs, table.runs + table.count);
  }
  gtfree(&table);
  zvclose(f);
  return rows;
}

// Compares only the length and value of each run, row by row.
bool SameRuns(const std::vector<std::vector<ZvRun>>& a, const std::vector<std::vector<ZvRun>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t y = 0; y < a.size(); ++y) {
    if (a[y].size() != b[y].size()) return false;
    for (size_t i = 0; i < a[y].size(); ++i) {
      if (a[y][i].length != b[y][i].length || a[y][i].value != b[y][i].value) return false;
    }
  }
  return true;
}

TEST_F(ZrlLibrary, WriterAndReaderAgreeByteForByte) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    std::string path = folder_ / ("a" + std::to_string(bits) + ".zrl");
    auto rows = SampleRows(301, 17, bits);
    ASSERT_TRUE(Write(path, Header(301, 17, bits), rows, {{"MD5", std::string("\1\0\0\0", 4)}}));
    ZvHeader h{};
    auto back = ReadAll(path, &h);
    EXPECT_EQ(h.width, 301);
    EXPECT_EQ(h.height, 17);
    EXPECT_EQ(h.bitsPerPixel, bits);
    EXPECT_DOUBLE_EQ(h.xres, 2400 / 25.4);
    EXPECT_DOUBLE_EQ(h.yres, 1200 / 25.4);
    ASSERT_TRUE(SameRuns(rows, back));
    // What was read, written again, gives the same bytes.
    std::string again = folder_ / "again.zrl";
    // The header read back, not the one first written, goes into the rewrite, so the header's
    // fields must survive the round trip as well.
    ASSERT_TRUE(Write(again, h, back, {{"MD5", std::string("\1\0\0\0", 4)}}));
    EXPECT_EQ(ReadWhole(path), ReadWhole(again));
  }
}

TEST_F(ZrlLibrary, LinesBecomeRuns) {
  // One-bit: 1 bits are ink. Eight-bit: the byte is the ink.
  std::string path = folder_ / "line.zrl";
  ZvHeader h = Header(20, 2, 1);
  ZwWriter* w = zwcreate(path.c_str(), &h);
  ASSERT_NE(w, nullptr);
  const uint8_t row0[3] = {0x0F, 0xFF, 0x00};  // 4 paper, 12 ink, 4 paper
  // Width 20 is 2 bytes plus 4 bits, so only the top four bits of the last byte belong to the row.
  const uint8_t row1[3] = {0xFF, 0xFF, 0xF0};  // all ink
  ASSERT_EQ(zwline(w, row0), 0);
  ASSERT_EQ(zwline(w, row1), 0);
  ASSERT_EQ(zwclose(w), 0);
  auto rows = ReadAll(path, &h);
  ASSERT_EQ(rows.size(), 2u);
  // Row 0 becomes three runs: 4 paper, 12 ink, 4 paper.
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0].length, 4);
  EXPECT_EQ(rows[0][0].value, 0);
  EXPECT_EQ(rows[0][1].length, 12);
  EXPECT_EQ(rows[0][1].value, 1);
  ASSERT_EQ(rows[1].size(), 1u);
  EXPECT_EQ(rows[1][0].length, 20);
  EXPECT_EQ(rows[1][0].value, 1);
}

// Rows are stored as runs: paper across a one-metre plate at 2400 dpi takes
// a few bytes, a halftone row about a byte per run.
TEST_F(ZrlLibrary, RowsCostTheirRunsNotTheirWidth) {
  // One metre at 2400 dpi: 1000 / 25.4 × 2400 = 94488.19, so 94488 pixels.
  const int width = 94488;
  std::string path = folder_ / "plate.zrl";
  ZvHeader h = Header(width, 4, 1);
  ZwWriter* w = zwcreate(path.c_str(), &h);
  ASSERT_NE(w, nullptr);
  // One bit per pixel: (94488 + 7) / 8 = 11811 bytes per line.
  std::vector<uint8_t> line(size_t((width + 7) / 8), 0);
  ASSERT_EQ(zwline(w, line.data()), 0);  // paper
  ASSERT_EQ(zwline(w, line.data()), 0);
  // Byte 0x3C is 00111100. Every other byte set gives, per 16 pixels, 2 paper, 4 ink and 10 paper,
  // so neighbouring dots are 12 paper pixels apart.
  for (size_t i = 0; i < line.size(); i += 2) line[i] = 0x3C;  // dots of 4 pixels every 16 pixels
  ASSERT_EQ(zwline(w, line.data()), 0);
  ASSERT_EQ(zwline(w, line.data()), 0);
  ASSERT_EQ(zwclose(w), 0);
  const uint64_t runsPerDottedRow = 2 * (uint64_t(width) / 16) + 1;
  const uint64_t header = 64, index = 5 * 8;
  // Bound: 64 + 40 + 16 + 2 × (11811 + 8) = 23758 bytes, against 4 × 11811 = 47244 bytes for the
  // raw lines.
  EXPECT_LE(ReadWhole(path).size(), header + index + 2 * 8 + 2 * (runsPerDottedRow + 8));
}

TEST_F(ZrlLibrary, SpecialItemsComeBackWithTheirHead) {
  std::string path = folder_ / "items.zrl";
  std::string cad = "cut line data";
  ASSERT_TRUE(Write(path, Header(8, 1, 1), SampleRows(8, 1, 1),
                    {{"_KTM_CAD_Quarn Cut", cad}, {"_KTM_XMP", "<x:xmpmeta/>"}, {"empty", ""}}));
  ZvHeader h{};
  ZvFile* f = zvopen(path.c_str(), 0, 0, &h);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zvcheck(f), 0);
  ZvSpecialQuery q{"_KTM_CAD_Quarn Cut", nullptr, 0};
  ASSERT_EQ(zvspecial(f, ZV_SPECIAL_FIND, &q), 0);
  // The record starts with a head of ZV_ITEM_HEAD_SIZE bytes whose first 4 bytes hold the data
  // length; the data follows the head.
  ASSERT_EQ(q.size, ZV_ITEM_HEAD_SIZE + int32_t(cad.size()));
  int32_t length;
  std::memcpy(&length, q.record, 4);
  EXPECT_EQ(length, int32_t(cad.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(q.record) + ZV_ITEM_HEAD_SIZE, cad.size()), cad);
  ZvSpecialQuery e{"empty", nullptr, 0};
  ASSERT_EQ(zvspecial(f, ZV_SPECIAL_FIND, &e), 0);
  // An empty item still has its head.
  EXPECT_EQ(e.size, ZV_ITEM_HEAD_SIZE);
  ZvSpecialQuery missing{"MD5", nullptr, 0};
  // An absent name gives 1, not an error, and leaves record null.
  EXPECT_EQ(zvspecial(f, ZV_SPECIAL_FIND, &missing), 1);
  EXPECT_EQ(missing.record, nullptr);
  // Operation 11 is not a known query and is refused with a negative result.
  EXPECT_LT(zvspecial(f, 11, &missing), 0);
  zvclose(f);
}

TEST_F(ZrlLibrary, WriterRefusesRowsThatDoNotFit) {
  std::string path = folder_ / "refused.zrl";
  ZvHeader h = Header(10, 2, 8);
  struct Case {
    const char* what;
    std::vector<ZvRun> runs;
  } cases[] = {
      {"short", {{9, 0}}},
      {"long", {{6, 0}, {5, 1}}},
      {"empty run", {{0, 1}, {10, 0}}},
      {"value too wide", {{10, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZwWriter* w = zwcreate(path.c_str(), &h);
    ASSERT_NE(w, nullptr);
    EXPECT_LT(zwrow(w, c.runs.data(), int(c.runs.size())), 0);
    EXPECT_LT(zwclose(w), 0);
    EXPECT_FALSE(Exists(path));  // an unfinished file is removed
  }
  ZvHeader one = Header(10, 1, 1);
  ZwWriter* w = zwcreate(path.c_str(), &one);
  const ZvRun same[2] = {{5, 1}, {5, 1}};  // one-bit runs must alternate
  EXPECT_LT(zwrow(w, same, 2), 0);
  // The writer already failed, so it is aborted, not closed.
  zwabort(w);
  // A refused header: what is wrong, then the file it was meant for.
  const struct {
    ZvHeader header;
    const char* why;
  } refused[] = {{Header(0, 1, 1), "image size outside 1..1048576"},
                 {Header(1, 1, 4), "bits per sample not 1, 8 or 16"}};
  for (const auto& r : refused) {
    Reports().clear();
    // Each refusal must give exactly one report: context zwcreate, the reason, then the path.
    EXPECT_EQ(zwcreate(path.c_str(), &r.header), nullptr);
    EXPECT_EQ(Reports(), std::vector<std::string>{"zwcreate: Invalid ZRL header " +
                                                  std::string(r.why) + " in " + path});
  }
}

// Damaged files: each is refused at open, check, or read of the row.
TEST_F(ZrlLibrary, DamagedFilesAreRefused) {
  std::string good = folder_ / "good.zrl";
  ASSERT_TRUE(
      Write(good, Header(16, 3, 8), SampleRows(16, 3, 8), {{"MD5", std::string("\1\0\0\0", 4)}}));
  const std::string bytes = ReadWhole(good);
  // Offsets of the file: the rows begin at 64, the index is at header offset 40.
  uint64_t indexAt = 0;
  // The header's index offset, read as 8 bytes at offset 40.
  std::memcpy(&indexAt, bytes.data() + 40, 8);
  uint64_t itemsAt = 0;
  // Read the same way from offset 48; the "item length lies" case patches 40 bytes past it.
  std::memcpy(&itemsAt, bytes.data() + 48, 8);
  struct Case {
    const char* what;
    std::string data;
    const char* stage;  // "open", "check", "read", "special"
  };
  // Overwrites bytes in place without changing the file's size, so every case except the two cut
  // ones is exactly as long as the good file.
  auto patch = [&bytes](size_t at, const std::string& with) {
    std::string b = bytes;
    b.replace(at, with.size(), with);
    return b;
  };
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto le64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  auto ledouble = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  std::vector<Case> cases = {
      {"empty", "", "open"},
      {"header cut", bytes.substr(0, 40), "open"},
      {"bad magic", patch(0, "XRL6"), "open"},
      {"width 0", patch(8, le32(0)), "open"},
      {"huge height", patch(12, le32(0x7FFFFFFF)), "open"},
      {"samples 9", patch(36, le32(9)), "open"},
      // A side of 16 pixels at 1e-320 dots per millimetre has no finite size.
      {"subnormal resolution", patch(16, ledouble(1e-320)), "open"},
      {"index past the end", patch(40, le64(bytes.size())), "open"},
      {"items past the end", patch(56, le32(1000)), "open"},
      {"cut before the index end", bytes.substr(0, bytes.size() - 4), "open"},
      {"rows out of order", patch(size_t(indexAt) + 8, le64(9999)), "check"},
      {"item length lies", patch(size_t(itemsAt) + 40, le32(8)), "check"},
      {"run count 0", patch(64, std::string(1, '\0')), "read"},
      {"run count past the width", patch(64, std::string(1, char(100))), "read"},
      {"run overruns the row", patch(65, std::string(1, char(127))), "read"},
      {"run of length 0", patch(65, std::string(1, '\0')), "read"},
  };
  // Every stage before the expected one must succeed. The refusing stage must fail with at least
  // one report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reports().clear();
    std::string path = folder_ / "bad.zrl";
    WriteWhole(path, c.data);
    ZvHeader h{};
    ZvFile* f = zvopen(path.c_str(), 0, 0, &h);
    if (std::string(c.stage) == "open") {
      EXPECT_EQ(f, nullptr);
      EXPECT_FALSE(Reports().empty());
      continue;
    }
    ASSERT_NE(f, nullptr);
    int check = zvcheck(f);
    if (std::string(c.stage) == "check") {
      EXPECT_LT(check, 0);
      EXPECT_FALSE(Reports().empty());
      zvclose(f);
      continue;
    }
    EXPECT_EQ(check, 0);
    GtRowTable table{};
    ASSERT_EQ(gtgrow(&table, h.width, 1, 0), 0);
    // The read cases patch only bytes 64 and 65, inside row 0, so row 0 fails while row 1 still
    // reads.
    EXPECT_LT(zvread(f, &table, 0), 0);
    EXPECT_FALSE(Reports().empty());
    EXPECT_EQ(zvread(f, &table, 1), 0);  // the other rows still read
    // The file has 3 rows, so 3 and -1 are both outside it.
    EXPECT_LT(zvread(f, &table, 3), 0);  // past the last row
    EXPECT_LT(zvread(f, &table, -1), 0);
    gtfree(&table);
    zvclose(f);
  }
  // A table without room for the width.
  ZvHeader h{};
  ZvFile* f = zvopen(good.c_str(), 0, 0, &h);
  ASSERT_NE(f, nullptr);
  GtRowTable small{};
  // Room for a width of 1, less than the file's 16.
  ASSERT_EQ(gtgrow(&small, 1, 1, 0), 0);
  EXPECT_LT(zvread(f, &small, 0), 0);
  gtfree(&small);
  // gtfree leaves runs null.
  EXPECT_EQ(small.runs, nullptr);
  zvclose(f);
  EXPECT_EQ(zvopen((folder_ / "missing.zrl").c_str(), 0, 0, &h), nullptr);
  // A width of 0 cannot be grown.
  EXPECT_LT(gtgrow(&small, 0, 1, 0), 0);
}

// zvopenas opens one name and reports another: the name the file was asked
// by, when it is opened through another name of it.
TEST_F(ZrlLibrary, ZvopenasReportsTheShownName) {
  // Long enough to be read as a 64-byte header, but without the right magic.
  const std::string text = folder_ / "text.zrl";
  {
    FILE* out = fopen(text.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("not a ZRL file at all, but long enough to hold a header of 64 bytes.", out);
    fclose(out);
  }
  ZvHeader h{};
  Reports().clear();
  // The report names the shown path, not the file actually opened.
  EXPECT_EQ(zvopenas(text.c_str(), "/plates/asked.zrl", 0, 0, &h), nullptr);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "zvopen: Not a ZRL file /plates/asked.zrl");
  Reports().clear();
  // A failed open also reports the shown name.
  EXPECT_EQ(zvopenas((folder_ / "gone.zrl").c_str(), "asked.zrl", 0, 0, &h), nullptr);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "zvopen: Cannot open file asked.zrl");
}

// A FIFO in a plate's place is refused at once: the open does not wait
// for a writer.
TEST_F(ZrlLibrary, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = folder_ / "pipe.zrl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The watchdog keeps watching the FIFO while zvopen runs; Fired() true means the open blocked on
  // it.
  specialfiles::FifoWatchdog watchdog({fifo});
  ZvHeader header{};
  EXPECT_EQ(zvopen(fifo.c_str(), 0, 0, &header), nullptr);
  EXPECT_FALSE(watchdog.Fired()) << "zvopen waited on the FIFO";
}

}  // namespace
