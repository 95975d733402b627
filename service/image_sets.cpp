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
  DiffPlacement placement = DiffPlacement::FromRequest(request.dalign, request.dor, request.rs,
                                                       request.dox, request.doy);
  loadImageSets(VelqorImagePool(), request.file.Text(), request.mfile, request.diff.Text(),
                request.mdiff, placement, mainDistortion, secondDistortion);
}
