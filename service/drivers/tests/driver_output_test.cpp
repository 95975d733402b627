// The real "jpeg" and "png" drivers written through the driver writer and
// read back by libjpeg, libpng and ImageMagick's identify: size, resolution
// and pixels; given-up and failing outputs leave nothing in the folder.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "service/drivers/driver_writer.h"
#include "service/drivers/tests/driver_test_support.h"

namespace {

// Holds an image decoded from a written file, with its rows packed back to back without padding,
// so it can be compared with the unpadded part of each source line.
struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  double resolutionX = 0.0;  // dots per millimetre as stored in the file
  double resolutionY = 0.0;
  std::vector<unsigned char> pixels;  // rows of width * components
};

// The libjpeg error manager comes first, so the err pointer that libjpeg passes to the error
// handler can be cast back to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// ReadJpeg, so an unreadable file becomes a false return.
void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

bool ReadJpeg(const std::string& path, Picture* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = JpegErrorExit;
  // setjmp returns 0 on the first pass; a nonzero return means JpegErrorExit jumped here from
  // inside a libjpeg call, so the decoder and the file are released and the read fails.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->components = cinfo.output_components;
  // Dots per centimetre (unit 2) to dots per millimetre.
  out->resolutionX = cinfo.density_unit == 2 ? cinfo.X_density / 10.0 : 0.0;
  out->resolutionY = cinfo.density_unit == 2 ? cinfo.Y_density / 10.0 : 0.0;
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
  // output_scanline advances by one after each read, so each row lands at its own offset until all
  // output_height rows are filled.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->pixels.data() +
                   static_cast<size_t>(cinfo.output_scanline) * out->width * out->components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return true;
}

bool ReadPng(const std::string& path, Picture* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // With no error callbacks, libpng reports errors by a longjmp to png_jmpbuf, which the setjmp
  // below catches to free both structs and return false.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->components = png_get_channels(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // PNG stores pixels per metre, so dividing by 1000 gives dots per millimetre, e.g. 12500 becomes
  // 12.5; without a pHYs chunk in metres both values stay 0.
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    out->resolutionX = x / 1000.0;
    out->resolutionY = y / 1000.0;
  }
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
  for (int row = 0; row < out->height; ++row) {
    png_read_row(png, out->pixels.data() + static_cast<size_t>(row) * out->width * out->components,
                 nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

std::string Identify(const std::string& path) {
  // identify prints the format, width, height, x and y resolution and unit. stderr is merged so
  // that failure text is compared rather than an empty string, and the path is wrapped in single
  // quotes for the shell.
  std::string command = "identify -format '%m %w %h %x %y %U' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  return std::string(text, n);
}

// Widens byte by byte, which keeps the same text only for ASCII input.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A smooth test image, and bytes past the pixels of each line that must not
// reach the file.
std::vector<unsigned char> MakeBand(int width, int height, int components, int bytesPerLine) {
  // Every byte starts as 0xEE, so any padding after width * components bytes holds a known value
  // that must never show up in the picture read back.
  std::vector<unsigned char> data(static_cast<size_t>(bytesPerLine) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &data[static_cast<size_t>(y) * bytesPerLine + x * components];
      // The first sample ramps from 0 to 255 across the line, and max(width - 1, 1) keeps a
      // one-pixel line from dividing by zero. For width 100, x = 99 gives 99 * 255 / 99 = 255.
      p[0] = static_cast<unsigned char>(x * 255 / std::max(width - 1, 1));
      if (components == 3) {
        p[1] = static_cast<unsigned char>(y * 255 / std::max(height - 1, 1));
        p[2] = static_cast<unsigned char>(128 + (x - y) / 4);
      }
    }
  }
  return data;
}

// Builds a layout with interleave 2 and one block that covers the whole height, with three samples
// for depth 2 and one otherwise.
RasterLayout Layout(int depth, int width, int height, int bytesPerLine) {
  RasterLayout layout;
  layout.depth = depth;
  layout.interleave = 2;
  layout.width = width;
  layout.height = height;
  layout.bytesPerLine = bytesPerLine;
  layout.linesPerBlock = height;
  layout.samples = depth == 2 ? 3 : 1;
  return layout;
}

// Drivers and outputs live in separate folders, so the output folder's entry count reflects only
// the files the drivers leave behind.
class DriverOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Drivers.AddReal("jpeg.so");
    m_Drivers.AddReal("png.so");
    m_Registry = std::make_unique<DriverRegistry>(m_Drivers.Path());
  }
  DRIVER_FOLDER m_Drivers;
  DRIVER_FOLDER m_Out;
  std::unique_ptr<DriverRegistry> m_Registry;
};

}  // namespace

