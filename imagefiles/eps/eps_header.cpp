// OpenReadEPS, first half: the file's comments and prologue (producer,
// bounding box, colours, separations and plates, EPSI preview, the
// producer's description of the image, Photoshop resource, scan info).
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
#include "imagefiles/eps/eps_resources.h"

using namespace epsdetail;

// ---------------------------------------------------------------------------
// Records

IIS* newIIS(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, int16_t unit, float xRes,
            float yRes, const char* name) {
  auto* iis = static_cast<IIS*>(std::calloc(1, sizeof(IIS)));
  if (!iis) return nullptr;
  iis->width = width;
  iis->height = height;
  iis->bits = bits;
  iis->samples = samples;
  iis->unit = unit;
  iis->xRes = xRes;
  iis->yRes = yRes;
  if (unit == 3) {
    iis->unit = 2;
    iis->xRes = static_cast<float>(xRes * 2.54);
    iis->yRes = static_cast<float>(yRes * 2.54);
  }
  SafeStrNCopy(iis->name, name ? name : "", sizeof iis->name);
  return iis;
}

SeparationInfo* newSeparationInfo() {
  return static_cast<SeparationInfo*>(std::calloc(1, sizeof(SeparationInfo)));
}

EPSReader* OpenReadEPSAlloc() {
  auto* eps = static_cast<EPSReader*>(std::calloc(1, sizeof(EPSReader)));
  if (!eps) return nullptr;
  eps->file = platform::kInvalidFile;
  eps->iis = newIIS(0, 0, 0, 0, 2, 0, 0, "");
  if (!eps->iis) {
    ErrorLog("OpenReadEPS: error allocating IIS structure\n");
    std::free(eps);
    return nullptr;
  }
  eps->preview = static_cast<EPSPreview*>(std::calloc(1, sizeof(EPSPreview)));
  if (!eps->preview) {
    ErrorLog("OpenReadEPS: error allocating Preview structure\n");
    std::free(eps->iis);
    std::free(eps);
    return nullptr;
  }
  eps->preview->kind = -1;
  eps->eolType = 2;
  std::memcpy(eps->eol, "\r\n", 3);
  eps->encoding = kEPSBinary;
  eps->scanInfoPos = -1;
  eps->nibble = -1;
  return eps;
}

void CloseReadEPS(EPSReader* eps) {
  if (!eps) return;
  if (eps->file != platform::kInvalidFile) platform::CloseFile(eps->file);
  EPSReleaseStreamState(eps);
  for (char*& plate : eps->dcs1Plates) std::free(plate);
  for (int i = 0; i < kEPSMaxSeparations; ++i) std::free(eps->seps[i]);
  for (uint8_t*& col : eps->lut) std::free(col);
  std::free(eps->path);
  if (eps->preview) std::free(eps->preview->iis);
  std::free(eps->preview);
  std::free(eps->iis);
  delete eps->ccitt;
  std::free(eps->eps_buf);
  std::free(eps->eps_asciibuf);
  std::free(eps->eps_compressbuf);
  std::free(eps->resource);
  std::free(eps->tileTable);
  if (eps->eps_linebuf) std::free(eps->eps_linebuf[0]);
  std::free(eps->eps_linebuf);
  std::free(eps);
}

// ---------------------------------------------------------------------------
// Text routines

void escapeParens(char* text) {
  if (!text) return;
  for (char* p = text; *p; ++p) {
    if (*p != '\\') continue;
    if (p[1] == ')') {
      p[1] = 'R';
      ++p;
    } else if (p[1] == '(' || p[1] == '\\') {
      ++p;
    }
  }
}

int unescapeParens(char* text) {
  if (!text) return 0;
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\' && p[1] == 'R') {
      *out++ = ')';
      ++p;
    } else if (*p == '\\' && (p[1] == '(' || p[1] == '\\')) {
      *out++ = p[1];
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
  return static_cast<int>(out - text);
}

int processColourIndex(const char* name) {
  static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int i = 0; i < 4; ++i) {
    if (name && std::strcmp(name, kNames[i]) == 0) return i + 1;
  }
  return 0;
}

int eolTypeAt(const char* text) {
  if (!text) return -1;
  if (text[0] == '\n' && text[1] == '\r') return 3;
  if (text[0] == '\n') return 1;
  if (text[0] == '\r' && text[1] == '\n') return 2;
  if (text[0] == '\r') return 0;
  return -1;
}

void joinContinuations(char* text) {
  if (!text) return;
  for (char* p = std::strstr(text, "%%+"); p; p = std::strstr(p, "%%+")) {
    char* q = p;
    while (q > text && (q[-1] == '\r' || q[-1] == '\n')) *--q = ' ';
    p[0] = p[1] = p[2] = ' ';
    p += 3;
  }
}

int32_t EPSScanInfoCheck(uint32_t width, uint32_t height, const char* title, int debug) {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(width >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(height >> (8 * i)));
  for (const char* p = title ? title : ""; *p; ++p) mix(static_cast<uint8_t>(*p));
  if (debug) DebugLog("EPSScanInfoCheck: width %u height %u name \"%s\" code %ld\n", width, height,
                      title ? title : "", static_cast<long>(static_cast<int32_t>(h)));
  return static_cast<int32_t>(h);
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace epsdetail {

int OpenContext::ReadWindow(int64_t pos, bool nulAsBlank) {
  if (pos < 0) pos = 0;
  std::memset(win, 0, kEPSWindowSize);
  winPos = pos;
  winLen = 0;
  if (platform::SeekFile(eps->file, pos, 0) < 0) return -1;
  int64_t n = platform::ReadFile(eps->file, win, kEPSWindowSize);
  if (n < 0) n = 0;
  winLen = static_cast<int>(n);
  win[kEPSWindowSize - 1] = 0;
  if (nulAsBlank) {
    int end = std::min(winLen, kEPSWindowSize - 1);
    for (int i = 0; i < end; ++i) {
      if (win[i] == 0) win[i] = ' ';
    }
  }
  if (eps->dcsKind != 0) {
    if (char* cut = std::strstr(win, "%!PS-Adobe-")) *cut = 0;
  }
  return winLen;
}

const char* OpenContext::Find(const char* keyword) const { return std::strstr(win, keyword); }

SeparationInfo* AddSeparation(EPSReader* eps, const char* path) {
  if (eps->sepCount >= kEPSMaxSeparations) {
    ErrorLog("OpenReadEPS: too many separations (more than %d) in %s\n", kEPSMaxSeparations, path);
    return nullptr;
  }
  SeparationInfo* sep = newSeparationInfo();
  if (!sep) {
    ErrorLog("OpenReadEPS: error allocating separation %d\n", eps->sepCount + 1);
    return nullptr;
  }
  eps->seps[eps->sepCount++] = sep;
  return sep;
}

void SetProcessColour(SeparationInfo* sep, int index) {
  static const char* const kExt[] = {".C", ".M", ".Y", ".K"};
  if (index < 1 || index > 4) return;
  SafeStrNCopy(sep->plateExt, kExt[index - 1], sizeof sep->plateExt);
  for (float& v : sep->ink) v = 0;
  sep->ink[index - 1] = 1;
}

int64_t ReadHexBlock(OpenContext& ctx, int64_t pos, uint8_t* out, int n, const char* what) {
  int outPos = 0;
  int eod = 0;
  int nibble = -1;
  std::vector<uint8_t> chunk(kEPSWindowSize);
  while (outPos < n) {
    if (platform::SeekFile(ctx.eps->file, pos, 0) < 0) return -1;
    int64_t got = platform::ReadFile(ctx.eps->file, chunk.data(), chunk.size());
    if (got <= 0) {
      ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (%s) from %s\n", static_cast<long>(chunk.size()),
               what, ctx.path);
      return -1;
    }
    // The hex lines of a resource start with "% " (they are comments to a
    // PostScript interpreter): a "%" is passed over like a blank and the
    // hex digits after it are data.
    int len = static_cast<int>(got);
    int inPos = 0;
    while (inPos < len && outPos < n) {
      if (chunk[inPos] == '%') {
        ++inPos;
        continue;
      }
      int stop = inPos;
      while (stop < len && chunk[stop] != '%') ++stop;
      int before = inPos;
      if (!AsciiFromBuf(chunk.data(), stop, &inPos, out, n, &outPos, &eod, false, &nibble)) {
        ErrorLog("OpenReadEPS: error: unable to extract ascii data (%s) from %s\n", what, ctx.path);
        return -1;
      }
      if (eod && outPos < n) {
        ErrorLog("OpenReadEPS: error: unable to extract ascii data (%s) from %s\n", what, ctx.path);
        return -1;
      }
      if (inPos == before && outPos < n && stop == inPos) break;
    }
    if (inPos == 0) {
      ErrorLog("OpenReadEPS: error: unable to extract ascii data (%s) from %s\n", what, ctx.path);
      return -1;
    }
    pos += inPos;
    if (got < static_cast<int64_t>(chunk.size()) && outPos < n && inPos >= len) {
      ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (%s) from %s\n", static_cast<long>(n), what,
               ctx.path);
      return -1;
    }
  }
  return pos;
}

}  // namespace epsdetail

