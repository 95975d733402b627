// Separation sets from file names. Prepress separations are often stored one
// file per separation with the colour in the file name ("job_Cyan.tif",
// "job_p_116 2X.tif", "job_Spot_c001.tif"). colourFromFileName reads the
// colour of one file from its name (palette plates first, then the built-in
// colour book of spot colour numbers); SeparationSet collects the sibling
// files of the same image from the file's folder; CmykFileSet recognises
// four process-colour files named with one spelling ("scan_C.tif",
// "scan_M.tif", ...).
//
// File names are compared exactly (Linux names are case-sensitive); the
// folder search for siblings ignores case, as wildcard searches do. Found
// names are sorted (ignoring case, then by bytes) before they are read, so
// the set does not depend on the folder's listing order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/codecs/separation_info.h"

// Most records of one set.
constexpr int kMaxSetSeparations = 32;

// One colour of the process-wide colour palette as the separation sets read
// it: name (UTF-8), C, M, Y, K in 0..1, and the O, T and S integers.
struct SetPaletteColour {
  std::string name;
  double c = 0.0, m = 0.0, y = 0.0, k = 0.0;
  int o = 0, t = 1, s = 0;
};

// The palette in its order, loaded when not yet loaded. The default source
// is the process-wide colour palette ("Ostravel.pc1"); tests may install
// their own (null restores the default).
using SetPaletteSource = std::vector<SetPaletteColour> (*)();
void SetSeparationPaletteSource(SetPaletteSource source);
std::vector<SetPaletteColour> SeparationPalette();

// The palette as the sets read it, with its generation: a number that
// changes whenever the palette does (or another source is installed).
struct SetPalette {
  std::vector<SetPaletteColour> colours;
  uint64_t generation = 0;
};
SetPalette ReadSeparationPalette();
uint64_t SeparationPaletteGeneration();

// How often this thread read the palette for a set, and the generation its
// last read saw: an opener that compares the count before and after a
// file's open knows whether the file's separations depend on the palette,
// and on which generation of it.
struct PaletteReads {
  uint64_t count = 0;
  uint64_t generation = 0;
};
PaletteReads ThreadPaletteReads();

// One entry of the built-in colour book: name, C, M, Y, K in percent, kind.
struct ColourBookEntry {
  const char* name;
  int c, m, y, k;
  int kind;
};
// The 100 entries in table order.
const ColourBookEntry* ColourBook(int* count);

// Reads the colour of the file at path from its name into out (cleared
// first on success): the text after an underscore of the file name that
// names a palette plate (with an optional prefix "Pantone", "Pantone ",
// "Pantone_", "p", "p ", "p_" or "D") followed exactly by the extension, or
// a colour-book entry followed by a ".". A name part "<colour>_c<nnn>" with
// a three-digit number reads as "<colour>" and hands the number out in
// *number (unchanged otherwise). ignoreCase compares in lower case. False
// (out unchanged) when no colour is found.
bool colourFromFileName(const char16_t* path, SeparationInfo* out, int* number, bool ignoreCase,
                        const char16_t* extension);

class SeparationSet {
 public:
  // extension: the format's file extension (".tif", ".zrl", ".qv").
  explicit SeparationSet(const char16_t* extension);
  virtual ~SeparationSet();
  SeparationSet(const SeparationSet&) = delete;
  SeparationSet& operator=(const SeparationSet&) = delete;

  // Reads the path's colour into the first record (count and current 1)
  // and, with searchFolder, the colours of the files beside it that share
  // its base name (matched as written, case aside), extension and "_c"
  // number: the first 32 by name, whichever of them the path names (a
  // path past them reads its own record alone; the log says so once per
  // request). With more
  // than one record: Cyan, Magenta, Yellow and Black first (in that order),
  // the rest sorted by colour name ignoring case; current is the path's
  // own 1-based place. Without a colour: with monoFallback one "Mono" record
  // for the path, else no record. False only when a record cannot be made.
  bool Collect(const char16_t* path, bool searchFolder, bool ignoreCase, bool monoFallback);

  int Count() const { return count; }
  int Current() const { return current; }
  int Number() const { return number; }
  const SeparationInfo* Record(int i) const { return i >= 0 && i < count ? records[i] : nullptr; }
  // The whole path of record i's file (its plateFile holds it cut at 511
  // bytes); empty outside the set.
  std::u16string PlatePath(int i) const { return i >= 0 && i < count ? paths[i] : u""; }

  std::u16string extension;
  int number = 0;
  int count = 0;
  int current = 0;
  SeparationInfo* records[kMaxSetSeparations] = {};
  std::u16string paths[kMaxSetSeparations];  // beside records, in their order
};

// Four process-colour files whose names differ in one spelling of the
// colour: "C"/"M"/"Y"/"K", "C"/"M"/"Y"/"B", "Cyan"/..., lower and upper case.
class CmykFileSet {
 public:
  explicit CmykFileSet(const char16_t* path) : path_(path != nullptr ? path : u"") {}

  // True when a spelling of a process colour in the file name (from its
  // second character on) has the three files of the other colours, spelled
  // alike, beside it; then Colour(), Spelling() and Position() tell which.
  bool Find();
  // The whole path of colour's file (0 cyan, 1 magenta, 2 yellow, 3 black).
  // Only after Find succeeded.
  std::u16string PlatePath(int colour) const;

  int Colour() const { return colour_; }
  int Spelling() const { return spelling_; }
  int Position() const { return position_; }

  // The spelling of colour (0..3) at spelling index (0..6).
  static const char16_t* SpellingOf(int colour, int spelling);

 private:
  std::u16string path_;
  int colour_ = -1;
  int spelling_ = 0;
  int position_ = 0;
};
