// Screen measurement of the image analysis: the zoom at which a channel's
// screen is read, the 512 x 512 window around an area's centre, the
// estimate itself (imagecache/screen) and the angle as reported.
//
// Plain functions; the estimation's buffers are process-wide and locked
// inside it, so any number of threads may call these.
#pragma once

#include "service/analysis/analysis_area.h"

class TEXT_OUTPUT;

// Side of the window read for the estimate.
constexpr int kScreenWindow = 512;

// The zoom for a file of resX dots per millimetre with a known ruling (lines
// per millimetre; 0 when unknown): 1, doubled while the file is fine enough
// (resX above 80 dots/mm), up to 8.
int chooseScreenZoom(double resX, double xmpRuling);

// An angle in degrees brought into 0..90 by steps of 90, then 90 - angle when
// swapped.
double reportedScreenAngle(double angle, bool swap);

// The window of kScreenWindow output pixels around the centre of rect (full
// resolution pixels) at the zoom.
Rectangle screenWindow(const Rectangle& rect, int zoom);

// Reads window (output pixels at the zoom, zoom above 1) with the image
// repeated from the region, exactly: each output pixel is the average of
// the zoom x zoom pixels a read with the region shows at zoom 1 (8-bit,
// outside reading 0xFF), which hold the repeats where they lie; a read with
// the region at the zoom places them a box size rounded to the zoom's pixels
// apart. out holds the window's lines, bytesPerLine apart; source is left
// configured at the zoom, outside 0xFF, 8-bit. Averaged by ReadAveragedDown
// (imagecache/render/zoom_average.h), as the resampler averages reads held
// to a region's zoom.
void readZoomedInRegion(AreaReader& source, const RegionMm& region, const Rectangle& window,
                        int zoom, uint8_t* out, int bytesPerLine);

struct ScreenResult {
  bool found = false;
  double angle = 0.0;    // degrees, 0..90
  double ruling = -1.0;  // lines per millimetre
};

// Reads the window of rect at the zoom from source (Configure is done here)
// and estimates its screen. region: the repeat region of the request, or
// null. areaRegion: the area itself in millimetres, used as the region of a
// second try when the first fails and the area is smaller than the window.
ScreenResult measureScreen(AreaReader& source, const RegionMm* region, const Rectangle& rect,
                           const RegionMm& areaRegion, int zoom, double resX, bool swap,
                           TEXT_OUTPUT& log);
