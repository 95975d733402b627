// Preview jobs rendered into JPEG or PNG files, and the replies of the
// natives that ask for them.
#include "service/preview_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/local_time.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/request_versions.h"
#include "imagecache/render/image_reader.h"
#include "platform/ascii.h"
#include "service/drivers/driver_writer.h"
#include "service/image_params.h"
#include "service/one_moment.h"
#include "service/preview_jobs.h"
#include "service/render_setup.h"
#include "service/request/image_request.h"
#include "service/server_info.h"

namespace {

// The renderer of the job, published while it lives; destroyed under the
// preview-job lock on every way out.
class PUBLISHED_JOB {
 public:
  // Publishes the renderer under the request's sequence number. When that number was cancelled
  // before the job began, the renderer is destroyed here and CANCELED_EXCEPTION leaves the
  // constructor, so the destructor never runs and nothing is unpublished.
  PUBLISHED_JOB(PreviewJobs& jobs, std::unique_ptr<IMAGEREADER> reader, int sequence)
      : m_Jobs(jobs), m_Reader(std::move(reader)) {
    if (!m_Jobs.Publish(m_Reader.get(), sequence)) {
      m_Reader.reset();
      throw CANCELED_EXCEPTION();
    }
  }
  // Unpublish removes the renderer from the running jobs and destroys it under the preview-job
  // lock, so a Cancel on another thread never reaches a destroyed renderer.
  ~PUBLISHED_JOB() { m_Jobs.Unpublish(m_Reader); }
  // Not copyable: two copies would unpublish and destroy one renderer twice.
  PUBLISHED_JOB(const PUBLISHED_JOB&) = delete;
  PUBLISHED_JOB& operator=(const PUBLISHED_JOB&) = delete;
  IMAGEREADER& operator*() { return *m_Reader; }
  IMAGEREADER* operator->() { return m_Reader.get(); }

 private:
  PreviewJobs& m_Jobs;
  std::unique_ptr<IMAGEREADER> m_Reader;
};

// The extension of a path: from the last "." after the last "/", "\" or ":".
size_t ExtensionAt(const std::u16string& path) {
  // Example: "dir/x.PNG" gives the index of ".PNG"; "a.b\c" gives npos, because its only dot lies
  // before the last separator.
  size_t separator = path.find_last_of(u"/\\:");
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator))
    return std::u16string::npos;
  return dot;
}

// The extension, dot included, is narrowed and compared without regard to case, so ".PNG" and
// ".Png" both match ".png".
bool IsExtension(const std::u16string& text, const char* extension) {
  std::string narrow = WideToAnsi(text);
  return platform::EqualsNoCase(narrow, extension);
}

}  // namespace

namespace {

// One reading of createJpegFile's files.
int WritePreviewFile(const PREVIEW_CONTEXT& context, ImageRequest& request,
                     std::u16string* nameBuffer, bool allowPng) {
  LogPrintf(g_Log, "createJpegFile: create reader");
  // The factory gets the pool and the sequence number; a null renderer is reported as lack of
  // memory.
  std::unique_ptr<IMAGEREADER> made = context.makeReader(*context.pool, request.hs);
  if (!made) throw ERROR_STRING("Not enough memory for the renderer");
  PUBLISHED_JOB reader(*context.jobs, std::move(made), request.hs);

  LogPrintf(g_Log, "createJpegFile: get file format");
  RENDER_SETUP setup;
  // Three bytes per pixel: the RGB buffer and the bytesPerLine check below depend on it.
  setup.pixelSize = 3;
  setup.maxPixels = kMaxPreviewPixels;
  std::pair<double, double> master;
  const Rectangle rect = SetUpRenderer(*context.pool, request, *reader, setup, &master);

  // PNG is chosen when allowed and either gifile is set or the requested resolution exceeds 70% of
  // the master resolution. With master 10 dots/mm and resX 8, 7 < 8 gives PNG. An extension in a
  // given name overrides this below.
  bool png = allowPng && (!request.gifile.IsEmpty() || master.first * 0.7 < request.resX);
  std::u16string givenPath;
  // Automatic naming is forced when there is no name buffer to read a path from.
  const bool automatic = request.automaticName != 0 || nameBuffer == nullptr;
  if (!automatic) {
    givenPath = *nameBuffer;
    size_t dot = ExtensionAt(givenPath);
    // A recognised extension picks the driver and is cut off the name; any other extension stays
    // in the name and leaves the choice above as it is.
    if (dot != std::u16string::npos) {
      std::u16string extension = givenPath.substr(dot);
      if (IsExtension(extension, ".png")) {
        png = true;
        givenPath.resize(dot);
      } else if (IsExtension(extension, ".jpg")) {
        png = false;
        givenPath.resize(dot);
      }
    }
  }
  DriverWriter writer(*context.drivers, png ? "png" : "jpeg", 0, 2);

  RasterLayout layout;
  reader->AreaLayout(layout, &rect);
  // One block holds the whole area, matching the single Write of layout.height lines below.
  layout.linesPerBlock = layout.height;
  size_t bytes = static_cast<size_t>(layout.bytesPerLine) * static_cast<size_t>(layout.height);
  // ReadRequestArea fills the buffer with 3-byte pixels at bytesPerLine. So a layout of another
  // size than rect, or with lines shorter than 3 × width, is refused before anything is created.
  if (layout.width != rect.Width() || layout.height != rect.Height() ||
      layout.bytesPerLine < 3 * layout.width)
    throw ERROR_STRING("The renderer's area layout does not fit the area");
  std::vector<uint8_t> buffer(bytes);

  std::u16string folder, name;
  if (automatic) {
    folder = context.previewPath;
    name = OutputFileName('P', OutputNameTime());
  } else {
    // The given path is split after its last "/", "\" or ":": "out/a" gives folder "out/" and name
    // "a", and a bare name gets an empty folder.
    size_t separator = givenPath.find_last_of(u"/\\:");
    folder = separator == std::u16string::npos ? u"" : givenPath.substr(0, separator + 1);
    name = separator == std::u16string::npos ? givenPath : givenPath.substr(separator + 1);
  }
  writer.Create(folder.c_str(), name.c_str(), request.resX, request.resY, layout, {}, ~uint64_t(0));
  // The caller's buffer is replaced by the path the driver chose, which need not equal the path
  // given.
  if (nameBuffer != nullptr) *nameBuffer = writer.Session().GetFileName(0);

  reader->SetSeparationMask(0xFFFFFFFFu, 0xFFFFFFFFu);
  int quality = 0;
  // With no channel selected nothing is rendered: every byte is 0xFF and quality stays 0.
  if (request.channelMask == 0) {
    std::fill(buffer.begin(), buffer.end(), uint8_t(0xFF));
  } else {
    quality = ReadRequestArea(*reader, request, rect, buffer.data());
  }
  // Every plate read is still the file that was opened (or no picture).
  RequestVersions::CheckUnchanged();
  writer.Write(buffer.data(), layout.height);
  writer.Close();
  LogPrintf(g_Log, "Generated image at quality %d", quality);
  return quality;
}

}  // namespace

