// The first fast read of a plate nobody has read yet, fitted into a square
// view (px = py), at heights around a power of two times the view: a plate
// read in order (an EPS from libtiff's tiff2ps) and a plate in one TIFF
// strip (netpbm's pnmtotiff) show nothing of themselves from what a fast read
// has, so the request must be read again in high quality and answer quality
// 0 with the plate's pixels, at every height. Heights whose image height in
// output lines came out a few last bits below the view's height used to
// answer paper at quality view - 1 (the quotient was truncated).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/pixel_array.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"

namespace {

// A 50 % grey plate (netpbm's checkerboard) of width x height pixels at
// 600 dpi: as an EPS (tiff2ps -e) or as a TIFF in one uncompressed strip.
// Empty when a tool failed.
std::string MakePlate(const TEST_FOLDER& folder, int width, int height, bool eps) {
  const std::string tif = folder / ("p" + std::to_string(height) + ".tif");
  const std::string made = eps ? folder / ("p" + std::to_string(height) + ".eps") : tif;
  std::string command = "pbmmake -gray " + std::to_string(width) + " " + std::to_string(height) +
                        " | pnmtotiff -none -rowsperstrip " + std::to_string(height) +
                        " -xresolution 600 -yresolution 600 -resolutionunit inch > '" + tif + "'";
  if (eps) command += " && tiff2ps -e '" + tif + "' > '" + made + "'";
  if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) return "";
  return made;
}

struct Answer {
  int status = -1, quality = -1;
  double grey = 0;  // mean red of the pixels
};

// The pixel array of the whole plate fitted into view x view pixels, asked
// fast, in a fresh pool (nothing read yet) without threads: the read again
// in high quality loads the plate itself.
Answer FastFit(const std::string& path, int view) {
  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  pool.SetThreadsEnabled(false);
  PreviewJobs jobs;
  const PREVIEW_CONTEXT context = TestPreviewContext(pool, jobs);
  ImageRequest request(1);
  const std::string size = std::to_string(view);
  request.Parse("file=" + path + "&px=" + size + "&py=" + size);
  const std::vector<int32_t> array = getPreviewData(context, request, 0);
  Answer answer;
  if (array.size() < 6) return answer;
  answer.status = array[0];
  answer.quality = array[1];
  double sum = 0;
  for (size_t i = 6; i < array.size(); ++i) sum += (array[i] >> 16) & 0xFF;
  answer.grey = array.size() > 6 ? sum / double(array.size() - 6) : 0;
  return answer;
}

// Heights view x 2^k + d for k = 1..4 and small d (the plate half as wide).
std::vector<int> Heights(int view) {
  std::vector<int> heights;
  for (int k = 1; k <= 4; ++k)
    for (int d : {-3, -2, -1, 0, 1, 2, 3}) heights.push_back((view << k) + d);
  return heights;
}

void CheckTable(bool eps, int view) {
  TEST_FOLDER folder;
  for (int height : Heights(view)) {
    SCOPED_TRACE((eps ? "EPS, height " : "TIFF strip, height ") + std::to_string(height));
    const std::string path = MakePlate(folder, height / 2, height, eps);
    if (path.empty()) GTEST_SKIP() << "netpbm or libtiff's tools failed";
    const Answer answer = FastFit(path, view);
    ASSERT_EQ(answer.status, 0);
    // A plate read in order: read again, quality 0. One strip: read again
    // (one line per block is at least the view's height coarser at these
    // heights), or above 200 times coarser one line per output line's box,
    // quality 0 or 1.
    EXPECT_LE(answer.quality, eps ? 0 : 1);
    // Half the pixels inked, not paper (255).
    EXPECT_LT(answer.grey, 200);
  }
}

TEST(FastReadHeights, AnEpsNotReadYetIsReadInHighQualityAtEveryHeight) { CheckTable(true, 100); }

// One line per block of a plate in one strip, at views of at most 200 lines
// (coarser views read a line per output line): a strip whose height is a
// power of two is exactly view lines coarser.
TEST(FastReadHeights, ATiffInOneStripIsReadInHighQualityAtEveryHeight) { CheckTable(false, 128); }

}  // namespace