// ---------------------------------------------------------------------------
// OpenReadEPS

namespace {

struct ProducerEntry {
  const char* prefix;
  int16_t kind;
  const char* message;
};

const ProducerEntry kProducers[] = {
    {"(Scitex Mono", kEPSMonoScan, "OpenReadEPS: Scitex Monoscan file\n"},
    {"ScitexScan", kEPSSmartScanner, "OpenReadEPS: Scitex Smart scanner file\n"},
    {"Yorrel's SEAL lib", kEPSSmartScanner, "OpenReadEPS: Scitex Smart scanner file\n"},
    {"NewColor", kEPSNewcopix, "OpenReadEPS: Heidelberg Newcopix file\n"},
    {"Newcopix 7000", kEPSNewcopix, "OpenReadEPS: Heidelberg Newcopix file\n"},
    {"Autologic Plugin - RIP2DCS", kEPSAutologic, "OpenReadEPS: Autologic RIP2DCS/RIP2LAN file\n"},
    {"AII RIP2LAN tiff2dcs", kEPSAutologic, "OpenReadEPS: Autologic RIP2DCS/RIP2LAN file\n"},
    {"Autologic Plugin - RIP2LAN", kEPSAutologic, "OpenReadEPS: Autologic RIP2DCS/RIP2LAN file\n"},
    {"Fsys", kEPSFuji, "OpenReadEPS: Fuji CDot file\n"},
    {"Creo", kEPSCreo, "OpenReadEPS: Creo CopyDot Toolkit or Renaissance file\n"},
    {"Scitex Scanner", kEPSOxygen, "OpenReadEPS: Creo oXYgen Dot file\n"},
    {"Photoshop", kEPSPhotoshop, "OpenReadEPS: Photoshop file\n"},
    {"Adobe Photoshop", kEPSPhotoshop, "OpenReadEPS: Photoshop file\n"},
    {"Dunel Graphics DCS Out", kEPSDcsOut, "OpenReadEPS: Qelo-Graphics DCS Out file\n"},
    {"Qelo-Graphics DCS Out", kEPSDcsOut, "OpenReadEPS: Qelo-Graphics DCS Out file\n"},
    {"Qelo-Graphics DCSOut", kEPSDcsOut, "OpenReadEPS: Qelo-Graphics DCS Out file\n"},
    {"Qelomark DCSOut", kEPSDcsOut, "OpenReadEPS: Qelo-Graphics DCS Out file\n"},
    {"Qelo TovarelDCS Out Copydot", kEPSDcsOut, "OpenReadEPS: Qelo-Graphics DCS Out file\n"},
    {"Qelo-Graphics EPSOut", kEPSEpsOut, "OpenReadEPS: Qelo-Graphics EPS Out file\n"},
    {"HZN RIP", kEPSHznRip, "OpenReadEPS: HZN RIP file\n"},
    {"RIP Gateway", kEPSHznRip, "OpenReadEPS: HZN RIP file\n"},
    {"Qelo", kEPSQeloScan, "OpenReadEPS: QeloScan file\n"},
};

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// Reads a long into an int32 field; false when it does not fit.
bool FitInt32(long value, int32_t* out) {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Replaces backslash + three octal digits (value below 256) by the character.
void DecodeOctalEscapes(char* text) {
  char* out = text;
  for (const char* p = text; *p;) {
    if (p[0] == '\\' && p[1] && p[2] && p[3] && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7' &&
        p[3] >= '0' && p[3] <= '7') {
      int v = (p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0');
      if (v < 256) {
        *out++ = static_cast<char>(v);
        p += 4;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = 0;
}

class Opener {
 public:
  explicit Opener(OpenContext& ctx) : c(ctx), eps(ctx.eps) {}
  int Run();

 private:
  int Fail() { return 0; }
  int ParamsFail(const char* keyword) {
    ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", keyword, c.path);
    return 0;
  }
  int Colours();
  int Preview();
  int Scitex();
  int Autologic();
  int Fuji();
  int Creo();
  int Generic();
  int ImageDataComment(const char* keywordPos);
  int ReadDecode(const char* from, int samples);
  int ResolutionFromScale(const char* scaleLine, bool fromConcat);
  int Photoshop();
  int ScanInfo();
  void SetGeometry(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples) {
    eps->iis->width = width;
    eps->iis->height = height;
    eps->iis->bits = bits;
    eps->iis->samples = samples;
  }

  OpenContext& c;
  EPSReader* eps;
  char processColours[256] = {};
  char customColours[256] = {};
  bool hasProcess = false;
  bool hasCustom = false;
  bool cmykInOne = false;
};

int Opener::Colours() {
  const char* first = c.Find("%%DocumentProcessColors:");
  if (!first) first = c.Find("%%DocumentCustomColors:");
  if (first) eps->colourCommentPos = static_cast<int32_t>(c.FilePos(first));
  joinContinuations(c.win);
  hasProcess = FindKeywordValue(c.win, "%%DocumentProcessColors:", kStops, processColours, 256) != nullptr;
  hasCustom = FindKeywordValue(c.win, "%%DocumentCustomColors:", kStops, customColours, 256) != nullptr;
  if (c.offset != 0) return 1;

  eps->dcsKind = c.Find("%%PlateFile:") ? 2 : (c.Find("%%CyanPlate:") ? 1 : 0);
  int n = 0;
  for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"}) {
    if (hasProcess && std::strstr(processColours, name)) ++n;
  }
  if (eps->dcsKind == 0 && (hasProcess || hasCustom)) {
    char ext[256];
    if (FindKeywordValue(c.win, "%%Extensions:", kStops, ext, sizeof ext) && std::strstr(ext, "CMYK")) {
      cmykInOne = true;
    } else if (n == 4) {
      c.compositeCMYK = true;
    } else if (!(n == 1 || (n == 0 && hasCustom))) {
      ErrorLog("OpenReadEPS: no support for composite EPS with %d colors\n", n);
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
      SetProcessColour(sep, i + 1);
    }
    return 1;
  }
  if (eps->dcsKind == 1) {
    if (!hasProcess) {
      ErrorLog("OpenReadEPS: unable to locate DocumentProcessColors string in DCS 1 file %s\n", c.path);
      return 0;
    }
    if (n != 4) {
      ErrorLog("OpenReadEPS: no support for DCS 1 with %d colors: %s\n", n, processColours);
      return 0;
    }
    static const char* const kPlates[] = {"%%CyanPlate:", "%%MagentaPlate:", "%%YellowPlate:", "%%BlackPlate:"};
    for (int i = 0; i < 4; ++i) {
      eps->dcs1Plates[i] = static_cast<char*>(std::calloc(256, 1));
      if (!eps->dcs1Plates[i]) {
        ErrorLog("OpenReadEPS: error allocating sepname string no. %d\n", i);
        return 0;
      }
      if (!FindKeywordValue(c.win, kPlates[i], kStops, eps->dcs1Plates[i], 256)) {
        ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", kPlates[i], c.path);
        return 0;
      }
    }
    return 1;
  }
  // Process colours.
  if (hasProcess) {
    if (c.verbose > 1) DebugLog("OpenReadEPS: ProcessColors: %s\n", processColours);
    static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (int i = 0; i < 4; ++i) {
      if (!std::strstr(processColours, kNames[i])) continue;
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, kNames[i], sizeof sep->colourName);
      SetProcessColour(sep, i + 1);
      if (c.verbose > 1) {
        DebugLog("OpenReadEPS: CMYKProcessColor: %.2f %.2f %.2f %.2f \"%s\"\n", sep->ink[0], sep->ink[1],
                 sep->ink[2], sep->ink[3], sep->colourName);
      }
    }
  }
  // Custom colours.
  if (hasCustom) {
    if (c.verbose > 1) DebugLog("OpenReadEPS: CustomColors: %s\n", customColours);
    for (int rgb = 0; rgb < 2; ++rgb) {
      const char* keyword = rgb ? "%%RGBCustomColor:" : "%%CMYKCustomColor:";
      for (const char* at = std::strstr(c.win, keyword); at; at = std::strstr(at + 1, keyword)) {
        char line[1024];
        FindKeywordValue(at, keyword, kStops, line, sizeof line);
        escapeParens(line);
        const char* p = line;
        for (int group = 0;; ++group) {
          float v[4] = {0, 0, 0, 0};
          char name[128] = {};
          int got = rgb ? std::sscanf(p, "%f %f %f (%127[^)])", &v[0], &v[1], &v[2], name)
                        : std::sscanf(p, "%f %f %f %f (%127[^)])", &v[0], &v[1], &v[2], &v[3], name);
          if (got != (rgb ? 4 : 5)) {
            if (group == 0) {
              ErrorLog(rgb ? "OpenReadEPS: error getting parameters from RGBCustomColor string\n"
                           : "OpenReadEPS: error getting parameters from CMYKCustomColor string\n");
              return 0;
            }
            break;
          }
          unescapeParens(name);
          SeparationInfo* sep = AddSeparation(eps, c.path);
          if (!sep) return 0;
          SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
          SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
          if (rgb) {
            sep->kindFlags = 2;
            sep->ink[0] = 1 - v[0];
            sep->ink[1] = 1 - v[1];
            sep->ink[2] = 1 - v[2];
            sep->ink[3] = 0;
            if (c.verbose > 1) {
              DebugLog("OpenReadEPS: RGBCustomColor: %.2f %.2f %.2f \"%s\"\n", v[0], v[1], v[2], name);
            }
          } else {
            for (int i = 0; i < 4; ++i) sep->ink[i] = v[i];
            if (c.verbose > 1) {
              DebugLog("OpenReadEPS: CMYKCustomColor: %.2f %.2f %.2f %.2f \"%s\"\n", v[0], v[1], v[2], v[3],
                       name);
            }
          }
          const char* close = std::strchr(p, ')');
          if (!close) break;
          p = close + 1;
        }
      }
    }
  }
  if (eps->dcsKind != 2) {
    if (cmykInOne) {
      eps->dcsKind = 3;
      for (int i = 0; i < eps->sepCount; ++i) {
        SafeStrNCopy(eps->seps[i]->plateFile, c.path, sizeof eps->seps[i]->plateFile);
      }
    }
  } else {
    // DCS 2.0 plates.
    int plateLines = 0;
    for (const char* at = c.Find("%%PlateFile:"); at; at = std::strstr(at + 1, "%%PlateFile:")) {
      char value[256];
      FindKeywordValue(at, "%%PlateFile:", kStops, value, sizeof value);
      escapeParens(value);
      char name[128] = {};
      char file[512] = {};
      long offset = 0, size = 0;
      bool tiff = false, atOffset = false;
      if (std::sscanf(value, "(%127[^)]) EPS Local %511[^\n\r]", name, file) == 2 ||
          std::sscanf(value, "(%127[^)]) EPSF Local %511[^\n\r]", name, file) == 2) {
      } else if (std::sscanf(value, "(%127[^)]) TIFF Local %511[^\n\r]", name, file) == 2) {
        tiff = true;
      } else if (std::sscanf(value, "(%127[^)]) EPS #%ld %ld", name, &offset, &size) == 3 ||
                 std::sscanf(value, "(%127[^)]) EPSF #%ld %ld", name, &offset, &size) == 3) {
        atOffset = true;
      } else {
        ErrorLog("OpenReadEPS: error getting parameters from PlateFile string\n");
        return 0;
      }
      int32_t off32 = 0, size32 = 0;
      if (atOffset && (!FitInt32(offset, &off32) || !FitInt32(size, &size32) || off32 <= 0 || size32 < 0 ||
                       static_cast<int64_t>(off32) + size32 > c.fileSize)) {
        ErrorLog("OpenReadEPS: error getting parameters from PlateFile string\n");
        return 0;
      }
      unescapeParens(name);
      int match = -1, any = -1;
      for (int i = 0; i < eps->sepCount; ++i) {
        if (!EqualNoCase(eps->seps[i]->colourName, name)) continue;
        if (any < 0) any = i;
        if (eps->seps[i]->plateFile[0] == 0 && eps->seps[i]->plateOffset <= 0) {
          match = i;
          break;
        }
      }
      if (any < 0) {
        ErrorLog("OpenReadEPS: undefined color in PlateFile string: %s\n", name);
        return 0;
      }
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
          SafeStrNCopy(sep->plateFile, "[ZXTIFF]", sizeof sep->plateFile);
          eps->tiffPlates = 1;
        }
        SafeStrNCat(sep->plateFile, file, sizeof sep->plateFile);
        sep->plateOffset = 0;
        sep->plateSize = -1;
        if (c.verbose > 1) DebugLog("OpenReadEPS: PlateFile: (%s) %s [%s]\n", name, file, tiff ? "TIFF" : "EPSF");
      }
      if (plateLines < eps->sepCount && match != plateLines) std::swap(eps->seps[plateLines], eps->seps[match]);
      ++plateLines;
    }
    for (int i = 0; i < eps->sepCount; ++i) DecodeOctalEscapes(eps->seps[i]->colourName);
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
        for (int i = kept; i < eps->sepCount; ++i) eps->seps[i] = nullptr;
        eps->sepCount = static_cast<uint16_t>(kept);
      }
      if (plateLines != eps->sepCount) {
        ErrorLog("OpenReadEPS: no plate file defined for %d colors\n", std::abs(eps->sepCount - plateLines));
        return 0;
      }
    }
  }
  for (int i = 0; i < eps->sepCount; ++i) DecodeOctalEscapes(eps->seps[i]->colourName);
  if (eps->sepCount == 1) eps->currentSep = 1;
  return 1;
}

