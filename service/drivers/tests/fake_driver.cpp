// A driver plug-in for the tests, built in several variants (compile
// definitions below) into a test folder, never beside Velqor. It records
// every call it receives as one text line, keeps a copy of the image
// description ImageCreate saw, and can be told to fail a given call.
// Tests reach its state through extra exports (FakeCalls, FakeSetInfoWord,
// FakeFailAt ...) on a handle of their own, which also keeps it loaded.
//
// Variants:
//   FAKE_NAME="..."      the driver name GetInfo reports
//   FAKE_MINIMAL         only GetInfo, ImageCreate, ImageWrite, ImageClose and
//                        ImageFinalName (no data, destination, separations)
//   FAKE_NO_GETINFO      no GetInfo at all
//   FAKE_NO_CREATE       no ImageCreate; GetInfo leaves the flags unset with
//                        word 30 = 1, so the flags ask for ImageCreate
//   FAKE_NAIVE_FILE      writes "<folder><name>.fake" itself from ImageCreate
//                        on and leaves it at close whatever happened
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "drivers/driver_abi.h"
#include "platform/export.h"

#ifndef FAKE_NAME
#define FAKE_NAME "FAKE"
#endif

namespace {

std::mutex g_Lock;
std::string g_Calls;            // one line per call
unsigned char g_InfoPatch[66];  // bytes GetInfo writes where g_InfoMask is set
bool g_InfoMask[66];
bool g_Patched = false;
DriverImageInfo g_SeenInfo;  // the record as ImageCreate saw it
DriverChannelRecord g_SeenChannels[4];
int g_SeenChannelCount = 0;
char g_FailAt[64];    // entry point to fail ...
int g_FailAfter = 0;  // ... on its call number (1 = first)
int g_CallNumber = 0;
[[maybe_unused]] char g_Folder[256];

struct FakeImage {
  char path[300];
  FILE* file;
  int lines;
};

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[maybe_unused]] void Record(const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Calls += text;
  g_Calls += '\n';
}

// True when this call of the entry point is to fail.
[[maybe_unused]] bool Fails(const char* entry) {
  std::lock_guard<std::mutex> lock(g_Lock);
  if (std::strcmp(g_FailAt, entry) != 0) return false;
  return ++g_CallNumber == g_FailAfter;
}

[[maybe_unused]] void PutWord(DriverInfo* info, int offset, uint16_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(info) + offset, &value, 2);
}

}  // namespace

// --- Test controls

VQ_EXTERN_C int FakeCalls(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(g_Lock);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", g_Calls.c_str());
  return static_cast<int>(g_Calls.size());
}

VQ_EXTERN_C void FakeReset() {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Calls.clear();
  std::memset(g_InfoPatch, 0, sizeof g_InfoPatch);
  std::memset(g_InfoMask, 0, sizeof g_InfoMask);
  g_Patched = false;
  g_FailAt[0] = 0;
  g_FailAfter = 0;
  g_CallNumber = 0;
  std::memset(&g_SeenInfo, 0, sizeof g_SeenInfo);
  g_SeenChannelCount = 0;
}

// Makes GetInfo write the 16-bit value at the byte offset (after its own
// values), or the name when offset is 2.
VQ_EXTERN_C void FakeSetInfoWord(int offset, int value) {
  std::lock_guard<std::mutex> lock(g_Lock);
  uint16_t word = static_cast<uint16_t>(value);
  std::memcpy(g_InfoPatch + offset, &word, 2);
  g_InfoMask[offset] = g_InfoMask[offset + 1] = true;
  g_Patched = true;
}

VQ_EXTERN_C void FakeSetInfoName(const char* name) {
  std::lock_guard<std::mutex> lock(g_Lock);
  std::memset(g_InfoPatch + 2, 0, 20);
  std::snprintf(reinterpret_cast<char*>(g_InfoPatch + 2), 20, "%s", name);
  for (int i = 2; i < 22; ++i) g_InfoMask[i] = true;
  g_Patched = true;
}

VQ_EXTERN_C void FakeFailAt(const char* entry, int callNumber) {
  std::lock_guard<std::mutex> lock(g_Lock);
  std::snprintf(g_FailAt, sizeof g_FailAt, "%s", entry);
  g_FailAfter = callNumber;
  g_CallNumber = 0;
}

VQ_EXTERN_C void FakeSeenInfo(DriverImageInfo* info, DriverChannelRecord* channels,
                              int* channelCount) {
  std::lock_guard<std::mutex> lock(g_Lock);
  *info = g_SeenInfo;
  std::memcpy(channels, g_SeenChannels, sizeof g_SeenChannels);
  *channelCount = g_SeenChannelCount;
}

// --- Driver entry points

#ifndef FAKE_NO_GETINFO
VQ_EXTERN_C void GetInfo(DriverInfo* info) {
  Record("GetInfo %d %d %d %d %d %d", info->version, info->prefill38, info->prefill40, info->accept,
         info->flags, info->word30);
  std::snprintf(info->name, sizeof info->name, "%s", FAKE_NAME);
#ifdef FAKE_NO_CREATE
  PutWord(info, 30, 1);
#else
  info->dataSize = 16;
  info->sheetDataSize = 8;
  info->kind0 = 1;
  info->kind1 = 1;
  info->kind2 = 1;
  info->flags = 0x10B1;
#endif
  std::lock_guard<std::mutex> lock(g_Lock);
  if (g_Patched) {
    auto* bytes = reinterpret_cast<unsigned char*>(info);
    for (int i = 0; i < 66; ++i) {
      if (g_InfoMask[i]) bytes[i] = g_InfoPatch[i];
    }
  }
}
#endif

