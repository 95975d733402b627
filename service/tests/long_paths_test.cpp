// Plates at long paths: a plate of every format (TIFF and EPS from
// ImageMagick and libtiff's tiff2ps, a separation family alone and with
// itself as the diff image, DCS 1.0 and 2.0 masters with four tiff2ps plate
// files, the DCS 2.0 plates named by 255-byte names, ZRL and QV from the
// stand-ins' writers) copied into folders
// whose longest file path is 300, 1,000 and 4,095 bytes long (the system's
// limit), in ASCII folder names and in UTF-8 ones, answers GetImageParams
// and the client's GetPreviewData as the same plate at a short path does.
// Outputs too: a preview file written to a path of 4,088 bytes (makeJPEG's
// way; the temporary name the file is written under adds 7 bytes) and a ZRL
// export into a folder of more than 1,000 bytes. A job file of four
// separations (made by the job reader's fixture builder) is read so too,
// with VrkSup set in the module's ini file as its format needs, and its
// GetImageParams reply at a 4,000-byte path too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "pressjob/view/tests/vork_fixture.h"
#include "service/analysis/zrl_export.h"
#include "service/drivers/driver_registry.h"
#include "service/image_params.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"
#include "service/tests/service_test_support.h"
#include "service/tests/small_plates_support.h"

namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// One plate of the table: the file a request names, and the files beside it
// that make it up (the DCS master's plate files); withDiff asks for the
// file with itself as the diff image.
struct Plate {
  const char* kind;
  std::string file;
  std::vector<std::string> more;
  bool withDiff = false;
};

// A 255-byte plate file name (Linux's longest) ending in ".<ink>".
std::string LongName(char ink) { return std::string(253, 'p') + "." + ink; }

class NoLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

class LongPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TEST_FOLDER;
    const std::string src = *folder / "src/";
    fs::create_directories(src);
    // A 40 x 24 grey picture with a dark diagonal at 100 dpi.
    haveTools =
        Shell(
            "convert -size 40x24 gradient:white-gray60 -fill black -draw 'line 0,0 39,23' "
            "-colorspace Gray -depth 8 -units PixelsPerInch -density 100 -compress none " +
            src + "grey.tif") &&
        Shell("convert " + src + "grey.tif -monochrome -compress Group4 " + src + "plate.tif") &&
        Shell("tiff2ps -e " + src + "grey.tif > " + src + "plate.eps");
    // Four inks, each another grey: a TIFF separation family sep_C.tif to
    // sep_K.tif, and the plates of a DCS 1.0 master.
    const char* inks[4] = {"C", "M", "Y", "K"};
    for (int i = 0; i < 4 && haveTools; ++i) {
      const std::string tif = src + "sep_" + inks[i] + ".tif";
      haveTools = Shell("convert -size 40x24 xc:gray" + std::to_string(20 + 20 * i) +
                        " -colorspace Gray -depth 8 -units PixelsPerInch -density 100 "
                        "-compress none " +
                        tif) &&
                  Shell("tiff2ps -e " + tif + " > " + src + "pic." + inks[i]);
    }
    WriteWhole(src + "pic.eps",
               "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Some Tool\n%%Title: pic\n"
               "%%CreationDate: today\n%%BoundingBox: 0 0 29 17\n"
               "%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
               "%%CyanPlate: pic.C\n%%MagentaPlate: pic.M\n%%YellowPlate: pic.Y\n"
               "%%BlackPlate: pic.K\n%%EndComments\n%%EOF\n");
    // A DCS 2.0 master whose plate files have 255-byte names.
    std::string dcs2 =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Some Tool\n%%Title: pic\n"
        "%%CreationDate: today\n%%BoundingBox: 0 0 29 17\n"
        "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
    const char* names[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4 && haveTools; ++i) {
      dcs2 +=
          std::string("%%PlateFile: (") + names[i] + ") EPS Local " + LongName(inks[i][0]) + "\n";
      fs::copy_file(src + "pic." + inks[i], src + LongName(inks[i][0]));
    }
    WriteWhole(src + "dcs2.eps", dcs2 + "%%EndComments\n%%EOF\n");
    // ZRL and QV through the stand-ins' writers.
    velqortest::WriteSmallZrl(src + "plate.zrl");
    velqortest::WriteSmallQv(src + "plate.qv");
    // A one-page job file of four separations, each another image.
    vorkviewtest::JobFile job;
    job.spec.colorants = {
        {"Cyan", "PROCESS"}, {"Magenta", "PROCESS"}, {"Yellow", "PROCESS"}, {"Black", "PROCESS"}};
    job.pages.resize(1);
    for (int i = 0; i < 4; ++i) {
      vorkviewtest::SepImage sep;
      sep.number = i + 1;
      sep.image = qzftest::makeEncodableImage(vorkviewtest::Format800(), 40, 24, uint32_t(5 + i));
      job.pages[0].push_back(sep);
    }
    vorkviewtest::Compose(job, 800, 800);
    WriteWhole(src + "job.vrk", vorkviewtest::Build(job));
  }
  static void TearDownTestSuite() { delete folder; }

  // A folder below the test's own in which the longest path of the plate's
  // files is `length` bytes (a short one for 0), the plate files copied into
  // it; the folder. With utf8 the folder names are of two-byte characters.
  static std::string Place(const Plate& plate, size_t length, bool utf8 = false) {
    std::string path =
        *folder / (std::string(plate.kind) + std::to_string(length) + (utf8 ? "u" : ""));
    size_t longest = plate.file.size();
    for (const std::string& name : plate.more) longest = std::max(longest, name.size());
    const size_t tail = 1 + longest;
    if (length > 0) {
      EXPECT_LT(path.size() + tail + 2, length);
      // Folder names of at most 200 bytes, the last one filling up.
      while (path.size() + tail < length) {
        size_t room = std::min<size_t>(length - tail - path.size() - 1, 200);
        std::string part;
        if (utf8)
          for (; part.size() + 2 <= room; part += "\u00e9") {
          }
        part += std::string(room - part.size(), 'd');
        path += "/" + part;
      }
    }
    fs::create_directories(path);
    const std::string src = *folder / "src/";
    for (const std::string& name : plate.more) fs::copy_file(src + name, path + "/" + name);
    fs::copy_file(src + plate.file, path + "/" + plate.file);
    if (length > 0) {
      EXPECT_EQ(path.size() + tail, length);
    }
    return path;
  }

  // The request's "file" (and "diff") for the plate in dir.
  static std::string Files(const std::string& dir, const Plate& plate) {
    std::string files = "file=" + dir + "/" + plate.file;
    if (plate.withDiff) files += "&diff=" + dir + "/" + plate.file;
    return files;
  }

  // What the natives answer for `file`: the image parameters (the folder's
  // name written as <folder>) and the pixel array of the whole plate.
  struct Answer {
    std::string params;
    size_t paramsBytes = 0;  // the reply's length before the folder was replaced
    std::vector<int32_t> pixels;
    std::string failure;
  };
  static Answer Ask(const std::string& dir, const Plate& plate) {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return openImageFile(name, distortion);
    });
    pool.SetThreadsEnabled(false);
    Answer answer;
    IMAGE_PARAMS_CONTEXT params;
    params.pool = &pool;
    ImageRequest paramsRequest(1);
    paramsRequest.Parse(Files(dir, plate));
    answer.params = imageParamsReply(paramsRequest, params);
    answer.paramsBytes = answer.params.size();
    // The folder as the reply writes it: non-ASCII characters as references.
    std::string shown = dir;
    for (size_t at; (at = shown.find("\u00e9")) != std::string::npos;)
      shown.replace(at, 2, "&#233;");
    for (size_t at; (at = answer.params.find(shown)) != std::string::npos;)
      answer.params.replace(at, shown.size(), "<folder>");
    PreviewJobs jobs;
    const PREVIEW_CONTEXT preview = TestPreviewContext(pool, jobs);
    ImageRequest pixelRequest(1);
    pixelRequest.Parse(Files(dir, plate) + "&px=40&py=24");
    answer.pixels = getPreviewData(preview, pixelRequest, 0, &answer.failure);
    return answer;
  }

  // The plate at every length of `lengths` answers as it does at a short
  // path; the answers at the short path.
  static Answer ExpectAlikeAtLengths(const Plate& plate,
                                     const std::vector<std::pair<size_t, bool>>& lengths) {
    const Answer shortAnswer = Ask(Place(plate, 0), plate);
    EXPECT_EQ(shortAnswer.params.rfind("<status><value>0</value>", 0), 0u)
        << plate.kind << ": " << shortAnswer.params;
    EXPECT_NE(shortAnswer.params.find("<channel>"), std::string::npos)
        << plate.kind << ": " << shortAnswer.params;
    EXPECT_GT(shortAnswer.pixels.size(), size_t(kPixelHeaderInts))
        << plate.kind << ": " << shortAnswer.failure;
    if (shortAnswer.pixels.empty() || shortAnswer.pixels[0] != kPixelsDone) {
      ADD_FAILURE() << plate.kind << ": " << shortAnswer.failure;
      return shortAnswer;
    }
    for (const auto& [length, utf8] : lengths) {
      SCOPED_TRACE(std::string(plate.kind) + " at " + std::to_string(length) + " bytes" +
                   (utf8 ? ", UTF-8 folders" : ""));
      const Answer answer = Ask(Place(plate, length, utf8), plate);
      EXPECT_EQ(answer.params, shortAnswer.params);
      EXPECT_EQ(answer.failure, shortAnswer.failure);
      EXPECT_TRUE(answer.pixels == shortAnswer.pixels);
    }
    return shortAnswer;
  }

  // (length, UTF-8 folder names): the DCS masters' old limits lay at about
  // 1,025 UTF-16 units, which UTF-8 folders reach at about 2,600 bytes.
  static inline const std::vector<std::pair<size_t, bool>> kLengths = {
      {300, false}, {1000, false}, {2600, true}, {4095, false}, {4095, true}};
  static inline TEST_FOLDER* folder = nullptr;
  static inline bool haveTools = false;
};

