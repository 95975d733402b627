// The image-parameters reply over TIFF files that ImageMagick writes:
// geometry (trim boxes, second-image placement, side-by-side), channels and
// their pairing, the annotation section, and the CAD and style copies,
// which must come from the CAD folder only.
#include "service/image_params.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/request/image_request.h"

namespace fs = std::filesystem;

namespace {

class ImageParamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/velqor_params_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    fs::create_directories(top / "images");
    fs::create_directories(top / "cad");
    fs::create_directories(top / "web" / "PreviewImages");
    // 200 x 100 pixels at 10 dots per millimetre: 20 x 10 mm, one bit.
    Run("convert -size 200x100 xc:white -fill black -draw 'rectangle 10,10 50,50' "
        "-units PixelsPerCentimeter -density 100 -monochrome -compress Group4 " +
        (top / "images" / "plate.tif").string());
    // A CMYK separation set of 8-bit contones at 5 dots per millimetre
    // (40 x 20 mm), one file per ink.
    for (const char* ink : {"C", "M", "Y", "K"})
      Run("convert -size 200x100 xc:white -colorspace Gray -depth 8 -units PixelsPerCentimeter "
          "-density 50 -compress LZW " +
          (top / "images" / ("job_" + std::string(ink) + ".tif")).string());
    // A second plate of a set (10 x 5 mm), and in another folder a copy of
    // that name with another size, standing where the process's current
    // folder may be.
    fs::create_directories(top / "decoy");
    Run("convert -size 100x50 xc:white -units PixelsPerCentimeter -density 100 -monochrome "
        "-compress Group4 " +
        (top / "images" / "second.tif").string());
    Run("convert -size 300x300 xc:white -units PixelsPerCentimeter -density 100 -monochrome "
        "-compress Group4 " +
        (top / "decoy" / "second.tif").string());
    std::ofstream(top / "cad" / "job.xml") << "<cad/>";
    std::ofstream(top / "secret.xml") << "secret";
    fs::create_symlink(top / "secret.xml", top / "cad" / "link.xml");
  }
  static void TearDownTestSuite() { fs::remove_all(top); }
  static void Run(const std::string& command) {
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }

  ImageParamsTest()
      : pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        }) {
    pool.SetThreadsEnabled(false);
    paths.highresPath = AnsiToWide((top / "images").string() + "/");
    paths.annotationPath = AnsiToWide((top / "images").string() + "/");
    paths.cadPath = AnsiToWide((top / "cad").string() + "/");
    context.pool = &pool;
    context.previewPath = AnsiToWide((top / "web" / "PreviewImages").string());
    context.previewFolder = u"PreviewImages";
    context.httpPath = u"http://host/";
    context.cadPath = paths.cadPath;
  }

  std::string Reply(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return imageParamsReply(request, context);
  }

  static inline fs::path top;
  ImageFilePool pool;
  REQUEST_PATHS paths;
  IMAGE_PARAMS_CONTEXT context;
};

TEST_F(ImageParamsTest, WithoutAFileTheReplyDescribesAPointAt72Dpi) {
  EXPECT_EQ(
      "<status><value>0</value><parameters><imagetype>-1</imagetype>"
      "<resolutionx>2.8346456693</resolutionx><resolutiony>2.8346456693</resolutiony>"
      "<sizex>1</sizex><sizey>1</sizey></parameters></status>",
      Reply("dummy=1"));
  context.client = true;  // the client always has the annotation section
  std::string reply = Reply("dummy=1");
  EXPECT_NE(std::string::npos,
            reply.find("<annotations><path></path><exists>0</exists></annotations>"))
      << reply;
}

