// Preview jobs rendered into JPEG or PNG files, and the replies of the
// natives that ask for them.
#include "service/preview_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "foundation/colours.h"
#include "foundation/disk_file.h"
#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/local_time.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/composite/diff_placement.h"
#include "imagecache/render/image_reader.h"
#include "platform/ascii.h"
#include "platform/ticks.h"
#include "service/drivers/driver_writer.h"
#include "service/image_params.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/server_info.h"

namespace {

// A distortion pair of a job: (0, 0) (none) unless both values are above 0.
void JobDistortion(double x, double y, double out[2]) {
  bool given = x > 0 && y > 0;
  out[0] = given ? x : 0.0;
  out[1] = given ? y : 0.0;
}

// The renderer of the job, published while it lives; destroyed under the
// preview-job lock on every way out.
class PUBLISHED_JOB {
 public:
  PUBLISHED_JOB(PreviewJobs& jobs, std::unique_ptr<IMAGEREADER> reader, int sequence)
      : m_Jobs(jobs), m_Reader(std::move(reader)) {
    if (!m_Jobs.Publish(m_Reader.get(), sequence)) {
      m_Reader.reset();
      throw CANCELED_EXCEPTION();
    }
  }
  ~PUBLISHED_JOB() { m_Jobs.Unpublish(m_Reader); }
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
  size_t separator = path.find_last_of(u"/\\:");
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator))
    return std::u16string::npos;
  return dot;
}

bool IsExtension(const std::u16string& text, const char* extension) {
  std::string narrow = WideToAnsi(text);
  return platform::EqualsNoCase(narrow, extension);
}

