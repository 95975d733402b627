#include "imagefiles/opener/image_file_opener.h"

#include <cstring>
#include <exception>

#include "foundation/errors.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagefiles/codecs/file_routines.h"
#include "imagefiles/eps/eps_image_file.h"
#include "imagefiles/qv/qv_image_file.h"
#include "imagefiles/tiff/tiff_image_file.h"
#include "imagefiles/vork/vork_image_file.h"
#include "imagefiles/zrl/zrl_image_file.h"
#include "imagefiles/zrl/zrl_signature.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/opened_file.h"
#include "platform/os_errors.h"

namespace {

bool EndsWithNoCase(std::u16string_view text, std::u16string_view ending) {
  if (text.size() <= ending.size()) return false;  // the path must be longer
  return platform::EqualsNoCase(text.substr(text.size() - ending.size()), ending);
}

// The reader of one format.
std::unique_ptr<IMAGEFILE> Construct(int format, const char16_t* path, const double distortion[2],
                                     const std::shared_ptr<const platform::OpenedFile>& opened) {
  switch (format) {
    case kFormatTiff:
      return std::make_unique<TIFFIMAGEFILE>(path, distortion, opened);
    case kFormatZrl:
      return std::make_unique<ZRLIMAGEFILE>(path, distortion, opened);
    case kFormatQv:
      return std::make_unique<QVIMAGEFILE>(path, distortion, opened);
    case kFormatEps:
      return std::make_unique<EPSIMAGEFILE>(path, distortion, opened);
    default:
      return std::make_unique<VORKIMAGEFILE>(path, distortion, opened);
  }
}

bool Contains(const uint8_t* data, int length, const char* word) {
  const size_t n = std::strlen(word);
  for (int i = 0; i + int(n) <= length; ++i)
    if (std::memcmp(data + i, word, n) == 0) return true;
  return false;
}

}  // namespace

OpenerSettings readOpenerSettings() {
  INI_SECTION setup(g_ProgramIni, "Setup");
  OpenerSettings settings;
  settings.tavero = setup.ReadInt("Tavero", 0);
  settings.vrkSup = setup.ReadInt("VrkSup", 0);
  return settings;
}

int firstFormatFor(const char16_t* path) {
  static const struct {
    const char16_t* extension;
    int format;
  } kTable[] = {{u".tif", kFormatTiff}, {u".zrl", kFormatZrl}, {u".qv", kFormatQv},
                {u".eps", kFormatEps},  {u".dcs", kFormatEps}, {u".vrk", kFormatVork},
                {u".qzf", kFormatVork}};
  std::u16string_view text = path != nullptr ? path : u"";
  for (const auto& row : kTable)
    if (EndsWithNoCase(text, row.extension)) return row.format;
  return kFormatTiff;
}

FileProbe probeFile(const char16_t* path) {
  std::string narrow = WideToAnsi(path != nullptr ? path : u"");
  if (narrow.empty()) return FileProbe();
  const std::shared_ptr<platform::OpenedFile> opened = platform::OpenedFile::Open(narrow.c_str());
  return opened != nullptr ? probeOpenedFile(*opened) : FileProbe();
}

FileProbe probeOpenedFile(const platform::OpenedFile& opened) {
  FileProbe probe;
  const platform::FileHandle file = opened.Handle();
  const int64_t size = opened.Identity().size;
  probe.size = size;
  int64_t got = -1;
  if (platform::SeekFile(file, 0, 0) == 0)
    got = platform::ReadFile(file, probe.head, sizeof probe.head);
  const int64_t tailStart =
      size > int64_t(sizeof probe.tail) ? size - int64_t(sizeof probe.tail) : 0;
  int64_t gotTail = -1;
  if (got >= 0 && platform::SeekFile(file, tailStart, 0) == tailStart)
    gotTail = platform::ReadFile(file, probe.tail, size_t(size - tailStart));
  if (got < 0 || gotTail < 0) return probe;
  probe.headBytes = int(got);
  probe.tailBytes = int(gotTail);
  probe.readable = true;
  return probe;
}

