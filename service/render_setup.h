// The one place where a request's image sets become placed channels and a
// renderer: preview files (createJpegFile), pixel arrays (getPreviewData)
// and the measurements of GetImageInfo all take their channels, offsets,
// image flags, mirror axes and distortion pairs from PlaceRequestChannels;
// the two renderers' callers set the renderer up with SetUpRenderer, take
// their pixel rectangle from RequestRectangle (with its zero-size, inverted
// and size checks) and read it with ReadRequestArea, so a rule of one holds
// for all.
//
// Runs on the calling Java thread; the pool and the renderer lock
// themselves.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "imagecache/composite/composite_image.h"
#include "imagecache/render/rectangle.h"

class IMAGEREADER;
class ImageFilePool;
class ImageRequest;

// One channel of a request, placed.
struct PLACED_CHANNEL {
  const ImageChannel* channel = nullptr;
  bool main = true;               // of the main image set (else of the second)
  int index = 0;                  // its index in the request ("color", "seq", "coldef")
  int order = 0;                  // its layer order
  int layerFlags = 0;             // the low 32 bits of its bit in its own set
  bool matched = false;           // paired with a main layer of its colour (AddMatchedChannel)
  double offset[2] = {0, 0};      // millimetres
  int imageFlags = 0;             // 1 flip x, 2 flip y, 8 / 16 for mirrored TIFF files
  double mirrorAxis[2] = {0, 0};  // the centre of its image set, millimetres
  double distortion[2] = {0, 0};  // (0, 0): none
};

// The request's image sets and their selected channels in order: main
// channels (nine copies each with "seamoverlap" where asked), then the
// second set's. The sets stay alive with this record.
struct PLACED_SETS {
  std::unique_ptr<CompositeImage> main;
  std::unique_ptr<CompositeImage> second;  // none without "diff" / "gdfile"
  std::vector<PLACED_CHANNEL> channels;
  double mainOffset[2] = {0, 0};
  double secondOffset[2] = {0, 0};
};

// Loads the request's main set (and second set) and places every selected
// channel. Distortion: without "applydist", none; else ("fdistx", "fdisty")
// for the main set and ("ddistx", "ddisty") for the second, each only when
// both values are above 0. A second set is placed by computeDiffOffset and
// a negative offset is moved onto the main set; without a second set "rs" 2
// moves the main set right by its trim box's width (or its width). Main
// channels get image flags mirrorMode, second channels DiffOrientation of
// it; every channel is mirrored about the centre of its own set as placed.
// nineCopies: "seamoverlap" adds each main channel nine times (rows and
// columns -1, 0, 1 of the repeat box). The pool's and files' errors pass on.
PLACED_SETS PlaceRequestChannels(ImageFilePool& pool, ImageRequest& request, int mirrorMode,
                                 bool nineCopies);

// What differs between the renderers' callers.
struct RENDER_SETUP {
  int pixelSize = 3;        // 3 preview files (R, G, B), 4 pixel arrays (B, G, R, 0)
  int mirrorMode = 0;       // image flags of main channels (TIFF mirror mode)
  bool pixelArray = false;  // difference type and nine copies by the pixel arrays' rules
  int64_t maxPixels = 0;    // larger areas are refused
};

// The renderer set up from the request: colour settings, fit and centre
// when "res" is 0, the view, the placed channels, the view again; returns
// the pixel rectangle (RequestRectangle). master receives the master
// resolution.
Rectangle SetUpRenderer(ImageFilePool& pool, ImageRequest& request, IMAGEREADER& reader,
                        const RENDER_SETUP& setup, std::pair<double, double>* master);

// Whether an image of this size (millimetres) can be fitted into an output
// box: both sides above 0 and finite. A side too large for a number (a
// resolution of nearly 0 dots) would fit at a resolution of 0.
bool HasSizeToFit(std::pair<double, double> size);

// The request's area times its resolution: left and top floor(v + 0.001),
// right and bottom ceil(v - 0.001). Raises "Height of area is zero", "Width
// of area is zero", "The area is inverted" and, above maxPixels, "An area of
// %.0f x %.0f pixels is too large".
Rectangle RequestRectangle(const ImageRequest& request, int64_t maxPixels);

// Reads rect into out with the request's "hq" (ReadAreaInRegion with the
// repeat box when "seamless" is set and "seamoverlap" is not), the render
// start being the request's start for both reads (a reading of the clock the
// request was made on, which must be the clock the reader's cache counts the
// high-quality limit on: the pool's). A read that is not high-quality and
// answers from fewer than two plate lines for the area (a quality at or above
// its height: one line per block of a file stored in few, tall blocks) is
// read again in high quality. Returns the quality.
int ReadRequestArea(IMAGEREADER& reader, const ImageRequest& request, const Rectangle& rect,
                    uint8_t* out);
