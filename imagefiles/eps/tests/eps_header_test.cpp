// Header parsing over small fixtures built from the producers' layouts:
// producer kinds, colours, DCS 1.0 and 2.0 masters and plates, composite
// CMYK, scan information, tiled scanner files, previews and hostile values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/eps/eps_reader.h"
#include "imagefiles/eps/tests/eps_test_util.h"

using namespace epstest;

namespace {

// Pixel byte i * 5 wraps through char, so rows differ (for a 6 x 3 image, row 1 starts at 30) and
// lines read out of order show up.
std::string Gray(int w, int h) {
  std::string s;
  for (int i = 0; i < w * h; ++i) s += static_cast<char>(i * 5);
  return s;
}

// The logs are cleared just before opening, so ErrorText afterwards holds only this open's
// messages.
EPSReader* Open(const std::string& name, const std::string& text, int32_t offset = 0,
                int verbose = 1) {
  WorkDir();
  WriteFile(name, text);
  ClearLogs();
  return OpenReadEPS(name.c_str(), nullptr, offset, verbose);
}

// The result is a 6 x 3 gray EPS whose creator, extra comments and extra prolog come from the
// arguments.
std::string Fixture(const std::string& creator, const std::string& comments = "",
                    const std::string& prolog = "") {
  EpsImage im;
  im.width = 6;
  im.height = 3;
  im.data = Gray(6, 3);
  im.creator = creator;
  im.extraComments = comments;
  im.extraProlog = prolog;
  return MakeEps(im);
}

struct KindCase {
  const char* creator;
  int kind;
};

TEST(EpsHeader, ProducerKindFromCreator) {
  const KindCase cases[] = {{"Adobe Photoshop CS6", kEPSPhotoshop},
                            {"Photoshop 5", kEPSPhotoshop},
                            {"NewColor 3", kEPSNewcopix},
                            {"Scitex Scanner 2.0", kEPSOxygen},
                            {"Qelo-Graphics DCS Out 4.2", kEPSDcsOut},
                            {"Qelomark DCSOut", kEPSDcsOut},
                            {"Qelo-Graphics EPSOut 1.0", kEPSEpsOut},
                            {"HZN RIP 7", kEPSHznRip},
                            {"RIP Gateway", kEPSHznRip},
                            {"Some Tool", kEPSUnknown}};
  for (const KindCase& kc : cases) {
    EPSReader* eps = Open("kind.eps", Fixture(kc.creator));
    ASSERT_NE(eps, nullptr) << kc.creator << ErrorText();
    EXPECT_EQ(eps->producer, kc.kind) << kc.creator;
    CloseReadEPS(eps);
  }
  // Unknown producers need a creation date.
  std::string text = Fixture("Some Tool");
  // The replacement has the same 15 characters, so the rest of the file keeps its offsets.
  text.replace(text.find("%%CreationDate:"), 15, "%%CreatedOn:   ");
  EXPECT_EQ(Open("nodate.eps", text), nullptr);
  EXPECT_NE(
      ErrorText().find("OpenReadEPS: unable to locate \"%%CreationDate:\" string in nodate.eps"),
      std::string::npos);
}

TEST(EpsHeader, OpenFailuresHaveTheirMessages) {
  WorkDir();
  ClearLogs();
  // A missing file logs its error even with verbose 0.
  EXPECT_EQ(OpenReadEPS("missing.eps", nullptr, 0, 0), nullptr);
  EXPECT_EQ(ErrorText(), "OpenReadEPS: error: unable to open missing.eps for reading\n");
  // A file shorter than 256 bytes fails the first sniff read.
  EXPECT_EQ(Open("short.eps", "%!PS-Adobe-3.0\n"), nullptr);
  EXPECT_EQ(ErrorText(), "FileType: error: unable to read 256 bytes from short.eps\n");
  // 300 bytes pass the sniff read but carry no EPS signature.
  EXPECT_EQ(Open("text.eps", std::string(300, 'x')), nullptr);
  EXPECT_EQ(ErrorText(), "OpenReadEPS: error: text.eps not a EPS file\n");
  std::string text = Fixture("Some Tool");
  // The replacement has the same length, 13 characters.
  text.replace(text.find("%%EndComments"), 13, "%%NoComments ");
  EXPECT_EQ(Open("noend.eps", text), nullptr);
  EXPECT_NE(ErrorText().find("OpenReadEPS: unable to locate \"%%EndComments\" in noend.eps"),
            std::string::npos);
  // An empty bounding box is refused (resolutions are derived from it).
  text = Fixture("Some Tool");
  // A zero-width box must be refused, since resolutions are derived from it.
  text.replace(text.find("%%BoundingBox: 0 0 6 3"), 22, "%%BoundingBox: 0 0 0 3");
  EXPECT_EQ(Open("box.eps", text), nullptr);
  EXPECT_NE(ErrorText().find("unable to read parameters in \"%%BoundingBox:\""), std::string::npos);
}

TEST(EpsHeader, CompositeAndSeparationsInOneFile) {
  // Process colours without a DCS extension give a composite file (dcsKind 0) with four
  // separations. Yellow is index 2 and has full ink in its own channel.
  EPSReader* eps = Open(
      "cmyk.eps", Fixture("Some Tool", "%%DocumentProcessColors: Cyan Magenta Yellow Black\n"));
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->dcsKind, 0);
  ASSERT_EQ(eps->sepCount, 4);
  EXPECT_STREQ(eps->seps[2]->colourName, "Yellow");
  EXPECT_STREQ(eps->seps[2]->plateExt, ".Y");
  EXPECT_EQ(eps->seps[2]->ink[2], 1.0f);
  CloseReadEPS(eps);

