// ImageCache: the view of one renderer onto the image-file pool. It holds the
// channels the renderer shows (one separation of one file each, placed at an
// offset, optionally mirrored), a zoom pair, an optional region that repeats
// over the output, and the output conventions (8-bit or 1-bit output,
// inversion, the byte of area outside the image). ReadArea fills a caller's
// buffer with an area of one channel at the zoom: from the tiles of the
// pyramid level that suits the zoom where they hold the lines, else from the
// line records, asking the block-read thread for the blocks it lacks and
// unpacking them itself.
//
// Time limit: a high-quality read of a cache with a render start gives up
// (returns false) at the first wake-up or unpacked block once 3000 ms have
// passed since the render start, counted on the cache's TickClock; the
// caller (the renderer) then logs "Timeout on loading HQ image" and takes a
// coarser level. Other reads wait for their blocks, but no wait is without
// end: a failed read or unpack of the file raises its error text, a cancel
// raises CANCELED_EXCEPTION, and with no block-read thread running the
// waiting thread reads the blocks itself.
//
// Ownership: made and destroyed by its renderer; holds a pool reference on
// every file it added until it is destroyed. Threads: every operation but
// Cancel belongs to the thread that owns the cache; Cancel may be called
// from any thread at any time while the cache exists. All area reads of all
// caches run one at a time under the process-wide render lock. Lock order:
// render lock, then a pyramid lock, then the tile memory manager's lock;
// the pool's queue lock and the block-owner lock are taken without the
// pyramid lock; the conflicts lock is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/local_time.h"
#include "foundation/locks.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "platform/clock.h"

// Thrown by a cancelled cache's reading thread; what() is "Canceled".
class CANCELED_EXCEPTION : public std::exception {
 public:
  const char* what() const noexcept override { return "Canceled"; }
};

// One channel of a cache.
struct CacheImage {
  int plane = 0;  // the separation of the file
  bool flipX = false;
  bool flipY = false;
  double mirror[2] = {0.0, 0.0};  // mirror axis, millimetres
  ImageFileEntry* file = nullptr;
};

// Where a read that is not high quality finds the lines it takes (LinesFound):
// none lies in the image, all are in the tiles of the level of the zoom, or
// some must come from the line records.
enum class LineStore { kOutside, kTiles, kRecords };

class ImageCache : public BlockConsumer {
 public:
  // Milliseconds after the render start at which a high-quality read gives up.
  static constexpr uint32_t kHighQualityLimit = 3000;

  explicit ImageCache(ImageFilePool& pool,
                      const platform::TickClock& clock = platform::SystemTickClock());
  // Gives every block it still owns to the prefetcher and releases its files.
  ~ImageCache() override;

  // Selects the channel's file at the offset (millimetres; null: (0, 0)) and
  // distortion and returns the image index. flags: 1 flip x, 2 flip y; for
  // TIFF files 8 inverts flip x and 16 inverts flip y. mirrorAxis (mm, may
  // be null) is the axis flips mirror about. The pool's exceptions pass on.
  int AddImage(const ImageChannel& channel, const double offset[2], int flags,
               const double mirrorAxis[2], const double distortion[2]);

