// What a separation family's folder costs a request: GetImageParams of a
// named-colour family (job_100.tif with job_116.tif and job_123.tif beside
// it) warm in the pool, in folders that hold besides the family
//   10 other files, 10,000, 50,000, 10,000 names that match the family's
//   pattern but name no colour (job_tmp00001.tif ...), and a family of 8
//   members alone and among 50,000 other files;
// and, for comparison, a process-colour family (sep_K.tif), which looks at
// names and lists nothing. Each row gives the median and range of the
// requests' times, the ratio of its median to the same family's in a folder
// of 10 other files, and the folder reads per request (a quiet folder is
// read once and then only its status is looked at).
//
// The folders are made in a temporary folder (or --folder, kept) and left
// quiet for a few seconds before the requests, as a folder in use is
// between its changes.
//
//   velqor_family_bench [--requests N] [--folder DIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "platform/folder_listing.h"
#include "service/image_params.h"
#include "service/request/image_request.h"

namespace fs = std::filesystem;

namespace {

struct Shape {
  const char* name;
  int others;      // files of other names
  int nonMembers;  // names that match job_*.tif and name no colour
  int members;     // job_<book number>.tif
  const char* plate;
  int base;  // the row whose median this one's is compared with
};

const Shape kShapes[] = {
    {"10 other files", 10, 0, 3, "job_100.tif", 0},
    {"10,000 other files", 10000, 0, 3, "job_100.tif", 0},
    {"50,000 other files", 50000, 0, 3, "job_100.tif", 0},
    {"10,000 matching non-members", 10, 10000, 3, "job_100.tif", 0},
    {"8 members, 10 other files", 10, 0, 8, "job_100.tif", 4},
    {"8 members, 50,000 other files", 50000, 0, 8, "job_100.tif", 4},
    {"process family, 10 other files", 10, 0, 0, "sep_K.tif", 6},
    {"process family, 50,000 other files", 50000, 0, 0, "sep_K.tif", 6},
};

const char* const kBook[] = {"100", "116", "123", "130", "1205", "147", "151", "1655"};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lays out a shape's folder (once; a kept folder is reused).
void Lay(const fs::path& dir, const Shape& shape, const std::string& plate) {
  if (fs::exists(dir / "done")) return;
  fs::create_directories(dir);
  for (int i = 0; i < shape.others; ++i)
    WriteWhole(dir / ("other" + std::to_string(i) + ".dat"), "");
  char name[64];
  for (int i = 0; i < shape.nonMembers; ++i) {
    std::snprintf(name, sizeof name, "job_tmp%05d.tif", i);
    WriteWhole(dir / name, "");
  }
  for (int i = 0; i < shape.members; ++i)
    WriteWhole(dir / ("job_" + std::string(kBook[i]) + ".tif"), plate);
  if (shape.members == 0)
    for (const char* ink : {"C", "M", "Y", "K"})
      WriteWhole(dir / ("sep_" + std::string(ink) + ".tif"), plate);
  WriteWhole(dir / "done", "");
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 200;
  std::string kept;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      requests = std::max(5, std::atoi(argv[++i]));
    } else if (arg == "--folder" && i + 1 < argc) {
      kept = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--requests N] [--folder DIR]\n", argv[0]);
      return 2;
    }
  }
  fs::path top;
  if (kept.empty()) {
    char pattern[] = "/tmp/velqor-family-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    top = pattern;
  } else {
    top = kept;
    fs::create_directories(top);
  }
  const std::string tif = (top / "plate.tif").string();
  if (!fs::exists(tif) &&
      std::system(("convert -size 64x64 xc:white -fill black -draw 'circle 32,32 32,10' "
                   "-monochrome -compress Group4 " +
                   tif + " 2>/dev/null")
                      .c_str()) != 0) {
    std::fprintf(stderr, "ImageMagick's convert is needed to make the plate\n");
    return 1;
  }
  const std::string plate = ReadWhole(tif);
  for (size_t s = 0; s < std::size(kShapes); ++s) Lay(top / std::to_string(s), kShapes[s], plate);
  // Quiet folders: their last change lies behind the listings' slack.
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kListingTrustSlackNanoseconds) +
                              std::chrono::milliseconds(500));

  ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  });
  std::printf("%-36s %10s %22s %8s %12s\n", "folder", "median ms", "range ms", "ratio",
              "reads/req");
  std::vector<double> medians;
  for (size_t s = 0; s < std::size(kShapes); ++s) {
    const Shape& shape = kShapes[s];
    REQUEST_PATHS paths;
    paths.highresPath = AnsiToWide((top / std::to_string(s)).string() + "/");
    paths.annotationPath = paths.highresPath;
    IMAGE_PARAMS_CONTEXT context;
    context.pool = &pool;
    auto ask = [&] {
      ImageRequest request(1, paths);
      request.Parse(std::string("file=") + shape.plate);
      return imageParamsReply(request, context);
    };
    const std::string first = ask();  // opens the family
    if (first.find("<value>0</value>") == std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", shape.name, first.c_str());
      return 1;
    }
    std::vector<double> times;
    const uint64_t readsBefore = platform::FolderReads();
    for (int r = 0; r < requests; ++r) {
      const double start = Now();
      (void)ask();
      times.push_back((Now() - start) * 1000.0);
    }
    const double reads = double(platform::FolderReads() - readsBefore) / requests;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    medians.push_back(median);
    const double ratio = median / medians[size_t(shape.base)];
    char range[64];
    std::snprintf(range, sizeof range, "%.3f .. %.3f", times.front(), times.back());
    std::printf("%-36s %10.3f %22s %8s %12.2f\n", shape.name, median, range,
                (std::to_string(ratio).substr(0, 4) + "x").c_str(), reads);
  }
  if (kept.empty()) fs::remove_all(top);
  return 0;
}
