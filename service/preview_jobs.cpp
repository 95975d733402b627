// Running preview jobs, their cancellation, and the request helpers shared
// by the preview, pixel and analysis routines.
#include "service/preview_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "foundation/errors.h"
#include "foundation/file_system.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/render/image_reader.h"
#include "platform/threads.h"
#include "service/path_confinement.h"
#include "service/request/image_request.h"

// A cancel that arrived before the job started is seen here: Cancel(5) then Publish(r, 5) returns
// false. Any successful Publish clears the remembered number, so after Publish(r, 6) a later job 5
// is accepted.
bool PreviewJobs::Publish(IMAGEREADER* reader, int sequence) {
  SCOPED_LOCK lock(m_Lock);
  if (m_CanceledSequence == sequence) return false;
  m_CanceledSequence = -1;
  m_Running.push_back({reader, sequence});
  return true;
}

void PreviewJobs::Unpublish(std::unique_ptr<IMAGEREADER>& reader) noexcept {
  SCOPED_LOCK lock(m_Lock);
  // The entry is removed and the renderer destroyed under one lock, so Cancel finds either a live
  // renderer or none.
  std::erase_if(m_Running, [&](const RUNNING& job) { return job.reader == reader.get(); });
  try {
    reader.reset();
  } catch (...) {
    // A renderer's destruction does not throw; nothing may leave here.
  }
}

void PreviewJobs::Cancel(int sequence) {
  SCOPED_LOCK lock(m_Lock);
  LogPrintf(g_Log, "Cancel request on sequence number %d", sequence);
  // The number is remembered even when no job runs, so a job that starts later with it is refused
  // by Publish.
  m_CanceledSequence = sequence;
  if (sequence == -1) {
    // -1 reaches only the last entry, the most recently started job that is still running.
    if (!m_Running.empty()) m_Running.back().reader->Cancel(-1);
    return;
  }
  for (const RUNNING& job : m_Running)
    if (job.sequence == sequence) job.reader->Cancel(sequence);
}

int PreviewJobs::CanceledSequence() const {
  SCOPED_LOCK lock(m_Lock);
  return m_CanceledSequence;
}

int PreviewJobs::RunningCount() const {
  SCOPED_LOCK lock(m_Lock);
  return static_cast<int>(m_Running.size());
}

int DiffOrientation(const ImageRequest& request, int n) {
  static constexpr int kTable[8] = {0, 4, 3, 7, 1, 6, 2, 5};
  // The double modulo keeps negative values in range: dor = -1 gives index 7. With dor 3 and n 1,
  // 7 ^ 1 = 6, and 7 when dmode is 6.
  int flags = kTable[((request.dor % 8) + 8) % 8] ^ n;
  if (request.dmode == 6) flags ^= 1;
  return flags;
}

bool IsLayerDiff(const ImageRequest& request) { return request.dmode == 6 || request.dmode == 7; }

namespace {

std::optional<TRIM_BOX> TrimBoxIf(const ImageRequest& request, TRIM_BOX box) {
  // The negated comparisons also reject NaN widths and heights.
  if (request.trimmed == 0 || !(box.x2 - box.x1 > 0) || !(box.y2 - box.y1 > 0)) return std::nullopt;
  return box;
}

// One axis of areaToPixels.
void Span(double low, double high, bool keepArea, int& first, int& last) {
  // Edges are held within int before the cast, so huge areas do not overflow it.
  auto clamp = [](double v) {
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  if (high - low > 0 || keepArea) {
    // The 0.001 tolerance snaps edges near a boundary: low 2.9995 gives floor(3.0005) = 3, and
    // high 7.0008 gives ceil(6.9998) = 7.
    first = clamp(std::floor(low + 0.001));
    last = clamp(std::ceil(high - 0.001));
  } else {
    first = clamp(std::floor(low));
    // A zero or inverted span becomes the single pixel starting at floor(low); at INT_MAX it stays
    // empty rather than overflow.
    last = first == 2147483647 ? first : first + 1;
  }
}

}  // namespace

std::optional<TRIM_BOX> MainTrimBox(const ImageRequest& request) {
  return TrimBoxIf(request, {request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry});
}

std::optional<TRIM_BOX> DiffTrimBox(const ImageRequest& request) {
  return TrimBoxIf(request, {request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry});
}

void areaToPixels(double x1, double y1, double x2, double y2, double resolutionX,
                  double resolutionY, PIXEL_RECT& out, bool keepArea) {
  Span(x1 * resolutionX, x2 * resolutionX, keepArea, out.left, out.right);
  Span(y1 * resolutionY, y2 * resolutionY, keepArea, out.top, out.bottom);
  // With keepArea the zero checks are skipped, and the rectangle may be empty.
  if (keepArea) return;
  if (out.top == out.bottom) throw ERROR_STRING("Height of area is zero");
  if (out.left == out.right) throw ERROR_STRING("Width of area is zero");
}

std::u16string PreviewUrlPrefix(const std::u16string& httpPath, const char16_t* previewFolder) {
  std::u16string prefix = httpPath;
  if (previewFolder != nullptr && previewFolder[0] != 0) {
    prefix += previewFolder;
    prefix += u"/";
  }
  return prefix;
}

std::string PreviewFileFromUrl(const std::u16string& prefix, const std::u16string& previewPath,
                               const std::u16string& url) {
  // The URL must be strictly longer than the prefix, so the prefix alone is refused;
  // ConfineFileName then checks the rest against the preview folder.
  if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0)
    throw PATH_REFUSED(WideToAnsi(url), "it is not the URL of a preview file");
  return ConfineFileName(WideToAnsi(previewPath), WideToAnsi(url.substr(prefix.size())));
}

std::u16string OutputFileName(char prefix, const LOCAL_TIME& time) {
  char name[64];
  std::snprintf(name, sizeof name, "%c%d-%02d%02d%02d%03d-%x", prefix, time.DayNumber(), time.wHour,
                time.wMinute, time.wSecond, time.wMilliseconds,
                static_cast<unsigned>(platform::CurrentThreadId()));
  return AnsiToWide(name);
}

LOCAL_TIME OutputNameTime() {
  thread_local LOCAL_TIME last;
  auto sameName = [](const LOCAL_TIME& a, const LOCAL_TIME& b) {
    return a.DayNumber() == b.DayNumber() && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
  };
  LOCAL_TIME now;
  // Polls every 200 microseconds until one of the name's fields differs from the time this thread
  // took last.
  for (now.Now(); sameName(now, last); now.Now())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  last = now;
  return now;
}

void deletePreviewFile(const char16_t* path) { DeleteFileCheckedW(path, true); }