  // One output pixel covers zoomX x zoomY full-resolution pixels (at least
  // 1 each); either above 1 turns 8-bit output on.
  void SetZoom(int zoomX, int zoomY);
  // outsideValue: area outside the image ends as 0xFF (true) or 0x00;
  // eightBit: 8-bit output also for 1-bit files (also on while a zoom
  // factor is above 1); inverted: see ReadArea.
  void SetFill(bool outsideValue, bool eightBit, bool inverted);
  // A region in millimetres of the shared space: reads show it repeated
  // over the output with a period of its size at the zoom.
  void SetRegion(double x0, double y0, double x1, double y1);
  void ClearRegion();
  // The region in the reader's full-resolution pixels (mm times resolution
  // with distortion, rounded).
  INT_RECT RegionPixels(IMAGEFILE& reader) const;
  // The output layout (one sample; 8-bit when 8-bit output is on or the
  // first file is 8-bit): the rectangle's size, or the widest and tallest
  // file's size divided by the zoom (rounded up). Returns bytes per line.
  int OutputLayout(RasterLayout& layout, const INT_RECT* rect) const;
  // Bytes of one output line of an area x0..x1-1 of the image.
  int OutputBytesPerLine(int image, int x0, int x1) const;
  // The output pixels at zoom 1 that show the image: its full-resolution
  // pixels at its origin, mirrored about its axis as ReadArea mirrors them.
  // The region is not looked at.
  INT_RECT ImageArea(int image) const;
  // How far the columns (dx) and lines (dy) of a read at zoom z lie from
  // z times the same columns and lines at zoom 1: output pixel X at zoom z
  // shows what pixels z X + dx .. z X + dx + z - 1 show at zoom 1. 0 unless
  // the image is flipped: a flip mirrors about the axis rounded to the
  // pixels of each zoom.
  void MirrorShift(int image, int zoom, int& dx, int& dy) const;
  // The output pixels at zoom 1 of repeat (0, 0) of the region set: the
  // region as ReadArea places it (for a flipped image mirrored about the
  // image's middle and flipped back with it: where the request puts it
  // when the image's axis is its middle). Repeat (k, l)
  // shows the same pixels shifted by k widths and l heights of it. Call
  // with a region set.
  INT_RECT RegionArea(int image) const;
  // The largest power of two up to `zoom` at which the region set lies on
  // whole zoomed pixels along x (vertical false) or y, so that its repeats
  // do too (at a coarser zoom a read places them a region size rounded to
  // the zoom's pixels apart). Call with a region set.
  int RegionZoom(int image, bool vertical, int zoom) const;
  // Repeats of a region read so far (each one read of the image's region
  // into part of an output; tests count the work of a read by them).
  int64_t RepeatsRead() const { return m_RepeatsRead; }

  // Where a read at zoom (zoomX, zoomY) of output lines y0..y1-1 (meant for
  // a few lines) finds the image lines it takes: ReadArea's flip and the
  // region's repeats applied, cut to the image and the region as FillArea
  // cuts them, looked up in the row map of the level of that zoom (under the
  // pyramid lock). kTiles promises the bytes of a high-quality read of those
  // lines, kOutside the outside value alone. The renderer's fallback walk
  // asks it for each output line's pair of zoomed lines.
  LineStore LinesFound(int image, int zoomX, int zoomY, int64_t y0, int64_t y1);

  // Whether reads that are not high quality keep the lines they sample from
  // line records with the records and copy them when a record is sampled
  // again with the same factor, first box and length (on by default; the
  // pixels are the same either way).
  void SetKeepSampledLines(bool keep) { m_KeepSampledLines = keep; }

  // The render start for the time limit (ticks of Clock()); none: no limit.
  void SetRenderStart(uint32_t tick);
  void ClearRenderStart();

  // Fills out with output pixels x0..x1-1, y0..y1-1 of the image at the
  // zoom (OutputBytesPerLine bytes per line, y1 - y0 lines), under the
  // render lock. Flips mirror the columns (rows) about the image's mirror
  // axis, rounded to the zoom's pixels the same way for every area (as
  // MirrorShift and ImageArea take it), and reverse the output lines
  // (their order). The output is
  // inverted when ((outside value) == (file polarity is -1)) == inverted.
  // Returns false when a high-quality read ran out of time. Throws
  // ERROR_STRING with the file's error text when its reading failed,
  // CANCELED_EXCEPTION after a cancel, and the sampling errors of the tile
  // planes.
  bool ReadArea(int image, int x0, int y0, int x1, int y1, uint8_t* out, bool highQuality);
  // The read itself (render lock held by the caller).
  bool FillArea(int image, int x0, int y0, int x1, int y1, uint8_t* out, bool highQuality);
  // Unpacks the blocks handed to this cache until none is attached, then
  // waits for the rows other threads are unpacking (conflicts). False after
  // the time limit; lines receives the lines unpacked.
  bool WaitForBlocks(bool oneLine, bool highQuality, int& lines);

  // Any thread: the reading thread stops at its next check (or wakes from
  // its wait) and throws CANCELED_EXCEPTION.
  void Cancel();
  bool Cancelled() const { return m_Cancelled.load(); }
  // Detaches from the pool, clears the cancel, logs "ImageCache has been
  // cancelled. Throwing now" and throws CANCELED_EXCEPTION.
  [[noreturn]] void ThrowCancelled();

