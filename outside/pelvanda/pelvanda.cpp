// Pelvanda stand-in: draws the file information panel with Xlib, and when
// PELVANDA_RECORD names a file, appends what it received to it (tests read
// it to see exactly what Velqor handed over).
#include "outside/pelvanda/pelvanda.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Validates the arguments, appends a text copy of the request to the file named by PELVANDA_RECORD
// when that variable is set, then paints on the given X drawable: a light background over the
// rect's size, then per channel a 16-pixel swatch coloured by PixelOf beside the channel's name
// and format name. Recording comes before any display check, so a request is logged even when
// nothing is drawn. Each call opens, appends to and closes the record file on its own.
#define PELVANDA_EXPORT __attribute__((visibility("default")))

namespace {

// A display colour for a channel: inverted RGB when flag 2 is set, else CMYK.
unsigned long PixelOf(const PelvandaChannel& c) {
  // Clamps to 0..1 and rounds to 0..255; for example 0.5 gives 0.5 * 255 + 0.5 = 128.
  auto byte = [](double v) {
    return static_cast<unsigned long>(std::clamp(v, 0.0, 1.0) * 255 + 0.5);
  };
  double r, g, b;
  if (c.flags & 2) {
    r = 1 - c.cyan;
    g = 1 - c.magenta;
    b = 1 - c.yellow;
  } else {
    // For example, black 0.5 with the other inks 0 gives 0.5 for each component, so 128 each,
    // which is 0x808080.
    r = (1 - c.cyan) * (1 - c.black);
    g = (1 - c.magenta) * (1 - c.black);
    b = (1 - c.yellow) * (1 - c.black);
  }
  // Packed as 0xRRGGBB and handed straight to XSetForeground as the pixel.
  return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

void Record(PelvandaRect rect, int units, int resUnits, int count, const PelvandaChannel* records,
            XMPHandle* const* handles, const char* const* formatNames) {
  const char* path = std::getenv("PELVANDA_RECORD");
  // An unset or empty variable turns recording off.
  if (path == nullptr || *path == 0) return;
  // Append mode, so successive calls pile up in one file.
  FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  std::fprintf(out, "rect %d %d %d %d units %d resunits %d count %d\n", rect.left, rect.top,
               rect.right, rect.bottom, units, resUnits, count);
  for (int i = 0; i < count; ++i) {
    const PelvandaChannel& c = records[i];
    std::fprintf(
        out, "%d name=%.*s format=%s xmp=%d cmyk=%.3f,%.3f,%.3f,%.3f mix=%d flags=%u empty=%d\n", i,
        int(sizeof c.colourName), c.colourName,
        formatNames[i] != nullptr ? formatNames[i] : "(none)", handles[i] != nullptr ? 1 : 0,
        c.cyan, c.magenta, c.yellow, c.black, c.mixMode, c.flags,
        c.reserved1[0] == 0 && c.reserved2[0] == 0 ? 1 : 0);
  }
  std::fclose(out);
}

}  // namespace

extern "C" PELVANDA_EXPORT int ShowInfo(void* display, unsigned long drawable, PelvandaRect rect,
                                        int units, int resUnits, int count,
                                        const PelvandaChannel* records, XMPHandle* const* handles,
                                        const char* const* formatNames) {
  // Record and the draw loop read count entries from each array; a count of 0 allows null arrays.
  if (count < 0 ||
      (count > 0 && (records == nullptr || handles == nullptr || formatNames == nullptr)))
    return 0;
  Record(rect, units, resUnits, count, records, handles, formatNames);
  Display* x = static_cast<Display*>(display);
  if (x == nullptr || drawable == 0) return 0;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 0;
  GC gc = XCreateGC(x, drawable, 0, nullptr);
  // The panel: a light background, then one row per channel.
  XSetForeground(x, gc, 0xF0F0F0);
  // Drawn from the drawable's origin; rect supplies only the size.
  XFillRectangle(x, drawable, gc, 0, 0, unsigned(width), unsigned(height));
  const int row = 24;
  // A row is drawn only when all 24 pixels fit; height 50 draws rows 0 and 1 (48 <= 50) but not
  // row 2 (72).
  for (int i = 0; i < count && (i + 1) * row <= height; ++i) {
    const PelvandaChannel& c = records[i];
    XSetForeground(x, gc, PixelOf(c));
    XFillRectangle(x, drawable, gc, 4, i * row + 4, 16, 16);
    XSetForeground(x, gc, 0x000000);
    // strnlen keeps the copy inside the field when there is no terminator.
    std::string text(c.colourName, strnlen(c.colourName, sizeof c.colourName));
    text += "  ";
    text += formatNames[i] != nullptr ? formatNames[i] : "";
    XDrawString(x, drawable, gc, 28, i * row + 17, text.c_str(), int(text.size()));
  }
  XFreeGC(x, gc);
  // Sends the queued requests to the server before returning.
  XFlush(x);
  return 1;
}