TEST_F(LongPathsTest, EveryFormatAnswersAsAtAShortPath) {
  if (!haveTools) GTEST_SKIP() << "ImageMagick or libtiff's tools are missing";
  const std::vector<std::string> dcs2Plates = {LongName('C'), LongName('M'), LongName('Y'),
                                               LongName('K')};
  const Plate plates[] = {
      {"tiff", "plate.tif", {}},
      {"family", "sep_K.tif", {"sep_C.tif", "sep_M.tif", "sep_Y.tif"}},
      {"diff", "sep_K.tif", {"sep_C.tif", "sep_M.tif", "sep_Y.tif"}, true},
      {"eps", "plate.eps", {}},
      {"dcs", "pic.eps", {"pic.C", "pic.M", "pic.Y", "pic.K"}},
      {"dcs2", "dcs2.eps", dcs2Plates},
      {"zrl", "plate.zrl", {}},
      {"qv", "plate.qv", {}},
  };
  for (const Plate& plate : plates) ExpectAlikeAtLengths(plate, kLengths);
}

// A job file: its format is tried only with VrkSup set in the module's ini
// file. Its GetImageParams reply names the path of every separation: at a
// 4,000-byte path in UTF-8 folders, whose characters the reply writes as
// six-byte references, that is a reply past 32 KB, answered whole.
TEST_F(LongPathsTest, JobFilesAnswerAsAtAShortPath) {
  MODULE_FOLDER module("[Setup]\nVrkSup=1\n");
  std::vector<std::pair<size_t, bool>> lengths = kLengths;
  lengths.push_back({4000, false});
  const Answer shortAnswer = ExpectAlikeAtLengths({"job", "job.vrk", {}}, lengths);
  for (const char* ink : {"Cyan", "Magenta", "Yellow", "Black"})
    EXPECT_NE(shortAnswer.params.find(std::string("<file><folder>/job.vrk:") + ink + "</file>"),
              std::string::npos)
        << shortAnswer.params;
  const Plate wide{"jobreply", "job.vrk", {}};
  const Answer answer = Ask(Place(wide, 4000, true), wide);
  EXPECT_GT(answer.paramsBytes, 32u * 1024);
  EXPECT_EQ(answer.params, shortAnswer.params);
}

// Outputs at long paths: a preview file written where makeJPEG is told to
// (a path of 4,088 bytes, the longest whose temporary name the system
// takes), and a ZRL export into a folder of more than
// 1,000 bytes whose names are UTF-8.
TEST_F(LongPathsTest, OutputsAreWrittenAtLongPaths) {
  if (!haveTools) GTEST_SKIP() << "ImageMagick or libtiff's tools are missing";
  const Plate plate{"out", "plate.tif", {}};
  const std::string dir = Place(plate, 4086, true);
  const std::string plateFile = dir + "/" + plate.file;
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  pool.SetThreadsEnabled(false);
  DriverRegistry drivers(std::string(std::getenv("VELQOR_BIN")) + "/");

  // makeJPEG's way: the output path is the request's, whole.
  PreviewJobs jobs;
  PREVIEW_CONTEXT preview = TestPreviewContext(pool, jobs);
  preview.drivers = &drivers;
  ImageRequest jpeg(1);
  jpeg.Parse("file=" + plateFile + "&px=40&py=24&hq=1");
  jpeg.automaticName = 0;
  const std::string output = dir + "/plate_x.jpg";
  ASSERT_EQ(output.size(), 4088u);
  std::u16string name = AnsiToWide(output);
  createJpegFile(preview, jpeg, &name, false);
  EXPECT_EQ(WideToAnsi(name), output);
  EXPECT_GT(fs::file_size(output), 0u);

  // The ZRL export into a folder of more than 1,000 bytes below the root.
  const std::string root = *folder / "exports";
  std::string relative;
  for (int i = 0; i < 7; ++i) relative += std::string(150, 'e') + "\u00e9\u00e9\u00e9/";
  fs::create_directories(root + "/" + relative);
  ASSERT_GT(root.size() + relative.size(), 1000u);
  ImageRequest zrl(1);
  zrl.Parse("file=" + plateFile + "&opmask=2&color=1&save=" + relative +
            "plate.zrl&x1=0&y1=0&x2=10&y2=6");
  NoLog log;
  createZrlFile(zrl, pool, drivers, AnsiToWide(root), log);
  EXPECT_GT(fs::file_size(root + "/" + relative + "plate.zrl"), 0u);
}

}  // namespace
