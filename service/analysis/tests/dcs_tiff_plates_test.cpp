// A DCS 2.0 master whose plates are TIFF files of their own ("%%PlateFile:
// (Cyan) TIFF Local pC.tif") answers its four plates as its channels in
// every native: GetImageParams names the four files with the master's
// colours, and each channel's pixels (the client's pixel array, the server's
// GetPreviewData, GetPreviewURL's preview file) and dot percentage
// (GetImageInfo) are those of the same TIFF file opened alone. The plates
// are made by ImageMagick and rewritten by libtiff's tiffcp in other
// compressions: contones (8-bit) and screened plates (1-bit), each plate
// another picture, so that a channel that showed another plate would differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"
#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/image_info_request.h"
#include "service/drivers/driver_registry.h"
#include "service/image_params.h"
#include "service/pixel_array.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/tests/preview_context_support.h"

namespace {

namespace fs = std::filesystem;

class NoLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
  void WriteW(const char16_t*) override {}
};

const char* const kInks[4] = {"Cyan", "Magenta", "Yellow", "Black"};

// One kind of plate: the commands that make plate i (0..3) as <file>.
struct PlateKind {
  const char* name;
  std::vector<std::string> commands;  // "{i}" the plate's picture, "{file}" its path
};

std::string Filled(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// Another picture for each plate: a ramp, a disc, a checkerboard, plasma of a
// fixed seed.
const char* const kPictures[4] = {
    "gradient:white-black",
    "xc:white -fill black -draw 'circle 60,40 60,10'",
    "pattern:checkerboard",
    "-seed 7 plasma:fractal -colorspace Gray",
};

class DcsTiffPlates : public ::testing::Test {
 protected:
  DcsTiffPlates()
      : pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        }),
        drivers(std::string(std::getenv("VELQOR_BIN")) + "/") {
    pool.SetThreadsEnabled(false);
    fs::create_directories(images);
    fs::create_directories(web);
    paths.highresPath = AnsiToWide(images.string() + "/");
    preview = TestPreviewContext(pool, jobs, drivers, AnsiToWide(web.string()));
    params.pool = &pool;
    info.pool = &pool;
    info.drivers = &drivers;
    info.exportRoot = paths.highresPath;
  }
  ~DcsTiffPlates() override { pool.Shutdown(); }

  // Makes the four plates of the kind and a master naming them; false when
  // a tool failed.
  bool Make(const PlateKind& kind) {
    std::string master =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Some Tool\n%%Title: master\n"
        "%%CreationDate: today\n%%BoundingBox: 0 0 86 58\n"
        "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
    for (int i = 0; i < 4; ++i) {
      const std::string file = (images / Plate(kind, i)).string();
      for (const std::string& command : kind.commands) {
        const std::string run =
            Filled(Filled(command, "{i}", kPictures[i]), "{file}", file) + " >/dev/null 2>&1";
        if (std::system(run.c_str()) != 0) return false;
      }
      master += std::string("%%PlateFile: (") + kInks[i] + ") TIFF Local " + Plate(kind, i) + "\n";
    }
    std::ofstream(images / Master(kind)) << master << "%%EndComments\n%%EOF\n";
    return true;
  }
  // Named apart from any separation family (no "_C" ending), so that a plate
  // opened alone is that file alone.
  static std::string Plate(const PlateKind& kind, int i) {
    return std::string(kind.name) + "-plate" + std::to_string(i + 1) + ".tif";
  }
  static std::string Master(const PlateKind& kind) { return std::string(kind.name) + ".eps"; }

  std::string Params(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return imageParamsReply(request, params);
  }
  std::vector<int32_t> Pixels(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    std::string failure;
    std::vector<int32_t> pixels = getPreviewData(preview, request, 0, &failure);
    EXPECT_TRUE(!pixels.empty() && pixels[0] == kPixelsDone) << text << ": " << failure;
    return pixels;
  }
  std::vector<uint8_t> PreviewData(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    std::vector<uint8_t> bytes = previewDataBytes(preview, request);
    EXPECT_TRUE(bytes.size() > 2 && bytes[0] == 0)
        << text << ": " << std::string(bytes.begin() + 1, bytes.end());
    return bytes;
  }
  // GetPreviewURL's preview file, its bytes (the file is removed).
  std::vector<uint8_t> PreviewFile(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    const std::string reply = previewUrlReply(preview, request);
    std::smatch name;
    if (!std::regex_search(reply, name, std::regex("PreviewImages/([^<]+)<"))) {
      ADD_FAILURE() << text << ": " << reply;
      return {};
    }
    const fs::path file = web / name[1].str();
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    fs::remove(file);
    return bytes;
  }
  std::vector<std::string> Dots(const std::string& text) {
    ImageRequest request(1, paths);
    request.x1 = request.y1 = request.x2 = request.y2 = -1;
    request.Parse(text);
    NoLog log;
    const std::string reply = imageInfoRequestReply(info, request, log);
    std::vector<std::string> dots;
    const std::regex dot("<dotvalue>([^<]*)</dotvalue>");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), dot);
         it != std::sregex_iterator(); ++it)
      dots.push_back((*it)[1].str());
    EXPECT_FALSE(dots.empty()) << text << ": " << reply;
    return dots;
  }

  TEST_FOLDER folder;
  const fs::path images = fs::path(folder.Path()) / "images";
  const fs::path web = fs::path(folder.Path()) / "web";
  ImageFilePool pool;
  DriverRegistry drivers;
  PreviewJobs jobs;
  REQUEST_PATHS paths;
  PREVIEW_CONTEXT preview;
  IMAGE_PARAMS_CONTEXT params;
  IMAGE_INFO_CONTEXT info;
};

