// The image descriptions of the known producers, one member per dialect:
// Scitex, Autologic RIP2DCS/RIP2LAN, Fuji CDot, Creo/oXYgen, Photoshop and
// the scan information comments.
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
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/codecs/file_routines.h"
#include "imagefiles/eps/eps_internal.h"
#include "imagefiles/eps/eps_opener.h"
#include "imagefiles/eps/eps_resources.h"
#include "platform/ascii.h"

namespace epsdetail {

// Reads the Scitex MonoScan and smart-scanner comments. Plain EPSF files only get language level
// 2. Vexform files then go on to rebuild the separation list and, unless proofData=None, describe
// the proof image. MonoScan requires "%Format:". The other scanners look for "% Format:" with a
// space and fall back to "EPSF" when it is absent.
int Opener::Scitex() {
  char value[256];
  bool mono = eps->producer == kEPSMonoScan;
  const char* format = "EPSF";
  char formatValue[256] = "EPSF";
  if (mono) {
    if (!FindKeywordValue(c.win, "%Format:", kStops, formatValue, sizeof formatValue)) {
      ErrorLog("OpenReadEPS: error unable to locate \"%s\" string in %s\n", "%Format:", c.path);
      return 0;
    }
  } else {
    FindKeywordValue(c.win, "% Format:", kStops, formatValue, sizeof formatValue);
  }
  // A value containing "Vexform" is accepted first, so "Vexform EPSF" counts as Vexform. Any other
  // value must contain "EPSF" or the file is rejected.
  if (std::strstr(formatValue, "Vexform")) {
    format = "Vexform";
  } else if (!std::strstr(formatValue, "EPSF")) {
    ErrorLog("OpenReadEPS: error: unsupported format \"%s\" in %s\n", formatValue, c.path);
    return 0;
  }
  if (c.verbose) {
    DebugLog(mono ? "OpenReadEPS: MonoScan format   : %s\n"
                  : "OpenReadEPS: Smart scanner format   : %s\n",
             format);
  }
  eps->languageLevel = 2;
  // Non-Vexform files stop here successfully and keep whatever separations the colour comments
  // built.
  if (std::strcmp(format, "Vexform") != 0) return 1;
  eps->vexform = 1;
  // Both spellings, with and without a space after the percent sign, are tried in turn. Only the
  // absence of both is an error.
  if (!FindKeywordValue(c.win, "%Type:", kStops, value, sizeof value) &&
      !FindKeywordValue(c.win, "% Type:", kStops, value, sizeof value)) {
    ErrorLog("OpenReadEPS: error unable to locate \"%s\" string in %s\n", "%%Type:", c.path);
    return 0;
  }
  // Any Type value containing "DC" gives dcsKind 1, and every other value gives 2. The branch at
  // the end of the method accepts kind 2 only with one process colour and kind 1 only with four.
  eps->dcsKind = std::strstr(value, "DC") ? 1 : 2;
  if (!FindKeywordValue(c.win, "%Info:", kStops, value, sizeof value) &&
      !FindKeywordValue(c.win, "% Info:", kStops, value, sizeof value)) {
    ErrorLog("OpenReadEPS: error unable to locate \"%s\" string in %s\n", "%%Info:", c.path);
    return 0;
  }
  // The proofData entry picks the proof image layout, with 8-bit single-channel grayscale as the
  // default. Bitmap drops to 1 bit, Index keeps 8 bits but marks a colour table, CMYK uses 4
  // samples, and None means no image is described. Any other value is an error.
  bool image = true;
  uint16_t bits = 8, samples = 1;
  if (std::strstr(value, "proofData=Bitmap")) {
    bits = 1;
  } else if (std::strstr(value, "proofData=grayscale")) {
  } else if (std::strstr(value, "proofData=Index")) {
    eps->iis->table = 1;
  } else if (std::strstr(value, "proofData=CMYK")) {
    samples = 4;
  } else if (std::strstr(value, "proofData=None")) {
    image = false;
  } else {
    ErrorLog("OpenReadEPS: error: unexpected Info string: \"%s\" string in %s\n", value, c.path);
    return 0;
  }
  uint32_t width = 0, height = 0;
  if (image) {
    // Pass 0 reads /WidthPIX into width and pass 1 reads /HeightPIX into height. A missing keyword
    // or a non-numeric value aborts the open.
    for (int i = 0; i < 2; ++i) {
      const char* keyword = i ? "/HeightPIX" : "/WidthPIX";
      char v[64];
      if (!FindKeywordValue(c.win, keyword, kStops, v, sizeof v) ||
          std::sscanf(v, "%u", i ? &height : &width) != 1) {
        ErrorLog("OpenReadEPS: unable to read value for \"%s\" in %s\n", keyword, c.path);
        return 0;
      }
    }
  }
  // hasProcess and processColours must already be set before this method runs. Without them the
  // separation count cannot be derived.
  if (!hasProcess) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string for Vexform DC format in %s\n",
             "%%DocumentProcessColors:", c.path);
    return 0;
  }
  // Counts how many of the four process names occur anywhere in the list. For example, "Cyan
  // Magenta Yellow Black" gives n = 4, and "Black" alone gives n = 1.
  int n = 0;
  for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"}) {
    if (std::strstr(processColours, name)) ++n;
  }
  // The search runs before the old separations are freed, but it only locates text in the window,
  // so the order does not matter for the result.
  const char* hr = c.Find("/HRFileNameType");
  // Vexform files describe their separations here; the process colours only
  // count them, so the separations the colour comments made are dropped.
  for (int i = 0; i < eps->sepCount; ++i) {
    std::free(eps->seps[i]);
    eps->seps[i] = nullptr;
  }
  eps->sepCount = 0;
  eps->currentSep = 0;
  c.compositeCMYK = false;
  // Single-plate DCS kind 2 reads one plate file name from the /HRFileNameType line, in the form
  // "(name!PS!)". The name, up to 4095 characters, is everything before the first '!'. It becomes
  // a lone "Mono" separation that is printed with black ink only.
  if (eps->dcsKind == 2 && n == 1) {
    char file[kPlateFileBytes] = {};
    std::string line;
    if (hr) FindKeywordText(hr, "/HRFileNameType", kStops, &line);
    if (!hr || std::sscanf(line.c_str(), " (%4095[^!]!PS!)", file) != 1) {
      ErrorLog("OpenReadEPS: error reading Vexform PS sep.file name in %s\n buf=\"%s\"\n", c.path,
               line.c_str());
      return 0;
    }
    SeparationInfo* sep = AddSeparation(eps, c.path);
    if (!sep) return 0;
    SafeStrNCopy(sep->colourName, "Mono", sizeof sep->colourName);
    SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
    sep->ink[3] = 1;
    SafeStrNCopy(sep->plateFile, file, sizeof sep->plateFile);
    sep->plateSize = -1;
    eps->currentSep = 1;
  } else if (eps->dcsKind == 1 && n == 4) {
    // Kind 1 expects the four plate names on the four lines after the /HRFileNameType line.
    // strpbrk finds the end of that keyword's line, and each pass skips CR/LF characters before
    // copying the next line.
    const char* p = hr ? std::strpbrk(hr, kStops) : nullptr;
    for (int i = 0; i < 4; ++i) {
      char line[1024] = {};
      while (p && (*p == '\r' || *p == '\n')) ++p;
      if (p) p = CopyToLineEnd(p, kStops, line, sizeof line);
      eps->dcs1Plates[i] = static_cast<char*>(std::calloc(256, 1));
      if (!eps->dcs1Plates[i]) {
        ErrorLog("OpenReadEPS: error allocating sepname string no. %d\n", i);
        return 0;
      }
      // Each line must look like "(name!DC!)". Up to 255 characters before the '!' go into the
      // 256-byte buffer just allocated for that plate.
      if (!p || std::sscanf(line, " (%255[^!]!DC!)", eps->dcs1Plates[i]) != 1) {
        ErrorLog("OpenReadEPS: error reading Vexform DC sep.file name %d in %s\n buf=\"%s\"\n", i,
                 c.path, line);
        return 0;
      }
    }
  } else {
    ErrorLog("OpenReadEPS: no support for Vexform DC with %d colors: %s in %s\n", n, processColours,
             c.path);
    return 0;
  }
  if (image) {
    SetGeometry(width, height, bits, samples);
    // Rows of 1-bit proofs are packed, so width 10 gives (10 + 7) / 8 = 2 bytes. For every other
    // depth the row length is taken as width bytes.
    eps->iis->bytesPerLine = bits == 1 ? (width + 7) / 8 : width;
    eps->encoding = kEPSBinary;
    // Channel padding is switched on only for producer codes 1 to 3.
    eps->padChannels = (eps->producer >= 1 && eps->producer <= 3) ? 1 : 0;
    SafeStrNCopy(eps->imageStart, "beginimage", sizeof eps->imageStart);
    eps->hasImage = 1;
  }
  return 1;
}