  // %%Extensions: CMYK makes dcsKind 3, with every plate read from the file itself.
  eps = Open("cmyk3.eps",
             Fixture("Some Tool",
                     "%%DocumentProcessColors: Cyan Magenta Yellow Black\n%%Extensions: CMYK\n"));
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->dcsKind, 3);
  EXPECT_STREQ(eps->seps[0]->plateFile, "cmyk3.eps");
  CloseReadEPS(eps);

  // A composite file must have four process colours; two are refused.
  EXPECT_EQ(Open("two.eps", Fixture("Some Tool", "%%DocumentProcessColors: Cyan Black\n")),
            nullptr);
  EXPECT_EQ(ErrorText(), "OpenReadEPS: no support for composite EPS with 2 colors in two.eps\n");
}

TEST(EpsHeader, CustomColoursWithEscapes) {
  // The CMYK line defines two colours with octal and parenthesis escapes, and the RGB line defines
  // one. Red is expected with kindFlags 2 and ink[1] of 1.0.
  EPSReader* eps =
      Open("custom.eps",
           Fixture("Some Tool",
                   "%%DocumentCustomColors: (PANTONE 116)\n"
                   "%%CMYKCustomColor: 0 0.2 1 0 (Pantone\\040116 \\(C\\)) 0.5 0 0 0 (Blue)\n"
                   "%%RGBCustomColor: 1 0 0 (Red)\n"));
  ASSERT_NE(eps, nullptr) << ErrorText();
  ASSERT_EQ(eps->sepCount, 3);
  EXPECT_STREQ(eps->seps[0]->colourName, "Pantone 116 (C)");
  EXPECT_FLOAT_EQ(eps->seps[0]->ink[1], 0.2f);
  EXPECT_STREQ(eps->seps[1]->colourName, "Blue");
  EXPECT_STREQ(eps->seps[2]->colourName, "Red");
  EXPECT_EQ(eps->seps[2]->kindFlags, 2);
  EXPECT_FLOAT_EQ(eps->seps[2]->ink[1], 1.0f);
  CloseReadEPS(eps);
}

TEST(EpsHeader, MoreThan32SeparationsAreRefused) {
  std::string line = "%%CMYKCustomColor:";
  // There are 33 colours on one line, which substr caps at 1000 characters, and three more on a
  // second line, so the total passes 32.
  for (int i = 0; i < 33; ++i) line += " 0 0 0 1 (S" + std::to_string(i) + ")";
  EXPECT_EQ(
      Open("many.eps",
           Fixture("Some Tool", "%%DocumentCustomColors: (S0)\n" + line.substr(0, 1000) + "\n" +
                                    "%%CMYKCustomColor: 0 0 0 1 (T1) 0 0 0 1 (T2) 0 0 0 1 (T3)\n")),
      nullptr);
  EXPECT_NE(ErrorText().find("OpenReadEPS: too many separations (more than 32) in many.eps"),
            std::string::npos)
      << ErrorText();
}

