// makeJPEG through a private copy of libVelqor.so (loaded with dlopen, as a
// caller outside Java would): a whole TIFF made by ImageMagick fitted into a
// pixel box, read back with libjpeg and libpng.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/tests/test_folder.h"

namespace {

namespace fs = std::filesystem;
using MakeJpegFn = int (*)(const char*, const char*, int, int, int);

struct Picture {
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> pixels;
};

bool ReadJpeg(const std::string& path, Picture& out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  out.width = int(info.output_width);
  out.height = int(info.output_height);
  out.components = info.output_components;
  out.pixels.resize(size_t(out.width) * out.height * out.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + size_t(info.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(file);
  return true;
}

bool ReadPng(const std::string& path, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = int(image.width);
  out.height = int(image.height);
  out.components = 3;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

class MakeJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELQOR_BIN");
    ASSERT_NE(bin, nullptr);
    for (const auto& entry : fs::directory_iterator(bin))
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), folder / entry.path().filename().string());
    fs::create_directories(folder / "system");
    std::ofstream(folder / "Velqor.INI") << "[Setup]\r\nWebRootPath=" << folder.Path() << "web\r\n";
    setenv("VELQOR_SYSTEM_DIR", (folder / "system").c_str(), 1);
    setenv("HOME", folder.Path().c_str(), 1);
    unsetenv("JBOSS_HOME");
    library = dlopen((folder / "libVelqor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    makeJpeg = reinterpret_cast<MakeJpegFn>(dlsym(library, "makeJPEG"));
    ASSERT_NE(makeJpeg, nullptr);
    // 400 x 200 pixels: black left half, white right half.
    std::string pbm = folder / "in.pbm";
    {
      std::ofstream out(pbm, std::ios::binary);
      out << "P4\n400 200\n";
      for (int y = 0; y < 200; ++y)
        for (int b = 0; b < 50; ++b) out.put(char(b < 25 ? 0xFF : 0x00));
    }
    input = folder / "in.tif";
    ASSERT_EQ(std::system(("convert " + pbm +
                           " -units PixelsPerCentimeter -density 400 "
                           "-compress Group4 " +
                           input)
                              .c_str()),
              0);
  }
  // The library stays loaded: its globals live until the process ends.

  TEST_FOLDER folder;
  void* library = nullptr;
  MakeJpegFn makeJpeg = nullptr;
  std::string input;
};

TEST_F(MakeJpeg, PngAndJpegFittedIntoTheBox) {
  // thumb.png: a PNG named by the driver (the extension chose the format).
  ASSERT_EQ(makeJpeg(input.c_str(), (folder / "thumb.png").c_str(), 100, 100, 0), 0);
  Picture png;
  ASSERT_TRUE(ReadPng(folder / "thumb.png", png));
  EXPECT_EQ(png.width, 100);
  EXPECT_EQ(png.height, 100);
  // The image (2:1) fills the width and is centred: white above and below,
  // black on the left, white on the right.
  auto at = [&](const Picture& p, int x, int y) {
    return p.pixels[(size_t(y) * p.width + x) * p.components];
  };
  EXPECT_GT(at(png, 10, 5), 200);
  EXPECT_LT(at(png, 10, 50), 50);
  EXPECT_GT(at(png, 90, 50), 200);
  EXPECT_GT(at(png, 10, 95), 200);

  // thumb.jpeg: any other extension stays and gives a JPEG.
  ASSERT_EQ(makeJpeg(input.c_str(), (folder / "thumb.jpeg").c_str(), 64, 48, 1), 0);
  Picture jpeg;
  ASSERT_TRUE(ReadJpeg(folder / "thumb.jpeg.jpg", jpeg));
  EXPECT_EQ(jpeg.width, 64);
  EXPECT_EQ(jpeg.height, 48);
  EXPECT_LT(at(jpeg, 8, 24), 60);
  EXPECT_GT(at(jpeg, 56, 24), 190);
}

TEST_F(MakeJpeg, UnreadableInputAnswersOne) {
  std::ofstream(folder / "bad.tif") << "not an image";
  EXPECT_EQ(makeJpeg((folder / "bad.tif").c_str(), (folder / "out.jpg").c_str(), 10, 10, 0), 1);
  EXPECT_FALSE(fs::exists(folder / "out.jpg"));
  EXPECT_EQ(makeJpeg(nullptr, nullptr, 10, 10, 0), 1);
}

}  // namespace
