// The "zrl" output driver: writes one-bit separations as ZRL files through
// the ZRL writer (zwcreate / zwline / zwclose). A ZRL file holds one one-bit
// image, so every separation of an image gets a file of its own:
// "<folder>/<name>.zrl" when the image has one separation, else
// "<folder>/<name>_<k>.zrl" with k = 1, 2, ... in the order the separations
// are started (a ".zrl" the name already ends with is not doubled).
//
// Each separation is written to a pending file (drivers/common/
// pending_file.h: unnamed where the file system allows, so not even a
// process that ends half-way leaves it behind) and finished (row index,
// header) when its last line arrives; the files get their final names only
// when the whole image is closed complete, and only once every one of them
// is closed under a temporary name. An image closed incomplete, or that
// failed anywhere, leaves none of its files behind. Files are created
// 0666 less the umask, as the other previews are.
//
// Lines arrive packed MSB first in Velqor's one-bit form, 1 = paper (the form
// the ZRL image file reads back, so an exported separation reads back as the
// same lines). Polarity bit 0 is clear, so Velqor fills area outside the
// image with all bits set (paper). The driver inverts each line into the
// writer's form (1 = ink) before zwline. The resolution is Velqor's OutRes
// (dots per millimetre times 10) divided by 10.
//
// Everything of an image lives in its handle; the ZRL library's process-wide
// error callback is left to Velqor (its log hook), the driver reports its own
// reasons through the message callback.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drivers/common/driver_file.h"
#include "drivers/driver_abi.h"
#include "outside/zrl/zrl.h"
#include "platform/ascii.h"
#include "platform/export.h"

namespace {

constexpr uint32_t kDataMagic = 0x5A524C44;  // "ZRLD"
constexpr int kFirstSeparation = 100;        // separations are started as n + 100
constexpr int kMaxSeparations = 64;
constexpr int kPreferredBlockBytes = 1 << 20;

// The driver data buffer (its size is reported by GetInfo).
struct ZrlData {
  uint32_t magic;
  char folder[kDriverPathBytes];
};

// One separation file: its final path and the pending file written.
struct SeparationFile {
  std::string finalPath;
  driverfiles::PendingFile pending;
  bool finished = false;  // zwclose succeeded: the pending file is complete
};

struct ZrlImage {
  DriverMessageCallback message = nullptr;
  std::string base;         // "<folder>/<name>" without extension
  int separationCount = 0;  // from the description (0: one file)
  int width = 0;
  int height = 0;
  int lineLen = 0;
  double xres = 0.0;
  double yres = 0.0;
  bool failed = false;
  ZwWriter* writer = nullptr;  // the separation being written, if any
  int lines = 0;               // lines of the current separation
  std::vector<uint8_t> ink;    // one line in the writer's form (1 = ink)
  std::vector<SeparationFile> files;
};

void DefaultData(ZrlData* data) {
  std::memset(data, 0, sizeof *data);
  data->magic = kDataMagic;
}

bool EndsWithZrl(const std::string& name) {
  return name.size() >= 4 &&
         platform::EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".zrl");
}

std::string FinalPath(const ZrlImage& image, int index) {
  if (image.separationCount <= 1) return image.base + ".zrl";
  return image.base + "_" + std::to_string(index + 1) + ".zrl";
}

void Fail(ZrlImage* image) {
  image->failed = true;
  if (image->writer != nullptr) {
    zwabort(image->writer);
    image->writer = nullptr;
  }
}

// Finishes the current separation; false (reported) when it is short of
// lines or the writer fails.
bool FinishSeparation(ZrlImage* image) {
  if (image->writer == nullptr) return true;
  if (image->lines != image->height) {
    driverfiles::Report(image->message, "ZRL driver: %d of %d lines written", image->lines,
                        image->height);
    Fail(image);
    return false;
  }
  errno = 0;
  int closed = zwclose(image->writer);  // frees the writer; removes the file on failure
  const int error = errno;
  image->writer = nullptr;
  if (closed < 0) {
    driverfiles::Report(image->message, "ZRL driver: cannot finish %s: %s",
                        image->files.back().finalPath.c_str(),
                        std::strerror(error != 0 ? error : EIO));
    image->failed = true;
    return false;
  }
  image->files.back().finished = true;
  return true;
}

