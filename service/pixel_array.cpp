/*
 * Renders one requested area into an array of 32-bit ints: a header of kPixelHeaderInts values
 * followed by one int per pixel, line by line. getPreviewData runs Render through ReadAtOneMoment
 * and then RequestVersions::CheckUnchanged, so a result is returned only for files that stood
 * unchanged during the reading. It converts cancellation into a cancelled-status header and any
 * other failure into a failed-status header plus a message. RUNNING_JOB keeps the renderer
 * published in the preview jobs under the request's sequence until Render leaves by any path.
 */
#include "service/pixel_array.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/pool/request_versions.h"
#include "imagecache/render/image_reader.h"
#include "service/one_moment.h"
#include "service/preview_jobs.h"
#include "service/render_setup.h"
#include "service/request/image_request.h"

namespace {

// The renderer published as a running job while it lives; unpublished and
// destroyed under the preview-job lock on every way out.
class RUNNING_JOB {
 public:
  RUNNING_JOB(PreviewJobs& jobs, std::unique_ptr<IMAGEREADER> reader, int sequence)
      : m_Jobs(jobs), m_Reader(std::move(reader)) {
    // If Publish refuses, the reader is destroyed here before the throw. A constructor that throws
    // never runs the destructor, so Unpublish is not called for it.
    if (!m_Jobs.Publish(m_Reader.get(), sequence)) {
      m_Reader.reset();
      throw CANCELED_EXCEPTION();
    }
  }
  ~RUNNING_JOB() { m_Jobs.Unpublish(m_Reader); }
  RUNNING_JOB(const RUNNING_JOB&) = delete;
  RUNNING_JOB& operator=(const RUNNING_JOB&) = delete;
  IMAGEREADER& operator*() { return *m_Reader; }
  IMAGEREADER* operator->() { return m_Reader.get(); }

 private:
  PreviewJobs& m_Jobs;
  std::unique_ptr<IMAGEREADER> m_Reader;
};

// A header-only answer: status in slot 0, every other header value 0, and no pixels.
std::vector<int32_t> Status(int32_t status) {
  std::vector<int32_t> out(kPixelHeaderInts, 0);
  out[0] = status;
  return out;
}

std::vector<int32_t> Render(const PREVIEW_CONTEXT& context, ImageRequest& request, int mirrorMode) {
  LogPrintf(g_Log, "getPreviewData");
  // The renderer is made for the request's sequence (hs); a null result is reported as a memory
  // failure.
  std::unique_ptr<IMAGEREADER> made = context.makeReader(*context.pool, request.hs);
  if (!made) throw ERROR_STRING("Not enough memory for the renderer");
  RUNNING_JOB reader(*context.jobs, std::move(made), request.hs);

  RENDER_SETUP setup;
  // Four bytes per pixel, matching the one int32 per pixel in the answer.
  setup.pixelSize = 4;
  setup.mirrorMode = mirrorMode;
  setup.pixelArray = true;
  setup.maxPixels = kMaxPixelArrayPixels;
  const Rectangle rect = SetUpRenderer(*context.pool, request, *reader, setup, nullptr);

  RasterLayout layout;
  reader->AreaLayout(layout, &rect);
  // Without this check, the copy below could read or write past a line, or past the pixel part of
  // the array.
  if (layout.width != rect.Width() || layout.height != rect.Height() ||
      layout.bytesPerLine < 4 * layout.width)
    throw ERROR_STRING("The renderer's area layout does not fit the area");
  const size_t width = size_t(rect.Width()), height = size_t(rect.Height());
  // For a 100 x 50 area this holds 5000 pixel ints after the header.
  std::vector<int32_t> pixels(width * height + kPixelHeaderInts, 0);
  // The header reads cancelled until the reading finishes. Slot 1 holds the quality, slots 2 and 3
  // the width and height, slot 4 the offset of the first pixel and slot 5 the line length in ints.
  pixels[0] = kPixelsCancelled;
  pixels[2] = rect.Width();
  pixels[3] = rect.Height();
  pixels[4] = kPixelHeaderInts;
  pixels[5] = rect.Width();
  reader->SetSeparationMask(0xFFFFFFFFu, 0xFFFFFFFFu);
  LogPrintf(g_Log, "Datalinelength is %d", layout.bytesPerLine);
  // The renderer writes lines of its layout; padded lines go through a
  // buffer of their own.
  bool direct = size_t(layout.bytesPerLine) == 4 * width;
  std::vector<uint8_t> band(direct ? 0 : size_t(layout.bytesPerLine) * height);
  uint8_t* out =
      direct ? reinterpret_cast<uint8_t*>(pixels.data() + kPixelHeaderInts) : band.data();
  const int quality = ReadRequestArea(*reader, request, rect, out);
  if (!direct) {
    for (size_t y = 0; y < height; ++y)
      std::memcpy(pixels.data() + kPixelHeaderInts + y * width,
                  band.data() + y * size_t(layout.bytesPerLine), 4 * width);
  }
  // A negative quality is stored as 0.
  pixels[1] = std::max(quality, 0);
  // The status becomes done only after all pixels are in place.
  pixels[0] = kPixelsDone;
  LogPrintf(g_Log, "Generated image at quality %d", pixels[1]);
  return pixels;
}

}  // namespace

std::vector<int32_t> getPreviewData(const PREVIEW_CONTEXT& context, ImageRequest& request,
                                    int mirrorMode, std::string* failure) {
  try {
    // The request's files as they stood at one moment (see RequestVersions).
    return ReadAtOneMoment(request, [&] {
      std::vector<int32_t> pixels = Render(context, request, mirrorMode);
      // Throws if a file changed during the reading, so that ReadAtOneMoment can start the reading
      // again.
      RequestVersions::CheckUnchanged();
      return pixels;
    });
  } catch (const CANCELED_EXCEPTION&) {
    // A cancellation leaves failure untouched and answers a header-only cancelled status.
    return Status(kPixelsCancelled);
  } catch (const std::exception& error) {
    LogException(error);
    if (failure != nullptr) *failure = error.what();
    return Status(kPixelsFailed);
  } catch (...) {
    LogPrintf(g_Log, "Image generation failed due to unknown throw");
    if (failure != nullptr) *failure = "Image generation failed due to unknown throw";
    return Status(kPixelsFailed);
  }
}