TEST(EpsHeader, Dcs1MasterNamesItsPlates) {
  // A DCS 1.0 master names its four plate files; it yields no separations, and the names land in
  // dcs1Plates with black at index 3.
  std::string text =
      Fixture("Some Tool",
              "%%DocumentProcessColors: Cyan Magenta Yellow Black\n%%CyanPlate: pic.C\n"
              "%%MagentaPlate: pic.M\n%%YellowPlate: pic.Y\n%%BlackPlate: pic.K\n");
  EPSReader* eps = Open("dcs1.eps", text);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->dcsKind, 1);
  EXPECT_EQ(eps->sepCount, 0);
  EXPECT_STREQ(eps->dcs1Plates[3], "pic.K");
  CloseReadEPS(eps);
  // Misspelling the Black plate comment, at the same length, must make the open fail.
  text.replace(text.find("%%BlackPlate:"), 13, "%%BlackPlatx:");
  EXPECT_EQ(Open("dcs1b.eps", text), nullptr);
  EXPECT_NE(ErrorText().find("unable to locate \"%%BlackPlate:\" string"), std::string::npos);
}

// A DCS 2.0 master with its plates stored inside the file at offsets.
std::string Dcs2(const std::vector<std::string>& plates, const std::string& plateLines) {
  // The master declares Cyan and Black as process colours and Spot as a CMYK custom colour.
  std::string master =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Qelo-Graphics DCS Out 2\n%%Title: master\n"
      "%%BoundingBox: 0 0 6 3\n%%DocumentProcessColors: Cyan Black\n%%DocumentCustomColors: "
      "(Spot)\n"
      "%%CMYKCustomColor: 0 1 1 0 (Spot)\n" +
      plateLines + "%%EndComments\n%%EOF\n";
  // Offsets in the plate lines are 8-digit fields filled in afterwards.
  std::string file = master;
  // Each pass fills the first remaining pair of placeholders. The offset is master.size() plus the
  // sizes of the earlier plates; the 8-character fills keep the header length equal to
  // master.size(). With plates of 100 and 120 bytes and a 400-byte header, the offsets are
  // 00000400 and 00000500.
  for (size_t i = 0; i < plates.size(); ++i) {
    size_t at = file.find("@@@@@@@@");
    size_t sz = file.find("########");
    char off[9], size[9];
    std::snprintf(
        off, sizeof off, "%08zu", master.size() + [&] {
          size_t sum = 0;
          for (size_t k = 0; k < i; ++k) sum += plates[k].size();
          return sum;
        }());
    std::snprintf(size, sizeof size, "%08zu", plates[i].size());
    file.replace(at, 8, off);
    file.replace(sz, 8, size);
  }
  // The plates follow the header in the order of the plate lines.
  for (const std::string& p : plates) file += p;
  return file;
}

TEST(EpsHeader, Dcs2PlatesInsideTheFileDecode) {
  // Three plates are built, each holding 18 bytes of 'a', 'b' or 'c'.
  std::vector<std::string> plates;
  for (int i = 0; i < 3; ++i) {
    EpsImage im;
    im.width = 6;
    im.height = 3;
    im.data = std::string(18, static_cast<char>('a' + i));
    im.creator = "Qelo-Graphics DCS Out 2";
    plates.push_back(MakeEps(im));
  }
  // The third plate line spells (spot) and the type EPSF, while the comments define Spot; the
  // separation is still expected to be named Spot.
  std::string text = Dcs2(
      plates,
      "%%PlateFile: (Black) EPS #@@@@@@@@ ########\n%%PlateFile: (Cyan) EPS #@@@@@@@@ ########\n"
      "%%PlateFile: (spot) EPSF #@@@@@@@@ ########\n");
  EPSReader* eps = Open("dcs2.eps", text, 0, 2);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->dcsKind, 2);
  // The master itself holds no image.
  EXPECT_EQ(eps->hasImage, 0);
  ASSERT_EQ(eps->sepCount, 3);
  EXPECT_STREQ(eps->seps[0]->colourName, "Black");  // plate order
  EXPECT_STREQ(eps->seps[1]->colourName, "Cyan");
  EXPECT_STREQ(eps->seps[2]->colourName, "Spot");
  std::vector<int32_t> offsets;
  for (int i = 0; i < 3; ++i) offsets.push_back(eps->seps[i]->plateOffset);
  CloseReadEPS(eps);
  for (int i = 0; i < 3; ++i) {
    EPSReader* plate = Open("dcs2.eps", text, offsets[static_cast<size_t>(i)], 0);
    ASSERT_NE(plate, nullptr) << ErrorText();
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadAllLines(plate, &lines)) << ErrorText();
    EXPECT_EQ(lines[2], std::string(6, static_cast<char>('a' + i)));
    CloseReadEPS(plate);
  }
  // A plate past the file's end is refused.
  std::string bad = text;
  // The first "#0" is the first plate's offset field; overwriting its 8 digits with 99999999
  // points past the file's end.
  bad.replace(bad.find("#0") + 1, 8, "99999999");
  EXPECT_EQ(Open("dcs2bad.eps", bad), nullptr);
  EXPECT_EQ(ErrorText(),
            "OpenReadEPS: error getting parameters from PlateFile string in dcs2bad.eps\n");
  // A colour that no comment names.
  std::string undefined = Dcs2({plates[0]}, "%%PlateFile: (Green) EPS #@@@@@@@@ ########\n");
  EXPECT_EQ(Open("dcs2u.eps", undefined), nullptr);
  EXPECT_EQ(ErrorText(), "OpenReadEPS: undefined color in PlateFile string: Green in dcs2u.eps\n");
}