#if !defined(FAKE_MINIMAL) && !defined(FAKE_NO_GETINFO)
VQ_EXTERN_C void SetScannerInfo(DriverScannerInfo* scanner) {
  Record("SetScannerInfo %d %d", scanner->words[1], scanner->words[2]);
}

VQ_EXTERN_C void SetupDriver() {}
VQ_EXTERN_C void GetAlignment() {}

VQ_EXTERN_C void CreateData(void* data, const void* previous, int previousSize) {
  Record("CreateData %s %d", previous != nullptr ? "previous" : "none", previousSize);
  std::memset(data, 0xD0, 16);
}

VQ_EXTERN_C void CreateSheetData(void* data, const void*, int previousSize) {
  Record("CreateSheetData %d", previousSize);
  std::memset(data, 0x5E, 8);
}

VQ_EXTERN_C void CreateSetup(void** setup, int value) {
  Record("CreateSetup %d", value);
  std::memset(*setup, 0x5A, 16);
}

VQ_EXTERN_C void SetDestination(const char* folder, void* data) {
  Record("SetDestination %s %s", folder,
         data != nullptr && static_cast<unsigned char*>(data)[0] == 0xD0 ? "data" : "other");
  std::lock_guard<std::mutex> lock(g_Lock);
  std::snprintf(g_Folder, sizeof g_Folder, "%s", folder);
}

VQ_EXTERN_C int ImageSeparationStart(void* handle, int separation, DriverMessageCallback) {
  Record("ImageSeparationStart %d", separation);
  return handle != nullptr && !Fails("ImageSeparationStart");
}

VQ_EXTERN_C int GetDataBlockSize(int kind, int value, int height, int width) {
  Record("GetDataBlockSize %d %d %d %d", kind, value, height, width);
  return value;
}

#endif

#if !defined(FAKE_NO_GETINFO) && !defined(FAKE_NO_CREATE)
VQ_EXTERN_C int ImageCreate(void** handle, DriverImageInfo* info, DriverMessageCallback message) {
  Record("ImageCreate %s lineLen=%d iLineLen=%d", reinterpret_cast<const char*>(info->outputName),
         info->lineLen, info->iLineLen);
  {
    std::lock_guard<std::mutex> lock(g_Lock);
    g_SeenInfo = *info;
    g_SeenChannelCount = info->separationCount;
    if (info->channelTable != 0 && g_SeenChannelCount <= 4) {
      std::memcpy(g_SeenChannels, reinterpret_cast<const void*>(info->channelTable),
                  sizeof(DriverChannelRecord) * g_SeenChannelCount);
    }
  }
  if (message != nullptr) message("fake driver: image created");
  if (Fails("ImageCreate")) return 0;
  auto* image = new FakeImage();
  {
    std::lock_guard<std::mutex> lock(g_Lock);
    std::snprintf(image->path, sizeof image->path, "%s%s.fake", g_Folder,
                  reinterpret_cast<const char*>(info->outputName));
  }
  image->file = nullptr;
  image->lines = 0;
#ifdef FAKE_NAIVE_FILE
  image->file = std::fopen(image->path, "wb");
#endif
  *handle = image;
  return 1;
}

VQ_EXTERN_C int ImagePreviewStart(void* handle) {
  Record("ImagePreviewStart");
  return handle != nullptr && !Fails("ImagePreviewStart");
}

VQ_EXTERN_C int ImageWrite(void* handle, const void* data, int byteCount) {
  Record("ImageWrite %d", byteCount);
  auto* image = static_cast<FakeImage*>(handle);
  if (Fails("ImageWrite")) return 0;
  if (image->file != nullptr) std::fwrite(data, 1, static_cast<size_t>(byteCount), image->file);
  return 1;
}

VQ_EXTERN_C int ImageClose(void* handle, int reserved, int incomplete) {
  Record("ImageClose %d %d", reserved, incomplete);
  auto* image = static_cast<FakeImage*>(handle);
  if (image->file != nullptr) std::fclose(image->file);
  delete image;
  return Fails("ImageClose") ? 0 : 1;
}

VQ_EXTERN_C int ImageFinalName(void* handle, char* buffer, int size) {
  Record("ImageFinalName");
  std::snprintf(buffer, static_cast<size_t>(size), "%s", static_cast<FakeImage*>(handle)->path);
  return 1;
}
#endif

#if !defined(FAKE_MINIMAL) && !defined(FAKE_NO_GETINFO) && !defined(FAKE_NO_CREATE)
VQ_EXTERN_C int ImageClose2(void* handle, int reserved, int incomplete, int* result) {
  Record("ImageClose2 %d %d", reserved, incomplete);
  auto* image = static_cast<FakeImage*>(handle);
  if (image->file != nullptr) std::fclose(image->file);
  delete image;
  int closed = Fails("ImageClose2") ? 0 : 1;
  *result = closed ? 7 : 0;
  return closed;
}

VQ_EXTERN_C int GetImageFileName(void* handle, int index, char* buffer, int size) {
  Record("GetImageFileName %d", index);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", static_cast<FakeImage*>(handle)->path);
  return 1;
}
#endif
