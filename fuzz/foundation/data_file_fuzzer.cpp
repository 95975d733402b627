// Loads arbitrary bytes as an ini data file, looks values up and checks
// that the saved text of what was loaded reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/data_file.h"

namespace {
void Quiet(int, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_DataFileLogSink = Quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CDataFile first;
  first.LoadText(text);
  for (const auto& [name, section] : first.Sections())
    for (const DATAFILE_KEY& key : section.keys) {
      (void)first.GetInt(name, key.key, 0);
      (void)first.GetFloat(name, key.key, 0.0f);
    }
  std::string saved = first.ToText();
  CDataFile second;
  second.LoadText(saved);
  if (second.ToText() != saved) std::abort();
  if (second.CountKeys() != first.CountKeys()) std::abort();
  return 0;
}
