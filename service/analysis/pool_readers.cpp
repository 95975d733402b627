// The measurements and the export over the renderers' SingleImageReader of
// the process-wide pool (kept apart so that tests can link the rest with
// readers of their own).
#include "imagecache/render/image_reader.h"
#include "service/analysis/image_info.h"
#include "service/analysis/zrl_export.h"

namespace {

AreaReaderFactory PoolReaders(ImageFilePool& pool) {
  return [&pool](const ImageChannel& channel, const double offset[2], int flags,
                 const double axis[2], const double distortion[2]) {
    return createSingleImageReader(pool, channel, offset, flags, axis, distortion);
  };
}

}  // namespace

void getImageInfo(ImageRequest& request, ImageInfoResult& result, int mirrorMode,
                  ImageFilePool& pool, TEXT_OUTPUT& log) {
  getImageInfo(request, result, mirrorMode, pool, log, PoolReaders(pool));
}

void createZrlFile(ImageRequest& request, ImageFilePool& pool, DriverRegistry& registry,
                   const std::u16string& exportRoot, TEXT_OUTPUT& log) {
  createZrlFile(request, pool, registry, exportRoot, log, PoolReaders(pool));
}
