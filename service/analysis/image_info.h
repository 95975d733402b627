// getImageInfo: measures an image set named by a request instead of showing
// it: dot percentages (kind 1), screen angles and rulings (kind 0), or the
// offset that aligns the second image with the main one (kind 3). Each
// selected channel is read through an AreaReader of its own, placed as the
// preview places it.
//
// Runs on the calling Java thread; the readers share the process-wide pool
// and its render lock. Alignments hold AlignmentLock() (align_measure.h) for
// their strips and files.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "service/analysis/image_info_reply.h"

class AreaReader;
class ImageChannel;
class ImageFilePool;
class ImageRequest;
class TEXT_OUTPUT;

// Makes the reader of one channel: (channel, offset mm, image flags, mirror
// axis mm, distortion). The service's is createSingleImageReader over the
// pool; tests give their own.
using AreaReaderFactory = std::function<std::unique_ptr<AreaReader>(
    const ImageChannel&, const double offset[2], int imageFlags, const double mirrorAxis[2],
    const double distortion[2])>;

// areaToPixels (service/preview_jobs.h) as a renderer's Rectangle.
struct Rectangle;
Rectangle analysisAreaToPixels(double x1, double y1, double x2, double y2, double resX, double resY,
                               bool keepArea);

// Fills result.entries for result.kind (an unknown kind measures nothing).
// request: its distortion pairs and (kind 3) resolution may be changed.
// Every path logs "GetImageInfo: Exit". Readers' and files' exceptions pass
// on.
void getImageInfo(ImageRequest& request, ImageInfoResult& result, int mirrorMode,
                  ImageFilePool& pool, TEXT_OUTPUT& log, const AreaReaderFactory& factory);
// The same with createSingleImageReader over the pool.
void getImageInfo(ImageRequest& request, ImageInfoResult& result, int mirrorMode,
                  ImageFilePool& pool, TEXT_OUTPUT& log);

// The largest screen frequency of the handle's snapshot in lines per
// millimetre (frequency / 25.4); 0 without a handle, snapshot or screens.
struct XMPHandle;
double xmpScreenRuling(XMPHandle* handle);
// Whether the snapshot's film scan-line direction is above 3.
bool xmpScanlineDirectionOver3(XMPHandle* handle);