  int ImageCount() const { return int(m_Images.size()); }
  const CacheImage& Image(int index) const { return m_Images.at(size_t(index)); }
  // Resolution of the first file added (dots per mm, with distortion).
  const double* FirstResolution() const { return m_FirstResolution; }
  // The largest width / x resolution and height / y resolution (mm).
  double BestExtentX() const { return m_BestX; }
  double BestExtentY() const { return m_BestY; }
  int ZoomX() const { return m_ZoomX; }
  int ZoomY() const { return m_ZoomY; }
  bool EightBitOutput() const { return m_EightBit; }
  bool OutsideValue() const { return m_OutsideValue; }
  bool Inverted() const { return m_Inverted; }
  bool RegionSet() const { return m_RegionSet; }
  std::optional<uint32_t> RenderStart() const { return m_RenderStart; }
  ImageFilePool& Pool() const { return m_Pool; }
  const platform::TickClock& Clock() const { return m_Clock; }

 private:
  // Waits (high quality) until the level holds its lines first..end-1
  // (counted from the image's first line), keeping the prefetcher there.
  // False after the time limit. For a file read in any order it returns
  // true (the lines then come from the records) as soon as no prefetch
  // thread runs or the file is inactive or closing, since no step will put
  // its lines into tiles then. A file read in order has no other source
  // of lines: the wait goes on while the file is closing (the prefetcher
  // keeps loading a closing file that has users), and with no prefetch
  // thread running this thread runs the prefetch steps (and, with no
  // block-read thread, the reads) itself.
  bool WaitForLevelLines(ImageFileEntry& entry, int plane, TilePyramid& pyramid, TilePlane& level,
                         int first, int end);
  // The image cut to a region (none: the whole image), in full-resolution
  // pixels (f) and in the level's pixels (e) of the shared space.
  struct ImageExtent {
    int64_t fx0, fy0, fx1, fy1;
    int64_t ex0, ey0, ex1, ey1;
    bool Empty() const { return ex1 <= ex0 || ey1 <= ey0 || fx1 <= fx0 || fy1 <= fy0; }
  };
  static ImageExtent Extent(const CacheImage& image, const TilePlane& level,
                            const std::optional<INT_RECT>& region);
  // The region in full-resolution pixels as reads repeat it: mirrored about
  // the image's middle in each flipped direction.
  INT_RECT RepeatedRegion(const CacheImage& image) const;
  bool InvertsOutput(IMAGEFILE& reader) const;
  bool TimedOut(bool highQuality) const;
  void CheckCancel();
  // Throws ERROR_STRING with the entry's error text when it has one.
  void ThrowIfFailed(const ImageFileEntry& entry);
  // Waits on event at most milliseconds, published for Cancel.
  void WaitOn(AUTO_RESET_EVENT& event, uint32_t milliseconds);
  // Gives every block this cache still owns to the prefetcher.
  void ReleaseBlocks();
  // Keeps length output bytes sampled from record's line (pyramid lock
  // held) in place of the line it kept before, if any.
  static void KeepSampledLine(LineRecord& record, const uint8_t* bytes, int32_t length,
                              int32_t factor, int32_t sourceX);

  ImageFilePool& m_Pool;
  const platform::TickClock& m_Clock;
  std::vector<ImageBlock*> m_Conflicts;
  std::vector<ImageFileEntry*> m_Entries;
  std::vector<EntryRef> m_Refs;
  std::vector<CacheImage> m_Images;
  double m_BestX = -1.0;
  double m_BestY = -1.0;
  bool m_Inverted = false;
  int m_ZoomX = 1;
  int m_ZoomY = 1;
  double m_Region[4] = {0, 0, 0, 0};
  bool m_RegionSet = false;
  bool m_EightBit = false;
  int m_LineAlignment = 0;
  RasterLayout m_OutputLayout;
  double m_FirstResolution[2] = {0.0, 0.0};
  std::optional<uint32_t> m_RenderStart;
  bool m_NoPrefill = false;
  int64_t m_RepeatsRead = 0;
  std::optional<INT_RECT> m_ActiveRegion;  // the region of the read, mirrored
  bool m_OutsideValue = false;
  bool m_KeepSampledLines = true;
  std::atomic<bool> m_Cancelled{false};
  std::atomic<AUTO_RESET_EVENT*> m_WaitEvent{nullptr};
};

// The process-wide render lock (never destroyed: threads may still hold it
// while the process ends).
CRIT_SECTION& RenderLock();