// One edge of the pixel rectangle (0.001-pixel snapping), clamped to int.
int32_t Edge(double value) {
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

int createJpegFile(const PREVIEW_CONTEXT& context, ImageRequest& request, char16_t* nameBuffer,
                   int nameBytes, bool allowPng) {
  LogPrintf(g_Log, "createJpegFile");
  const bool highQuality = request.hq != 0;
  if (request.applydist == 0) request.fdistx = request.fdisty = request.ddistx = request.ddisty = 0;
  double mainDistortion[2], secondDistortion[2];
  JobDistortion(request.fdistx, request.fdisty, mainDistortion);
  JobDistortion(request.ddistx, request.ddisty, secondDistortion);

  LogPrintf(g_Log, "createJpegFile: create reader");
  std::unique_ptr<IMAGEREADER> made = context.makeReader(*context.pool, request.hs);
  if (!made) throw ERROR_STRING("Not enough memory for the renderer");
  PUBLISHED_JOB reader(*context.jobs, std::move(made), request.hs);
  double mainOffset[2] = {0, 0}, secondOffset[2] = {0, 0};

  g_ColourMatchLevel = static_cast<int16_t>(request.colormatching);
  reader->SetColourModel(request.colormodel);
  reader->SetOverprintColour(request.overprint);
  reader->SetHc0(request.hc0);
  reader->SetHc1(request.hc1);
  reader->SetSingleSepBlack(request.singlesepblack);

  LogPrintf(g_Log, "createJpegFile: get file format");
  std::unique_ptr<CompositeImage> main =
      GetFileFormat(*context.pool, request.file.Text(), mainDistortion, request.mfile);
  std::pair<double, double> mainSize = main->SizeMm();

  if (request.resX == 0) {
    // Fit the image into px x py pixels, centred.
    if (request.px <= 0 || request.py <= 0)
      throw ERROR_STRING("No resolution and no output box of %d x %d pixels", request.px,
                         request.py);
    if (!(mainSize.first > 0) || !(mainSize.second > 0))
      throw ERROR_STRING("The image has no size to fit");
    double resolution = std::min(request.px / mainSize.first, request.py / mainSize.second);
    request.resX = request.resY = resolution;
    int iw = RoundToInt(resolution * mainSize.first);
    int ih = RoundToInt(resolution * mainSize.second);
    int dx = (iw - request.px) / 2, dy = (ih - request.py) / 2;
    request.x1 = dx / resolution;
    request.x2 = request.x1 + request.px / resolution;
    request.y1 = dy / resolution;
    request.y2 = request.y1 + request.py / resolution;
  }
  if (!(request.resX > 0) || !(request.resY > 0))
    throw ERROR_STRING("Resolution %f x %f is not valid", request.resX, request.resY);
  try {
    reader->SetView(request.resX, request.resY, request.background, request.negate != 0, 3);
  } catch (const std::exception& error) {
    LogException(error);  // the first view may fail before any channel exists
  }
  LogPrintf(g_Log, "createJpegFile: number of channels: %d", main->ChannelCount());

  // The records handed to the renderer stay alive for the whole job.
  std::deque<SeparationRecord> records;
  auto recordOf = [&](const ImageChannel& channel, int index) -> SeparationRecord* {
    records.push_back(channel.Separation());
    SeparationRecord& record = records.back();
    if (const COLOUR_ENTRY* colour = request.ChannelColor(index, nullptr))
      record.CopyColour(*colour);
    return &record;
  };
  auto position = [&](int channel) {
    if (channel < request.seq.Count()) {
      if (const auto* value = static_cast<const INT_VALUE*>(request.seq.At(channel)))
        return value->Value();
    }
    return channel;
  };

  std::unique_ptr<CompositeImage> second;
  if (!request.diff.IsEmpty()) {
    reader->SetDMode(request.dmode);
    reader->SetDLevel(request.dlevel);
    LogPrintf(g_Log, "createJpegFile: get diff file format");
    second = GetFileFormat(*context.pool, request.diff.Text(), secondDistortion, request.mdiff);
    int dtype = request.dtype - 1;
    if (request.dtype == 0) {
      std::pair<double, double> a = main->Resolution(), b = second->Resolution();
      dtype = a.first != b.first || a.second != b.second ? 2 : 0;
    }
    reader->SetDType(dtype);
    DiffBox mainTrim{request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry};
    DiffBox secondTrim{request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry};
    bool trims = request.daligntrim != 0;
    std::pair<double, double> offset =
        computeDiffOffset(request.dalign, ((request.dor % 4) + 4) % 4, request.dor >= 4, request.rs,
                          {request.dox, request.doy}, *main, *second, trims ? &mainTrim : nullptr,
                          trims ? &secondTrim : nullptr);
    secondOffset[0] = offset.first;
    secondOffset[1] = offset.second;
    for (int axis = 0; axis < 2; ++axis) {
      if (secondOffset[axis] < 0) {
        mainOffset[axis] = -secondOffset[axis];
        secondOffset[axis] = 0;
      }
    }
  } else if (request.rs == 2) {
    double width = request.ftbbrx - request.ftbtlx;
    mainOffset[0] = width != 0 ? width : mainSize.first;
  }

  const int n = main->ChannelCount();
  const double noAxis[2] = {0, 0};
  for (int c = 0; c < n && c < ImageRequest::kMaxChannels; ++c) {
    uint64_t bit = uint64_t(1) << c;
    if ((static_cast<uint64_t>(request.channelMask) & bit) == 0) continue;
    const ImageChannel& channel = *main->Channel(c);
    SeparationRecord* record = recordOf(channel, c);
    int layerFlags = static_cast<int>(static_cast<uint32_t>(bit));
    if (request.seamoverlap == 0) {
      reader->AddChannel(channel, position(c), layerFlags, record, mainOffset, 0, noAxis,
                         mainDistortion);
      continue;
    }
    double stepX = request.mx2 - request.mx1, stepY = request.my2 - request.my1;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        double offset[2] = {mainOffset[0] + j * stepX, mainOffset[1] + i * stepY};
        double axis[2] = {j * stepX, i * stepY};
        int order = (3 * i + j + 4) * n + position(c);
        reader->AddChannel(channel, order, layerFlags, record, offset, 0, axis, mainDistortion);
      }
    }
  }
  if (second) {
    std::pair<double, double> resolution = second->Resolution();
    RasterLayout layout = second->Layout();
    double axis[2] = {
        secondOffset[0] + (resolution.first > 0 ? layout.width / resolution.first / 2 : 0),
        secondOffset[1] + (resolution.second > 0 ? layout.height / resolution.second / 2 : 0)};
    for (int k = 0; k < second->ChannelCount(); ++k) {
      int index = n + k;
      if (index >= ImageRequest::kMaxChannels) break;
      if ((static_cast<uint64_t>(request.channelMask) & (uint64_t(1) << index)) == 0) continue;
      const ImageChannel& channel = *second->Channel(k);
      SeparationRecord* record = recordOf(channel, index);
      int layerFlags = k < 32 ? static_cast<int>(uint32_t(1) << k) : 0;
      int flags = DiffOrientation(request, 0);
      if (IsLayerDiff(request))
        reader->AddChannel(channel, position(index), layerFlags, record, secondOffset, flags, axis,
                           secondDistortion);
      else
        reader->AddMatchedChannel(channel, position(index), layerFlags, record, secondOffset, flags,
                                  axis, secondDistortion);
    }
    second.reset();
  }
  main.reset();
  std::pair<double, double> master = reader->MasterResolution();
  LogPrintf(g_Log, "Resolutions: Requested: %f, original: %f", request.resX, master.first);

  bool png = allowPng && (!request.gifile.IsEmpty() || master.first * 0.7 < request.resX);
  std::u16string givenPath;
  const bool automatic = request.automaticName != 0 || nameBuffer == nullptr;
  if (!automatic) {
    givenPath = nameBuffer;
    size_t dot = ExtensionAt(givenPath);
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

  double left = std::floor(request.x1 * request.resX + 0.001);
  double top = std::floor(request.y1 * request.resY + 0.001);
  double right = std::ceil(request.x2 * request.resX - 0.001);
  double bottom = std::ceil(request.y2 * request.resY - 0.001);
  if (top == bottom) throw ERROR_STRING("Height of area is zero");
  if (left == right) throw ERROR_STRING("Width of area is zero");
  if (right < left || bottom < top) throw ERROR_STRING("The area is inverted");
  if ((right - left) * (bottom - top) > static_cast<double>(kMaxPreviewPixels))
    throw ERROR_STRING("A preview of %.0f x %.0f pixels is too large", right - left, bottom - top);
  Rectangle rect{Edge(left), Edge(top), Edge(right), Edge(bottom)};

  reader->SetView(request.resX, request.resY, request.background, request.negate != 0, 3);
  reader->SetResampleKind(0);
  RasterLayout layout;
  reader->AreaLayout(layout, &rect);
  layout.linesPerBlock = layout.height;
  size_t bytes = static_cast<size_t>(layout.bytesPerLine) * static_cast<size_t>(layout.height);
  if (layout.width != rect.Width() || layout.height != rect.Height() ||
      layout.bytesPerLine < 3 * layout.width)
    throw ERROR_STRING("The renderer's area layout does not fit the area");
  std::vector<uint8_t> buffer(bytes);

  std::u16string folder, name;
  if (automatic) {
    folder = context.previewPath;
    LOCAL_TIME now;
    now.Now();
    name = OutputFileName('P', now);
  } else {
    size_t separator = givenPath.find_last_of(u"/\\:");
    folder = separator == std::u16string::npos ? u"" : givenPath.substr(0, separator + 1);
    name = separator == std::u16string::npos ? givenPath : givenPath.substr(separator + 1);
  }
  if (folder.size() >= 256 || name.size() >= 256) throw ERROR_RES(18527, WideToAnsi(name).c_str());
  writer.Create(folder.c_str(), name.c_str(), request.resX, request.resY, layout, {}, ~uint64_t(0));
  if (nameBuffer != nullptr) writer.Session().GetFileName(0, nameBuffer, nameBytes);

  reader->SetSeparationMask(0xFFFFFFFFu, 0xFFFFFFFFu);
  uint32_t start = platform::MonotonicTicks();
  int quality = 0;
  if (request.channelMask == 0) {
    std::fill(buffer.begin(), buffer.end(), uint8_t(0xFF));
  } else if (request.seamless != 0 && request.seamoverlap == 0) {
    quality =
        std::max(quality, reader->ReadAreaInRegion(rect, request.mx1, request.my1, request.mx2,
                                                   request.my2, buffer.data(), highQuality, start));
  } else {
    quality = std::max(quality, reader->ReadArea(rect, buffer.data(), highQuality, start));
    if (!highQuality && quality >= std::max(2, layout.height)) {
      // A fast read may answer from one line per block of the file; for a
      // file stored in few, tall blocks (one strip) that is a line or two
      // for the whole area, a picture with nothing of the image in it
      // (typically all paper). Such an answer is read again in high quality.
      LogPrintf(g_Log,
                "Area read from too few lines (quality %d); reading it again in high quality",
                quality);
      quality = reader->ReadArea(rect, buffer.data(), true, platform::MonotonicTicks());
    }
  }
  writer.Write(buffer.data(), layout.height);
  writer.Close();
  LogPrintf(g_Log, "Generated image at quality %d", quality);
  return quality;
}