// Reads the Autologic RIP2DCS/RIP2LAN image description. It does nothing for DCS files or when
// "%%EndProlog" is absent. The description is the first non-blank line after the prolog, with the
// "%ImageData:" prefix optional.
int Opener::Autologic() {
  const char* prolog = c.Find("%%EndProlog");
  if (eps->dcsKind != 0 || !prolog) return 1;
  // strpbrk lands on the end of the "%%EndProlog" line, and the loop that follows skips blank
  // lines so p points at the next text line.
  const char* p = std::strpbrk(prolog, kStops);
  while (p && (*p == '\r' || *p == '\n')) ++p;
  if (!p) return ParamsFail("%ImageData:");
  char line[512];
  CopyToLineEnd(p, kStops, line, sizeof line);
  const char* q = line;
  if (StartsWith(q, "%ImageData:")) q += std::strlen("%ImageData:");
  unsigned bits = 0, yres = 0, xres = 0, height = 0, width = 0;
  char space[64], comp[64], enc[64];
  // All eight fields are required, in this order: bits, colour space, compression filter, encoding
  // filter, y resolution, x resolution, height, width. Note that y comes before x. For example, "1
  // /DeviceGray /RunLengthDecode /NullDecode 1200 2400 100 80" gives 80 by 100 pixels, xRes 2400
  // and yRes 1200.
  if (std::sscanf(q, "%u %63s %63s %63s %u %u %u %u ", &bits, space, comp, enc, &yres, &xres,
                  &height, &width) != 8) {
    return ParamsFail("%ImageData:");
  }
  if (bits != 1) {
    ErrorLog("OpenReadEPS: only 1-bit files supported from Autologic RIP2DCS/RIP2LAN in %s\n",
             c.path);
    return 0;
  }
  uint16_t samples;
  if (std::strcmp(space, "/DeviceGray") == 0) {
    samples = 1;
  } else if (std::strcmp(space, "/DeviceCMYK") == 0) {
    samples = 4;
    // CMYK data from this producer is flagged as chunky.
    eps->iis->chunky = 1;
  } else {
    ErrorLog(
        "OpenReadEPS: only DeviceGray and DeviceCMYK files supported from Autologic "
        "RIP2DCS/RIP2LAN in %s\n",
        c.path);
    return 0;
  }
  // CCITT data is read as Group 4 with K = -1 and every option cleared. invert is toggled rather
  // than set, so it flips whatever state earlier steps left.
  if (std::strcmp(comp, "/CCITTFaxDecode") == 0) {
    eps->compression = kEPSGroup4;
    c.params->K = -1;
    for (int i = 0; i < 5; ++i) c.params->options[i] = 0;
    eps->invert ^= 1;
  } else if (std::strcmp(comp, "/RunLengthDecode") == 0) {
    eps->compression = kEPSPackBits;
  } else if (std::strcmp(comp, "/NullDecode") == 0) {
    eps->compression = kEPSNoCompression;
  } else {
    ErrorLog(
        "OpenReadEPS: %s not a supported compression type for Autologic RIP2DCS/RIP2LAN files in "
        "%s\n",
        comp, c.path);
    return 0;
  }
  if (std::strcmp(enc, "/NullDecode") == 0) {
    eps->encoding = kEPSBinary;
  } else if (std::strcmp(enc, "/ASCIIHexDecode") == 0) {
    eps->encoding = kEPSAsciiHex;
  } else if (std::strcmp(enc, "/ASCII85Decode") == 0) {
    eps->encoding = kEPSAscii85;
  } else {
    ErrorLog(
        "OpenReadEPS: %s not a supported encoding type for Autologic RIP2DCS/RIP2LAN files in %s\n",
        enc, c.path);
    return 0;
  }
  SetGeometry(width, height, 1, samples);
  eps->iis->xRes = static_cast<float>(xres);
  eps->iis->yRes = static_cast<float>(yres);
  // The row length depends only on width, rounded up to whole bytes for 1 bit. For example, width
  // 80 gives 10, for grey and CMYK alike.
  eps->iis->bytesPerLine = (width + 7) / 8;
  SafeStrNCopy(eps->imageStart, "beginimage", sizeof eps->imageStart);
  eps->hasImage = 1;
  return 1;
}

