// A request's image sets loaded into the pool, after cancelling the running
// preview job.
#include "service/image_sets.h"

#include "imagecache/composite/image_sets.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"
#include "service/velqor_globals.h"

void loadRequestImages(const ImageRequest& request) {
  g_PreviewJobs.Cancel(-1);
  const double mainDistortion[2] = {request.fdistx, request.fdisty};
  const double secondDistortion[2] = {request.ddistx, request.ddisty};
  DiffPlacement placement =
      DiffPlacement::FromRequest(request.dalign, request.dor, request.rs, request.dox, request.doy);
  // The same trim boxes as the renderers' placement (createJpegFile), so the
  // files are selected at the offsets the renders ask for and none is opened
  // twice.
  if (request.daligntrim != 0) {
    placement.mainTrim = DiffBox{request.ftbtlx, request.ftbtly, request.ftbbrx, request.ftbbry};
    placement.secondTrim = DiffBox{request.dtbtlx, request.dtbtly, request.dtbbrx, request.dtbbry};
  }
  loadImageSets(VelqorImagePool(), request.file.Text(), request.mfile, request.diff.Text(),
                request.mdiff, placement, mainDistortion, secondDistortion);
}