namespace {

// The area widened to the whole image where it is empty; true when it was.
bool WidenEmptyArea(const PREVIEW_CONTEXT& context, ImageRequest& request, double size[2]) {
  if (request.x2 - request.x1 != 0 && request.y2 - request.y1 != 0) return false;
  ImageParams params;
  collectImageParams(*context.pool, request, params, context.colorFromXmp);
  size[0] = params.sizeX;
  size[1] = params.sizeY;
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
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 ||
      path.find(u'/', folder.size()) != std::u16string::npos)
    throw ERROR_STRING("The driver wrote '%s' outside the preview folder",
                       WideToAnsi(path).c_str());
  return path.substr(folder.size());
}

}  // namespace

std::string previewUrlReply(const PREVIEW_CONTEXT& context, ImageRequest& request) {
  try {
    double size[2];
    WidenEmptyArea(context, request, size);
    LogPrintf(g_Log, "Creating image file");
    char16_t name[256] = {};
    int quality = createJpegFile(context, request, name, sizeof name, true);
    std::u16string url = PreviewUrlPrefix(context.httpPath, context.previewFolder.c_str()) +
                         NameInPreviewFolder(context.previewPath, name);
    if (url.size() * 2 >= 1024) throw ERROR_RES(18527, WideToAnsi(url).c_str());
    std::u16string escaped(url.size() * 10 + 16, u'\0');
    xmlEscape(static_cast<int>(escaped.size() * 2), escaped.data(), url.c_str());
    std::string reply =
        "<status><value>0</value><preview><file>" + WideToAnsi(escaped.c_str()) + "</file>";
    if (quality != 0) reply += "<quality>" + std::to_string(quality) + "</quality>";
    reply += "</preview></status>";
    if (reply.size() >= 512) throw ERROR_RES(18527, reply.c_str());
    return reply;
  } catch (const CANCELED_EXCEPTION&) {
    return "<status><value>0</value><preview><canceled>1</canceled></preview></status>";
  } catch (const std::exception& error) {
    LogException(error);
    return std::string("<status><value>-1</value><message>Error creating preview file because: ") +
           EscapeForReply(error.what()) + "</message></status>";
  }
}