TEST_F(ImageParamsTest, GeometryOfAOneBitPlate) {
  std::string reply = Reply("file=plate.tif");
  EXPECT_NE(std::string::npos,
            reply.find("<imagetype>0</imagetype><resolutionx>10.0000000000</resolutionx>"
                       "<resolutiony>10.0000000000</resolutiony><sizex>20.000000</sizex>"
                       "<sizey>10.000000</sizey><fileminx>0.000000</fileminx>"
                       "<fileminy>0.000000</fileminy><filemaxx>20.000000</filemaxx>"
                       "<filemaxy>10.000000</filemaxy><channel><name>"))
      << reply;
  EXPECT_NE(std::string::npos,
            reply.find("<file>" + (top / "images" / "plate.tif").string() + "</file>"))
      << reply;
  EXPECT_EQ(std::string::npos, reply.find("<dmode>")) << reply;        // no second image
  EXPECT_EQ(std::string::npos, reply.find("<annotations>")) << reply;  // server class
  // Relative trim box: right and bottom edges given as distances.
  reply = Reply("file=plate.tif&ftbbrx=5&ftbbry=2&ftbrel=1");
  EXPECT_NE(std::string::npos,
            reply.find("<filemaxx>15.000000</filemaxx><filemaxy>8.000000</filemaxy>"))
      << reply;
  // Side by side without a second image: twice as wide, the file on the right.
  reply = Reply("file=plate.tif&rs=2");
  EXPECT_NE(std::string::npos, reply.find("<sizex>40.000000</sizex>")) << reply;
  EXPECT_NE(std::string::npos,
            reply.find("<fileminx>20.000000</fileminx><fileminy>0.000000</fileminy>"
                       "<filemaxx>40.000000</filemaxx>"))
      << reply;
  // "gifile" with "file": type 2 and no resolution.
  reply = Reply("file=plate.tif&gifile=x.gif");
  EXPECT_NE(std::string::npos,
            reply.find("<imagetype>2</imagetype><resolutionx>0.0000000000</resolutionx>"))
      << reply;
}

// Two versions of a job folder in the images folder, <name>0 and <name>1,
// each with plate.tif: version 0 the 20 mm plate alone, version 1 the
// 10 mm plate with its annotation file. Returns the images folder.
fs::path MakeTwoVersions(const fs::path& top, const std::string& name) {
  const fs::path images = top / "images";
  fs::create_directories(images / (name + "0"));
  fs::create_directories(images / (name + "1"));
  fs::copy_file(images / "plate.tif", images / (name + "0") / "plate.tif");   // 20 mm wide
  fs::copy_file(images / "second.tif", images / (name + "1") / "plate.tif");  // 10 mm wide
  std::ofstream(images / (name + "1") / "plate.xfdf") << "<xfdf/>";
  return images;
}

// The annotation flag is of the moment the plates are read in: a folder
// switched by a link between the look at the annotation file and the
// plate's selection (the plate opened, not yet recorded) reads the request
// again, so a reply never pairs one version's plate with the other
// version's annotation.
TEST_F(ImageParamsTest, TheAnnotationFlagIsOfThePlatesMoment) {
  const fs::path images = MakeTwoVersions(top, "ann");
  auto relink = [&](const char* target) {
    fs::create_directory_symlink(target, images / "ann.new");
    fs::rename(images / "ann.new", images / "ann");
  };
  relink("ann0");
  bool switched = false;
  pool.SetOpenedHook([&](const std::string&) {
    if (!std::exchange(switched, true)) relink("ann1");
  });
  context.client = true;
  const std::string reply = Reply("file=ann/plate.tif");
  pool.SetOpenedHook(nullptr);
  context.client = false;
  EXPECT_TRUE(switched);
  EXPECT_NE(std::string::npos, reply.find("ann/plate.xfdf</path>")) << reply;
  // The state that stood: the narrow plate with its annotation.
  EXPECT_NE(std::string::npos, reply.find("<sizex>10.000000</sizex>")) << reply;
  EXPECT_NE(std::string::npos, reply.find("<exists>1</exists>")) << reply;
}

