// QVIMAGEFILE over files made with the QV writer: rows read back in order
// through the image-file interface, separation sets, the status texts in the
// program log, and damaged headers and rows.
#include "imagefiles/qv/qv_image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagefiles/sepsets/separation_set.h"
#include "metadata/merinth_flat.h"

namespace {

// Tests QVIMAGEFILE on files made with the QV writer (qv_create, qv_putrow). SetUp installs a
// palette of Cyan, Yellow and Black as the separation palette source, so files named after those
// colours form a set, and writes the program log into the test folder. Expected builds the packed
// line for a row from its transitions on its own, as a reference to check ReadBlock and
// UnpackBlock against. OpenText turns a failed open into its exception text; RefusedHeadersSayWhy
// and DamagedRowsAreErrors patch bytes of a good file to check that each damage is refused with
// its status text in the failure and in the log.
std::vector<SetPaletteColour> TestPalette() {
  std::vector<SetPaletteColour> p;
  for (const char* name : {"Cyan", "Yellow", "Black"}) {
    SetPaletteColour e;
    e.name = name;
    // Each name sets only its own ink to 1: Cyan c, Yellow y, Black k.
    e.c = name[0] == 'C', e.y = name[0] == 'Y', e.k = name[0] == 'B';
    p.push_back(e);
  }
  return p;
}

class QvImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSeparationPaletteSource(TestPalette);
    g_Log.SetFileName((folder_ / "Velqor.log").c_str());
    g_Log.Start();
  }
  void TearDown() override {
    g_Log.Close();
    g_Log.SetFileName("");
    SetSeparationPaletteSource(nullptr);
  }
  std::string Log() {
    // Flushed first, so the file holds every line logged so far.
    g_Log.Flush();
    return ReadWhole(folder_ / "Velqor.log");
  }
  std::u16string Path(const std::string& name) { return AnsiToWide(folder_ / name); }
  // The text of the exception a QVIMAGEFILE for name throws ("opened" when
  // none).
  std::string OpenText(const std::string& name) {
    try {
      const double none[2] = {0, 0};
      // The object is destroyed at once; only whether the constructor throws matters here.
      QVIMAGEFILE file(Path(name).c_str(), none);
    } catch (const ERROR_STRING& e) {
      return e.what();
    }
    return "opened";
  }

  TEST_FOLDER folder_;
  CURRENT_FOLDER inFolder_{folder_.Path()};
};

QvHeaderFields Fields(int columns, int rows, int maxTransitions, int dpi = 400) {
  QvHeaderFields h{};
  h.columns = columns;
  h.rows = rows;
  h.scaleNumerator = dpi;
  // With the denominators equal to the size, both resolutions equal dpi.
  h.xDenominator = columns;
  h.yDenominator = rows;
  h.maxTransitions = maxTransitions;
  return h;
}

void WriteQv(const std::string& path, const QvHeaderFields& h,
             const std::vector<std::vector<int32_t>>& rows) {
  QvWriter* w = qv_create(path.c_str(), &h);
  ASSERT_NE(w, nullptr);
  for (const auto& row : rows) ASSERT_EQ(qv_putrow(w, row.data(), int(row.size())), 0);
  ASSERT_EQ(qv_close(w), 0);
}

// The packed line (1 = white) of a row of transitions, in bytes per line.
std::string Expected(const std::vector<int32_t>& transitions, int columns) {
  // The length is rounded up to whole 32-bit words: 1000 columns need 32 words, which is 128
  // bytes.
  std::string line(size_t((columns + 31) / 32 * 4), '\0');
  bool white = true;
  size_t t = 0;
  for (int x = 0; x < columns; ++x) {
    // Every transition at column x flips the colour before x is painted, so a column listed twice
    // flips it back.
    while (t < transitions.size() && transitions[t] == x) {
      white = !white;
      ++t;
    }
    // Bits run from the high bit down: x = 9 sets 0x40 in byte 1.
    if (white) line[size_t(x / 8)] = char(uint8_t(line[size_t(x / 8)]) | (0x80 >> (x % 8)));
  }
  return line;
}

