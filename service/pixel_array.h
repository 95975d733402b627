// Pixel arrays for the desktop client (its GetPreviewData): one requested
// area of an image set rendered into 32-bit pixels in memory, each image
// mirrored about its own centre as the TIFF mirror mode says.
//
// A run is a preview job: its renderer is published under the request's
// sequence number ("hs") so a cancel from another Java thread stops it. It
// never throws: a failure is a six-int array with its status (the failure's
// text goes to the program log and, when failure is given, into it; it is
// left alone otherwise). Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/preview_file.h"

// Header of a pixel array: status, quality, width, height, header ints,
// pixels per line; then width x height pixels (B, G, R, 0 in memory, read as
// 0x00RRGGBB ints).
constexpr int kPixelHeaderInts = 6;
enum PixelStatus : int32_t { kPixelsDone = 0, kPixelsCancelled = 1, kPixelsFailed = 2 };

// Areas larger than this many pixels are refused (a Java int array and one
// buffer in memory).
constexpr int64_t kMaxPixelArrayPixels = 100'000'000;

std::vector<int32_t> getPreviewData(const PREVIEW_CONTEXT& context, ImageRequest& request,
                                    int mirrorMode, std::string* failure = nullptr);
