// Writing one output image (a preview file, an export) through an output
// driver plug-in: DriverSession drives the plug-in's entry points for one
// open image; DriverWriter fills the image description (DriverImageInfo), the
// channel table, and writes separation by separation and band by band.
//
// Order of calls for one output: DriverWriter construction (select, load,
// setup, data) -> Create (SetDestination, ImageCreate) -> StartSeparation
// per separation when the output has separations -> Write per band ->
// Close -> Session().GetFileName -> destruction (the driver is parked).
//
// Threads: a DriverWriter and its DriverSession belong to one thread;
// several threads may write through different writers (even of one driver)
// at once. Failures raise ERROR_STRING with the texts below; destruction
// never raises. An output that ends incomplete or fails leaves no file: the
// driver is told (incomplete flag) and a file the driver reported for this
// output is removed when it was made or changed since ImageCreate named it
// (a plug-in that writes in place); a file that lay there untouched stays,
// whatever its times. Two outputs of one file name at once are the
// caller's to keep apart (see service/analysis/export_lock.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>

#include "drivers/driver_abi.h"
#include "imagefiles/core/image_file.h"
#include "imagefiles/core/raster_layout.h"
#include "service/drivers/driver_registry.h"

// The message callback handed to drivers: the text as one line of the
// program log; returns the write's result.
extern "C" int driverMessageCallback(const char* text);

// While one lives on a thread, the lines drivers and writers on that thread
// write to the program log, and the messages their errors carry, show the
// folder a driver was handed (an export's "/proc/self/fd/N/", which names
// the folder it opened) as the folder's path: the descriptor's name means
// nothing once the export is over. A local of the caller, declared before
// its writer so that it also covers the writer's clean-up; not nested.
class DriverFolderShown {
 public:
  DriverFolderShown(std::string handed, std::string shown);
  ~DriverFolderShown();
  DriverFolderShown(const DriverFolderShown&) = delete;
  DriverFolderShown& operator=(const DriverFolderShown&) = delete;
  // text with every handed folder shown as its path; unchanged without one
  // on this thread.
  static std::string Show(std::string text);

 private:
  std::string m_Handed, m_Shown;
};

// Fills the derived fields of an image description (short name, resolution
// words, Width and ILineLen from the data mode and interleave code, 16-bit
// copies) and logs it; then once for an attached low-resolution record.
// outputName: the full output name (UTF-8).
void prepareDriverImageInfo(DriverImageInfo& info, const char* outputName);

class DriverSession {
 public:
  DriverSession() = default;
  ~DriverSession() { End(); }
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  // Ends any earlier use, then acquires the node (DriverNode::Acquire).
  void Attach(DriverNode* node);
  // The folder converted to UTF-8, whole, handed to the driver's
  // SetDestination when exported.
  void SetDestination(const char16_t* folder, void* driverData);
  // ImageCreate. Raises "ImageCreate function is missing in driver" or
  // "Driver error during image creation". Returns the ImageWrite entry.
  DriverImageWriteFn Create(DriverImageInfo& info, const char* outputName,
                            DriverMessageCallback callback);
  // ImageSeparationStart, or ImagePreviewStart for separation 5.
  void StartSeparation(int n, DriverMessageCallback callback);
  // ImageWrite; raises "Driver error during write of image data".
  int Write(const void* data, int byteCount);
  // Closes an open image (ImageClose2, else ImageClose); raises "Driver
  // error during close of image writer" when the driver fails and the image
  // is complete. result (may be null) receives ImageClose2's result, or 0.
  void Close(int reserved, int incomplete, int* result);
  // The written file's name (GetImageFileName with index, else
  // ImageFinalName, else empty) converted to UTF-16, asked for in a buffer of
  // kDriverPathBytes. After Close it is the name the driver gave just before
  // closing.
  std::u16string GetFileName(int index);
  // GetDataBlockSize for the layout; 0, negative or missing gives 64000.
  int GetBlockSize(const RasterLayout& layout, int value);
  // Closes an open image as incomplete, then parks the node. Never raises.
  void End() noexcept;

  bool IsOpen() const { return m_Open; }
  DriverNode* Node() const { return m_Node; }

 private:
  void* Entry(const char* name) const;
  // What lay under a file name: a regular file's identity, size and times.
  struct NamedFile {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
  };
  static NamedFile Look(const char* path);
  void RememberFileName();
  void DiscardOutput() noexcept;

  enum class Lookup { kNotYet, kMissing, kFound };
  Lookup m_SeparationLookup = Lookup::kNotYet;
  DriverImageSeparationStartFn m_SeparationStart = nullptr;
  DriverImageWriteFn m_Write = nullptr;
  void* m_Handle = nullptr;
  bool m_Open = false;
  long m_BytesWritten = 0;
  DriverNode* m_Node = nullptr;
  void* m_Library = nullptr;
  bool m_Attached = false;
  std::string m_FileName;
  timespec m_CreateTime{};
  // The driver's file name as ImageCreate gave it, and what lay there then.
  std::string m_CreatedName;
  NamedFile m_Created;
};

class DriverWriter {
 public:
  // Chooses the driver (DriverSelection::Select(kind, name)), loads it, logs
  // "Loaded driver: %s", makes the setup (when setupValue is not 0) and the
  // driver data.
  DriverWriter(DriverRegistry& registry, const char* driverName, int setupValue, int kind);
  // Closes an open image as incomplete (errors logged), frees the channel
  // table, parks the driver.
  ~DriverWriter();
  DriverWriter(const DriverWriter&) = delete;
  DriverWriter& operator=(const DriverWriter&) = delete;

  // Describes the image to the driver and opens it. Resolutions are in dots
  // per millimetre; channels (may be empty) are selected by the mask.
  void Create(const char16_t* folder, const char16_t* name, double resolutionX, double resolutionY,
              const RasterLayout& layout, std::span<const SeparationRecord* const> channels,
              uint64_t channelMask);
  void StartSeparation(int n);
  // Writes `lines` whole lines of the layout; returns the driver's result.
  int Write(const void* data, int lines);
  // Closes; the image is incomplete unless lines written equal
  // max(separations started, 1) times the layout's height.
  void Close();

  DriverSession& Session() { return m_Session; }
  DriverSelection& Selection() { return m_Selection; }
  const DriverImageInfo& ImageInfo() const { return m_Info; }
  int SeparationCount() const { return m_ChannelCount; }

  // 0 -> 0, 1 -> 1, 2 -> 2, 4 -> 5; others raise "Unknown datamode".
  static int DataModeCode(int depth);
  // Depth kind 0: interleave 0, 2, 3, 4 -> 0, 1, 2, 3 (others raise
  // "Unexpected interleave mode"); every other depth kind -> 1.
  static int InterleaveCode(int depth, int interleave);
  // One record per channel whose mask bit is set (bits at or above the
  // list's size ignored), in list order.
  void BuildChannelTable(std::span<const SeparationRecord* const> channels, uint64_t mask);
  const DriverChannelRecord* ChannelTable() const { return m_Channels.get(); }

 private:
  std::unique_ptr<DriverChannelRecord[]> m_Channels;
  int m_ChannelCount = 0;
  DriverSelection m_Selection;
  void* m_Data = nullptr;
  RasterLayout m_Layout;
  int m_Lines = 0;
  int m_Separations = 0;
  std::string m_Name;  // the output name in UTF-8, whole
  DriverImageInfo m_Info{};
  DriverSession m_Session;
};
