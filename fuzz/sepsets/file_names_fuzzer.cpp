// File names as a folder hands them out (any bytes but NUL and '/'): the
// colour read from a name, with a palette of a long name, never reads
// outside its texts and fills a record whose texts are terminated; a name
// escaped for the folder match matches itself and, ignoring case, nothing
// longer.
#include <fnmatch.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/unicode.h"
#include "imagefiles/sepsets/separation_set.h"
#include "platform/folder_listing.h"

namespace {

std::vector<SetPaletteColour> Palette() {
  std::vector<SetPaletteColour> palette(3);
  palette[0].name = "Gold";
  palette[1].name = "Cyan";
  palette[2].name = std::string(127, 'L');
  return palette;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (SetSeparationPaletteSource(Palette), true);
  (void)installed;
  std::string name(reinterpret_cast<const char*>(data), size);
  for (char& c : name)
    if (c == 0 || c == '/') c = '_';
  if (name.empty()) return 0;

  const std::u16string path = u"/folder/" + AnsiToWide(name);
  SeparationInfo info{};
  int number = 0;
  for (bool ignoreCase : {false, true}) {
    if (colourFromFileName(path.c_str(), &info, &number, ignoreCase, u".tif")) {
      if (std::memchr(info.colourName, 0, sizeof info.colourName) == nullptr) __builtin_trap();
      if (std::memchr(info.plateExt, 0, sizeof info.plateExt) == nullptr) __builtin_trap();
      if (std::memchr(info.plateFile, 0, sizeof info.plateFile) == nullptr) __builtin_trap();
    }
  }
  const std::string escaped = platform::EscapeWildcards(name);
  if (fnmatch(escaped.c_str(), name.c_str(), FNM_CASEFOLD) != 0) __builtin_trap();
  if (fnmatch(escaped.c_str(), (name + "x").c_str(), FNM_CASEFOLD) == 0) __builtin_trap();
  return 0;
}