int Opener::Preview() {
  const char* at = c.Find("%%StartPreview");
  if (!at) return 1;
  const char* p = at + std::strlen("%%StartPreview");
  if (*p == ':') ++p;
  int width = 0, height = 0, bpp = 0, lines = 0, used = 0;
  if (std::sscanf(p, "%d %d %d %d%n", &width, &height, &bpp, &lines, &used) != 4) {
    return ParamsFail("%%StartPreview");
  }
  p += used;
  int type = eolTypeAt(p);
  if (type < 0) {
    ErrorLog("EndOfLineType: illegal input data\n");
    return 0;
  }
  int eolChars = 0;
  while (eolChars < 3 && (p[eolChars] == '\r' || p[eolChars] == '\n')) ++eolChars;
  if (eolChars < 1 || eolChars > 2) {
    ErrorLog("OpenReadEPS: illegal number of line end chars detected: %d in %s\n", eolChars, c.path);
    return 0;
  }
  eps->eolType = static_cast<int16_t>(type);
  c.previewEol = true;
  uint16_t bits = 8, samples = 1;
  switch (bpp) {
    case 1: bits = 1; break;
    case 8: break;
    case 24: samples = 3; break;
    case 32: samples = 4; break;
    default:
      ErrorLog("OpenReadEPS: illegal BitsPerPixel value (%d) in EPSI preview in %s\n", bpp, c.path);
      return 0;
  }
  if (width <= 0 || height <= 0 || lines < 0 || width > (1 << 20) || height > (1 << 20)) {
    return ParamsFail("%%StartPreview");
  }
  auto nearest = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
  double xr = 9.0 * nearest(width / (9.0 * c.widthInches));
  double yr = 9.0 * nearest(height / (9.0 * c.heightInches));
  if (xr != yr) {
    ErrorLog("OpenReadEPS: preview resolution mismatch: (%.2f,%.2f) in %s\n", xr, yr, c.path);
    return 0;
  }
  int64_t rowBytes = (static_cast<int64_t>(width) * bits * samples + 7) / 8;
  int64_t start = c.FilePos(p + eolChars);
  int64_t size = static_cast<int64_t>(eolChars + 1) * lines + rowBytes * height * 2;
  std::free(eps->preview->iis);
  eps->preview->iis = newIIS(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits, samples, 2,
                             static_cast<float>(xr), static_cast<float>(yr), "PREVIEW");
  if (!eps->preview->iis) {
    ErrorLog("OpenReadEPS: error allocating Preview structure\n");
    return 0;
  }
  eps->preview->resolution = static_cast<int32_t>(xr);
  if (start + size > c.fileSize || c.ReadWindow(start + size) < 0) {
    ErrorLog("OpenReadEPS: unable to seek to EndPreview %s (%ld)\n", c.path, static_cast<long>(start + size));
    return 0;
  }
  if (!c.Find("%%EndPreview")) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%%EndPreview", c.path);
    return 0;
  }
  eps->epsiPos = static_cast<int32_t>(start);
  eps->epsiSize = static_cast<int32_t>(size);
  eps->preview->kind = 1;
  eps->hasPreview = 1;
  return 1;
}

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
  if (std::strstr(formatValue, "Vexform")) {
    format = "Vexform";
  } else if (!std::strstr(formatValue, "EPSF")) {
    ErrorLog("OpenReadEPS: error: unsupported format \"%s\" in %s\n", formatValue, c.path);
    return 0;
  }
  if (c.verbose) {
    DebugLog(mono ? "OpenReadEPS: MonoScan format   : %s\n" : "OpenReadEPS: Smart scanner format   : %s\n",
             format);
  }
  eps->languageLevel = 2;
  if (std::strcmp(format, "Vexform") != 0) return 1;
  eps->vexform = 1;
  if (!FindKeywordValue(c.win, "%Type:", kStops, value, sizeof value) &&
      !FindKeywordValue(c.win, "% Type:", kStops, value, sizeof value)) {
    ErrorLog("OpenReadEPS: error unable to locate \"%s\" string in %s\n", "%%Type:", c.path);
    return 0;
  }
  eps->dcsKind = std::strstr(value, "DC") ? 1 : 2;
  if (!FindKeywordValue(c.win, "%Info:", kStops, value, sizeof value) &&
      !FindKeywordValue(c.win, "% Info:", kStops, value, sizeof value)) {
    ErrorLog("OpenReadEPS: error unable to locate \"%s\" string in %s\n", "%%Info:", c.path);
    return 0;
  }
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
  if (!hasProcess) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string for Vexform DC format in %s\n",
             "%%DocumentProcessColors:", c.path);
    return 0;
  }
  int n = 0;
  for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"}) {
    if (std::strstr(processColours, name)) ++n;
  }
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
  if (eps->dcsKind == 2 && n == 1) {
    char file[512] = {};
    char line[1024] = {};
    if (hr) FindKeywordValue(hr, "/HRFileNameType", kStops, line, sizeof line);
    if (!hr || std::sscanf(line, " (%511[^!]!PS!)", file) != 1) {
      ErrorLog("OpenReadEPS: error reading Vexform PS sep.file name in %s\n buf=\"%s\"\n", c.path, line);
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
      if (!p || std::sscanf(line, " (%255[^!]!DC!)", eps->dcs1Plates[i]) != 1) {
        ErrorLog("OpenReadEPS: error reading Vexform DC sep.file name %d in %s\n buf=\"%s\"\n", i, c.path, line);
        return 0;
      }
    }
  } else {
    ErrorLog("OpenReadEPS: no support for Vexform DC with %d colors: %s\n", n, processColours);
    return 0;
  }
  if (image) {
    SetGeometry(width, height, bits, samples);
    eps->iis->bytesPerLine = bits == 1 ? (width + 7) / 8 : width;
    eps->encoding = kEPSBinary;
    eps->padChannels = (eps->producer >= 1 && eps->producer <= 3) ? 1 : 0;
    SafeStrNCopy(eps->imageStart, "beginimage", sizeof eps->imageStart);
    eps->hasImage = 1;
  }
  return 1;
}

