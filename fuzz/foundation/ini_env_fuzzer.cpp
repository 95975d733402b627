// Fuzz target: values of an ini file read with "%NAME%" replaced from the
// environment (INI_SECTION_ENV), narrow, as UTF-16 and as numbers. The
// input's first two lines are the section and the key, the rest is the ini
// file (in memory). Checks: every value stays terminated inside its buffer;
// a value too long for its buffer is refused with an exception.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/ini_file.h"
#include "fuzz/fuzz_files.h"

namespace {

std::string_view NextLine(std::string_view* rest) {
  size_t end = rest->find('\n');
  std::string_view line = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return line;
}

void ReadAll(INI_SECTION_ENV& reader, const char* key) {
  for (int bytes : {8, 64, 256}) {
    char value[256];
    std::memset(value, 'x', sizeof value);
    try {
      reader.ReadString(key, "%VQ_FUZZ_SHORT%", value, bytes);
      if (std::memchr(value, '\0', static_cast<size_t>(bytes)) == nullptr) std::abort();
    } catch (const std::exception&) {
      // does not fit: refused
    }
  }
  try {
    char16_t wide[128];
    reader.ReadStringW(key, u"%VQ_FUZZ_UTF8%", wide, sizeof wide);
    bool terminated = false;
    for (char16_t c : wide) terminated = terminated || c == u'\0';
    if (!terminated) std::abort();
  } catch (const std::exception&) {
  }
  try {
    reader.ReadInt(key, -1);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Names the seeds use: short, empty, long, above ASCII, one that holds a
  // name itself.
  setenv("VQ_FUZZ_SHORT", "/srv/velqor", 1);
  setenv("VQ_FUZZ_EMPTY", "", 1);
  setenv("VQ_FUZZ_LONG", std::string(300, 'l').c_str(), 1);
  setenv("VQ_FUZZ_UTF8", "Pr\xC3\xA9vue \xF0\x9F\x98\x80 \xE2\x82\xAC", 1);
  setenv("VQ_FUZZ_NESTED", "%VQ_FUZZ_SHORT%", 1);
  setenv("VQ_FUZZ_NUMBER", "0x1F", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE file("Velqor.INI");
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string section(NextLine(&rest));
  std::string key(NextLine(&rest));
  if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) return 0;
  const char* path = file.Write(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());

  INI_LOCATOR locator(path, 0);
  try {
    INI_SECTION_ENV reader(locator, section.c_str());
    ReadAll(reader, key.c_str());
  } catch (const std::exception&) {
    // a section name of 256 characters or more is refused
  }
  return 0;
}
