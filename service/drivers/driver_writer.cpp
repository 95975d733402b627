/*
 * Writes one output image through a driver plug-in whose entry points are looked up by name in its
 * loaded library. DriverWriter turns a raster layout and channel list into a DriverImageInfo
 * record and a channel table, then passes calls through its DriverSession in order: Create,
 * StartSeparation where used, Write per band, and Close. The session holds the driver handle, the
 * open flag, the bytes-written count, and the file name the driver reports together with a
 * snapshot of what lay under that name at ImageCreate. Driver messages reach
 * driverMessageCallback, which keeps the last one in a thread-local string that ThrowDriverError
 * appends to raised errors. A failed or incomplete close removes the reported file unless it lay
 * there untouched since ImageCreate.
 */
#include "service/drivers/driver_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/log_file.h"
#include "foundation/streams.h"
#include "foundation/strings.h"

namespace {

// The last message a driver gave on this thread since the session's last
// call into it: drivers run on the caller's thread, and their failures are
// raised with the reason they told.
thread_local std::string t_DriverMessage;

// The folder shown for the one handed to drivers on this thread, if any.
thread_local const DriverFolderShown* t_FolderShown = nullptr;

// Called right before each driver entry, so an error carries only what the driver said during that
// call and not an earlier call's message.
void ForgetDriverMessage() { t_DriverMessage.clear(); }

// With a stored message "disk full", ThrowDriverError("Driver error during write of image data")
// raises "Driver error during write of image data: disk full"; with none, the first text alone.
[[noreturn]] void ThrowDriverError(const char* what) {
  if (!t_DriverMessage.empty()) throw ERROR_STRING("%s: %s", what, t_DriverMessage.c_str());
  throw ERROR_STRING("%s", what);
}

}  // namespace

DriverFolderShown::DriverFolderShown(std::string handed, std::string shown)
    : m_Handed(std::move(handed)), m_Shown(std::move(shown)) {
  // Stores this object's address in the thread-local pointer, so Show on this thread uses it until
  // the destructor clears the pointer.
  t_FolderShown = this;
}

DriverFolderShown::~DriverFolderShown() { t_FolderShown = nullptr; }

std::string DriverFolderShown::Show(std::string text) {
  const DriverFolderShown* folder = t_FolderShown;
  // An empty handed folder would match at every position, and an equal pair changes nothing, so
  // either returns the text as given.
  if (folder == nullptr || folder->m_Handed.empty() || folder->m_Handed == folder->m_Shown)
    return text;
  // The search resumes after the inserted text, so a shown path that contains the handed one is
  // not replaced again: handed "/a/", shown "/x/a/", text "/a/f" becomes "/x/a/f", and the next
  // search starts at 5 and finds nothing.
  for (size_t at = text.find(folder->m_Handed); at != std::string::npos;
       at = text.find(folder->m_Handed, at + folder->m_Shown.size()))
    text.replace(at, folder->m_Handed.size(), folder->m_Shown);
  return text;
}

extern "C" int driverMessageCallback(const char* text) {
  // A null text is not stored or logged and returns 0.
  if (text == nullptr) return 0;
  // Called by the drivers' C code: nothing may leave it.
  try {
    const std::string shown = DriverFolderShown::Show(text);
    // Stored after the rewrite, so a later error raised on this thread shows the same text as the
    // log line.
    t_DriverMessage = shown;
    return LogPrintf(g_Log, "%s", shown.c_str());
  } catch (...) {
    // Reached if the rewrite or the copy throws; the raw text is still logged and the stored
    // message stays as it was.
    return LogPrintf(g_Log, "%s", text);
  }
}

