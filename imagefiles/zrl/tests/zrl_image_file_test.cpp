// ZRLIMAGEFILE over files made with the ZRL writer: one-bit and eight-bit
// rows read back line by line through the image-file interface, separation
// sets named by one pattern, CAD items, XMP items and the XMP made without
// one, the log lines, and damaged files.
#include "imagefiles/zrl/zrl_image_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagefiles/sepsets/separation_set.h"
#include "metadata/merinth_flat.h"

namespace {

// The palette consulted for separation colours while a test runs. Spot is the only entry with o
// set, and the tests expect it back with cyan 0.25 and mixMode 1.
std::vector<SetPaletteColour> TestPalette() {
  std::vector<SetPaletteColour> p;
  auto add = [&](const char* name, double c, double m, double y, double k, int o) {
    SetPaletteColour e;
    e.name = name;
    e.c = c, e.m = m, e.y = y, e.k = k, e.o = o, e.t = 1, e.s = 0;
    p.push_back(e);
  };
  add("Cyan", 1, 0, 0, 0, 0);
  add("Magenta", 0, 1, 0, 0, 0);
  add("Black", 0, 0, 0, 1, 0);
  add("Spot", 0.25, 0.5, 0, 0, 1);
  return p;
}

// Deleter so the info from XMPGetInfo3 is released with XMPFreeInfo when its InfoPtr goes.
struct InfoFree {
  void operator()(XMPInfo* info) const { XMPFreeInfo(info); }
};
using InfoPtr = std::unique_ptr<XMPInfo, InfoFree>;

class ZrlImageFile : public ::testing::Test {
 protected:
  // Each test logs into its own folder and runs with KTM_NO_AUTOLOAD set, so the autoload warning
  // appears only where a test unsets it.
  void SetUp() override {
    SetSeparationPaletteSource(TestPalette);
    g_Log.SetFileName((folder_ / "Velqor.log").c_str());
    g_Log.Start();
    setenv("KTM_NO_AUTOLOAD", "1", 1);
  }
  // Undoes SetUp so the palette source and the environment do not carry into later tests.
  void TearDown() override {
    g_Log.Close();
    g_Log.SetFileName("");
    SetSeparationPaletteSource(nullptr);
    unsetenv("KTM_NO_AUTOLOAD");
  }
  // Flushes first, so lines logged just before the call are in the text that is read.
  std::string Log() {
    g_Log.Flush();
    return ReadWhole(folder_ / "Velqor.log");
  }
  // ZRLIMAGEFILE takes a char16_t path, while the writer and the file helpers take the narrow one
  // from folder_ / name.
  std::u16string Path(const std::string& name) { return AnsiToWide(folder_ / name); }