TEST_F(DcsTiffPlates, AnswerAsTheirFilesOpenedAlone) {
  const std::string size = "-size 120x80 ";
  const std::string density = " -units PixelsPerCentimeter -density 40 ";
  const PlateKind kinds[] = {
      {"contone",
       {"convert " + size + "{i}" + density +
            "-colorspace Gray -type Grayscale -depth 8 -compress none {file}.raw.tif",
        "tiffcp -c lzw:2 {file}.raw.tif {file}"}},
      {"screened", {"convert " + size + "{i}" + density + "-monochrome -compress Group4 {file}"}},
      {"screened_g3",
       {"convert " + size + "{i}" + density + "-monochrome -depth 1 -compress none {file}.raw.tif",
        "tiffcp -c g3:2d {file}.raw.tif {file}"}},
  };
  for (const PlateKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (!Make(kind)) GTEST_SKIP() << "ImageMagick or libtiff's tiffcp is missing";
    const std::string master = "file=" + Master(kind);

    // GetImageParams: four channels, the plates' files in the master's
    // colours, the plates' size.
    const std::string reply = Params(master);
    ASSERT_EQ(reply.rfind("<status><value>0</value>", 0), 0u) << reply;
    const std::string alone = Params("file=" + Plate(kind, 0));
    for (const char* key : {"sizex", "sizey", "resolutionx", "resolutiony"}) {
      const std::regex value(std::string("<") + key + ">[^<]*</" + key + ">");
      std::smatch a, b;
      ASSERT_TRUE(std::regex_search(reply, a, value)) << reply;
      ASSERT_TRUE(std::regex_search(alone, b, value)) << alone;
      EXPECT_EQ(a.str(), b.str());
    }
    size_t channels = 0;
    for (size_t at = 0; (at = reply.find("<channel>", at)) != std::string::npos; ++at) ++channels;
    EXPECT_EQ(channels, 4u) << reply;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(reply.find("<file>" + (images / Plate(kind, i)).string() + "</file>"),
                std::string::npos)
          << reply;
      EXPECT_NE(reply.find(std::string("<name>") + kInks[i] + "</name>"), std::string::npos)
          << reply;
    }

    // Each channel's pixels and dots are its plate's.
    const std::vector<std::string> dots = Dots(master + "&opmask=1");
    ASSERT_EQ(dots.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(kInks[i]);
      const std::string channel = master + "&color=" + std::to_string(1 << i);
      const std::string plate = "file=" + Plate(kind, i);
      EXPECT_EQ(dots[size_t(i)], Dots(plate + "&opmask=1").at(0));
      const std::string area = "&px=120&py=80&hq=1";
      EXPECT_TRUE(Pixels(channel + area) == Pixels(plate + area));
      EXPECT_TRUE(PreviewData(channel + area) == PreviewData(plate + area));
      const std::string box = "&x1=0&y1=0&x2=30&y2=20&res=4&hq=1";
      EXPECT_TRUE(PreviewFile(channel + box) == PreviewFile(plate + box));
    }
    // And the whole master, its four channels together, reads.
    EXPECT_EQ(Pixels(master + "&px=120&py=80&hq=1").size(),
              Pixels("file=" + Plate(kind, 0) + "&px=120&py=80&hq=1").size());
  }
}

}  // namespace
