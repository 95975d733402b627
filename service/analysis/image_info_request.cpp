/*
 * Answers one image-info request inside ReadAtOneMoment. It collects the image parameters and
 * fills in a missing area with the whole image. It then either runs the ZRL export or measures
 * with getImageInfo and builds the reply from the result.
 */
#include "service/analysis/image_info_request.h"

#include "imagecache/pool/request_versions.h"
#include "service/analysis/image_info.h"
#include "service/analysis/image_info_reply.h"
#include "service/analysis/zrl_export.h"
#include "service/image_params.h"
#include "service/one_moment.h"
#include "service/request/image_request.h"

std::string imageInfoRequestReply(const IMAGE_INFO_CONTEXT& context, ImageRequest& request,
                                  TEXT_OUTPUT& log) {
  // The request's files as they stood at one moment (see RequestVersions).
  return ReadAtOneMoment(request, [&] {
    ImageFilePool& pool = *context.pool;
    ImageParams params;
    collectImageParams(pool, request, params, context.colorFromXmp);
    // An axis becomes the whole image only when both of its keys are -1, e.g. x1 = 0 and x2 =
    // sizeX; if only one key is given, the other stays -1.
    if (request.x1 == -1 && request.x2 == -1) {
      request.x1 = 0;
      request.x2 = params.sizeX;
    }
    if (request.y1 == -1 && request.y2 == -1) {
      request.y1 = 0;
      request.y2 = params.sizeY;
    }
    if (request.opmask == kInfoZrlExport) {
      // The export checks its plates itself, before its set is put in place.
      createZrlFile(request, pool, *context.drivers, context.exportRoot, log);
      // The export returns before any measurement and skips the version check below.
      return zrlExportReply();
    }
    ImageInfoResult result;
    result.kind = request.opmask;
    getImageInfo(request, result, context.mirrorMode, pool, log);
    // Runs after getImageInfo has read the files and before the reply is built.
    RequestVersions::CheckUnchanged();
    return imageInfoReply(result, result.sample);
  });
}
