// Feeds arbitrary ini texts to the profile reader and writer. The input's
// first three lines are a section, a key and a value; the rest is the file.
// Checks: an accepted write reads back as written (trimmed, quotes off) and
// adds at most three line breaks (a line end, a header and the entry).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/profile_file.h"

namespace {

std::string_view NextLine(std::string_view* rest) {
  size_t end = rest->find('\n');
  std::string_view line = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return line;
}

size_t LineBreaks(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++n;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ++n;
  }
  return n;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string section(NextLine(&rest));
  std::string key(NextLine(&rest));
  std::string value(NextLine(&rest));
  // Names and values are C strings.
  if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return 0;
  std::string contents(rest);

  std::string found;
  ProfileFindValue(contents, section.c_str(), key.c_str(), &found);

  std::string edited = contents;
  if (ProfileApplyWrite(&edited, section.c_str(), key.c_str(), value.c_str())) {
    if (LineBreaks(edited) > LineBreaks(contents) + 3) std::abort();
    std::string back;
    if (!ProfileFindValue(edited, section.c_str(), key.c_str(), &back)) std::abort();
    std::string_view expected = Trim(value);
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
        expected.back() == expected.front())
      expected = expected.substr(1, expected.size() - 2);
    if (back != expected) std::abort();
    // Deletions only ever remove lines.
    std::string removed = edited;
    if (!ProfileApplyWrite(&removed, section.c_str(), key.c_str(), nullptr)) std::abort();
    if (LineBreaks(removed) > LineBreaks(edited)) std::abort();
    if (!ProfileApplyWrite(&removed, section.c_str(), nullptr, nullptr)) std::abort();
    if (LineBreaks(removed) > LineBreaks(edited)) std::abort();
  } else if (edited != contents) {
    std::abort();  // a refused write changes nothing
  }
  return 0;
}
