// The QV libraries: the writer and the qfl + qvct reader agree byte for
// byte; damaged rows are refused; qfl_error is per thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "outside/qvct/qvct.h"

namespace {

// Builds a header whose x and y denominators equal columns and rows. maxTransitions caps how many
// values one row may carry, and the writer refuses a cap above columns + 1 (see
// DamagedRowsAreRefused).
QvHeaderFields Fields(int columns, int rows, int maxTransitions) {
  QvHeaderFields h{};
  h.columns = columns;
  h.rows = rows;
  h.scaleNumerator = 400;
  h.xDenominator = columns;
  h.yDenominator = rows;
  h.maxTransitions = maxTransitions;
  return h;
}

std::vector<std::vector<int32_t>> SampleRows(int columns, int rows) {
  std::vector<std::vector<int32_t>> out;
  for (int y = 0; y < rows; ++y) {
    std::vector<int32_t> row;
    // Each row holds strictly increasing columns, because every step 1 + (x * 7 + y) % 50 is at
    // least 1. The row starts at y % 3, stays at or below columns and stops at 8 values, the cap
    // the round-trip test passes as maxTransitions. Example, y = 0: 0, 1, 9, 23, 35, 81, 99, 143.
    for (int x = y % 3; x <= columns && row.size() < 8; x += 1 + (x * 7 + y) % 50) row.push_back(x);
    out.push_back(row);
  }
  out[0].clear();  // an empty row
  return out;
}

// On a refused row the writer is still closed before returning false. True only when every row and
// the close itself succeed.
bool Write(const std::string& path, const QvHeaderFields& h,
           const std::vector<std::vector<int32_t>>& rows) {
  QvWriter* w = qv_create(path.c_str(), &h);
  if (w == nullptr) return false;
  for (const auto& row : rows) {
    if (qv_putrow(w, row.data(), int(row.size())) != 0) {
      qv_close(w);
      return false;
    }
  }
  return qv_close(w) == 0;
}

// Reads the header and every row; false on the first failure.
bool ReadAll(const std::string& path, uint8_t header[QV_HEADER_SIZE],
             std::vector<std::vector<int32_t>>* rows) {
  // Each qfl call is judged twice, by its return value and by qfl_error, so an error reported only
  // through qfl_error also fails the read.
  QflFile* f = fdbset(nullptr, "stream");
  if (f == nullptr) return false;
  bool ok = fopenr(f, path.c_str(), ".qv", 0, 0, "stream") == 0 && qfl_error == 0 &&
            fgetm(f, header, QV_HEADER_SIZE) == QV_HEADER_SIZE && qfl_error == 0;
  int32_t rowCount = 0, maxT = 0, data = 0;
  if (ok) {
    // Row count, transition limit and the start of the row data are copied from fixed header
    // offsets; fputp then moves the stream to the row data before the reader is built.
    std::memcpy(&rowCount, header + 32, 4);
    std::memcpy(&maxT, header + 44, 4);
    std::memcpy(&data, header + 68, 4);
    ok = fputp(f, data) == 0;
  }
  // qv_finit works on the positioned stream; a null reader counts as a failed read.
  QvRowReader* r = ok ? qv_finit(f, 0, maxT) : nullptr;
  if (r != nullptr) {
    std::vector<int32_t> buffer(size_t(maxT) + 2);
    for (int y = 0; y < rowCount && ok; ++y) {
      // A negative count marks a refused row, and the loop stops at the first one.
      int n = qv_fgetrow(r, buffer.data(), maxT);
      ok = n >= 0;
      if (ok) rows->emplace_back(buffer.begin(), buffer.begin() + n);
    }
    int left = maxT;
    qv_free(r, &left);
    EXPECT_EQ(left, 0);
  } else {
    ok = false;
  }
  // Closed and freed on every path, whether the read succeeded or not.
  fclosx(f);
  fdbfree(f);
  return ok;
}

TEST(QvLibrary, WriterAndReaderAgreeByteForByte) {
  TEST_FOLDER folder;
  std::string path = folder / "a.qv";
  auto rows = SampleRows(1000, 23);
  QvHeaderFields h = Fields(1000, 23, 8);
  ASSERT_TRUE(Write(path, h, rows));
  std::string bytes = ReadWhole(path);
  ASSERT_GE(bytes.size(), size_t(QV_HEADER_SIZE));
  EXPECT_EQ(uint8_t(bytes[0]), 0x48);  // magic 0x3148, little-endian
  EXPECT_EQ(uint8_t(bytes[1]), 0x31);

  uint8_t header[QV_HEADER_SIZE];
  std::vector<std::vector<int32_t>> back;
  ASSERT_TRUE(ReadAll(path, header, &back));
  EXPECT_EQ(back, rows);
  // Writing the rows read back must give the same bytes, so reader and writer agree on every
  // stored value, the empty first row included.
  std::string again = folder / "again.qv";
  ASSERT_TRUE(Write(again, h, back));
  EXPECT_EQ(ReadWhole(again), bytes);
  // fopenr adds the extension to a name that has none.
  std::vector<std::vector<int32_t>> viaExtension;
  EXPECT_TRUE(ReadAll(folder / "a", header, &viaExtension));
}

TEST(QvLibrary, DamagedRowsAreRefused) {
  TEST_FOLDER folder;
  std::string path = folder / "a.qv";
  ASSERT_TRUE(Write(path, Fields(100, 2, 4), {{1, 2, 3}, {5}}));
  const std::string bytes = ReadWhole(path);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"truncated row", bytes.substr(0, bytes.size() - 3)},
      {"more transitions than the limit",
       [&] {
         std::string b = bytes;
         b[512] = 9;
         return b;
       }()},
      {"columns that do not increase",
       [&] {
         std::string b = bytes;
         b[515] = 0;
         return b;
       }()},
      {"varint too long", bytes.substr(0, 512) + std::string(8, char(0xFF))},
  };
  // Each damaged copy overwrites a.qv in turn, and ReadAll must fail on it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(path, c.data);
    uint8_t header[QV_HEADER_SIZE];
    std::vector<std::vector<int32_t>> rows;
    EXPECT_FALSE(ReadAll(path, header, &rows));
  }
  // The writer refuses rows that the reader would refuse.
  QvHeaderFields h = Fields(10, 1, 2);
  QvWriter* w = qv_create((folder / "w.qv").c_str(), &h);
  const int32_t backwards[2] = {5, 3};
  // A refused row leaves the writer failed: its close also fails and no file is left behind.
  EXPECT_LT(qv_putrow(w, backwards, 2), 0);
  EXPECT_LT(qv_close(w), 0);
  EXPECT_FALSE(Exists(folder / "w.qv"));
  h.maxTransitions = 12;  // more than columns + 1
  // columns is 10, so the cap may be at most 11.
  EXPECT_EQ(qv_create((folder / "w.qv").c_str(), &h), nullptr);
  EXPECT_EQ(qv_finit(nullptr, 0, 4), nullptr);
}

TEST(QvLibrary, QflErrorIsPerThread) {
  TEST_FOLDER folder;
  QflFile* f = fdbset(nullptr, "stream");
  ASSERT_NE(f, nullptr);
  // The failing open leaves QFL_CANNOT_OPEN in this thread's qfl_error.
  EXPECT_LT(fopenr(f, (folder / "missing.qv").c_str(), ".qv", 0, 0, "stream"), 0);
  EXPECT_EQ(qfl_error, QFL_CANNOT_OPEN);
  int other = -1;
  // The new thread reads qfl_error after only a successful fdbset, so it sees QFL_OK while the
  // main thread keeps its own error.
  std::thread t([&other] {
    QflFile* g = fdbset(nullptr, "stream");
    other = qfl_error;
    fdbfree(g);
  });
  t.join();
  EXPECT_EQ(other, QFL_OK);
  EXPECT_EQ(qfl_error, QFL_CANNOT_OPEN);  // untouched by the other thread
  fdbfree(f);
  // fdbset refuses the kind "file" and reports it through qfl_error.
  EXPECT_EQ(fdbset(nullptr, "file"), nullptr);
  EXPECT_EQ(qfl_error, QFL_BAD_ARGUMENT);
}

}  // namespace
