// Dorvane.ini: a small private-profile reader of the launcher's own.
#include "launcher/dorvane_ini.h"

#include <cstdio>
#include <memory>

#include "platform/ascii.h"

namespace dorvane {

namespace {

// Checked after each appended block, so reading stops as soon as the text passes 1 MiB (1048576
// bytes); a file of exactly 1 MiB still loads.
constexpr long kMaxFileBytes = 1 << 20;

// '\n' is absent on purpose: Parse splits lines at '\n' first, and the '\r' left at the end of a
// CRLF line is then trimmed as a blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// entries_ is cleared first, so a failed Load leaves nothing from an earlier Load or Parse, and
// every Get then returns its fallback.
bool DorvaneIni::Load(const std::string& path) {
  entries_.clear();
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f) return false;
  std::string text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f.get())) > 0) {
    text.append(block, n);
    if (static_cast<long>(text.size()) > kMaxFileBytes) return false;
  }
  if (ferror(f.get())) return false;
  Parse(text);
  return true;
}

void DorvaneIni::Parse(const std::string& text) {
  entries_.clear();
  std::string section;
  bool inSection = false;
  size_t pos = 0;
  // Runs up to pos == text.size(), so a last line without '\n' is still read; a trailing '\n'
  // gives one empty final line, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name, so "[path" names the section
      // "path".
      section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
      continue;
    }
    const size_t eq = line.find('=');
    // Lines before any section header and lines without '=' make no entry, so the test's "novalue"
    // reads as the fallback.
    if (!inSection || eq == std::string::npos) continue;
    std::string value = trim(line.substr(eq + 1));
    // Only one matching pair is removed: "'x'" gives x, while a mixed pair or a lone quote is kept
    // as it is.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    entries_.push_back({section, trim(line.substr(0, eq)), value});
  }
}

std::string DorvaneIni::Get(const std::string& section, const std::string& key,
                            const std::string& fallback) const {
  // A linear search in file order, so when a key repeats in its section the first value wins.
  for (const Entry& e : entries_)
    if (platform::EqualsNoCase(e.section, section) && platform::EqualsNoCase(e.key, key))
      return e.value;
  return fallback;
}

}  // namespace dorvane