TEST_F(DriverOutputTest, WrittenFilesReadBackWithSizeResolutionAndPixels) {
  struct Case {
    const char* driver;
    int depth;  // 1 grey, 2 RGB
    int width, height, bytesPerLine, bands;
    double resolution;      // dots per millimetre
    double readResolution;  // as the file can hold it
    const char* identify;
  };
  // 304 bytes per line for 101 RGB pixels is 303 plus one padding byte, and 36 for 33 grey pixels
  // adds three. JPEG stores whole dots per centimetre, so 11.811 dots/mm becomes 118 and reads
  // back as 11.8. PNG stores dots per metre, so 12.5 survives exactly as 12500, which identify
  // shows as 125 per centimetre.
  const Case cases[] = {
      {"jpeg", 2, 100, 50, 300, 1, 10.0, 10.0, "JPEG 100 50 100 100 PixelsPerCentimeter"},
      {"jpeg", 2, 101, 37, 304, 3, 11.811, 11.8, "JPEG 101 37 118 118 PixelsPerCentimeter"},
      {"jpeg", 1, 64, 48, 64, 4, 4.0, 4.0, "JPEG 64 48 40 40 PixelsPerCentimeter"},
      {"png", 2, 100, 50, 300, 1, 10.0, 10.0, "PNG 100 50 100 100 PixelsPerCentimeter"},
      {"png", 2, 101, 37, 304, 3, 12.5, 12.5, "PNG 101 37 125 125 PixelsPerCentimeter"},
      {"png", 1, 33, 7, 36, 7, 4.0, 4.0, "PNG 33 7 40 40 PixelsPerCentimeter"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " case " + std::to_string(n));
    const int components = c.depth == 2 ? 3 : 1;
    const std::string name = "out" + std::to_string(n++);
    const std::vector<unsigned char> data = MakeBand(c.width, c.height, components, c.bytesPerLine);
    std::u16string written;
    {
      // The writer lives in its own scope, so it is destroyed before the file is read back.
      DriverWriter writer(*m_Registry, c.driver, 0, c.depth);
      const std::u16string folder = Wide(m_Out.Path());
      const std::u16string wideName = Wide(name);
      writer.Create(folder.c_str(), wideName.c_str(), c.resolution, c.resolution,
                    Layout(c.depth, c.width, c.height, c.bytesPerLine), {}, 0);
      // Band height is height / bands rounded up: 37 lines in 3 bands gives 13, written as 13, 13
      // and 11; 7 lines in 7 bands gives 1.
      const int band = (c.height + c.bands - 1) / c.bands;
      for (int y = 0; y < c.height; y += band) {
        // Each band starts at its first line's offset in the padded source, and min trims the last
        // band to the lines that remain.
        writer.Write(&data[static_cast<size_t>(y) * c.bytesPerLine], std::min(band, c.height - y));
      }
      writer.Close();
      written = writer.Session().GetFileName(0);
    }
    const std::string extension = std::string(c.driver) == "jpeg" ? ".jpg" : ".png";
    const std::string path = m_Out.Path() + name + extension;
    EXPECT_EQ(written, Wide(path));

    Picture picture;
    ASSERT_TRUE(extension == ".jpg" ? ReadJpeg(path, &picture) : ReadPng(path, &picture));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.components, components);
    EXPECT_NEAR(picture.resolutionX, c.readResolution, 1e-9);
    EXPECT_NEAR(picture.resolutionY, c.readResolution, 1e-9);
    // Only the first width * components bytes of each source line are compared, so the 0xEE
    // padding is skipped.
    long total = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int i = 0; i < c.width * components; ++i) {
        int expected = data[static_cast<size_t>(y) * c.bytesPerLine + i];
        int got = picture.pixels[static_cast<size_t>(y) * c.width * components + i];
        total += std::abs(expected - got);
        worst = std::max(worst, std::abs(expected - got));
      }
    }
    if (extension == ".png") {
      EXPECT_EQ(worst, 0);  // lossless
    } else {
      // JPEG is lossy, so the mean absolute difference per sample must stay under 3 and no single
      // sample may be off by 48 or more.
      EXPECT_LT(static_cast<double>(total) / (c.width * c.height * components), 3.0);
      EXPECT_LT(worst, 48);
    }
    EXPECT_EQ(Identify(path), c.identify);
  }
  // Nothing but the finished files.
  EXPECT_EQ(m_Out.Entries().size(), std::size(cases));
}

