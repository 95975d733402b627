// The flat interface as a caller outside Merinth sees it: libMerinth.so is
// opened with dlopen and every function is looked up by name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "metadata/merinth_flat.h"

namespace fs = std::filesystem;

namespace {

// Dates in the snapshot are local text: pin the zone and the formats.
const bool kEnvironment = [] {
  // Runs at static initialisation, before any test, so the library formats local dates in UTC with
  // C-locale "%x %X". tzset makes the new TZ take effect.
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
  return true;
}();

// Each pointer takes its type from the declaration in the header, so a changed signature fails to
// compile here. lib is opened once for the suite and never closed.
struct FlatApi {
  void* lib = nullptr;
  decltype(&XMPCreate) Create;
  decltype(&XMPDelete) Delete;
  decltype(&XMPHasTextOrigin) HasTextOrigin;
  decltype(&XMPGetInfo2) GetInfo2;
  decltype(&XMPGetInfo3) GetInfo3;
  decltype(&XMPFreeInfo) FreeInfo;
  decltype(&XMPSetSize) SetSize;
  decltype(&XMPSetResolution) SetResolution;
  decltype(&XMPSetColor) SetColor;
  decltype(&XMPSetDigitalColor) SetDigitalColor;
  decltype(&XMPGetString) GetString;
  decltype(&XMPSetDescription) SetDescription;
  decltype(&XMPSetDescription2) SetDescription2;
};

template <class F>
void Bind(void* lib, const char* name, F& f) {
  // dlsym returns void*, which reinterpret_cast turns into the function pointer type. A fatal
  // failure here returns only from Bind, so the remaining lookups still run.
  f = reinterpret_cast<F>(dlsym(lib, name));
  ASSERT_NE(f, nullptr) << name << " is not exported";
}

class FlatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library is looked for in the directory named by the environment variable, or in the
    // working directory if it is unset.
    const char* bin = std::getenv("VELQOR_BIN");
    std::string path = std::string(bin ? bin : ".") + "/libMerinth.so";
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here. RTLD_LOCAL keeps
    // the library's symbols out of global lookup.
    api_.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(api_.lib, nullptr) << dlerror();
    Bind(api_.lib, "XMPCreate", api_.Create);
    Bind(api_.lib, "XMPDelete", api_.Delete);
    Bind(api_.lib, "XMPHasTextOrigin", api_.HasTextOrigin);
    Bind(api_.lib, "XMPGetInfo2", api_.GetInfo2);
    Bind(api_.lib, "XMPGetInfo3", api_.GetInfo3);
    Bind(api_.lib, "XMPFreeInfo", api_.FreeInfo);
    Bind(api_.lib, "XMPSetSize", api_.SetSize);
    Bind(api_.lib, "XMPSetResolution", api_.SetResolution);
    Bind(api_.lib, "XMPSetColor", api_.SetColor);
    Bind(api_.lib, "XMPSetDigitalColor", api_.SetDigitalColor);
    Bind(api_.lib, "XMPGetString", api_.GetString);
    Bind(api_.lib, "XMPSetDescription", api_.SetDescription);
    Bind(api_.lib, "XMPSetDescription2", api_.SetDescription2);
  }

  // The packet text of a handle.
  static std::string Packet(XMPHandle* h) {
    // With no buffer, GetString returns the size needed including the terminating NUL; a
    // 999-character packet gives 1000.
    int size = api_.GetString(h, nullptr, 0);
    std::string text(static_cast<size_t>(size), '\0');
    api_.GetString(h, text.data(), size);
    // Drops the NUL that the second call wrote into the last byte.
    text.resize(static_cast<size_t>(size - 1));
    return text;
  }

  static FlatApi api_;
};

FlatApi FlatTest::api_;

const std::string kBase = "http://ns.velqor.org/merinth/";

