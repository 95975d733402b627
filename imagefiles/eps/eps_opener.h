// The parser of an EPS file's comments and prologue (OpenReadEPS's first
// half), split by what it reads: the file's colours and plates
// (eps_colours.cpp), the dialect of each known producer (eps_dialects.cpp),
// the generic image description (eps_generic.cpp), and the opening steps
// with the EPSI preview (eps_header.cpp). Internal to imagefiles/eps; one
// Opener parses one file on the calling thread.
#pragma once

#include <cstdint>

#include "imagefiles/eps/eps_internal.h"

namespace epsdetail {

// Whether text starts with prefix (case kept).
bool StartsWith(const char* text, const char* prefix);
// Reads a long into an int32 field; false when it does not fit.
bool FitInt32(long value, int32_t* out);
// Replaces backslash + three octal digits (value below 256) by the character.
void DecodeOctalEscapes(char* text);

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

}  // namespace epsdetail
