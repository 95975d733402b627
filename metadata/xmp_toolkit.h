// The one door from Merinth to the XMP toolkit (exempi's C API).
//
// Nothing else in the library includes exempi. Every toolkit failure becomes
// a ToolkitError carrying the toolkit's error number and a text made from it
// (exempi gives numbers only). A getter tells "missing" (false, no throw)
// from "failed" (throw). Floating-point values are read as text and parsed
// locale-free: exempi's float getter switches the process locale, which is
// not acceptable inside a multi-threaded host such as a JVM.
//
// Not thread-safe by itself beyond what exempi guarantees: Merinth calls it
// under its library lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace merinth::toolkit {

// Opaque toolkit metadata object (exempi's XmpPtr).
using Meta = void*;

// Option bits used when properties are made.
inline constexpr uint32_t kStruct = 0x100;
inline constexpr uint32_t kUnorderedArray = 0x200;
inline constexpr uint32_t kOrderedArray = 0x400;
inline constexpr uint32_t kAltTextArray = 0x1000;
// Serialising: leave out the packet wrapper.
inline constexpr uint32_t kOmitPacketWrapper = 0x10;

// Error numbers the library raises itself for values it converts.
inline constexpr int kErrBadParam = -4;
inline constexpr int kErrBadValue = -5;

class ToolkitError : public std::runtime_error {
 public:
  // The text is made from the number; detail, when given, is appended.
  explicit ToolkitError(int code, std::string_view detail = {});
  // An error of this layer's own, with its whole text.
  static ToolkitError WithText(int code, const std::string& text);
  int code() const { return code_; }

 private:
  struct WholeText {};
  ToolkitError(WholeText, int code, const std::string& text);
  int code_;
};

// "XMP toolkit error -102: bad XPath" and the like.
std::string ErrorText(int code);

// Initialises the toolkit once per process (thread-safe).
void Init();

// Registers a namespace; returns the prefix the toolkit uses for it (without
// the trailing colon). Throws on a toolkit error.
std::string RegisterNamespace(const char* uri, const char* prefix);

// A new empty metadata object, or null when none can be made (no throw).
Meta NewEmpty();
void Free(Meta meta);
// Test seam: replaces the maker of empty objects (null restores exempi's).
void SetNewEmptyForTest(Meta (*maker)());

// Parses text into meta. A text whose elements nest deeper than
// kMaxPacketDepth (packet_depth.h) is refused before the toolkit sees it.
void Parse(Meta meta, std::string_view text);
std::string Serialize(Meta meta, uint32_t options, uint32_t padding);

// Getters: true when found, false when missing; throw ToolkitError on failure.
// The out value is only written when the property was found.
bool GetText(Meta meta, const char* ns, const std::string& path, std::string& out);
bool GetInt(Meta meta, const char* ns, const std::string& path, int& out);
bool GetBool(Meta meta, const char* ns, const std::string& path, bool& out);
// The text, converted as the toolkit would (whole text, locale-free).
bool GetDouble(Meta meta, const char* ns, const std::string& path, double& out);
bool Has(Meta meta, const char* ns, const std::string& path);

void SetText(Meta meta, const char* ns, const std::string& path, const std::string& value);
void SetInt(Meta meta, const char* ns, const std::string& path, int value);
void SetBool(Meta meta, const char* ns, const std::string& path, bool value);
// A local date and time with its zone offset, whole seconds.
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long offsetSeconds = 0;  // east of UTC
};
// The clock read once: the current local date and time.
LocalDateTime Now();
// Test seam: replaces the clock (seconds since 1970) that Now() reads; null
// restores the system's.
void SetClockForTest(long long (*clock)());
void SetDate(Meta meta, const char* ns, const std::string& path, const LocalDateTime& date);
// Makes an array; form is kUnorderedArray, kOrderedArray or kAltTextArray
// (the unordered-array bit is always added, as the toolkit requires).
void MakeArray(Meta meta, const char* ns, const std::string& path, uint32_t form);
void MakeStruct(Meta meta, const char* ns, const std::string& path);
void Delete(Meta meta, const char* ns, const std::string& path);

// The path the toolkit composes for item index (from 1) of an array.
std::string ItemPath(const std::string& array, int index);

// Prints every node: "<ns> <path> = \"<value>\", 0x<options>".
void Dump(Meta meta, std::FILE* out);

}  // namespace merinth::toolkit
