// The "png" output driver: writes 8-bit grey or RGB images as PNG files
// through libpng. Previews are written once and shown at once, so zlib runs
// at its fastest level with the cheap "sub" filter: files are somewhat
// larger, writing is several times faster than the default level.
//
// The resolution is written as a pHYs chunk in pixels per metre (Velqor's
// resolution in dots per millimetre times 1000). The file is
// "<folder>/<name>.png", written under a temporary name and renamed at a
// complete close.
//
// libpng reports fatal errors by jumping to png_jmpbuf; every entry point
// that calls the library sets it and holds no C++ objects with destructors
// across the library calls.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <zlib.h>

#include "drivers/common/band_image.h"
#include "drivers/common/driver_file.h"
#include "drivers/driver_abi.h"
#include "platform/export.h"

namespace {

constexpr uint32_t kDataMagic = 0x504E4744;  // "PNGD"
constexpr int kDefaultLevel = Z_BEST_SPEED;
constexpr int kMaxSide = 1 << 24;

// The driver data buffer (its size is reported by GetInfo).
struct PngData {
  uint32_t magic;
  int32_t level;  // zlib level 0..9
  char folder[kDriverPathBytes];
};

struct PngImage {
  png_structp png = nullptr;
  png_infop info = nullptr;
  driverfiles::BandImage band;
};

void ErrorFunction(png_structp png, png_const_charp text) {
  const int error = errno;  // a failed write's reason
  auto* image = static_cast<PngImage*>(png_get_error_ptr(png));
  driverfiles::Report(image->band.message, "PNG driver: %s%s", text,
                      image->band.file.WriteFailure(error).c_str());
  png_longjmp(png, 1);
}

void WarningFunction(png_structp png, png_const_charp text) {
  auto* image = static_cast<PngImage*>(png_get_error_ptr(png));
  driverfiles::Report(image->band.message, "PNG driver warning: %s", text);
}

void DefaultData(PngData* data) {
  std::memset(data, 0, sizeof *data);
  data->magic = kDataMagic;
  data->level = kDefaultLevel;
}

png_uint_32 PixelsPerMetre(float outRes) {
  // outRes is dots per millimetre times 10.
  double value = static_cast<double>(outRes) * 100.0 + 0.5;
  if (!(value >= 1.0)) return 0;
  if (value >= 2147483647.0) return 2147483647u;
  return static_cast<png_uint_32>(value);
}

bool StartWriter(PngImage* image, const DriverImageInfo* info, int level) {
  png_structp png = image->png;
  const driverfiles::BandImage& band = image->band;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, band.file.Stream());
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, image->info, static_cast<png_uint_32>(band.width),
               static_cast<png_uint_32>(band.height), 8,
               band.components == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_uint_32 x = PixelsPerMetre(info->outResX);
  png_uint_32 y = PixelsPerMetre(info->outResY);
  if (x != 0 && y != 0) png_set_pHYs(png, image->info, x, y, PNG_RESOLUTION_METER);
  png_write_info(png, image->info);
  return true;
}

bool WriteRows(PngImage* image, png_bytepp rows, int count) {
  if (setjmp(png_jmpbuf(image->png)) != 0) return false;
  png_write_rows(image->png, rows, static_cast<png_uint_32>(count));
  return true;
}

bool Finish(PngImage* image) {
  if (setjmp(png_jmpbuf(image->png)) != 0) return false;
  png_write_end(image->png, image->info);
  return true;
}

void DestroyImage(PngImage* image) {
  if (image->png != nullptr) png_destroy_write_struct(&image->png, &image->info);
  delete image;  // the band's file is discarded unless committed
}

}  // namespace

VQ_EXTERN_C void GetInfo(DriverInfo* info) {
  // Eight-bit grey and RGB data (kinds 1 and 2), written as they are (polarity 6).
  driverfiles::FillDriverInfo(info, "PNG", sizeof(PngData), {0, 1, 1, 0, 0}, 0x0006);
}

VQ_EXTERN_C void CreateData(void* data, const void* previous, int previousSize) {
  driverfiles::CreateDriverData<PngData>(data, previous, previousSize, kDataMagic, DefaultData);
}

VQ_EXTERN_C void CreateSetup(void** setup, int value) {
  if (setup == nullptr || *setup == nullptr) return;
  auto* data = static_cast<PngData*>(*setup);
  DefaultData(data);
  if (value >= 1 && value <= 10) data->level = value - 1;  // 1..10 give levels 0..9
}

VQ_EXTERN_C void SetDestination(const char* folder, void* data) {
  driverfiles::SetDataFolder<PngData>(folder, data, kDataMagic);
}

VQ_EXTERN_C int ImageCreate(void** handle, DriverImageInfo* info, DriverMessageCallback message) {
  if (handle == nullptr || info == nullptr) return 0;
  *handle = nullptr;
  const PngData* data = driverfiles::ImageDriverData<PngData>(*info, kDataMagic);
  const bool haveData = data != nullptr;
  const char* folder = haveData ? data->folder : "";
  const int level = haveData && data->level >= 0 && data->level <= 9 ? data->level : kDefaultLevel;

  auto* image = new (std::nothrow) PngImage();
  if (image == nullptr) return 0;
  if (!image->band.Open(*info, "PNG", kMaxSide, folder, ".png", message)) {
    DestroyImage(image);
    return 0;
  }
  image->png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, image, ErrorFunction, WarningFunction);
  if (image->png != nullptr) image->info = png_create_info_struct(image->png);
  if (image->png == nullptr || image->info == nullptr || !StartWriter(image, info, level)) {
    if (image->png == nullptr || image->info == nullptr) {
      driverfiles::Report(message, "PNG driver: out of memory");
    }
    DestroyImage(image);
    return 0;
  }
  *handle = image;
  return 1;
}

// The image is one separation: a start is accepted before its first line.
VQ_EXTERN_C int ImageSeparationStart(void* handle, int separation, DriverMessageCallback message) {
  auto* image = static_cast<PngImage*>(handle);
  if (image == nullptr) return 0;
  return driverfiles::SeparationStartBeforeData(message, "PNG", separation, image->band.lines);
}

VQ_EXTERN_C int ImagePreviewStart(void* handle) {
  auto* image = static_cast<PngImage*>(handle);
  return image != nullptr && image->band.lines == 0 ? 1 : 0;
}

VQ_EXTERN_C int ImageWrite(void* handle, const void* data, int byteCount) {
  auto* image = static_cast<PngImage*>(handle);
  if (image == nullptr) return 0;
  return image->band.WriteBand("PNG", data, byteCount, [image](png_bytepp rows, int count) {
    return WriteRows(image, rows, count);
  });
}

VQ_EXTERN_C int ImageClose(void* handle, int /*reserved*/, int incomplete) {
  auto* image = static_cast<PngImage*>(handle);
  if (image == nullptr) return 0;
  const int result = image->band.Close("PNG", incomplete, [image] { return Finish(image); });
  DestroyImage(image);
  return result;
}

VQ_EXTERN_C int ImageFinalName(void* handle, char* buffer, int size) {
  auto* image = static_cast<PngImage*>(handle);
  if (buffer == nullptr || size <= 0) return 0;
  driverfiles::CopyText(buffer, size, image != nullptr ? image->band.file.FinalPath() : "");
  return 1;
}