// Starts the next separation's file under a temporary name.
bool StartSeparation(ZrlImage* image) {
  // An image described with at most one separation has one file name: a
  // second separation would replace the first's file.
  const int index = static_cast<int>(image->files.size());
  const int described = image->separationCount > 1 ? image->separationCount : 1;
  if (index >= kMaxSeparations || index >= described) {
    driverfiles::Report(image->message, "ZRL driver: more separations than the %d described",
                        described);
    Fail(image);
    return false;
  }
  SeparationFile file;
  // Any path the system takes: a name it does not take fails where the
  // system says so, with its words.
  file.finalPath = FinalPath(*image, index);
  // The pending file is made here; zwcreate then opens it by path.
  std::string reason;
  if (!file.pending.Create(file.finalPath, &reason)) {
    driverfiles::Report(image->message, "ZRL driver: cannot create %s: %s", file.finalPath.c_str(),
                        reason.c_str());
    Fail(image);
    return false;
  }
  ZvHeader header{};
  header.width = image->width;
  header.height = image->height;
  header.xres = image->xres;
  header.yres = image->yres;
  header.bitsPerPixel = 1;
  header.samples = 1;
  errno = 0;
  image->writer = zwcreate(file.pending.WritePath().c_str(), &header);
  if (image->writer == nullptr) {
    int error = errno;
    driverfiles::Report(image->message, "ZRL driver: cannot write %s: %s", file.finalPath.c_str(),
                        std::strerror(error != 0 ? error : EIO));
    image->failed = true;
    return false;
  }
  image->files.push_back(std::move(file));
  image->lines = 0;
  return true;
}

// The pending files still held are discarded with the image.
void DestroyImage(ZrlImage* image) {
  if (image->writer != nullptr) zwabort(image->writer);
  delete image;
}

// Gives every finished separation its final name, in two steps: all files
// are sealed (closed under temporary names, a final name that is a folder
// refused) before the first is renamed, so an earlier set of that name is
// replaced only once everything that can fail short of a rename has
// passed. On a failure the files already renamed are taken away again (the
// others are discarded with the image).
bool CommitFiles(ZrlImage* image) {
  std::string reason;
  for (SeparationFile& file : image->files) {
    if (!file.pending.Seal(&reason)) {
      driverfiles::Report(image->message, "ZRL driver: cannot name %s: %s", file.finalPath.c_str(),
                          reason.c_str());
      return false;
    }
  }
  size_t done = 0;
  for (; done < image->files.size(); ++done) {
    SeparationFile& file = image->files[done];
    if (!file.pending.Publish(&reason)) {
      driverfiles::Report(image->message, "ZRL driver: cannot name %s: %s", file.finalPath.c_str(),
                          reason.c_str());
      break;
    }
  }
  if (done == image->files.size()) return true;
  for (size_t i = 0; i < done; ++i) image->files[i].pending.Withdraw();
  return false;
}

int CloseImage(void* handle, int incomplete) {
  auto* image = static_cast<ZrlImage*>(handle);
  if (image == nullptr) return 0;
  int result = 0;
  if (incomplete != 0) {
    result = 1;  // given up: nothing is kept
  } else if (image->failed) {
    driverfiles::Report(image->message, "ZRL driver: image not written after an error");
  } else if (image->files.empty()) {
    driverfiles::Report(image->message, "ZRL driver: no separation written");
  } else if (image->separationCount > 1 &&
             static_cast<int>(image->files.size()) != image->separationCount) {
    driverfiles::Report(image->message, "ZRL driver: %d of %d separations written",
                        static_cast<int>(image->files.size()), image->separationCount);
  } else if (FinishSeparation(image) && CommitFiles(image)) {
    result = 1;
  }
  DestroyImage(image);
  return result;
}

}  // namespace

VQ_EXTERN_C void GetInfo(DriverInfo* info) {
  // One-bit data only (kind 0); polarity 0: 1 = paper, outside the image all 1 bits.
  driverfiles::FillDriverInfo(info, "ZRL", sizeof(ZrlData), {1, 0, 0, 0, 0}, 0x0000);
}

VQ_EXTERN_C void CreateData(void* data, const void* previous, int previousSize) {
  driverfiles::CreateDriverData<ZrlData>(data, previous, previousSize, kDataMagic, DefaultData);
}

VQ_EXTERN_C void CreateSetup(void** setup, int /*value*/) {
  if (setup == nullptr || *setup == nullptr) return;
  DefaultData(static_cast<ZrlData*>(*setup));
}

VQ_EXTERN_C void SetDestination(const char* folder, void* data) {
  driverfiles::SetDataFolder<ZrlData>(folder, data, kDataMagic);
}

