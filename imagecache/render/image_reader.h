// The two rendering interfaces of the image service and their factories.
//
// IMAGEREADER: the renderer of one preview or pixel request, made for the
// request's sequence number ("hs"), given the request's channels, colours
// and view, reading areas band by band into RGB buffers. Cancel may be
// called from another thread (the service's cancel request) while a read
// runs; every other operation belongs to the thread that owns the renderer.
// Its implementation is IMAGEFILEREADER (image_file_reader.h).
//
// AreaReader: reads areas of one channel as grey or bit data (dot counting,
// alignment strips, ZRL export). Used by one thread. Its implementation is
// SingleImageReader (single_image_reader.h).
//
// Both are owned by their caller (std::unique_ptr) and destroyed through
// their virtual destructors. The operations are declared in the order of
// the interfaces' slots; the slots that do nothing are kept so that the
// order stays recognisable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/colours.h"
#include "imagecache/render/rectangle.h"
#include "imagefiles/core/image_file.h"
#include "imagefiles/core/raster_layout.h"

class ImageChannel;
class ImageFilePool;

class IMAGEREADER {
 public:
  // Slot 0.
  virtual ~IMAGEREADER() = default;
  // Slot 1: cancels the running read when sequence is -1 or this renderer's
  // own number (any thread). Nothing in the interface itself.
  virtual void Cancel(int sequence) { (void)sequence; }
  // Slot 2: the ink colour preset (INK_COLOURS::LoadPreset).
  virtual void SetColourModel(int preset) = 0;
  // Slots 3 to 9: colours and difference settings (0x00BBGGRR colours;
  // overprint 0xFFFFFF = none).
  virtual void SetOverprintColour(uint32_t colour) = 0;
  virtual void SetHc0(uint32_t colour) = 0;
  virtual void SetHc1(uint32_t colour) = 0;
  virtual void SetDLevel(double percent) = 0;
  virtual void SetDType(int dtype) = 0;
  virtual void SetDMode(int dmode) = 0;
  virtual void SetSingleSepBlack(int value) = 0;
  // Slot 10: no operation.
  virtual void NoOperation() {}
  // Slot 11: output resolution (dots per mm), background colour, inversion
  // ("negate") and pixel size (3: R, G, B; 4: B, G, R, 0). Returns the view
  // layout: the whole image at that resolution as RGB.
  virtual RasterLayout SetView(double resolutionX, double resolutionY, uint32_t background,
                               bool inverted, int pixelSize) = 0;
  // Slot 12: 0 automatic, 1 bilinear, 2 nearest, 3 averaging.
  virtual void SetResampleKind(int kind) = 0;
  // Slot 13: the layers ReadArea shows (bit k = layer k); returns the mask.
  virtual uint64_t SetSeparationMask(uint32_t low, uint32_t high) = 0;
  // Slot 14: the view layout cut to rect (when given): the size of the
  // buffer ReadArea fills (bytesPerLine x height).
  virtual void AreaLayout(RasterLayout& out, const Rectangle* rect) = 0;
  // Slot 15: dots per millimetre of the first file added (with distortion).
  virtual std::pair<double, double> MasterResolution() = 0;
  // Slot 16.
  virtual const INK_COLOURS& InkColours() = 0;
  // Slot 17: renders rect (output pixels) into out; renderStart is the tick
  // at which the request began rendering (none: reads never time out).
  // Returns the quality: 0 at the requested resolution, else how many times
  // coarser vertically. Throws CANCELED_EXCEPTION when cancelled, and
  // ERROR_STRING with a file's read error.
  virtual int ReadArea(const Rectangle& rect, uint8_t* out, bool highQuality,
                       std::optional<uint32_t> renderStart) = 0;
  // Slot 18: the same with the image repeated from a region (millimetres)
  // like a step-and-repeat; throws CANCELED_EXCEPTION when the renderer was
  // cancelled during the read, even when the read itself returned.
  virtual int ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0,
                               double regionX1, double regionY1, uint8_t* out, bool highQuality,
                               std::optional<uint32_t> renderStart) = 0;
  // Slot 19: unused by this system's renderer; returns 0.
  virtual int Reserved(int, int, int, int, int, int) { return 0; }
  // Slot 20: adds a channel of the main image set as a layer, ordered by
  // `order`. separation: the caller's record, or null for the channel's
  // own. offset and mirrorAxis in millimetres; imageFlags 1 flip x, 2 flip
  // y, 8 and 16 invert these for TIFF files; distortion (x, y) or (0, 0).
  // File selection errors pass on.
  virtual void AddChannel(const ImageChannel& channel, int order, int layerFlags,
                          const SeparationRecord* separation, const double offset[2],
                          int imageFlags, const double mirrorAxis[2],
                          const double distortion[2]) = 0;
  // Slot 21: adds a channel of the second image set, paired with the first
  // layer of the same ink that has no second image yet (else a layer of
  // its own).
  virtual void AddMatchedChannel(const ImageChannel& channel, int order, int layerFlags,
                                 const SeparationRecord* separation, const double offset[2],
                                 int imageFlags, const double mirrorAxis[2],
                                 const double distortion[2]) = 0;
};

