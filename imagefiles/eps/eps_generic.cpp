// The generic image description: the PostScript image operator's
// parameters (size, bits, decode array, matrix and scale) and the
// %ImageData: comment, for files of producers without a dialect of their own.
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

namespace epsdetail {

// Looks for "/Decode" from the given position onward and returns 1 when there is none, leaving the
// inversion as it is. Only the last entry of the array is read: the eighth when samples is 4,
// otherwise the second. A last entry of 0 flips eps->invert, so "[1 0]" toggles it and a second
// inversion elsewhere cancels it. Returns 0 only when an array is present but its entries cannot
// be read as unsigned integers.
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

// Parses the eight fields after "%ImageData:": width, height, bits, samples, pad, bytes per line,
// encoding kind and a quoted name of at most 31 characters. For example, 100 50 8 4 0 400 1
// "beginimage" describes a 100x50 four-sample binary image. Any other field count fails through
// ParamsFail. The geometry is only stored once the encoding has been accepted.
int Opener::ImageDataComment(const char* keywordPos) {
  unsigned width = 0, height = 0, bytesPerLine = 0;
  unsigned short bits = 0, samples = 0, pad = 0;
  int kind = 0;
  char name[32] = {};
  const char* p = keywordPos + std::strlen("%ImageData:");
  if (std::sscanf(p, "%u %u %hu %hu %hu %u %d \"%31[^\"]\"", &width, &height, &bits, &samples, &pad,
                  &bytesPerLine, &kind, name) != 8) {
    return ParamsFail("%ImageData:");
  }
  // For these producers the stated line length is ignored and recomputed from the image. For
  // example, 8 bits times 4 samples times 100 pixels gives 3200 bits, which rounds up to 400
  // bytes.
  if (eps->producer == kEPSNewcopix || eps->producer == kEPSOxygen) {
    bytesPerLine = static_cast<unsigned>((static_cast<uint64_t>(bits) * samples * width + 7) / 8);
  }
  // A count below one line of a sample plane cannot be the line length
  // (tiff2ps writes 1 there): the plane's own line length is used.
  const uint64_t planeLine = (static_cast<uint64_t>(bits) * width + 7) / 8;
  if (bytesPerLine < planeLine) {
    DebugLog("OpenReadEPS: warning: %u bytes per line in \"%s\" read as %llu in %s\n", bytesPerLine,
             "%ImageData:", static_cast<unsigned long long>(planeLine), c.path);
    // The plane length is held in 64 bits, so it is clamped before narrowing back to the 32-bit
    // field.
    bytesPerLine = static_cast<unsigned>(std::min<uint64_t>(planeLine, UINT32_MAX));
  }
  // For these producers an encoding kind above 2 is read as binary, so their files are not refused
  // by the check below.
  if ((eps->producer == kEPSNewcopix || eps->producer == kEPSOxygen ||
       eps->producer == kEPSSmartScanner) &&
      kind > 2) {
    kind = 1;
  }
  // Only kind 1 (binary) and kind 2 (ASCII hex) are accepted. Any other kind returns 0 before any
  // geometry is set.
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
  // The search for /Decode starts at the comment itself, so an array anywhere later in the window
  // is the one that counts.
  if (!ReadDecode(keywordPos, samples)) return 0;
  eps->hasImage = 1;
  return 1;
}

// Returns -1 when no numbers can be read, 0 when a concat matrix is neither a pure scale nor a
// quarter turn, and 1 once both resolutions are set. Each resolution is pixels divided by the size
// in points over 72. For example, 300 pixels drawn 72 points wide gives 300. It reads width and
// height from eps->iis, so SetGeometry must run first.
int Opener::ResolutionFromScale(const char* line, bool fromConcat) {
  uint32_t w = eps->iis->width, h = eps->iis->height;
  if (!fromConcat) {
    float sx = 0, sy = 0;
    const char* at = std::strstr(line, "scale");
    // The two numbers before "scale" on its line.
    const char* start = line;
    // A zero scale would divide by zero, so it is refused as unreadable.
    if (!at || std::sscanf(start, "%f %f scale", &sx, &sy) != 2 || sx == 0 || sy == 0) return -1;
    eps->iis->xRes = static_cast<float>(w / std::fabs(sx) * 72.0);
    eps->iis->yRes = static_cast<float>(h / std::fabs(sy) * 72.0);
    return 1;
  }
  float m[6];
  const char* b = std::strchr(line, '[');
  if (!b ||
      std::sscanf(b, "[%f %f %f %f %f %f] concat", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6)
    return -1;
  double a = m[0], bb = m[1], cc = m[2], d = m[3];
  // A diagonal matrix: the first entry scales x and the fourth scales y, and their signs
  // (mirroring) are dropped by fabs.
  if (a != 0 && bb == 0 && cc == 0 && d != 0) {
    eps->iis->xRes = static_cast<float>(w / std::fabs(a) * 72.0);
    eps->iis->yRes = static_cast<float>(h / std::fabs(d) * 72.0);
    return 1;
  }
  // A quarter-turned matrix carries its scales in the off-diagonal entries. The larger one is
  // given to the longer pixel side. For example, with w=600, h=300, b=144 and c=-72: h<w, so
  // xRes=600*72/144=300 and yRes=300*72/72=300.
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

// Tries three descriptions in order: the "%ImageData:" comment, an image dictionary with
// "/ImageType", and a bare image operator with its matrix. When none is found it still returns 1
// but leaves hasImage clear, so Run skips LocateImageData.
int Opener::Generic() {
  const char* dataKey = c.Find("%%QeloEPS:%ImageData");
  if (!dataKey) dataKey = c.Find("%ImageData:");
  if (!dataKey) dataKey = c.Find("%[QeloPS: Image:");
  // The data position is the first of the three markers found. When there is none, it is the end
  // of the text in the window.
  eps->imageDataPos =
      static_cast<int32_t>(dataKey ? c.FilePos(dataKey) : c.FilePos(c.win + std::strlen(c.win)));
  // Files of these producers that contain "dcsNoMasterIgnore", and any file with dcsKind 3,
  // succeed here without an image description being read.
  if (((eps->producer == kEPSDcsOut || eps->producer == kEPSPhotoshop) &&
       c.Find("dcsNoMasterIgnore")) ||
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
      // A value that is not a number is taken as a name, and the window is searched for "/name" to
      // read its number. For example, "/Width iw" together with "/iw 640" gives 640. Only this
      // indirect path refuses a zero.
      if (ok && std::sscanf(v, "%u", &values[i]) != 1) {
        // A name: its definition "/name <number>" gives the value.
        char name[63] = {};
        char look[70];
        char v2[64];
        ok = std::sscanf(v, "%62s", name) == 1;
        if (ok) {
          std::snprintf(look, sizeof look, "/%s", name);
          ok = FindKeywordValue(c.win, look, kStops, v2, sizeof v2) &&
               std::sscanf(v2, "%u", &values[i]) == 1 && values[i] != 0;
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
        // Counts the numbers inside the brackets and keeps the last one. The first non-number
        // stops the count.
        while (std::sscanf(q, "%f%n", &f, &used) == 1) {
          ++samples;
          last = f;
          q += used;
        }
      }
    }
    // Two entries mean one sample and eight mean four, so "[0 1 0 1 0 1 0 1]" gives 4 samples with
    // no inversion. Any other count is refused.
    if (samples != 2 && samples != 8) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "/Decode", c.path);
      ErrorLog("OpenReadEPS: unable to extract information from \"%s\" in %s\n", "/Decode", c.path);
      return 0;
    }
    samples /= 2;
    if (last == 0) eps->invert ^= 1;
    SetGeometry(values[0], values[1], static_cast<uint16_t>(values[2]),
                static_cast<uint16_t>(samples));
    char line[512];
    // "scale" is tried before "concat". For concat, both an unreadable matrix (-1) and a matrix
    // that cannot be interpreted (0) end the open.
    if (FindKeywordLine(c.win, "scale", kStops, line, sizeof line)) {
      if (ResolutionFromScale(line, false) != 1) {
        DebugLog("OpenReadEPS: warning: could not read parameters from \"scale\" string in %s\n",
                 c.path);
        return 0;
      }
    } else if (FindKeywordLine(c.win, "concat", kStops, line, sizeof line)) {
      int r = ResolutionFromScale(line, true);
      if (r < 0) {
        DebugLog("OpenReadEPS: warning: could not read parameters from \"concat\" string in %s\n",
                 c.path);
        return 0;
      }
      if (r == 0) {
        DebugLog("OpenReadEPS: warning: could interprete parameters from \"concat\" string in %s\n",
                 c.path);
        return 0;
      }
    } else {
      DebugLog("OpenReadEPS: warning: unable to locate \"scale\" or\"concat\" string in %s\n",
               c.path);
      return 0;
    }
    // The operator that image data follows is chosen in this order. "imagemask" is considered only
    // for 1-bit images, and "image" is the fallback.
    if (eps->producer == kEPSHznRip && c.Find("exec")) {
      SafeStrNCopy(eps->imageStart, "exec", sizeof eps->imageStart);
    } else if (values[2] == 1 && c.Find("imagemask")) {
      SafeStrNCopy(eps->imageStart, "imagemask", sizeof eps->imageStart);
    } else if (c.Find("printTheImage")) {
      SafeStrNCopy(eps->imageStart, "printTheImage", sizeof eps->imageStart);
    } else {
      SafeStrNCopy(eps->imageStart, "image", sizeof eps->imageStart);
    }
    // For example, 8 bits times 4 samples times 1000 pixels gives 32000 bits, which is 4000 bytes
    // per line.
    eps->iis->bytesPerLine =
        static_cast<uint32_t>((static_cast<uint64_t>(values[2]) * samples * values[0] + 7) / 8);
    eps->hasImage = 1;
    return 1;
  }
  if (const char* img = c.Find("image")) {
    // The first '[' anywhere in the window is read as the image matrix. In "[640 0 0 -480 0 480]"
    // its first entry gives the width and its fourth the height, giving 640x480 after the sign of
    // the height is dropped.
    const char* b = c.Find("[");
    if (!b) {
      DebugLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", "[...]", c.path);
      // A bare image operator without a matrix is not an error, but no image is recorded.
      return 1;
    }
    (void)img;
    int width = 0, height = 0;
    if (std::sscanf(b + 1, "%d %*d %*d %d %*d %*d]", &width, &height) != 2 || width <= 0 ||
        height == 0) {
      ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", "[...]", c.path);
      return 0;
    }
    height = std::abs(height);
    const char* after = std::strchr(b, ']');
    after = after ? after + 1 : b;
    uint16_t bits;
    // A mask is read as one bit per pixel and a plain image as eight, always with a single sample.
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
      DebugLog("OpenReadEPS: warning: could not read parameters from \"%s\" string in %s\n",
               "scale", c.path);
      eps->iis->xRes = eps->iis->yRes = 0;  // taken from the bounding box later
    }
    // A "true" written after the matrix and before the operator flips the inversion.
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

}  // namespace epsdetail
