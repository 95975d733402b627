// Plates at long paths: a plate of every format (TIFF and EPS from
// ImageMagick and libtiff's tiff2ps, a DCS 1.0 master with four tiff2ps
// plate files, ZRL and QV from the stand-ins' writers) copied into folders
// whose plate paths are 300 and 1,000 bytes long answers GetImageParams and
// the client's GetPreviewData as the same plate at a short path does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "outside/qvct/qvct.h"
#include "outside/zrl/zrl.h"
#include "service/image_params.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"

namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// One plate of the table: the file a request names, and the files beside it
// that make it up (the DCS master's plate files).
struct Plate {
  const char* kind;
  std::string file;
  std::vector<std::string> more;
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
    // ZRL and QV through the stand-ins' writers.
    ZvHeader header{40, 24, 10.0, 10.0, 1, 1};
    ZwWriter* zrl = zwcreate((src + "plate.zrl").c_str(), &header);
    const uint8_t line[5] = {0xF0, 0, 0x3C, 0, 0x0F};
    for (int y = 0; y < 24; ++y) zwline(zrl, line);
    zwclose(zrl);
    QvHeaderFields fields{40, 24, 1, 1, 1, 2, 0};
    QvWriter* qv = qv_create((src + "plate.qv").c_str(), &fields);
    const int32_t columns[2] = {3, 9};
    for (int y = 0; y < 24; ++y) qv_putrow(qv, columns, 2);
    qv_close(qv);
  }
  static void TearDownTestSuite() { delete folder; }

  // A folder below the test's own whose plate `name` has a path of `length`
  // bytes (a short one for 0), the plate files copied into it; the folder.
  static std::string Place(const Plate& plate, size_t length) {
    std::string path = *folder / (std::string(plate.kind) + std::to_string(length));
    const size_t tail = 1 + plate.file.size();
    if (length > 0) {
      EXPECT_LT(path.size() + tail + 2, length);
      // Folder names of at most 200 bytes, the last one filling up.
      while (path.size() + tail < length) {
        const size_t room = length - tail - path.size() - 1;
        path += "/" + std::string(room < 200 ? room : 200, 'd');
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

  // What the natives answer for `file`: the image parameters (the folder's
  // name written as <folder>) and the pixel array of the whole plate.
  struct Answer {
    std::string params;
    std::vector<int32_t> pixels;
    std::string failure;
  };
  static Answer Ask(const std::string& dir, const std::string& file) {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return openImageFile(name, distortion);
    });
    pool.SetThreadsEnabled(false);
    Answer answer;
    IMAGE_PARAMS_CONTEXT params;
    params.pool = &pool;
    ImageRequest paramsRequest(1);
    paramsRequest.Parse("file=" + dir + "/" + file);
    answer.params = imageParamsReply(paramsRequest, params);
    for (size_t at; (at = answer.params.find(dir)) != std::string::npos;)
      answer.params.replace(at, dir.size(), "<folder>");
    PreviewJobs jobs;
    const PREVIEW_CONTEXT preview = TestPreviewContext(pool, jobs);
    ImageRequest pixelRequest(1);
    pixelRequest.Parse("file=" + dir + "/" + file + "&px=40&py=24");
    answer.pixels = getPreviewData(preview, pixelRequest, 0, &answer.failure);
    return answer;
  }

  static inline TEST_FOLDER* folder = nullptr;
  static inline bool haveTools = false;
};

TEST_F(LongPathsTest, EveryFormatAnswersAsAtAShortPath) {
  if (!haveTools) GTEST_SKIP() << "ImageMagick or libtiff's tools are missing";
  const Plate plates[] = {
      {"tiff", "plate.tif", {}}, {"family", "sep_K.tif", {"sep_C.tif", "sep_M.tif", "sep_Y.tif"}},
      {"eps", "plate.eps", {}},  {"dcs", "pic.eps", {"pic.C", "pic.M", "pic.Y", "pic.K"}},
      {"zrl", "plate.zrl", {}},  {"qv", "plate.qv", {}},
  };
  for (const Plate& plate : plates) {
    const Answer shortAnswer = Ask(Place(plate, 0), plate.file);
    ASSERT_EQ(shortAnswer.params.rfind("<status><value>0</value>", 0), 0u)
        << plate.kind << ": " << shortAnswer.params;
    ASSERT_GT(shortAnswer.pixels.size(), size_t(kPixelHeaderInts))
        << plate.kind << ": " << shortAnswer.failure;
    ASSERT_EQ(shortAnswer.pixels[0], kPixelsDone) << plate.kind << ": " << shortAnswer.failure;
    for (size_t length : {size_t(300), size_t(1000)}) {
      SCOPED_TRACE(std::string(plate.kind) + " at " + std::to_string(length) + " bytes");
      const Answer answer = Ask(Place(plate, length), plate.file);
      EXPECT_EQ(answer.params, shortAnswer.params);
      EXPECT_EQ(answer.failure, shortAnswer.failure);
      EXPECT_TRUE(answer.pixels == shortAnswer.pixels);
    }
  }
}

}  // namespace
