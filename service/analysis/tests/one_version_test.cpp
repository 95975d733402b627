// One request reads one version of its plate: the natives that look a
// plate up more than once (the whole-plate area of GetImageInfo, the fitted
// server preview, GetPreviewURL of the whole plate) while the plate is
// replaced by rename between the first lookup and the next (the pool's
// selection hook). The reply must be wholly the first version: its size
// and its ink. The plates are made by ImageMagick: a black 400 x 300 plate
// (the first version) and a black 200 x 150 plate of the same resolution
// (the second): the first plate's area over the second plate's ink is a
// quarter black.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"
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

// The share of pixels lighter than mid-grey of a JPEG or PNG picture (by
// its first bytes), and its size.
struct Picture {
  int width = 0, height = 0;
  double light = -1;
};

Picture Decode(const std::vector<uint8_t>& bytes) {
  Picture picture;
  std::vector<uint8_t> grey;
  if (bytes.size() > 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
    image.format = PNG_FORMAT_GRAY;
    grey.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
  } else {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    picture.width = int(info.output_width);
    picture.height = int(info.output_height);
    grey.resize(size_t(picture.width) * size_t(picture.height));
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = grey.data() + size_t(info.output_scanline) * size_t(picture.width);
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
  }
  size_t light = 0;
  for (uint8_t v : grey) light += v > 128;
  picture.light = grey.empty() ? -1 : double(light) / double(grey.size());
  return picture;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::vector<uint8_t> bytes(fs::file_size(path));
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  size_t got = fread(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  bytes.resize(got);
  return bytes;
}

class LogLines : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
  void WriteW(const char16_t*) override {}
};

class OneVersion : public ::testing::Test {
 protected:
  OneVersion()
      : pool([](const char16_t* name, const double distortion[2]) {
          return openImageFile(name, distortion);
        }),
        drivers(std::string(std::getenv("VELQOR_BIN")) + "/") {
    pool.SetThreadsEnabled(false);
    fs::create_directories(images);
    fs::create_directories(web);
    MakePlate(400, 300, images / "plate.tif");
    MakePlate(200, 150, images / "next.tif");
    paths.highresPath = AnsiToWide(images.string() + "/");
    preview = TestPreviewContext(pool, jobs, drivers, AnsiToWide(web.string()));
    info.pool = &pool;
    info.drivers = &drivers;
    info.exportRoot = paths.highresPath;
  }
  ~OneVersion() override { pool.Shutdown(); }

  static void MakePlate(int width, int height, const fs::path& path) {
    const std::string command = "convert -size " + std::to_string(width) + "x" +
                                std::to_string(height) +
                                " xc:black -units PixelsPerCentimeter -density 100 -monochrome "
                                "-compress Group4 " +
                                path.string();
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }

  // From now on, the first selection of the plate is followed by the
  // replacement of the plate by rename.
  void ReplaceAfterTheFirstLookup() {
    pool.SetSelectHook([this](const std::string& path) {
      if (replaced || fs::path(path).filename() != "plate.tif") return;
      replaced = true;
      fs::rename(images / "next.tif", images / "plate.tif");
    });
  }

  std::string Info(const std::string& text) {
    ImageRequest request(1, paths);
    request.x1 = request.y1 = request.x2 = request.y2 = -1;
    request.Parse(text);
    LogLines log;
    return imageInfoRequestReply(info, request, log);
  }
  std::vector<uint8_t> PreviewData(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return previewDataBytes(preview, request);
  }
  std::string PreviewUrl(const std::string& text) {
    ImageRequest request(1, paths);
    request.Parse(text);
    return previewUrlReply(preview, request);
  }

  TEST_FOLDER folder;
  const fs::path images = fs::path(folder.Path()) / "images";
  const fs::path web = fs::path(folder.Path()) / "web";
  ImageFilePool pool;
  DriverRegistry drivers;
  PreviewJobs jobs;
  REQUEST_PATHS paths;
  PREVIEW_CONTEXT preview;
  IMAGE_INFO_CONTEXT info;
  bool replaced = false;
};

const std::string kWholeBlack = "<dotvalue>100.000000</dotvalue>";

TEST_F(OneVersion, TheWholePlatesDotsAreOneVersionsAreaAndInk) {
  ReplaceAfterTheFirstLookup();
  const std::string reply = Info("file=plate.tif&opmask=1");
  EXPECT_TRUE(replaced);
  EXPECT_NE(reply.find(kWholeBlack), std::string::npos) << reply;
  // The next request measures the new plate, whole.
  EXPECT_NE(Info("file=plate.tif&opmask=1").find(kWholeBlack), std::string::npos);
}

