// The built-in message table and the language catalogue.
#include "foundation/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "foundation/locks.h"
#include "foundation/strings.h"
#include "foundation/wide_format.h"
#include "platform/os_errors.h"

// One line per text: number and text.
#define VQ_LIBRARY_MESSAGE_LIST(X)                              \
  X(8500, "Can not write to profile")                           \
  X(18500, "Can not write to profile")                          \
  X(18501, "Sorry, can not start help !")                       \
  X(18502, "the disk is full")                                  \
  X(18503, ", because ")                                        \
  X(18504, "insufficient memory")                               \
  X(18505, "the destination name is too long")                  \
  X(18506, "the path does not exist")                           \
  X(18507, "too many other files are already open")             \
  X(18508, "I have no rights to write to that folder")          \
  X(18509, "insufficient memory")                               \
  X(18510, "the disk drive does not exist")                     \
  X(18511, "the disk is writeprotected")                        \
  X(18512, "the disk drive does not exist")                     \
  X(18513, "the disk is not ready")                             \
  X(18514, "the disk failed")                                   \
  X(18515, "the disk failed")                                   \
  X(18516, "the disk failed")                                   \
  X(18517, "the disk failed")                                   \
  X(18518, "the disk failed")                                   \
  X(18519, "the disk failed")                                   \
  X(18520, "The operating system reported error %d")            \
  X(18521, "of error %d")                                       \
  X(18522, "the file is not found")                             \
  X(18523, "Internal error.")                                   \
  X(18524, "No file")                                           \
  X(18525, "Assert failed: %x")                                 \
  X(18526, "Path name is too long.")                            \
  X(18527, "The string is too long: %s")                        \
  X(18528, "Cannot create file.")                               \
  X(18529, "'%s' does not have a parent folder.")               \
  X(18530, "Can not create folder: %s")                         \
  X(18531, "Can not find file: %s")                             \
  X(18532, "Can not write to file: %s")                         \
  X(18533, "Can not read from file: %s")                        \
  X(18534, "Not enough memory")                                 \
  X(18536, "Can not fill listbox")                              \
  X(18537, "Can not fill combo box")                            \
  X(18538, "Can not find path")                                 \
  X(18539, "Can not start application: %s")                     \
  X(18540, "Can not read from registry (%s)")                   \
  X(18541, "CCITT compression failed.")                         \
  X(18542, "The file %s is being used by another program")      \
  X(18543, "Logon failure. Unknown user name or bad password.") \
  X(18544, "No data in file.")                                  \
  X(18545, "Not enough data in file.")                          \
  X(18546, "%s " VQ_IS_FOLDER)                                  \
  X(18547, "%s " VQ_IS_FIFO)                                    \
  X(18548, "%s " VQ_IS_CHARACTER_DEVICE)                        \
  X(18549, "%s " VQ_IS_BLOCK_DEVICE)                            \
  X(18550, "%s " VQ_IS_SOCKET)                                  \
  X(18551, "%s " VQ_IS_NOT_REGULAR)

// Each list line becomes one {id, text} initialiser, so the table keeps the list's order; 8500 and
// 18500 carry the same text as two separate entries.
#define VQ_MESSAGE_ENTRY(id, text) {id, text},
const LIBRARY_MESSAGE LIBRARY_MESSAGES[] = {VQ_LIBRARY_MESSAGE_LIST(VQ_MESSAGE_ENTRY)};
#undef VQ_MESSAGE_ENTRY
// Taken from the array's size, so a line added to the list needs no other change.
const int LIBRARY_MESSAGE_COUNT =
    static_cast<int>(sizeof LIBRARY_MESSAGES / sizeof LIBRARY_MESSAGES[0]);

namespace {

// The overrides by number; every read and change of texts holds lock.
struct Catalogue {
  MUTEX lock;
  std::map<int, std::string> texts VQ_GUARDED_BY(lock);
};

Catalogue& Overrides() {
  // Made on the first call, which C++ makes once even when several threads race to it, and never
  // deleted, so a lookup made late at process exit never meets a destroyed map.
  static Catalogue* catalogue = new Catalogue;  // process-wide, never destroyed
  return *catalogue;
}

// The conversions of a printf format: flags, width and precision dropped,
// length and conversion kept ("%-5.2ld" gives "ld"). The parts are taken
// in printf's order (flags, width, "." and precision, length): a flag after
// the width ("%8+s") or a second precision is taken as the conversion, so
// such a text never matches a built-in one (vsnprintf's behaviour with it
// is undefined).
std::string Conversions(const char* format) {
  // Worked example: "%-5.2ld of %s%%" gives "ld,s,": the flags, width and precision are skipped,
  // the length and conversion are kept, and "%%" adds nothing.
  std::string out;
  // A width or precision: digits or one '*'.
  auto field = [&out](const char*& p) {
    // A '*' is kept because it takes an argument of its own, so "%*d" matches only another text
    // that also reads its width from the arguments.
    if (*p == '*') {
      out += "*";
      ++p;
      return;
    }
    while (*p >= '0' && *p <= '9') ++p;
  };
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) ++p;
    field(p);
    if (*p == '.') {
      ++p;
      field(p);
    }
    while (*p != 0 && std::strchr("hlLqjzt", *p) != nullptr) out += *p++;
    // A format that ends inside a conversion ("abc%" or "%5") records "?" and stops, so it matches
    // only a built-in text that ends the same way.
    if (*p == 0) {
      out += "?";
      break;
    }
    out += *p;
    // The comma closes each conversion, so two formats that give different sequences of
    // conversions never give the same string.
    out += ',';
  }
  return out;
}