// Three ways of leaving an image unfinished are tried for each driver, and none of the six writers
// may leave a file behind.
TEST_F(DriverOutputTest, GivenUpOrFailingOutputsLeaveNoFile) {
  TEST_LOG log(m_Drivers.Path());
  const std::vector<unsigned char> data = MakeBand(40, 20, 3, 120);
  const std::u16string folder = Wide(m_Out.Path());
  for (const char* driver : {"jpeg", "png"}) {
    SCOPED_TRACE(driver);
    {  // destroyed half-way
      DriverWriter writer(*m_Registry, driver, 0, 2);
      writer.Create(folder.c_str(), u"half", 10.0, 10.0, Layout(2, 40, 20, 120), {}, 0);
      writer.Write(data.data(), 10);
    }
    {  // closed without every line
      DriverWriter writer(*m_Registry, driver, 0, 2);
      writer.Create(folder.c_str(), u"short", 10.0, 10.0, Layout(2, 40, 20, 120), {}, 0);
      writer.Write(data.data(), 10);
      writer.Close();
    }
    {  // more lines than the image has: the driver refuses the band
      DriverWriter writer(*m_Registry, driver, 0, 2);
      // The layout declares 10 lines but the band holds 20, and the driver's refusal comes back as
      // an ERROR_STRING thrown from Write.
      writer.Create(folder.c_str(), u"long", 10.0, 10.0, Layout(2, 40, 10, 120), {}, 0);
      try {
        writer.Write(data.data(), 20);
        FAIL() << "a band past the image was accepted";
      } catch (const ERROR_STRING& error) {
        // The driver's reason follows the writer's own words.
        EXPECT_EQ(std::string(error.what()),
                  "Driver error during write of image data: " +
                      std::string(driver == std::string("jpeg") ? "JPEG" : "PNG") +
                      " driver: 20 lines past the image's 10 lines");
      }
    }
  }
  EXPECT_TRUE(m_Out.Entries().empty());
  EXPECT_TRUE(log.Has("JPEG driver: 20 lines past the image's 10 lines"));
  EXPECT_TRUE(log.Has("PNG driver: 20 lines past the image's 10 lines"));
}

TEST_F(DriverOutputTest, UnsupportedLayoutsAreRefusedAtCreate) {
  TEST_LOG log(m_Drivers.Path());
  const std::u16string folder = Wide(m_Out.Path());
  for (const char* driver : {"jpeg", "png"}) {
    // Each writer is given a one-bit layout, depth 0 with interleave 0 and 64 pixels in 8 bytes
    // per line. Create must throw before any file exists.
    DriverWriter writer(*m_Registry, driver, 0, 5);
    RasterLayout oneBit = Layout(0, 64, 8, 8);
    oneBit.interleave = 0;
    EXPECT_THROW(writer.Create(folder.c_str(), u"bits", 10.0, 10.0, oneBit, {}, 0), ERROR_STRING);
  }
  EXPECT_TRUE(m_Out.Entries().empty());
  EXPECT_TRUE(log.Has("JPEG driver: data mode 0 with interleave 0 is not supported"));
}

// Each real driver must export its own set of entry points and must lack the other driver's close
// and file-name pair: jpeg.so has ImageClose2 and GetImageFileName, while png.so has ImageClose
// and ImageFinalName.
TEST(DriverExports, RealDriversExportTheirEntryPoints) {
  struct Case {
    const char* file;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"jpeg.so",
       {"GetInfo", "CreateData", "CreateSetup", "SetDestination", "ImageCreate",
        "ImageSeparationStart", "ImagePreviewStart", "ImageWrite", "ImageClose2",
        "GetImageFileName", "GetDataBlockSize"},
       {"ImageClose", "ImageFinalName"}},
      {"png.so",
       {"GetInfo", "CreateData", "CreateSetup", "SetDestination", "ImageCreate",
        "ImageSeparationStart", "ImagePreviewStart", "ImageWrite", "ImageClose", "ImageFinalName"},
       {"ImageClose2", "GetImageFileName"}},
  };
  for (const Case& c : cases) {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails
    // here; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library =
        dlopen((std::string(VELQOR_DRIVER_DIR) + c.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : c.present)
      EXPECT_NE(dlsym(library, name), nullptr) << c.file << " " << name;
    for (const char* name : c.absent)
      EXPECT_EQ(dlsym(library, name), nullptr) << c.file << " " << name;
    dlclose(library);
  }
}