TEST(EpsHeader, Dcs2FilePlatesAndRepeatedColours) {
  // No plates are embedded; every plate line names a local file. Spot appears twice, and its TIFF
  // plate gets the [ZXTIFF] prefix, size -1 and a tiffPlates count of 1.
  std::string text =
      Dcs2({},
           "%%PlateFile: (Spot) EPS Local spot1.eps\n%%PlateFile: (Spot) TIFF Local spot2.tif\n"
           "%%PlateFile: (Cyan) EPS Local c.eps\n%%PlateFile: (Black) EPS Local k.eps\n");
  EPSReader* eps = Open("dcs2f.eps", text);
  ASSERT_NE(eps, nullptr) << ErrorText();
  ASSERT_EQ(eps->sepCount, 4);
  EXPECT_STREQ(eps->seps[0]->plateFile, "spot1.eps");
  EXPECT_STREQ(eps->seps[1]->colourName, "Spot");
  EXPECT_STREQ(eps->seps[1]->plateFile, "[ZXTIFF]spot2.tif");
  EXPECT_EQ(eps->seps[1]->plateSize, -1);
  EXPECT_EQ(eps->tiffPlates, 1);
  CloseReadEPS(eps);
}

// A custom colour longer than a separation keeps (127 bytes) opens: its
// name is cut on a whole character (never inside an octal escape), alike in
// its colour line and its %%PlateFile: line, which so find each other.
TEST(EpsHeader, Dcs2LongCustomColourNamesAreCutOnAWholeCharacter) {
  // Each case pairs the name as written with the name expected to be kept within 127 bytes.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00e9";
  std::string accentsKept;
  for (int i = 0; i < 62; ++i) accentsKept += "\u00e9";
  struct Case {
    std::string written;  // as the file spells it
    std::string kept;
  } cases[] = {
      {std::string(128, 'S'), std::string(127, 'S')},
      {std::string(200, 'S'), std::string(127, 'S')},
      {"PP" + accents, "PP" + accentsKept},
      {std::string(125, 'X') + "\\303\\251tail", std::string(125, 'X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    std::string text = Dcs2({}, "%%PlateFile: (" + c.written +
                                    ") EPS Local spot.eps\n%%PlateFile: (Cyan) EPS Local c.eps\n"
                                    "%%PlateFile: (Black) EPS Local k.eps\n");
    // Every (Spot) in the master's colour comments is replaced, so the colour lines and the plate
    // line spell the same long name.
    for (size_t at = text.find("(Spot)"); at != std::string::npos; at = text.find("(Spot)"))
      text.replace(at, 6, "(" + c.written + ")");
    EPSReader* eps = Open("dcs2long.eps", text);
    ASSERT_NE(eps, nullptr) << ErrorText();
    ASSERT_EQ(eps->sepCount, 3);
    EXPECT_STREQ(eps->seps[0]->plateFile, "spot.eps");
    EXPECT_EQ(std::string(eps->seps[0]->colourName), c.kept);
    CloseReadEPS(eps);
  }
}

TEST(EpsHeader, ScanInfoAndSepInfo) {
  // The CODE placeholder is replaced below by EPSScanInfoCheck's value for this 6 x 3 image. The
  // second SepInfo line gives extension .b, offset 10 and size 20.
  std::string sep =
      "%ScanInfo: 1/2 7 CODE\n%SepInfo[0]: (Spot A) 0 1 0 0 1 1 () \n%SepInfo[1]: (Spot B) 1 0 0 0 "
      "0 1 (.b) 10 20\n";
  std::string text = Fixture("Some Tool", "", sep);
  char code[32];
  std::snprintf(code, sizeof code, "%ld", static_cast<long>(EPSScanInfoCheck(6, 3, "fixture", 0)));
  text.replace(text.find("CODE"), 4, code);
  EPSReader* eps = Open("scan.eps", text);
  ASSERT_NE(eps, nullptr) << ErrorText();
  ASSERT_EQ(eps->sepCount, 2);
  EXPECT_EQ(eps->currentSep, 1);
  EXPECT_STREQ(eps->seps[0]->plateExt, ".");
  EXPECT_EQ(eps->seps[0]->plateOffset, 0);
  EXPECT_EQ(eps->seps[1]->plateOffset, 10);
  EXPECT_EQ(eps->seps[1]->plateSize, 20);
  CloseReadEPS(eps);
  // A check value that does not match must make the open fail with format error 3.
  text.replace(text.find(code), std::strlen(code), "12345");
  EXPECT_EQ(Open("scan2.eps", text), nullptr);
  EXPECT_EQ(ErrorText(), "OpenReadEPS: error: illegal EPS file format (3) in scan2.eps\n");
}

TEST(EpsHeader, BinaryHeaderWithTiffPreview) {
  std::string ps = Fixture("Some Tool");
  // The 30-byte binary header starts with the binary EPS signature. put writes little-endian
  // longs: the PostScript offset at 4 (30 + 300), its length at 8, the TIFF offset at 20 (30) and
  // the TIFF length at 24 (300).
  std::string header(30, '\0');
  auto put = [&header](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      header[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  };
  header[0] = static_cast<char>(0xC5);
  header[1] = static_cast<char>(0xD0);
  header[2] = static_cast<char>(0xD3);
  header[3] = static_cast<char>(0xC6);
  std::string tiff(300, 'T');
  put(4, 30 + 300);
  put(8, static_cast<uint32_t>(ps.size()));
  put(20, 30);
  put(24, 300);
  EPSReader* eps = Open("binary.eps", header + tiff + ps);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->preview->kind, 0);
  EXPECT_EQ(eps->psOffset, 330);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  EXPECT_EQ(lines[1], Gray(6, 3).substr(6, 6));
  CloseReadEPS(eps);
}

TEST(EpsHeader, QeloScanFileStatesItsResolution) {
  // The 8 raw bytes are 16 x 4 one-bit pixels, at 2 bytes per row.
  std::string data = std::string("\xF0\x0F\xAA\x55\x00\xFF\x81\x18", 8);
  // The BeginBinary count is 11 for "beginimage\n" plus 8 data bytes, which is 19.
  std::string t =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Qelo Scan 3\n%%Title: q\n%%BoundingBox: 0 0 16 "
      "4\n%%EndComments\n"
      "%ImageData: 16 4 1 1 0 2 1 \"beginimage\"\n"
      "/beginimage { 16 4 true [16 0 0 -4 0 4] { currentfile 2 string readstring pop } imagemask } "
      "bind def\n"
      "144 2 144 2\n%%BeginBinary: " +
      std::to_string(11 + data.size()) + "\nbeginimage\n" + data + "\n%%EOF\n";
  EPSReader* eps = Open("qelo.eps", t);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->producer, kEPSQeloScan);
  EXPECT_FLOAT_EQ(eps->iis->xRes, 72.0f);
  EXPECT_EQ(eps->imageCommand, 0);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  EXPECT_EQ(lines[3], data.substr(6, 2));
  CloseReadEPS(eps);
}