// Wraps body in xmpmeta, RDF and one Description node. Only the prefixes declared here (xmp, qzGr,
// qzPrF, stRef, qzExtFL2, qzExtF, qzUsedFL, qzUsedF) may be used in body.
std::string PacketWith(const std::string& body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:qzGr=\"" +
         kBase + "grinfo/1.0/\" xmlns:qzPrF=\"" + kBase +
         "prodfile/1.0/\" xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\" "
         "xmlns:qzExtFL2=\"" +
         kBase + "extfileslist/2.0/\" xmlns:qzExtF=\"" + kBase +
         "extfile/1.0/\" xmlns:qzUsedFL=\"" + kBase + "usedfileslist/1.0/\" xmlns:qzUsedF=\"" +
         kBase + "usedfile/1.0/\">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

bool MatchesLocalDateTime(const std::string& s) {
  // "%x %X" in the C locale: "MM/DD/YY HH:MM:SS".
  int a, b, c, d, e, f;
  char tail;
  // Needs exactly 17 characters and exactly six numbers read. A 17-character text with extra
  // characters either fails a %2d or fills tail and returns 7.
  return s.size() == 17 &&
         std::sscanf(s.c_str(), "%2d/%2d/%2d %2d:%2d:%2d%c", &a, &b, &c, &d, &e, &f, &tail) == 6;
}

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = pclose(pipe);
  // status is optional; a signal ending the command reports -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST_F(FlatTest, HandleForAFileEveryFieldChecked) {
  // Null text builds a fresh document. The size is passed as low and high 32-bit words, here
  // 1×2^32 + 0x89ABCDEF.
  XMPHandle* h = api_.Create(nullptr, 0x89ABCDEFu, 1u, "alice", "example", "file:///data/a.tif");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(api_.HasTextOrigin(h), 0);
  api_.SetSize(h, 210, 297);
  // Horizontal then vertical resolution, then the original ink count, which reappears as
  // nrInksOriginal 4.
  api_.SetResolution(h, 2400, 1200, 4);
  // The colour's lowest byte becomes r, the next g and the third b, each divided by 255. The
  // arguments 1 and 2 come back as attribute "opaque" with opacity 1, and as inknrsoriginal "2".
  api_.SetDigitalColor(h, "Cyan", 0x00332211, 1, 2, 7);
  // Mode 0 replaces the description and mode 1 appends it after "\n". The creator tool of the last
  // call wins, and the ISO dates come back below as "%x %X" text in UTC.
  api_.SetDescription2(h, "first", 0, "Velqor", "2020-01-02T03:04:05.0Z", "2021-06-07T08:09:10.0Z");
  api_.SetDescription2(h, "second", 1, "Velqor 2", "2020-01-02T03:04:05.0Z",
                       "2021-06-07T08:09:10.0Z");

  XMPInfo* info = api_.GetInfo3(h);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->baseDoc.instanceID, "");
  EXPECT_EQ(info->baseDoc.pagenr, -1);
  EXPECT_TRUE(info->extRefs.empty());
  EXPECT_EQ(info->jobData.name, "");
  EXPECT_EQ(info->jobData.orderid, "");
  EXPECT_EQ(info->docData.BaseURL, "");
  EXPECT_EQ(info->docData.CreateDate, "01/02/20 03:04:05");
  EXPECT_EQ(info->docData.ModifyDate, "06/07/21 08:09:10");
  EXPECT_TRUE(MatchesLocalDateTime(info->docData.MetadataDate)) << info->docData.MetadataDate;
  EXPECT_EQ(info->docData.CreatorTool, "Velqor 2");
  EXPECT_EQ(info->docData.Description, "first\nsecond");

  const MerDimDatDigFilm& film = info->dimDatDigFilm;
  EXPECT_EQ(film.units, "mm");
  EXPECT_EQ(film.hsize, 210);
  EXPECT_EQ(film.vsize, 297);
  EXPECT_EQ(film.hresolution, 2400);
  EXPECT_EQ(film.vresolution, 1200);
  // SetResolution writes the film fields, so they are present with their defaults: dists and
  // scales 1, no reverse, scan direction 0.
  EXPECT_FALSE(film.filmFieldsAbsent);
  EXPECT_EQ(film.vdist, 1);
  EXPECT_EQ(film.hdist, 1);
  EXPECT_EQ(film.vscale, 1);
  EXPECT_EQ(film.hscale, 1);
  EXPECT_FALSE(film.reverse);
  EXPECT_EQ(film.scanlinedirection, 0);
  EXPECT_EQ(film.nrInksOriginal, 4);

  ASSERT_EQ(info->inksDigFilm.size(), 1u);
  const MerInkDigFilm& ink = info->inksDigFilm[0];
  EXPECT_EQ(ink.name, "Cyan");
  EXPECT_EQ(ink.type, "process");
  EXPECT_NEAR(ink.r, 0x11 / 255.0, 1e-9);
  EXPECT_NEAR(ink.g, 0x22 / 255.0, 1e-9);
  EXPECT_NEAR(ink.b, 0x33 / 255.0, 1e-9);
  EXPECT_EQ(ink.attribute, "opaque");
  EXPECT_EQ(ink.opacity, 1);
  EXPECT_EQ(ink.inknrsoriginal, "2");

  EXPECT_TRUE(info->screens.empty());
  EXPECT_TRUE(info->usedRefs.empty());
  EXPECT_FALSE(info->screenReg);
  EXPECT_EQ(info->wendrax, "");
  // A handle made without text gets digital film version 100.
  EXPECT_EQ(info->digitalFilmVersion, 100);
  EXPECT_EQ(info->createInfo.fileSizeLow, 0x89ABCDEFu);
  EXPECT_EQ(info->createInfo.fileSizeHigh, 1u);
  EXPECT_EQ(info->createInfo.owner, "alice");
  EXPECT_EQ(info->createInfo.ownerDomain, "example");
  EXPECT_EQ(info->createInfo.fileURL, "file:///data/a.tif");
  // The document dimensions share units and sizes with the film's; the
  // margins are missing, so the rest keep their defaults.
  EXPECT_EQ(info->dimDat.vsize, 297);
  EXPECT_EQ(info->dimDat.hsize, 210);
  EXPECT_EQ(info->dimDat.margtop, 0);
  EXPECT_EQ(info->dimDat.vshrink, 1);
  api_.FreeInfo(info);
  api_.Delete(h);
}

