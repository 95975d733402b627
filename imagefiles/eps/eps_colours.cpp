// The file's colours: the process and custom colours, the plates and
// separations of DCS files, and the composite CMYK case.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/unicode.h"
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/codecs/file_routines.h"
#include "imagefiles/eps/eps_internal.h"
#include "imagefiles/eps/eps_opener.h"
#include "imagefiles/eps/eps_resources.h"
#include "platform/ascii.h"

namespace epsdetail {

namespace {

// Room of a colour name read from a line: a name as long as a line holds.
constexpr int kColourNameRoom = 4096;

// A colour name is kept in a separation's field (127 bytes): a longer one is
// cut on a whole UTF-8 character, and never inside an octal escape ("\303"),
// so that the name of a %%PlateFile: line and that of its colour's line are
// cut alike and still find each other.
void FitColourName(char* name) {
  // The room is the field's size less one byte for the terminating zero.
  constexpr size_t kRoom = sizeof(SeparationInfo::colourName) - 1;
  const size_t length = std::strlen(name);
  if (length <= kRoom) return;
  // The first cut is the largest point at or below the room that does not split a UTF-8 character.
  size_t cut = Utf8CutPoint(name, length, kRoom);
  // The loop walks back at most three bytes to the nearest backslash and stops there. If a digit
  // 0–7 follows that backslash, the cut moves to before it. Example: a cut falling just after
  // "\30" of "\303" finds the backslash three bytes back and drops the whole escape.
  for (size_t back = 1; back <= 3 && back <= cut; ++back) {
    if (name[cut - back] != '\\') continue;
    const char* digits = name + cut - back + 1;
    if (digits[0] >= '0' && digits[0] <= '7') cut -= back;
    break;
  }
  // The name is cut in place, so it must be a writable buffer.
  name[cut] = 0;
}

}  // namespace

// Turns the colour comments of the window c.win into separations of eps. Returns 1 on success and
// 0 after logging an error. The steps run in order: composite CMYK, DCS 1 plate names, process
// colours, custom colours, then DCS 2 plate files matched by name to the separations made before
// them.
int Opener::Colours() {
  const char* first = c.Find("%%DocumentProcessColors:");
  if (!first) first = c.Find("%%DocumentCustomColors:");
  // The position of the first colour comment is taken from the window before continuation lines
  // are joined.
  if (first) eps->colourCommentPos = static_cast<int32_t>(c.FilePos(first));
  joinContinuations(c.win);
  hasProcess =
      FindKeywordValue(c.win, "%%DocumentProcessColors:", kStops, processColours, 256) != nullptr;
  hasCustom =
      FindKeywordValue(c.win, "%%DocumentCustomColors:", kStops, customColours, 256) != nullptr;
  // Only the window at file offset 0 goes on to build separations; any other window only fills the
  // colour lists and the flags.
  if (c.offset != 0) return 1;

  // dcsKind is 2 when a %%PlateFile: comment is present, 1 when a %%CyanPlate: comment is, and 0
  // otherwise. Value 3 is set further down for CMYK data in one file.
  eps->dcsKind = c.Find("%%PlateFile:") ? 2 : (c.Find("%%CyanPlate:") ? 1 : 0);
  int n = 0;
  // n counts the four process names found as substrings of the list, so "Cyan Black" gives 2.
  for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"}) {
    if (hasProcess && std::strstr(processColours, name)) ++n;
  }
  // For a file with colour lists but no DCS comments: a CMYK extension means all plates are in
  // this file, four process colours make a composite, and otherwise only a single process colour
  // or custom colours alone are accepted.
  if (eps->dcsKind == 0 && (hasProcess || hasCustom)) {
    char ext[256];
    if (FindKeywordValue(c.win, "%%Extensions:", kStops, ext, sizeof ext) &&
        std::strstr(ext, "CMYK")) {
      cmykInOne = true;
    } else if (n == 4) {
      c.compositeCMYK = true;
    } else if (!(n == 1 || (n == 0 && hasCustom))) {
      ErrorLog("OpenReadEPS: no support for composite EPS with %d colors in %s\n", n, c.path);
      return 0;
    }
  } else if (eps->dcsKind == 0 && eps->producer == kEPSFuji && c.Find("/DeviceCMYK")) {
    c.compositeCMYK = true;
  }
  if (c.compositeCMYK) {
    if (c.verbose) DebugLog("OpenReadEPS: EPS Composite CMYK\n");
    static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4; ++i) {
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, kNames[i], sizeof sep->colourName);
      // Process colours are numbered 1 to 4 in the order Cyan, Magenta, Yellow, Black.
      SetProcessColour(sep, i + 1);
    }
    return 1;
  }
  if (eps->dcsKind == 1) {
    if (!hasProcess) {
      ErrorLog("OpenReadEPS: unable to locate DocumentProcessColors string in DCS 1 file %s\n",
               c.path);
      return 0;
    }
    if (n != 4) {
      ErrorLog("OpenReadEPS: no support for DCS 1 with %d colors: %s in %s\n", n, processColours,
               c.path);
      return 0;
    }
    static const char* const kPlates[] = {
        "%%CyanPlate:", "%%MagentaPlate:", "%%YellowPlate:", "%%BlackPlate:"};
    for (int i = 0; i < 4; ++i) {
      // The plate file's name is kept whole, however long.
      std::string plate;
      if (!FindKeywordText(c.win, kPlates[i], kStops, &plate)) {
        ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", kPlates[i], c.path);
        return 0;
      }
      // calloc of size + 1 leaves a terminating zero after the memcpy. The plate name is stored on
      // eps.
      eps->dcs1Plates[i] = static_cast<char*>(std::calloc(plate.size() + 1, 1));
      if (!eps->dcs1Plates[i]) {
        ErrorLog("OpenReadEPS: error allocating sepname string no. %d\n", i);
        return 0;
      }
      std::memcpy(eps->dcs1Plates[i], plate.data(), plate.size());
    }
    return 1;
  }
  // Process colours.
  if (hasProcess) {
    if (c.verbose > 1) DebugLog("OpenReadEPS: ProcessColors: %s\n", processColours);
    static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4; ++i) {
      // Only the process colours named in the list get a separation, and they always come in CMYK
      // order whatever order the list uses.
      if (!std::strstr(processColours, kNames[i])) continue;
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, kNames[i], sizeof sep->colourName);
      SetProcessColour(sep, i + 1);
      if (c.verbose > 1) {
        DebugLog("OpenReadEPS: CMYKProcessColor: %.2f %.2f %.2f %.2f \"%s\"\n", sep->ink[0],
                 sep->ink[1], sep->ink[2], sep->ink[3], sep->colourName);
      }
    }
  }
  // Custom colours.
  if (hasCustom) {
    if (c.verbose > 1) DebugLog("OpenReadEPS: CustomColors: %s\n", customColours);
    // CMYK custom colours are read before RGB ones, so the separations follow that order.
    for (int rgb = 0; rgb < 2; ++rgb) {
      const char* keyword = rgb ? "%%RGBCustomColor:" : "%%CMYKCustomColor:";
      // Every occurrence of the keyword in the window is read, and each line may define several
      // colours.
      for (const char* at = std::strstr(c.win, keyword); at; at = std::strstr(at + 1, keyword)) {
        // The line is read whole: a colour name may be longer than the
        // separation keeps (FitColourName).
        std::string text;
        FindKeywordText(at, keyword, kStops, &text);
        std::vector<char> line(text.begin(), text.end());
        line.push_back(0);
        escapeParens(line.data());
        const char* p = line.data();
        // Each group is three or four numbers followed by a parenthesized name. A failure on the
        // first group is an error; a failure on any later group only ends the line.
        for (int group = 0;; ++group) {
          float v[4] = {0, 0, 0, 0};
          // 4096 bytes hold the %4095 scan width plus the terminating zero.
          char name[kColourNameRoom] = {};
          int got =
              rgb ? std::sscanf(p, "%f %f %f (%4095[^)])", &v[0], &v[1], &v[2], name)
                  : std::sscanf(p, "%f %f %f %f (%4095[^)])", &v[0], &v[1], &v[2], &v[3], name);
          if (got != (rgb ? 4 : 5)) {
            if (group == 0) {
              ErrorLog("OpenReadEPS: error getting parameters from %s string in %s\n",
                       rgb ? "RGBCustomColor" : "CMYKCustomColor", c.path);
              return 0;
            }
            break;
          }
          unescapeParens(name);
          FitColourName(name);
          SeparationInfo* sep = AddSeparation(eps, c.path);
          if (!sep) return 0;
          SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
          SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
          if (rgb) {
            sep->kindFlags = 2;
            // RGB is turned into ink coverage by complementing each value: pure red (1, 0, 0)
            // gives ink 0, 1, 1, 0.
            sep->ink[0] = 1 - v[0];
            sep->ink[1] = 1 - v[1];
            sep->ink[2] = 1 - v[2];
            sep->ink[3] = 0;
            if (c.verbose > 1) {
              DebugLog("OpenReadEPS: RGBCustomColor: %.2f %.2f %.2f \"%s\"\n", v[0], v[1], v[2],
                       name);
            }
          } else {
            for (int i = 0; i < 4; ++i) sep->ink[i] = v[i];
            if (c.verbose > 1) {
              DebugLog("OpenReadEPS: CMYKCustomColor: %.2f %.2f %.2f %.2f \"%s\"\n", v[0], v[1],
                       v[2], v[3], name);
            }
          }
          // Scanning resumes after this group's closing parenthesis; a line with no more
          // parentheses ends here.
          const char* close = std::strchr(p, ')');
          if (!close) break;
          p = close + 1;
        }
      }
    }
  }
  if (eps->dcsKind != 2) {
    // With CMYK in one file, every separation's plate is the EPS file itself, and dcsKind becomes
    // 3.
    if (cmykInOne) {
      eps->dcsKind = 3;
      for (int i = 0; i < eps->sepCount; ++i) {
        SafeStrNCopy(eps->seps[i]->plateFile, c.path, sizeof eps->seps[i]->plateFile);
      }
    }
  } else {
    // DCS 2.0 plates.
    int plateLines = 0;
    // Each %%PlateFile: line attaches one plate to one separation, in the order the lines appear.
    for (const char* at = c.Find("%%PlateFile:"); at; at = std::strstr(at + 1, "%%PlateFile:")) {
      // The line is read whole: a plate file name is as long as the file
      // names it (up to the system's path limit, the field's room).
      std::string line;
      FindKeywordText(at, "%%PlateFile:", kStops, &line);
      std::vector<char> value(line.begin(), line.end());
      value.push_back(0);
      escapeParens(value.data());
      char name[kColourNameRoom] = {};
      char file[kPlateFileBytes] = {};
      long offset = 0, size = 0;
      bool tiff = false, atOffset = false;
      // Accepted forms: an EPS or EPSF file named after "Local", a TIFF file named after "Local",
      // or an EPS or EPSF plate stored in this file at "#offset size".
      if (std::sscanf(value.data(), "(%4095[^)]) EPS Local %4095[^\n\r]", name, file) == 2 ||
          std::sscanf(value.data(), "(%4095[^)]) EPSF Local %4095[^\n\r]", name, file) == 2) {
      } else if (std::sscanf(value.data(), "(%4095[^)]) TIFF Local %4095[^\n\r]", name, file) ==
                 2) {
        tiff = true;
      } else if (std::sscanf(value.data(), "(%4095[^)]) EPS #%ld %ld", name, &offset, &size) == 3 ||
                 std::sscanf(value.data(), "(%4095[^)]) EPSF #%ld %ld", name, &offset, &size) ==
                     3) {
        atOffset = true;
      } else {
        ErrorLog("OpenReadEPS: error getting parameters from PlateFile string in %s\n", c.path);
        return 0;
      }
      int32_t off32 = 0, size32 = 0;
      // An embedded plate needs an offset and size that fit 32 bits, an offset above 0, a size of
      // 0 or more, and an end no later than the file's size.
      if (atOffset && (!FitInt32(offset, &off32) || !FitInt32(size, &size32) || off32 <= 0 ||
                       size32 < 0 || static_cast<int64_t>(off32) + size32 > c.fileSize)) {
        ErrorLog("OpenReadEPS: error getting parameters from PlateFile string in %s\n", c.path);
        return 0;
      }
      unescapeParens(name);
      FitColourName(name);
      // match is the first separation with this name (compared case-insensitively) that has no
      // plate yet. any is the first separation with this name at all.
      int match = -1, any = -1;
      for (int i = 0; i < eps->sepCount; ++i) {
        if (!platform::EqualsNoCase(eps->seps[i]->colourName, name)) continue;
        if (any < 0) any = i;
        if (eps->seps[i]->plateFile[0] == 0 && eps->seps[i]->plateOffset <= 0) {
          match = i;
          break;
        }
      }
      if (any < 0) {
        ErrorLog("OpenReadEPS: undefined color in PlateFile string: %s in %s\n", name, c.path);
        return 0;
      }
      // When the name is already known but all its separations have plates, a copy of the first
      // one is appended (name, extension, ink and flags) to take this plate.
      if (match < 0) {
        SeparationInfo* copy = AddSeparation(eps, c.path);
        if (!copy) return 0;
        SafeStrNCopy(copy->colourName, eps->seps[any]->colourName, sizeof copy->colourName);
        SafeStrNCopy(copy->plateExt, eps->seps[any]->plateExt, sizeof copy->plateExt);
        std::memcpy(copy->ink, eps->seps[any]->ink, sizeof copy->ink);
        copy->kindFlags = eps->seps[any]->kindFlags;
        match = eps->sepCount - 1;
      }
      SeparationInfo* sep = eps->seps[match];
      if (atOffset) {
        SafeStrNCopy(sep->plateFile, c.path, sizeof sep->plateFile);
        sep->plateOffset = off32;
        sep->plateSize = size32;
        if (c.verbose > 1) DebugLog("OpenReadEPS: PlateFile: (%s) #%ld %ld\n", name, offset, size);
      } else {
        sep->plateFile[0] = 0;
        if (tiff) {
          // TIFF plates have the file name appended after a marker string, and the reader records
          // that TIFF plates exist.
          SafeStrNCopy(sep->plateFile, "[ZXTIFF]", sizeof sep->plateFile);
          eps->tiffPlates = 1;
        }
        SafeStrNCat(sep->plateFile, file, sizeof sep->plateFile);
        sep->plateOffset = 0;
        // External plates are stored with offset 0 and size -1.
        sep->plateSize = -1;
        if (c.verbose > 1)
          DebugLog("OpenReadEPS: PlateFile: (%s) %s [%s]\n", name, file, tiff ? "TIFF" : "EPSF");
      }
      // The separation given the k-th plate line is swapped into slot k, so the separations end up
      // in plate-line order.
      if (plateLines < eps->sepCount && match != plateLines)
        std::swap(eps->seps[plateLines], eps->seps[match]);
      ++plateLines;
    }
    // Octal escapes in the names are decoded only after matching, because the plate lines were
    // compared in escaped form.
    for (int i = 0; i < eps->sepCount; ++i) DecodeOctalEscapes(eps->seps[i]->colourName);
    // For two producers, separations with neither a plate file nor a positive plate size are
    // freed, and the array is compacted before the counts are compared again.
    if (plateLines != eps->sepCount) {
      if (eps->producer == kEPSSmartScanner || eps->producer == kEPSNewcopix) {
        int kept = 0;
        for (int i = 0; i < eps->sepCount; ++i) {
          SeparationInfo* sep = eps->seps[i];
          if (sep->plateFile[0] == 0 && sep->plateSize < 1) {
            std::free(sep);
          } else {
            eps->seps[kept++] = sep;
          }
        }
        // Slots past the kept separations are cleared so that no freed pointer remains in the
        // array.
        for (int i = kept; i < eps->sepCount; ++i) eps->seps[i] = nullptr;
        eps->sepCount = static_cast<uint16_t>(kept);
      }
      if (plateLines != eps->sepCount) {
        ErrorLog("OpenReadEPS: no plate file defined for %d colors in %s\n",
                 std::abs(eps->sepCount - plateLines), c.path);
        return 0;
      }
    }
  }
  for (int i = 0; i < eps->sepCount; ++i) DecodeOctalEscapes(eps->seps[i]->colourName);
  // A file with a single separation starts with that separation selected.
  if (eps->sepCount == 1) eps->currentSep = 1;
  return 1;
}

}  // namespace epsdetail