// A folder switched after the plate's selection (while the plates are
// read, every time the request reads) is of a later moment: the client's
// reply is that of the moment of its selection, plate and annotation flag
// of one version, not "changed while it was read" after every reading.
TEST_F(ImageParamsTest, AFolderSwitchedAfterTheLastSelectionIsOfALaterMoment) {
  const fs::path images = MakeTwoVersions(top, "later");
  bool toOne = true;
  auto relink = [&] {
    fs::create_directory_symlink(toOne ? "later1" : "later0", images / "later.new");
    fs::rename(images / "later.new", images / "later");
    toOne = !toOne;
  };
  relink();  // later1 first
  int selections = 0;
  pool.SetSelectHook([&](const std::string&) {
    ++selections;
    relink();
  });
  context.client = true;
  const std::string reply = Reply("file=later/plate.tif");
  pool.SetSelectHook(nullptr);
  context.client = false;
  EXPECT_GE(selections, 1);
  EXPECT_NE(std::string::npos, reply.find("<status><value>0</value>")) << reply;
  // The first reading's moment: the narrow plate with its annotation.
  EXPECT_NE(std::string::npos, reply.find("<sizex>10.000000</sizex>")) << reply;
  EXPECT_NE(std::string::npos, reply.find("<exists>1</exists>")) << reply;
}

TEST_F(ImageParamsTest, SecondImagePlacementAndChannelPairing) {
  // The second image 10 mm left of the main one: the main image moves right.
  std::string reply = Reply("file=plate.tif&diff=plate.tif&dox=-10");
  EXPECT_NE(std::string::npos, reply.find("<sizex>30.000000</sizex>")) << reply;
  EXPECT_NE(std::string::npos,
            reply.find("<fileminx>10.000000</fileminx><fileminy>0.000000</fileminy>"
                       "<filemaxx>30.000000</filemaxx>"))
      << reply;
  EXPECT_NE(std::string::npos,
            reply.find("<diffminx>0.000000</diffminx><diffminy>0.000000</diffminy>"
                       "<diffmaxx>20.000000</diffmaxx>"))
      << reply;
  // The same ink in both: paired (2 and 3).
  EXPECT_NE(std::string::npos, reply.find("<dmode>2</dmode>")) << reply;
  EXPECT_NE(std::string::npos, reply.find("<dmode>3</dmode>")) << reply;
  // A CMYK second image at another resolution: its resolution is reported;
  // its black pairs with the plate's channel when that is black, the other
  // inks stay unpaired.
  reply = Reply("file=plate.tif&diff=job_C.tif");
  EXPECT_NE(std::string::npos,
            reply.find("<diffresx>5.0000000000</diffresx><diffresy>5.0000000000</diffresy>"))
      << reply;
  EXPECT_NE(std::string::npos, reply.find("job_M.tif</file>")) << reply;
  std::smatch found;
  int unpaired = 0;
  std::string rest = reply;
  while (std::regex_search(rest, found, std::regex("<dmode>1</dmode>"))) {
    ++unpaired;
    rest = found.suffix();
  }
  EXPECT_GE(unpaired, 3) << reply;
  // The client in press mode never reports the difference section.
  context.client = true;
  context.tavero = true;
  reply = Reply("file=plate.tif&diff=job_C.tif");
  EXPECT_EQ(std::string::npos, reply.find("<dmode>")) << reply;
  EXPECT_EQ(std::string::npos, reply.find("<diffminx>")) << reply;
}

// Every relative name of a set's list is taken from HighresPath, the second
// as well as the first, even when the current folder holds a file of that
// name; absolute names stay as given.
TEST_F(ImageParamsTest, EveryRelativeNameOfASetComesFromTheImageFolder) {
  CURRENT_FOLDER decoyFolder((top / "decoy").string());
  const std::string images = (top / "images").string() + "/";
  struct Case {
    std::string request;
    std::vector<std::string> files;  // the channels' files, in order
  };
  const Case cases[] = {
      {"file=plate.tif%7Csecond.tif", {images + "plate.tif", images + "second.tif"}},
      {"file=" + images + "plate.tif%7Csecond.tif", {images + "plate.tif", images + "second.tif"}},
      {"file=plate.tif%7C" + images + "second.tif", {images + "plate.tif", images + "second.tif"}},
      {"file=plate.tif&diff=plate.tif%7Csecond.tif",
       {images + "plate.tif", images + "plate.tif", images + "second.tif"}},
  };
  for (const Case& c : cases) {
    std::string reply = Reply(c.request);
    std::vector<std::string> files;
    std::smatch found;
    for (std::string rest = reply;
         std::regex_search(rest, found, std::regex("<file>([^<]*)</file>")); rest = found.suffix())
      files.push_back(found[1]);
    EXPECT_EQ(files, c.files) << c.request << ": " << reply;
    // The decoy (30 x 30 mm) never widens the set: 20 mm wide.
    EXPECT_NE(std::string::npos, reply.find("<sizex>20.000000</sizex>")) << reply;
  }
}

