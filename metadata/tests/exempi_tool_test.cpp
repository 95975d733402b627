// Packets checked against a tool nobody here wrote: exempi's command-line
// tool reads what Merinth writes, and Merinth reads what the tool writes
// (into a JPEG made by ImageMagick, dumped again by the tool).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "metadata/merinth.h"

namespace fs = std::filesystem;

namespace {

// status stays -1 when the pipe cannot be opened or the command does not exit normally.
struct CommandResult {
  int status = -1;
  std::string out;
};

// Runs the command through the shell with stderr discarded and collects all of stdout until EOF.
// The exit code comes from pclose; a command ended by a signal reports -1.
CommandResult Shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool HaveTool(const char* name) {
  // The builtin command -v exits 0 only when the shell can find the name.
  return Shell(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// Single quotes make the shell pass spaces, colons, brackets and slashes in paths and property
// names as one word.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class ExempiToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole test when the tool is absent. dir_ then stays empty, so TearDown removes
    // nothing.
    if (!HaveTool("exempi")) GTEST_SKIP() << "the exempi tool is not installed";
    // mkdtemp replaces the XXXXXX in this array in place, so the array must be writable and holds
    // the new path afterwards.
    char pattern[] = "/tmp/merinth_exempi_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (fs::path(dir_) / name).string();
    // Binary mode writes the packet bytes exactly as produced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The tool's value of one property of a packet file.
  std::string ToolGet(const std::string& file, const std::string& prop) {
    // A nonzero status is recorded as a failure that names the property, and the trimmed output is
    // still returned.
    CommandResult r = Shell("exempi -X -g " + Quote(prop) + " " + Quote(file));
    EXPECT_EQ(r.status, 0) << prop;
    return Trim(r.out);
  }

  std::string dir_;
};

}  // namespace

// Sets values of many kinds and checks the tool's text for each. Booleans read as "True". Whole
// floats keep the trailing dot ("210."), and fractions below 1 lose the leading zero (".5"). units
// reads "mm" although never set, as written by the film setter. Description and job name are
// reached through array indexes and a struct path.
TEST_F(ExempiToolTest, ToolReadsWhatMerinthWrites) {
  Merinth doc;
  ASSERT_TRUE(doc.SetNrPages(7));
  ASSERT_TRUE(doc.SetScreenReg(true));
  ASSERT_TRUE(doc.SetWendrax("WX-1"));
  ASSERT_TRUE(doc.SetPDFNativeVersion(4));
  ASSERT_TRUE(doc.SetPDFNativeTovarelVersion("2.1"));
  MerDimDatDigFilm film;
  film.hsize = 210;
  film.vsize = 297.5;
  film.hresolution = 2400;
  film.vresolution = 0.5;
  ASSERT_TRUE(doc.SetDimDatDigFilm(film));
  MerDocData data;
  data.CreatorTool = "Velqor test";
  data.Description = "a description";
  data.ModifyDate = "2020-01-02T03:04:05Z";
  ASSERT_TRUE(doc.SetDocumentData(data));
  MerJobData job;
  job.name = "job name";
  job.orderid = "O-9";
  ASSERT_TRUE(doc.SetJobData(job));
  MerColorSpace space;
  space.colorprofloc = "QZEmbedded";
  space.colorprofdesc = "profile";
  ASSERT_TRUE(doc.SetColorSpace(space));

  // The same checks run on the bare element and on the wrapped packet with 64 characters of
  // padding, so the tool must accept both forms.
  for (bool wrapped : {false, true}) {
    std::string file = Write(wrapped ? "wrapped.xmp" : "bare.xmp",
                             wrapped ? doc.GetXMLPacket(false, 64) : doc.GetXML());
    CommandResult dump = Shell("exempi -X -x " + Quote(file));
    ASSERT_EQ(dump.status, 0);
    EXPECT_NE(dump.out.find("<qzGr:nrpages>7</qzGr:nrpages>"), std::string::npos) << dump.out;

    EXPECT_EQ(ToolGet(file, "qzGr:nrpages"), "7");
    EXPECT_EQ(ToolGet(file, "qzGr:screenreg"), "True");
    EXPECT_EQ(ToolGet(file, "qzGr:hsize"), "210.");
    EXPECT_EQ(ToolGet(file, "qzGr:vsize"), "297.5");
    EXPECT_EQ(ToolGet(file, "qzGr:vresolution"), ".5");
    EXPECT_EQ(ToolGet(file, "qzGr:units"), "mm");
    EXPECT_EQ(ToolGet(file, "qzWendrax:id"), "WX-1");
    EXPECT_EQ(ToolGet(file, "qzPDFNat:version"), "4");
    EXPECT_EQ(ToolGet(file, "qzPDFNat:tovarelversion"), "2.1");
    EXPECT_EQ(ToolGet(file, "xmp:CreatorTool"), "Velqor test");
    EXPECT_EQ(ToolGet(file, "xmp:ModifyDate"), "2020-01-02T03:04:05Z");
    EXPECT_EQ(ToolGet(file, "dc:description[1]"), "a description");
    EXPECT_EQ(ToolGet(file, "xmpBJ:JobRef[1]/stLoc:name"), "job name");
    EXPECT_EQ(ToolGet(file, "qzJob:orderid"), "O-9");
    EXPECT_EQ(ToolGet(file, "qzGr:colorprofloc"), "QZEmbedded");
  }
}

TEST_F(ExempiToolTest, MerinthReadsWhatTheToolWrites) {
  // The tool edits packets inside files. convert with -profile copies the seed packet into a small
  // JPEG that the edits below can write to.
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // The tool edits packets inside files; a JPEG carrying a small seed packet
  // gives it one to edit.
  Merinth seed;
  ASSERT_TRUE(seed.SetNrPages(1));
  std::string seedFile = Write("seed.xmp", seed.GetXMLPacket(false, 0));
  std::string jpeg = (fs::path(dir_) / "carrier.jpg").string();
  ASSERT_EQ(
      Shell("convert -size 2x2 xc:white -profile " + Quote(seedFile) + " " + Quote(jpeg)).status,
      0);

  // The edits use values in forms Merinth does not write itself: "50" with no dot, "1e3" and
  // "1000.". Each must still read back as a double.
  const std::string base = "http://ns.velqor.org/merinth/";
  struct Edit {
    const char* uri;
    const char* prefix;
    const char* prop;
    const char* value;
  } edits[] = {
      {"grinfo/1.0/", "qzGr", "nrpages", "12"},
      {"grinfo/1.0/", "qzGr", "trapped", "True"},
      {"grinfo/1.0/", "qzGr", "startlogpage", "5"},
      {"grinfo/1.0/", "qzGr", "units", "mm"},
      {"grinfo/1.0/", "qzGr", "vsize", "100.25"},
      {"grinfo/1.0/", "qzGr", "hsize", "50"},
      {"grinfo/1.0/", "qzGr", "vresolution", "1e3"},
      {"grinfo/1.0/", "qzGr", "hresolution", "1000."},
      {"wendrax/1.0/", "qzWendrax", "id", "from-tool"},
      {"pdfnatversion/1.0/", "qzPDFNat", "type", "native"},
      {nullptr, "xmp", "CreatorTool", "exempi"},
      {nullptr, "xmp", "BaseURL", "http://example.org/"},
  };
  for (const Edit& e : edits) {
    // Custom prefixes must be registered with -n and their namespace before -s can use them; the
    // xmp prefix has a null uri and needs none.
    std::string ns = e.uri ? "-n " + Quote(base + e.uri) + " " + e.prefix + " " : "";
    std::string cmd = "exempi " + ns + "-s " + Quote(std::string(e.prefix) + ":" + e.prop) +
                      " -v " + Quote(e.value) + " -w " + Quote(jpeg);
    ASSERT_EQ(Shell(cmd).status, 0) << cmd;
  }
  CommandResult dump = Shell("exempi -x " + Quote(jpeg));
  ASSERT_EQ(dump.status, 0);
  // The dump starts with one line naming the file, then the packet.
  size_t start = dump.out.find("<x:xmpmeta");
  ASSERT_NE(start, std::string::npos) << dump.out;

  Merinth doc;
  ASSERT_TRUE(doc.SetXML(dump.out.substr(start))) << doc.ErrStr();
  int pages = 0, start_page = 0;
  bool trapped = false;
  EXPECT_TRUE(doc.GetNrPages(pages));
  EXPECT_EQ(pages, 12);
  EXPECT_TRUE(doc.GetIsTrapped(trapped));
  EXPECT_TRUE(trapped);
  EXPECT_TRUE(doc.GetStartLogPage(start_page));
  EXPECT_EQ(start_page, 5);
  MerDimDatDigFilm film;
  EXPECT_TRUE(doc.GetDimDatDigFilm(film)) << doc.ErrStr();
  EXPECT_EQ(film.vsize, 100.25);
  EXPECT_EQ(film.hsize, 50);
  EXPECT_EQ(film.vresolution, 1000);
  EXPECT_EQ(film.hresolution, 1000);
  // No dist, scale or reverse field was edited in, so the film fields count as absent.
  EXPECT_TRUE(film.filmFieldsAbsent);
  std::string id, type;
  EXPECT_TRUE(doc.GetWendrax(id));
  EXPECT_EQ(id, "from-tool");
  EXPECT_TRUE(doc.GetPDFNativeType(type));
  EXPECT_EQ(type, "native");
  MerDocData data;
  EXPECT_TRUE(doc.GetDocumentData(data));
  EXPECT_EQ(data.CreatorTool, "exempi");
  EXPECT_EQ(data.BaseURL, "http://example.org/");
}

namespace {

// A small complete separation packet: one film ink named `ink`, its screen
// list, one used file and the page range 0..0 with ink 0.
std::string SeparationPacket(const std::string& ink) {
  // Builds one ink at index 0, a one-entry screen list, one used file and a page range 0..0 using
  // ink 0, then returns the bare packet.
  Merinth doc;
  MerDimDatDigFilm dims;
  dims.vsize = 100;
  dims.hsize = 50;
  EXPECT_TRUE(doc.SetDimDatDigFilm(dims));
  MerInkDigFilm film;
  film.name = ink;
  film.type = "process";
  film.opacity = 1;
  EXPECT_TRUE(doc.SetInksDigFilm({film}));
  EXPECT_TRUE(doc.SetColorSpace(MerColorSpace()));
  MerScreen screen;
  screen.gamma = "g " + ink;
  EXPECT_TRUE(doc.SetScreenContainer({{screen}}));
  EXPECT_TRUE(doc.SetUsedRefs({MerUsedRef("file:///" + ink + ".tif", "default")}));
  MerPagRange range;
  range.start = range.end = 0;
  range.inks = {0};
  EXPECT_TRUE(doc.SetPagRanges({range}));
  return doc.GetXML();
}

}  // namespace

// Merges three single-ink separations in order. Lists are joined in that order, so Black is the
// third ink and Magenta's screen list is the second.
TEST_F(ExempiToolTest, ToolReadsMergedSeparations) {
  const std::vector<std::string> seps = {SeparationPacket("Cyan"), SeparationPacket("Magenta"),
                                         SeparationPacket("Black")};
  for (int mode : {0, 1}) {
    Merinth doc;
    ASSERT_TRUE(doc.MergeXML(seps, mode)) << doc.ErrStr();
    const std::string file =
        Write("merged" + std::to_string(mode) + ".xmp", doc.GetXMLPacket(false, 0));
    EXPECT_EQ(ToolGet(file, "qzGr:inks[3]/qzInk:name"), "Black");
    EXPECT_EQ(ToolGet(file, "qzScreenC:screenContainer[2]/qzScreenL:screens[1]/qzScreen:gamma"),
              "g Magenta");
    EXPECT_EQ(ToolGet(file, "qzDigFilm:structure"), mode == 0 ? "Composite" : "Separated");
    // Mode 0 gives a composite: one page entry listing inks 0, 1 and 2, and no second entry.
    if (mode == 0) {
      EXPECT_EQ(ToolGet(file, "qzPagL:pagelist[1]/qzPag:inks[3]"), "2");
      // Uses Shell directly because ToolGet would fail on the nonzero status. A missing item
      // yields empty output.
      EXPECT_EQ(Trim(Shell("exempi -X -g 'qzPagL:pagelist[2]/qzPag:start' " + Quote(file)).out),
                "");
    } else {
      // Mode 1 gives a separated result: the third separation's page range and its ink are shifted
      // to index 2.
      EXPECT_EQ(ToolGet(file, "qzPagL:pagelist[3]/qzPag:start"), "2");
      EXPECT_EQ(ToolGet(file, "qzPagL:pagelist[3]/qzPag:end"), "2");
      EXPECT_EQ(ToolGet(file, "qzPagL:pagelist[3]/qzPag:inks[1]"), "2");
    }
  }
}

TEST_F(ExempiToolTest, ToolReadsMergedLists) {
  Merinth doc, other;
  MerFont font("Helvetica", "Type1", true);
  font.location = "embedded";
  font.fontfile = "a;Helv.pfb";
  ASSERT_TRUE(doc.SetFonts({font}));
  MerLay art;
  art.name = "Art";
  ASSERT_TRUE(other.SetLayers({art}));
  MerBarcode code;
  code.Type = "EAN13";
  code.Code = "4006381333931";
  code.hasMagnification = false;
  code.Narrow = 0.33;
  ASSERT_TRUE(other.SetBarcodes({code}));
  ASSERT_TRUE(other.SetCadFiles({MerExtRef("file:///cad/a.cf2", "default")}));
  MerFont times("Times", "Type1", false);
  ASSERT_TRUE(other.SetFonts({font, times}));
  MerRepeat die;
  die.type = "die";
  die.stationname = "S1";
  ASSERT_TRUE(doc.SetRepeats({die}));
  MerCadReg reg;
  reg.orgX = 1.25;
  ASSERT_TRUE(doc.SetCadReg(reg));
  ASSERT_TRUE(doc.SetTarquils({{"name", "value"}}));
  // Merges other's lists into doc. The fonts read back as Helvetica then Times: other's Helvetica,
  // identical to doc's, does not add a second entry.
  ASSERT_TRUE(doc.MergeXML(other.GetXML())) << doc.ErrStr();

  const std::string file = Write("lists.xmp", doc.GetXML());
  EXPECT_EQ(ToolGet(file, "qzFontL:fonts[1]/qzFont:protection"), "True");
  EXPECT_EQ(ToolGet(file, "qzFontL:fonts[2]/qzFont:name"), "Times");
  EXPECT_EQ(ToolGet(file, "qzLayL:layers[1]/qzLay:name"), "Art");
  EXPECT_EQ(ToolGet(file, "qzBarcL:barcodes[1]/qzBarc:Narrow"), ".33");
  // The barcode ratio was never set, yet the tool reads "1.", so a default is written.
  EXPECT_EQ(ToolGet(file, "qzBarcL:barcodes[1]/qzBarc:Ratio"), "1.");
  EXPECT_EQ(ToolGet(file, "qzCadL:files[1]/stRef:instanceID"), "file:///cad/a.cf2");
  EXPECT_EQ(ToolGet(file, "qzSrLayout:repeats[1]/qzSRRep:stationname"), "S1");
  EXPECT_EQ(ToolGet(file, "qzCadReg:orgX"), "1.25");
  EXPECT_EQ(ToolGet(file, "qzTqNameL:tarquils[1]/qzTqName:value"), "value");
}

TEST_F(ExempiToolTest, ToolReadsTheBaseValuesOfAnEarlierPacket) {
  // The first packet has only a film version and a description; the base
  // after it has neither, so the merged packet keeps the first one's.
  Merinth first;
  MerDigFilmVersion version;
  version.version = 7;
  version.type = "T";
  ASSERT_TRUE(first.SetDigitalFilmVersionDetailed(version));
  MerDocData data;
  data.Description = "two plates";
  ASSERT_TRUE(first.SetDocumentData(data));
  Merinth doc;
  ASSERT_TRUE(
      doc.MergeXML({first.GetXML(), SeparationPacket("Cyan"), SeparationPacket("Black")}, 1))
      << doc.ErrStr();
  // The document and film structure values come from the first packet. The film structure is
  // "Separated" for mode 1, and Black is the second ink because the first packet has none.
  const std::string file = Write("base.xmp", doc.GetXMLPacket(false, 0));
  EXPECT_EQ(ToolGet(file, "qzDigFilm:version"), "7");
  EXPECT_EQ(ToolGet(file, "qzDigFilm:type"), "T");
  EXPECT_EQ(ToolGet(file, "qzDigFilm:structure"), "Separated");
  EXPECT_EQ(ToolGet(file, "xmp:Description[1]"), "two plates");
  EXPECT_EQ(ToolGet(file, "qzGr:inks[2]/qzInk:name"), "Black");
}