// A Creo scanner file of 2 x 2 tiles of 16 x 2 pixels.
std::string CreoFile(bool badTable) {
  // Four tile offsets, written as 8-digit placeholders, are filled in after the header. Each tile
  // is a CreoImage line plus 4 bytes of one letter, that is 2 rows of 2 bytes.
  std::string head =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Creo Toolkit\n%%Title: creo\n%%BoundingBox: 0 0 32 "
      "4\n%%EndComments\n"
      "%CreoScannerTileWidth: 16\n%CreoScannerTileHeight: 2\n%CreoScannerTileRows: "
      "2\n%CreoScannerTileColumns: 2\n"
      "%CreoScannerResolution: 72 DPI\n%CreoScannerTileOffsets: "
      "4\n%@@@@@@@@\n%@@@@@@@@\n%@@@@@@@@\n%@@@@@@@@\n"
      "/CreoImage { } def\n%%BeginBinary: 00000040\n";
  std::vector<std::string> tiles;
  for (int t = 0; t < 4; ++t)
    tiles.push_back("CreoImage\n" + std::string(4, static_cast<char>('A' + t)));
  std::string file = head;
  // Each tile's offset is where its CreoImage line starts; the 8-character fills keep head.size()
  // valid.
  size_t pos = head.size();
  for (int t = 0; t < 4; ++t) {
    char off[9];
    // The bad table points the last entry past the file's end.
    std::snprintf(off, sizeof off, "%08zu", badTable && t == 3 ? 99999999 : pos);
    file.replace(file.find("@@@@@@@@"), 8, off);
    pos += tiles[static_cast<size_t>(t)].size();
  }
  for (const std::string& tile : tiles) file += tile;
  return file + "\n%%EOF\n";
}

