// Colour entries, ink colours and colour-name matching.
#include "foundation/colours.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/strings.h"
#include "foundation/unicode.h"

// The level the two-argument Matches uses: 0 asks for the same colour, higher levels for
// normalised names; it is read with relaxed ordering.
std::atomic<int16_t> g_ColourMatchLevel{0};

namespace {

constexpr int kNameChars = 128;

// A fraction 0..1 as a byte: x * 255 + 0.5, truncated. Values from files may
// lie outside 0..1 (or be NaN): they are clamped first.
int FractionToByte(double x) {
  // NaN fails the test and gives 0. Example: 0.5 gives 127.5 + 0.5 = 128.
  if (!(x > 0.0)) return 0;
  if (x >= 1.0) return 255;
  return static_cast<int>(x * 255.0 + 0.5);
}

double ClampFraction(double x) {
  if (!(x > 0.0)) return 0.0;
  return x >= 1.0 ? 1.0 : x;
}

int ClampInt(int x, int low, int high) { return x < low ? low : (x > high ? high : x); }

// Index 0 is the low byte, the one EntryToDisplay fills with red.
int Channel(uint32_t colour, int index) { return static_cast<int>((colour >> (8 * index)) & 0xFF); }

// The ink's byte at amount (0..255): 255 for none, the ink itself for 255.
int InkTint(int ink, int amount) { return (65153 - (255 - ink) * amount) / 255; }

// Stops at max, so a name that fills all 128 units without a terminator is not read past.
size_t BoundedLength(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

void TrimBlanks(std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

// The entry's name as matching compares it: UTF-8 (at most 127 bytes), its
// path stripped above level 1, trimmed and lower-cased.
std::string MatchName(const COLOUR_ENTRY& entry, int level) {
  char narrow[kNameChars];
  // The encoder is given one byte less than the buffer, which leaves room for the terminator
  // written below.
  size_t n = EncodeNarrow(CP_UTF8, entry.name, BoundedLength(entry.name, kNameChars), narrow,
                          sizeof narrow - 1, nullptr);
  narrow[n] = 0;
  if (level > 1) StripColourNamePath(narrow);
  std::string s(narrow);
  TrimBlanks(s);
  StrLower(s.data());
  return s;
}

}  // namespace

COLOUR_ENTRY::COLOUR_ENTRY() { SetName(u"Mono"); }

void COLOUR_ENTRY::CopyColour(const COLOUR_ENTRY& other) {
  // Copying onto itself does nothing; the last name unit is set to 0, so the copy ends in a
  // terminator even when the source name does not.
  if (&other == this) return;
  flags = other.flags;
  cyan = other.cyan;
  magenta = other.magenta;
  yellow = other.yellow;
  black = other.black;
  mixMode = other.mixMode;
  std::memcpy(name, other.name, sizeof name);
  name[kNameChars - 1] = 0;
}

void COLOUR_ENTRY::SetName(const char16_t* text) {
  SafeStrCopyW(name, text, static_cast<int>(sizeof name), false);
}

void COLOUR_ENTRY::SetNameA(const char* text) {
  CodePageToWide(name, text != nullptr ? text : "", static_cast<int>(sizeof name), CP_ACP, false);
}

bool COLOUR_ENTRY::IsSameColour(const COLOUR_ENTRY& other, const INK_COLOURS& inks) const {
  // Names must agree unit for unit, but colours only as the given inks display them, so entries
  // with different fractions and the same display value count as the same.
  size_t a = BoundedLength(name, kNameChars);
  size_t b = BoundedLength(other.name, kNameChars);
  return a == b && std::memcmp(name, other.name, a * sizeof(char16_t)) == 0 &&
         mixMode == other.mixMode && inks.EntryToDisplay(*this) == inks.EntryToDisplay(other);
}

bool COLOUR_ENTRY::Matches(const COLOUR_ENTRY& other, const INK_COLOURS& inks) const {
  return Matches(other, inks, g_ColourMatchLevel.load(std::memory_order_relaxed));
}

bool COLOUR_ENTRY::Matches(const COLOUR_ENTRY& other, const INK_COLOURS& inks, int level) const {
  // Level 0 is the exact test; above it both names are normalised at each level from 1 up, and any
  // equal pair matches. Example at level 2: "Pantone 185 C" and "PANTONE 185" both become "185".
  if (level == 0) return IsSameColour(other, inks);
  std::string mine = MatchName(*this, level);
  std::string theirs = MatchName(other, level);
  // Levels above 3 normalise as 3 does, so there is nothing more to try.
  int last = level < 3 ? level : 3;
  char a[kNameChars];
  char b[kNameChars];
  for (int i = 1; i <= last; ++i) {
    NormalizeColourName(i, mine.c_str(), a, sizeof a);
    NormalizeColourName(i, theirs.c_str(), b, sizeof b);
    if (std::strcmp(a, b) == 0) return true;
  }
  return false;
}

void INK_COLOURS::LoadPreset(int n) {
  switch (n) {
    case 1:
      cyan = 0xE08F00;
      magenta = 0x7A17DF;
      yellow = 0x00F8FE;
      black = 0x303030;
      break;
    case 2:
      cyan = 0xEAA600;
      magenta = 0x8400E4;
      yellow = 0x00EDFF;
      black = 0x201B1C;
      break;
    default:
      cyan = 0xFFFF00;
      magenta = 0xFF00FF;
      yellow = 0x00FFFF;
      black = 0x000000;
      break;
  }
}

// Each channel multiplies the four ink tints, rounding after each step. Example: full cyan with
// pure inks gives channel 0 a tint of (65153 - 255 * 255) / 255 = 0 and the others 255, so
// 0xFFFF00.
uint32_t INK_COLOURS::CmykToDisplay(int c, int m, int y, int k) const {
  c = ClampInt(c, 0, 255);
  m = ClampInt(m, 0, 255);
  y = ClampInt(y, 0, 255);
  k = ClampInt(k, 0, 255);
  uint32_t result = 0;
  for (int ch = 0; ch < 3; ++ch) {
    int v = (InkTint(Channel(cyan, ch), c) * InkTint(Channel(magenta, ch), m) + 128) / 255;
    v = (v * InkTint(Channel(yellow, ch), y) + 128) / 255;
    v = (v * InkTint(Channel(black, ch), k) + 128) / 255;
    result |= static_cast<uint32_t>(v) << (8 * ch);
  }
  return result;
}

uint32_t INK_COLOURS::EntryToDisplay(const COLOUR_ENTRY& entry) const {
  // The inverted-RGB bit may come with the own-colour bit and the ink kind.
  if ((entry.flags & COLOUR_FLAG_INVERTED_RGB) != 0) {
    // Cyan, magenta and yellow are read as one minus red, green and blue; black is ignored.
    // Example: cyan 0.25 gives 0.75 * 255 + 0.5, so red 191.
    auto red = static_cast<uint32_t>(FractionToByte(1.0 - ClampFraction(entry.cyan)));
    auto green = static_cast<uint32_t>(FractionToByte(1.0 - ClampFraction(entry.magenta)));
    auto blue = static_cast<uint32_t>(FractionToByte(1.0 - ClampFraction(entry.yellow)));
    return red | (green << 8) | (blue << 16);
  }
  return CmykToDisplay(FractionToByte(entry.cyan), FractionToByte(entry.magenta),
                       FractionToByte(entry.yellow), FractionToByte(entry.black));
}

uint32_t INK_COLOURS::MixColour(uint32_t base, uint32_t tint, int mode, int percent) {
  int p = ClampInt(percent, 0, 100);
  int q = 100 - p;
  uint32_t result = 0;
  // t moves the tint toward white as the percent falls; mode 0 multiplies the base by it, other
  // modes also move the base toward white as the percent rises. At 100 a nonzero mode gives the
  // tint alone; at 0 both modes give the base.
  for (int ch = 0; ch < 3; ++ch) {
    int b = Channel(base, ch);
    int t = 255 - (255 - Channel(tint, ch)) * p / 100;
    int v = mode == 0 ? t * b / 255 : (255 - (255 - b) * q / 100) * t / 255;
    result |= static_cast<uint32_t>(v) << (8 * ch);
  }
  return result;
}

uint32_t INK_COLOURS::MixEntry(uint32_t base, const COLOUR_ENTRY& entry, int percent) const {
  return MixColour(base, EntryToDisplay(entry), entry.mixMode, percent);
}

void NormalizeColourName(int level, const char* name, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  std::string in(name != nullptr ? name : "");
  std::string result = in;
  // Level 3 drops a leading "process", leaving a blank that the trim at the end removes; the
  // pantone test still looks at the unstripped text.
  if (level > 2 && StartsWith(in, "process") && in.size() > 8) result = in.substr(7);
  if (level > 1) {
    // Keeps the first word after "pantone" or "pantone process" when more than two characters
    // remain.
    if (StartsWith(in, "pantone") && in.size() > 8) {
      result = StartsWith(in, "pantone process") && in.size() > 16 ? in.substr(15) : in.substr(7);
      TrimBlanks(result);
      if (result.size() > 2) result.erase(std::min(result.find(' '), result.size()));
    }
    // Compared as it stands: a text that still begins with a blank stays.
    if (result == "cyan" || result == "magenta" || result == "yellow")
      result.erase(1);
    else if (result == "black")
      result = "k";
  }
  TrimBlanks(result);
  SafeStrCopy(out, result.c_str(), size, false);
}

bool ColourNameHasPath(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  // Slashes are counted from the second character, so a leading slash does not count; three or
  // more make a path.
  int slashes = 0;
  for (const char* p = name + 1; *p != 0; ++p)
    if (*p == '/') ++slashes;
  return slashes >= 3;
}

void StripColourNamePath(char* name) {
  if (!ColourNameHasPath(name)) return;
  // Cuts at the last slash up to three times, never at the first character. Example: "a/b/c/d"
  // becomes "a".
  for (int i = 0; i < 3; ++i) {
    char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash == name) break;
    *slash = 0;
  }
}