int Opener::Autologic() {
  const char* prolog = c.Find("%%EndProlog");
  if (eps->dcsKind != 0 || !prolog) return 1;
  const char* p = std::strpbrk(prolog, kStops);
  while (p && (*p == '\r' || *p == '\n')) ++p;
  if (!p) return ParamsFail("%ImageData:");
  char line[512];
  CopyToLineEnd(p, kStops, line, sizeof line);
  const char* q = line;
  if (StartsWith(q, "%ImageData:")) q += std::strlen("%ImageData:");
  unsigned bits = 0, yres = 0, xres = 0, height = 0, width = 0;
  char space[64], comp[64], enc[64];
  if (std::sscanf(q, "%u %63s %63s %63s %u %u %u %u ", &bits, space, comp, enc, &yres, &xres, &height, &width) !=
      8) {
    return ParamsFail("%ImageData:");
  }
  if (bits != 1) {
    ErrorLog("OpenReadEPS: only 1-bit files supported from Autologic RIP2DCS/RIP2LAN\n");
    return 0;
  }
  uint16_t samples;
  if (std::strcmp(space, "/DeviceGray") == 0) {
    samples = 1;
  } else if (std::strcmp(space, "/DeviceCMYK") == 0) {
    samples = 4;
    eps->iis->chunky = 1;
  } else {
    ErrorLog("OpenReadEPS: only DeviceGray and DeviceCMYK files supported from Autologic RIP2DCS/RIP2LAN\n");
    return 0;
  }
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
    ErrorLog("OpenReadEPS: %s not a supported compression type for Autologic RIP2DCS/RIP2LAN files\n", comp);
    return 0;
  }
  if (std::strcmp(enc, "/NullDecode") == 0) {
    eps->encoding = kEPSBinary;
  } else if (std::strcmp(enc, "/ASCIIHexDecode") == 0) {
    eps->encoding = kEPSAsciiHex;
  } else if (std::strcmp(enc, "/ASCII85Decode") == 0) {
    eps->encoding = kEPSAscii85;
  } else {
    ErrorLog("OpenReadEPS: %s not a supported encoding type for Autologic RIP2DCS/RIP2LAN files\n", enc);
    return 0;
  }
  SetGeometry(width, height, 1, samples);
  eps->iis->xRes = static_cast<float>(xres);
  eps->iis->yRes = static_cast<float>(yres);
  eps->iis->bytesPerLine = (width + 7) / 8;
  SafeStrNCopy(eps->imageStart, "beginimage", sizeof eps->imageStart);
  eps->hasImage = 1;
  return 1;
}