TEST(EpsHeader, CreoTiledFileDecodesTileByTile) {
  EPSReader* eps = Open("creo.eps", CreoFile(false));
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->producer, kEPSCreo);
  EXPECT_EQ(eps->tiled, 1);
  EXPECT_EQ(eps->tilesPerSep, 4);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  EXPECT_EQ(lines[0], "AABB");
  EXPECT_EQ(lines[3], "CCDD");
  CloseReadEPS(eps);
  EXPECT_EQ(Open("creobad.eps", CreoFile(true)), nullptr);
  EXPECT_NE(ErrorText().find("OpenReadEPS: unable to read tile table entry 3 in creobad.eps"),
            std::string::npos)
      << ErrorText();
}

TEST(EpsHeader, LinesOutOfOrderAndTruncatedDataFail) {
  EPSReader* eps = Open("order.eps", Fixture("Some Tool"));
  ASSERT_NE(eps, nullptr);
  std::string line(eps->lineBytes, '\0');
  EXPECT_EQ(EPSReadLine(eps, line.data(), 1, 0), 0);
  EXPECT_NE(ErrorText().find("EPSReadLine: line 1 requested, line 0 expected"), std::string::npos);
  CloseReadEPS(eps);
  std::string text = Fixture("Some Tool");
  text = text.substr(0, text.find("beginimage\n", text.find("%%BeginBinary")) + 11 + 8);
  text += std::string(300, ' ');  // keeps the file long enough to sniff
  // Replacing 17 characters swaps the two-digit byte count for 19, the 11-byte line plus the 8
  // kept bytes.
  text.replace(text.find("%%BeginBinary: "), 17, "%%BeginBinary: 19");
  eps = Open("trunc.eps", text);
  ASSERT_NE(eps, nullptr) << ErrorText();
  std::vector<std::string> lines;
  EXPECT_FALSE(ReadAllLines(eps, &lines));
  EXPECT_NE(
      ErrorText().find("EPSReadScanline: error: not enough data (line 1 of 3) in trunc.eps\n"),
      std::string::npos)
      << ErrorText();
  CloseReadEPS(eps);
}

// Photoshop stores its image resources as hex lines that start with "% ",
// comments to a PostScript interpreter; the reader takes the hex after the
// "%" as data.
std::string Be(uint32_t v, int bytes) {
  // Writes v as bytes big-endian bytes, most significant first.
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The block is "8BIM", a 2-byte ID, an empty name padded to 2 bytes and a 4-byte size, followed by
// the data padded to an even length. For example, 16 data bytes give a 28-byte block.
std::string ResourceBlock(int id, const std::string& data) {
  std::string s =
      "8BIM" + Be(static_cast<uint32_t>(id), 2) + std::string(2, '\0');  // empty name, padded
  s += Be(static_cast<uint32_t>(data.size()), 4) + data;
  if (data.size() % 2) s += '\0';
  return s;
}

// The %BeginPhotoshop: section of resource: its byte count, the ASCIIHex
// text in commented lines, the end keyword; lines ended by eol.
std::string PhotoshopSection(const std::string& resource, const std::string& eol) {
  std::string block = "%BeginPhotoshop: " + std::to_string(resource.size()) + eol;
  std::string hex = HexLines(resource, 64, eol);
  // Each hex line gets the "% " prefix. When no eol is left, the end clamps to hex.size() and the
  // step moves past it, which ends the loop.
  for (size_t at = 0; at < hex.size();) {
    size_t end = std::min(hex.find(eol, at), hex.size());
    block += "% " + hex.substr(at, end - at) + eol;
    at = end + eol.size();
  }
  return block + "%EndPhotoshop" + eol;
}

TEST(EpsHeader, PhotoshopResourceInCommentedHexLines) {
  // A resolution block and a path of one closed subpath (its length record
  // and three knots).
  std::string path = Be(3, 2) + Be(3, 2) + std::string(22, '\0');
  for (int k = 0; k < 3; ++k) {
    path += Be(1, 2);
    for (int v = 0; v < 6; ++v) path += Be(static_cast<uint32_t>((k * 6 + v) << 20), 4);
  }
  std::string resource = ResourceBlock(1005, std::string(16, '\x01')) + ResourceBlock(2000, path);
  // Every line ending is tried at both verbose levels; the resource bytes must come back exactly
  // and the image must still read.
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(eol[0] == '\r' ? (eol[1] ? "CRLF" : "CR") : "LF");
    const std::string block = PhotoshopSection(resource, eol);
    for (int verbose : {0, 1}) {
      EPSReader* eps = Open("psres.eps", Fixture("Adobe Photoshop CS6", block), 0, verbose);
      ASSERT_NE(eps, nullptr) << ErrorText();
      ASSERT_EQ(eps->resourceSize, static_cast<int32_t>(resource.size()));
      EXPECT_EQ(std::memcmp(eps->resource, resource.data(), resource.size()), 0);
      std::vector<std::string> lines;
      EXPECT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
      EXPECT_EQ(Join(lines), Gray(6, 3));
      CloseReadEPS(eps);
    }
  }
}