// The tool writes the packet, which Create then parses. HasTextOrigin reports 1, and the values
// set through the tool appear in the snapshot.
TEST_F(FlatTest, PacketMadeByExempiTool) {
  int status = -1;
  Shell("command -v exempi && command -v convert", &status);
  if (status != 0) GTEST_SKIP() << "exempi or ImageMagick's convert is not installed";
  char pattern[] = "/tmp/merinth_flat_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // A carrier JPEG with a minimal packet for the tool to edit.
  { std::ofstream(dir / "seed.xmp") << PacketWith("<xmp:CreatorTool>seed</xmp:CreatorTool>"); }
  const std::string jpeg = (dir / "carrier.jpg").string();
  Shell("convert -size 2x2 xc:white -profile " + Quote((dir / "seed.xmp").string()) + " " +
            Quote(jpeg),
        &status);
  ASSERT_EQ(status, 0);
  struct Edit {
    const char* path;
    const char* prefix;
    const char* prop;
    const char* value;
  } edits[] = {
      {"grinfo/1.0/", "qzGr", "units", "mm"},
      {"grinfo/1.0/", "qzGr", "vsize", "297"},
      {"grinfo/1.0/", "qzGr", "hsize", "210.5"},
      {"grinfo/1.0/", "qzGr", "vresolution", "100"},
      {"grinfo/1.0/", "qzGr", "hresolution", "200"},
      {"grinfo/1.0/", "qzGr", "screenreg", "True"},
      {"grinfo/1.0/", "qzGr", "nrinksoriginal", "3"},
      {"wendrax/1.0/", "qzWendrax", "id", "WX-9"},
      {"digfilmversion/1.0/", "qzDigFilm", "version", "101"},
      {"prodfile/1.0/", "qzPrF", "DerivedFrom/stRef:instanceID", "file:///d/a%20b%3Ac.tif"},
      {"prodfile/1.0/", "qzPrF", "DerivedFrom/stRef:renditionClass", "default"},
      {nullptr, "xmp", "CreateDate", "2020-01-02T03:04:05+02:00"},
      {nullptr, "xmp", "CreatorTool", "exempi"},
  };
  for (const Edit& e : edits) {
    std::string ns = e.path ? "-n " + Quote(kBase + e.path) + " " + e.prefix + " " : "";
    Shell("exempi " + ns + "-s " + Quote(std::string(e.prefix) + ":" + e.prop) + " -v " +
              Quote(e.value) + " -w " + Quote(jpeg),
          &status);
    ASSERT_EQ(status, 0) << e.prop;
  }
  std::string dump = Shell("exempi -x " + Quote(jpeg), &status);
  ASSERT_EQ(status, 0);
  // The dump is held in memory, so the files are no longer needed.
  fs::remove_all(dir);
  size_t start = dump.find("<x:xmpmeta");
  ASSERT_NE(start, std::string::npos) << dump;
  const std::string packet = dump.substr(start);

  XMPHandle* h = api_.Create(packet.c_str(), 10, 0, "bob", "dom", "file:///x");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(api_.HasTextOrigin(h), 1);
  XMPInfo* info = api_.GetInfo3(h);
  ASSERT_NE(info, nullptr);
  // The base document's instanceID is percent-decoded: %20 becomes a space and %3A a colon.
  EXPECT_EQ(info->baseDoc.instanceID, "file:///d/a b:c.tif");
  EXPECT_EQ(info->baseDoc.renditionClass, "default");
  EXPECT_EQ(info->dimDatDigFilm.units, "mm");
  EXPECT_EQ(info->dimDatDigFilm.vsize, 297);
  EXPECT_EQ(info->dimDatDigFilm.hsize, 210.5);
  EXPECT_EQ(info->dimDatDigFilm.vresolution, 100);
  EXPECT_EQ(info->dimDatDigFilm.hresolution, 200);
  EXPECT_TRUE(info->dimDatDigFilm.filmFieldsAbsent);
  EXPECT_EQ(info->dimDatDigFilm.nrInksOriginal, 3);
  EXPECT_TRUE(info->screenReg);
  EXPECT_EQ(info->wendrax, "WX-9");
  EXPECT_EQ(info->digitalFilmVersion, 101);                  // no version 100 for a packet
  // The +02:00 offset is removed, so 03:04:05 local reads as 01:04:05 in UTC.
  EXPECT_EQ(info->docData.CreateDate, "01/02/20 01:04:05");  // +02:00 applied
  EXPECT_EQ(info->docData.CreatorTool, "exempi");
  EXPECT_EQ(info->createInfo.owner, "bob");
  api_.FreeInfo(info);

  // The same setters over the tool's packet.
  api_.SetSize(h, 100, 50);
  // Type 1 with this name gives "pantone". 0xFF in the lowest byte gives r 1.0, and an opacity
  // argument of 0 gives attribute "normal".
  api_.SetDigitalColor(h, "Spot", 0xFF, 0, 5, 1);
  // Replace mode sets the CreateDate too, now with Z, so it reads 03:04:05.
  api_.SetDescription2(h, "d", 0, "t", "2020-01-02T03:04:05.0Z", "2020-01-02T03:04:05.0Z");
  info = api_.GetInfo3(h);
  EXPECT_EQ(info->dimDatDigFilm.hsize, 100);
  EXPECT_EQ(info->dimDatDigFilm.vsize, 50);
  EXPECT_EQ(info->dimDatDigFilm.vresolution, 100);  // kept
  ASSERT_EQ(info->inksDigFilm.size(), 1u);
  EXPECT_EQ(info->inksDigFilm[0].type, "pantone");
  EXPECT_EQ(info->inksDigFilm[0].r, 1);
  EXPECT_EQ(info->inksDigFilm[0].attribute, "normal");
  EXPECT_EQ(info->inksDigFilm[0].opacity, 0);
  EXPECT_EQ(info->docData.Description, "d");
  EXPECT_EQ(info->docData.CreateDate, "01/02/20 03:04:05");
  api_.FreeInfo(info);
  api_.Delete(h);
}