  TEST_FOLDER folder_;
  // Members are built in declaration order, so folder_ already exists when its Path() is used
  // here; swapping the two lines would read an unbuilt member.
  CURRENT_FOLDER inFolder_{folder_.Path()};
};

// Ink lines: one-bit packed (1 = ink) or one byte of ink per pixel.
std::vector<std::string> InkLines(int width, int height, int bits, int seed) {
  // A fixed pattern over x, y and seed. For seed 37 and y 0 the divisor is 1 + 37 % 5 = 3, so
  // pixels 0..2 have v 0 and are ink. One-bit lines set the bit (most significant first) where v
  // is below 3; eight-bit lines hold v * 40, 0..240.
  std::vector<std::string> lines;
  int bytes = bits == 1 ? (width + 7) / 8 : width;
  for (int y = 0; y < height; ++y) {
    std::string line(size_t(bytes), '\0');
    for (int x = 0; x < width; ++x) {
      int v = ((x / (1 + (y + seed) % 5)) + y * seed) % 7;
      if (bits == 1) {
        if (v < 3) line[size_t(x / 8)] = char(uint8_t(line[size_t(x / 8)]) | (0x80 >> (x % 8)));
      } else {
        line[size_t(x)] = char(v * 40);
      }
    }
    lines.push_back(line);
  }
  if (height > 1) lines[1].assign(size_t(bytes), '\0');  // a line of paper only
  return lines;
}

// What the image file gives for an ink line: paper as 1 bits (padding bits
// 0), or 255 minus the ink.
std::string Expected(const std::string& ink, int width, int bits) {
  std::string out = ink;
  if (bits == 8) {
    for (char& c : out) c = char(255 - uint8_t(c));
    return out;
  }
  // Only bits inside the width flip, so padding stays 0. For width 37 the fifth byte flips the
  // bits for x 32..36 and keeps its three low bits 0.
  for (int x = 0; x < width; ++x) out[size_t(x / 8)] ^= char(0x80 >> (x % 8));
  return out;
}

// Items go in as kind-7 specials before any row. On failure an ASSERT leaves the helper early, and
// the caller's own checks then fail.
void WriteZrl(const std::string& path, int width, int height, int bits,
              const std::vector<std::string>& lines,
              const std::vector<std::pair<std::string, std::string>>& items = {}, int samples = 1) {
  ZvHeader h{};
  h.width = width;
  h.height = height;
  h.xres = 2400 / 25.4;
  h.yres = 1200 / 25.4;
  h.bitsPerPixel = bits * samples;
  h.samples = samples;
  ZwWriter* w = zwcreate(path.c_str(), &h);
  ASSERT_NE(w, nullptr);
  for (const auto& item : items) {
    ASSERT_EQ(zwspecial(w, item.first.c_str(), 7, item.second.data(), int32_t(item.second.size())),
              0);
  }
  for (int y = 0; y < height; ++y) {
    // Other layouts (two samples, or 16 bits) get one ZvRun per row instead of packed lines; those
    // files are only opened to be refused.
    if (samples == 1 && (bits == 1 || bits == 8)) {
      ASSERT_EQ(zwline(w, reinterpret_cast<const uint8_t*>(lines[size_t(y)].data())), 0);
    } else {
      ZvRun run{width, 1};
      ASSERT_EQ(zwrow(w, &run, 1), 0);
    }
  }
  ASSERT_EQ(zwclose(w), 0);
}

// Every line of separation 0 through ReadBlock and UnpackBlock, in the given
// block order.
std::vector<std::string> ReadLines(IMAGEFILE& file, bool backwards = false) {
  // Each call of ReadBlock holds one line, since ZRL files have one line per block. Reading
  // backwards starts at the last block, showing that rows need not come in order.
  std::vector<std::string> lines(size_t(file.Layout().height));
  std::vector<uint8_t> buffer(size_t(file.Layout().bytesPerLine));
  for (int i = 0; i < file.Layout().height; ++i) {
    int n = backwards ? file.Layout().height - 1 - i : i;
    BYTE_BUFFER raw;
    file.ReadBlock(n, raw);
    LineRecord record;
    record.buffer = buffer.data();
    LineTable table{&record, 1, int(buffer.size())};
    file.UnpackBlock(ImageBlockView{n, raw.Data(), raw.Size()}, table, 0, false);
    lines[size_t(n)].assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  return lines;
}

TEST_F(ZrlImageFile, ReadsOneBitAndEightBitRowsInAnyOrder) {
  struct Case {
    int bits, width, height;
  } cases[] = {{1, 37, 9}, {1, 64, 4}, {8, 21, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    SCOPED_TRACE(c.width);
    std::string name = "plain" + std::to_string(c.bits) + "_" + std::to_string(c.width) + ".zrl";
    auto ink = InkLines(c.width, c.height, c.bits, c.width);
    WriteZrl(folder_ / name, c.width, c.height, c.bits, ink);
    const double none[2] = {0, 0};
    ZRLIMAGEFILE file(Path(name).c_str(), none);
    EXPECT_EQ(file.Layout().depth, c.bits == 1 ? kDepthOneBit : kDepthGrey);
    EXPECT_EQ(file.Layout().bytesPerLine, c.bits == 1 ? (c.width + 7) / 8 : c.width);
    EXPECT_EQ(file.BlocksDown(), c.height);
    EXPECT_EQ(file.TotalBlocks(), c.height);
    EXPECT_EQ(file.ReadOrderKind(), kReadAnyOrder);
    EXPECT_EQ(file.Polarity(), -1);
    double res[2];
    file.GetResolution(res, false);
    // The resolution comes back in the units written, dots per millimetre.
    EXPECT_DOUBLE_EQ(res[0], 2400 / 25.4);
    EXPECT_DOUBLE_EQ(res[1], 1200 / 25.4);
    // The same open file is read forwards and then backwards, so a first pass leaves no state that
    // the second depends on.
    for (bool backwards : {false, true}) {
      auto lines = ReadLines(file, backwards);
      for (int y = 0; y < c.height; ++y) {
        EXPECT_EQ(lines[size_t(y)], Expected(ink[size_t(y)], c.width, c.bits)) << "line " << y;
      }
    }
    // A line of paper only reads as all 1 bits (white with polarity -1).
    if (c.bits == 1 && c.width == 64) {
      EXPECT_EQ(ReadLines(file)[1], std::string(8, char(0xFF)));
    }
  }
}

TEST_F(ZrlImageFile, SeparationSetNamedByOnePattern) {
  // Five files are written, but only the four named job_<colour> form the set; other_Cyan shares a
  // colour but not the part before it.
  for (const char* colour : {"Cyan", "Magenta", "Black", "Spot"}) {
    std::string name = std::string("job_") + colour + ".zrl";
    WriteZrl(folder_ / name, 8, 2, 1, InkLines(8, 2, 1, 3));
  }
  WriteZrl(folder_ / "other_Cyan.zrl", 8, 2, 1, InkLines(8, 2, 1, 3));  // another image
  const double none[2] = {0, 0};
  ZRLIMAGEFILE file(Path("job_Magenta.zrl").c_str(), none);
  ASSERT_EQ(file.Separations(), 4);
  EXPECT_EQ(file.MasterSeparation(), 1);  // process colours first: Cyan, Magenta, Black, Spot
  const char16_t* names[4] = {u"Cyan", u"Magenta", u"Black", u"Spot"};
  for (int i = 0; i < 4; ++i) {
    SeparationRecord r;
    // With setMember true the index is a position in the set; with false (below) the record is the
    // master, here job_Magenta itself.
    file.GetSepInfo(i, r, true);
    EXPECT_EQ(std::u16string(r.name), names[i]);
  }
  SeparationRecord spot;
  file.GetSepInfo(3, spot, true);
  EXPECT_DOUBLE_EQ(spot.cyan, 0.25);
  EXPECT_EQ(spot.mixMode, 1);
  // Each set member carries the path of its own file, not the path of the file opened.
  EXPECT_EQ(std::u16string(spot.fileName), Path("job_Spot.zrl"));
  SeparationRecord own;
  file.GetSepInfo(0, own, false);  // the file's own separation
  EXPECT_EQ(std::u16string(own.name), u"Magenta");
  EXPECT_NE(Log().find("Seps: 4, mastersep: 1"), std::string::npos) << Log();
  EXPECT_NE(Log().find("File opened. Blocks: 1x2, blocksize: 8x1"), std::string::npos);
  EXPECT_NE(Log().find("New ZRLIMAGEFILE"), std::string::npos);
}

// The test reads the CAD block as two int32 values (item count, total bytes), then each item as a
// 36-byte header starting with its int32 length and kind, then its data: 8 + (36 + 8) + (36 + 6) =
// 94 bytes.
TEST_F(ZrlImageFile, CadItemsInListOrderBackToBack) {
  // Written in another order than the list's; an item that is not a CAD
  // item stays out.
  WriteZrl(folder_ / "cad.zrl", 8, 1, 1, InkLines(8, 1, 1, 1),
           {{"_KTM_CAD_Quarn Crease", "crease"}, {"other", "x"}, {"_KTM_STAGGER", "stagger!"}});
  const double none[2] = {0, 0};
  ZRLIMAGEFILE file(Path("cad.zrl").c_str(), none);
  const uint8_t* block = static_cast<const uint8_t*>(file.GetCadInfo());
  ASSERT_NE(block, nullptr);
  int32_t count, total;
  std::memcpy(&count, block, 4);
  std::memcpy(&total, block + 4, 4);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(total, 8 + (36 + 8) + (36 + 6));
  int32_t length, kind;
  std::memcpy(&length, block + 8, 4);
  std::memcpy(&kind, block + 12, 4);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(kind, 7);
  // The stagger item comes first although it was written last, so the order follows the reader's
  // list and not the file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + 8 + 36, 8), "stagger!");
  std::memcpy(&length, block + 8 + 44, 4);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + 8 + 44 + 36, 6), "crease");

  WriteZrl(folder_ / "nocad.zrl", 8, 1, 1, InkLines(8, 1, 1, 1));
  ZRLIMAGEFILE plain(Path("nocad.zrl").c_str(), none);
  // A file with no CAD items gives a null block, not an empty one.
  EXPECT_EQ(plain.GetCadInfo(), nullptr);
}

TEST_F(ZrlImageFile, XmpFromTheItemOrMadeFromTheFile) {
  const char* packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:format>velqor/test</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
  WriteZrl(folder_ / "withxmp.zrl", 8, 1, 1, InkLines(8, 1, 1, 1), {{"_KTM_XMP", packet}});
  const double none[2] = {0, 0};
  ZRLIMAGEFILE with(Path("withxmp.zrl").c_str(), none);
  NAMED_OBJECT format(16);
  XMPHandle* handle = with.GetXmp(format);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(format.Name(), "ZRL");
  // The first call, with no buffer, returns the length the text needs.
  int length = XMPGetString(handle, nullptr, 0);
  std::string text(size_t(length), '\0');
  XMPGetString(handle, text.data(), length);
  EXPECT_NE(text.find("velqor/test"), std::string::npos) << text;
  // The handle came from the packet text in the file, not one built from the file's values.
  EXPECT_EQ(XMPHasTextOrigin(handle), 1);

  // Without a packet: size in millimetres, resolution in dpi, one ink with
  // the master separation's colour (a palette spot colour here).
  WriteZrl(folder_ / "plate_Spot.zrl", 240, 120, 1, InkLines(240, 120, 1, 1));
  // The name plate_Spot makes Spot the master through the set pattern, so the XMP built for it
  // names that ink.
  ZRLIMAGEFILE without(Path("plate_Spot.zrl").c_str(), none);
  InfoPtr info(XMPGetInfo3(without.GetXmp(format)));
  ASSERT_NE(info, nullptr);
  // 240 pixels at 2400 / 25.4 pixels per millimetre make 2.54 mm; 120 rows at 1200 / 25.4 make
  // 2.54 mm too.
  EXPECT_NEAR(info->dimDatDigFilm.hsize, 240 / (2400 / 25.4), 1e-6);
  EXPECT_NEAR(info->dimDatDigFilm.vsize, 120 / (1200 / 25.4), 1e-6);
  EXPECT_NEAR(info->dimDatDigFilm.hresolution, 2400, 1e-6);
  EXPECT_NEAR(info->dimDatDigFilm.vresolution, 1200, 1e-6);
  ASSERT_EQ(info->inksDigFilm.size(), 1u);
  EXPECT_EQ(info->inksDigFilm[0].name, "Spot");
  // The record of the master separation takes no colour from the XMP: it is
  // not named "Mono".
  SeparationRecord r;
  without.GetSepInfo(0, r, false);
  EXPECT_EQ(std::u16string(r.name), u"Spot");
}

TEST_F(ZrlImageFile, WarnsOncePerProcessWithoutKtmNoAutoload) {
  WriteZrl(folder_ / "a.zrl", 8, 1, 1, InkLines(8, 1, 1, 1));
  const double none[2] = {0, 0};
  const std::string warning =
      "Error KTM_NO_AUTOLOAD not defined - can lead to problems in zrl-6.0 library!";
  { ZRLIMAGEFILE file(Path("a.zrl").c_str(), none); }
  EXPECT_EQ(Log().find(warning), std::string::npos);
  // The two opens after this log the warning only once between them.
  unsetenv("KTM_NO_AUTOLOAD");
  { ZRLIMAGEFILE file(Path("a.zrl").c_str(), none); }
  { ZRLIMAGEFILE file(Path("a.zrl").c_str(), none); }
  // The warning is about the process: one line, naming no plate.
  std::string log = Log();
  size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  // The log line ends straight after the warning with CRLF, so no path follows it.
  EXPECT_EQ(log.substr(first + warning.size(), 2), "\r\n") << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
  // The error log gets the same single warning, ending with a plain newline.
  const std::string errors = ReadWhole(ErrorLogPath());
  const size_t at = errors.find(kZrlAutoloadWarning);
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.substr(at + std::strlen(kZrlAutoloadWarning), 1), "\n") << errors;
  EXPECT_EQ(errors.find(kZrlAutoloadWarning, at + 1), std::string::npos) << errors;
}

