// The profile reader and writer.
#include "foundation/profile_file.h"

#include <cstring>
#include <vector>

#include "foundation/locks.h"
#include "foundation/unicode.h"
#include "platform/ascii.h"
#include "platform/os_errors.h"
#include "platform/safe_files.h"

namespace {

// One read-modify-write at a time within the process.
constinit MUTEX s_ProfileLock;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

enum class LineKind { kBlank, kComment, kSection, kEntry };

struct Line {
  size_t start = 0;  // first byte
  size_t end = 0;    // end of the text, before the line break
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::kBlank;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // entry value, trimmed (quotes still on)
  bool hasValue = false;
};

// Splits the text into lines; CR LF, LF and a lone CR all end a line.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  // A UTF-8 byte order mark is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos < text.size()) {
    Line line;
    line.start = pos;
    size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    line.end = end;
    size_t next = end;
    if (next < text.size()) {
      if (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ++next;
      ++next;
    }
    line.next = next;

    std::string_view body = Trim(text.substr(pos, end - pos));
    if (body.empty()) {
      line.kind = LineKind::kBlank;
    } else if (body.front() == ';') {
      line.kind = LineKind::kComment;
    } else if (body.front() == '[') {
      line.kind = LineKind::kSection;
      std::string_view inner = body.substr(1);
      size_t close = inner.find(']');
      line.name = Trim(close == std::string_view::npos ? inner : inner.substr(0, close));
    } else {
      line.kind = LineKind::kEntry;
      size_t equals = body.find('=');
      if (equals == std::string_view::npos) {
        line.name = body;
      } else {
        line.name = Trim(body.substr(0, equals));
        line.value = Trim(body.substr(equals + 1));
        line.hasValue = true;
      }
    }
    lines.push_back(line);
    pos = next;
  }
  return lines;
}

// Index range [first, last) of the lines of the first section of that name
// (first is the header); false when there is none.
bool FindSection(const std::vector<Line>& lines, std::string_view section, size_t* first,
                 size_t* last) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !platform::EqualsNoCase(lines[i].name, section))
      continue;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != LineKind::kSection) ++j;
    *first = i;
    *last = j;
    return true;
  }
  return false;
}

// Index of the first entry of the key in the section's lines, or npos.
size_t FindEntry(const std::vector<Line>& lines, size_t first, size_t last, std::string_view key) {
  for (size_t i = first + 1; i < last; ++i)
    if (lines[i].kind == LineKind::kEntry && platform::EqualsNoCase(lines[i].name, key)) return i;
  return std::string_view::npos;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// What a write may carry: nothing that would start a new line, and names
// that read back as the same name.
bool Acceptable(std::string_view section, const char* key, const char* value) {
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos) return false;
  if (Trim(section).empty()) return false;
  if (key != nullptr) {
    std::string_view k = Trim(key);
    if (HasLineBreak(k) || k.find('=') != std::string_view::npos || k.empty() || k.front() == '[' ||
        k.front() == ';')
      return false;
  }
  return value == nullptr || !HasLineBreak(value);
}

// Copies text into destination (size bytes), cut on whole characters.
int CopyOut(std::string_view text, char* destination, int size) {
  if (destination == nullptr || size <= 0) return 0;
  size_t cut = Utf8CutPoint(text.data(), text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(destination, text.data(), cut);
  destination[cut] = '\0';
  return static_cast<int>(cut);
}

}  // namespace

bool ProfileFindValue(std::string_view contents, const char* section, const char* key,
                      std::string* value) {
  if (section == nullptr || key == nullptr) return false;
  std::vector<Line> lines = SplitLines(contents);
  size_t first = 0, last = 0;
  if (!FindSection(lines, Trim(section), &first, &last)) return false;
  size_t entry = FindEntry(lines, first, last, Trim(key));
  if (entry == std::string_view::npos || !lines[entry].hasValue) return false;
  std::string_view found = StripQuotes(lines[entry].value);
  value->assign(found.data(), found.size());
  return true;
}

bool ProfileApplyWrite(std::string* contents, const char* section, const char* key,
                       const char* value) {
  if (section == nullptr || !Acceptable(section, key, value)) return false;
  std::string_view wantedSection = Trim(section);
  std::vector<Line> lines = SplitLines(*contents);
  size_t first = 0, last = 0;
  bool hasSection = FindSection(lines, wantedSection, &first, &last);

  if (key == nullptr) {  // delete the section
    if (!hasSection) return true;
    size_t from = lines[first].start;
    size_t to = last < lines.size() ? lines[last].start : contents->size();
    contents->erase(from, to - from);
    return true;
  }
  std::string_view wantedKey = Trim(key);
  size_t entry = hasSection ? FindEntry(lines, first, last, wantedKey) : std::string_view::npos;

  if (value == nullptr) {  // delete the key
    if (entry == std::string_view::npos) return true;
    contents->erase(lines[entry].start, lines[entry].next - lines[entry].start);
    return true;
  }
  if (entry != std::string_view::npos) {
    // Same line, same line break; the key keeps the file's spelling.
    std::string replacement(lines[entry].name);
    replacement += '=';
    replacement += value;
    contents->replace(lines[entry].start, lines[entry].end - lines[entry].start, replacement);
    return true;
  }
  std::string newEntry(wantedKey);
  newEntry += '=';
  newEntry += value;
  newEntry += "\r\n";
  if (hasSection) {
    // After the section's last line that is not blank.
    size_t after = first;
    for (size_t i = first + 1; i < last; ++i)
      if (lines[i].kind != LineKind::kBlank) after = i;
    const Line& line = lines[after];
    if (line.next == line.end) {  // the file's last line has no line break
      contents->insert(line.end, "\r\n" + newEntry);
    } else {
      contents->insert(line.next, newEntry);
    }
    return true;
  }
  if (!contents->empty() && contents->back() != '\n' && contents->back() != '\r')
    contents->append("\r\n");
  contents->append("[");
  contents->append(wantedSection);
  contents->append("]\r\n");
  contents->append(newEntry);
  return true;
}

int ReadProfileString(const char* section, const char* key, const char* defaultValue,
                      char* destination, int size, const char* path) {
  std::string value;
  bool found = false;
  if (path != nullptr && section != nullptr && key != nullptr) {
    std::string contents;
    MUTEX_LOCK lock(s_ProfileLock);
    if (platform::ReadWholeFile(path, kMaxProfileFileSize, &contents) ==
        platform::ReadResult::kRead)
      found = ProfileFindValue(contents, section, key, &value);
  }
  if (found) return CopyOut(value, destination, size);
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return CopyOut(fallback, destination, size);
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* path) {
  if (path == nullptr || path[0] == '\0' || section == nullptr) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  MUTEX_LOCK lock(s_ProfileLock);
  std::string contents;
  platform::ReadResult read = platform::ReadWholeFile(path, kMaxProfileFileSize, &contents);
  if (read == platform::ReadResult::kTooLarge) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  if (read == platform::ReadResult::kFailed) return false;
  if (!ProfileApplyWrite(&contents, section, key, value)) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  return platform::ReplaceFileContents(path, contents.data(), contents.size());
}