// Each entry point accepts a null handle: getters return 0 or null, and setters, FreeInfo and
// Delete do nothing.
TEST_F(FlatTest, NullHandlesAndInfos) {
  EXPECT_EQ(api_.HasTextOrigin(nullptr), 0);
  EXPECT_EQ(api_.GetInfo2(nullptr), nullptr);
  EXPECT_EQ(api_.GetInfo3(nullptr), nullptr);
  EXPECT_EQ(api_.GetString(nullptr, nullptr, 0), 0);
  api_.SetSize(nullptr, 1, 1);
  api_.SetResolution(nullptr, 1, 1, 1);
  api_.SetColor(nullptr, "x", 0, 0, 0, 0);
  api_.SetDigitalColor(nullptr, "x", 0, 0, 0, 0);
  api_.SetDescription(nullptr, "x", 0, "t");
  api_.SetDescription2(nullptr, "x", 0, "t", "", "");
  api_.FreeInfo(nullptr);
  api_.Delete(nullptr);
  // Null texts read as empty.
  XMPHandle* h = api_.Create("", 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // A null ink name is read like an empty one, which with type 9 gives "pantone".
  api_.SetDigitalColor(h, nullptr, 0, 0, 0, 9);
  api_.SetDescription(h, nullptr, 1, nullptr);
  XMPInfo* info = api_.GetInfo3(h);
  EXPECT_EQ(info->createInfo.owner, "");
  ASSERT_EQ(info->inksDigFilm.size(), 1u);
  EXPECT_EQ(info->inksDigFilm[0].type, "pantone");
  api_.FreeInfo(info);
  api_.Delete(h);
}

TEST_F(FlatTest, GetStringSizes) {
  XMPHandle* h = api_.Create(nullptr, 0, 0, "", "", "");
  const int needed = api_.GetString(h, nullptr, 0);
  ASSERT_GT(needed, 1);
  std::string buf(static_cast<size_t>(needed), 'x');
  // A buffer one byte short gets nothing written, yet the needed size is still returned.
  EXPECT_EQ(api_.GetString(h, buf.data(), needed - 1), needed);
  EXPECT_EQ(buf, std::string(static_cast<size_t>(needed), 'x'));  // untouched
  EXPECT_EQ(api_.GetString(h, buf.data(), needed), needed);
  EXPECT_EQ(buf.back(), '\0');
  EXPECT_EQ(buf.rfind("<x:xmpmeta", 0), 0u);
  // A fresh handle writes its version 100 into the packet itself.
  EXPECT_NE(buf.find("<qzDigFilm:version>100</qzDigFilm:version>"), std::string::npos);
  api_.Delete(h);
}

TEST_F(FlatTest, DigitalColorTypeRule) {
  // The expected type depends on both name and number. Black in any case with 7 or -1, and "Spot"
  // with 0, give "process". "Spot" with 7 and "Cyan" with 2 give "designer". Names starting with a
  // digit, a space or a byte of 128 or more, and the empty name, give "pantone".
  struct Case {
    const char* name;
    int type;
    const char* want;
  } cases[] = {
      {"black", 7, "process"},
      {"BLACK", -1, "process"},
      {"Spot", 7, "designer"},
      {"1 red", 7, "pantone"},
      {"", 7, "pantone"},
      {" x", 3, "pantone"},
      {"\xC3\xA9t\xC3\xA9", 7, "pantone"},  // a first byte of 128 or more
      {"Cyan", 2, "designer"},
      {"Spot", 0, "process"},
  };
  XMPHandle* h = api_.Create(nullptr, 0, 0, "", "", "");
  for (const Case& c : cases) {
    api_.SetDigitalColor(h, c.name, 0, 0, 0, c.type);
    XMPInfo* info = api_.GetInfo3(h);
    ASSERT_EQ(info->inksDigFilm.size(), 1u);
    EXPECT_EQ(info->inksDigFilm[0].type, c.want) << c.name << " " << c.type;
    api_.FreeInfo(info);
  }
  api_.Delete(h);
}

TEST_F(FlatTest, SetColorCoverage) {
  XMPHandle* h = api_.Create(nullptr, 0, 0, "", "", "");
  // Coverage 0.25 of an area of 400 gives pct 25 and mm2 100. 0xFF in the second byte gives g 1.
  api_.SetColor(h, "magenta", 0x0000FF00, 1, 0.25, 400);
  std::string xml = Packet(h);
  EXPECT_NE(xml.find("<qzInkCov:pct>25.</qzInkCov:pct>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<qzInkCov:mm2>100.</qzInkCov:mm2>"), std::string::npos);
  EXPECT_NE(xml.find("<qzInk:type>process</qzInk:type>"), std::string::npos);
  EXPECT_NE(xml.find("<qzInk:g>1.</qzInk:g>"), std::string::npos);
  EXPECT_NE(xml.find("<qzInk:attribute>opaque</qzInk:attribute>"), std::string::npos);
  // A negative coverage keeps what was read.
  api_.SetColor(h, "Spot", 0, 0, -1, 400);
  xml = Packet(h);
  EXPECT_NE(xml.find("<qzInkCov:pct>25.</qzInkCov:pct>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<qzInk:type>process</qzInk:type>"), std::string::npos);  // kept
  EXPECT_NE(xml.find("<qzInk:name>Spot</qzInk:name>"), std::string::npos);
  api_.Delete(h);
}

TEST_F(FlatTest, RecodingOfTexts) {
  // instanceID decodes only valid %XX pairs, so "%zz" and the short "%4" stay as written. The used
  // file's %E9 decodes to one byte, and %00 ends the text. The dates have a fraction, an
  // unparseable value and missing seconds.
  const std::string packet = PacketWith(
      "<qzPrF:DerivedFrom "
      "rdf:parseType=\"Resource\"><stRef:instanceID>a%3Ab%20c%2Fab%zz%4</stRef:instanceID>"
      "<stRef:renditionClass>r%20c</stRef:renditionClass></qzPrF:DerivedFrom>"
      "<qzUsedFL:files><rdf:Seq><rdf:li "
      "rdf:parseType=\"Resource\"><qzUsedF:instanceID>x%E9y%00z</qzUsedF:instanceID>"
      "<qzUsedF:renditionClass>r</qzUsedF:renditionClass></rdf:li></rdf:Seq></qzUsedFL:files>"
      "<xmp:CreateDate>2020-01-02T03:04:05.25-01:30</xmp:CreateDate>"
      "<xmp:ModifyDate>not a date</xmp:ModifyDate>"
      "<xmp:MetadataDate>2020-01-02T03:04Z</xmp:MetadataDate>");
  XMPHandle* h = api_.Create(packet.c_str(), 0, 0, "", "", "");
  XMPInfo* info3 = api_.GetInfo3(h);
  EXPECT_EQ(info3->baseDoc.instanceID, "a:b c/ab%zz%4");
  EXPECT_EQ(info3->baseDoc.renditionClass, "r%20c");  // converted only, never decoded
  ASSERT_EQ(info3->usedRefs.size(), 1u);
  EXPECT_EQ(info3->usedRefs[0].instanceID, "x\xE9y");  // UTF-8 as decoded; a NUL ends it
  // The -01:30 offset is added back, so 03:04:05 becomes 04:34:05 in UTC; the .25 fraction is
  // dropped.
  EXPECT_EQ(info3->docData.CreateDate, "01/02/20 04:34:05");
  // Text that is not a date is passed through unchanged.
  EXPECT_EQ(info3->docData.ModifyDate, "not a date");
  EXPECT_EQ(info3->docData.MetadataDate, "01/02/20 03:04:00");  // seconds left out
  XMPInfo* info2 = api_.GetInfo2(h);
  EXPECT_EQ(info2->usedRefs[0].instanceID, "x\xC3\xA9y");  // the stray byte read as Windows-1252
  EXPECT_EQ(info2->baseDoc.instanceID, "a:b c/ab%zz%4");
  api_.FreeInfo(info3);
  api_.FreeInfo(info2);
  api_.Delete(h);
}

TEST_F(FlatTest, RangeExpandsAndBadRangeLeavesNoSnapshot) {
  auto withRange = [](const std::string& id) {
    return PacketWith(
        "<qzExtFL2:files><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><qzExtF:instanceID>" + id +
        "</qzExtF:instanceID><qzExtF:renditionClass>r</qzExtF:renditionClass>"
        "<qzExtF:pagenr>0</qzExtF:pagenr><qzExtF:type>image</qzExtF:type>"
        "<qzExtF:count>3</qzExtF:count></rdf:li></rdf:Bag></qzExtFL2:files>");
  };
  // The "*" is replaced by each number from 001 to 003, kept at width 3. Each expanded entry has
  // count 1 although the stored count is 3.
  std::string good = withRange("files:///d/job_*.tif#001-003");
  XMPHandle* h = api_.Create(good.c_str(), 0, 0, "", "", "");
  XMPInfo* info = api_.GetInfo3(h);
  ASSERT_EQ(info->extRefs.size(), 3u);
  EXPECT_EQ(info->extRefs[0].instanceID, "file:///d/job_001.tif");
  EXPECT_EQ(info->extRefs[2].instanceID, "file:///d/job_003.tif");
  EXPECT_EQ(info->extRefs[1].count, 1);
  api_.FreeInfo(info);
  api_.Delete(h);

  // A range with no end makes both snapshot calls throw logic_error "bad extref" rather than
  // return null.
  std::string bad = withRange("files:///d/job_*.tif#001");
  h = api_.Create(bad.c_str(), 0, 0, "", "", "");
  try {
    api_.GetInfo3(h);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "bad extref");
  }
  EXPECT_THROW(api_.GetInfo2(h), std::logic_error);
  // The handle is still usable.
  api_.SetSize(h, 1, 2);
  EXPECT_GT(api_.GetString(h, nullptr, 0), 1);
  api_.Delete(h);
}