int Opener::Fuji() {
  if (eps->dcsKind != 0) return 1;
  unsigned width = 0, height = 0;
  for (int i = 0; i < 2; ++i) {
    const char* keyword = i ? "/ImageHeight" : "/ImageWidth";
    char v[64];
    if (!FindKeywordValue(c.win, keyword, kStops, v, sizeof v) || std::sscanf(v, "%u", i ? &height : &width) != 1) {
      ErrorLog("OpenReadEPS: unable to read parameter in \"%s\" in %s\n", keyword, c.path);
      return 0;
    }
  }
  char v[64];
  char flag[32] = {};
  if (FindKeywordValue(c.win, "/IsASCII", kStops, v, sizeof v) && std::sscanf(v, "%31s", flag) == 1) {
    for (char* f = flag; *f; ++f) *f = static_cast<char>(std::tolower(static_cast<unsigned char>(*f)));
    if (std::strstr(flag, "true")) eps->encoding = kEPSAsciiHex;
  }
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

int Opener::Creo() {
  if (eps->dcsKind != 0) return 1;
  if (const char* at = c.Find("%ImageData:")) {
    if (!ImageDataComment(at)) return 0;
  } else {
    SafeStrNCopy(eps->imageStart, "CreoImage", sizeof eps->imageStart);
  }
  static const char* const kTileKeys[] = {"%CreoScannerTileWidth:", "%CreoScannerTileHeight:",
                                          "%CreoScannerTileRows:", "%CreoScannerTileColumns:",
                                          "%CreoScannerTileOffsets:"};
  int values[5];
  const char* offsetsAt = nullptr;
  for (int i = 0; i < 5; ++i) {
    char v[64];
    const char* at = c.Find(kTileKeys[i]);
    if (!at) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", kTileKeys[i], c.path);
      return 0;
    }
    if (!FindKeywordInt(at, kTileKeys[i], kStops, v, sizeof v, &values[i])) return ParamsFail(kTileKeys[i]);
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
  eps->tilesPerSep = eps->tileRows * eps->tileColumns;
  eps->tiled = eps->tilesPerSep > 1;
  char v[256];
  float xr = 0, yr = 0;
  if (!FindKeywordValue(c.win, "%CreoScannerResolution:", kStops, v, sizeof v)) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", "%CreoScannerResolution:", c.path);
    return 0;
  }
  if (std::sscanf(v, "%f %f DPI", &xr, &yr) != 2) {
    if (std::sscanf(v, "%f DPI", &xr) != 1) return ParamsFail("%CreoScannerResolution:");
    yr = xr;
  }
  eps->iis->xRes = xr;
  eps->iis->yRes = yr;
  int64_t width = static_cast<int64_t>(eps->tileColumns) * eps->tileWidth;
  int64_t height = static_cast<int64_t>(eps->tileRows) * eps->tileHeight;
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
  if (FindKeywordValue(c.win, "%CreoScannerBitsPerSample:", kStops, v, sizeof v)) std::sscanf(v, "%d", &bits);
  if (FindKeywordValue(c.win, "%CreoScannerSamplesPerPixel:", kStops, v, sizeof v)) std::sscanf(v, "%d", &samples);
  if (bits < 1 || bits > 16 || samples < 1 || samples > kEPSMaxSeparations) {
    return ParamsFail("%CreoScannerSamplesPerPixel:");
  }
  SetGeometry(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint16_t>(bits),
              static_cast<uint16_t>(samples));
  int sepsFromFile = 0;
  if (!FindKeywordValue(c.win, "%CreoScannerPhotometric:", kStops, v, sizeof v)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" in %s\n", "%CreoScannerPhotometric:", c.path);
  } else if (std::strstr(v, "Separated")) {
    // One separation per sample, each a run of tiles in this file.
    std::string spots;
    for (const char* at = c.Find("%CreoSpotColor:"); at; at = std::strstr(at + 1, "%CreoSpotColor:")) {
      char line[512];
      FindKeywordValue(at, "%CreoSpotColor:", kStops, line, sizeof line);
      spots += line;
      spots += '\n';
    }
    int count = samples;
    eps->iis->samples = 1;
    // The separation count goes into the tile table size.
    eps->sepCount = 0;
    int32_t position = static_cast<int32_t>(c.FilePos(offsetsAt));
    int savedSeps = count;
    eps->currentSep = 0;
    // EPSReadTileTable reads columns x rows x separations entries.
    eps->sepCount = static_cast<uint16_t>(savedSeps);
    int ok = EPSReadTileTable(eps, eps->file, c.path, &position);
    eps->sepCount = 0;
    if (!ok) return 0;
    c.tileTableRead = true;
    std::vector<char> head(513);
    for (int s = 0; s < count; ++s) {
      SeparationInfo* sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      int32_t first = eps->tileTable[s * eps->tilesPerSep];
      int32_t next = eps->tileTable[(s + 1) * eps->tilesPerSep < eps->tileTableCount
                                        ? (s + 1) * eps->tilesPerSep
                                        : eps->tileTableCount];
      int64_t from = std::max<int64_t>(0, static_cast<int64_t>(first) - 512);
      std::fill(head.begin(), head.end(), 0);
      int64_t got = -1;
      if (platform::SeekFile(eps->file, from, 0) >= 0) {
        got = platform::ReadFile(eps->file, head.data(), static_cast<size_t>(first - from));
      }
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
      sep->plateOffset = c.offset < 0 ? first : -first;
      sep->plateSize = next - first;
      if (int pc = processColourIndex(name)) {
        SetProcessColour(sep, pc);
      } else {
        bool found = false;
        for (size_t at2 = 0; at2 < spots.size();) {
          size_t end = spots.find('\n', at2);
          std::string line = spots.substr(at2, end - at2);
          at2 = end + 1;
          char spot[128] = {}, ext[8] = {};
          float f[5];
          if (std::sscanf(line.c_str(), "(%127[^)]) %5s %f %f %f %f %f", spot, ext, &f[0], &f[1], &f[2], &f[3],
                          &f[4]) == 7 &&
              std::strcmp(spot, name) == 0) {
            SafeStrNCopy(sep->plateExt, ext, sizeof sep->plateExt);
            for (int k = 0; k < 4; ++k) sep->ink[k] = f[k];
            sep->opaque = f[4] == 1.0f;
            found = true;
            break;
          }
        }
        if (!found) {
          SafeStrNCopy(sep->plateExt, ".", sizeof sep->plateExt);
          sep->ink[3] = 1;
        }
      }
      if (c.offset < 0 && sep->plateOffset == -c.offset) {
        SafeStrNCopy(eps->imageStart, "Creo1bpsSpotImage", sizeof eps->imageStart);
      }
    }
    sepsFromFile = count;
    if (c.offset == 0 && count > 1) {
      eps->dcsKind = 3;
      eps->currentSep = 0;
      return 1;
    }
    if (count == 1) eps->currentSep = 1;
  }
  if (eps->dcsKind == 0 && sepsFromFile == 0) {
    char name[128] = {};
    if (FindKeywordValue(c.win, "%CreoScannerColorName:", kStops, v, sizeof v) && std::sscanf(v, "%127s", name) == 1) {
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
      if (std::sscanf(v, "(%127[^)]) %5s %f %f %f %f %f", spot, ext, &f[0], &f[1], &f[2], &f[3], &f[4]) >= 1) {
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
    if (!std::strstr(line, "false")) eps->invert ^= 1;
    int type = 0;
    if (!setting("SetImgCompressionType", line) || !number("SetImgCompressionType", line, &type)) return 0;
    if (type == 1) {
      eps->compression = kEPSNoCompression;
    } else if (type == 2 || type == 4) {
      int k = 0;
      if (!setting("SetKValue", line) || !number("SetKValue", line, &k)) return 0;
      eps->compression = k == -1 ? kEPSGroup4 : (k == 0 ? kEPSGroup31D : kEPSGroup32D);
      if (!setting("Set1IsBlack", line)) return 0;
      if (std::strstr(line, "false")) eps->invert ^= 1;
      if (!setting("SetEncodedByteAlign", line)) return 0;
      int align = std::strstr(line, "false") ? 0 : 1;
      c.params->K = k;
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
    eps->iis->bytesPerLine = static_cast<uint32_t>((width + 7) / 8);
  }
  return 1;
}

int Opener::ReadDecode(const char* from, int samples) {
  const char* at = std::strstr(from, "/Decode");
  if (!at) return 1;
  unsigned last = 1;
  int got = samples == 4 ? std::sscanf(at + 7, " [%*u %*u %*u %*u %*u %*u %*u %u]", &last)
                         : std::sscanf(at + 7, " [%*u %u]", &last);
  if (got != 1) {
    ErrorLog("OpenReadEPS: unable to extract information from \"%s\" in %s\n", "/Decode", c.path);
    return 0;
  }
  if (last == 0) eps->invert ^= 1;
  return 1;
}

int Opener::ImageDataComment(const char* keywordPos) {
  unsigned width = 0, height = 0, bytesPerLine = 0;
  unsigned short bits = 0, samples = 0, pad = 0;
  int kind = 0;
  char name[32] = {};
  const char* p = keywordPos + std::strlen("%ImageData:");
  if (std::sscanf(p, "%u %u %hu %hu %hu %u %d \"%31[^\"]\"", &width, &height, &bits, &samples, &pad, &bytesPerLine,
                  &kind, name) != 8) {
    return ParamsFail("%ImageData:");
  }
  if (eps->producer == kEPSNewcopix || eps->producer == kEPSOxygen) {
    bytesPerLine = static_cast<unsigned>((static_cast<uint64_t>(bits) * samples * width + 7) / 8);
  }
  // A count below one line of a sample plane cannot be the line length
  // (tiff2ps writes 1 there): the plane's own line length is used.
  const uint64_t planeLine = (static_cast<uint64_t>(bits) * width + 7) / 8;
  if (bytesPerLine < planeLine) {
    DebugLog("OpenReadEPS: warning: %u bytes per line in \"%s\" read as %llu in %s\n", bytesPerLine, "%ImageData:",
             static_cast<unsigned long long>(planeLine), c.path);
    bytesPerLine = static_cast<unsigned>(std::min<uint64_t>(planeLine, UINT32_MAX));
  }
  if ((eps->producer == kEPSNewcopix || eps->producer == kEPSOxygen || eps->producer == kEPSSmartScanner) &&
      kind > 2) {
    kind = 1;
  }
  if (kind == 1) {
    eps->encoding = kEPSBinary;
  } else if (kind == 2) {
    eps->encoding = kEPSAsciiHex;
  } else {
    ErrorLog("OpenReadEPS: warning: unsupported encoding %d in %s\n", kind, c.path);
    return 0;
  }
  SetGeometry(width, height, bits, samples);
  eps->iis->bytesPerLine = bytesPerLine;
  eps->padChannels = static_cast<int16_t>(pad);
  SafeStrNCopy(eps->imageStart, name, sizeof eps->imageStart);
  if (!ReadDecode(keywordPos, samples)) return 0;
  eps->hasImage = 1;
  return 1;
}

int Opener::ResolutionFromScale(const char* line, bool fromConcat) {
  uint32_t w = eps->iis->width, h = eps->iis->height;
  if (!fromConcat) {
    float sx = 0, sy = 0;
    const char* at = std::strstr(line, "scale");
    // The two numbers before "scale" on its line.
    const char* start = line;
    if (!at || std::sscanf(start, "%f %f scale", &sx, &sy) != 2 || sx == 0 || sy == 0) return -1;
    eps->iis->xRes = static_cast<float>(w / std::fabs(sx) * 72.0);
    eps->iis->yRes = static_cast<float>(h / std::fabs(sy) * 72.0);
    return 1;
  }
  float m[6];
  const char* b = std::strchr(line, '[');
  if (!b || std::sscanf(b, "[%f %f %f %f %f %f] concat", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return -1;
  double a = m[0], bb = m[1], cc = m[2], d = m[3];
  if (a != 0 && bb == 0 && cc == 0 && d != 0) {
    eps->iis->xRes = static_cast<float>(w / std::fabs(a) * 72.0);
    eps->iis->yRes = static_cast<float>(h / std::fabs(d) * 72.0);
    return 1;
  }
  if (a == 0 && d == 0 && bb != 0 && cc != 0) {
    double mx = std::max(std::fabs(bb), std::fabs(cc)), mn = std::min(std::fabs(bb), std::fabs(cc));
    if (h < w) {
      eps->iis->xRes = static_cast<float>(w * 72.0 / mx);
      eps->iis->yRes = static_cast<float>(h * 72.0 / mn);
    } else {
      eps->iis->xRes = static_cast<float>(w * 72.0 / mn);
      eps->iis->yRes = static_cast<float>(h * 72.0 / mx);
    }
    return 1;
  }
  return 0;
}

int Opener::Generic() {
  const char* dataKey = c.Find("%%QeloEPS:%ImageData");
  if (!dataKey) dataKey = c.Find("%ImageData:");
  if (!dataKey) dataKey = c.Find("%[QeloPS: Image:");
  eps->imageDataPos = static_cast<int32_t>(dataKey ? c.FilePos(dataKey) : c.FilePos(c.win + std::strlen(c.win)));
  if (((eps->producer == kEPSDcsOut || eps->producer == kEPSPhotoshop) && c.Find("dcsNoMasterIgnore")) ||
      eps->dcsKind == 3) {
    return 1;
  }
  if (const char* at = c.Find("%ImageData:")) return ImageDataComment(at);
  if (const char* dict = c.Find("/ImageType")) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%ImageData:", c.path);
    unsigned values[3] = {0, 0, 0};
    static const char* const kKeys[] = {"/Width", "/Height", "/BitsPerComponent"};
    for (int i = 0; i < 3; ++i) {
      char v[64];
      const char* at = std::strstr(dict, kKeys[i]);
      bool ok = at && FindKeywordValue(at, kKeys[i], kStops, v, sizeof v);
      if (ok && std::sscanf(v, "%u", &values[i]) != 1) {
        // A name: its definition "/name <number>" gives the value.
        char name[63] = {};
        char look[70];
        char v2[64];
        ok = std::sscanf(v, "%62s", name) == 1;
        if (ok) {
          std::snprintf(look, sizeof look, "/%s", name);
          ok = FindKeywordValue(c.win, look, kStops, v2, sizeof v2) && std::sscanf(v2, "%u", &values[i]) == 1 &&
               values[i] != 0;
        }
      }
      if (!ok) {
        DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", kKeys[i], c.path);
        ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", kKeys[i], c.path);
        return 0;
      }
    }
    const char* decode = std::strstr(dict, "/Decode");
    int samples = 0;
    float last = 1;
    if (decode) {
      const char* b = std::strchr(decode, '[');
      const char* e = b ? std::strchr(b, ']') : nullptr;
      if (b && e) {
        std::string inside(b + 1, e);
        const char* q = inside.c_str();
        float f;
        int used = 0;
        while (std::sscanf(q, "%f%n", &f, &used) == 1) {
          ++samples;
          last = f;
          q += used;
        }
      }
    }
    if (samples != 2 && samples != 8) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "/Decode", c.path);
      ErrorLog("OpenReadEPS: unable to extract information from \"%s\" in %s\n", "/Decode", c.path);
      return 0;
    }
    samples /= 2;
    if (last == 0) eps->invert ^= 1;
    SetGeometry(values[0], values[1], static_cast<uint16_t>(values[2]), static_cast<uint16_t>(samples));
    char line[512];
    if (FindKeywordLine(c.win, "scale", kStops, line, sizeof line)) {
      if (ResolutionFromScale(line, false) != 1) {
        DebugLog("OpenReadEPS: warning: could not read parameters from \"scale\" string in %s\n", c.path);
        return 0;
      }
    } else if (FindKeywordLine(c.win, "concat", kStops, line, sizeof line)) {
      int r = ResolutionFromScale(line, true);
      if (r < 0) {
        DebugLog("OpenReadEPS: warning: could not read parameters from \"concat\" string in %s\n", c.path);
        return 0;
      }
      if (r == 0) {
        DebugLog("OpenReadEPS: warning: could interprete parameters from \"concat\" string in %s\n", c.path);
        return 0;
      }
    } else {
      DebugLog("OpenReadEPS: warning: unable to locate \"scale\" or\"concat\" string in %s\n", c.path);
      return 0;
    }
    if (eps->producer == kEPSHznRip && c.Find("exec")) {
      SafeStrNCopy(eps->imageStart, "exec", sizeof eps->imageStart);
    } else if (values[2] == 1 && c.Find("imagemask")) {
      SafeStrNCopy(eps->imageStart, "imagemask", sizeof eps->imageStart);
    } else if (c.Find("printTheImage")) {
      SafeStrNCopy(eps->imageStart, "printTheImage", sizeof eps->imageStart);
    } else {
      SafeStrNCopy(eps->imageStart, "image", sizeof eps->imageStart);
    }
    eps->iis->bytesPerLine =
        static_cast<uint32_t>((static_cast<uint64_t>(values[2]) * samples * values[0] + 7) / 8);
    eps->hasImage = 1;
    return 1;
  }
  if (const char* img = c.Find("image")) {
    const char* b = c.Find("[");
    if (!b) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "[...]", c.path);
      return 1;
    }
    (void)img;
    int width = 0, height = 0;
    if (std::sscanf(b + 1, "%d %*d %*d %d %*d %*d]", &width, &height) != 2 || width <= 0 || height == 0) {
      ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", "[...]", c.path);
      return 0;
    }
    height = std::abs(height);
    const char* after = std::strchr(b, ']');
    after = after ? after + 1 : b;
    uint16_t bits;
    if (std::strstr(after, "imagemask")) {
      bits = 1;
      SafeStrNCopy(eps->imageStart, "imagemask", sizeof eps->imageStart);
    } else if (std::strstr(after, "image")) {
      bits = 8;
      SafeStrNCopy(eps->imageStart, "image", sizeof eps->imageStart);
    } else {
      ErrorLog("OpenReadEPS: could not locate image operator in %s\n", c.path);
      return 0;
    }
    SetGeometry(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits, 1);
    eps->iis->bytesPerLine = (static_cast<uint32_t>(width) * bits + 7) / 8;
    char line[512];
    if (!FindKeywordLine(c.win, "scale", kStops, line, sizeof line)) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "scale", c.path);
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "scale", c.path);
      return 0;
    }
    if (ResolutionFromScale(line, false) != 1) {
      DebugLog("OpenReadEPS: warning: could not read parameters from \"%s\" string in %s\n", "scale", c.path);
      eps->iis->xRes = eps->iis->yRes = 0;  // taken from the bounding box later
    }
    const char* t = std::strstr(after, "true");
    const char* op = std::strstr(after, "image");
    if (t && op && t < op) eps->invert ^= 1;
    eps->hasImage = 1;
    return 1;
  }
  DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%ImageData:", c.path);
  DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "/ImageType", c.path);
  DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "image", c.path);
  return 1;
}