TEST_F(OneVersion, TheWholePlatesZrlExportIsOneVersion) {
  ReplaceAfterTheFirstLookup();
  const std::string reply = Info("file=plate.tif&opmask=2&save=export");
  EXPECT_TRUE(replaced);
  ASSERT_EQ(reply.rfind("<status><value>0</value>", 0), 0u) << reply;
  // The export is the first plate, whole: its size and its ink.
  pool.SetSelectHook(nullptr);
  const std::string exported = (images / "export.zrl").string();
  std::unique_ptr<IMAGEFILE> file = openImageFile(AnsiToWide(exported).c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Layout().width, 400);
  EXPECT_EQ(file->Layout().height, 300);
  file.reset();
  const std::string dots = Info("file=export.zrl&opmask=1");
  EXPECT_NE(dots.find(kWholeBlack), std::string::npos) << dots;
}

TEST_F(OneVersion, TheFittedServerPreviewIsOneVersion) {
  ReplaceAfterTheFirstLookup();
  const std::vector<uint8_t> bytes = PreviewData("file=plate.tif&px=80&py=60&hq=1");
  EXPECT_TRUE(replaced);
  ASSERT_GT(bytes.size(), 2u);
  ASSERT_EQ(bytes[0], 0) << std::string(bytes.begin() + 1, bytes.end());
  const Picture picture = Decode(std::vector<uint8_t>(bytes.begin() + 2, bytes.end()));
  // 400 x 300 fitted into 80 x 60: black throughout.
  EXPECT_EQ(picture.width, 80);
  EXPECT_EQ(picture.height, 60);
  EXPECT_EQ(picture.light, 0.0);
}

// A plate written in place while a request reads it: the request fails
// with "changed while it was read" instead of answering what it read, and
// the next request reads the plate as it is now. The plates are
// uncompressed (every line at the same place in both). The write is seen by
// its size (the newer plate longer by a tail), or, when a tool keeps the
// size and sets the modification time back while a hard link is added (a
// backup), by the change time alone: a link count that moved does not
// excuse it, only one that fell to 0 would.
TEST_F(OneVersion, APlateWrittenInPlaceDuringTheReadsFailsTheRequest) {
  const std::string plain = "-depth 1 -compress none ";
  for (const auto& [colour, name] : {std::pair{"black", "plate.tif"}, {"white", "next.tif"}}) {
    const std::string command = std::string("convert -size 400x300 xc:") + colour +
                                " -units PixelsPerCentimeter -density 100 -monochrome " + plain +
                                (images / name).string();
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }
  const std::vector<uint8_t> sameSize = ReadFile(images / "next.tif");
  std::vector<uint8_t> longer = sameSize;
  longer.resize(longer.size() + 4096, 0);
  const std::vector<uint8_t> older = ReadFile(images / "plate.tif");
  ASSERT_EQ(sameSize.size(), older.size());
  struct Way {
    const char* what;
    const std::vector<uint8_t>* bytes;
    bool timesSetBackAndLinked;
  };
  for (const Way& way :
       {Way{"longer", &longer, false}, Way{"same size, times set back, linked", &sameSize, true}}) {
    bool written = false;
    pool.SetReadHook([&](ImageBlock*) {
      if (written) return;
      written = true;
      const std::string path = (images / "plate.tif").string();
      struct stat before {};
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      FILE* file = fopen(path.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      fwrite(way.bytes->data(), 1, way.bytes->size(), file);
      fclose(file);
      if (!way.timesSetBackAndLinked) return;
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      ASSERT_EQ(link(path.c_str(), (images / "backup.tif").c_str()), 0);
    });
    for (const char* text :
         {"file=plate.tif&opmask=1", "file=plate.tif&opmask=1&x1=0&y1=0&x2=40&y2=30",
          "file=plate.tif&opmask=2&save=inplace"}) {
      SCOPED_TRACE(std::string(way.what) + ": " + text);
      written = false;
      std::filesystem::remove(images / "backup.tif");
      {
        FILE* file = fopen((images / "plate.tif").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(older.data(), 1, older.size(), file);
        fclose(file);
      }
      std::string reply;
      try {
        reply = Info(text);
      } catch (const std::exception& error) {
        reply = error.what();
      }
      EXPECT_TRUE(written);
      EXPECT_NE(reply.find("changed while it was read"), std::string::npos) << reply;
      // A failed export leaves no file of its set.
      EXPECT_FALSE(std::filesystem::exists(images / "inplace.zrl"));
      // The next request opens the plate anew: white throughout.
      const std::string next = Info("file=plate.tif&opmask=1");
      EXPECT_NE(next.find("<dotvalue>0.000000</dotvalue>"), std::string::npos) << next;
    }
  }
}

TEST_F(OneVersion, TheWholePlatesPreviewUrlIsOneVersion) {
  ReplaceAfterTheFirstLookup();
  // 1 dot per millimetre: the first plate (40 x 30 mm) is 40 x 30 pixels.
  const std::string reply = PreviewUrl("file=plate.tif&res=1&hq=1");
  EXPECT_TRUE(replaced);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, std::regex("PreviewImages/([^<]+)</file>"))) << reply;
  const Picture picture = Decode(ReadFile(web / m[1].str()));
  EXPECT_EQ(picture.width, 40);
  EXPECT_EQ(picture.height, 30);
  EXPECT_EQ(picture.light, 0.0);
}