bool formatMayAccept(int format, const FileProbe& p) {
  // A file the probe could not read is left to the reader, whose error is
  // the one the caller must see.
  if (!p.readable) return true;
  switch (format) {
    case kFormatTiff:
      // The reader raises UNKNOWNFORMAT for files under 8 bytes or without
      // the byte-order mark and 42.
      if (p.size < 8 || p.headBytes < 4) return false;
      return (p.head[0] == 'I' && p.head[1] == 'I' && p.head[2] == 42 && p.head[3] == 0) ||
             (p.head[0] == 'M' && p.head[1] == 'M' && p.head[2] == 0 && p.head[3] == 42);
    case kFormatZrl:
      return p.headBytes > 0 && HasZrlSignature(p.head, size_t(p.headBytes));
    case kFormatQv:
      return p.headBytes >= 2 && p.head[0] == 0x48 && p.head[1] == 0x31;
    case kFormatEps: {
      // The EPS reader needs 256 bytes of PostScript text or a binary EPS header.
      if (p.headBytes < int(sizeof p.head)) return false;
      int kind = FileTypeFromHeader(p.head, p.headBytes);
      return kind == 1 || kind == 2;
    }
    default:
      // The job reader looks for its trailer in the last 256 bytes.
      return p.size >= 256 && Contains(p.tail, p.tailBytes, "trailer");
  }
}

std::unique_ptr<IMAGEFILE> openImageFile(const char16_t* path, const double distortion[2]) {
  return openImageFile(path, distortion, readOpenerSettings());
}

std::unique_ptr<IMAGEFILE> openImageFile(const char16_t* path, const double distortion[2],
                                         const OpenerSettings& settings) {
  LogPrintfW(g_Log, u"Opening file %s", path != nullptr ? path : u"");
  int first, last;
  if (settings.tavero != 0) {
    first = last = kFormatVork;
  } else {
    first = firstFormatFor(path);
    last = (first + kImageFormats - 1) % kImageFormats;
  }
  const bool vorkEnabled = settings.tavero != 0 || settings.vrkSup != 0;
  // The file is opened once, here, and every format reads that very file
  // (its readers open the opened file's own name): a file renamed over the
  // path meanwhile is never read, and the identity the pool keeps is that of
  // the data read. Only a regular file can be an image: a folder, FIFO,
  // device or socket (a link to one counts the same) is refused by the open
  // itself, which never waits and looks at the opened descriptor.
  std::shared_ptr<const platform::OpenedFile> opened;
  if (path != nullptr && path[0] != 0) {
    const std::string narrow = WideToAnsi(path);
    opened = platform::OpenedFile::Open(narrow.c_str());
    if (opened == nullptr)
      throw ERROR_OS(platform::LastError(), narrow.c_str(), OS_OPERATION::kOpenForReading);
  }
  const FileProbe probe = opened != nullptr ? probeOpenedFile(*opened) : FileProbe();
  // The refusal of the first format that recognised the file (its signature
  // matched) and then refused it: the answer when no other format takes it.
  std::exception_ptr refusal;
  for (int format = first;; format = (format + 1) % kImageFormats) {
    const bool skip = (format == kFormatVork && !vorkEnabled) || !formatMayAccept(format, probe);
    if (!skip) {
      try {
        return Construct(format, path, distortion, opened);
      } catch (const UNKNOWNFORMAT&) {
        // Not of this format: the next one.
      } catch (const ERROR_VRK&) {
        throw;  // a job file the job view could not read
      } catch (const ERROR_STRING&) {
        // A TIFF file's own error ends the search; so does a VORK error in
        // press mode. Every other format moves on.
        if (format == kFormatTiff || (format == kFormatVork && settings.tavero != 0)) throw;
        if (probe.readable && refusal == nullptr) refusal = std::current_exception();
      } catch (const std::exception&) {
        if (format == kFormatTiff) throw;
        if (probe.readable && refusal == nullptr) refusal = std::current_exception();
      }
    }
    if (format == last) break;
  }
  if (refusal != nullptr) std::rethrow_exception(refusal);
  throw UNKNOWNFORMAT();
}