int Opener::Photoshop() {
  const char* at = c.Find("%BeginPhotoshop:");
  if (!at) {
    if (eps->producer == kEPSPhotoshop) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%BeginPhotoshop:", c.path);
    }
    return 1;
  }
  char v[64];
  const char* end = FindKeywordValue(at, "%BeginPhotoshop:", kStops, v, sizeof v);
  unsigned n = 0;
  if (!end || std::sscanf(v, "%u", &n) != 1) return ParamsFail("%BeginPhotoshop:");
  // Two hex digits per byte: a count beyond half the file cannot be there.
  if (n == 0 || n > c.fileSize / 2) {
    ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (image resource) from %s\n", static_cast<long>(n),
             c.path);
    return 0;
  }
  if (c.verbose) DebugLog("OpenReadEPS: PhotoShop header size %d\n", static_cast<int>(n));
  auto* data = static_cast<uint8_t*>(std::malloc(n));
  if (!data) {
    ErrorLog("OpenReadEPS: warning: buffer allocation error (image resource)\n");
    return 0;
  }
  int64_t after = ReadHexBlock(c, c.FilePos(end), data, static_cast<int>(n), "image resource");
  if (after < 0) {
    std::free(data);
    return 0;
  }
  std::free(eps->resource);
  eps->resource = data;
  eps->resourceSize = static_cast<int32_t>(n);
  if (c.verbose) {
    PathCollection* paths = nullptr;
    if (isPhotoshopResource(data, static_cast<int>(n))) {
      if (!PSResource(data, static_cast<int>(n), c.verbose, &paths)) {
        ErrorLog("OpenReadEPS: failed to pass image resource (PS) from %s\n", c.path);
        return 0;
      }
    } else if (!KHSResource(data, static_cast<int>(n), -1, c.verbose, &paths)) {
      ErrorLog("OpenReadEPS: failed to pass image resource (KHS) from %s\n", c.path);
      return 0;
    }
    freePathCollection(paths);
  }
  if (c.ReadWindow(after) < 0 || !c.Find("%EndPhotoshop")) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%EndPhotoshop", c.path);
    return 0;
  }
  return 1;
}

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
  if (std::sscanf(v, "%d/%d %d %ld", &n, &m, &scan, &code) != 4) return ParamsFail("%ScanInfo:");
  if (c.verbose > 1) DebugLog("ScanInfo: Sep %d of %d; ScanNo %u; Code %ld\n", n, m, scan, code);
  if (m < 1 || m > kEPSMaxSeparations || n < 0 || n > m) return ParamsFail("%ScanInfo:");
  if (eps->dcsKind == 0 &&
      static_cast<int32_t>(code) != EPSScanInfoCheck(eps->iis->width, eps->iis->height, eps->iis->name, 0)) {
    ErrorLog("OpenReadEPS: error: illegal EPS file format (3)\n");
    return 0;
  }
  eps->currentSep = static_cast<int16_t>(c.compositeCMYK ? 0 : n);
  int before = eps->sepCount;
  const char* p = at;
  for (int k = 0; k < m; ++k) {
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
    int got = std::sscanf(line, "[%d]: (%127[^)]) %f %f %f %f %d %d (%127[^)]) %ld %ld", &index, name, &ink[0],
                          &ink[1], &ink[2], &ink[3], &opaque, &flags, ext, &offset, &size);
    int32_t off32 = 0, size32 = 0;
    if (got == 11) {
      if (!FitInt32(offset, &off32) || !FitInt32(size, &size32) || off32 == INT32_MIN) return ParamsFail("%SepInfo");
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
      DebugLog("SepInfo[%d]: (%s) Inks: %.2f %.2f %.2f %.2f; Opaque: %d; Valid %d; Ext: %s; (%ld,%ld)\n", index, name,
               ink[0], ink[1], ink[2], ink[3], opaque, flags, ext, static_cast<long>(off32),
               static_cast<long>(size32));
    }
    if (c.compositeCMYK) continue;
    SeparationInfo* sep = nullptr;
    if (before == 0) {
      sep = AddSeparation(eps, c.path);
      if (!sep) return 0;
      SafeStrNCopy(sep->colourName, name, sizeof sep->colourName);
      std::memcpy(sep->ink, ink, sizeof ink);
    } else {
      int match = -1;
      for (int i = k; i < eps->sepCount && match < 0; ++i) {
        if (EqualNoCase(eps->seps[i]->colourName, name)) match = i;
      }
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
  for (int i = m; i < eps->sepCount; ++i) {
    std::free(eps->seps[i]);
    eps->seps[i] = nullptr;
  }
  eps->sepCount = static_cast<uint16_t>(m);
  return 1;
}

int Opener::Run() {
  // 2. Title and creator.
  char title[256];
  if (!FindKeywordValue(c.win, "%%Title:", kStops, title, sizeof title)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%%Title:", c.path);
    const char* slash = std::strrchr(c.path, '/');
    const char* back = std::strrchr(c.path, '\\');
    if (back && (!slash || back > slash)) slash = back;
    SafeStrNCopy(title, slash ? slash + 1 : c.path, sizeof title);
  }
  SafeStrNCopy(eps->iis->name, title, sizeof eps->iis->name);
  if (!FindKeywordValue(c.win, "%%Creator:", kStops, eps->creator, sizeof eps->creator)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%%Creator:", c.path);
    SafeStrNCopy(eps->creator, "Undefined", sizeof eps->creator);
  }
  // 3. Producer.
  eps->producer = kEPSUnknown;
  const char* message = nullptr;
  if (!StartsWith(eps->creator, "Undefined")) {
    for (const ProducerEntry& entry : kProducers) {
      if (StartsWith(eps->creator, entry.prefix)) {
        eps->producer = entry.kind;
        message = entry.message;
        break;
      }
    }
  }
  if (eps->producer == kEPSUnknown) {
    char date[256];
    if (!FindKeywordValue(c.win, "%%CreationDate:", kStops, date, sizeof date)) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%%CreationDate:", c.path);
      return 0;
    }
    if (c.verbose) {
      DebugLog(StartsWith(eps->creator, "Undefined") ? "OpenReadEPS: Undefined EPS file type; created: %s\n"
                                                      : "OpenReadEPS: Unknown EPS file type; created: %s\n",
               date);
    }
  } else if (c.verbose) {
    DebugLog("%s", message);
  }
  // 4. Bounding box.
  char box[256];
  const char* boxKey = "%%HiResBoundingBox:";
  if (!FindKeywordValue(c.win, boxKey, kStops, box, sizeof box)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", boxKey, c.path);
    boxKey = "%%BoundingBox:";
    if (!FindKeywordValue(c.win, boxKey, kStops, box, sizeof box)) return ParamsFail(boxKey);
  }
  float b[4];
  if (std::sscanf(box, "%f %f %f %f", &b[0], &b[1], &b[2], &b[3]) != 4) return ParamsFail(boxKey);
  c.llx = b[0];
  c.lly = b[1];
  c.urx = b[2];
  c.ury = b[3];
  c.widthInches = (c.urx - c.llx) / 72.0;
  c.heightInches = (c.ury - c.lly) / 72.0;
  // Resolutions are derived from the box size: an empty box is refused.
  if (!(c.widthInches > 0) || !(c.heightInches > 0) || !std::isfinite(c.widthInches) ||
      !std::isfinite(c.heightInches)) {
    return ParamsFail(boxKey);
  }
  eps->translateUL = c.lly != 0 ? 1 : 0;
  // 5. Colours, separations and plates.
  if (!Colours()) return 0;
  // 6. Language level and end of comments.
  char v[64];
  if (FindKeywordValue(c.win, "%%LanguageLevel:", kStops, v, sizeof v)) {
    int level = 0;
    if (std::sscanf(v, "%d", &level) != 1) return ParamsFail("%%LanguageLevel:");
    eps->languageLevel = static_cast<int16_t>(level);
  }
  const char* endComments = c.Find("%%EndComments");
  if (!endComments) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" in %s\n", "%%EndComments", c.path);
    return 0;
  }
  eps->endCommentsPos = static_cast<int32_t>(c.FilePos(endComments));
  // 7. EPSI preview.
  if (!Preview()) return 0;
  // 8 and 9. The producer's description of the image.
  if (eps->producer == kEPSMonoScan || eps->producer == kEPSSmartScanner) {
    if (!Scitex()) return 0;
  }
  if (!eps->vexform) {
    switch (eps->producer) {
      case kEPSAutologic:
        if (!Autologic()) return 0;
        break;
      case kEPSFuji:
        if (!Fuji()) return 0;
        break;
      case kEPSCreo:
      case kEPSCreoScanner:
        if (!Creo()) return 0;
        break;
      default:
        if (!Generic()) return 0;
        // 10. Photoshop resource and scan information.
        if (eps->producer != kEPSMonoScan && eps->producer != kEPSSmartScanner && !Photoshop()) return 0;
        if (!ScanInfo()) return 0;
        break;
    }
  }
  // 11. Image data location, then the summary.
  if (eps->hasImage && !LocateImageData(c)) return 0;
  FinishOpen(c);
  return 1;
}

}  // namespace