// Opens that fail, with the text of each.
TEST_F(ZrlImageFile, RefusedFilesSayWhy) {
  const double none[2] = {0, 0};
  // Returns the exception text, or "opened" when the constructor does not throw.
  auto textOf = [&](const std::string& name) -> std::string {
    try {
      ZRLIMAGEFILE file(Path(name).c_str(), none);
    } catch (const ERROR_STRING& e) {
      return e.what();
    }
    return "opened";
  };
  // Two samples of eight bits (bitsPerPixel 16) fail the one-sample check before the bit depth is
  // looked at.
  WriteZrl(folder_ / "two.zrl", 8, 2, 8, {}, {}, 2);
  EXPECT_EQ(textOf("two.zrl"), "No support for ZRL files with more than one sample per pixel in " +
                                   (folder_ / "two.zrl"));
  // One sample of 16 bits passes the sample check and fails on bit depth.
  WriteZrl(folder_ / "wide.zrl", 8, 2, 16, {});
  EXPECT_EQ(textOf("wide.zrl"), "No support for ZRL files with more than 8 bits per pixel in " +
                                    (folder_ / "wide.zrl"));
  // An MD5 item whose first byte is 2 is accepted; the same item with 0, further down, is refused
  // by the library.
  WriteZrl(folder_ / "md5ok.zrl", 8, 1, 1, InkLines(8, 1, 1, 1),
           {{"MD5", std::string("\2\0\0\0", 4)}});
  EXPECT_EQ(textOf("md5ok.zrl"), "opened");
  // A refused open says why, after the plate named once: the library's
  // reason, or the reader's own.
  const std::string whole = ReadWhole(folder_ / "md5ok.zrl");
  std::string noWidth = whole;
  // Zeroing four bytes at offset 8 gives a header whose width is 0, as the next test also does.
  std::memset(noWidth.data() + 8, 0, 4);
  const struct {
    const char* name;
    std::string data;
    std::string cause;  // empty: "Cannot open file <path>" alone
  } refused[] = {
      {"size0.zrl", noWidth, ": Invalid ZRL header image size outside 1..1048576"},
      {"half.zrl", whole.substr(0, whole.size() / 2), ": Row index outside the file"},
      {"forty.zrl", whole.substr(0, 40), ": File too short for a ZRL header"},
      {"text.zrl", "not a ZRL file at all, but long enough to hold a header of 64 bytes.",
       ": Not a ZRL file"},
      {"md5.zrl", "", ": ZrlReader: MD5 version 0 below 1"},
      {"missing.zrl", "", ""},
  };
  // Written here because its data in the table is empty, and the loop writes no empty data;
  // missing.zrl has none either, so it is never created.
  WriteZrl(folder_ / "md5.zrl", 8, 1, 1, InkLines(8, 1, 1, 1), {{"MD5", std::string(4, '\0')}});
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    if (!r.data.empty()) WriteWhole(folder_ / r.name, r.data);
    EXPECT_EQ(textOf(r.name), "Cannot open file " + (folder_ / r.name) + r.cause);
  }
  // The library's own reason reaches the program log too.
  EXPECT_NE(Log().find("Error Not a ZRL file"), std::string::npos) << Log();
}