// A request's files as they stood at one moment, through the natives: each
// case lays out a job folder, asks once while the folder changes right
// after the request's first lookup (the pool's selection hook), and the
// reply must be that of a state the folder really stood in (asked for
// quietly, each laid out alone). The mix the change would give without the
// rule (a state the folder never stood in) is asked for too, to show that
// the reply tells it apart.
class OneMoment : public OneVersion {
 protected:
  OneMoment() {
    MakePlate(300, 300, images / "C300.tif");
    MakePlate(100, 100, images / "E100.tif");
    for (const char* name : {"plate.tif", "next.tif", "C300.tif", "E100.tif"})
      fs::rename(images / name, plates / name);
  }
  // Puts a copy of a plate at name (under the job folder) by rename.
  void Put(const char* plate, const std::string& name) {
    const fs::path to = job / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(plates / plate, to.string() + ".new", fs::copy_options::overwrite_existing);
    fs::rename(to.string() + ".new", to);
  }
  // A symbolic link at name to target, renamed over whatever was there.
  void Link(const std::string& target, const std::string& name) {
    const fs::path fresh = (job / name).string() + ".new";
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    fs::rename(fresh, job / name);
  }
  void Lay(const std::function<void()>& state) {
    fs::remove_all(job);
    fs::create_directories(job);
    state();
  }

  const fs::path plates = [this] {
    fs::create_directories(fs::path(folder.Path()) / "plates");
    return fs::path(folder.Path()) / "plates";
  }();
  const fs::path job = images / "job";
};

