// The output driver plug-in interface: the records that pass between Velqor
// and a driver library, and the types of the driver's plain entry points.
//
// A driver is a shared library "<name>.so" in Velqor's own folder, opened by
// absolute path. It exports C functions by their plain names (GetInfo,
// ImageCreate, ...). Records are little-endian and packed without gaps.
// DriverInfo and the channel record hold no addresses and have fixed sizes
// (66 and 148 bytes). DriverImageInfo holds four address slots; each is as
// wide as a pointer of the running process, so the record is 248 bytes with
// 4-byte pointers and 264 bytes with 8-byte pointers, every field keeping its
// order (DriverImageInfoLayout gives the offsets for either width).
//
// Velqor calls the writing entry points of one image from one thread; a
// driver must accept several images open at once on different threads, so
// everything of an image lives in its handle and in the driver data buffer.
// A driver that is told an image is incomplete (ImageClose/ImageClose2 with
// the incomplete flag) or that fails must leave no partial file behind.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest path the system takes (4,095 bytes) and its
// terminator: output folders, output names and written files' paths pass
// either way whole up to this length.
constexpr int kDriverPathBytes = 4096;

// --- DriverInfo: what GetInfo reports (Velqor pre-fills, the driver completes)

#pragma pack(push, 1)
struct DriverInfo {
  uint16_t version;        // 0: interface version of the driver
  char name[20];           // 2: driver name, zero-terminated
  uint16_t dataSize;       // 22: driver data and setup buffer sizes
  uint16_t kind0;          // 24: bit 0: writes one-bit data
  uint16_t kind1;          // 26: bit 0: writes eight-bit single-sample data
  uint16_t oldKind2;       // 28: kind 2 word of drivers older than 1293
  uint16_t word30;         // 30: flags are derived from it when not set
  uint16_t type;           // 32: driver type (20 is refused)
  uint16_t unused34;       // 34
  uint16_t word36;         // 36: flags are derived from it when not set
  uint16_t prefill38;      // 38: pre-filled 1
  uint16_t prefill40;      // 40: pre-filled 2
  uint16_t polarity;       // 42: polarity bits (DriverNode::InvertMask)
  uint16_t prefill44;      // 44
  uint16_t prefill46;      // 46
  uint16_t oldKind4;       // 48: kind 4 word of drivers older than 1293
  uint16_t accept;         // 50: the driver clears it to refuse
  uint16_t flags;          // 52: 0x8000 means "not set"
  uint16_t unused54;       // 54
  uint16_t prefill56;      // 56
  uint16_t kind2;          // 58: bit 0: writes three-sample data
  uint16_t kind4;          // 60: bit 0: writes four-sample data
  uint16_t sheetDataSize;  // 62: sheet data buffer size
  uint16_t kind3;          // 64: bit 0: writes the second three-sample kind
};
#pragma pack(pop)
static_assert(sizeof(DriverInfo) == 66, "DriverInfo is 66 bytes");
static_assert(offsetof(DriverInfo, kind3) == 64);

// Interface versions Velqor fills in.
constexpr uint16_t kDriverInfoVersion = 1300;
constexpr uint16_t kDriverImageInfoVersion = 1063;

// --- Record of SetScannerInfo: 16-bit words 841 and 1 at byte offsets 2 and 4.
#pragma pack(push, 1)
struct DriverScannerInfo {
  uint16_t words[8];
};
#pragma pack(pop)
static_assert(sizeof(DriverScannerInfo) == 16);