TEST_F(ZrlImageFile, RowsThatOverrunTheLineAreErrors) {
  WriteZrl(folder_ / "over.zrl", 16, 4, 8, InkLines(16, 4, 8, 2));
  std::string bytes = ReadWhole(folder_ / "over.zrl");
  uint64_t indexAt;
  // The test takes the 8 bytes at header offset 40 as the start of the row index, whose eight-byte
  // entries give each row's file offset.
  std::memcpy(&indexAt, bytes.data() + 40, 8);
  uint64_t row3;
  std::memcpy(&row3, bytes.data() + indexAt + 3 * 8, 8);
  bytes[size_t(row3) + 1] = char(100);  // the first run of row 3 passes the width
  WriteWhole(folder_ / "over.zrl", bytes);
  const double none[2] = {0, 0};
  ZRLIMAGEFILE file(Path("over.zrl").c_str(), none);
  BYTE_BUFFER raw;
  // The rows before the damaged one still read.
  EXPECT_NO_THROW(file.ReadBlock(2, raw));
  try {
    file.ReadBlock(3, raw);
    ADD_FAILURE() << "row 3 read";
  } catch (const ERROR_STRING& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read line 3 in " + (folder_ / "over.zrl"));
  }
  // 4 equals the height and -1 is below 0, both outside the blocks.
  EXPECT_THROW(file.ReadBlock(4, raw), ERROR_STRING);
  EXPECT_THROW(file.ReadBlock(-1, raw), ERROR_STRING);
  file.Close();
  // After Close the reader is gone, so even a good row throws.
  EXPECT_THROW(file.ReadBlock(0, raw), ERROR_STRING);
}

