// ImageRequest: the parameters of one Java call, parsed from its request
// string ("key=value" pairs joined by "&", optionally after a "?"). Each
// native builds one on its stack, parses the UTF-8 text Java handed over and
// reads the fields. Relative file names are joined to the folders of a
// REQUEST_PATHS, which the server state fills from [Setup] once at start-up;
// in the image-set lists of "file" and "diff" every relative name of the list
// is joined to HighresPath, never left to the process's current folder.
//
// Parsing never reads outside the text: keys and numbers that do not parse
// are ignored or read as 0, number values are clamped to their field's range,
// and every double field lies within +-kMaxNumber (lengths in millimetres,
// resolutions, factors), so sums and products of a few of them stay far
// from the limits of the 64-bit offsets they become. "coldef" items for channels outside
// 0..kMaxChannels-1 are skipped. The one failure is a "userid" longer than 63
// characters (ERROR_OS 122 from the conversion). Not locked: a request
// belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/colours.h"
#include "foundation/ptr_array.h"
#include "foundation/wide_string.h"
#include "platform/clock.h"

// The folders a request joins relative names to. Filled by the server state
// from [Setup] (HighresPath, AnnotationPath, CadPath, AnnotationExt); the
// folders end in '/' when not empty.
struct REQUEST_PATHS {
  std::u16string highresPath;
  std::u16string annotationPath;
  std::u16string cadPath;
  std::u16string annotationExt = u"xfdf";
};

class ImageRequest {
 public:
  // Channels are numbered 0..63: the channel mask has one bit per channel.
  static constexpr int kMaxChannels = 64;
  // The largest magnitude of a double field (a kilometre in millimetres).
  static constexpr double kMaxNumber = 1e6;
  // Characters of userid, its terminator included.
  static constexpr int kUserIdChars = 64;

  // The defaults of every field; paths are copied (empty folders and the
  // extension "xfdf" when none are given). Every native passes 1. The start
  // is read on clock, which must be the clock of the pool whose files the
  // request reads (tests and the fuzz target run pools on a clock of their
  // own).
  explicit ImageRequest(int allowAnyCharacter, const REQUEST_PATHS& paths = REQUEST_PATHS(),
                        const platform::TickClock& clock = platform::SystemTickClock());
  ~ImageRequest() = default;
  ImageRequest(const ImageRequest&) = delete;
  ImageRequest& operator=(const ImageRequest&) = delete;

  // Parses text in place: terminators are written into it and text values
  // are decoded where they stand, so the caller passes a text it owns. The
  // whole text is first written to the program log as one line. A null text
  // parses as an empty one.
  void Parse(char* text);
  // The same on a copy of text.
  void Parse(const std::string& text);

  // True when path begins with "/" or with two backslashes, or when ":\"
  // stands at its second character ("X:\"; "X:/" is not absolute).
  static bool IsAbsolutePath(const char* path);
  // The coldef entry of the channel when there is one, else own.
  COLOUR_ENTRY* ChannelColor(int channel, COLOUR_ENTRY* own) const;

  // The fields a request's own steps fill in while it runs: the area
  // widened to the plate or fitted to the output box, the resolution fitted
  // to that box, the film distortion read from the file or reset. A request
  // that reads its files again from its first lookup (ReadAtOneMoment)
  // starts each reading from the values it was given. A step that fills in
  // another field adds it here.
  struct Filled {
    double x1, y1, x2, y2, resX, resY, fdistx, fdisty, ddistx, ddisty;
  };
  Filled SaveFilled() const { return {x1, y1, x2, y2, resX, resY, fdistx, fdisty, ddistx, ddisty}; }
  void RestoreFilled(const Filled& f) {
    x1 = f.x1, y1 = f.y1, x2 = f.x2, y2 = f.y2, resX = f.resX, resY = f.resY;
    fdistx = f.fdistx, fdisty = f.fdisty, ddistx = f.ddistx, ddisty = f.ddisty;
  }

  // The tick (of the clock given, by default the monotonic system clock) at
  // which the request was made: the time limit of its high-quality reads
  // counts from it, whatever the request did before it read (opening files,
  // a fast read first).
  const uint32_t start;

  // The fields, in their order; colours are 0x00BBGGRR (red in the low
  // byte); "bool" fields are ints holding 0 or 1.
  int allowAnyCharacter;
  int wc = 0;
  int64_t channelMask = -1;  // "color": bit n selects channel n
  int opmask = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;                  // area, millimetres
  double mx1 = 0, my1 = 0, mx2 = 100, my2 = 100;          // repeat box
  double resX = 0, resY = 0;                              // "res": dots per millimetre
  double ftbtlx = 0, ftbtly = 0, ftbbrx = 0, ftbbry = 0;  // main trim box
  int ftbrel = 0;
  double dtbtlx = 0, dtbtly = 0, dtbbrx = 0, dtbbry = 0;  // second trim box
  int dtbrel = 0;
  int px = 0, py = 0;  // output box, pixels
  WIDE_STRING file;    // main image's files, joined by "|"
  WIDE_STRING annotation;
  WIDE_STRING secondAnnotation;
  WIDE_STRING gifile;
  WIDE_STRING gdfile;
  int colormodel = 1;
  int colormatching = 0;
  int negate = 0;
  int singlesepblack = 1;
  int automaticName = 1;  // cleared only by makeJPEG
  int seamless = 0;
  int seamoverlap = 0;
  int trimmed = 0;
  uint32_t overprint = 0xFFFFFF;
  uint32_t background = 0xFFFFFF;
  int dmode = 0;
  double dlevel = 0;
  int dtype = 0;
  WIDE_STRING diff;            // second image
  PTR_ARRAY seq{true, 10};     // INT_VALUE: output position of each channel
  PTR_ARRAY coldef{true, 10};  // COLOUR_ENTRY by channel (null where none)
  uint32_t hc0 = 0xFF0000;
  uint32_t hc1 = 0x0000FF;
  WIDE_STRING cad;
  WIDE_STRING style;
  WIDE_STRING save;
  char16_t userid[kUserIdChars] = {};
  int mfile = 1;
  int mdiff = 1;
  int hq = 0;
  int hs = 0;  // sequence number of the job, for cancelling
  int units = 1;
  int resunits = 1;
  int dalign = 0;
  int daligntrim = 0;
  double dox = 0, doy = 0;
  int dor = 0;
  int dn = 0;
  int aa = 1;
  int pageno = 1;
  int pagenoGiven = 0;
  int diffpageno = -1;  // 1 after parsing when not given (or given as -1)
  int scrmode = 0;
  int rs = 0;
  double fdistx = 0, fdisty = 0;
  double ddistx = 0, ddisty = 0;
  int applydist = 0;
  int sld = -1;
  int dsld = -1;

  const REQUEST_PATHS& Paths() const { return m_Paths; }

 private:
  REQUEST_PATHS m_Paths;
};

// Number readers of request values, as the C runtime's atoi, _atoi64 and
// atof read them but independent of the process locale and without
// undefined behaviour: leading white space, an optional sign, then the
// longest number; 0 when there is none. Integers saturate at their type's
// limits. Doubles read decimal forms only ("inf", "nan" and hexadecimal are
// no numbers) and a value beyond the double range gives +-DBL_MAX, so the
// result is always finite.
int RequestAtoi(const char* text);
int64_t RequestAtoi64(const char* text);
double RequestAtof(const char* text);

// Rewrites, in place, the surrogate pairs that Java's modified UTF-8 writes
// as two 3-byte sequences into one 4-byte UTF-8 sequence; other bytes stay.
void RepairModifiedUtf8(char* text);