namespace {

// "%f" without the process locale (the JVM may set a decimal comma).
struct FixedText {
  explicit FixedText(double value) {
    // One byte is held back for the terminator, which to_chars does not write: 400.0 gives
    // "400.000000".
    auto result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    *result.ptr = 0;
  }
  char text[64];
};

// Keeps the low 16 bits only: 70000 gives 4464.
uint16_t Low16(int64_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

// OutRes * 4 + 0.5, truncated, kept inside the 16-bit word.
uint16_t ResolutionWord(float outRes) {
  // Create passes dots per millimetre times ten, so 10 dots per millimetre gives 100, then 400.5,
  // then 400.
  double value = static_cast<double>(outRes) * 4.0 + 0.5;
  // NaN fails the comparison, so NaN and non-positive values give 0; values of 65535 and above are
  // clamped to 65535.
  if (!(value > 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

void PrepareOne(DriverImageInfo& info, const char* outputName) {
  // Zero-filled first, so the name stays terminated when outputName is null or shorter than the
  // field.
  std::memset(info.shortName, 0, sizeof info.shortName);
  if (outputName != nullptr) {
    // Nine bytes, cut on a whole character.
    SafeStrCopy(info.shortName, outputName, sizeof info.shortName, false);
  }
  // These fixed fields are set on every call, so a record prepared twice ends with the same
  // values.
  info.zero36 = 0;
  info.zero38 = 0;
  info.zero72 = 0;
  info.zero86 = 0;
  info.zero90 = 0;
  info.constant22 = 1000;
  info.constant24 = 1000;
  info.resWordX = ResolutionWord(info.outResX);
  info.resWordY = ResolutionWord(info.outResY);
  info.iWidth16 = Low16(info.iWidth);
  info.height16 = Low16(info.height);
  info.blockCount16 = Low16(info.blockCount);

  // Both start from the record's own values, so an interleave with no case here (such as 3 under
  // mode 0) leaves them unchanged.
  const int iWidth = info.iWidth;
  const int lineLen = info.lineLen;
  const int separations = info.separationCount;
  int iLineLen = info.iLineLen;
  int width = info.width;
  switch (info.dataMode) {
    case 0:
    case 8:
    case 13:
      switch (info.interleave) {
        case 0:
          // Rounds up to whole bytes: iWidth 400 gives 50, and lineLen 50 gives width 400.
          iLineLen = (iWidth + 7) / 8;
          width = lineLen * 8;
          break;
        case 1:
          iLineLen = iWidth;
          width = lineLen;
          break;
        case 2:
          // Without separations there is nothing to divide the line among.
          if (separations > 0) {
            // With 4 separations, iWidth 400 gives 50 * 4 = 200, and lineLen 200 gives 200 / 4 * 8
            // = 400.
            iLineLen = (iWidth + 7) / 8 * separations;
            width = lineLen / separations * 8;
          }
          break;
        default:
          break;
      }
      break;
    // Interleave 0 uses a factor of one, 3 a factor of four, and any other a factor of three:
    // iWidth 400 with interleave 1 gives iLineLen 1200, and lineLen 1200 gives width 400.
    case 2:
    case 12:
      if (info.interleave == 0) {
        iLineLen = iWidth;
        width = lineLen;
      } else if (info.interleave == 3) {
        iLineLen = iWidth * 4;
        width = lineLen / 4;
      } else {
        iLineLen = iWidth * 3;
        width = lineLen / 3;
      }
      break;
    case 5:
      // Factor five under interleave 3, otherwise four.
      if (info.interleave == 3) {
        iLineLen = iWidth * 5;
        width = lineLen / 5;
      } else {
        iLineLen = iWidth * 4;
        width = lineLen / 4;
      }
      break;
    default:
      iLineLen = iWidth;
      width = lineLen;
      break;
  }
  info.iLineLen = iLineLen;
  info.width = width;
  // The 16-bit copies are refreshed after width and iLineLen may have changed above.
  info.lineLen16 = Low16(info.lineLen);
  info.iLineLen16 = Low16(info.iLineLen);
  info.width16 = Low16(info.width);

  LogPrintf(g_Log, "Number of separations: %d, Preview present: %d, Current separation: %d",
            info.separationCount, info.lowResInfo != 0 ? 1 : 0, info.currentSeparation);
  LogPrintf(g_Log, "Height: %ld, BlockHeight: %ld, BlockCount: %ld", long{info.height},
            long{info.blockHeight}, long{info.blockCount});
  LogPrintf(g_Log, "IWidth: %ld, Width: %ld, ILineLen: %ld, LineLen: %ld", long{info.iWidth},
            long{info.width}, long{info.iLineLen}, long{info.lineLen});
  // The products are taken in long, so lineLen times height is not multiplied in int.
  LogPrintf(g_Log, "Data per block: %ld, Data per separation: %ld",
            long{info.lineLen} * info.blockHeight, long{info.lineLen} * info.height);
  LogPrintf(g_Log, "Interleave: %d, OutResX: %s, OutResY: %s", info.interleave,
            FixedText(info.outResX).text, FixedText(info.outResY).text);
}

// Line lengths in pixels for the duration of ImageCreate, for drivers that
// take separations without a start call.
struct PixelLineLengths {
  DriverImageInfo* info;
  int32_t lineLen, iLineLen;
  uint16_t lineLen16, iLineLen16;

  // Saves the four line-length fields; only data modes 2 and 5 then see lineLen set to width and
  // iLineLen set to iWidth (mode 2 with lineLen 1200 and width 400 reads 400). Restore puts back
  // the saved values for any mode.
  explicit PixelLineLengths(DriverImageInfo* record)
      : info(record),
        lineLen(record->lineLen),
        iLineLen(record->iLineLen),
        lineLen16(record->lineLen16),
        iLineLen16(record->iLineLen16) {
    if (info->dataMode == 2 || info->dataMode == 5) {
      info->lineLen = info->width;
      info->iLineLen = info->iWidth;
      info->lineLen16 = Low16(info->lineLen);
      info->iLineLen16 = Low16(info->iLineLen);
    }
  }
  void Restore() {
    info->lineLen = lineLen;
    info->iLineLen = iLineLen;
    info->lineLen16 = lineLen16;
    info->iLineLen16 = iLineLen16;
  }
};

}  // namespace

void prepareDriverImageInfo(DriverImageInfo& info, const char* outputName) {
  PrepareOne(info, outputName);
  // lowResInfo holds the address of a second record as an integer; it is prepared the same way,
  // under the same output name.
  if (info.lowResInfo != 0) {
    LogPrintf(g_Log, "Lores present:");
    PrepareOne(*reinterpret_cast<DriverImageInfo*>(info.lowResInfo), outputName);
  }
}

// --- DriverSession

void* DriverSession::Entry(const char* name) const {
  // Entries are looked up on every call; with no library, every lookup returns null.
  return m_Library != nullptr ? GetProcAddressAny(m_Library, name) : nullptr;
}

void DriverSession::Attach(DriverNode* node) {
  // End closes an open image as incomplete and parks the previous node before the fields below are
  // reset.
  End();
  m_SeparationLookup = Lookup::kNotYet;
  m_SeparationStart = nullptr;
  m_Write = nullptr;
  m_Handle = nullptr;
  m_Open = false;
  m_BytesWritten = 0;
  m_FileName.clear();
  m_Node = node;
  // A null node leaves m_Library null, so every Entry lookup afterwards returns null.
  if (node == nullptr) return;
  node->Acquire();
  m_Attached = true;
  m_Library = node->Library();
}

void DriverSession::SetDestination(const char16_t* folder, void* driverData) {
  // A null folder is handed over as an empty string; a driver without SetDestination is not told
  // anything.
  const std::string narrow = WideToAnsi(folder != nullptr ? folder : u"");
  if (auto set = reinterpret_cast<DriverSetDestinationFn>(Entry("SetDestination"))) {
    set(narrow.c_str(), driverData);
  }
}

DriverImageWriteFn DriverSession::Create(DriverImageInfo& info, const char* outputName,
                                         DriverMessageCallback callback) {
  auto create = reinterpret_cast<DriverImageCreateFn>(Entry("ImageCreate"));
  if (create == nullptr) throw ERROR_STRING("ImageCreate function is missing in driver");
  // The earlier image is closed as incomplete, so DiscardOutput may remove its file before the new
  // image starts.
  if (m_Open) Close(0, 1, nullptr);  // an image left open is given up
  LogPrintf(g_Log, "Calling ImageCreate");
  // Prepared before the line-length swap, so PixelLineLengths saves and restores the prepared
  // values.
  prepareDriverImageInfo(info, outputName);

  // The lookup is cached per attach; when it is missing, the driver sees pixel line lengths for
  // the length of ImageCreate.
  if (m_SeparationLookup == Lookup::kNotYet) {
    m_SeparationStart =
        reinterpret_cast<DriverImageSeparationStartFn>(Entry("ImageSeparationStart"));
    m_SeparationLookup = m_SeparationStart != nullptr ? Lookup::kFound : Lookup::kMissing;
  }
  std::optional<PixelLineLengths> mainLengths;
  std::optional<PixelLineLengths> lowRes;
  if (m_SeparationLookup == Lookup::kMissing) {
    mainLengths.emplace(&info);
    if (info.lowResInfo != 0) {
      lowRes.emplace(reinterpret_cast<DriverImageInfo*>(info.lowResInfo));
    }
  }

  // Cleared before the call, so a failed creation leaves no name for a later DiscardOutput to act
  // on.
  m_BytesWritten = 0;
  m_FileName.clear();
  m_CreatedName.clear();
  m_Created = NamedFile();
  // Read before the call; DiscardOutput treats an empty, untouched file whose change time is not
  // before this as made by ImageCreate.
  clock_gettime(CLOCK_REALTIME_COARSE, &m_CreateTime);
  void* handle = nullptr;
  ForgetDriverMessage();
  int result = create(&handle, &info, callback);
  // Restored before the result is checked, so the caller's record is back to its prepared lengths
  // even when the call raises.
  if (mainLengths) mainLengths->Restore();
  if (lowRes) lowRes->Restore();
  if (result == 0) ThrowDriverError("Driver error during image creation");
  m_Handle = handle;
  m_Open = true;
  // May be null; Write then raises instead of calling it.
  m_Write = reinterpret_cast<DriverImageWriteFn>(Entry("ImageWrite"));
  // The name and a snapshot of what lies under it are taken right after creation; DiscardOutput
  // compares against this snapshot.
  RememberFileName();
  m_CreatedName = m_FileName;
  m_Created = Look(m_CreatedName.c_str());
  return m_Write;
}

void DriverSession::StartSeparation(int n, DriverMessageCallback callback) {
  // The logged count belongs to the previous separation; the reset makes each separation count its
  // own bytes.
  LogPrintf(g_Log, "Amount of data written: %ld", m_BytesWritten);
  m_BytesWritten = 0;
  LogPrintf(g_Log, "Calling SeparationStart. Separation %d", n);
  if (!m_Open) throw ERROR_STRING("Internal error");
  if (m_SeparationLookup == Lookup::kNotYet) {
    m_SeparationStart =
        reinterpret_cast<DriverImageSeparationStartFn>(Entry("ImageSeparationStart"));
    m_SeparationLookup = m_SeparationStart != nullptr ? Lookup::kFound : Lookup::kMissing;
  }
  if (m_SeparationStart != nullptr) {
    ForgetDriverMessage();
    if (m_SeparationStart(m_Handle, n, callback) == 0) {
      ThrowDriverError("Driver error during separation creation.");
    }
    return;
  }
  // Without ImageSeparationStart, only separation 5 is accepted, and it goes to ImagePreviewStart.
  if (n != 5) throw ERROR_STRING("Internal error");
  auto preview = reinterpret_cast<DriverImagePreviewStartFn>(Entry("ImagePreviewStart"));
  if (preview == nullptr) throw ERROR_STRING("ImagePreviewStart function is missing in driver");
  if (preview(m_Handle) == 0) throw ERROR_STRING("Driver error during preview creation");
}

int DriverSession::Write(const void* data, int byteCount) {
  // A closed session or a driver without ImageWrite raises the same text as a failed write.
  if (!m_Open || m_Write == nullptr) throw ERROR_STRING("Driver error during write of image data");
  ForgetDriverMessage();
  int result = m_Write(m_Handle, data, byteCount);
  if (result == 0) ThrowDriverError("Driver error during write of image data");
  // Only bytes from a successful call are counted; a failed call has already raised.
  m_BytesWritten += byteCount;
  return result;
}

void DriverSession::Close(int reserved, int incomplete, int* result) {
  // Closing a session that is not open does nothing and reports 0.
  if (!m_Open) {
    if (result != nullptr) *result = 0;
    return;
  }
  LogPrintf(g_Log, "Amount of data written: %ld", m_BytesWritten);
  m_BytesWritten = 0;
  // The name is asked for while the handle is still valid; after this, GetFileName answers from
  // it.
  RememberFileName();
  // The handle and open flag are cleared before the driver is called, so a raise below still
  // leaves the session closed and a second Close does nothing.
  void* handle = m_Handle;
  m_Handle = nullptr;
  m_Open = false;
  int closed = 0;
  int detail = 0;
  ForgetDriverMessage();
  // ImageClose2 is preferred and is the only source of detail; with neither entry, closed stays 0
  // and the output counts as failed.
  if (auto close2 = reinterpret_cast<DriverImageClose2Fn>(Entry("ImageClose2"))) {
    closed = close2(handle, reserved, incomplete, &detail);
  } else if (auto close = reinterpret_cast<DriverImageCloseFn>(Entry("ImageClose"))) {
    closed = close(handle, reserved, incomplete);
  }
  if (result != nullptr) *result = detail;
  // The file is removed before anything is raised, so a failed complete image also loses it; an
  // incomplete image loses it even when the driver closed cleanly.
  if (closed == 0 || incomplete != 0) DiscardOutput();
  // An incomplete close never raises, which lets End and the destructor close as incomplete.
  if (closed == 0 && incomplete == 0) ThrowDriverError("Driver error during close of image writer");
}

void DriverSession::RememberFileName() {
  if (!m_Open) return;
  // The zero-filled buffer and the forced last zero give a terminated string even when the driver
  // fills the buffer whole; with neither entry the name is empty.
  std::vector<char> name(size_t(kDriverPathBytes), '\0');
  if (auto get = reinterpret_cast<DriverGetImageFileNameFn>(Entry("GetImageFileName"))) {
    get(m_Handle, 0, name.data(), kDriverPathBytes);
  } else if (auto final = reinterpret_cast<DriverImageFinalNameFn>(Entry("ImageFinalName"))) {
    final(m_Handle, name.data(), kDriverPathBytes);
  }
  name.back() = 0;
  m_FileName = name.data();
}

DriverSession::NamedFile DriverSession::Look(const char* path) {
  NamedFile file;
  struct stat status {};
  // lstat does not follow a symbolic link, so a link, a directory, or an empty path all read as
  // nothing there.
  if (path[0] == 0 || lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return file;
  file.exists = true;
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.size = status.st_size;
  file.modified = status.st_mtim;
  file.changed = status.st_ctim;
  return file;
}

namespace {

bool Before(const timespec& a, const timespec& b) {
  // Compares seconds first, then nanoseconds within the same second.
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void DriverSession::DiscardOutput() noexcept {
  // With no reported name there is nothing to remove.
  if (m_FileName.empty()) return;
  const NamedFile now = Look(m_FileName.c_str());
  if (!now.exists) return;
  // Only a file this output made or wrote: one that appeared or changed
  // since ImageCreate named it, or the empty file ImageCreate itself made.
  // A file that lay there untouched stays, whatever its times say: a file
  // written a moment before the output began carries a time that the
  // coarse clock cannot tell from the output's own (file times are often
  // finer than that clock), and an export of the same name that has just
  // finished must not lose its first file to this one's failure.
  const NamedFile& before = m_Created;
  const bool sameName = m_FileName == m_CreatedName;
  // Untouched needs the same name as at ImageCreate and the same device, inode, size and both
  // times as the snapshot.
  const bool untouched = sameName && before.exists && before.device == now.device &&
                         before.inode == now.inode && before.size == now.size &&
                         SameTime(before.modified, now.modified) &&
                         SameTime(before.changed, now.changed);
  // An empty file that ImageCreate made and nothing then wrote to is untouched but counts as made
  // by create and is removed; an untouched 10 KB file that was already there is kept.
  const bool madeByCreate = untouched && now.size == 0 && !Before(now.changed, m_CreateTime);
  if (untouched && !madeByCreate) return;
  // Only a removal that succeeds is logged; a failed unlink is passed over silently, since this
  // method must not raise.
  if (unlink(m_FileName.c_str()) == 0)
    LogPrintf(g_Log, "Incomplete output removed: %s",
              DriverFolderShown::Show(m_FileName.c_str()).c_str());
}

std::u16string DriverSession::GetFileName(int index) {
  std::vector<char> name(size_t(kDriverPathBytes), '\0');
  // While open, the driver is asked with the index (ImageFinalName ignores it); once closed, only
  // index 0 answers, with the remembered name.
  if (m_Open) {
    if (auto get = reinterpret_cast<DriverGetImageFileNameFn>(Entry("GetImageFileName"))) {
      get(m_Handle, index, name.data(), kDriverPathBytes);
    } else if (auto final = reinterpret_cast<DriverImageFinalNameFn>(Entry("ImageFinalName"))) {
      final(m_Handle, name.data(), kDriverPathBytes);
    }
    name.back() = 0;
    return AnsiToWide(name.data());
  }
  return index == 0 ? AnsiToWide(m_FileName) : std::u16string();
}

int DriverSession::GetBlockSize(const RasterLayout& layout, int value) {
  int size = 0;
  if (auto get = reinterpret_cast<DriverGetDataBlockSizeFn>(Entry("GetDataBlockSize"))) {
    size = get(layout.depth, value, layout.height, layout.width);
  }
  // A missing entry, or a result of 0 or less, gives g_DefaultBlockSize.
  return size > 0 ? size : g_DefaultBlockSize;
}

void DriverSession::End() noexcept {
  try {
    // Errors from the close are logged rather than raised, since End must not raise.
    if (m_Open) Close(0, 1, nullptr);
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  if (m_Attached) {
    // Cleared before Park, so a second End does not park the node again.
    m_Attached = false;
    m_Library = nullptr;
    try {
      m_Node->Park();
    } catch (const std::exception& error) {
      LogException(error);
    } catch (...) {
      LogUnknownException();
    }
  }
}

// --- DriverWriter

DriverWriter::DriverWriter(DriverRegistry& registry, const char* driverName, int setupValue,
                           int kind)
    : m_Selection(registry, 0) {
  DriverNode* node = m_Selection.Select(kind, driverName);
  // No driver of the kind: name what was asked for, not the empty node's name.
  if (node->FileName()[0] == 0) {
    throw ERROR_STRING("Library %s could not be loaded", driverName != nullptr ? driverName : "");
  }
  m_Session.Attach(node);
  LogPrintf(g_Log, "Loaded driver: %s", m_Selection.Name());
  if (setupValue != 0) m_Selection.MakeSetup(setupValue);
  m_Data = m_Selection.MakeDriverData(kind);
}

DriverWriter::~DriverWriter() {
  try {
    // Closing here first means End below finds nothing left open.
    m_Session.Close(0, 1, nullptr);
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  // Freed after the close: the driver may read the table until then.
  m_Channels.reset();
  m_Session.End();
}

int DriverWriter::DataModeCode(int depth) {
  switch (depth) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 5;
    default:
      throw ERROR_STRING("Unknown datamode");
  }
}

int DriverWriter::InterleaveCode(int depth, int interleave) {
  if (depth != 0) return 1;
  switch (interleave) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      throw ERROR_STRING("Unexpected interleave mode");
  }
}

void DriverWriter::BuildChannelTable(std::span<const SeparationRecord* const> channels,
                                     uint64_t mask) {
  m_Channels.reset();
  m_ChannelCount = 0;
  // The mask has 64 bits, so at most the first 64 channels can be chosen.
  const size_t usable = std::min<size_t>(channels.size(), 64);
  int count = 0;
  for (size_t c = 0; c < usable; ++c) {
    // Counted first, so the table is allocated at its exact size.
    if (mask & (uint64_t{1} << c)) ++count;
  }
  // With no bits set, the table stays null and the count stays 0; an earlier table has already
  // been freed.
  if (count == 0) return;
  // Value-initialised, so a chosen channel that is null leaves an all-zero record and keeps the
  // records in order: mask 0b101 over three channels gives two records, for channels 0 and 2.
  std::unique_ptr<DriverChannelRecord[]> table(new DriverChannelRecord[count]());
  int n = 0;
  for (size_t c = 0; c < usable; ++c) {
    if (!(mask & (uint64_t{1} << c))) continue;
    DriverChannelRecord& record = table[n++];
    const SeparationRecord* channel = channels[c];
    if (channel == nullptr) continue;
    record.flags = Low16(channel->flags);
    record.cyan = static_cast<float>(channel->cyan);
    record.magenta = static_cast<float>(channel->magenta);
    record.yellow = static_cast<float>(channel->yellow);
    record.black = static_cast<float>(channel->black);
    record.mixMode = Low16(channel->mixMode);
    WideToCodePage(record.name, channel->name, sizeof record.name, CP_ACP, true);
  }
  m_Channels = std::move(table);
  m_ChannelCount = count;
}

void DriverWriter::Create(const char16_t* folder, const char16_t* name, double resolutionX,
                          double resolutionY, const RasterLayout& layout,
                          std::span<const SeparationRecord* const> channels, uint64_t channelMask) {
  // Kept in a member, so the address stored in outputName stays valid while the image is open.
  m_Name = WideToAnsi(name != nullptr ? name : u"");
  m_Layout = layout;
  m_Session.SetDestination(folder, m_Data);

  DriverImageInfo& info = m_Info;
  // Zeroed, so any field not set here reaches the driver as 0.
  std::memset(&info, 0, sizeof info);
  info.version = kDriverImageInfoVersion;
  info.constant22 = 1000;
  info.constant24 = 1000;
  info.constant162 = 2;
  info.constant172 = 1;
  info.constant244 = 1;
  // Stored as ten times dots per millimetre: 10.0 gives 100.
  info.outResX = static_cast<float>(resolutionX * 10.0);
  info.outResY = static_cast<float>(resolutionY * 10.0);
  info.iWidth = layout.width;
  info.height = layout.height;
  info.blockHeight = Low16(layout.linesPerBlock);
  // The number of blocks, rounded up: 200 lines at 64 per block gives 199 / 64 + 1 = 4; zero lines
  // per block gives 0.
  info.blockCount = layout.linesPerBlock > 0 ? (layout.height - 1) / layout.linesPerBlock + 1 : 0;
  // Width divided by the stored resolution: 400 / 100 gives 4; a zero resolution gives 0 instead
  // of a division.
  info.widthUnits = info.outResX != 0.0f ? static_cast<float>(info.iWidth / info.outResX) : 0.0f;
  info.heightUnits = info.outResY != 0.0f ? static_cast<float>(info.height / info.outResY) : 0.0f;
  info.lineLen = layout.bytesPerLine;
  info.iLineLen = layout.bytesPerLine;
  // Both codes may raise, before the driver is called at all.
  info.dataMode = static_cast<uint16_t>(DataModeCode(layout.depth));
  info.interleave = static_cast<uint16_t>(InterleaveCode(layout.depth, layout.interleave));
  // These addresses point into this writer's members, so the writer has to outlive the open image.
  info.outputName = reinterpret_cast<uintptr_t>(m_Name.c_str());
  info.driverData = reinterpret_cast<uintptr_t>(m_Data);
  BuildChannelTable(channels, channelMask);
  info.channelTable = reinterpret_cast<uintptr_t>(m_Channels.get());
  info.separationCount = static_cast<uint16_t>(m_ChannelCount);
  info.currentSeparation = m_ChannelCount != 0 ? 6 : 0;

  // Reset for Close, which compares the lines written against the lines expected.
  m_Lines = 0;
  m_Separations = 0;
  m_Session.Create(info, m_Name.c_str(), driverMessageCallback);
}

void DriverWriter::StartSeparation(int n) {
  ++m_Separations;
  m_Session.StartSeparation(n, driverMessageCallback);
}

int DriverWriter::Write(const void* data, int lines) {
  // The layout keeps the latest band's line count; the byte count comes from the layout for this
  // many lines.
  m_Layout.linesPerBlock = lines;
  int result = m_Session.Write(data, m_Layout.BlockBytes(lines));
  // Counted only after a successful write, since a failed one has already raised.
  m_Lines += lines;
  return result;
}

void DriverWriter::Close() {
  // Four separations of 200 lines expect 800; with none started, the image counts as one
  // separation, so 200. Any other count closes the image as incomplete, and its file is removed.
  const int64_t expected = int64_t{std::max(m_Separations, 1)} * m_Layout.height;
  m_Session.Close(0, m_Lines != expected ? 1 : 0, nullptr);
}
