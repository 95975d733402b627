// Failure texts at long paths: damaged plates of every reader whose failures
// come from its own or an outside library's reports (a ZRL and a QV header,
// a ZRL row, QV rows cut short, an EPS cut inside its data) at plate paths
// of up to 4,095 bytes, the longest the system takes, answer the failure
// the same plate answers at a short path, whole and with its cause; and
// each message is one line of the program log and of stderr.txt that names
// the plate once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/image_params.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"
#include "service/tests/small_plates_support.h"

namespace fs = std::filesystem;

namespace {

// One damaged plate: its file name, its bytes, and the cause its failure
// text must carry.
struct Damaged {
  const char* name;
  std::string data;
  const char* cause;
};

class LongFailureTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KTM_NO_AUTOLOAD", "1", 1);
    const std::string src = folder_ / "src/";
    fs::create_directories(src);
    haveTools_ = std::system(("(convert -size 40x24 gradient:white-gray60 -colorspace Gray "
                              "-depth 8 -compress none " +
                              src + "grey.tif && tiff2ps -e " + src + "grey.tif > " + src +
                              "plate.eps) >/dev/null 2>&1")
                                 .c_str()) == 0;
    velqortest::WriteSmallZrl(src + "plate.zrl");
    velqortest::WriteSmallQv(src + "plate.qv");
  }
  void TearDown() override { unsetenv("KTM_NO_AUTOLOAD"); }

  std::vector<Damaged> Plates() const {
    const std::string zrl = ReadWhole(folder_ / "src/plate.zrl");
    const std::string qv = ReadWhole(folder_ / "src/plate.qv");
    std::string noWidth = zrl;
    noWidth.replace(8, 4, std::string(4, '\0'));
    std::string badRun = zrl;
    badRun[64] = '\0';  // the first row's run count
    std::string noColumns = qv;
    noColumns.replace(36, 4, std::string(4, '\0'));
    std::vector<Damaged> plates = {
        {"size0.zrl", noWidth, ": Invalid ZRL header image size outside 1..1048576"},
        {"half.zrl", zrl.substr(0, zrl.size() / 2), ": Row index outside the file"},
        {"forty.zrl", zrl.substr(0, 40), ": File too short for a ZRL header"},
        {"row.zrl", badRun, ""},
        {"cols0.qv", noColumns, ": QV: Invalid size, scale or transition limit in header"},
        {"rows.qv", qv.substr(0, 512 + 20), ""},
    };
    if (haveTools_) {
      const std::string eps = ReadWhole(folder_ / "src/plate.eps");
      plates.push_back({"cut.eps", eps.substr(0, eps.size() * 2 / 3), ": EPSReadScanline: "});
    }
    return plates;
  }

  // A folder whose plate `name` has a path of `length` bytes (a short one
  // for 0), holding the plate.
  std::string Place(const Damaged& plate, size_t length) const {
    std::string path = folder_ / (std::string("p") + std::to_string(length));
    const size_t tail = 1 + std::string(plate.name).size();
    if (length > 0) {
      while (path.size() + tail < length) {
        const size_t room = length - tail - path.size() - 1;
        path += "/" + std::string(room < 200 ? room : 200, 'd');
      }
    }
    fs::create_directories(path);
    WriteWhole(path + "/" + plate.name, plate.data);
    if (length > 0) {
      EXPECT_EQ(path.size() + tail, length);
    }
    return path;
  }

  // The failure of GetImageParams, else that of the pixels, with the folder
  // written as <folder>.
  static std::string FailureOf(const std::string& dir, const std::string& file) {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return openImageFile(name, distortion);
    });
    pool.SetThreadsEnabled(false);
    IMAGE_PARAMS_CONTEXT params;
    params.pool = &pool;
    ImageRequest paramsRequest(1);
    paramsRequest.Parse("file=" + dir + "/" + file);
    std::string failure = imageParamsReply(paramsRequest, params);
    if (failure.rfind("<status><value>0</value>", 0) == 0) {
      failure.clear();
      PreviewJobs jobs;
      const PREVIEW_CONTEXT preview = TestPreviewContext(pool, jobs);
      ImageRequest pixelRequest(1);
      pixelRequest.Parse("file=" + dir + "/" + file + "&px=40&py=24");
      getPreviewData(preview, pixelRequest, 0, &failure);
    }
    for (size_t at; (at = failure.find(dir)) != std::string::npos;)
      failure.replace(at, dir.size(), "<folder>");
    return failure;
  }

  TEST_FOLDER folder_;
  bool haveTools_ = false;
};

TEST_F(LongFailureTextsTest, WholeTextsAndOneLinePerMessage) {
  if (!haveTools_) std::cerr << "ImageMagick or tiff2ps missing: the EPS row is left out\n";
  const std::string log = folder_ / "Velqor.log";
  g_Log.SetFileName(log.c_str());
  g_Log.Start();
  std::vector<std::string> plates;
  for (const Damaged& plate : Plates()) {
    SCOPED_TRACE(plate.name);
    const std::string named = std::string("<folder>/") + plate.name;
    const std::string shortFailure = FailureOf(Place(plate, 0), plate.name);
    ASSERT_NE(shortFailure.find(named), std::string::npos) << shortFailure;
    EXPECT_NE(shortFailure.find(named + plate.cause), std::string::npos) << shortFailure;
    for (size_t length : {size_t(300), size_t(1000), size_t(4095)}) {
      SCOPED_TRACE(length);
      const std::string dir = Place(plate, length);
      plates.push_back(dir + "/" + plate.name);
      const std::string failure = FailureOf(dir, plate.name);
      EXPECT_EQ(failure, shortFailure);
      EXPECT_EQ(failure.find(named), failure.rfind(named));  // the plate once
    }
  }
  g_Log.Close();
  g_Log.SetFileName("");
  // Every line that names a long plate names it once; every line ends CR LF.
  const std::string text = ReadWhole(log);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  size_t named = 0;
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (const std::string& plate : plates) {
      const size_t first = line.find(plate);
      if (first == std::string::npos) continue;
      ++named;
      EXPECT_EQ(first, line.rfind(plate)) << line.substr(0, 200);
    }
  }
  EXPECT_GE(named, plates.size());
  // The codecs' and readers' lines in stderr.txt: one message, one line.
  const std::string errors = ReadWhole(ErrorLogPath());
  for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = errors.substr(at, end - at);
    for (const std::string& plate : plates) {
      const size_t first = line.find(plate);
      if (first != std::string::npos) {
        EXPECT_EQ(first, line.rfind(plate)) << line.substr(0, 200);
      }
    }
  }
}

}  // namespace
