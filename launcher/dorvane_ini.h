// Dorvane's reader of its ini file Dorvane.ini: sections of key=value lines,
// read the way Windows' private-profile functions read them (section and key
// names without regard to ASCII case, the first match wins, values trimmed of
// blanks and of one pair of surrounding quotes, lines beginning with ';' are
// comments). Self-contained: the launcher links nothing of the system.
//
// Ownership: a DorvaneIni holds a copy of the file's lines. Threads: any, one
// object per thread.
#pragma once

#include <string>
#include <vector>

namespace dorvane {

class DorvaneIni {
 public:
  // Reads the file; a missing or unreadable file reads as empty (every value
  // then takes its default, as on Windows). Files above 1 MiB read as empty.
  bool Load(const std::string& path);
  // Parses text as the file's contents.
  void Parse(const std::string& text);
  // The value of key in section, or fallback when the file has none.
  std::string Get(const std::string& section, const std::string& key,
                  const std::string& fallback) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};

}  // namespace dorvane
