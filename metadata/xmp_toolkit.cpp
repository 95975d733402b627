// exempi behind Merinth's toolkit layer.
#include "metadata/xmp_toolkit.h"

#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

#include "metadata/packet_depth.h"
#include "metadata/xmp_numbers.h"

namespace merinth::toolkit {
namespace {

// Meta is exempi's XmpPtr behind an opaque type; every call here converts it back.
XmpPtr Ptr(Meta meta) { return static_cast<XmpPtr>(meta); }

// Owns an exempi string for the length of one call.
struct ToolkitString {
  // The member initialiser runs before the constructor body, so the body below can check the
  // allocation and throw NoMemory. When it throws, the destructor does not run, so nothing is
  // freed twice.
  XmpStringPtr s = xmp_string_new();
  ~ToolkitString() {
    if (s) xmp_string_free(s);
  }
  ToolkitString() {
    if (!s) throw ToolkitError(XMPErr_NoMemory);
  }
  // Copying would give two owners of one exempi string and free it twice.
  ToolkitString(const ToolkitString&) = delete;
  ToolkitString& operator=(const ToolkitString&) = delete;
  // Built from the pointer and the length, so embedded NULs are kept.
  std::string str() const { return std::string(xmp_string_cstr(s), xmp_string_len(s)); }
};

// After a call that answered false: throws unless the toolkit reports no
// error (which for getters means "missing").
bool MissingOrThrow() {
  // exempi getters answer false both when a property is missing and on failure; only a nonzero
  // error code separates the two cases.
  int code = xmp_get_error();
  if (code != 0) throw ToolkitError(code);
  return false;
}

// After a setter that answered false: always an error.
[[noreturn]] void ThrowLastError() {
  // A setter's false is always reported, even when the error code reads 0.
  int code = xmp_get_error();
  throw ToolkitError(code);
}

Meta DefaultNewEmpty() { return xmp_new_empty(); }

// The atomic pointer lets a test swap the maker while other threads call NewEmpty.
std::atomic<Meta (*)()> g_newEmpty{&DefaultNewEmpty};

long long SystemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Same for the clock that Now() reads.
std::atomic<long long (*)()> g_clock{&SystemClock};

}  // namespace

// Detail goes in parentheses after ErrorText; code -102 with detail "x" gives "XMP toolkit error
// -102: bad XPath (x)".
ToolkitError::ToolkitError(int code, std::string_view detail)
    : std::runtime_error(detail.empty() ? ErrorText(code)
                                        : ErrorText(code) + " (" + std::string(detail) + ")"),
      code_(code) {}

// The tagged form keeps the given text as the whole message, with no code prefix.
ToolkitError::ToolkitError(WholeText, int code, const std::string& text)
    : std::runtime_error(text), code_(code) {}

ToolkitError ToolkitError::WithText(int code, const std::string& text) {
  return ToolkitError(WholeText{}, code, text);
}

// Codes not listed here keep "unknown error", but the number is always part of the text.
std::string ErrorText(int code) {
  const char* what = "unknown error";
  switch (code) {
    case XMPErr_Unknown:
      what = "unknown error";
      break;
    case XMPErr_TBD:
      what = "not yet decided";
      break;
    case XMPErr_Unavailable:
      what = "unavailable";
      break;
    case XMPErr_BadObject:
      what = "bad object";
      break;
    case XMPErr_BadParam:
      what = "bad parameter";
      break;
    case XMPErr_BadValue:
      what = "bad value";
      break;
    case XMPErr_AssertFailure:
      what = "assertion failure";
      break;
    case XMPErr_EnforceFailure:
      what = "enforcement failure";
      break;
    case XMPErr_Unimplemented:
      what = "not implemented";
      break;
    case XMPErr_InternalFailure:
      what = "internal failure";
      break;
    case XMPErr_Deprecated:
      what = "deprecated";
      break;
    case XMPErr_ExternalFailure:
      what = "external failure";
      break;
    case XMPErr_UserAbort:
      what = "user abort";
      break;
    case XMPErr_StdException:
      what = "standard exception";
      break;
    case XMPErr_UnknownException:
      what = "unknown exception";
      break;
    case XMPErr_NoMemory:
      what = "out of memory";
      break;
    case XMPErr_BadSchema:
      what = "bad schema";
      break;
    case XMPErr_BadXPath:
      what = "bad XPath";
      break;
    case XMPErr_BadOptions:
      what = "bad options";
      break;
    case XMPErr_BadIndex:
      what = "bad index";
      break;
    case XMPErr_BadIterPosition:
      what = "bad iterator position";
      break;
    case XMPErr_BadParse:
      what = "bad parse";
      break;
    case XMPErr_BadSerialize:
      what = "bad serialize";
      break;
    case XMPErr_BadFileFormat:
      what = "bad file format";
      break;
    case XMPErr_NoFileHandler:
      what = "no file handler";
      break;
    case XMPErr_TooLargeForJPEG:
      what = "too large for JPEG";
      break;
    case XMPErr_BadXML:
      what = "bad XML";
      break;
    case XMPErr_BadRDF:
      what = "bad RDF";
      break;
    case XMPErr_BadXMP:
      what = "bad XMP";
      break;
    case XMPErr_EmptyIterator:
      what = "empty iterator";
      break;
    case XMPErr_BadUnicode:
      what = "bad Unicode";
      break;
    case XMPErr_BadTIFF:
      what = "bad TIFF";
      break;
    case XMPErr_BadJPEG:
      what = "bad JPEG";
      break;
    case XMPErr_BadPSD:
      what = "bad PSD";
      break;
    case XMPErr_BadPSIR:
      what = "bad PSIR";
      break;
    case XMPErr_BadIPTC:
      what = "bad IPTC";
      break;
    case XMPErr_BadMPEG:
      what = "bad MPEG";
      break;
    default:
      break;
  }
  return "XMP toolkit error " + std::to_string(code) + ": " + what;
}

void Init() {
  static std::once_flag once;
  // std::call_once does not mark the flag done when the lambda throws, so a later Init() tries
  // xmp_init again.
  std::call_once(once, [] {
    if (!xmp_init()) throw ToolkitError(xmp_get_error(), "initialisation failed");
  });
}

// exempi answers with the prefix it actually holds for the URI, ending in ':'; the colon is
// stripped, and paths must use the prefix returned here.
std::string RegisterNamespace(const char* uri, const char* prefix) {
  ToolkitString registered;
  if (!xmp_register_namespace(uri, prefix, registered.s)) ThrowLastError();
  std::string result = registered.str();
  if (!result.empty() && result.back() == ':') result.pop_back();
  return result;
}

Meta NewEmpty() { return g_newEmpty.load()(); }

// A null meta is ignored.
void Free(Meta meta) {
  if (meta) xmp_free(Ptr(meta));
}

// Passing null restores exempi's own maker.
void SetNewEmptyForTest(Meta (*maker)()) { g_newEmpty.store(maker ? maker : &DefaultNewEmpty); }

void Parse(Meta meta, std::string_view text) {
  // The toolkit builds and frees its tree recursively: a deeply nested text
  // would overflow the stack of the calling thread.
  if (PacketNestingDepth(text, kMaxPacketDepth) > kMaxPacketDepth) {
    throw ToolkitError::WithText(XMPErr_BadXML,
                                 "XMP packet refused: its elements nest deeper than " +
                                     std::to_string(kMaxPacketDepth) + " levels");
  }
  if (!xmp_parse(Ptr(meta), text.data(), text.size())) ThrowLastError();
}

std::string Serialize(Meta meta, uint32_t options, uint32_t padding) {
  ToolkitString out;
  if (!xmp_serialize(Ptr(meta), out.s, options, padding)) ThrowLastError();
  return out.str();
}

bool GetText(Meta meta, const char* ns, const std::string& path, std::string& out) {
  ToolkitString value;
  // False only when the property is missing; failures throw.
  if (!xmp_get_property(Ptr(meta), ns, path.c_str(), value.s, nullptr)) return MissingOrThrow();
  out = value.str();
  return true;
}

bool GetInt(Meta meta, const char* ns, const std::string& path, int& out) {
  int32_t value = 0;
  if (!xmp_get_property_int32(Ptr(meta), ns, path.c_str(), &value, nullptr)) {
    return MissingOrThrow();
  }
  out = value;
  return true;
}

bool GetBool(Meta meta, const char* ns, const std::string& path, bool& out) {
  bool value = false;
  if (!xmp_get_property_bool(Ptr(meta), ns, path.c_str(), &value, nullptr)) {
    return MissingOrThrow();
  }
  out = value;
  return true;
}

// The number is read as text and parsed with ParseXmpFloat, so the process locale plays no part. A
// missing property returns false and leaves out unchanged; empty or non-numeric text throws
// kErrBadParam naming the path.
bool GetDouble(Meta meta, const char* ns, const std::string& path, double& out) {
  std::string text;
  if (!GetText(meta, ns, path, text)) return false;
  double value = 0.0;
  if (text.empty()) throw ToolkitError(kErrBadParam, "empty number text at " + path);
  if (!ParseXmpFloat(text, value)) {
    throw ToolkitError(kErrBadParam, "invalid float text \"" + text + "\" at " + path);
  }
  out = value;
  return true;
}

bool Has(Meta meta, const char* ns, const std::string& path) {
  if (xmp_has_property(Ptr(meta), ns, path.c_str())) return true;
  return MissingOrThrow();
}

void SetText(Meta meta, const char* ns, const std::string& path, const std::string& value) {
  if (!xmp_set_property(Ptr(meta), ns, path.c_str(), value.c_str(), 0)) ThrowLastError();
}

void SetInt(Meta meta, const char* ns, const std::string& path, int value) {
  if (!xmp_set_property_int32(Ptr(meta), ns, path.c_str(), value, 0)) ThrowLastError();
}

void SetBool(Meta meta, const char* ns, const std::string& path, bool value) {
  if (!xmp_set_property_bool(Ptr(meta), ns, path.c_str(), value, 0)) ThrowLastError();
}

// The seconds go through the process time zone; tm_gmtoff keeps the offset, for example 3600 east
// of UTC by one hour.
LocalDateTime Now() {
  const time_t seconds = static_cast<time_t>(g_clock.load()());
  tm local{};
  localtime_r(&seconds, &local);
  LocalDateTime date;
  date.year = local.tm_year + 1900;
  date.month = local.tm_mon + 1;
  date.day = local.tm_mday;
  date.hour = local.tm_hour;
  date.minute = local.tm_min;
  date.second = local.tm_sec;
  date.offsetSeconds = local.tm_gmtoff;
  return date;
}

void SetClockForTest(long long (*clock)()) { g_clock.store(clock ? clock : &SystemClock); }

void SetDate(Meta meta, const char* ns, const std::string& path, const LocalDateTime& local) {
  XmpDateTime date{};
  date.year = local.year;
  date.month = local.month;
  date.day = local.day;
  date.hour = local.hour;
  date.minute = local.minute;
  date.second = local.second;
  // The offset is split into sign, hours and minutes: -5400 gives tzSign -1, tzHour 1, tzMinute
  // 30. An offset of 0 gives sign 0.
  long offset = local.offsetSeconds;
  date.tzSign = offset > 0 ? 1 : (offset < 0 ? -1 : 0);
  if (offset < 0) offset = -offset;
  date.tzHour = static_cast<int32_t>(offset / 3600);
  date.tzMinute = static_cast<int32_t>((offset % 3600) / 60);
  date.nanoSecond = 0;
  if (!xmp_set_property_date(Ptr(meta), ns, path.c_str(), &date, 0)) ThrowLastError();
}

void MakeArray(Meta meta, const char* ns, const std::string& path, uint32_t form) {
  // exempi reads the value for composite options: pass "" and never null.
  if (!xmp_set_property(Ptr(meta), ns, path.c_str(), "", form | kUnorderedArray)) {
    ThrowLastError();
  }
}

void MakeStruct(Meta meta, const char* ns, const std::string& path) {
  if (!xmp_set_property(Ptr(meta), ns, path.c_str(), "", kStruct)) ThrowLastError();
}

void Delete(Meta meta, const char* ns, const std::string& path) {
  // Deleting a missing property is no error.
  if (!xmp_delete_property(Ptr(meta), ns, path.c_str())) MissingOrThrow();
}

// Builds "a[2]" from "a" and 2. XMP indices start at 1, so index 0 yields a path that exempi
// rejects.
std::string ItemPath(const std::string& array, int index) {
  return array + "[" + std::to_string(index) + "]";
}

void Dump(Meta meta, std::FILE* out) {
  XmpIteratorPtr iter =
      xmp_iterator_new(Ptr(meta), nullptr, nullptr, static_cast<XmpIterOptions>(0));
  if (!iter) ThrowLastError();
  // The guard frees the iterator on every exit, including a throw.
  std::unique_ptr<_XmpIterator, bool (*)(XmpIteratorPtr)> guard(iter, &xmp_iterator_free);
  // The three strings are reused for each step of the iteration.
  ToolkitString schema, path, value;
  uint32_t options = 0;
  while (xmp_iterator_next(iter, schema.s, path.s, value.s, &options)) {
    std::fprintf(out, "%s %s = \"%s\", 0x%X\n", xmp_string_cstr(schema.s), xmp_string_cstr(path.s),
                 xmp_string_cstr(value.s), options);
  }
}

}  // namespace merinth::toolkit