EPSReader* OpenReadEPS(const char* path, CCITTParams** params, int32_t offset, int verbose) {
  if (params) *params = nullptr;
  if (!path) path = "";
  platform::FileHandle file = platform::OpenFile(path, 0);
  if (file == platform::kInvalidFile) {
    ErrorLog("OpenReadEPS: error: unable to open %s for reading\n", path);
    return nullptr;
  }
  EPSReader* eps = OpenReadEPSAlloc();
  if (!eps) {
    ErrorLog("OpenReadEPS: error allocating EPS structure\n");
    platform::CloseFile(file);
    return nullptr;
  }
  eps->file = file;
  auto* ccitt = new (std::nothrow) CCITTParams{-2, {-1, -1, -1, -1, -1}};
  OpenContext ctx;
  ctx.eps = eps;
  ctx.offset = offset;
  ctx.verbose = verbose;
  ctx.params = ccitt;
  eps->path = strdup(path);
  ctx.path = eps->path;
  ctx.win = static_cast<char*>(std::malloc(kEPSWindowSize));
  bool ok = true;
  if (!ccitt) {
    ErrorLog("OpenReadEPS: unable to allocate memory for ccitt options structure (1)\n");
    ok = false;
  } else if (!eps->path) {
    ErrorLog("OpenReadEPS: error allocating space for file name buffer\n");
    ok = false;
  } else if (!ctx.win) {
    ErrorLog("OpenReadEPS: error allocating input buffer\n");
    ok = false;
  }
  if (ok) {
    int64_t size = 0;
    platform::StatPath(path, &size);
    ctx.fileSize = size > INT32_MAX ? 0 : static_cast<uint32_t>(size);
    if (size > INT32_MAX) {
      ErrorLog("OpenReadEPS: error: %s is larger than 2 GB\n", path);
      ok = false;
    }
  }
  int64_t start = offset > 0 ? offset : 0;
  if (ok && offset <= 0) {
    uint8_t head[256];
    int64_t got = platform::ReadFile(file, head, sizeof head);
    if (got != static_cast<int64_t>(sizeof head)) {
      ErrorLog("FileType: error: unable to read %d bytes from %s\n", static_cast<int>(sizeof head), path);
      ok = false;
    } else {
      int type = FileTypeFromHeader(head, sizeof head);
      if (type != 1 && type != 2) {
        ErrorLog("OpenReadEPS: error: %s not a EPS file\n", path);
        ok = false;
      } else if (type == 2) {
        auto le = [&head](int at) {
          return static_cast<int32_t>(uint32_t{head[at]} | (uint32_t{head[at + 1]} << 8) |
                                      (uint32_t{head[at + 2]} << 16) | (uint32_t{head[at + 3]} << 24));
        };
        eps->psOffset = le(4);
        eps->psLength = le(8);
        eps->tiffOffset = le(20);
        eps->tiffLength = le(24);
        if (eps->psOffset < 0 || eps->psOffset >= static_cast<int64_t>(ctx.fileSize)) {
          ErrorLog("OpenReadEPS: error: %s not a EPS file\n", path);
          ok = false;
        }
        if (eps->tiffLength != 0) {
          eps->hasPreview = 1;
          eps->preview->kind = 0;
        }
        start = eps->psOffset;
      }
    }
  }
  if (ok && offset > static_cast<int64_t>(ctx.fileSize)) {
    ErrorLog("OpenReadEPS: error: %s not a EPS file\n", path);
    ok = false;
  }
  if (ok) {
    int got = ctx.ReadWindow(start);
    if (got < kEPSWindowSize) {
      DebugLog("OpenReadEPS: warning: unable to read %ld bytes from %s\n", static_cast<long>(kEPSWindowSize), path);
    }
    if (char* eof = std::strstr(ctx.win, "%%EOF")) eof[5] = 0;
    if (char* second = std::strstr(ctx.win + 2, "%!PS-Adobe-")) *second = 0;
    Opener opener(ctx);
    ok = opener.Run() != 0;
  }
  std::free(ctx.win);
  if (params) {
    *params = ccitt;
  } else {
    delete ccitt;
  }
  if (!ok) {
    CloseReadEPS(eps);
    return nullptr;
  }
  return eps;
}

EPSReader* OpenReadEPSFile(const char* path, CCITTParams** params, int verbose) {
  return OpenReadEPS(path, params, 0, verbose);
}
