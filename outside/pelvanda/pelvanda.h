// Pelvanda (stand-in): the file information panel that the desktop client
// shows. Velqor hands it one 800-byte record per channel of an image set, the
// channels' XMP handles and format names, and the X11 drawable of a Java
// canvas; the panel draws one row per channel (a swatch in the channel's
// colour, its name and its file's format).
//
// Loaded by Velqor from its own folder ("pelvanda.so") between
// ShowFileInfoInit and ShowFileInfoExit; ShowInfo is called on the AWT thread
// that paints the canvas, with the canvas's drawing surface locked.
#pragma once

#include <cstdint>

// The channel record, little-endian and packed (800 bytes).
struct PelvandaChannel {
  char reserved1[512];   // empty text
  char colourName[128];  // UTF-8, zero-terminated
  char unused[8];
  char reserved2[128];  // empty text
  float cyan, magenta, yellow, black;
  int32_t mixMode;
  uint32_t flags;  // colour entry flags (low 16 bits)
};
static_assert(sizeof(PelvandaChannel) == 800, "channel record layout");

struct PelvandaRect {
  int32_t left, top, right, bottom;
};

struct XMPHandle;

// display: the X11 Display*, drawable: the canvas's Drawable. units and
// resUnits: the request's "units" and "resunits". handles and formatNames
// hold count entries each. Returns 1 when the panel was drawn, 0 when there
// was nothing to draw on.
extern "C" int ShowInfo(void* display, unsigned long drawable, PelvandaRect rect, int units,
                        int resUnits, int count, const PelvandaChannel* records,
                        XMPHandle* const* handles, const char* const* formatNames);
