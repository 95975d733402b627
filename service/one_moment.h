// ReadAtOneMoment: a native's reading of its request's files, started again
// from its first lookup when a file moved on while it read (see
// RequestVersions): every success reads files that stood under their names
// at one moment. The request's filled-in fields (ImageRequest::Filled) are
// put back before each reading. Called on the request's own thread.
#pragma once

#include "imagecache/pool/request_versions.h"
#include "service/request/image_request.h"

template <class Read>
auto ReadAtOneMoment(ImageRequest& request, Read&& read) -> decltype(read()) {
  const ImageRequest::Filled given = request.SaveFilled();
  return RequestVersions::Run([&] {
    request.RestoreFilled(given);
    return read();
  });
}