TEST_F(OneMoment, ARequestReadsItsFilesAsTheyStoodAtOneMoment) {
  const char *A = "plate.tif", *B = "next.tif", *C = "C300.tif", *E = "E100.tif";
  struct Case {
    const char* what;
    std::string request;
    std::function<void()> first, change;
    std::vector<std::function<void()>> stood;
    std::function<void()> mixed;
  };
  auto folders = [&](const char* link) {
    Put(A, "f0/plate.tif"), Put(B, "f0/plate2.tif"), Put(C, "f1/plate.tif"),
        Put(E, "f1/plate2.tif");
    Link(link, "d");
    Link("d", "d2");
  };
  auto chain = [&](const char* version) {
    Put(A, "ver/t1.tif"), Put(B, "ver/t2.tif");
    Link(version, "mid.tif");
    Link("mid.tif", "cur.tif");
  };
  auto linked = [&](const char* a, const char* b) {
    Put(a, "a.tif");
    if (a == b) {
      fs::create_hard_link(job / "a.tif", job / "b.tif");
    } else {
      Put(b, "b.tif");
    }
  };
  auto set = [&](const char* c, const char* m) { Put(c, "set/C.tif"), Put(m, "set/M.tif"); };
  const Case cases[] = {
      {"a job folder swapped by its link",
       "file=job/d/plate.tif|job/d/plate2.tif&opmask=1",
       [&] { folders("f0"); },
       [&] { Link("f1", "d"); },
       {[&] { folders("f0"); }, [&] { folders("f1"); }},
       [&] { Put(A, "d/plate.tif"), Put(E, "d/plate2.tif"); }},
      {"the folder swapped, the plate named through another link",
       "file=job/d2/plate.tif|job/d/plate2.tif&opmask=1",
       [&] { folders("f0"); },
       [&] { Link("f1", "d"); },
       {[&] { folders("f0"); }, [&] { folders("f1"); }},
       [&] {
         Put(A, "d/plate.tif"), Put(E, "d/plate2.tif");
         Link("d", "d2");
       }},
      {"the middle link of a chain retargeted",
       "file=job/cur.tif|job/mid.tif&opmask=1",
       [&] { chain("ver/t1.tif"); },
       [&] { Link("ver/t2.tif", "mid.tif"); },
       {[&] { chain("ver/t1.tif"); }, [&] { chain("ver/t2.tif"); }},
       [&] { Put(A, "cur.tif"), Put(B, "mid.tif"); }},
      {"two hard links, both renamed over one after the other",
       "file=job/a.tif|job/b.tif&opmask=1",
       [&] { linked(A, A); },
       [&] { Put(B, "a.tif"), Put(B, "b.tif"); },
       {[&] { linked(A, A); }, [&] { linked(B, A); }, [&] { linked(B, B); }},
       [&] { linked(A, B); }},
      {"a set replaced file by file",
       "file=job/set/C.tif|job/set/M.tif&opmask=1",
       [&] { set(A, B); },
       [&] { Put(C, "set/C.tif"), Put(E, "set/M.tif"); },
       {[&] { set(A, B); }, [&] { set(C, B); }, [&] { set(C, E); }},
       [&] { set(A, E); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> stood;
    for (const auto& state : c.stood) {
      Lay(state);
      stood.push_back(Info(c.request));
      ASSERT_NE(stood.back().find("<value>0</value>"), std::string::npos) << stood.back();
    }
    Lay(c.mixed);
    const std::string mixed = Info(c.request);
    ASSERT_EQ(std::count(stood.begin(), stood.end(), mixed), 0) << "the mix looks like a state";
    Lay(c.first);
    bool changed = false;
    pool.SetSelectHook([&](const std::string&) {
      if (!std::exchange(changed, true)) c.change();
    });
    const std::string reply = Info(c.request);
    pool.SetSelectHook(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_NE(reply, mixed) << "a mix";
    EXPECT_NE(std::find(stood.begin(), stood.end(), reply), stood.end()) << reply;
  }
}

// A plate read once and then gone answers as a missing file, at once and
// naming it, in GetImageInfo and the previews; put back, it is read again.
// A DCS master none of whose plate files is there fails every request,
// naming the master.
TEST_F(OneVersion, WhatIsMissingIsAnswered) {
  const std::string plate = (images / "plate.tif").string();
  ASSERT_NE(Info("file=plate.tif&opmask=1").find(kWholeBlack), std::string::npos);
  fs::rename(images / "plate.tif", images / "aside.tif");
  const std::string missing = "Can not find file: " + plate;
  // GetImageInfo's failure (the native puts "Error: " in front of it).
  auto infoFailure = [&](const std::string& request) {
    try {
      return "answered " + Info(request);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  for (int request = 0; request < 2; ++request) {
    EXPECT_EQ(infoFailure("file=plate.tif&opmask=1"), missing);
    const std::vector<uint8_t> bytes = PreviewData("file=plate.tif&px=80&py=60");
    ASSERT_GT(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_NE(std::string(bytes.begin() + 1, bytes.end()).find(missing), std::string::npos);
  }
  fs::rename(images / "aside.tif", images / "plate.tif");
  EXPECT_NE(Info("file=plate.tif&opmask=1").find(kWholeBlack), std::string::npos);

  std::string master =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: test\n%%Title: dcs\n"
      "%%CreationDate: today\n%%BoundingBox: 0 0 96 72\n%%LanguageLevel: 2\n"
      "%%DocumentData: Clean7Bit\n"
      "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
  for (const char* colour : {"Cyan", "Magenta", "Yellow", "Black"})
    master += std::string("%%") + colour + "Plate: pic." + colour[0] + "\n";
  master += "%%EndComments\n%%EOF\n";
  FILE* file = fopen((images / "pic.eps").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(master.data(), 1, master.size(), file);
  fclose(file);
  const std::string none = "No plate file of " + (images / "pic.eps").string() + " was found";
  EXPECT_EQ(infoFailure("file=pic.eps&opmask=1"), none);
  for (const char* request : {"file=pic.eps&px=80&py=60", "file=pic.eps"}) {
    const std::vector<uint8_t> bytes = PreviewData(request);
    ASSERT_GT(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_NE(std::string(bytes.begin() + 1, bytes.end()).find(none), std::string::npos)
        << std::string(bytes.begin() + 1, bytes.end());
  }
  const std::string url = PreviewUrl("file=pic.eps&px=80&py=60");
  EXPECT_NE(url.find(none), std::string::npos) << url;
  IMAGE_PARAMS_CONTEXT params;
  params.pool = &pool;
  params.load = [](const ImageRequest&) {};
  ImageRequest asked(1, paths);
  asked.Parse(std::string("file=pic.eps"));
  const std::string described = imageParamsReply(asked, params);
  EXPECT_NE(described.find("<value>-1</value>"), std::string::npos) << described;
  EXPECT_NE(described.find(none), std::string::npos) << described;
  ImageRequest pixels(1, paths);
  pixels.Parse(std::string("file=pic.eps&px=80&py=60"));
  std::string failure;
  const std::vector<int32_t> got = getPreviewData(preview, pixels, 0, &failure);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], kPixelsFailed);
  EXPECT_NE(failure.find(none), std::string::npos) << failure;
}

}  // namespace
