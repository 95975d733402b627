// The process-wide colour palette: named plates with their CMYK values, kept
// in the palette file "Ostravel.pc1" beside Velqor.INI (an ini-style
// CDataFile). It is loaded at the first use in a process and written back,
// with its revision raised by one, when it changed (saveColorPalette, called
// when the library unloads).
//
// File layout: [Palette] Revision; [Plates] Count and the plate names under
// the keys "0" to Count - 1; one section "Plate(<name>)" per plate with the
// keys S, C, M, Y, K (decimals clamped to 0..1 when read), O and T.
//
// Every function takes one palette lock, so any number of threads may use
// the palette at once; readers get copies of the entries.
#pragma once

#include <cstdint>
#include <vector>

// One plate.
struct ColorPaletteEntry {
  char name[128];
  double C, M, Y, K;  // 0..1
  int O;              // opacity value (used as the mix mode)
  int T;              // type: 1 when the file gives none, 3 for stored entries
  int S;              // 1 when C, M, Y were given as an RGB colour (inverted)
};

// The palette file's name, beside the ini file.
inline constexpr const char* kColorPaletteFileName = "Ostravel.pc1";
// Plate counts above this are refused as an array that cannot be had.
inline constexpr int kMaxColorPaletteEntries = 65536;

// Loads the palette once per process: later calls answer 1 at once, also
// when the first load failed. 0 when there is no palette file or it holds no
// plates, else 1. Plates whose name is empty in the file are left out.
int loadColorPalette();

// Writes the palette back when it changed ("Palette save" in the program
// log), keeping the file's other keys; 1 when nothing had to be written or
// the write succeeded, else 0. Never throws.
int saveColorPalette();

// A copy of the first plate whose name equals name exactly (case matters):
// 1, else 0. Loads the palette first.
int findColorPaletteEntry(const char* name, ColorPaletteEntry* out);

// Adds the plate of that name, or replaces it. With flags bit 2 set, a, b, c
// are red, green and blue: C = (255 - a) / 255 (and so on), K = 0, S = 1;
// otherwise C, M, Y, K = a, b, c, d / 255 and S = 0 (values are clamped to
// 0..255). O = opacity, T = 3. A name of more than 127 bytes raises
// ERROR_RES 18527. An empty name, or one the palette file cannot hold (a
// control character, or a last character that the file format trims: blank,
// '=' or ':'), is refused with 0. Loads the palette first; 1 on success.
int storeColorPaletteEntry(const char* name, int a, int b, int c, int d, int opacity,
                           unsigned flags);

// Copies of the plates, in order (loads the palette first), and with
// generation the palette's generation they are of.
std::vector<ColorPaletteEntry> copyColorPalette(uint64_t* generation = nullptr);
// A number that changes whenever the plates change (loaded, stored,
// forgotten): two equal readings saw the same plates. Loads the palette
// first.
uint64_t colorPaletteGeneration();
// Number of plates and the plate at index (false outside 0..count-1); they
// do not load the palette.
int colorPaletteCount();
bool colorPaletteEntryAt(int index, ColorPaletteEntry* out);
// Entries the palette has room for before it grows (by 50).
int colorPaletteCapacity();

// Forgets the palette, its file path and the loaded-once flag, as at process
// start (tests).
void resetColorPalette();