// Reads a Fuji CDot image description from /ImageWidth, /ImageHeight and /IsASCII, and skips DCS
// files. The data is always 1 bit, with 4 samples when the colour comments marked the file as
// composite CMYK and 1 otherwise.
int Opener::Fuji() {
  if (eps->dcsKind != 0) return 1;
  unsigned width = 0, height = 0;
  for (int i = 0; i < 2; ++i) {
    const char* keyword = i ? "/ImageHeight" : "/ImageWidth";
    char v[64];
    if (!FindKeywordValue(c.win, keyword, kStops, v, sizeof v) ||
        std::sscanf(v, "%u", i ? &height : &width) != 1) {
      ErrorLog("OpenReadEPS: unable to read parameter in \"%s\" in %s\n", keyword, c.path);
      return 0;
    }
  }
  char v[64];
  char flag[32] = {};
  // The flag is lowercased before the test, so "True" and "TRUE" both select ASCII hex. A missing
  // or false flag leaves the encoding as it was.
  if (FindKeywordValue(c.win, "/IsASCII", kStops, v, sizeof v) &&
      std::sscanf(v, "%31s", flag) == 1) {
    for (char* f = flag; *f; ++f) *f = platform::AsciiLower(*f);
    if (std::strstr(flag, "true")) eps->encoding = kEPSAsciiHex;
  }
  // The image operator must be named /myimage in the file, because that name becomes imageStart
  // below.
  if (!c.Find("/myimage")) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", "/myimage", c.path);
    return 0;
  }
  SetGeometry(width, height, 1, c.compositeCMYK ? 4 : 1);
  eps->iis->bytesPerLine = (width + 7) / 8;
  SafeStrNCopy(eps->imageStart, "myimage", sizeof eps->imageStart);
  eps->hasImage = 1;
  return 1;
}

