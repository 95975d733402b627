// OpenReadEPS, first half: the reader's records, the text routines, and the
// opening steps over the file's comments and prologue (producer, bounding
// box, EPSI preview) in the order Opener::Run takes them. The colours, the
// producers' dialects and the generic image description have files of their
// own (see eps_opener.h).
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
#include "platform/byte_order.h"

using namespace epsdetail;

// ---------------------------------------------------------------------------
// Records

IIS* newIIS(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, int16_t unit,
            float xRes, float yRes, const char* name) {
  // Allocates a zeroed record and fills it in. The caller owns it and releases it with free. A
  // null name is stored as an empty string.
  auto* iis = static_cast<IIS*>(std::calloc(1, sizeof(IIS)));
  if (!iis) return nullptr;
  iis->width = width;
  iis->height = height;
  iis->bits = bits;
  iis->samples = samples;
  iis->unit = unit;
  iis->xRes = xRes;
  iis->yRes = yRes;
  // Unit 3 is stored as unit 2, with both resolutions multiplied by 2.54. For example, 118.11
  // becomes 300.0.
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

// Builds an empty reader whose fields are zero apart from the defaults set below. On any failed
// allocation, everything allocated so far is freed and null is returned.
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
  // A preview kind of -1 marks no preview. The open later sets it to 1 for an EPSI preview or 0
  // for a TIFF in the binary header.
  eps->preview->kind = -1;
  // Type 2 is the value eolTypeAt gives for CR LF, matching the eol text. The copy of 3 bytes
  // includes its terminator.
  eps->eolType = 2;
  std::memcpy(eps->eol, "\r\n", 3);
  eps->encoding = kEPSBinary;
  eps->scanInfoPos = -1;
  eps->nibble = -1;
  return eps;
}

// Accepts null. It closes the file and frees every buffer and record the reader holds, so a
// half-built reader from a failed open can be passed here.
void CloseReadEPS(EPSReader* eps) {
  if (!eps) return;
  if (eps->file != platform::kInvalidFile) platform::CloseFile(eps->file);
  EPSReleaseStreamState(eps);
  for (char*& plate : eps->dcs1Plates) std::free(plate);
  for (int i = 0; i < kEPSMaxSeparations; ++i) std::free(eps->seps[i]);
  for (uint8_t*& col : eps->lut) std::free(col);
  std::free(eps->path);
  std::free(eps->openName);
  if (eps->preview) std::free(eps->preview->iis);
  std::free(eps->preview);
  std::free(eps->iis);
  delete eps->ccitt;
  std::free(eps->eps_buf);
  std::free(eps->eps_asciibuf);
  std::free(eps->eps_compressbuf);
  std::free(eps->resource);
  std::free(eps->tileTable);
  // Only the first row pointer of the line buffer is freed, then the pointer array itself.
  if (eps->eps_linebuf) std::free(eps->eps_linebuf[0]);
  std::free(eps->eps_linebuf);
  std::free(eps);
}

// ---------------------------------------------------------------------------
// Text routines

void escapeParens(char* text) {
  // Works in place. A backslash before ')' becomes "\R", and the pair "\(" or "\\" is stepped over
  // as a whole, so its second character is never read as the start of an escape.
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

// Works in place and returns the new length. "\R" becomes ')', "\(" becomes '(', and "\\" becomes
// '\'. All other characters are copied unchanged.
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

// Case-sensitive: it gives 1 to 4 for the four process colour names, in the order SetProcessColour
// expects. Any other name, including null, gives 0.
int processColourIndex(const char* name) {
  static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int i = 0; i < 4; ++i) {
    if (name && std::strcmp(name, kNames[i]) == 0) return i + 1;
  }
  return 0;
}

// Classifies the line end at the text: 0 for CR, 1 for LF, 2 for CR LF, 3 for LF CR, and -1 when
// no line end is there. The two-character pairs are tested before the single characters they start
// with.
int eolTypeAt(const char* text) {
  if (!text) return -1;
  if (text[0] == '\n' && text[1] == '\r') return 3;
  if (text[0] == '\n') return 1;
  if (text[0] == '\r' && text[1] == '\n') return 2;
  if (text[0] == '\r') return 0;
  return -1;
}

// Blanks out each "%%+" and the line breaks just before it, so that a continued DSC value reads as
// one line with its first part.
void joinContinuations(char* text) {
  if (!text) return;
  for (char* p = std::strstr(text, "%%+"); p; p = std::strstr(p, "%%+")) {
    char* q = p;
    while (q > text && (q[-1] == '\r' || q[-1] == '\n')) *--q = ' ';
    p[0] = p[1] = p[2] = ' ';
    p += 3;
  }
}

