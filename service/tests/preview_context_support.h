// The preview context of a service test: pictures of `pool` rendered with
// `jobs` through the image file reader the natives use. No drivers and no
// preview folder; a test that writes preview files sets those itself, or
// takes the second form. The pool, jobs and drivers belong to the caller
// and must outlive the context.
#pragma once

#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"

inline PREVIEW_CONTEXT TestPreviewContext(ImageFilePool& pool, PreviewJobs& jobs) {
  PREVIEW_CONTEXT context;
  context.pool = &pool;
  context.jobs = &jobs;
  context.makeReader = [](ImageFilePool& p, int sequence) {
    return createImageFileReader(p, sequence);
  };
  return context;
}

// The same, writing preview files through `drivers` into the folder
// `previewPath` (named "PreviewImages" in URLs under "http://host/").
inline PREVIEW_CONTEXT TestPreviewContext(ImageFilePool& pool, PreviewJobs& jobs,
                                          DriverRegistry& drivers,
                                          const std::u16string& previewPath) {
  PREVIEW_CONTEXT context = TestPreviewContext(pool, jobs);
  context.drivers = &drivers;
  context.previewPath = previewPath;
  context.previewFolder = u"PreviewImages";
  context.httpPath = u"http://host/";
  return context;
}
