// AlignRequest: one request to find the offset between two strips of two
// images (for example two versions of a separation). The caller renders one
// strip of each image into 8-bit buffers (from the image cache, through the
// analysis service), fills the strips, their size and the scales, and hands
// the request to computeAlignOffset (align_offset.h), which fills in the
// offset and marks the request done.
//
// A plain record owned by the caller, used by one thread at a time; the
// event lets another thread wait for the result.
#pragma once

#include <cstdint>

class AUTO_RESET_EVENT;

struct AlignRequest {
  // Flag values: 9 at construction; when done, 2 is cleared and 8 set; 16
  // is set when the alignment library reported failure.
  static constexpr uint32_t kInitialFlags = 9;
  static constexpr uint32_t kFlagPending = 2;
  static constexpr uint32_t kFlagDone = 8;
  static constexpr uint32_t kFlagFailed = 16;

  AlignRequest() = default;
  ~AlignRequest() { CloseEvent(); }
  AlignRequest(const AlignRequest&) = delete;
  AlignRequest& operator=(const AlignRequest&) = delete;

  // Makes the event signalled when the request is done (replacing one made
  // before), or closes it.
  void CreateEvent();
  void CloseEvent();

  // Members in the order of the record.
  double dx = 0.0;  // offset found, in the caller's units (strip pixels / scale)
  double dy = 0.0;
  uint32_t flags = kInitialFlags;
  const uint8_t* firstStrip = nullptr;  // width x height bytes, not owned
  double resultDx = 0.0;                // copies of dx and dy, written when done
  double resultDy = 0.0;
  AUTO_RESET_EVENT* event = nullptr;  // owned; null when none
  int32_t width = 0;                  // pixels of a strip line
  const uint8_t* secondStrip = nullptr;
  double scaleX = 0.0;  // the library's result (strip pixels) is divided by these
  double scaleY = 0.0;
  int32_t height = 0;  // lines of a strip
};
