// Fuzz target: the language catalogue ("<number>=<text>" lines) read from a
// file in memory. Checks: every text it leaves in place has exactly the
// conversions of the built-in text of its number, and texts whose
// conversions are all "%s" format safely with strings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "foundation/messages.h"
#include "fuzz/fuzz_files.h"

namespace {

// Whether every conversion of the printf format is "%s" (or "%%").
bool OnlyStringConversions(const char* format) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p != 's' && *p != '%') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE file("orlimo.txt");
  const char* path = file.Write(data, size);
  ClearLibraryMessageOverrides();
  if (LoadLibraryMessageCatalogue(path) < 0) std::abort();  // the file is there
  for (int i = 0; i < LIBRARY_MESSAGE_COUNT; ++i) {
    const LIBRARY_MESSAGE& message = LIBRARY_MESSAGES[i];
    static char text[2048];
    text[0] = '\0';
    LoadResString(message.id, text, sizeof text);
    if (!SameFormatConversions(text, message.text)) std::abort();
    if (OnlyStringConversions(message.text)) {
      char out[512];
      try {
        FormatResString(message.id, out, sizeof out, "first", "second", "third", "fourth", "fifth",
                        "sixth", "seventh", "eighth");
      } catch (const std::exception&) {
        // too long for its buffer: refused
      }
    }
  }
  ClearLibraryMessageOverrides();
  return 0;
}