TEST_F(FlatTest, RejectedPacketStillGivesAHandle) {
  // Text the toolkit rejects still gives a handle that reports a text origin, with version 0.
  XMPHandle* h = api_.Create("<x:xmpmeta", 0, 0, "", "", "");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(api_.HasTextOrigin(h), 1);
  XMPInfo* info = api_.GetInfo3(h);
  EXPECT_EQ(info->digitalFilmVersion, 0);  // no version 100 on this path
  api_.FreeInfo(info);
  api_.Delete(h);
}

TEST_F(FlatTest, ResolutionWritesFilmFieldsAndKeepsStoredOnes) {
  // Stored resolution and size, but no units: the setters must not
  // overwrite what they do not change.
  const std::string packet = PacketWith(
      "<qzGr:vsize>10.</qzGr:vsize><qzGr:hsize>20.</qzGr:hsize>"
      "<qzGr:vresolution>300.</qzGr:vresolution><qzGr:hresolution>600.</qzGr:hresolution>"
      "<qzGr:vdist>2.</qzGr:vdist>");
  // The vdist field alone does not make the film fields count as present.
  XMPHandle* h = api_.Create(packet.c_str(), 0, 0, "", "", "");
  // SetSize changes only the sizes; the stored resolutions stay and the film fields are still
  // absent.
  api_.SetSize(h, 30, 40);
  XMPInfo* info = api_.GetInfo3(h);
  EXPECT_EQ(info->dimDatDigFilm.hsize, 30);
  EXPECT_EQ(info->dimDatDigFilm.vsize, 40);
  EXPECT_EQ(info->dimDatDigFilm.vresolution, 300);
  EXPECT_EQ(info->dimDatDigFilm.hresolution, 600);
  EXPECT_TRUE(info->dimDatDigFilm.filmFieldsAbsent);
  api_.FreeInfo(info);

  // Writes both resolutions and the ink count 2, plus the full set of film fields. The stored
  // vdist 2 is kept and the rest get their defaults.
  api_.SetResolution(h, 1200, 2400, 2);
  std::string xml = Packet(h);
  EXPECT_NE(xml.find("<qzGr:vdist>2.</qzGr:vdist>"), std::string::npos) << xml;  // kept
  EXPECT_NE(xml.find("<qzGr:hdist>1.</qzGr:hdist>"), std::string::npos);
  EXPECT_NE(xml.find("<qzGr:vscale>1.</qzGr:vscale>"), std::string::npos);
  EXPECT_NE(xml.find("<qzGr:hscale>1.</qzGr:hscale>"), std::string::npos);
  EXPECT_NE(xml.find("<qzGr:reverse>False</qzGr:reverse>"), std::string::npos);
  EXPECT_NE(xml.find("<qzGr:scanlinedirection>0</qzGr:scanlinedirection>"), std::string::npos);
  info = api_.GetInfo3(h);
  EXPECT_FALSE(info->dimDatDigFilm.filmFieldsAbsent);
  EXPECT_EQ(info->dimDatDigFilm.hresolution, 1200);
  EXPECT_EQ(info->dimDatDigFilm.vresolution, 2400);
  EXPECT_EQ(info->dimDatDigFilm.hsize, 30);
  EXPECT_EQ(info->dimDatDigFilm.nrInksOriginal, 2);
  api_.FreeInfo(info);
  api_.Delete(h);
}

TEST_F(FlatTest, SetDescriptionModes) {
  XMPHandle* h = api_.Create(nullptr, 0, 0, "", "", "");
  // Mode 1 appends, putting "\n" only between a non-empty description and the new text. It sets
  // ModifyDate to the current time but leaves CreateDate empty.
  api_.SetDescription(h, "one", 1, "tool");  // append to nothing: no "\n"
  api_.SetDescription(h, "two", 1, "tool");
  XMPInfo* info = api_.GetInfo3(h);
  EXPECT_EQ(info->docData.Description, "one\ntwo");
  EXPECT_EQ(info->docData.CreateDate, "");  // only replace mode sets it
  EXPECT_TRUE(MatchesLocalDateTime(info->docData.ModifyDate)) << info->docData.ModifyDate;
  api_.FreeInfo(info);
  // Mode 0 replaces the description and sets CreateDate to the current time.
  api_.SetDescription(h, "three", 0, "tool");
  info = api_.GetInfo3(h);
  EXPECT_EQ(info->docData.Description, "three");
  EXPECT_TRUE(MatchesLocalDateTime(info->docData.CreateDate)) << info->docData.CreateDate;
  api_.FreeInfo(info);
  api_.Delete(h);
}