// Reads a Creo/oXYgen scanner description. The steps run in order: image operator, tile grid,
// resolution, size, depth, separations, and for Creo scanner files the CCITT settings from
// %%BeginSetup. A separated file with several separations and no embedded offset becomes DCS kind
// 3 and returns early, before the image checks. The method skips DCS files it did not create.
int Opener::Creo() {
  if (eps->dcsKind != 0) return 1;
  // An %ImageData: comment is handed to ImageDataComment. Without one, the image operator defaults
  // to "CreoImage".
  if (const char* at = c.Find("%ImageData:")) {
    if (!ImageDataComment(at)) return 0;
  } else {
    SafeStrNCopy(eps->imageStart, "CreoImage", sizeof eps->imageStart);
  }
  static const char* const kTileKeys[] = {
      "%CreoScannerTileWidth:", "%CreoScannerTileHeight:", "%CreoScannerTileRows:",
      "%CreoScannerTileColumns:", "%CreoScannerTileOffsets:"};
  int values[5];
  const char* offsetsAt = nullptr;
  // All five tile keys are mandatory and each must parse as an integer into values[i]. The
  // position of the offsets comment is kept so the tile table can be read from it later.
  for (int i = 0; i < 5; ++i) {
    char v[64];
    const char* at = c.Find(kTileKeys[i]);
    if (!at) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", kTileKeys[i], c.path);
      return 0;
    }
    if (!FindKeywordInt(at, kTileKeys[i], kStops, v, sizeof v, &values[i]))
      return ParamsFail(kTileKeys[i]);
    if (i == 4) offsetsAt = at;
  }
  c.tileOffsetsPos = c.FilePos(offsetsAt);
  eps->tileWidth = values[0];
  eps->tileHeight = values[1];
  eps->tileRows = values[2];
  eps->tileColumns = values[3];
  // The tile grid must be sane before anything is sized from it.
  if (eps->tileWidth < 1 || eps->tileHeight < 1 || eps->tileRows < 1 || eps->tileColumns < 1 ||
      eps->tileWidth > (1 << 20) || eps->tileHeight > (1 << 20) ||
      static_cast<int64_t>(eps->tileRows) * eps->tileColumns > (1 << 20)) {
    return ParamsFail("%CreoScannerTileWidth:");
  }
  // One separation occupies rows × columns tiles. For example, 2 rows of 3 columns gives 6 tiles,
  // and the image counts as tiled only when there is more than one.
  eps->tilesPerSep = eps->tileRows * eps->tileColumns;
  eps->tiled = eps->tilesPerSep > 1;
  char v[256];
  float xr = 0, yr = 0;
  if (!FindKeywordValue(c.win, "%CreoScannerResolution:", kStops, v, sizeof v)) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", "%CreoScannerResolution:", c.path);
    return 0;
  }
  // "300 600 DPI" gives x 300 and y 600. A single "300 DPI" sets both to 300.
  if (std::sscanf(v, "%f %f DPI", &xr, &yr) != 2) {
    if (std::sscanf(v, "%f DPI", &xr) != 1) return ParamsFail("%CreoScannerResolution:");
    yr = xr;
  }
  eps->iis->xRes = xr;
  eps->iis->yRes = yr;
  // The default size is the full grid. For example, 3 columns of 512-pixel tiles gives width 1536.
  // The 64-bit products cannot overflow, because each factor was bounded above.
  int64_t width = static_cast<int64_t>(eps->tileColumns) * eps->tileWidth;
  int64_t height = static_cast<int64_t>(eps->tileRows) * eps->tileHeight;
  // An explicit image size may crop the grid but never exceed it. Finding one also marks the
  // producer as a Creo scanner, which enables the %%BeginSetup block below.
  if (FindKeywordValue(c.win, "%CreoScannerImageSize:", kStops, v, sizeof v)) {
    int w = 0, h = 0;
    if (std::sscanf(v, "%d %d", &w, &h) != 2) return ParamsFail("%CreoScannerImageSize:");
    // The image must lie within the tile grid, so every line has its tiles.
    if (w < 1 || h < 1 || w > width || h > height) return ParamsFail("%CreoScannerImageSize:");
    width = w;
    height = h;
    eps->producer = kEPSCreoScanner;
  }
  if (width > (1 << 30) || height > (1 << 30)) return ParamsFail("%CreoScannerTileWidth:");
  int bits = 1, samples = 1;
  // Both values default to 1 when their comment is missing. A value that fails to parse also stays
  // 1.
  if (FindKeywordValue(c.win, "%CreoScannerBitsPerSample:", kStops, v, sizeof v))
    std::sscanf(v, "%d", &bits);
  if (FindKeywordValue(c.win, "%CreoScannerSamplesPerPixel:", kStops, v, sizeof v))
    std::sscanf(v, "%d", &samples);
  if (bits < 1 || bits > 16 || samples < 1 || samples > kEPSMaxSeparations) {
    return ParamsFail("%CreoScannerSamplesPerPixel:");
  }
  SetGeometry(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
              static_cast<uint16_t>(bits), static_cast<uint16_t>(samples));
  int sepsFromFile = 0;
  if (!FindKeywordValue(c.win, "%CreoScannerPhotometric:", kStops, v, sizeof v)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" in %s\n",
             "%CreoScannerPhotometric:", c.path);
  } else if (std::strstr(v, "Separated")) {
    // One separation per sample, each a run of tiles in this file.
    std::string spots;
    // Each %CreoSpotColor: line found in the window is appended to spots as one newline-terminated
    // line, for the name match further down.
    for (const char* at = c.Find("%CreoSpotColor:"); at;
         at = std::strstr(at + 1, "%CreoSpotColor:")) {
      char line[512];
      FindKeywordValue(at, "%CreoSpotColor:", kStops, line, sizeof line);
      spots += line;
      spots += '\n';
    }
    int count = samples;
    eps->iis->samples = 1;
    // The separation count goes into the tile table size.
    eps->sepCount = 0;
    // The table is read from the offsets comment's position. sepCount is set to the separation
    // count only while EPSReadTileTable runs, then reset to 0 so AddSeparation rebuilds the list
    // from the first slot.
    int32_t position = static_cast<int32_t>(c.FilePos(offsetsAt));
    int savedSeps = count;
    eps->currentSep = 0;
    // EPSReadTileTable reads columns x rows x separations entries.
    eps->sepCount = static_cast<uint16_t>(savedSeps);
    int ok = EPSReadTileTable(eps, eps->file, c.path, &position);
    eps->sepCount = 0;
    if (!ok) return 0;
    c.tileTableRead = true;
    // 513 bytes hold up to 512 bytes read before the tile plus a terminator that is never
    // overwritten.
    std::vector<char> head(513);
    for (int s = 0; s < count; ++s) {
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      // Separation s starts at table entry s × tilesPerSep, and its size runs up to the start of
      // the next separation. For example, with 4 tiles per separation, separation 1 spans entries
      // 4 to 7 and ends at entry 8.
      int32_t first = eps->tileTable[s * eps->tilesPerSep];
      int32_t next = eps->tileTable[(s + 1) * eps->tilesPerSep < eps->tileTableCount
                                        ? (s + 1) * eps->tilesPerSep
                                        : eps->tileTableCount];
      // Reads up to 512 bytes just before the separation's first tile, starting at 0 when the tile
      // begins earlier in the file.
      int64_t from = std::max<int64_t>(0, static_cast<int64_t>(first) - 512);
      std::fill(head.begin(), head.end(), 0);
      int64_t got = -1;
      if (platform::SeekFile(eps->file, from, 0) >= 0) {
        got = platform::ReadFile(eps->file, head.data(), static_cast<size_t>(first - from));
      }
      // Zero bytes become spaces so strstr can scan past binary data to the whole window.
      for (int64_t i = 0; i < got; ++i) {
        if (head[static_cast<size_t>(i)] == 0) head[static_cast<size_t>(i)] = ' ';
      }
      char name[128] = {};
      // The name nearest to the tile is this separation's: with small
      // separations the window also holds the previous one's name.
      const char* at = nullptr;
      for (const char* q = std::strstr(head.data(), "%CreoSeparationColorName:"); q;
           q = std::strstr(q + 1, "%CreoSeparationColorName:")) {
        at = q;
      }
      if (at) std::sscanf(at + std::strlen("%CreoSeparationColorName:"), "%127s", name);
      SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
      SafeStrNCopy(sep->plateFile, c.path, sizeof sep->plateFile);
      // The sign of plateOffset depends on whether c.offset is negative. plateSize is always the
      // plain byte distance between the two table entries.
      sep->plateOffset = c.offset < 0 ? first : -first;
      sep->plateSize = next - first;
      if (int pc = processColourIndex(name)) {
        SetProcessColour(sep, pc);
      } else {
        bool found = false;
        // A spot line reads "(name) ext c m y k opacity". For example, "(Gold) .gd 0 0.3 1 0 1"
        // gives plate extension ".gd", inks 0/0.3/1/0 and opaque, because only an exact 1.0 counts
        // as opaque. Only lines with all seven fields and an exact name match are used.
        for (size_t at2 = 0; at2 < spots.size();) {
          size_t end = spots.find('\n', at2);
          std::string line = spots.substr(at2, end - at2);
          at2 = end + 1;
          char spot[128] = {}, ext[8] = {};
          float f[5];
          if (std::sscanf(line.c_str(), "(%127[^)]) %5s %f %f %f %f %f", spot, ext, &f[0], &f[1],
                          &f[2], &f[3], &f[4]) == 7 &&
              std::strcmp(spot, name) == 0) {
            SafeStrNCopy(sep->plateExt, ext, sizeof sep->plateExt);
            for (int k = 0; k < 4; ++k) sep->ink[k] = f[k];
            sep->opaque = f[4] == 1.0f;
            found = true;
            break;
          }
        }
        // An unmatched spot name falls back to extension "." and black ink only.
        if (!found) {
          SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
          sep->ink[3] = 1;
        }
      }
      // When c.offset is negative and points at this plate, the image operator becomes
      // "Creo1bpsSpotImage", and that name must then appear in the file.
      if (c.offset < 0 && sep->plateOffset == -c.offset) {
        SafeStrNCopy(eps->imageStart, "Creo1bpsSpotImage", sizeof eps->imageStart);
      }
    }
    sepsFromFile = count;
    // With no embedded offset, several separations make this a DCS kind 3 file. The image checks
    // and the compression settings below are not applied in that case.
    if (c.offset == 0 && count > 1) {
      eps->dcsKind = 3;
      eps->currentSep = 0;
      return 1;
    }
    if (count == 1) eps->currentSep = 1;
  }
  // Without separated photometry, a colour name or else the first spot-colour line describes one
  // separation. For the spot line, only the name is required; missing inks stay 0 and a missing
  // extension stays empty.
  if (eps->dcsKind == 0 && sepsFromFile == 0) {
    char name[128] = {};
    if (FindKeywordValue(c.win, "%CreoScannerColorName:", kStops, v, sizeof v) &&
        std::sscanf(v, "%127s", name) == 1) {
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
      if (int pc = processColourIndex(name)) {
        SetProcessColour(sep, pc);
      } else {
        SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
        sep->ink[3] = 1;
      }
      eps->currentSep = 1;
    } else if (FindKeywordValue(c.win, "%CreoSpotColor:", kStops, v, sizeof v)) {
      char spot[128] = {}, ext[8] = {};
      float f[5] = {0, 0, 0, 0, 0};
      if (std::sscanf(v, "(%127[^)]) %5s %f %f %f %f %f", spot, ext, &f[0], &f[1], &f[2], &f[3],
                      &f[4]) >= 1) {
        SeparationInfo* sep = AddSeparation(eps, c.path);
        if (!sep) return 0;
        SafeStrNCopy(sep->colourName, spot, sizeof sep->colourName);
        SafeStrNCopy(sep->plateExt, ext, sizeof sep->plateExt);
        for (int k = 0; k < 4; ++k) sep->ink[k] = f[k];
        sep->opaque = f[4] == 1.0f;
        eps->currentSep = 1;
      }
    }
  }
  char slashName[40];
  // The image operator must appear in the file as a PostScript name, for example "/CreoImage".
  std::snprintf(slashName, sizeof slashName, "/%s", eps->imageStart);
  if (!c.Find(slashName)) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", slashName, c.path);
    return 0;
  }
  if (eps->producer == kEPSCreoScanner && eps->dcsKind == 0) {
    const char* setup = c.Find("%%BeginSetup");
    if (!setup) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", "%%BeginSetup", c.path);
      return 0;
    }
    // Settings are looked up only from %%BeginSetup onward, and each lookup copies at most 256
    // bytes into line.
    auto setting = [&](const char* name, char* line) -> bool {
      if (!FindKeywordLine(setup, name, kStops, line, 256)) {
        ErrorLog("OpenReadEPS: unable to locate \"%s\" setting in %s\n", name, c.path);
        return false;
      }
      return true;
    };
    auto number = [&](const char* name, const char* line, int* out) -> bool {
      if (std::sscanf(line, "%d", out) != 1) {
        ErrorLog("OpenReadEPS: unable to read parameter for \"%s\" setting in %s\n", name, c.path);
        return false;
      }
      return true;
    };
    char line[256];
    if (!setting("SetInverting", line)) return 0;
    // Any SetInverting value other than one containing "false" toggles invert.
    if (!std::strstr(line, "false")) eps->invert ^= 1;
    int type = 0;
    if (!setting("SetImgCompressionType", line) || !number("SetImgCompressionType", line, &type))
      return 0;
    // Type 1 is uncompressed, and types 2 and 4 are CCITT. K picks the variant: -1 is Group 4, 0
    // is Group 3 one-dimensional, and any other value is Group 3 two-dimensional.
    if (type == 1) {
      eps->compression = kEPSNoCompression;
    } else if (type == 2 || type == 4) {
      int k = 0;
      if (!setting("SetKValue", line) || !number("SetKValue", line, &k)) return 0;
      eps->compression = k == -1 ? kEPSGroup4 : (k == 0 ? kEPSGroup31D : kEPSGroup32D);
      if (!setting("Set1IsBlack", line)) return 0;
      // A "false" Set1IsBlack toggles invert a second time, so both settings together can cancel
      // out.
      if (std::strstr(line, "false")) eps->invert ^= 1;
      if (!setting("SetEncodedByteAlign", line)) return 0;
      int align = std::strstr(line, "false") ? 0 : 1;
      c.params->K = k;
      // The byte-align flag goes into options 0 and 3, and options 1, 2 and 4 are always set to 1.
      c.params->options[0] = align;
      c.params->options[3] = align;
      c.params->options[1] = c.params->options[2] = c.params->options[4] = 1;
    } else {
      ErrorLog("OpenReadEPS: unsupported compression type \"%d\" in %s\n", type, c.path);
      return 0;
    }
  }
  if (eps->dcsKind == 0) {
    eps->hasImage = 1;
    eps->encoding = kEPSBinary;
    eps->padChannels = 0;
    // The row length is computed for 1 bit per sample whatever depth was read. For example, width
    // 1536 gives 192 bytes.
    eps->iis->bytesPerLine = static_cast<uint32_t>((width + 7) / 8);
  }
  return 1;
}