// Where an AreaReader shows its image: area holds the output pixels at
// zoom 1 that show it (placed at its offset, mirrored as reads mirror it);
// an output pixel (X, Y) at a zoom z shows what the output pixels
// z X + shiftX .. z X + shiftX + z - 1 (and likewise in y) show at zoom 1.
// The shifts are 0 unless the image is mirrored: a mirrored read takes the
// axis at each zoom rounded to the zoom's own pixels.
struct AreaPlacement {
  Rectangle area;
  int shiftX = 0;
  int shiftY = 0;
};

class AreaReader {
 public:
  // Slot 0.
  virtual ~AreaReader() = default;
  // Slot 1: the cache's output layout (the channel's file at the zoom).
  virtual RasterLayout Layout() = 0;
  // Slot 2: zoom (output pixel = zoom x zoom file pixels), outside value
  // (area outside the image reads 0xFF when true, 0 when false), 8-bit
  // output (also for 1-bit files), and an output resolution (dots per mm;
  // null: read at the zoom). The resolution is copied.
  virtual void Configure(int zoom, bool outsideValue, bool eightBit, const double* resolution) = 0;
  // Slot 3: the output layout cut to rect (when given); returns bytes per
  // line.
  virtual int AreaLayout(RasterLayout& out, const Rectangle* rect) = 0;
  // Slot 4: reads rect with the image repeated from a region (millimetres),
  // at the output resolution when one was configured (as ReadArea).
  virtual bool ReadAreaInRegion(const Rectangle& rect, double regionX0, double regionY0,
                                double regionX1, double regionY1, uint8_t* out) = 0;
  // Slot 5: no operation.
  virtual void NoOperation() {}
  // Slot 6: reads rect: at the output resolution when one was configured
  // (8-bit, resampled), else at the zoom. Returns the quality (0 at the
  // requested resolution).
  virtual int ReadArea(const Rectangle& rect, uint8_t* out) = 0;
  // Slot 7: where the image lies in the output (a region is not looked
  // at), or none when reads go through an output resolution.
  virtual std::optional<AreaPlacement> Placement(int zoom) = 0;
  // Slot 8: the output pixels at zoom 1 that a read with the region
  // (millimetres) shows as its repeat (0, 0), mirrored as reads mirror the
  // image; repeat (k, l) shows them shifted by k widths and l heights. None
  // when reads go through an output resolution.
  virtual std::optional<Rectangle> RepeatBox(double regionX0, double regionY0, double regionX1,
                                             double regionY1) = 0;
};

// Makes the renderer of request `sequence` over the pool, logging "Created
// IMAGEFILEREADER with sequence number %d". Null when memory cannot be had.
std::unique_ptr<IMAGEREADER> createImageFileReader(ImageFilePool& pool, int sequence);

// Makes a reader of one channel with its own cache (the channel's file is
// selected in the pool with the offset and distortion). Null when memory
// cannot be had; file selection errors pass on.
std::unique_ptr<AreaReader> createSingleImageReader(ImageFilePool& pool,
                                                    const ImageChannel& channel,
                                                    const double offset[2], int imageFlags,
                                                    const double mirrorAxis[2],
                                                    const double distortion[2]);