TEST_F(ImageParamsTest, CadAndStyleCopiesComeFromTheCadFolderOnly) {
  std::string reply = Reply("file=plate.tif&cad=job.xml&style=job.xml");
  std::smatch url;
  ASSERT_TRUE(std::regex_search(
      reply, url,
      std::regex(
          "<cad><data>http://host/PreviewImages/(C[0-9]+-[0-9]{9}-[0-9a-f]+\\.xml)</data>"
          "<style>http://host/PreviewImages/(S[0-9]+-[0-9]{9}-[0-9a-f]+\\.xml)</style></cad>")))
      << reply;
  fs::path copy = top / "web" / "PreviewImages" / url[1].str();
  std::ifstream in(copy);
  EXPECT_EQ("<cad/>", std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_TRUE(fs::exists(top / "web" / "PreviewImages" / url[2].str()));

  const std::string refused =
      "<status><value>-1</value><message>Cannot retrieve image parameters because: Access to ";
  for (std::string value : {std::string("../secret.xml"), (top / "secret.xml").string(),
                            std::string("link.xml"), std::string("sub/../../secret.xml")}) {
    size_t before = std::distance(fs::directory_iterator(top / "web" / "PreviewImages"),
                                  fs::directory_iterator());
    reply = Reply("file=plate.tif&cad=" + value);
    EXPECT_EQ(0u, reply.rfind(refused, 0)) << value << ": " << reply;
    reply = Reply("file=plate.tif&cad=job.xml&style=" + value);
    EXPECT_EQ(0u, reply.rfind(refused, 0)) << value << ": " << reply;
    size_t after = std::distance(fs::directory_iterator(top / "web" / "PreviewImages"),
                                 fs::directory_iterator());
    EXPECT_LE(after, before + 1) << value;  // at most the CAD copy made before the style failed
  }
  reply = Reply("file=plate.tif&cad=missing.xml");
  // The system's reason follows.
  EXPECT_NE(std::string::npos,
            reply.find("because: Failed to copy file: No such file or directory</message>"))
      << reply;
}

TEST_F(ImageParamsTest, ErrorsBecomeTheEscapedErrorReply) {
  std::string reply = Reply("file=missing<&>.tif");
  EXPECT_EQ(0u, reply.rfind("<status><value>-1</value><message>Cannot retrieve image parameters "
                            "because: ",
                            0))
      << reply;
  EXPECT_EQ(std::string::npos, reply.find("<&>")) << reply;
}

// Whether an XML parser (expat, UTF-8) takes the whole reply.
bool Parses(const std::string& reply, std::string* why) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, reply.data(), int(reply.size()), 1) == XML_STATUS_OK;
  if (!ok) *why = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

// Plates whose names hold characters XML 1.0 cannot carry (controls other
// than tab, LF and CR; U+FFFE and U+FFFF): the success reply, which names
// the plate in <file>, and the error reply of a missing plate of that name
// both parse, with U+FFFD in the character's place.
TEST_F(ImageParamsTest, EveryReplyParsesWhateverTheNameHolds) {
  const std::u16string odd[] = {u"\u0001", u"\u001f", u"\ufffe", u"\uffff", u"\ufffd"};
  for (const std::u16string& character : odd) {
    const std::string name = "odd" + WideToAnsi((u"_" + character + u"_").c_str()) + ".tif";
    SCOPED_TRACE(unsigned(character[0]));
    fs::copy_file(top / "images" / "plate.tif", top / "images" / name,
                  fs::copy_options::overwrite_existing);
    for (const std::string& file : {name, "gone" + name}) {
      const std::string reply = Reply("file=" + file);
      EXPECT_EQ(file == name, reply.rfind("<status><value>0</value>", 0) == 0) << reply;
      std::string why;
      EXPECT_TRUE(Parses(reply, &why)) << why << ": " << reply;
      EXPECT_NE(reply.find("_&#65533;_"), std::string::npos) << reply;
    }
  }
}

}  // namespace
