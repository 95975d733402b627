// Preview jobs: the renderers of running preview and pixel requests,
// published so that a cancel request from another Java thread can stop them,
// and the last cancelled sequence number; with the small request helpers
// the preview, pixel and analysis routines share (second-image orientation,
// trim boxes, the area in pixels) and the mapping of preview URLs back to
// files of the preview folder.
//
// One PreviewJobs object lives for the process (g_PreviewJobs); its lock is
// the preview-job lock. Any thread may call it. A renderer is published by
// the thread that owns it and unpublished (and destroyed) by that thread
// under the lock, so a cancel that finds it under the same lock may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/local_time.h"
#include "foundation/locks.h"

class IMAGEREADER;
class ImageRequest;

class PreviewJobs {
 public:
  PreviewJobs() = default;
  PreviewJobs(const PreviewJobs&) = delete;
  PreviewJobs& operator=(const PreviewJobs&) = delete;

  // Publishes the renderer of job `sequence`. False (nothing published) when
  // that number was cancelled before the job started; otherwise the
  // cancelled number is forgotten (-1).
  bool Publish(IMAGEREADER* reader, int sequence);
  // Removes the renderer from the running jobs and destroys it, under the
  // lock. Never throws.
  void Unpublish(std::unique_ptr<IMAGEREADER>& reader) noexcept;
  // Logs "Cancel request on sequence number %d", remembers the number and
  // cancels the running jobs with that number, or, for -1, the job that
  // started last among those running.
  void Cancel(int sequence);

  int CanceledSequence() const;
  int RunningCount() const;

 private:
  struct RUNNING {
    IMAGEREADER* reader;
    int sequence;
  };
  mutable CRIT_SECTION m_Lock;     // the preview-job lock
  std::vector<RUNNING> m_Running;  // guarded by m_Lock, in start order
  int m_CanceledSequence = -1;     // guarded by m_Lock
};

// "dor" 0..7 to image flags (0, 4, 3, 7, 1, 6, 2, 5), exclusive-or n, and 1
// more when "dmode" is 6. Values outside 0..7 are taken modulo 8.
int DiffOrientation(const ImageRequest& request, int n);
// "dmode" is 6 or 7.
bool IsLayerDiff(const ImageRequest& request);

// A trim box (millimetres).
struct TRIM_BOX {
  double x1, y1, x2, y2;
};
// The main and second trim boxes when "trimmed" is set and the box has a
// width and a height above 0.
std::optional<TRIM_BOX> MainTrimBox(const ImageRequest& request);
std::optional<TRIM_BOX> DiffTrimBox(const ImageRequest& request);

// The pixel rectangle of an area (millimetres) at a resolution (dots per
// millimetre): edges within 0.001 pixel of a pixel boundary snap to it. A
// zero or inverted size becomes one pixel unless keepArea is set. Without
// keepArea, a positive size that snaps to nothing raises ERROR_STRING
// "Height of area is zero" (tested first) or "Width of area is zero".
struct PIXEL_RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
};
void areaToPixels(double x1, double y1, double x2, double y2, double resolutionX,
                  double resolutionY, PIXEL_RECT& out, bool keepArea);

// The URL prefix of preview files: the URL root, then the preview folder's
// name and "/" when it has one.
std::u16string PreviewUrlPrefix(const std::u16string& httpPath, const char16_t* previewFolder);

// The file of the preview folder that a preview URL names: the URL must
// begin with prefix and the rest must be one file name (no folders, no
// "..", no link); else PATH_REFUSED. UTF-8 paths.
std::string PreviewFileFromUrl(const std::u16string& prefix, const std::u16string& previewPath,
                               const std::u16string& url);

// The name of a new output file: prefix (one letter: "P" preview, "C" CAD
// copy, "S" style copy), the day number, hhmmssmmm, "-" and the thread id in
// lower-case hexadecimal ("P17000-120000000-1a2b").
std::u16string OutputFileName(char prefix, const LOCAL_TIME& time);

// The local time for the names of a new output file: the name's fields (day,
// hour, minute, second, millisecond) differ from those the calling thread
// took last, waiting for the next millisecond when needed, so that a
// thread's output names never repeat (two previews of one thread in one
// millisecond would otherwise share a file). Any thread.
LOCAL_TIME OutputNameTime();

// Deletes a preview file; raises ERROR_OS on failure ("Can not find file:
// %s" for a missing one).
void deletePreviewFile(const char16_t* path);
