// In-memory ini files.
#include "foundation/data_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

#include "foundation/wide_format.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/temp_files.h"

// Starts null, so DataFileLog prints to standard output until a sink is installed.
DataFileLogSink g_DataFileLogSink = nullptr;

namespace {

// Indexed by level in the order of DATAFILE_LOG_LEVEL (0 to 5). DataFileLog checks the range
// before indexing, so any other level gets no tag.
constexpr const char* kLevelTags[] = {"<debug> ", "<info> ",  "<warn> ",
                                      "<error> ", "<fatal> ", "<critical> "};

// LoadText tests the first character of a trimmed line. FormatComment tests the first non-blank
// character, so both ';' and '#' lines count as comments.
bool IsCommentChar(char c) { return g_DataFileCommentChars.find(c) != std::string_view::npos; }

// A lone CR also counts, so text already ending in "\r" gets no extra "\n".
bool EndsWithLineEnd(const std::string& text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// Formats the whole text and ends it with a line end unless it has one.
std::string FormatLine(const char* format, va_list args) {
  std::string text = FormatNarrowTextV(format, args);
  if (!EndsWithLineEnd(text)) text += '\n';
  return text;
}

// A key, value or section name is kept as one line (line breaks become
// blanks), so what is held is what a save writes and a load reads back.
std::string OneLine(const std::string& text) {
  // Maps each CR or LF to one blank, so "a\r\nb" becomes "a  b". The text never gets shorter.
  std::string s = text;
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The characters isspace accepts in the C locale, tested directly so the process locale has no
// effect.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi: leading white space, an optional sign, digits; clamped to the int
// range; 0 when there is no number.
int ParseIntLikeAtoi(const std::string& text) {
  // Example: " -12x" skips the blank, reads the sign, stops at 'x' and gives -12. Digits stop
  // being read once the value passes INT_MAX + 1, so the long long cannot overflow. "-2147483648"
  // negates to exactly INT_MIN, and "99999999999" clamps to INT_MAX.
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// atof in the C locale: leading white space, an optional sign, then the
// longest decimal number (or inf / nan); 0 when there is none.
double ParseDoubleLikeAtof(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // from_chars takes no sign of its own here: a second sign is no number.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double value = 0.0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // On out_of_range, end still marks the end of the matched number, so the scans below see only
  // its own characters.
  if (ec == std::errc::result_out_of_range) {
    // Overflow when the number has a non-zero integral digit and no negative
    // exponent, or a positive exponent; underflow otherwise.
    bool big = false;
    for (const char* p = first; p < end && *p != '.' && *p != 'e' && *p != 'E'; ++p)
      if (*p >= '1' && *p <= '9') big = true;
    for (const char* p = first; p < end; ++p) {
      if (*p == 'e' || *p == 'E') {
        big = p + 1 < end && p[1] != '-';
        break;
      }
    }
    value = big ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

// Doubles beyond the float range become an infinity of the same sign, and NaN stays NaN.
// Everything else narrows as usual.
float DoubleToFloat(double value) {
  if (std::isnan(value)) return NAN;
  if (value > 3.402823466e38) return INFINITY;
  if (value < -3.402823466e38) return -INFINITY;
  return static_cast<float>(value);
}

}  // namespace

// The end is cut first, so the find_first_not_of below always finds a character. Text made only of
// trim characters becomes empty. Because '=' and ':' are in the set, "k=" trims to "k".
void DataFileTrim(std::string& text) {
  size_t end = text.find_last_not_of(g_DataFileTrimChars);
  if (end == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(end + 1);
  text.erase(0, text.find_first_not_of(g_DataFileTrimChars));
}

// Example: "a = b" gives key "a" and leaves " b" in line; that leading blank stays in the stored
// value. "a=b=c" gives "a" and "b=c".
std::string DataFileSplitKey(std::string& line) {
  size_t at = line.find_first_of(g_DataFileDelimiters);
  std::string key;
  if (at == std::string::npos) {
    key.swap(line);
  } else {
    key = line.substr(0, at);
    line.erase(0, at + 1);
  }
  DataFileTrim(key);
  return key;
}

// The arguments are consumed once while formatting. A null stream still formats but returns 0.
// Otherwise the result is the byte count fwrite reports.
int DataFilePrintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLine(format, args);
  va_end(args);
  if (stream == nullptr) return 0;
  return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stream));
}

void DataFileLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The tag is inserted after formatting, so a '%' inside a tag could never be read as a format
  // directive.
  std::string text = FormatLine(format, args);
  va_end(args);
  const char* tag = level >= 0 && level <= DATAFILE_CRITICAL ? kLevelTags[level] : "";
  text.insert(0, tag);
  if (g_DataFileLogSink != nullptr) {
    g_DataFileLogSink(level, text.c_str());
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// Every object starts with the default section, so LoadText and SetKeyValue calls naming it need
// no create step.
CDataFile::CDataFile() { AddDefaultSection(); }

// Delegates so the default section exists before Load. A failed Load still leaves a usable object
// with the file name set.
CDataFile::CDataFile(const std::string& fileName) : CDataFile() { Load(fileName); }

CDataFile::~CDataFile() {
  // Only a changed object is saved. A failed Save just logs and returns false.
  if (!m_Dirty) return;
  try {
    Save();
  } catch (...) {
    // A destructor must not throw; Save reports its own failures.
  }
}

void CDataFile::AddDefaultSection() {
  // operator[] creates the section with an empty name and comment and does not mark the file
  // changed.
  if (m_Sections.find(DEFAULT_SECTION) == m_Sections.end()) m_Sections[DEFAULT_SECTION];
}

// The default section goes too. With no sections at all, Save reports "Nothing to save" until
// something is added or LoadText re-creates it.
void CDataFile::Clear() {
  m_FileName.clear();
  m_Sections.clear();
  m_Dirty = false;
  m_SaveBlocked = false;
}

bool CDataFile::Load(const std::string& fileName) {
  m_FileName = fileName;
  // Reset first, so a new Load decides afresh whether this file may be replaced.
  m_SaveBlocked = false;
  std::string text;
  FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    // Read before DataFileLog, whose own calls may change errno.
    const int error = errno;
    // A file that is there but cannot be opened must not be replaced later.
    if (error != ENOENT && error != ENOTDIR) m_SaveBlocked = true;
    DataFileLog(DATAFILE_INFO, "[CDataFile::Load] Unable to open file %s: %s", fileName.c_str(),
                std::strerror(error));
    return false;
  }
  bool readFailed = false;
  int readError = 0;
  try {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread returns 0 both at end of file and on error, so only ferror tells them apart.
    readFailed = std::ferror(file) != 0;
    if (readFailed) readError = errno;
  } catch (const std::bad_alloc&) {
    readFailed = true;
    readError = ENOMEM;
  }
  std::fclose(file);
  if (readFailed) {
    m_SaveBlocked = true;
    DataFileLog(DATAFILE_ERROR, "[CDataFile::Load] Unable to read file %s: %s", fileName.c_str(),
                std::strerror(readError));
    return false;
  }
  try {
    // Merges into the sections already held; Load never clears them. If memory runs out partway
    // through, the partial content stays and saving is blocked.
    LoadText(text);
  } catch (const std::bad_alloc&) {
    m_SaveBlocked = true;
    DataFileLog(DATAFILE_ERROR, "[CDataFile::Load] Unable to read file.");
    return false;
  }
  return true;
}

void CDataFile::LoadText(std::string_view text) {
  int savedFlags = m_Flags;
  // Both flags are forced on so every section and key in the text is taken whatever the caller
  // set. Only those two bits are restored afterwards.
  m_Flags |= AUTOCREATE_SECTIONS | AUTOCREATE_KEYS;
  AddDefaultSection();
  // Pointers into a std::map stay valid across later insertions, so current survives CreateSection
  // calls.
  DATAFILE_SECTION* current = &m_Sections[DEFAULT_SECTION];
  std::string comment;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may have no '\n'. A CR before each '\n' is removed by the trim below.
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    DataFileTrim(line);
    if (line.empty()) continue;
    if (IsCommentChar(line[0])) {
      // Consecutive comment lines join with "\n" and attach to the next section or key that is
      // stored. Comments after the last item are dropped.
      if (!comment.empty()) comment += '\n';
      comment += line;
    } else if (line[0] == '[') {
      line.erase(0, 1);
      // Only the last ']' is removed: "[a]b" names section "ab". A repeated header returns the
      // existing section, whose keys then merge and whose comment is kept.
      size_t close = line.rfind(']');
      if (close != std::string::npos) line.erase(close, 1);
      current = CreateSection(line, comment);
      comment.clear();
    } else {
      std::string key = DataFileSplitKey(line);
      // "k=" trims to "k" and leaves no value, so the line is skipped. Its pending comment then
      // carries on to the next item. A repeated key overwrites the earlier value, so the last one
      // wins.
      if (!key.empty() && !line.empty()) {
        SetKeyValueIn(current, key, line, comment);
        comment.clear();
      }
    }
  }
  m_Flags = (m_Flags & ~(AUTOCREATE_SECTIONS | AUTOCREATE_KEYS)) |
            (savedFlags & (AUTOCREATE_SECTIONS | AUTOCREATE_KEYS));
  // Clean after loading even though the sections were built through the changing setters.
  m_Dirty = false;
}

std::string CDataFile::ToText() const {
  std::string out;
  // Example: section "s" with a=1 and no comments writes "\n[s]\na=1\n". A key comment is framed
  // by "\n" before and after, giving a blank line, the comment, then the key.
  auto writeSection = [&out](const std::string& mapKey, const DATAFILE_SECTION& section) {
    bool wroteComment = false;
    if (!section.comment.empty()) {
      std::string line = "\n" + FormatComment(section.comment);
      if (!EndsWithLineEnd(line)) line += '\n';
      out += line;
      wroteComment = true;
    }
    // Only the default section goes without a header: keys of any other
    // section would be read back into the section before them.
    if (!section.name.empty() || mapKey != DEFAULT_SECTION) {
      if (!wroteComment) out += '\n';
      out += '[' + section.name + "]\n";
    }
    for (const DATAFILE_KEY& key : section.keys) {
      // Keys set to an empty value through SetKeyValue are skipped here, so they vanish from the
      // saved file.
      if (key.key.empty() || key.value.empty()) continue;
      const char* lineEnd = key.comment.empty() ? "" : "\n";
      out += lineEnd;
      out += FormatComment(key.comment);
      out += lineEnd;
      out += key.key;
      out += g_DataFileDelimiters[0];
      out += key.value;
      out += '\n';
    }
  };
  // The default section comes first so that its keys stand before any header.
  auto defaultSection = m_Sections.find(DEFAULT_SECTION);
  if (defaultSection != m_Sections.end())
    writeSection(defaultSection->first, defaultSection->second);
  // Other sections follow in the map's byte order of names, not load order. Keys keep insertion
  // order.
  for (const auto& [mapKey, section] : m_Sections)
    if (mapKey != DEFAULT_SECTION) writeSection(mapKey, section);
  return out;
}

bool CDataFile::Save() {
  // Only an object with no sections at all stops here. A lone empty default section writes an
  // empty file.
  if (CountKeys() == 0 && m_Sections.empty()) {
    DataFileLog(DATAFILE_INFO, "[CDataFile::Save] Nothing to save.");
    return false;
  }
  if (m_FileName.empty()) {
    DataFileLog(DATAFILE_ERROR, "[CDataFile::Save] No filename has been set.");
    return false;
  }
  bool saved = false;
  std::string tempPath;
  platform::FileHandle file = platform::kInvalidFile;
  try {
    if (!m_SaveBlocked) {
      std::string text = ToText();
      // The text is built before the temporary file is created, so running out of memory there
      // leaves no file behind.
      file = platform::CreateFileBeside(m_FileName.c_str(), &tempPath);
      if (file != platform::kInvalidFile) {
        bool written = platform::WriteFile(file, text.data(), text.size()) ==
                       static_cast<int64_t>(text.size());
        written = written && platform::FlushFile(file);
        // The handle is cleared right after closing so the check below cannot close it twice. It
        // only closes a handle left open by an exception.
        bool closed = platform::CloseFile(file);
        file = platform::kInvalidFile;
        // The rename happens only after a full write, flush and close; otherwise the temporary
        // file is deleted below and the target stays as it was.
        saved = written && closed && platform::RenamePath(tempPath.c_str(), m_FileName.c_str());
        if (saved) platform::SyncFolderOf(m_FileName.c_str());
      }
    }
  } catch (const std::bad_alloc&) {
    saved = false;
  }
  if (file != platform::kInvalidFile) platform::CloseFile(file);
  // A blocked save lands here too, so the object stays dirty and the destructor will try again and
  // fail again.
  if (!saved) {
    if (!tempPath.empty()) platform::DeleteFile(tempPath.c_str());
    DataFileLog(DATAFILE_ERROR, "[CDataFile::Save] Unable to save file.");
    return false;
  }
  m_Dirty = false;
  return true;
}

std::string CDataFile::GetValue(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  const DATAFILE_KEY* found = FindKey(FindSection(section), key);
  // A missing section gives a null section, which FindKey turns into null, so the default is
  // returned.
  return found != nullptr ? found->value : defaultValue;
}

int CDataFile::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  const DATAFILE_KEY* found = FindKey(FindSection(section), key);
  // A key that is present but not numeric gives 0, not the default: "12abc" gives 12, "abc" gives
  // 0.
  return found != nullptr ? ParseIntLikeAtoi(found->value) : defaultValue;
}

float CDataFile::GetFloat(const std::string& section, const std::string& key,
                          float defaultValue) const {
  const DATAFILE_KEY* found = FindKey(FindSection(section), key);
  // Example: "1e50" overflows float and reads as infinity.
  return found != nullptr ? DoubleToFloat(ParseDoubleLikeAtof(found->value)) : defaultValue;
}

bool CDataFile::SetValue(const std::string& key, const std::string& value,
                         const std::string& comment, const std::string& section) {
  if (FindSection(section) == nullptr) {
    if ((m_Flags & AUTOCREATE_SECTIONS) == 0) return false;
    CreateSection(section, "");
  }
  return SetKeyValue(key, value, comment, section);
}

bool CDataFile::SetInt(const std::string& key, int value, const std::string& comment,
                       const std::string& section) {
  // 16 bytes hold the longest int text, "-2147483648" (11 characters). to_chars writes no
  // terminator, so the string is built from the range.
  char text[16];
  auto result = std::to_chars(text, text + sizeof text, value);
  return SetValue(key, std::string(text, result.ptr), comment, section);
}

bool CDataFile::SetFloat(const std::string& key, float value, const std::string& comment,
                         const std::string& section) {
  // "%f" in 64 characters, with '.' whatever the process locale.
  char text[64];
  // Precision 6 in fixed form matches "%f": 1.5f gives "1.500000". FLT_MAX needs 46 characters
  // plus a sign, which fits in 64.
  auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                              std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return false;
  return SetValue(key, std::string(text, result.ptr), comment, section);
}

bool CDataFile::SetKeyValue(const std::string& key, const std::string& value,
                            const std::string& comment, const std::string& section) {
  return SetKeyValueIn(FindSection(section), key, value, comment);
}

bool CDataFile::SetKeyValueIn(DATAFILE_SECTION* section, const std::string& key,
                              const std::string& value, const std::string& comment) {
  if (section == nullptr) return false;
  // An existing key is overwritten even with an empty value or comment, and it keeps its original
  // spelling of the name. The file is marked changed even if nothing differs.
  if (DATAFILE_KEY* found = FindKey(section, key)) {
    found->value = OneLine(value);
    found->comment = comment;
    m_Dirty = true;
    return true;
  }
  if (value.empty() || (m_Flags & AUTOCREATE_KEYS) == 0) return false;
  section->keys.push_back(DATAFILE_KEY{OneLine(key), OneLine(value), comment});
  m_Dirty = true;
  return true;
}

DATAFILE_SECTION* CDataFile::CreateSection(const std::string& name, const std::string& comment) {
  std::string stored = OneLine(name);
  // The name "empty" finds the default section, so "[empty]" keys merge into the headerless
  // default section.
  if (DATAFILE_SECTION* existing = FindSection(stored)) {
    DataFileLog(DATAFILE_INFO, "[CDataFile::CreateSection] Section <%s> allready exists. Aborting.",
                stored.c_str());
    return existing;
  }
  DATAFILE_SECTION& section = m_Sections[stored];
  section.name = stored;
  section.comment = comment;
  m_Dirty = true;
  return &section;
}

DATAFILE_SECTION* CDataFile::FindSection(const std::string& name) {
  // The name is looked up in its stored one-line form, and case matters.
  auto it = m_Sections.find(OneLine(name));
  return it != m_Sections.end() ? &it->second : nullptr;
}

const DATAFILE_SECTION* CDataFile::FindSection(const std::string& name) const {
  auto it = m_Sections.find(OneLine(name));
  return it != m_Sections.end() ? &it->second : nullptr;
}

DATAFILE_KEY* CDataFile::FindKey(DATAFILE_SECTION* section, const std::string& key) {
  if (section == nullptr) return nullptr;
  std::string wanted = OneLine(key);
  // A linear scan, so the first key in insertion order wins when two names differ only in case.
  for (DATAFILE_KEY& k : section->keys)
    if (platform::EqualsNoCase(k.key, wanted)) return &k;
  return nullptr;
}

const DATAFILE_KEY* CDataFile::FindKey(const DATAFILE_SECTION* section, const std::string& key) {
  // Reuses the mutable overload, which changes nothing.
  return FindKey(const_cast<DATAFILE_SECTION*>(section), key);
}

int CDataFile::CountKeys() const {
  size_t count = 0;
  for (const auto& entry : m_Sections) count += entry.second.keys.size();
  // Clamped so the count cannot wrap when converted to int.
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

std::string CDataFile::FormatComment(const std::string& comment) {
  std::string text = comment;
  DataFileTrim(text);
  if (text.empty()) return text;
  // Every line must read back as a comment: one without a mark gets "; ".
  std::string out;
  size_t start = 0;
  // The text is trimmed and non-empty, so it never ends in '\n' and the loop ends after its last
  // line. Example: "a\n#b" gives "; a\n#b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(g_DataFileWhiteSpace);
    // Lines with no visible character get no mark and read back as blank lines, which LoadText
    // skips.
    if (first != std::string::npos && !IsCommentChar(line[first])) line.insert(0, "; ");
    if (start > 0) out += '\n';
    out += line;
    start = end + 1;
  }
  return out;
}
