// EPSIMAGEFILE: plain EPS files (ours, ghostscript-encoded streams, tiff2ps
// files) read line by line through the image-file interface exactly as the
// EPS reader reads them; DCS 1.0 and 2.0 masters with plates inside the file
// and in files of their own; plate names that would lead out of the
// master's folder; the refusals.
#include "imagefiles/eps/eps_image_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/unicode.h"
#include "imagefiles/eps/tests/eps_test_util.h"

namespace {

using namespace epstest;

std::u16string Wide(const std::string& name) { return AnsiToWide(WorkDir() + "/" + name); }

std::unique_ptr<EPSIMAGEFILE> OpenFile(const std::string& name) {
  const double none[2] = {0, 0};
  return std::make_unique<EPSIMAGEFILE>(Wide(name).c_str(), none);
}

std::string OpenText(const std::string& name) {
  try {
    OpenFile(name);
  } catch (const ERROR_STRING& e) {
    return e.what();
  }
  return "opened";
}

// Lines of sample s through ReadBlock and UnpackBlock, in order.
std::vector<std::string> ReadSample(IMAGEFILE& file, int sample) {
  std::vector<std::string> lines;
  std::vector<uint8_t> buffer(size_t(file.Layout().bytesPerLine));
  for (int y = 0; y < file.Layout().height; ++y) {
    int n = sample * file.BlocksPerSeparation() + y;
    BYTE_BUFFER raw;
    file.ReadBlock(n, raw);
    LineRecord record;
    record.buffer = buffer.data();
    LineTable table{&record, 1, int(buffer.size())};
    file.UnpackBlock(ImageBlockView{n, raw.Data(), raw.Size()}, table, 0, false);
    lines.emplace_back(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  return lines;
}

// The lines the EPS reader itself gives for the file.
std::vector<std::string> ReaderLines(const std::string& name, int32_t offset = 0) {
  std::vector<std::string> lines;
  EPSReader* eps = OpenReadEPS((WorkDir() + "/" + name).c_str(), nullptr, offset, 0);
  EXPECT_NE(eps, nullptr) << ErrorText();
  if (eps == nullptr) return lines;
  EXPECT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  CloseReadEPS(eps);
  return lines;
}

void ExpectSameAsReader(const std::string& name, int bits) {
  auto file = OpenFile(name);
  EXPECT_EQ(file->Layout().depth, bits == 1 ? kDepthOneBit : kDepthGrey);
  EXPECT_EQ(file->Layout().samples, 1);
  EXPECT_EQ(file->Separations(), 1);
  EXPECT_EQ(file->ReadOrderKind(), kReadSeparationInOrder);
  EXPECT_EQ(file->Polarity(), -1);
  auto lines = ReadSample(*file, 0);
  auto want = ReaderLines(name);
  ASSERT_EQ(lines.size(), want.size());
  for (size_t y = 0; y < lines.size(); ++y)
    EXPECT_EQ(lines[y], want[y].substr(0, lines[y].size())) << y;
  SeparationRecord r;
  file->GetSepInfo(0, r, false);
  EXPECT_EQ(std::u16string(r.name), u"Mono");
  EXPECT_DOUBLE_EQ(r.black, 1.0);
}

TEST(EpsImageFile, OwnFilesReadAsTheReaderReadsThem) {
  WorkDir();
  struct Case {
    int bits, width, height, kind;
  } cases[] = {{8, 13, 7, 1}, {1, 21, 5, 1}, {8, 9, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 100 + c.width);
    EpsImage im;
    im.width = c.width;
    im.height = c.height;
    im.bits = c.bits;
    im.dataKind = c.kind;
    int rowBytes = c.bits == 1 ? (c.width + 7) / 8 : c.width;
    std::string data = Join(Rows(rowBytes, c.height, c.width, c.bits == 1 ? c.width : 0));
    if (c.kind == 2) {
      im.decodeFilters = "/ASCIIHexDecode filter";
      im.data = HexLines(data) + ">";
    } else {
      im.data = data;
    }
    std::string name = "own" + std::to_string(c.bits) + "_" + std::to_string(c.width) + ".eps";
    WriteFile(name, MakeEps(im));
    ExpectSameAsReader(name, c.bits);
    // And the lines are the data.
    auto lines = ReadSample(*OpenFile(name), 0);
    EXPECT_EQ(Join(lines), data);
  }
}

TEST(EpsImageFile, GhostscriptStreamsReadAsTheReaderReadsThem) {
  WorkDir();
  if (!HaveTool("gs")) GTEST_SKIP() << "ghostscript not installed";
  std::string data = Join(Rows(24, 10, 5));
  struct Case {
    const char* name;
    std::vector<std::string> encode;
    const char* decode;
  } cases[] = {
      {"gs_flate_a85",
       {"/ASCII85Encode filter", "/FlateEncode filter"},
       "/ASCII85Decode filter /FlateDecode filter"},
      {"gs_rle_hex",
       {"/ASCIIHexEncode filter", "0 /RunLengthEncode filter"},
       "/ASCIIHexDecode filter /RunLengthDecode filter"},
      {"gs_lzw", {"/LZWEncode filter"}, "/LZWDecode filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string encoded = GsEncode(data, c.encode);
    ASSERT_FALSE(encoded.empty());
    EpsImage im;
    im.width = 24;
    im.height = 10;
    im.decodeFilters = c.decode;
    im.data = encoded;
    std::string name = std::string(c.name) + ".eps";
    WriteFile(name, MakeEps(im));
    ExpectSameAsReader(name, 8);
    EXPECT_EQ(Join(ReadSample(*OpenFile(name), 0)), data);
  }
}

// The lines of the reader, or empty when it cannot read them all.
std::vector<std::string> ReaderLinesOrNone(const std::string& name) {
  std::vector<std::string> lines;
  EPSReader* eps = OpenReadEPS((WorkDir() + "/" + name).c_str(), nullptr, 0, 0);
  if (eps == nullptr) return lines;
  if (!ReadAllLines(eps, &lines)) lines.clear();
  CloseReadEPS(eps);
  return lines;
}

// tiff2ps writes level 1 (hex data after an image procedure), level 2 and
// level 3 (ASCII85 streams) files; whatever the reader makes of each, the
// image file makes the same: the same lines, or an error where the reader
// fails.
TEST(EpsImageFile, Tiff2psFilesReadAsTheReaderReadsThem) {
  WorkDir();
  if (!HaveTool("tiff2ps") || !HaveTool("convert"))
    GTEST_SKIP() << "tiff2ps or ImageMagick not installed";
  std::string gray = Join(Rows(17, 6, 9));
  WriteFile("t2ps_gray.pgm", "P5\n17 6\n255\n" + gray);
  WriteFile("t2ps_bw.pbm", "P4\n20 9\n" + Join(Rows(3, 9, 4, 20)));
  ASSERT_TRUE(RunCommand("convert t2ps_gray.pgm -compress none t2ps_gray.tif"));
  ASSERT_TRUE(RunCommand("convert t2ps_bw.pbm -compress none t2ps_bw.tif"));
  for (std::string level : {"1", "2", "3"}) {
    for (std::string kind : {"gray", "bw"}) {
      std::string name = "t2ps_" + kind + level + ".eps";
      SCOPED_TRACE(name);
      ASSERT_TRUE(RunCommand("tiff2ps -e -" + level + " t2ps_" + kind + ".tif > " + name));
      std::vector<std::string> want = ReaderLinesOrNone(name);
      std::vector<std::string> got;
      std::string error;
      try {
        auto file = OpenFile(name);
        got = ReadSample(*file, 0);
        for (size_t y = 0; y < got.size() && y < want.size(); ++y) want[y].resize(got[y].size());
      } catch (const ERROR_STRING& e) {
        error = e.what();
      }
      EXPECT_EQ(got, want);
      if (want.empty()) {
        EXPECT_FALSE(error.empty());
      } else if (kind == "gray") {
        EXPECT_EQ(Join(got), gray);
      }
    }
  }
}

TEST(EpsImageFile, ResolutionFromTheImageInDotsPerMillimetre) {
  WorkDir();
  // 300 pixels across one inch (72 points).
  EpsImage im;
  im.width = 300;
  im.height = 2;
  im.data = std::string(600, 'x');
  std::string text = MakeEps(im);
  text.replace(text.find("%%BoundingBox: 0 0 300 2"), 24, "%%BoundingBox: 0 0 72 0.48");
  WriteFile("dpi300.eps", text);
  auto file = OpenFile("dpi300.eps");
  double res[2];
  file->GetResolution(res, false);
  EXPECT_NEAR(res[0], 300 / 25.4, 1e-3);
  EXPECT_NEAR(res[1], 300 / 25.4, 1e-3);
}

TEST(EpsImageFile, RefusalsSayWhy) {
  WorkDir();
  EpsImage im;
  im.width = 4;
  im.height = 2;
  im.bits = 4;
  im.data = std::string(4, 'x');
  std::string four = MakeEps(im);
  WriteFile("four.eps", four);
  EXPECT_EQ(OpenText("four.eps"), "No support for EPS files with more than 8 bits per sample in " +
                                      WorkDir() + "/four.eps");

  im.bits = 8;
  im.data = std::string(24, 'x');
  std::string rgb = MakeEps(im);
  rgb.replace(rgb.find("%ImageData: 4 2 8 1"), 19, "%ImageData: 4 2 8 3");
  WriteFile("rgb.eps", rgb);
  EXPECT_EQ(OpenText("rgb.eps"),
            "No support for interleaved EPS files in " + WorkDir() + "/rgb.eps");

  EXPECT_EQ(OpenText("missing.eps"), "Cannot open file " + WorkDir() + "/missing.eps");
  WriteFile("text.eps", "hello, not an EPS file\n");
  EXPECT_EQ(OpenText("text.eps"), "Cannot open file " + WorkDir() + "/text.eps");

  // A file cut inside its data opens and fails at the line it cannot read.
  im.data = std::string(8, 'y');
  std::string whole = MakeEps(im);
  WriteFile("cut.eps", whole.substr(0, whole.find("beginimage\n") + 11 + 5));
  auto cut = OpenFile("cut.eps");
  BYTE_BUFFER raw;
  EXPECT_NO_THROW(cut->ReadBlock(0, raw));
  try {
    cut->ReadBlock(1, raw);
    ADD_FAILURE() << "line 1 read";
  } catch (const ERROR_STRING& e) {
    // The reader's own line says which line was short; the path stands once.
    EXPECT_EQ(std::string(e.what()), "Error reading file " + WorkDir() +
                                         "/cut.eps: EPSReadScanline: error: not enough data "
                                         "(line 1 of 2)");
  }
  // Lines out of order, blocks outside the file.
  im.data = std::string(8, 'z');
  WriteFile("ordered.eps", MakeEps(im));
  auto ordered = OpenFile("ordered.eps");
  EXPECT_THROW(ordered->ReadBlock(3, raw), ERROR_STRING);
  EXPECT_THROW(ordered->ReadBlock(-1, raw), ERROR_STRING);
  EXPECT_THROW(ordered->ReadBlock(ordered->TotalBlocks(), raw), ERROR_STRING);
}

std::string Dcs1(const std::string& plates) {
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Some Tool\n%%Title: pic\n%%CreationDate: "
         "today\n%%BoundingBox: 0 0 6 3\n"
         "%%DocumentProcessColors: Cyan Magenta Yellow Black\n" +
         plates + "%%EndComments\n%%EOF\n";
}

TEST(EpsImageFile, Dcs1MasterNamesFourPlates) {
  WriteFile("dcs1.eps", Dcs1("%%CyanPlate: pic.C\n%%MagentaPlate: pic.M\n%%YellowPlate: pic.Y\n"
                             "%%BlackPlate: " +
                             WorkDir() + "/pic.K\n"));
  auto file = OpenFile("dcs1.eps");
  EXPECT_EQ(file->DcsKind(), 1);
  EXPECT_EQ(file->Separations(), 4);
  EXPECT_EQ(file->Samples(), 0);
  EXPECT_EQ(file->TotalBlocks(), 0);
  const char16_t* names[4] = {u"Cyan", u"Magenta", u"Yellow", u"Black"};
  const char16_t* files[4] = {u"C", u"M", u"Y", u"K"};
  for (int i = 0; i < 4; ++i) {
    SeparationRecord r;
    file->GetSepInfo(i, r, true);
    EXPECT_EQ(std::u16string(r.name), names[i]);
    EXPECT_EQ(std::u16string(r.fileName), files[i]);
    EXPECT_EQ(r.flags, 1);
    EXPECT_DOUBLE_EQ(i == 0 ? r.cyan : i == 1 ? r.magenta : i == 2 ? r.yellow : r.black, 1.0);
  }
  std::u16string plate;
  EXPECT_TRUE(file->GetPlateFileName(0, plate));
  EXPECT_EQ(plate, u"pic.C");
  EXPECT_TRUE(file->GetPlateFileName(3, plate));  // the master's own folder, written out
  EXPECT_EQ(plate, Wide("pic.K"));
  EXPECT_TRUE(file->GetPlateFileName(7, plate));  // no such plate: empty
  EXPECT_EQ(plate, u"");
}

TEST(EpsImageFile, PlateNamesOutsideTheFolderAreRefused) {
  WriteFile("dcs1out.eps", Dcs1("%%CyanPlate: pic.C\n%%MagentaPlate: ../../etc/passwd\n"
                                "%%YellowPlate: /etc/shadow\n%%BlackPlate: sub/pic.K\n"));
  auto file = OpenFile("dcs1out.eps");
  std::u16string plate;
  EXPECT_TRUE(file->GetPlateFileName(0, plate));
  for (int n : {1, 2, 3}) {
    try {
      file->GetPlateFileName(n, plate);
      ADD_FAILURE() << "plate " << n << " handed out";
    } catch (const ERROR_STRING& e) {
      EXPECT_NE(
          std::string(e.what()).find("leads outside the folder of " + WorkDir() + "/dcs1out.eps"),
          std::string::npos)
          << e.what();
    }
  }
}

// A DCS 2.0 master with its plates stored inside the file at offsets (the
// 8-digit fields are filled in after the plates are placed).
std::string Dcs2(const std::vector<std::string>& plates, const std::string& plateLines,
                 const std::string& processColours = "Cyan Black") {
  std::string master =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Qelo-Graphics DCS Out 2\n%%Title: master\n"
      "%%BoundingBox: 0 0 6 3\n%%DocumentProcessColors: " +
      processColours +
      "\n%%DocumentCustomColors: "
      "(Spot)\n"
      "%%CMYKCustomColor: 0 1 1 0 (Spot)\n" +
      plateLines + "%%EndComments\n%%EOF\n";
  std::string file = master;
  size_t offset = master.size();
  for (const std::string& p : plates) {
    char off[9], size[9];
    std::snprintf(off, sizeof off, "%08zu", offset);
    std::snprintf(size, sizeof size, "%08zu", p.size());
    file.replace(file.find("@@@@@@@@"), 8, off);
    file.replace(file.find("########"), 8, size);
    offset += p.size();
  }
  for (const std::string& p : plates) file += p;
  return file;
}

TEST(EpsImageFile, Dcs2PlatesInsideTheFileAreSamples) {
  std::vector<std::string> plates;
  std::vector<std::string> data;
  for (int i = 0; i < 3; ++i) {
    EpsImage im;
    im.width = 6;
    im.height = 3;
    data.push_back(Join(Rows(6, 3, 10 + i)));
    im.data = data.back();
    im.creator = "Qelo-Graphics DCS Out 2";
    plates.push_back(MakeEps(im));
  }
  WriteFile("dcs2.eps", Dcs2(plates,
                             "%%PlateFile: (Black) EPS #@@@@@@@@ ########\n"
                             "%%PlateFile: (Cyan) EPS #@@@@@@@@ ########\n"
                             "%%PlateFile: (spot) EPSF #@@@@@@@@ ########\n"));
  auto file = OpenFile("dcs2.eps");
  EXPECT_EQ(file->DcsKind(), 2);
  EXPECT_EQ(file->Samples(), 3);
  EXPECT_EQ(file->Separations(), 3);
  EXPECT_EQ(file->BlocksPerSeparation(), 3);
  EXPECT_EQ(file->TotalBlocks(), 9);
  EXPECT_EQ(file->Layout().width, 6);
  // Block h (the image height) is line 0 of the second plate.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Join(ReadSample(*file, s)), data[size_t(s)]) << s;
  const char16_t* names[3] = {u"Black", u"Cyan", u"Spot"};
  for (int i = 0; i < 3; ++i) {
    SeparationRecord r;
    file->GetSepInfo(i, r, false);
    EXPECT_EQ(std::u16string(r.name), names[i]);
    EXPECT_EQ(r.flags & 1, 1);
  }
  std::u16string plate;
  EXPECT_TRUE(file->GetPlateFileName(0, plate));
  EXPECT_EQ(plate, u"");  // inside the file: no plate file
}

TEST(EpsImageFile, Dcs2FilePlates) {
  WriteFile(
      "dcs2f.eps",
      Dcs2({},
           "%%PlateFile: (Spot) EPS Local spot1.eps\n%%PlateFile: (Spot) TIFF Local spot2.tif\n"
           "%%PlateFile: (Cyan) EPS Local c.eps\n%%PlateFile: (Black) EPS Local ../k.eps\n"));
  auto file = OpenFile("dcs2f.eps");
  EXPECT_EQ(file->Samples(), 0);
  EXPECT_EQ(file->Separations(), 4);
  std::u16string plate;
  EXPECT_TRUE(file->GetPlateFileName(0, plate));
  EXPECT_EQ(plate, u"spot1.eps");
  EXPECT_TRUE(file->GetPlateFileName(1, plate));
  EXPECT_EQ(plate, u"spot2.tif");  // the file's name, without the reader's TIFF mark
  EXPECT_THROW(file->GetPlateFileName(3, plate), ERROR_STRING);
  NAMED_OBJECT format(8);
  file->GetXmp(format);
  EXPECT_STREQ(format.Name(), "EPS");
}

// A DCS 2.0 file of three 6 x 3 plates inside it whose master holds a
// composite image of its own of the given size.
std::string Dcs2WithComposite(int width, int height, std::vector<std::string>* plateData,
                              const std::string& masterProlog = "") {
  std::vector<std::string> plates;
  for (int i = 0; i < 3; ++i) {
    EpsImage im;
    im.width = 6;
    im.height = 3;
    plateData->push_back(Join(Rows(6, 3, 20 + i)));
    im.data = plateData->back();
    im.creator = "Qelo-Graphics DCS Out 2";
    plates.push_back(MakeEps(im));
  }
  EpsImage master;
  master.width = width;
  master.height = height;
  master.data = Join(Rows(width, height, 5));
  master.creator = "Qelo-Graphics DCS Out 2";
  master.extraProlog = masterProlog;
  master.extraComments =
      "%%DocumentProcessColors: Cyan Black\n%%DocumentCustomColors: (Spot)\n"
      "%%CMYKCustomColor: 0 1 1 0 (Spot)\n"
      "%%PlateFile: (Cyan) EPS #@@@@@@@@ ########\n"
      "%%PlateFile: (Black) EPS #@@@@@@@@ ########\n"
      "%%PlateFile: (Spot) EPS #@@@@@@@@ ########\n";
  std::string file = MakeEps(master);
  size_t offset = file.size();
  for (const std::string& p : plates) {
    char off[9], size[9];
    std::snprintf(off, sizeof off, "%08zu", offset);
    std::snprintf(size, sizeof size, "%08zu", p.size());
    file.replace(file.find("@@@@@@@@"), 8, off);
    file.replace(file.find("########"), 8, size);
    offset += p.size();
  }
  for (const std::string& p : plates) file += p;
  return file;
}

// The master's prolog that asks for its composite to be ignored, placed
// after an XMP packet longer than the reader's first window: the composite's
// %ImageData: is read first, and the request is only seen when the reader
// passes the packet.
std::string IgnoredCompositeProlog() {
  std::string body;
  for (int i = 0; i < 400; ++i) body += "% " + std::string(61, 'x') + "\n";
  return "%begin_xml_packet: " + std::to_string(body.size()) + "\n" + body +
         "%end_xml_packet\n/dcsNoMasterIgnore true def\n";
}

TEST(EpsImageFile, Dcs2CompositeMustMatchItsPlates) {
  WorkDir();  // the files are written into it
  struct Case {
    int width, height;
    bool ignored;  // the master asks for its composite to be ignored
    bool opens;
  } cases[] = {{6, 3, false, true},  {3, 2, false, false}, {6, 2, false, false},
               {3, 3, false, false}, {7, 3, false, false}, {6, 3, true, true},
               {3, 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 (c.ignored ? ", ignored" : ""));
    std::vector<std::string> data;
    WriteFile("dcs2c.eps", Dcs2WithComposite(c.width, c.height, &data,
                                             c.ignored ? IgnoredCompositeProlog() : ""));
    if (!c.opens) {
      EXPECT_EQ(OpenText("dcs2c.eps"),
                "DCS file " + WorkDir() + "/dcs2c.eps: its composite image of " +
                    std::to_string(c.width) + " x " + std::to_string(c.height) +
                    " pixels does not match its plates of 6 x 3 pixels");
      continue;
    }
    auto file = OpenFile("dcs2c.eps");
    EXPECT_EQ(file->Samples(), 3);
    EXPECT_EQ(file->Layout().width, 6);
    EXPECT_EQ(file->Layout().height, 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Join(ReadSample(*file, s)), data[size_t(s)]) << s;
  }
}

// A master whose first plate is a file of its own has no planes: every
// separation is described by its own record, whatever plates lie inside.
TEST(EpsImageFile, PlateMapOnlyForFilesWithPlanes) {
  WorkDir();  // the files are written into it
  std::vector<std::string> plates;
  for (int i = 0; i < 2; ++i) {
    EpsImage im;
    im.width = 6;
    im.height = 3;
    im.data = Join(Rows(6, 3, 30 + i));
    im.creator = "Qelo-Graphics DCS Out 2";
    plates.push_back(MakeEps(im));
  }
  WriteFile("dcs2mixed.eps",
            Dcs2(plates,
                 "%%PlateFile: (Cyan) EPS Local c.eps\n%%PlateFile: (Magenta) EPS Local m.eps\n"
                 "%%PlateFile: (Yellow) EPS #@@@@@@@@ ########\n"
                 "%%PlateFile: (Black) EPS #@@@@@@@@ ########\n"
                 "%%PlateFile: (Spot) EPS Local s.eps\n",
                 "Cyan Magenta Yellow Black"));
  auto file = OpenFile("dcs2mixed.eps");
  EXPECT_EQ(file->Samples(), 0);
  ASSERT_EQ(file->Separations(), 5);
  const char16_t* names[5] = {u"Cyan", u"Magenta", u"Yellow", u"Black", u"Spot"};
  for (int i = 0; i < 5; ++i) {
    for (bool setMember : {false, true}) {
      SeparationRecord r;
      file->GetSepInfo(i, r, setMember);
      EXPECT_EQ(std::u16string(r.name), names[i]) << i << " " << setMember;
    }
  }
}

}  // namespace

namespace {

// What the error log file (stderr.txt, which the operators read) got from
// `from` on.
std::string ErrorLogFrom(size_t from) {
  std::string log = ReadFileBytes(ErrorLogPath());
  return from < log.size() ? log.substr(from) : std::string();
}

// The lines of text that hold what.
std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(what) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The file is read through its opened descriptor ("/proc/self/fd/N"), but
// every text names the plate as it was asked for: the reader's log lines,
// the errors, and the plate name of separations inside the file (a
// composite with "%%Extensions: CMYK" and no plate offsets names itself,
// which stays in its own folder).
TEST(EpsImageFile, TextsNameThePlateNotTheDescriptor) {
  WorkDir();
  struct Case {
    const char* name;
    std::string text;
    const char* logged;  // the log line that must name the plate
  };
  EpsImage im;
  im.width = 6;
  im.height = 3;
  im.data = Join(Rows(6, 3, 12));
  im.creator = "Some Tool";
  const std::string good = MakeEps(im);
  EpsImage badEol = im;  // no line end after the preview's numbers
  badEol.extraComments = "%%StartPreview: 6 3 8 3 x\n";
  const Case cases[] = {
      {"named_text.eps", std::string(300, 'x'), "not a EPS file"},
      {"named_short.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", "unable to read 256 bytes from"},
      {"named_noend.eps", good.substr(0, good.find("%%EndComments")) + std::string(300, '\n'),
       "unable to locate \"%%EndComments\""},
      {"named_eol.eps", MakeEps(badEol), "EndOfLineType: illegal input data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.text);
    const size_t mark = ReadFileBytes(ErrorLogPath()).size();
    EXPECT_EQ(OpenText(c.name), "Cannot open file " + WorkDir() + "/" + c.name);
    const std::string log = ErrorLogFrom(mark);
    const std::vector<std::string> lines = LinesWith(log, c.logged);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_NE(lines[0].find(WorkDir() + "/" + c.name), std::string::npos) << lines[0];
    EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
  }

  im.extraComments = "%%DocumentProcessColors: Cyan Magenta Yellow Black\n%%Extensions: CMYK\n";
  WriteFile("named_cmyk.eps", MakeEps(im));
  auto file = OpenFile("named_cmyk.eps");
  ASSERT_EQ(file->Separations(), 4);
  std::u16string plate;
  for (int n = 0; n < 4; ++n) {
    ASSERT_NO_THROW(file->GetPlateFileName(n, plate)) << n;
    EXPECT_EQ(plate, Wide("named_cmyk.eps")) << n;
  }
}

// tiff2ps level 2 and 3 files: their image data are not found. The read of
// the first line says so, naming the plate, and the reader logs its
// failure once, however many lines are asked for after it.
TEST(EpsImageFile, Tiff2psLevel2And3DataNotFoundIsSaidOnce) {
  WorkDir();
  if (!HaveTool("tiff2ps") || !HaveTool("convert"))
    GTEST_SKIP() << "tiff2ps or ImageMagick not installed";
  WriteFile("t2nf.pgm", "P5\n17 33\n255\n" + Join(Rows(17, 33, 3)));
  ASSERT_TRUE(RunCommand("convert t2nf.pgm -compress none t2nf.tif"));
  for (std::string level : {"2", "3"}) {
    const std::string name = "t2nf" + level + ".eps";
    SCOPED_TRACE(name);
    ASSERT_TRUE(RunCommand("tiff2ps -e -" + level + " t2nf.tif > " + name));
    const size_t mark = ReadFileBytes(ErrorLogPath()).size();
    auto file = OpenFile(name);
    ASSERT_EQ(file->Layout().height, 33);
    std::vector<std::string> errors;
    for (int y = 0; y < file->Layout().height; ++y) {
      BYTE_BUFFER raw;
      try {
        file->ReadBlock(y, raw);
      } catch (const ERROR_STRING& e) {
        errors.push_back(e.what());
      }
    }
    ASSERT_EQ(errors.size(), 33u);
    EXPECT_EQ(errors[0],
              "Error reading file " + WorkDir() + "/" + name + ": its image data were not found");
    const std::string log = ErrorLogFrom(mark);
    const std::vector<std::string> lines = LinesWith(log, "EPSReadLine");
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0], "EPSReadLine: no image data to read in " + WorkDir() + "/" + name);
    EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
  }
}

// A level 1 tiff2ps plate (hex data, its default) cut inside its data: the
// read fails at the first line whose data are missing, and the log line
// that says so names the plate.
TEST(EpsImageFile, ACutTiff2psPlateIsNamedWhereItsDataEnd) {
  WorkDir();
  if (!HaveTool("tiff2ps") || !HaveTool("convert"))
    GTEST_SKIP() << "tiff2ps or ImageMagick not installed";
  WriteFile("t2cut.pgm", "P5\n17 90\n255\n" + Join(Rows(17, 90, 5)));
  ASSERT_TRUE(RunCommand("convert t2cut.pgm -compress none t2cut.tif"));
  ASSERT_TRUE(RunCommand("tiff2ps -e t2cut.tif > t2cut_whole.eps"));
  const std::string whole = ReadFileBytes(WorkDir() + "/t2cut_whole.eps");
  const size_t data = whole.find("\nimage\n");
  ASSERT_NE(data, std::string::npos);
  // About 38 lines of hex (two characters a byte, 17 bytes a line).
  WriteFile("t2cut.eps", whole.substr(0, data + 7 + 38 * 17 * 2 + 20));
  const size_t mark = ReadFileBytes(ErrorLogPath()).size();
  auto file = OpenFile("t2cut.eps");
  ASSERT_EQ(file->Layout().height, 90);
  int failed = -1;
  for (int y = 0; y < 90 && failed < 0; ++y) {
    BYTE_BUFFER raw;
    try {
      file->ReadBlock(y, raw);
    } catch (const ERROR_STRING&) {
      failed = y;
    }
  }
  ASSERT_GT(failed, 0);
  const std::string log = ErrorLogFrom(mark);
  const std::vector<std::string> lines = LinesWith(log, "not enough data");
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0], "EPSReadScanline: error: not enough data (line " + std::to_string(failed) +
                          " of 90) in " + WorkDir() + "/t2cut.eps");
  EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
}

}  // namespace