// Loads the hex-encoded resource block that starts at %BeginPhotoshop: into eps->resource. In
// verbose mode it also parses the block as a Photoshop or KHS resource, for logging only. A
// missing block is not an error, and only files identified as Photoshop log a warning about it.
int Opener::Photoshop() {
  const char* at = c.Find("%BeginPhotoshop:");
  if (!at) {
    if (eps->producer == kEPSPhotoshop) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n",
               "%BeginPhotoshop:", c.path);
    }
    return 1;
  }
  char v[64];
  const char* end = FindKeywordValue(at, "%BeginPhotoshop:", kStops, v, sizeof v);
  unsigned n = 0;
  if (!end || std::sscanf(v, "%u", &n) != 1) return ParamsFail("%BeginPhotoshop:");
  // Two hex digits per byte: a count beyond half the file cannot be there.
  if (n == 0 || n > c.fileSize / 2) {
    ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (image resource) from %s\n",
             static_cast<long>(n), c.path);
    return 0;
  }
  if (c.verbose) DebugLog("OpenReadEPS: PhotoShop header size %d\n", static_cast<int>(n));
  auto* data = static_cast<uint8_t*>(std::malloc(n));
  if (!data) {
    ErrorLog("OpenReadEPS: warning: buffer allocation error (image resource)\n");
    return 0;
  }
  // Hex decoding starts right after the count on the keyword line. The return value is the file
  // position just past the data, and a negative value means failure.
  int64_t after = ReadHexBlock(c, c.FilePos(end), data, static_cast<int>(n), "image resource");
  if (after < 0) {
    std::free(data);
    return 0;
  }
  // Any earlier resource is freed and replaced, so eps keeps one resource at a time.
  std::free(eps->resource);
  eps->resource = data;
  eps->resourceSize = static_cast<int32_t>(n);
  if (c.verbose) {
    PathCollection* paths = nullptr;
    if (isPhotoshopResource(data, static_cast<int>(n))) {
      if (!PSResource(data, static_cast<int>(n), c.verbose, &paths, c.path)) {
        ErrorLog("OpenReadEPS: failed to pass image resource (PS) from %s\n", c.path);
        return 0;
      }
    } else if (!KHSResource(data, static_cast<int>(n), -1, c.verbose, &paths, c.path)) {
      ErrorLog("OpenReadEPS: failed to pass image resource (KHS) from %s\n", c.path);
      return 0;
    }
    freePathCollection(paths);
  }
  // The window is reloaded from just past the hex data, so the %EndPhotoshop search only sees text
  // that follows the block.
  if (c.ReadWindow(after) < 0 || !c.Find("%EndPhotoshop")) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%EndPhotoshop", c.path);
    return 0;
  }
  return 1;
}