VQ_EXTERN_C int ImageCreate(void** handle, DriverImageInfo* info, DriverMessageCallback message) {
  if (handle == nullptr || info == nullptr) return 0;
  *handle = nullptr;
  if (info->dataMode != 0 || info->interleave != 0) {
    driverfiles::Report(message,
                        "ZRL driver: only one-bit separate planes are written "
                        "(data mode %d, interleave %d)",
                        info->dataMode, info->interleave);
    return 0;
  }
  if (info->iWidth < 1 || info->iWidth > ZV_MAX_SIDE || info->height < 1 ||
      info->height > ZV_MAX_SIDE || info->lineLen < (info->iWidth + 7) / 8) {
    driverfiles::Report(message, "ZRL driver: bad image size %d x %d, %d bytes per line",
                        info->iWidth, info->height, info->lineLen);
    return 0;
  }
  if (!(info->outResX > 0.0f) || !(info->outResY > 0.0f)) {
    driverfiles::Report(message, "ZRL driver: bad resolution %g x %g",
                        static_cast<double>(info->outResX), static_cast<double>(info->outResY));
    return 0;
  }
  const char* name = reinterpret_cast<const char*>(info->outputName);
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
    driverfiles::Report(message, "ZRL driver: bad output name");
    return 0;
  }
  const ZrlData* data = driverfiles::ImageDriverData<ZrlData>(*info, kDataMagic);
  const char* folder = data != nullptr ? data->folder : "";

  auto* image = new (std::nothrow) ZrlImage();
  if (image == nullptr) return 0;
  image->message = message;
  image->base = folder;
  if (!image->base.empty() && image->base.back() != '/') image->base += '/';
  std::string stem = name;
  if (EndsWithZrl(stem)) stem.resize(stem.size() - 4);
  image->base += stem;
  image->separationCount = info->channelTable != 0 ? info->separationCount : 0;
  image->width = info->iWidth;
  image->height = info->height;
  image->lineLen = info->lineLen;
  image->xres = info->outResX / 10.0;
  image->yres = info->outResY / 10.0;
  image->ink.resize(static_cast<size_t>(info->lineLen));
  *handle = image;
  return 1;
}

// Separations are started as n + 100 in order; each starts a file of its own.
VQ_EXTERN_C int ImageSeparationStart(void* handle, int separation, DriverMessageCallback message) {
  auto* image = static_cast<ZrlImage*>(handle);
  if (image == nullptr) return 0;
  if (image->failed) return 0;
  if (separation < kFirstSeparation) {
    driverfiles::Report(message, "ZRL driver: separation %d is not a separation plane", separation);
    Fail(image);
    return 0;
  }
  if (!FinishSeparation(image)) return 0;
  return StartSeparation(image) ? 1 : 0;
}

VQ_EXTERN_C int ImageWrite(void* handle, const void* data, int byteCount) {
  auto* image = static_cast<ZrlImage*>(handle);
  if (image == nullptr || image->failed) return 0;
  if (image->writer == nullptr) {
    driverfiles::Report(image->message, "ZRL driver: image data before a separation start");
    Fail(image);
    return 0;
  }
  const int count = driverfiles::BandLines(image->message, "ZRL", "separation", data, byteCount,
                                           image->lineLen, image->lines, image->height);
  if (count == 0) {
    Fail(image);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; i < count; ++i) {
    const uint8_t* line = bytes + static_cast<size_t>(i) * image->lineLen;
    for (int b = 0; b < image->lineLen; ++b) image->ink[b] = static_cast<uint8_t>(~line[b]);
    errno = 0;
    if (zwline(image->writer, image->ink.data()) < 0) {
      const int error = errno;
      driverfiles::Report(image->message, "ZRL driver: cannot write line %d of %s: %s",
                          image->lines + i, image->files.back().finalPath.c_str(),
                          std::strerror(error != 0 ? error : EIO));
      Fail(image);
      return 0;
    }
  }
  image->lines += count;
  return 1;
}

VQ_EXTERN_C int ImageClose2(void* handle, int /*reserved*/, int incomplete, int* result) {
  int closed = CloseImage(handle, incomplete);
  if (result != nullptr) *result = closed;
  return closed;
}

// index: the separation file (0 the first).
VQ_EXTERN_C int GetImageFileName(void* handle, int index, char* buffer, int size) {
  auto* image = static_cast<ZrlImage*>(handle);
  if (buffer == nullptr || size <= 0) return 0;
  std::string path;
  if (image != nullptr && index >= 0) {
    int count = image->separationCount > 1 ? image->separationCount : 1;
    if (index < count) path = FinalPath(*image, index);
  }
  driverfiles::CopyText(buffer, size, path.c_str());
  return 1;
}

// Large blocks: a block is cheap to encode and rows are written one by one.
VQ_EXTERN_C int GetDataBlockSize(int /*depthKind*/, int /*value*/, int /*height*/, int /*width*/) {
  return kPreferredBlockBytes;
}