std::string ReadLine(IMAGEFILE& file, int n) {
  BYTE_BUFFER raw;
  file.ReadBlock(n, raw);
  // 0xAA marks any byte that UnpackBlock would leave untouched.
  std::vector<uint8_t> buffer(size_t(file.Layout().bytesPerLine), 0xAA);
  LineRecord record;
  record.buffer = buffer.data();
  LineTable table{&record, 1, int(buffer.size())};
  file.UnpackBlock(ImageBlockView{n, raw.Data(), raw.Size()}, table, 0, false);
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

TEST_F(QvImageFile, ReadsRowsInOrder) {
  const int columns = 1000;
  std::vector<std::vector<int32_t>> rows = {
      {}, {0, 5, 999}, {10, 20, 30, 40}, {31, 32, 33, 1000}, {999}};
  WriteQv(folder_ / "plain.qv", Fields(columns, 5, 4, 600), rows);
  const double none[2] = {0, 0};
  QVIMAGEFILE file(Path("plain.qv").c_str(), none);
  EXPECT_EQ(file.Layout().bytesPerLine, 128);  // 1000 columns, 32-bit aligned
  EXPECT_EQ(file.Layout().depth, kDepthOneBit);
  EXPECT_EQ(file.ReadOrderKind(), kReadSeparationInOrder);
  EXPECT_EQ(file.Polarity(), -1);
  EXPECT_EQ(file.TotalBlocks(), 5);
  double res[2];
  file.GetResolution(res, false);
  EXPECT_DOUBLE_EQ(res[0], 600 / 25.4);
  EXPECT_DOUBLE_EQ(res[1], 600 / 25.4);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(ReadLine(file, y), Expected(rows[size_t(y)], columns)) << y;
  // The empty row is all white: every pixel bit 1.
  EXPECT_EQ(Expected({}, columns).substr(0, 125), std::string(125, char(0xFF)));
  std::string log = Log();
  EXPECT_NE(log.find("New QVIMAGEFILE"), std::string::npos);
  // Success is information, never an error.
  EXPECT_NE(log.find("Info: QV: Normal successful completion in " + (folder_ / "plain.qv")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Error QV: Normal"), std::string::npos) << log;
  EXPECT_NE(log.find("Seps: 1, mastersep: 0"), std::string::npos);
  // One block across and one block per row.
  EXPECT_NE(log.find("File opened. Blocks: 1x5, blocksize: 1000x1"), std::string::npos);
  SeparationRecord r;
  file.GetSepInfo(0, r, false);
  EXPECT_EQ(std::u16string(r.name), u"Mono");

  NAMED_OBJECT format(8);
  XMPHandle* xmp = file.GetXmp(format);
  EXPECT_STREQ(format.Name(), "QV");
  ASSERT_NE(xmp, nullptr);
  // The second call gives the same handle, so the XMP is made only once.
  EXPECT_EQ(file.GetXmp(format), xmp);  // made once
}

TEST_F(QvImageFile, RowsOutOfOrderFailAndLeaveThePlace) {
  // All 8 rows are the same, so any row read in its place would look alike; only the order decides
  // which reads pass.
  WriteQv(folder_ / "order.qv", Fields(64, 8, 2), std::vector<std::vector<int32_t>>(8, {3, 9}));
  const double none[2] = {0, 0};
  QVIMAGEFILE file(Path("order.qv").c_str(), none);
  BYTE_BUFFER raw;
  try {
    file.ReadBlock(5, raw);
    ADD_FAILURE() << "row 5 read first";
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read line 5 in " + (folder_ / "order.qv"));
  }
  EXPECT_EQ(ReadLine(file, 0), Expected({3, 9}, 64));  // row 0 is still next
  // Row 0 has been read, so asking for it again fails; row 1 is next.
  EXPECT_THROW(file.ReadBlock(0, raw), ERROR_STRING);  // no going back
  EXPECT_NO_THROW(file.ReadBlock(1, raw));
}

TEST_F(QvImageFile, SeparationSet) {
  // The files are written in a different order from the palette, and the set follows the palette:
  // Cyan 0, Yellow 1, Black 2, so scan_Black.qv is master 2.
  for (const char* colour : {"Yellow", "Cyan", "Black"}) {
    WriteQv(folder_ / (std::string("scan_") + colour + ".qv"), Fields(40, 2, 2), {{1, 2}, {}});
  }
  const double none[2] = {0, 0};
  QVIMAGEFILE file(Path("scan_Black.qv").c_str(), none);
  ASSERT_EQ(file.Separations(), 3);
  EXPECT_EQ(file.MasterSeparation(), 2);
  SeparationRecord r;
  file.GetSepInfo(1, r, true);
  EXPECT_EQ(std::u16string(r.name), u"Yellow");
  EXPECT_EQ(std::u16string(r.fileName), Path("scan_Yellow.qv"));
  // setMember false gives the master's record (Black) although n is 0.
  file.GetSepInfo(0, r, false);
  EXPECT_EQ(std::u16string(r.name), u"Black");
}

// Headers that are refused, each with its status text in the failure text
// and in the program log.
TEST_F(QvImageFile, RefusedHeadersSayWhy) {
  WriteQv(folder_ / "good.qv", Fields(32, 2, 2), {{1}, {2}});
  const std::string good = ReadWhole(folder_ / "good.qv");
  // Overwrites good's bytes from at onward with the given bytes, keeping the file's length.
  auto patched = [&good](size_t at, const std::string& with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  auto le32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  struct Case {
    const char* what;
    std::string data;
    const char* log;
  } cases[] = {
      {"colour level 1", patched(4, std::string("\1\0", 2)),
       "QV: Can only work on level 0 QV files (uncolored) "},
      {"not QV", patched(0, "PK"), "QV: Input file is not QV format "},
      {"short header", good.substr(0, 100), "QV: Cannot read header of input file "},
      {"x denominator 0", patched(28, le32(0)),
       "QV: Invalid size, scale or transition limit in header "},
      {"y denominator 0", patched(24, le32(0)),
       "QV: Invalid size, scale or transition limit in header "},
      {"negative scale", patched(16, le32(-400)),
       "QV: Invalid size, scale or transition limit in header "},
      {"no columns", patched(36, le32(0)),
       "QV: Invalid size, scale or transition limit in header "},
      {"huge transition limit", patched(44, le32(0x7FFFFFFF)),
       "QV: Invalid size, scale or transition limit in header "},
      {"negative transition limit", patched(44, le32(-3)),
       "QV: Invalid size, scale or transition limit in header "},
  };
  // Each status text names the plate (read through its descriptor) after
  // it, and ends its line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(folder_ / "bad.qv", c.data);
    std::string cause = c.log;
    while (cause.back() == ' ') cause.pop_back();
    // The exception's cause is the status text without its trailing blanks, while the log line
    // below keeps the text as it is, followed by "in " and the path.
    EXPECT_EQ(OpenText("bad.qv"), "Cannot open file " + (folder_ / "bad.qv") + ": " + cause);
    std::string log = Log();
    // rfind finds the latest matching line; log lines end in CRLF.
    EXPECT_NE(log.rfind(std::string("Error ") + c.log + "in " + (folder_ / "bad.qv") + "\r\n"),
              std::string::npos)
        << log;
    // The log must name the plate's path, never the descriptor's name.
    EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
  }
  // A file that does not exist gets the default status text.
  EXPECT_EQ(OpenText("missing.qv"),
            "Cannot open file " + (folder_ / "missing.qv") + ": QV: Cannot open input file");
  EXPECT_NE(Log().find("Error QV: Cannot open input file in " + (folder_ / "missing.qv") + "\r\n"),
            std::string::npos);
}

TEST_F(QvImageFile, DamagedRowsAreErrors) {
  // 32 columns, 3 rows and at most 3 transitions per row; row 1 uses all 3.
  WriteQv(folder_ / "rows.qv", Fields(32, 3, 3), {{1, 2}, {4, 8, 16}, {5}});
  const std::string good = ReadWhole(folder_ / "rows.qv");
  struct Case {
    const char* what;
    std::string data;
    int failing;  // first row that fails
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 1), 2},
      {"column past the width",
       [&] {
         std::string b = good;
         // Byte 513 lies just past the 512-byte header; the value 40 is a column past the
         // 32-column width, so row 0 already fails.
         b[513] = 40;
         return b;
       }(),
       0},
      {"more transitions than the header allows",
       [&] {
         std::string b = good;
         // Per this case, row 1 then claims more transitions than the header's limit of 3.
         b[515] = 4;
         return b;
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWhole(folder_ / "bad.qv", c.data);
    const double none[2] = {0, 0};
    QVIMAGEFILE file(Path("bad.qv").c_str(), none);
    BYTE_BUFFER raw;
    // Every row before the damaged one still reads.
    for (int y = 0; y < c.failing; ++y) EXPECT_NO_THROW(file.ReadBlock(y, raw));
    try {
      file.ReadBlock(c.failing, raw);
      ADD_FAILURE() << "damaged row read";
    } catch (const ERROR_STRING& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot read line " + std::to_string(c.failing) + " in " + (folder_ / "bad.qv"));
    }
    // The rest of the file cannot be read any more.
    EXPECT_THROW(file.ReadBlock(c.failing + 1, raw), ERROR_STRING);
  }
}

}  // namespace