// Reads "%ScanInfo: n/m scan code" and the m %SepInfo lines after it. Separations are either
// created in SepInfo order or, when some already exist, reordered and updated to match it. A
// missing ScanInfo records position -1 and succeeds.
int Opener::ScanInfo() {
  const char* at = c.Find("%ScanInfo:");
  if (!at) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%ScanInfo:", c.path);
    eps->scanInfoPos = -1;
    return 1;
  }
  eps->scanInfoPos = static_cast<int32_t>(c.FilePos(at));
  char v[256];
  FindKeywordValue(at, "%ScanInfo:", kStops, v, sizeof v);
  int n = 0, m = 0, scan = 0;
  long code = 0;
  // For example, "2/4 7 123456" means separation 2 of 4, scan number 7 and check code 123456. All
  // four fields are required.
  if (std::sscanf(v, "%d/%d %d %ld", &n, &m, &scan, &code) != 4) return ParamsFail("%ScanInfo:");
  if (c.verbose > 1) DebugLog("ScanInfo: Sep %d of %d; ScanNo %u; Code %ld\n", n, m, scan, code);
  // n may be 0, which with compositeCMYK unset makes currentSep 0 below. n may never exceed m.
  if (m < 1 || m > kEPSMaxSeparations || n < 0 || n > m) return ParamsFail("%ScanInfo:");
  // For non-DCS files, the code must equal the check computed from the image width, height and
  // name. A mismatch rejects the file.
  if (eps->dcsKind == 0 &&
      static_cast<int32_t>(code) !=
          EPSScanInfoCheck(eps->iis->width, eps->iis->height, eps->iis->name, 0)) {
    ErrorLog("OpenReadEPS: error: illegal EPS file format (3) in %s\n", c.path);
    return 0;
  }
  eps->currentSep = static_cast<int16_t>(c.compositeCMYK ? 0 : n);
  int before = eps->sepCount;
  const char* p = at;
  for (int k = 0; k < m; ++k) {
    // Each search starts one character past the previous hit, so the k-th %SepInfo after ScanInfo
    // is used, and too few of them is an error.
    p = std::strstr(p + 1, "%SepInfo");
    if (!p) {
      ErrorLog("OpenReadEPS: error too few \"%s\" strings in %s\n", "%SepInfo", c.path);
      return 0;
    }
    char line[1024];
    FindKeywordValue(p, "%SepInfo", kStops, line, sizeof line);
    int index = 0, opaque = 0, flags = 0;
    float ink[4] = {0, 0, 0, 0};
    char name[128] = {}, ext[128] = {};
    long offset = 0, size = 0;
    // A full line reads "[i]: (name) c m y k opaque flags (ext) offset size". Nine fields means no
    // offset or size. An empty "()" extension stops the scan at eight fields and is replaced by
    // ".".
    int got =
        std::sscanf(line, "[%d]: (%127[^)]) %f %f %f %f %d %d (%127[^)]) %ld %ld", &index, name,
                    &ink[0], &ink[1], &ink[2], &ink[3], &opaque, &flags, ext, &offset, &size);
    int32_t off32 = 0, size32 = 0;
    if (got == 11) {
      // Both values must fit in 32 bits. INT32_MIN is refused because DCS kind 3 negates the
      // offset.
      if (!FitInt32(offset, &off32) || !FitInt32(size, &size32) || off32 == INT32_MIN)
        return ParamsFail("%SepInfo");
      if (eps->dcsKind == 3) {
        off32 = -off32;
        size32 = -size32;
      }
    } else if (got == 9 || (got == 8 && std::strstr(line, "()"))) {
      if (got == 8) SafeStrNCopy(ext, ".", sizeof ext);
    } else {
      return ParamsFail("%SepInfo");
    }
    if (c.verbose > 1) {
      DebugLog(
          "SepInfo[%d]: (%s) Inks: %.2f %.2f %.2f %.2f; Opaque: %d; Valid %d; Ext: %s; (%ld,%ld)\n",
          index, name, ink[0], ink[1], ink[2], ink[3], opaque, flags, ext, static_cast<long>(off32),
          static_cast<long>(size32));
    }
    // Composite CMYK files only parse and log the lines and leave the separations untouched.
    if (c.compositeCMYK) continue;
    SeparationInfo* sep = nullptr;
    if (before == 0) {
      sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
      std::memcpy(sep->ink, ink, sizeof ink);
    } else {
      // The search starts at slot k because slots before k already hold matched separations. The
      // match is case-insensitive, and the swap then puts the separations in SepInfo order.
      int match = -1;
      for (int i = k; i < eps->sepCount && match < 0; ++i) {
        if (platform::EqualsNoCase(eps->seps[i]->colourName, name)) match = i;
      }
      // A lone "Mono" entry may claim an existing "Black" separation, which is renamed to "Mono".
      if (match < 0 && m == 1 && std::strcmp(name, "Mono") == 0) {
        for (int i = 0; i < eps->sepCount && match < 0; ++i) {
          if (std::strcmp(eps->seps[i]->colourName, "Black") == 0) {
            match = i;
            SafeStrNCopy(eps->seps[i]->colourName, "Mono", sizeof eps->seps[i]->colourName);
          }
        }
      }
      if (match < 0) {
        ErrorLog("OpenReadEPS: SepInfo color name mismatch in %s\n", c.path);
        return 0;
      }
      std::swap(eps->seps[k], eps->seps[match]);
      sep = eps->seps[k];
    }
    sep->opaque = opaque;
    sep->kindFlags = flags;
    SafeStrNCopy(sep->plateExt, ext, sizeof sep->plateExt);
    if (got == 11) {
      sep->plateOffset = off32;
      sep->plateSize = size32;
    } else if (before == 0) {
      sep->plateOffset = 0;
      sep->plateSize = 0;
    }
  }
  if (c.compositeCMYK) return 1;
  // Separations beyond the m described are freed, so the list ends exactly m long.
  for (int i = m; i < eps->sepCount; ++i) {
    std::free(eps->seps[i]);
    eps->seps[i] = nullptr;
  }
  eps->sepCount = static_cast<uint16_t>(m);
  return 1;
}

}  // namespace epsdetail
