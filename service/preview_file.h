// Preview files: one requested area of an image set rendered into a JPEG or
// PNG file through the "jpeg" or "png" output driver (createJpegFile), and
// the replies of GetPreviewURL (the file's URL) and of the server's
// GetPreviewData (the file's bytes, after which the file is deleted).
//
// One run of createJpegFile is a preview job: its renderer is published in
// PreviewJobs under the request's sequence number ("hs") while it runs, so
// a cancel from another thread stops it (CANCELED_EXCEPTION). Each call runs
// on its caller's thread; pools, drivers and jobs are shared and lock
// themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DriverRegistry;
class IMAGEREADER;
class ImageFilePool;
class ImageRequest;
class PreviewJobs;

// Previews larger than this many output pixels are refused (one RGB buffer
// of the whole area is rendered).
constexpr int64_t kMaxPreviewPixels = 150'000'000;

struct PREVIEW_CONTEXT {
  ImageFilePool* pool = nullptr;
  DriverRegistry* drivers = nullptr;
  PreviewJobs* jobs = nullptr;
  std::u16string previewPath;    // the preview folder (no '/' at its end)
  std::u16string previewFolder;  // its name in URLs
  std::u16string httpPath;       // the URL root
  bool colorFromXmp = false;
  // Makes the renderer of job `sequence` (createImageFileReader).
  std::function<std::unique_ptr<IMAGEREADER>(ImageFilePool&, int)> makeReader;
};

// Renders the request's area into a new preview file and returns the
// quality (0 at the requested resolution). name (may be null) receives the
// driver's full path of the file, whole, as soon as the file is created;
// without automatic naming it holds the path to write (makeJPEG), of any
// length the system takes, whose extension ".png"/".jpg" (any case) chooses
// the driver.
// Throws CANCELED_EXCEPTION when cancelled, ERROR_STRING and the errors of
// the files and drivers otherwise; a failed job leaves no file.
int createJpegFile(const PREVIEW_CONTEXT& context, ImageRequest& request, std::u16string* name,
                   bool allowPng);

// GetPreviewURL: the empty area widened to the image, the file rendered,
// and the reply "<status><value>0</value><preview><file>URL</file>..."
// (or the cancelled or error reply). A file written for a reply that then
// fails (a plate changed while it was read) is removed.
std::string previewUrlReply(const PREVIEW_CONTEXT& context, ImageRequest& request);

// GetPreviewData of the server class: bytes 0 and quality, then the file's
// bytes; on failure byte 1, the error text and a zero byte.
std::vector<uint8_t> previewDataBytes(const PREVIEW_CONTEXT& context, ImageRequest& request);