// A resource whose data are wrong fails a verbose open; the parser's line
// names the plate by the path it is shown as, not the name it is opened by.
TEST(EpsHeader, AWrongResourceNamesThePlate) {
  // The Photoshop subpath is a length record of selector 0 counting one knot, then that knot; each
  // record is 26 bytes.
  std::string knot = Be(1, 2) + std::string(24, '\0');
  std::string subpath = Be(0, 2) + Be(1, 2) + std::string(22, '\0') + knot;
  std::string khs;  // little-endian: no skip, the marker, version 2, no shapes, scales 1
  for (uint32_t v : {0u, 0x0FF0F0F0u, 2u, 0u, 0x3F800000u, 0x3F800000u}) {
    for (int i = 0; i < 4; ++i) khs += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  struct Case {
    const char* name;
    std::string resource;
    const char* line;  // the parser's line, before " in <shown path>"
    const char* fails;
  } cases[] = {
      {"psres_dup.eps", ResourceBlock(2000, subpath) + ResourceBlock(2000, subpath),
       "PSResource: duplicate ID 2000", "OpenReadEPS: failed to pass image resource (PS) from "},
      {"psres_cut.eps", ResourceBlock(2000, subpath).substr(0, 20),
       "PSResource: unexpected resource size (52 bytes)",
       "OpenReadEPS: failed to pass image resource (PS) from "},
      {"khs_version.eps", khs,
       "KHSShapesResource: data version number too high: 2 (supports up to ver. 1)",
       "OpenReadEPS: failed to pass image resource (KHS) from "},
  };
  const std::string shown = "/plates/shown/plate.eps";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir();
    WriteFile(c.name, Fixture("Adobe Photoshop CS6", PhotoshopSection(c.resource, "\n")));
    ClearLogs();
    // The fifth argument is the shown path; both the parser's line and the open's line end with
    // it, not with c.name.
    EXPECT_EQ(OpenReadEPS(c.name, nullptr, 0, 1, shown.c_str()), nullptr);
    EXPECT_EQ(ErrorText(), std::string(c.line) + " in " + shown + "\n" + c.fails + shown + "\n");
  }
}