std::vector<uint8_t> previewDataBytes(const PREVIEW_CONTEXT& context, ImageRequest& request) {
  auto failure = [](const std::string& text) {
    std::vector<uint8_t> bytes{1};
    std::string cut = text.substr(0, Utf8CutPoint(text.data(), text.size(), 2047));
    bytes.insert(bytes.end(), cut.begin(), cut.end());
    bytes.push_back(0);
    return bytes;
  };
  try {
    double size[2];
    if (WidenEmptyArea(context, request, size) && request.resX == 0) {
      double bw = request.px != 0 ? request.px : 64, bh = request.py != 0 ? request.py : 64;
      if (!(size[0] > 0) || !(size[1] > 0)) throw ERROR_STRING("The image has no size to fit");
      double resolution = std::min(bw / size[0], bh / size[1]);
      request.resX = request.resY = resolution;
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
    char16_t name[256] = {};
    int quality = createJpegFile(context, request, name, sizeof name, true);
    LogPrintf(g_Log, "Creating preview file completed");
    // The file is read back and removed whatever happens now.
    struct REMOVE {
      const char16_t* path;
      ~REMOVE() {
        if (DeleteFileCheckedW(path, false)) LogPrintfW(g_Log, u"Deleted %s", path);
      }
    } remove{name};
    int64_t length = GetFileSize64W(name);
    if (length <= 0) throw ERROR_STRING("Empty preview file?!");
    LogPrintfW(g_Log, u"Created %s", name);
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 2);
    DISK_FILE file;
    file.OpenW(name, 0);
    file.ReadExact(bytes.data() + 2, static_cast<size_t>(length));
    file.Close();
    LogPrintfW(g_Log, u"Read %s", name);
    bytes[0] = 0;
    bytes[1] = static_cast<uint8_t>(quality & 0xFF);
    return bytes;
  } catch (const std::exception& error) {
    LogException(error);
    return failure(std::string("Cannot get preview data because: ") + error.what());
  } catch (...) {
    return failure("Cannot get preview data because of unknown exception");
  }
}