// Hashes the width's and height's bytes, lowest first, and then the title's bytes. Each byte is
// XORed into the state, which is then multiplied by a constant. The result is returned as a signed
// 32-bit value.
int32_t EPSScanInfoCheck(uint32_t width, uint32_t height, const char* title, int debug) {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(width >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(height >> (8 * i)));
  for (const char* p = title ? title : ""; *p; ++p) mix(static_cast<uint8_t>(*p));
  if (debug)
    DebugLog("EPSScanInfoCheck: width %u height %u name \"%s\" code %ld\n", width, height,
             title ? title : "", static_cast<long>(static_cast<int32_t>(h)));
  return static_cast<int32_t>(h);
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace epsdetail {

// Refills the window from the file position pos, clamping negative positions to 0, and returns the
// byte count, or -1 when the seek fails. The buffer is zeroed first and its last byte is forced to
// 0, so strstr always stops inside it.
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
  // Replacing NUL bytes with blanks keeps strstr from stopping at binary data before the end of
  // what was read.
  if (nulAsBlank) {
    int end = std::min(winLen, kEPSWindowSize - 1);
    for (int i = 0; i < end; ++i) {
      if (win[i] == 0) win[i] = ' ';
    }
  }
  // For DCS files, the window is cut at the next embedded PostScript header so that searches stay
  // within the current part.
  if (eps->dcsKind != 0) {
    if (char* cut = std::strstr(win, "%!PS-Adobe-")) *cut = 0;
  }
  return winLen;
}

const char* OpenContext::Find(const char* keyword) const { return std::strstr(win, keyword); }

// Appends a new zeroed separation and returns it. It returns null, with an error logged, when the
// fixed table is full or allocation fails.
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

// Expects an index from processColourIndex. Out-of-range indexes, including 0, leave the
// separation unchanged. Otherwise the plate extension is set and the ink becomes all zero except 1
// for that colour.
void SetProcessColour(SeparationInfo* sep, int index) {
  static const char* const kExt[] = {".C", ".M", ".Y", ".K"};
  if (index < 1 || index > 4) return;
  SafeStrNCopy(sep->plateExt, kExt[index - 1], sizeof sep->plateExt);
  for (float& v : sep->ink) v = 0;
  sep->ink[index - 1] = 1;
}

// Decodes n bytes of ASCII hex starting at file position pos into out, reading a window at a time.
// It returns the file position just after the last consumed character, or -1 on a read failure or
// when the data ends early.
int64_t ReadHexBlock(OpenContext& ctx, int64_t pos, uint8_t* out, int n, const char* what) {
  int outPos = 0;
  int eod = 0;
  int nibble = -1;
  std::vector<uint8_t> chunk(kEPSWindowSize);
  while (outPos < n) {
    if (platform::SeekFile(ctx.eps->file, pos, 0) < 0) return -1;
    int64_t got = platform::ReadFile(ctx.eps->file, chunk.data(), chunk.size());
    if (got <= 0) {
      ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (%s) from %s\n",
               static_cast<long>(chunk.size()), what, ctx.path);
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
      // No input consumed and no progress means this chunk cannot give more data, so the inner
      // loop stops.
      if (inPos == before && outPos < n && stop == inPos) break;
    }
    // A pass that consumed nothing would repeat forever on the same position, so it is an error.
    if (inPos == 0) {
      ErrorLog("OpenReadEPS: error: unable to extract ascii data (%s) from %s\n", what, ctx.path);
      return -1;
    }
    pos += inPos;
    // A short read means end of file. When all of it was consumed and output is still missing, the
    // block cannot be completed.
    if (got < static_cast<int64_t>(chunk.size()) && outPos < n && inPos >= len) {
      ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (%s) from %s\n",
               static_cast<long>(n), what, ctx.path);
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

// Matched in order by prefix against %%Creator:, and the first match wins. The shortest prefix is
// last, so the longer entries that share its start are tried before it.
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

}  // namespace

namespace epsdetail {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Rejects values outside the 32-bit range instead of truncating them.
bool FitInt32(long value, int32_t* out) {
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Works in place, replacing a backslash followed by three octal digits with that byte. For
// example, "\101" becomes 'A' (1*64+0*8+1=65). Codes of 256 and above are copied unchanged.
void DecodeOctalEscapes(char* text) {
  char* out = text;
  for (const char* p = text; *p;) {
    if (p[0] == '\\' && p[1] && p[2] && p[3] && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' &&
        p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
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

// Parses "%%StartPreview: width height bitsPerPixel lines". It returns 1 without change when there
// is none. Success moves the window to the end of the preview, so the later steps of Run search
// the text after it.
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
    ErrorLog("EndOfLineType: illegal input data in %s\n", c.path);
    return 0;
  }
  int eolChars = 0;
  while (eolChars < 3 && (p[eolChars] == '\r' || p[eolChars] == '\n')) ++eolChars;
  if (eolChars < 1 || eolChars > 2) {
    ErrorLog("OpenReadEPS: illegal number of line end chars detected: %d in %s\n", eolChars,
             c.path);
    return 0;
  }
  eps->eolType = static_cast<int16_t>(type);
  c.previewEol = true;
  uint16_t bits = 8, samples = 1;
  switch (bpp) {
    case 1:
      bits = 1;
      break;
    case 8:
      break;
    case 24:
      samples = 3;
      break;
    case 32:
      samples = 4;
      break;
    default:
      ErrorLog("OpenReadEPS: illegal BitsPerPixel value (%d) in EPSI preview in %s\n", bpp, c.path);
      return 0;
  }
  if (width <= 0 || height <= 0 || lines < 0 || width > (1 << 20) || height > (1 << 20)) {
    return ParamsFail("%%StartPreview");
  }
  auto nearest = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
  // Each axis is rounded to a multiple of 9 dots per inch of the bounding box, and both axes must
  // agree. For example, 300 pixels across 2 inches gives 300/18=16.67, which rounds to 17, giving
  // 153.
  double xr = 9.0 * nearest(width / (9.0 * c.widthInches));
  double yr = 9.0 * nearest(height / (9.0 * c.heightInches));
  if (xr != yr) {
    ErrorLog("OpenReadEPS: preview resolution mismatch: (%.2f,%.2f) in %s\n", xr, yr, c.path);
    return 0;
  }
  int64_t rowBytes = (static_cast<int64_t>(width) * bits * samples + 7) / 8;
  int64_t start = c.FilePos(p + eolChars);
  // Hex doubles each byte, and each line adds its line end plus one character. For example, 100
  // 1-bit pixels give 13 bytes per row. With 10 rows, 10 lines and CR LF, that is
  // 3*10+13*10*2=290.
  int64_t size = static_cast<int64_t>(eolChars + 1) * lines + rowBytes * height * 2;
  std::free(eps->preview->iis);
  eps->preview->iis = newIIS(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits,
                             samples, 2, static_cast<float>(xr), static_cast<float>(yr), "PREVIEW");
  if (!eps->preview->iis) {
    ErrorLog("OpenReadEPS: error allocating Preview structure\n");
    return 0;
  }
  eps->preview->resolution = static_cast<int32_t>(xr);
  // The window is moved to where the preview should end, and "%%EndPreview" must be found there.
  if (start + size > c.fileSize || c.ReadWindow(start + size) < 0) {
    ErrorLog("OpenReadEPS: unable to seek to EndPreview %s (%ld)\n", c.path,
             static_cast<long>(start + size));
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

// Runs the opening steps in a fixed order: title and creator, producer, bounding box, colours,
// language level, end of comments, preview, and then the producer's image description. Each step
// returns 0 to end the open.
int Opener::Run() {
  // Title and creator.
  char title[256];
  if (!FindKeywordValue(c.win, "%%Title:", kStops, title, sizeof title)) {
    DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "%%Title:", c.path);
    // Without a title, the file name after the last '/' or '\' is used instead.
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
  // Producer.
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
  // A file from an unknown producer is only accepted when it has %%CreationDate:.
  if (eps->producer == kEPSUnknown) {
    char date[256];
    if (!FindKeywordValue(c.win, "%%CreationDate:", kStops, date, sizeof date)) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%%CreationDate:", c.path);
      return 0;
    }
    if (c.verbose) {
      DebugLog(StartsWith(eps->creator, "Undefined")
                   ? "OpenReadEPS: Undefined EPS file type; created: %s\n"
                   : "OpenReadEPS: Unknown EPS file type; created: %s\n",
               date);
    }
  } else if (c.verbose) {
    DebugLog("%s", message);
  }
  // Bounding box.
  char box[256];
  const char* boxKey = "%%HiResBoundingBox:";
  // The high-resolution box is preferred, and the integer box is read only when it is missing.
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
  // Set whenever the box does not start at y=0.
  eps->translateUL = c.lly != 0 ? 1 : 0;
  // Colours, separations and plates.
  if (!Colours()) return 0;
  // Language level and end of comments.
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
  // EPSI preview.
  if (!Preview()) return 0;
  // 8 and 9. The producer's description of the image.
  if (eps->producer == kEPSMonoScan || eps->producer == kEPSSmartScanner) {
    if (!Scitex()) return 0;
  }
  // Readers flagged vexform skip the producers' image descriptions altogether.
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
        // Photoshop resource and scan information.
        if (eps->producer != kEPSMonoScan && eps->producer != kEPSSmartScanner && !Photoshop())
          return 0;
        if (!ScanInfo()) return 0;
        break;
    }
  }
  // Image data location, then the summary.
  if (eps->hasImage && !LocateImageData(c)) return 0;
  FinishOpen(c);
  return 1;
}

}  // namespace epsdetail

// Opens the file, checks its header and runs the Opener over a window of text at the PostScript
// start. It returns the reader, or null after freeing it. The CCITT record is handed to the caller
// through params even when the open fails; otherwise it is deleted here.
EPSReader* OpenReadEPS(const char* path, CCITTParams** params, int32_t offset, int verbose,
                       const char* shownName) {
  if (params) *params = nullptr;
  if (!path) path = "";
  const char* shown = shownName ? shownName : path;
  platform::FileHandle file = platform::OpenFile(path, 0);
  if (file == platform::kInvalidFile) {
    ErrorLog("OpenReadEPS: error: unable to open %s for reading\n", shown);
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
  eps->path = strdup(shown);
  eps->openName = strdup(path);
  ctx.path = eps->path;
  ctx.win = static_cast<char*>(std::malloc(kEPSWindowSize));
  bool ok = true;
  if (!ccitt) {
    ErrorLog("OpenReadEPS: unable to allocate memory for ccitt options structure (1)\n");
    ok = false;
  } else if (!eps->path || !eps->openName) {
    ErrorLog("OpenReadEPS: error allocating space for file name buffer\n");
    ok = false;
  } else if (!ctx.win) {
    ErrorLog("OpenReadEPS: error allocating input buffer\n");
    ok = false;
  }
  if (ok) {
    int64_t size = 0;
    platform::StatPath(path, &size);
    // A file larger than INT32_MAX is refused, and its recorded size is left at 0.
    ctx.fileSize = size > INT32_MAX ? 0 : static_cast<uint32_t>(size);
    if (size > INT32_MAX) {
      ErrorLog("OpenReadEPS: error: %s is larger than 2 GB\n", shown);
      ok = false;
    }
  }
  // A positive offset selects where the PostScript starts and bypasses the header check.
  int64_t start = offset > 0 ? offset : 0;
  if (ok && offset <= 0) {
    uint8_t head[256];
    int64_t got = platform::ReadFile(file, head, sizeof head);
    if (got != static_cast<int64_t>(sizeof head)) {
      ErrorLog("FileType: error: unable to read %d bytes from %s\n", static_cast<int>(sizeof head),
               shown);
      ok = false;
    } else {
      int type = FileTypeFromHeader(head, sizeof head);
      // Only header types 1 and 2 are accepted. Type 2 carries a binary header.
      if (type != 1 && type != 2) {
        ErrorLog("OpenReadEPS: error: %s not a EPS file\n", shown);
        ok = false;
      } else if (type == 2) {
        // The header's little-endian 32-bit fields at bytes 4, 8, 20 and 24 give the PostScript
        // offset and length and the TIFF offset and length.
        auto le = [&head](int at) { return static_cast<int32_t>(platform::LoadLE32(head + at)); };
        eps->psOffset = le(4);
        eps->psLength = le(8);
        eps->tiffOffset = le(20);
        eps->tiffLength = le(24);
        if (eps->psOffset < 0 || eps->psOffset >= static_cast<int64_t>(ctx.fileSize)) {
          ErrorLog("OpenReadEPS: error: %s not a EPS file\n", shown);
          ok = false;
        }
        // A non-zero TIFF length records a TIFF preview of kind 0.
        if (eps->tiffLength != 0) {
          eps->hasPreview = 1;
          eps->preview->kind = 0;
        }
        start = eps->psOffset;
      }
    }
  }
  if (ok && offset > static_cast<int64_t>(ctx.fileSize)) {
    ErrorLog("OpenReadEPS: error: %s not a EPS file\n", shown);
    ok = false;
  }
  if (ok) {
    int got = ctx.ReadWindow(start);
    if (got < kEPSWindowSize) {
      DebugLog("OpenReadEPS: warning: unable to read %ld bytes from %s\n",
               static_cast<long>(kEPSWindowSize), shown);
    }
    // Text after "%%EOF" is cut off so that no search reaches it.
    if (char* eof = std::strstr(ctx.win, "%%EOF")) eof[5] = 0;
    // The search starts 2 bytes in, so the window's own header is skipped and only a second header
    // ends the text.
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

// The same open with no offset, so the file's header is checked.
EPSReader* OpenReadEPSFile(const char* path, CCITTParams** params, int verbose,
                           const char* shownName) {
  return OpenReadEPS(path, params, 0, verbose, shownName);
}
