// The "jpeg" output driver: writes 8-bit grey or RGB images as baseline JFIF
// files through libjpeg-turbo. Each ImageWrite hands a whole band of lines
// to jpeg_write_scanlines at once (row pointers into the caller's band), so
// the library's SIMD colour conversion and DCT run over whole bands.
//
// The resolution is written in dots per centimetre (Velqor's resolution in
// dots per millimetre times 10). The file is "<folder>/<name>.jpg", written
// under a temporary name and renamed at a complete close.
//
// libjpeg reports fatal errors through error_exit, which here jumps back to
// the entry point that called the library; those entry points hold no C++
// objects with destructors across the library calls.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "drivers/common/band_image.h"
#include "drivers/common/driver_file.h"
#include "drivers/driver_abi.h"
#include "platform/export.h"

namespace {

constexpr uint32_t kDataMagic = 0x4A504744;  // "JPGD"
constexpr int kDefaultQuality = 85;
constexpr int kMaxSide = 65500;  // JPEG's own limit
constexpr int kPreferredBlockBytes = 1 << 20;

// The driver data buffer (its size is reported by GetInfo).
struct JpegData {
  uint32_t magic;
  int32_t quality;  // 1..100
  char folder[kDriverPathBytes];
};

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

struct JpegImage {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  bool compressorMade = false;
  bool started = false;
  driverfiles::BandImage band;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
  longjmp(error->jump, 1);
}

void OutputMessage(j_common_ptr cinfo) {
  const int error = errno;  // a failed write's reason
  auto* image = static_cast<JpegImage*>(cinfo->client_data);
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  driverfiles::Report(image->band.message, "JPEG driver: %s%s", text,
                      image->band.file.WriteFailure(error).c_str());
}

void DefaultData(JpegData* data) {
  std::memset(data, 0, sizeof *data);
  data->magic = kDataMagic;
  data->quality = kDefaultQuality;
}

uint16_t DensityPerCm(float outRes) {
  // outRes is dots per millimetre times 10: dots per centimetre.
  double value = static_cast<double>(outRes) + 0.5;
  if (!(value >= 1.0)) return 1;
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// Library calls of ImageCreate; false after a library error (reported).
bool StartCompressor(JpegImage* image, const DriverImageInfo* info, int quality) {
  jpeg_compress_struct* cinfo = &image->cinfo;
  if (setjmp(image->error.jump) != 0) {
    OutputMessage(reinterpret_cast<j_common_ptr>(cinfo));
    return false;
  }
  jpeg_create_compress(cinfo);
  image->compressorMade = true;
  const driverfiles::BandImage& band = image->band;
  jpeg_stdio_dest(cinfo, band.file.Stream());
  cinfo->image_width = static_cast<JDIMENSION>(band.width);
  cinfo->image_height = static_cast<JDIMENSION>(band.height);
  cinfo->input_components = band.components;
  cinfo->in_color_space = band.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->optimize_coding = FALSE;
  cinfo->write_JFIF_header = TRUE;
  cinfo->density_unit = 2;  // dots per centimetre
  cinfo->X_density = DensityPerCm(info->outResX);
  cinfo->Y_density = DensityPerCm(info->outResY);
  jpeg_start_compress(cinfo, TRUE);
  image->started = true;
  return true;
}

bool WriteRows(JpegImage* image, JSAMPARRAY rows, int count) {
  if (setjmp(image->error.jump) != 0) {
    OutputMessage(reinterpret_cast<j_common_ptr>(&image->cinfo));
    return false;
  }
  int done = 0;
  while (done < count) {
    JDIMENSION written =
        jpeg_write_scanlines(&image->cinfo, rows + done, static_cast<JDIMENSION>(count - done));
    if (written == 0) return false;
    done += static_cast<int>(written);
  }
  return true;
}

bool Finish(JpegImage* image) {
  if (setjmp(image->error.jump) != 0) {
    OutputMessage(reinterpret_cast<j_common_ptr>(&image->cinfo));
    return false;
  }
  jpeg_finish_compress(&image->cinfo);
  return true;
}

void DestroyImage(JpegImage* image) {
  if (image->compressorMade) jpeg_destroy_compress(&image->cinfo);
  delete image;  // the band's file is discarded unless committed
}

int CloseImage(void* handle, int incomplete) {
  auto* image = static_cast<JpegImage*>(handle);
  if (image == nullptr) return 0;
  const int result = image->band.Close("JPEG", incomplete, [image] { return Finish(image); });
  DestroyImage(image);
  return result;
}

}  // namespace

VQ_EXTERN_C void GetInfo(DriverInfo* info) {
  // Eight-bit grey and RGB data (kinds 1 and 2), written as they are (polarity 6).
  driverfiles::FillDriverInfo(info, "JPEG", sizeof(JpegData), {0, 1, 1, 0, 0}, 0x0006);
}

VQ_EXTERN_C void CreateData(void* data, const void* previous, int previousSize) {
  driverfiles::CreateDriverData<JpegData>(data, previous, previousSize, kDataMagic, DefaultData);
}

VQ_EXTERN_C void CreateSetup(void** setup, int value) {
  if (setup == nullptr || *setup == nullptr) return;
  auto* data = static_cast<JpegData*>(*setup);
  DefaultData(data);
  if (value >= 1 && value <= 100) data->quality = value;
}

VQ_EXTERN_C void SetDestination(const char* folder, void* data) {
  driverfiles::SetDataFolder<JpegData>(folder, data, kDataMagic);
}

VQ_EXTERN_C int ImageCreate(void** handle, DriverImageInfo* info, DriverMessageCallback message) {
  if (handle == nullptr || info == nullptr) return 0;
  *handle = nullptr;
  const JpegData* data = driverfiles::ImageDriverData<JpegData>(*info, kDataMagic);
  const bool haveData = data != nullptr;
  const char* folder = haveData ? data->folder : "";
  const int quality =
      haveData && data->quality >= 1 && data->quality <= 100 ? data->quality : kDefaultQuality;

  auto* image = new (std::nothrow) JpegImage();
  if (image == nullptr) return 0;
  if (!image->band.Open(*info, "JPEG", kMaxSide, folder, ".jpg", message)) {
    DestroyImage(image);
    return 0;
  }
  image->cinfo.err = jpeg_std_error(&image->error.base);
  image->error.base.error_exit = ErrorExit;
  image->error.base.output_message = OutputMessage;
  image->cinfo.client_data = image;
  if (!StartCompressor(image, info, quality)) {
    DestroyImage(image);
    return 0;
  }
  *handle = image;
  return 1;
}

// The image is one separation: a start is accepted before its first line.
VQ_EXTERN_C int ImageSeparationStart(void* handle, int separation, DriverMessageCallback message) {
  auto* image = static_cast<JpegImage*>(handle);
  if (image == nullptr) return 0;
  return driverfiles::SeparationStartBeforeData(message, "JPEG", separation, image->band.lines);
}

VQ_EXTERN_C int ImagePreviewStart(void* handle) {
  auto* image = static_cast<JpegImage*>(handle);
  return image != nullptr && image->band.lines == 0 ? 1 : 0;
}

VQ_EXTERN_C int ImageWrite(void* handle, const void* data, int byteCount) {
  auto* image = static_cast<JpegImage*>(handle);
  if (image == nullptr) return 0;
  return image->band.WriteBand("JPEG", data, byteCount, [image](JSAMPARRAY rows, int count) {
    return WriteRows(image, rows, count);
  });
}

VQ_EXTERN_C int ImageClose2(void* handle, int /*reserved*/, int incomplete, int* result) {
  int closed = CloseImage(handle, incomplete);
  if (result != nullptr) *result = closed;
  return closed;
}

VQ_EXTERN_C int GetImageFileName(void* handle, int index, char* buffer, int size) {
  auto* image = static_cast<JpegImage*>(handle);
  if (buffer == nullptr || size <= 0) return 0;
  driverfiles::CopyText(buffer, size,
                        image != nullptr && index == 0 ? image->band.file.FinalPath() : "");
  return 1;
}

VQ_EXTERN_C int GetDataBlockSize(int /*depthKind*/, int /*value*/, int /*height*/, int /*width*/) {
  return kPreferredBlockBytes;
}