// tiff2ps -e writes no byte count; its %ImageData: comment quotes the image
// start name ("image"), and the title (the TIFF's path) may hold the name
// too: the data start after the "image" line that follows the comment.
TEST(EpsHeader, Tiff2psFileWithoutByteCount) {
  // The test needs the external tools and is skipped without them.
  if (!HaveTool("tiff2ps") || !HaveTool("convert"))
    GTEST_SKIP() << "tiff2ps or ImageMagick not installed";
  WorkDir();
  const int w = 37, h = 11;
  std::string pixels;
  // Adding the row index i / w makes rows differ even where i * 7 repeats.
  for (int i = 0; i < w * h; ++i) pixels += static_cast<char>((i * 7 + i / w) & 0xFF);
  WriteFile("image_src.pgm",
            "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pixels);
  ASSERT_TRUE(RunCommand("convert image_src.pgm -depth 8 -compress none image_src.tif"));
  ASSERT_TRUE(RunCommand("tiff2ps -e image_src.tif > tiff2ps.eps"));
  ClearLogs();
  EPSReader* eps = OpenReadEPS("tiff2ps.eps", nullptr, 0, 0);
  ASSERT_NE(eps, nullptr) << ErrorText();
  EXPECT_EQ(eps->iis->width, static_cast<uint32_t>(w));
  EXPECT_EQ(eps->iis->height, static_cast<uint32_t>(h));
  std::vector<std::string> lines;
  EXPECT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
  EXPECT_EQ(Join(lines), pixels);
  CloseReadEPS(eps);
}

// tiff2ps -e at level 1 (its default: hex lines after an "image" procedure,
// no byte count), gray and bilevel, small and larger than one read buffer:
// the pixels read back, and the only error logged is the missing byte
// count. Nothing after the image data (the PostScript "end", "showpage",
// the trailer) is decoded as data.
TEST(EpsHeader, Tiff2psFilesLogOnlyTheMissingByteCount) {
  if (!HaveTool("tiff2ps") || !HaveTool("convert"))
    GTEST_SKIP() << "tiff2ps or ImageMagick not installed";
  WorkDir();
  struct Case {
    const char* name;
    int w, h;
    bool bilevel;
  };
  for (const Case& c : {Case{"t2l_gray", 45, 13, false}, Case{"t2l_bw", 45, 13, true},
                        Case{"t2l_biggray", 300, 240, false}}) {
    SCOPED_TRACE(c.name);
    const std::string base = c.name;
    const std::string size = std::to_string(c.w) + " " + std::to_string(c.h);
    std::vector<std::string> want;
    if (c.bilevel) {
      // In bilevel mode the expected rows are the PBM rows inverted, with the pad bits of the last
      // byte cleared. For w = 45 the mask 0xFF << 3 keeps the top 5 bits.
      std::vector<std::string> black = Rows((c.w + 7) / 8, c.h, 5, c.w);
      WriteFile(base + ".pbm", "P4\n" + size + "\n" + Join(black));
      // 1 is black in the PBM and white in the reader's lines (tiff2ps
      // draws with "image", Decode [0 1]); the pad bits read as 0.
      for (std::string row : black) {
        for (char& byte : row) byte = static_cast<char>(~byte);
        if (c.w % 8) row.back() = static_cast<char>(row.back() & (0xFF << (8 - c.w % 8)));
        want.push_back(row);
      }
    } else {
      std::string gray;
      for (int i = 0; i < c.w * c.h; ++i) gray += static_cast<char>((i * 11 + i / c.w) & 0xFF);
      WriteFile(base + ".pgm", "P5\n" + size + "\n255\n" + gray);
      for (int y = 0; y < c.h; ++y) want.push_back(gray.substr(size_t(y) * c.w, size_t(c.w)));
    }
    ASSERT_TRUE(RunCommand("convert " + base + (c.bilevel ? ".pbm" : ".pgm -depth 8") +
                           " -compress none " + base + ".tif"));
    ASSERT_TRUE(RunCommand("tiff2ps -e -1 " + base + ".tif > " + base + ".eps"));
    ClearLogs();
    EPSReader* eps = OpenReadEPS((base + ".eps").c_str(), nullptr, 0, 0);
    ASSERT_NE(eps, nullptr) << ErrorText();
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadAllLines(eps, &lines)) << ErrorText();
    CloseReadEPS(eps);
    EXPECT_EQ(lines, want);
    // The missing %%BeginBinary: count must be the only message logged.
    EXPECT_EQ(ErrorText(),
              "OpenReadEPS: unable to locate \"%%BeginBinary:\" string in " + base + ".eps\n");
  }
}

TEST(EpsText, EscapesAndLineEnds) {
  // escapeParens turns only \) into \R. unescapeParens then restores ), (, and a single backslash
  // and returns the new length, 7.
  char text[] = "a\\)b\\(c\\\\d";
  escapeParens(text);
  EXPECT_STREQ(text, "a\\Rb\\(c\\\\d");
  EXPECT_EQ(unescapeParens(text), 7);
  EXPECT_STREQ(text, "a)b(c\\d");
  // Colour names are matched case-sensitively; an unknown name gives 0.
  EXPECT_EQ(processColourIndex("Magenta"), 2);
  EXPECT_EQ(processColourIndex("magenta"), 0);
  EXPECT_EQ(eolTypeAt("\n\r"), 3);
  EXPECT_EQ(eolTypeAt("\r\n"), 2);
  EXPECT_EQ(eolTypeAt("\rx"), 0);
  EXPECT_EQ(eolTypeAt("x"), -1);
  char cont[] = "%%DocumentCustomColors: (A)\r\n%%+ (B)\n";
  // The CR, LF and "%%+" of a continuation become five spaces, so the line keeps its length and
  // reads as one comment.
  joinContinuations(cont);
  EXPECT_STREQ(cont, "%%DocumentCustomColors: (A)      (B)\n");
}

}  // namespace