// --- Channel record: one per separation written, in a table the
// DriverImageInfo points to.
#pragma pack(push, 1)
struct DriverChannelRecord {
  uint16_t flags;    // 0: colour flags (2: the values are inverted RGB)
  float cyan;        // 2
  float magenta;     // 6
  float yellow;      // 10
  float black;       // 14
  uint16_t mixMode;  // 18
  char name[128];    // 20: colour name (UTF-8), zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(DriverChannelRecord) == 148, "channel record is 148 bytes");

// --- DriverImageInfo: the image description handed to ImageCreate.
// Field order and sizes are fixed; the four address fields are pointer-wide.
// Offsets in the comments are those with 4-byte addresses.
#pragma pack(push, 1)
struct DriverImageInfo {
  uint16_t version;            // 0: 1063
  uint16_t height16;           // 2: low 16 bits of Height
  uint16_t width16;            // 4: low 16 bits of Width
  uint16_t dataMode;           // 6: 0 one bit, 1 eight bits, 2 RGB, 5 four samples
  uint32_t zero8;              // 8
  char shortName[10];          // 12: first 9 characters of the output name
  uint16_t constant22;         // 22: 1000
  uint16_t constant24;         // 24: 1000
  uint16_t resWordX;           // 26: OutResX * 4 + 0.5, truncated
  uint16_t resWordY;           // 28
  uint16_t blockCount16;       // 30
  uint16_t blockHeight;        // 32: lines per block
  uint16_t lineLen16;          // 34
  uint16_t zero36;             // 36
  uint16_t zero38;             // 38
  uint8_t reserved40[4];       // 40
  uintptr_t driverData;        // 44: address of the driver data buffer
  uintptr_t outputName;        // 48: address of the full output name (UTF-8)
  float outResX;               // 52: dots per millimetre * 10
  float outResY;               // 56
  uint16_t interleave;         // 60: interleave code
  uint16_t iWidth16;           // 62
  uint16_t iLineLen16;         // 64
  uint8_t reserved66[6];       // 66
  uint16_t zero72;             // 72
  uint16_t currentSeparation;  // 74: 6 with a channel table, else 0
  uint16_t zero76;             // 76
  uint32_t zero78;             // 78
  uint8_t reserved82[4];       // 82
  uint32_t zero86;             // 86
  uint32_t zero90;             // 90
  uintptr_t lowResInfo;        // 94: a low-resolution DriverImageInfo, or 0
  float widthUnits;            // 98: IWidth / OutResX
  float heightUnits;           // 102: Height / OutResY
  uint32_t zero106;            // 106
  uint32_t zero110;            // 110
  uint32_t zero114;            // 114
  uint8_t reserved118[2];      // 118
  int32_t height;              // 120: Height in lines
  int32_t width;               // 124: Width (derived)
  int32_t iWidth;              // 128: image width in pixels
  int32_t blockCount;          // 132: (Height - 1) / BlockHeight + 1
  uint16_t separationCount;    // 136: channel records in the table
  uintptr_t channelTable;      // 138: address of the channel records, or 0
  uint32_t zero142;            // 142
  uint8_t zero146[16];         // 146
  uint16_t constant162;        // 162: 2
  uint32_t zero164;            // 164
  uint32_t zero168;            // 168
  uint32_t constant172;        // 172: 1
  uint32_t zero176;            // 176
  uint32_t zero180;            // 180
  int32_t lineLen;             // 184: bytes per line of the data handed over
  int32_t iLineLen;            // 188: derived
  uint8_t reserved192[32];     // 192
  uint32_t zero224[5];         // 224
  uint32_t constant244;        // 244: 1
};
#pragma pack(pop)

// The fields of DriverImageInfo in order, with their sizes, for any address
// width: tests check the 4-byte offsets against the documented table and the
// running width against the compiler's layout.
namespace DriverImageInfoLayout {

enum Field : int {
  kVersion,
  kHeight16,
  kWidth16,
  kDataMode,
  kZero8,
  kShortName,
  kConstant22,
  kConstant24,
  kResWordX,
  kResWordY,
  kBlockCount16,
  kBlockHeight,
  kLineLen16,
  kZero36,
  kZero38,
  kReserved40,
  kDriverData,
  kOutputName,
  kOutResX,
  kOutResY,
  kInterleave,
  kIWidth16,
  kILineLen16,
  kReserved66,
  kZero72,
  kCurrentSeparation,
  kZero76,
  kZero78,
  kReserved82,
  kZero86,
  kZero90,
  kLowResInfo,
  kWidthUnits,
  kHeightUnits,
  kZero106,
  kZero110,
  kZero114,
  kReserved118,
  kHeight,
  kWidth,
  kIWidth,
  kBlockCount,
  kSeparationCount,
  kChannelTable,
  kZero142,
  kZero146,
  kConstant162,
  kZero164,
  kZero168,
  kConstant172,
  kZero176,
  kZero180,
  kLineLen,
  kILineLen,
  kReserved192,
  kZero224,
  kConstant244,
  kFieldCount
};

// Size of each field; 0 marks an address (pointer-wide).
inline constexpr int kFieldSizes[kFieldCount] = {
    2, 2, 2, 2, 4, 10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 0,  0, 4, 4, 2, 2, 2, 6, 2, 2,  2,  4, 4,
    4, 4, 0, 4, 4, 4,  4, 4, 2, 4, 4, 4, 4, 2, 0, 4, 16, 2, 4, 4, 4, 4, 4, 4, 4, 32, 20, 4};

constexpr int FieldSize(int field, int pointerSize) {
  return kFieldSizes[field] == 0 ? pointerSize : kFieldSizes[field];
}
constexpr int Offset(int field, int pointerSize) {
  int offset = 0;
  for (int f = 0; f < field; ++f) offset += FieldSize(f, pointerSize);
  return offset;
}
constexpr int RecordSize(int pointerSize) { return Offset(kFieldCount, pointerSize); }

}  // namespace DriverImageInfoLayout

static_assert(DriverImageInfoLayout::RecordSize(4) == 248, "248 bytes with 4-byte addresses");
static_assert(sizeof(DriverImageInfo) == DriverImageInfoLayout::RecordSize(sizeof(void*)));
static_assert(offsetof(DriverImageInfo, channelTable) ==
              DriverImageInfoLayout::Offset(DriverImageInfoLayout::kChannelTable, sizeof(void*)));
static_assert(offsetof(DriverImageInfo, constant244) ==
              DriverImageInfoLayout::Offset(DriverImageInfoLayout::kConstant244, sizeof(void*)));

// --- Entry points (extern "C", looked up by name, else "_" + name).

extern "C" {
// Writes one line of text to Velqor's program log; returns the write's result.
typedef int (*DriverMessageCallback)(const char* text);

typedef void (*DriverGetInfoFn)(DriverInfo* info);
typedef void (*DriverSetScannerInfoFn)(DriverScannerInfo* info);
// Fills a new data buffer (of the size GetInfo reported); previous may be
// null (then previousSize is 0).
typedef void (*DriverCreateDataFn)(void* data, const void* previous, int previousSize);
// *setup is the address of a setup buffer of the data size.
typedef void (*DriverCreateSetupFn)(void** setup, int value);
// The output folder (UTF-8, at most kDriverPathBytes - 1 bytes) for images
// made with this data.
typedef void (*DriverSetDestinationFn)(const char* folder, void* data);
// Opens an image: stores its handle in *handle; 0 is failure.
typedef int (*DriverImageCreateFn)(void** handle, DriverImageInfo* info,
                                   DriverMessageCallback message);
typedef int (*DriverImageSeparationStartFn)(void* handle, int separation,
                                            DriverMessageCallback message);
typedef int (*DriverImagePreviewStartFn)(void* handle);
// Whole lines of the layout the ImageCreate record described; 0 is failure.
typedef int (*DriverImageWriteFn)(void* handle, const void* data, int byteCount);
// Closes and frees the image; the handle is invalid afterwards. The return is
// the result (0: failure, which counts unless incomplete is set); *result
// receives the same value.
typedef int (*DriverImageClose2Fn)(void* handle, int reserved, int incomplete, int* result);
typedef int (*DriverImageCloseFn)(void* handle, int reserved, int incomplete);
// The path of the file the image is written to (UTF-8, cut to size - 1;
// Velqor passes kDriverPathBytes).
typedef int (*DriverGetImageFileNameFn)(void* handle, int index, char* buffer, int size);
typedef int (*DriverImageFinalNameFn)(void* handle, char* buffer, int size);
// Preferred bytes per block; 0 means no preference.
typedef int (*DriverGetDataBlockSizeFn)(int depthKind, int value, int height, int width);
}
