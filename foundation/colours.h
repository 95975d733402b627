// COLOUR_ENTRY, the named colour of every separation, palette plate and
// channel (cyan, magenta, yellow and black fractions, or inverted RGB, with
// a mix mode), and INK_COLOURS, which turns such colours into 24-bit display
// colours (0x00BBGGRR: red in the low byte) and mixes display colours.
// Colour-name matching decides whether separations of different files carry
// the same ink, at a looseness level (0 = exact).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/base_object.h"

class INK_COLOURS;

// Value of COLOUR_ENTRY::flags: the four values are inverted RGB
// (cyan = 1 - red, magenta = 1 - green, yellow = 1 - blue; black unused).
constexpr int COLOUR_FLAG_INVERTED_RGB = 2;

class COLOUR_ENTRY : public BASE_OBJECT {
 public:
  // "Mono": cyan, magenta and yellow 0, black 1, flags 0, mix mode 0.
  COLOUR_ENTRY();

  // Copies flags, the four values, the mix mode and the name.
  void CopyColour(const COLOUR_ENTRY& other);
  // Sets the name, cut on whole characters at 127 characters.
  void SetName(const char16_t* name);
  // The same from UTF-8 (ANSI) text.
  void SetNameA(const char* name);

  // Equal names, equal mix modes and equal display colours.
  bool IsSameColour(const COLOUR_ENTRY& other, const INK_COLOURS& inks) const;
  // Matching at the process-wide level g_ColourMatchLevel (read once).
  bool Matches(const COLOUR_ENTRY& other, const INK_COLOURS& inks) const;
  // Matching at the given level: 0 is IsSameColour; above 0 the names are
  // compared loosely (see NormalizeColourName), levels 1 to level in turn.
  bool Matches(const COLOUR_ENTRY& other, const INK_COLOURS& inks, int level) const;

  int flags = 0;
  double cyan = 0.0;
  double magenta = 0.0;
  double yellow = 0.0;
  double black = 1.0;
  int mixMode = 0;  // 0: the colour multiplies the base; else both are tinted
  char16_t name[128];
};

class INK_COLOURS {
 public:
  // The colours of LoadPreset(0).
  INK_COLOURS() { LoadPreset(0); }

  // 1 and 2: the two press ink sets; any other n: the pure process colours.
  void LoadPreset(int n);
  // Amounts 0..255 (others are clamped) to a display colour.
  uint32_t CmykToDisplay(int c, int m, int y, int k) const;
  uint32_t EntryToDisplay(const COLOUR_ENTRY& entry) const;
  // The tint at percent (clamped to 0..100) over the base: mode 0 multiplies
  // the base by it; any other mode tints the base at 100 - percent too.
  static uint32_t MixColour(uint32_t base, uint32_t tint, int mode, int percent);
  uint32_t MixEntry(uint32_t base, const COLOUR_ENTRY& entry, int percent) const;

  // Display colours of the four inks.
  uint32_t cyan = 0;
  uint32_t magenta = 0;
  uint32_t yellow = 0;
  uint32_t black = 0;
};

// The level of colour-name matching, one value for the process, written by
// each request that carries one ("colormatching") and read by
// COLOUR_ENTRY::Matches. Atomic, so a reader never sees a half-written
// value; a caller that must not see another request's level passes its own
// level to Matches instead.
extern std::atomic<int16_t> g_ColourMatchLevel;

// Loose form of a lower-case, trimmed colour name at level (1 to 3; higher
// levels act as 3) into out (size bytes, cut on whole characters):
// level 3 drops a leading "process"; levels 2 and 3 drop a leading "pantone"
// or "pantone process" (keeping the first word of the rest, so
// "pantone 185 c" gives "185") and map "cyan", "magenta", "yellow" to their
// first letter and "black" to "k"; blanks at both ends are removed.
void NormalizeColourName(int level, const char* name, char* out, int size);
// True when the name holds at least three "/" after its first character.
bool ColourNameHasPath(const char* name);
// For such a name: cuts at its last "/" up to three times, stopping when the
// last "/" is the first character.
void StripColourNamePath(char* name);