// The file is read through its opened descriptor ("/proc/self/fd/N"), but
// the library's reports in the program log name the plate: a refused open
// and a row that cannot be decoded.
TEST_F(ZrlImageFile, LibraryReportsNameThePlate) {
  const double none[2] = {0, 0};
  WriteWhole(folder_ / "notzrl.zrl",
             "not a ZRL file at all, but long enough to hold a header of 64 bytes.");
  // Opened as a temporary, so the throw comes straight from the constructor.
  EXPECT_THROW(ZRLIMAGEFILE(Path("notzrl.zrl").c_str(), none), ERROR_STRING);
  WriteZrl(folder_ / "badrow.zrl", 16, 2, 8, InkLines(16, 2, 8, 2));
  std::string bytes = ReadWhole(folder_ / "badrow.zrl");
  uint64_t indexAt;
  std::memcpy(&indexAt, bytes.data() + 40, 8);
  uint64_t row1;
  std::memcpy(&row1, bytes.data() + indexAt + 8, 8);
  bytes[size_t(row1) + 1] = char(100);  // the first run of row 1 passes the width
  WriteWhole(folder_ / "badrow.zrl", bytes);
  {
    ZRLIMAGEFILE file(Path("badrow.zrl").c_str(), none);
    BYTE_BUFFER raw;
    EXPECT_THROW(file.ReadBlock(1, raw), ERROR_STRING);
  }
  // A header whose width is 0: what is wrong, then the plate.
  std::string narrow = ReadWhole(folder_ / "badrow.zrl");
  std::memset(narrow.data() + 8, 0, 4);
  WriteWhole(folder_ / "nowidth.zrl", narrow);
  EXPECT_THROW(ZRLIMAGEFILE(Path("nowidth.zrl").c_str(), none), ERROR_STRING);
  const std::string log = Log();
  EXPECT_NE(log.find("Error Not a ZRL file " + (folder_ / "notzrl.zrl")), std::string::npos) << log;
  EXPECT_NE(log.find("Error Invalid ZRL header image size outside 1..1048576 in " +
                     (folder_ / "nowidth.zrl")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error Runs pass the end of the row " + (folder_ / "badrow.zrl")),
            std::string::npos)
      << log;
  // No report names the descriptor path the file was read through.
  EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
}

// Files are opened one at a time through the library lock while others read
// rows.
TEST_F(ZrlImageFile, OpensOnSeveralThreads) {
  auto ink = InkLines(33, 5, 1, 4);
  WriteZrl(folder_ / "t.zrl", 33, 5, 1, ink);
  std::vector<std::thread> threads;
  // Each thread counts only in its own slot, so no two threads write the same int.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while the threads still run.
    threads.emplace_back([&, t] {
      const double none[2] = {0, 0};
      for (int k = 0; k < 5; ++k) {
        ZRLIMAGEFILE file(Path("t.zrl").c_str(), none);
        auto lines = ReadLines(file);
        if (lines[4] == Expected(ink[4], 33, 1)) ++good[size_t(t)];
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every open on every thread must have read row 4 correctly.
  for (int g : good) EXPECT_EQ(g, 5);
}

}  // namespace