// Whether every width and precision written in the format is at most
// kMaxFieldWidth. Messages are formatted whole, so a wide field costs its
// width in time and memory and no message needs one: a catalogue text with
// "%1851851852s" kept a thread padding for many seconds.
constexpr long kMaxFieldWidth = 511;
// Only runs of digits are read; '.', '*' and the flags are stepped over. Worked example: "%512s"
// passes 511 at its third digit and fails. Returning as soon as a value passes the limit also
// keeps a long run of digits from overflowing value.
bool FieldWidthsWithinLimit(const char* format) {
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    for (; *p != 0 && std::strchr("-+ #0123456789.*", *p) != nullptr; ++p) {
      // A '0' seen here is the zero flag or a leading zero, so a number starts only at 1 to 9;
      // ".05" is read as 5.
      if (*p < '1' || *p > '9') continue;
      long value = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kMaxFieldWidth) return false;
      }
      // Steps back onto the last digit, so the loop's ++p lands on the character after the number.
      --p;
    }
    // A format ending in "%" stops here rather than stepping past its terminator.
    if (*p == 0) break;
  }
  return true;
}

}  // namespace

// A linear search of the constant table; it needs no lock and gives null for a number not in it.
const char* BuiltInMessage(int id) {
  for (int i = 0; i < LIBRARY_MESSAGE_COUNT; ++i)
    if (LIBRARY_MESSAGES[i].id == id) return LIBRARY_MESSAGES[i].text;
  return nullptr;
}

bool SameFormatConversions(const char* a, const char* b) {
  return Conversions(a) == Conversions(b);
}

char* LoadResString(int id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  {
    Catalogue& c = Overrides();
    MUTEX_LOCK guard(c.lock);
    auto it = c.texts.find(id);
    if (it != c.texts.end()) {
      // The copy is made under the lock, because another thread may replace or clear this text
      // once it is released; the raise flag is clear, so a long text is cut to size.
      SafeStrCopy(buffer, it->second.c_str(), size, false);
      return buffer;
    }
  }
  if (const char* text = BuiltInMessage(id)) SafeStrCopy(buffer, text, size, false);
  return buffer;
}

std::string LoadResText(int id) {
  {
    Catalogue& c = Overrides();
    MUTEX_LOCK guard(c.lock);
    auto it = c.texts.find(id);
    // Returned as a copy taken under the lock, so the caller's text stays valid when the catalogue
    // changes later.
    if (it != c.texts.end()) return it->second;
  }
  const char* text = BuiltInMessage(id);
  return text != nullptr ? std::string(text) : std::string();
}

std::string FormatResTextV(int id, va_list args) {
  // An unknown number gives an empty format and so an empty result; the local string keeps c_str()
  // valid while formatting.
  const std::string format = LoadResText(id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format is not a literal, but any catalogue text accepted in its place has exactly the
  // conversions of the built-in text, so the arguments fit either.
  return FormatNarrowTextV(format.c_str(), args);
#pragma GCC diagnostic pop
}

std::string FormatResText(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatResTextV(id, args);
  va_end(args);
  return text;
}

void FormatResStringV(int id, char* destination, int size, va_list args) {
  const std::string text = FormatResTextV(id, args);
  // The raise flag is set, so a text that does not fit destination raises instead of being cut.
  SafeStrCopy(destination, text.c_str(), size, true);
}

void FormatResString(int id, char* destination, int size, ...) {
  va_list args;
  va_start(args, size);
  FormatResStringV(id, destination, size, args);
  va_end(args);
}

// Worked example: for 18532, "Can not write to file: %s", an override "Write failed: %s" is
// accepted, "%d failed" is refused for its conversion and "%600s" is refused for its width.
bool SetLibraryMessageOverride(int id, const char* text) {
  const char* builtIn = BuiltInMessage(id);
  if (builtIn == nullptr || text == nullptr || !SameFormatConversions(builtIn, text) ||
      !FieldWidthsWithinLimit(text))
    return false;
  Catalogue& c = Overrides();
  MUTEX_LOCK guard(c.lock);
  // A second override of the same number replaces the first.
  c.texts[id] = text;
  return true;
}

int LoadLibraryMessageCatalogue(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1;
  int accepted = 0;
  char line[1024];
  // A line longer than 1023 bytes arrives in several pieces; each later piece is tried as a line
  // of its own.
  while (std::fgets(line, sizeof line, file) != nullptr) {
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    char* end = nullptr;
    long id = std::strtol(line, &end, 10);
    // Skips any line that does not begin with a number followed at once by '=' (blank lines,
    // remarks, "12 = x"); strtol does skip leading blanks, so " 12=x" is still read.
    if (end == line || *end != '=') continue;
    // The text is everything after the '='; an empty one is accepted when the built-in text has no
    // conversions.
    if (SetLibraryMessageOverride(static_cast<int>(id), end + 1)) ++accepted;
  }
  std::fclose(file);
  return accepted;
}

// After this, every lookup falls back to the built-in table.
void ClearLibraryMessageOverrides() {
  Catalogue& c = Overrides();
  MUTEX_LOCK guard(c.lock);
  c.texts.clear();
}
