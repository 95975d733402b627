// The request-string parser: one table of keys, compared in order.
#include "service/request/image_request.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "foundation/log_file.h"
#include "foundation/named_values.h"
#include "foundation/query_string.h"
#include "foundation/strings.h"

namespace {

const char* const kAreaKeys[4] = {"x1", "y1", "x2", "y2"};

// Two edges of the area that the request gave apart and clamping made
// equal (both beyond one bound): the one given nearer 0 moves a double's
// step inside the bound. The area keeps its order and is never taken for
// an empty one, which the preview files widen to the whole image; its
// pixels are then those of the clamped edges for every native alike.
void KeepApart(double& a, double& b, double givenA, double givenB) {
  if (a != b || givenA == givenB) return;
  double& inner = std::fabs(givenA) < std::fabs(givenB) ? a : b;
  inner = std::nextafter(inner, 0.0);
}

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading white space and sign of a number; returns the first digit.
const char* SkipToDigits(const char* text, bool* negative) {
  while (IsCSpace(*text)) ++text;
  *negative = false;
  if (*text == '+' || *text == '-') *negative = *text++ == '-';
  return text;
}

// A saturating decimal reader over [INT64_MIN, INT64_MAX].
int64_t ReadInt64(const char* text) {
  bool negative = false;
  const char* p = SkipToDigits(text, &negative);
  // Accumulate the magnitude as a negative number, which reaches INT64_MIN.
  int64_t value = 0;
  bool saturated = false;
  for (; IsDigit(*p); ++p) {
    int digit = *p - '0';
    if (value < (INT64_MIN + digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return saturated ? INT64_MIN : value;
  if (saturated || value == INT64_MIN) return INT64_MAX;
  return -value;
}

// One "key=value" piece: the value and its three number readings, all made
// from the undecoded text.
struct PIECE {
  char* value;
  double d;
  int i;
  int64_t i64;
};

// Decodes a text value in place and returns it as UTF-8 text.
char* DecodeValue(const ImageRequest& request, PIECE& piece) {
  QUERY_STRING::UrlDecode(piece.value, request.allowAnyCharacter != 0);
  RepairModifiedUtf8(piece.value);
  return piece.value;
}

// The UTF-16 form of a decoded value; paths take '/' for '\'.
std::u16string ToWide(const char* value, bool isPath) {
  std::u16string wide = AnsiToWide(value);
  if (isPath)
    for (char16_t& c : wide)
      if (c == u'\\') c = u'/';
  return wide;
}

// The annotation name of a file name: the extension of its last path
// component replaced by ext (the text is cut after that component's last
// '.', the dot stays). A dot in a folder name does not count, and a last
// component without a dot gets one: "noext" and "dir.d/noext" give
// "noext.xfdf" and "dir.d/noext.xfdf".
std::u16string AnnotationName(std::u16string name, const std::u16string& ext) {
  size_t slash = name.find_last_of(u"/\\");
  size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot >= start)
    name.resize(dot + 1);
  else
    name += u'.';
  return name + ext;
}

// An image set's "|"-separated list of names with every relative name joined
// to folder; absolute names stay as they are. Each name is tested before its
// '\' become '/'. A value without "|" is one name, joined even when empty;
// in a list an empty name stays empty, so "||" and a trailing "|" add no
// name.
std::u16string JoinFileList(std::string_view value, const std::u16string& folder) {
  const bool single = value.find('|') == std::string_view::npos;
  std::u16string joined;
  for (;;) {
    size_t bar = value.find('|');
    std::string name(value.substr(0, bar));
    if (!ImageRequest::IsAbsolutePath(name.c_str()) && (single || !name.empty())) joined += folder;
    joined += ToWide(name.c_str(), true);
    if (bar == std::string_view::npos) return joined;
    joined += u'|';
    value.remove_prefix(bar + 1);
  }
}

// "file" and "diff": the image set's list with each relative name joined to
// HighresPath, and its annotation name (first file, extension replaced)
// under AnnotationPath. A value whose first name is absolute is appended to
// the field, any other replaces it.
void SetFileAndAnnotation(ImageRequest& request, PIECE& piece, WIDE_STRING& file,
                          WIDE_STRING& annotation) {
  const std::string_view value = DecodeValue(request, piece);
  const std::string first(value.substr(0, value.find('|')));
  const bool absolute = ImageRequest::IsAbsolutePath(first.c_str());
  const std::u16string list = JoinFileList(value, request.Paths().highresPath);
  if (absolute)
    file.Append(list.c_str());
  else
    file.Set(list.c_str());
  if (!absolute) annotation.Set(request.Paths().annotationPath.c_str());
  annotation.Append(
      AnnotationName(ToWide(first.c_str(), true), request.Paths().annotationExt).c_str());
}

void SetCad(ImageRequest& request, PIECE& piece) {
  const char* value = DecodeValue(request, piece);
  bool absolute = ImageRequest::IsAbsolutePath(value);
  std::u16string wide = ToWide(value, true);
  if (!absolute) request.cad.Set(request.Paths().cadPath.c_str());
  request.cad.Append(wide.c_str());
  if (request.annotation.IsEmpty()) {
    if (!absolute) request.annotation.Set(request.Paths().annotationPath.c_str());
    request.annotation.Append(AnnotationName(wide, request.Paths().annotationExt).c_str());
  }
}

// A path value that replaces the field.
void SetPath(ImageRequest& request, PIECE& piece, WIDE_STRING& field) {
  field.Set(ToWide(DecodeValue(request, piece), true).c_str());
}

void SetSeq(ImageRequest& request, PIECE& piece) {
  const char* value = piece.value;
  if (value[0] == 0) return;
  request.seq.Add(new INT_VALUE(piece.i));
  for (const char* comma = std::strchr(value, ','); comma != nullptr;
       comma = std::strchr(comma + 1, ','))
    request.seq.Add(new INT_VALUE(RequestAtoi(comma + 1)));
}

// scanf's "%d": white space, a sign, at least one digit; saturating.
bool ScanInt(const char*& p, int* out) {
  const char* start = p;
  bool negative = false;
  const char* digits = SkipToDigits(p, &negative);
  if (!IsDigit(*digits)) {
    p = start;
    return false;
  }
  int64_t value = ReadInt64(p);
  *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
  while (IsDigit(*digits)) ++digits;
  p = digits;
  return true;
}

void SkipSpace(const char*& p) {
  while (IsCSpace(*p)) ++p;
}

// One coldef item in the form "%d [%64[^]]] %d %d": channel, name in square
// brackets (1 to 64 bytes), colour value and mix mode; false unless all four
// are there.
bool ScanColdefItem(const char* item, int* channel, std::string* name, int* colour, int* mode) {
  const char* p = item;
  if (!ScanInt(p, channel)) return false;
  SkipSpace(p);
  if (*p != '[') return false;
  ++p;
  const char* nameStart = p;
  while (*p != 0 && *p != ']' && p - nameStart < 64) ++p;
  if (p == nameStart || *p != ']') return false;
  name->assign(nameStart, p);
  ++p;
  SkipSpace(p);
  if (!ScanInt(p, colour)) return false;
  SkipSpace(p);
  return ScanInt(p, mode);
}

void SetColdef(ImageRequest& request, PIECE& piece) {
  char* value = DecodeValue(request, piece);
  std::string_view rest(value);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    int channel = 0, colour = 0, mode = 0;
    std::string name;
    if (!ScanColdefItem(item.c_str(), &channel, &name, &colour, &mode)) continue;
    // A channel the mask cannot select is no channel: the item is skipped.
    if (channel < 0 || channel >= ImageRequest::kMaxChannels) continue;
    auto entry = std::make_unique<COLOUR_ENTRY>();
    uint32_t rgb = static_cast<uint32_t>(colour);
    entry->flags = COLOUR_FLAG_INVERTED_RGB;
    entry->cyan = (255 - static_cast<int>(rgb & 0xFF)) / 255.0;
    entry->magenta = (255 - static_cast<int>((rgb >> 8) & 0xFF)) / 255.0;
    entry->yellow = (255 - static_cast<int>((rgb >> 16) & 0xFF)) / 255.0;
    entry->black = 0.0;
    entry->mixMode = mode;
    entry->SetNameA(name.c_str());
    request.coldef.SetAt(channel, entry.get());
    entry.release();
  }
}

void SetUserId(ImageRequest& request, PIECE& piece) {
  // Raises ERROR_OS 122 when the name does not fit 63 characters.
  CodePageToWide(request.userid, DecodeValue(request, piece), sizeof request.userid, CP_UTF8, true);
}

int Flag(const PIECE& piece) { return piece.i != 0 ? 1 : 0; }
uint32_t Colour(const PIECE& piece) { return static_cast<uint32_t>(piece.i) & 0xFFFFFF; }

using KEY_HANDLER = void (*)(ImageRequest&, PIECE&);
struct KEY_RULE {
  const char* key;
  KEY_HANDLER handle;
};

#define VQ_RULE(name, body)                       \
  {                                               \
    name, [](ImageRequest& r, PIECE& p) { body; } \
  }

// Compared in this order; the first equal key applies.
const KEY_RULE kKeyRules[] = {
    VQ_RULE("color", r.channelMask = p.i64),
    VQ_RULE("x1", r.x1 = p.d),
    VQ_RULE("y1", r.y1 = p.d),
    VQ_RULE("x2", r.x2 = p.d),
    VQ_RULE("y2", r.y2 = p.d),
    VQ_RULE("px", r.px = p.i),
    VQ_RULE("py", r.py = p.i),
    VQ_RULE("mx1", r.mx1 = p.d),
    VQ_RULE("my1", r.my1 = p.d),
    VQ_RULE("mx2", r.mx2 = p.d),
    VQ_RULE("my2", r.my2 = p.d),
    VQ_RULE("ftbtlx", r.ftbtlx = p.d),
    VQ_RULE("ftbtly", r.ftbtly = p.d),
    VQ_RULE("ftbbrx", r.ftbbrx = p.d),
    VQ_RULE("ftbbry", r.ftbbry = p.d),
    VQ_RULE("ftbrel", r.ftbrel = Flag(p)),
    VQ_RULE("dtbtlx", r.dtbtlx = p.d),
    VQ_RULE("dtbtly", r.dtbtly = p.d),
    VQ_RULE("dtbbrx", r.dtbbrx = p.d),
    VQ_RULE("dtbbry", r.dtbbry = p.d),
    VQ_RULE("dtbrel", r.dtbrel = Flag(p)),
    VQ_RULE("res", r.resX = r.resY = p.d),
    VQ_RULE("opmask", r.opmask = p.i),
    VQ_RULE("colormodel", r.colormodel = p.i),
    VQ_RULE("colormatching", r.colormatching = p.i),
    VQ_RULE("negate", r.negate = Flag(p)),
    VQ_RULE("singlesepblack", r.singlesepblack = p.i),
    VQ_RULE("seamless", r.seamless = Flag(p)),
    VQ_RULE("seamoverlap", r.seamoverlap = Flag(p)),
    VQ_RULE("trimmed", r.trimmed = Flag(p)),
    VQ_RULE("overprint", r.overprint = Colour(p)),
    VQ_RULE("background", r.background = Colour(p)),
    VQ_RULE("hc0", r.hc0 = Colour(p)),
    VQ_RULE("hc1", r.hc1 = Colour(p)),
    VQ_RULE("file", SetFileAndAnnotation(r, p, r.file, r.annotation)),
    VQ_RULE("gifile", SetPath(r, p, r.gifile)),
    VQ_RULE("path", SetPath(r, p, r.file)),
    VQ_RULE("url", SetPath(r, p, r.file)),
    VQ_RULE("save", SetPath(r, p, r.save)),
    VQ_RULE("diff", SetFileAndAnnotation(r, p, r.diff, r.secondAnnotation)),
    VQ_RULE("gdfile", SetPath(r, p, r.gdfile)),
    VQ_RULE("dmode", r.dmode = p.i),
    VQ_RULE("dlevel", r.dlevel = p.d),
    VQ_RULE("dtype", r.dtype = p.i),
    VQ_RULE("seq", SetSeq(r, p)),
    VQ_RULE("coldef", SetColdef(r, p)),
    VQ_RULE("cad", SetCad(r, p)),
    VQ_RULE("style", r.style.Set((r.Paths().cadPath + ToWide(DecodeValue(r, p), true)).c_str())),
    VQ_RULE("userid", SetUserId(r, p)),
    VQ_RULE("mfile", r.mfile = Flag(p)),
    VQ_RULE("mdiff", r.mdiff = Flag(p)),
    VQ_RULE("hq", r.hq = Flag(p)),
    VQ_RULE("hs", r.hs = p.i),
    VQ_RULE("units", r.units = p.i),
    VQ_RULE("resunits", r.resunits = p.i),
    VQ_RULE("dalign", r.dalign = p.i),
    VQ_RULE("daligntrim", r.daligntrim = Flag(p)),
    VQ_RULE("dox", r.dox = p.d),
    VQ_RULE("doy", r.doy = p.d),
    VQ_RULE("dor", r.dor = p.i),
    VQ_RULE("dn", r.dn = Flag(p)),
    VQ_RULE("wc", r.wc = p.i),
    VQ_RULE("aa", r.aa = p.i),
    VQ_RULE("pageno", r.pageno = p.i; r.pagenoGiven = 1),
    VQ_RULE("diffpageno", r.diffpageno = p.i),
    VQ_RULE("scrmode", r.scrmode = p.i),
    VQ_RULE("rs", r.rs = p.i),
    VQ_RULE("fdistx", r.fdistx = p.d),
    VQ_RULE("fdisty", r.fdisty = p.d),
    VQ_RULE("ddistx", r.ddistx = p.d),
    VQ_RULE("ddisty", r.ddisty = p.d),
    VQ_RULE("applydist", r.applydist = Flag(p)),
    VQ_RULE("sld", r.sld = p.i),
    VQ_RULE("dsld", r.dsld = p.i),
};

#undef VQ_RULE

// The annotation name made from a gifile or gdfile name.
void DeriveAnnotation(WIDE_STRING& annotation, const WIDE_STRING& from, const std::u16string& ext) {
  if (!annotation.IsEmpty() || from.IsEmpty()) return;
  annotation.Set(AnnotationName(from.Text(), ext).c_str());
}

}  // namespace

ImageRequest::ImageRequest(int allowAny, const REQUEST_PATHS& paths,
                           const platform::TickClock& clock)
    : start(clock.Now()), allowAnyCharacter(allowAny), m_Paths(paths) {}

void ImageRequest::Parse(const std::string& text) {
  std::string copy(text);
  Parse(copy.data());
}

void ImageRequest::Parse(char* text) {
  if (text == nullptr) text = const_cast<char*>("");
  g_Log.WriteA(text);  // one line: the log escapes its control characters
  // The area's edges as given, before clamping (x1, y1, x2, y2).
  double given[4] = {x1, y1, x2, y2};
  char* question = std::strchr(text, '?');
  char* piece = question != nullptr ? question + 1 : text;
  for (;;) {
    char* amp = std::strchr(piece, '&');
    if (amp != nullptr) *amp = 0;
    if (char* equals = std::strchr(piece, '='); equals != nullptr) {
      *equals = 0;
      StrLower(piece);
      PIECE value{equals + 1, 0, 0, 0};
      const double read = RequestAtof(value.value);
      value.d = std::clamp(read, -kMaxNumber, kMaxNumber);
      if (piece[0] == 'x' || piece[0] == 'y') {
        for (int k = 0; k < 4; ++k) {
          if (std::strcmp(piece, kAreaKeys[k]) == 0) given[k] = read;
        }
      }
      value.i = RequestAtoi(value.value);
      value.i64 = RequestAtoi64(value.value);
      for (const KEY_RULE& rule : kKeyRules) {
        if (std::strcmp(rule.key, piece) == 0) {
          rule.handle(*this, value);
          break;
        }
      }
    }
    if (amp == nullptr) break;
    piece = amp + 1;
  }
  KeepApart(x1, x2, given[0], given[2]);
  KeepApart(y1, y2, given[1], given[3]);
  if (diffpageno == -1) diffpageno = 1;
  DeriveAnnotation(annotation, gifile, m_Paths.annotationExt);
  DeriveAnnotation(secondAnnotation, gdfile, m_Paths.annotationExt);
}

bool ImageRequest::IsAbsolutePath(const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  if (path[0] == '/') return true;
  if (path[0] == '\\' && path[1] == '\\') return true;
  return path[1] == ':' && path[2] == '\\';
}

COLOUR_ENTRY* ImageRequest::ChannelColor(int channel, COLOUR_ENTRY* own) const {
  if (channel >= 0 && channel < coldef.Count()) {
    if (BASE_OBJECT* entry = coldef.At(channel); entry != nullptr)
      return static_cast<COLOUR_ENTRY*>(entry);
  }
  return own;
}

int RequestAtoi(const char* text) {
  int64_t value = RequestAtoi64(text);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

int64_t RequestAtoi64(const char* text) { return text != nullptr ? ReadInt64(text) : 0; }

double RequestAtof(const char* text) {
  if (text == nullptr) return 0.0;
  bool negative = false;
  const char* start = SkipToDigits(text, &negative);
  // The decimal form: digits, an optional fraction, an optional exponent;
  // at least one digit before the exponent.
  const char* p = start;
  const char* intStart = p;
  while (IsDigit(*p)) ++p;
  const char* intEnd = p;
  const char* fracStart = p;
  const char* fracEnd = p;
  if (*p == '.') {
    fracStart = ++p;
    while (IsDigit(*p)) ++p;
    fracEnd = p;
  }
  if (intEnd == intStart && fracEnd == fracStart) return 0.0;
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    bool expNegative = false;
    if (*e == '+' || *e == '-') expNegative = *e++ == '-';
    if (IsDigit(*e)) {
      for (; IsDigit(*e); ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      if (expNegative) exponent = -exponent;
      p = e;
    }
  }
  double value = 0.0;
  auto [end, error] = std::from_chars(start, p, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Overflow when the first significant digit stands at a positive power
    // of ten; underflow otherwise.
    const char* q = intStart;
    while (q < intEnd && *q == '0') ++q;
    int64_t magnitude;
    if (q < intEnd) {
      magnitude = (intEnd - q) - 1 + exponent;
    } else {
      const char* f = fracStart;
      while (f < fracEnd && *f == '0') ++f;
      magnitude = -((f - fracStart) + 1) + exponent;
    }
    value = magnitude > 0 ? DBL_MAX : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  (void)end;
  return negative ? -value : value;
}

void RepairModifiedUtf8(char* text) {
  if (text == nullptr) return;
  auto byte = [](const char* s, int i) { return static_cast<unsigned char>(s[i]); };
  char* write = text;
  const char* read = text;
  while (*read != 0) {
    // ED A0..AF xx ED B0..BF xx: a high and a low surrogate.
    if (byte(read, 0) == 0xED && (byte(read, 1) & 0xF0) == 0xA0 && (byte(read, 2) & 0xC0) == 0x80 &&
        byte(read, 3) == 0xED && (byte(read, 4) & 0xF0) == 0xB0 && (byte(read, 5) & 0xC0) == 0x80) {
      unsigned high = ((byte(read, 1) & 0x0F) << 6) | (byte(read, 2) & 0x3F);
      unsigned low = ((byte(read, 4) & 0x0F) << 6) | (byte(read, 5) & 0x3F);
      unsigned code = 0x10000 + (high << 10) + low;
      *write++ = static_cast<char>(0xF0 | (code >> 18));
      *write++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *write++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *write++ = static_cast<char>(0x80 | (code & 0x3F));
      read += 6;
    } else {
      *write++ = *read++;
    }
  }
  *write = 0;
}
