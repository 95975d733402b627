// Tile: one square piece of a TilePlane, a plain record in the plane's tile
// array. Its working data (uncompressed) exists while it is locked through
// the TileMemoryManager; the manager's lists link it through next/previous.
// Every field but the data bytes is changed under the manager's lock; the
// data bytes belong to whoever holds the tile locked and the pyramid lock.
#pragma once

#include <cstdint>

class TilePlane;

// Tile modes (there is no 6).
enum TileMode : int32_t {
  kTileEmpty = 0,     // no data yet
  kTileWriting = 1,   // lines arriving (raw)
  kTileComplete = 2,  // complete, not yet compressed
  kTileLzw = 3,       // LZW-compressed stored form
  kTileG4 = 4,        // CCITT Group 4 stored form
  kTileRaw = 5,       // raw stored form (compression did not help, or in the swap file)
  kTileNoInk = 7,     // uniform no ink: every 32-bit word equals the polarity
  kTileFullInk = 8    // uniform full ink: every word equals its opposite
};

struct Tile {
  TilePlane* plane = nullptr;
  int32_t storedSize = 0;
  Tile* next = nullptr;
  Tile* previous = nullptr;
  uint8_t* working = nullptr;
  uint8_t* stored = nullptr;
  int32_t mode = kTileEmpty;
  int32_t lockCount = 0;
  int64_t swapOffset = -1;  // 64-bit: swap files may pass 2 GiB
  uint32_t lastUse = 0;
  bool inWork = false;
  int8_t list = 0;  // the manager's list holding it: 0 none, 1 idle, 2 swap

  bool Uniform() const { return mode == kTileNoInk || mode == kTileFullInk; }
  // Sets mode 7 or 8 when every 32-bit word of the working data equals the
  // polarity value (0 or -1) or its opposite. Needs the working data.
  void CheckUniform(int32_t polarity, int tileBytes);
  // Makes the working data from the stored form (modes 1 and 5 take it
  // over; 3 and 4 are decoded; new working data reads as no ink). Throws
  // ERROR_STRING "Error in LZW expansion" or "CCITT Group 4 decode error at
  // line %d in tile". Manager lock held.
  void Decompress();
};