int createJpegFile(const PREVIEW_CONTEXT& context, ImageRequest& request, std::u16string* name,
                   bool allowPng) {
  LogPrintf(g_Log, "createJpegFile");
  // The request's files as they stood at one moment (see RequestVersions).
  return ReadAtOneMoment(request,
                         [&] { return WritePreviewFile(context, request, name, allowPng); });
}

namespace {

// The area widened to the whole image where it is empty; true when it was.
bool WidenEmptyArea(const PREVIEW_CONTEXT& context, ImageRequest& request, double size[2]) {
  // Returns false without touching the request or size when the area has both a width and a
  // height; callers use size only after true.
  if (request.x2 - request.x1 != 0 && request.y2 - request.y1 != 0) return false;
  ImageParams params;
  collectImageParams(*context.pool, request, params, context.colorFromXmp);
  size[0] = params.sizeX;
  size[1] = params.sizeY;
  // Only an empty axis is widened: with x1 = x2 = 5 and y from 2 to 8, x becomes 0 to sizeX and y
  // stays 2 to 8.
  if (request.x2 - request.x1 == 0) {
    request.x1 = 0;
    request.x2 = size[0];
  }
  if (request.y2 - request.y1 == 0) {
    request.y1 = 0;
    request.y2 = size[1];
  }
  return true;
}

// The file name of a preview path, which must lie in the preview folder.
std::u16string NameInPreviewFolder(const std::u16string& previewPath, const std::u16string& path) {
  std::u16string folder = previewPath;
  // The folder is compared with a trailing "/", so "/srv/pv" matches "/srv/pv/P1.jpg" but not
  // "/srv/pvx/P1.jpg".
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  // The path must be longer than the folder, start with it and hold no further "/", so only a
  // direct child of the folder yields a name.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 ||
      path.find(u'/', folder.size()) != std::u16string::npos)
    throw ERROR_STRING("The driver wrote '%s' outside the preview folder",
                       WideToAnsi(path).c_str());
  return path.substr(folder.size());
}

// A preview file written for a reply: removed when the reply does not hand
// it out (a check after the write failed), unless Keep was called.
class WRITTEN_PREVIEW {
 public:
  // Only the pointer is kept: the string it points into must outlive this object.
  explicit WRITTEN_PREVIEW(const char16_t* path) : m_Path(path) {}
  ~WRITTEN_PREVIEW() {
    // An empty path means nothing to delete; the deletion is logged only when it succeeds.
    if (!m_Kept && m_Path[0] != 0 && DeleteFileCheckedW(m_Path, false))
      LogPrintfW(g_Log, u"Deleted %s", m_Path);
  }
  WRITTEN_PREVIEW(const WRITTEN_PREVIEW&) = delete;
  WRITTEN_PREVIEW& operator=(const WRITTEN_PREVIEW&) = delete;
  void Keep() { m_Kept = true; }

 private:
  const char16_t* m_Path;
  bool m_Kept = false;
};

}  // namespace

std::string previewUrlReply(const PREVIEW_CONTEXT& context, ImageRequest& request) {
  try {
    // The request's files as they stood at one moment (see RequestVersions).
    return ReadAtOneMoment(request, [&] {
      double size[2];
      WidenEmptyArea(context, request, size);
      LogPrintf(g_Log, "Creating image file");
      std::u16string name;
      // The file exists from here on; WRITTEN_PREVIEW is set up on the next line so that every
      // later throw removes it.
      int quality = createJpegFile(context, request, &name, true);
      WRITTEN_PREVIEW written(name.c_str());
      std::u16string url = PreviewUrlPrefix(context.httpPath, context.previewFolder.c_str()) +
                           NameInPreviewFolder(context.previewPath, name);
      // The buffer leaves room for each character to grow into an entity; the narrowing stops at
      // the first zero, dropping the unused rest.
      std::u16string escaped(url.size() * 10 + 16, u'\0');
      xmlEscape(static_cast<int>(escaped.size() * 2), escaped.data(), url.c_str());
      std::string reply =
          "<status><value>0</value><preview><file>" + WideToAnsi(escaped.c_str()) + "</file>";
      // Quality 0 means the requested resolution, and then no quality element is written.
      if (quality != 0) reply += "<quality>" + std::to_string(quality) + "</quality>";
      reply += "</preview></status>";
      // A plate changed during the run throws here, before Keep, so the reply becomes an error and
      // the file is deleted.
      RequestVersions::CheckUnchanged();
      written.Keep();
      return reply;
    });
  } catch (const CANCELED_EXCEPTION&) {
    // Cancellation is not treated as an error: value 0 with a canceled element, and nothing is
    // logged.
    return "<status><value>0</value><preview><canceled>1</canceled></preview></status>";
  } catch (const std::exception& error) {
    LogException(error);
    return std::string("<status><value>-1</value><message>Error creating preview file because: ") +
           EscapeForReply(error.what()) + "</message></status>";
  }
}

std::vector<uint8_t> previewDataBytes(const PREVIEW_CONTEXT& context, ImageRequest& request) {
  // The failure text whole, as every other native's.
  auto failure = [](const std::string& text) {
    // Layout: byte 1, the text, then a zero byte; "abc" gives the 5 bytes 1, 'a', 'b', 'c', 0.
    std::vector<uint8_t> bytes(text.size() + 2, 0);
    bytes[0] = 1;
    std::memcpy(bytes.data() + 1, text.data(), text.size());
    return bytes;
  };
  try {
    // The request's files as they stood at one moment (see RequestVersions).
    return ReadAtOneMoment(request, [&] {
      double size[2];
      // Only a widened area with no resolution is fitted into a px × py box, 64 where 0. A 200 ×
      // 100 mm image with px = py = 64 gets resolution min(0.32, 0.64) = 0.32. Its x stays 0 to
      // 200 and its y becomes -50 to 150, centring the image in a square.
      if (WidenEmptyArea(context, request, size) && request.resX == 0) {
        double bw = request.px != 0 ? request.px : 64, bh = request.py != 0 ? request.py : 64;
        // Guards the divisions below against zero, negative, NaN or infinite sizes.
        if (!HasSizeToFit({size[0], size[1]})) throw ERROR_STRING("The image has no size to fit");
        double resolution = std::min(bw / size[0], bh / size[1]);
        request.resX = request.resY = resolution;
        // An axis whose box size is 0 keeps the whole image extent on that axis.
        if (request.px != 0) {
          request.x1 = (size[0] - request.px / resolution) / 2;
          request.x2 = request.x1 + request.px / resolution;
        }
        if (request.py != 0) {
          request.y1 = (size[1] - request.py / resolution) / 2;
          request.y2 = request.y1 + request.py / resolution;
        }
      }
      LogPrintf(g_Log, "Creating preview image file");
      std::u16string path;
      int quality = createJpegFile(context, request, &path, true);
      const char16_t* name = path.c_str();
      LogPrintf(g_Log, "Creating preview file completed");
      // The file is read back and removed whatever happens now.
      WRITTEN_PREVIEW written(name);
      // A zero or negative size is refused before the buffer is allocated.
      int64_t length = GetFileSize64W(name);
      if (length <= 0) throw ERROR_STRING("Empty preview file?!");
      LogPrintfW(g_Log, u"Created %s", name);
      // Two header bytes come before the file's bytes: status 0, then the quality's low 8 bits.
      std::vector<uint8_t> bytes(static_cast<size_t>(length) + 2);
      DISK_FILE file;
      file.OpenW(name, 0);
      file.ReadExact(bytes.data() + 2, static_cast<size_t>(length));
      file.Close();
      LogPrintfW(g_Log, u"Read %s", name);
      bytes[0] = 0;
      bytes[1] = static_cast<uint8_t>(quality & 0xFF);
      RequestVersions::CheckUnchanged();
      return bytes;
    });
  } catch (const std::exception& error) {
    LogException(error);
    return failure(std::string("Cannot get preview data because: ") + error.what());
  } catch (...) {
    // Exceptions not derived from std::exception end here with a fixed text.
    return failure("Cannot get preview data because of unknown exception");
  }
}
