// CDataFile: an ini-style text file held in memory, with named sections of
// key/value pairs, each section and key with an optional comment. Files are
// loaded whole and saved whole (and saved by the destructor when changed).
// Keys are found ignoring case; sections by their exact name. Keys that
// stand before any section header belong to the default section (map key
// "empty", name empty), which is saved first and without a header.
//
// Saves write a temporary file in the same folder and rename it over the
// file, so a failed save leaves the old file whole. Line breaks in keys,
// values and section names are stored (and looked up) as blanks, so a value
// never adds lines to the file.
// Conditions are reported as tagged messages (DataFileLog) and false
// results; nothing raises. Not locked: one thread at a time.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Character sets of the format.
inline constexpr std::string_view g_DataFileCommentChars = ";#";  // ';' marks new comments
inline constexpr std::string_view g_DataFileDelimiters = "=:";    // '=' is written
inline constexpr std::string_view g_DataFileWhiteSpace = " \t\n\r";
inline constexpr std::string_view g_DataFileTrimChars = " \t\n\r=:";

// Message levels of DataFileLog.
enum DATAFILE_LOG_LEVEL : int {
  DATAFILE_DEBUG = 0,
  DATAFILE_INFO = 1,
  DATAFILE_WARN = 2,
  DATAFILE_ERROR = 3,
  DATAFILE_FATAL = 4,
  DATAFILE_CRITICAL = 5,
};

struct DATAFILE_KEY {
  std::string key;
  std::string value;
  std::string comment;
};

struct DATAFILE_SECTION {
  std::string name;
  std::string comment;
  std::vector<DATAFILE_KEY> keys;
};

class CDataFile {
 public:
  // Flag values.
  static constexpr int AUTOCREATE_SECTIONS = 2;  // SetValue creates a missing section
  static constexpr int AUTOCREATE_KEYS = 4;      // SetKeyValue appends a missing key
  // Map key of the default section.
  static constexpr const char* DEFAULT_SECTION = "empty";

  // Flags 6, no file name, the default section.
  CDataFile();
  // The same, then Load(fileName).
  explicit CDataFile(const std::string& fileName);
  // Saves when changed; never throws.
  virtual ~CDataFile();
  CDataFile(const CDataFile&) = delete;
  CDataFile& operator=(const CDataFile&) = delete;

  // Sets the file name and reads the file into the sections (merging with
  // what is held). A missing file: "[CDataFile::Load] Unable to open file
  // <name>: <the system's reason>" and false; the file name stays for a
  // later Save. A file
  // that exists but cannot be read whole also gives false, and Save then
  // refuses to replace it. Lines may have any length.
  bool Load(const std::string& fileName);
  // Writes every section (see the file comment). False with a logged reason
  // when there is nothing to save, no file name, or the file cannot be
  // written.
  bool Save();
  // Reads text as the contents of a file (Load's work after reading it).
  void LoadText(std::string_view text);
  // The whole file text as Save writes it.
  std::string ToText() const;
  // Empties the file name and all sections (the default one too) and clears
  // the changed flag.
  void Clear();

  // A missing section or key gives the default.
  std::string GetValue(const std::string& section, const std::string& key,
                       const std::string& defaultValue = "") const;
  // The value read as atoi / atof do (leading blanks, then a number; 0 when
  // there is none), independent of the process locale.
  int GetInt(const std::string& section, const std::string& key, int defaultValue = 0) const;
  float GetFloat(const std::string& section, const std::string& key,
                 float defaultValue = 0.0f) const;

  // A missing section is created (empty comment) when AUTOCREATE_SECTIONS is
  // set, else false; then SetKeyValue.
  bool SetValue(const std::string& key, const std::string& value, const std::string& comment,
                const std::string& section);
  // The value as "%d".
  bool SetInt(const std::string& key, int value, const std::string& comment,
              const std::string& section);
  // The value as "%f" (always with a '.').
  bool SetFloat(const std::string& key, float value, const std::string& comment,
                const std::string& section);
  // No section: false. A key found (ignoring case) takes value and comment;
  // a missing key is appended when the value is not empty and
  // AUTOCREATE_KEYS is set; otherwise false.
  bool SetKeyValue(const std::string& key, const std::string& value, const std::string& comment,
                   const std::string& section);

  // The section of that name; an existing one is returned as it is (with
  // the message "Section <name> allready exists"), a new one marks the file
  // changed.
  DATAFILE_SECTION* CreateSection(const std::string& name, const std::string& comment);
  DATAFILE_SECTION* FindSection(const std::string& name);
  const DATAFILE_SECTION* FindSection(const std::string& name) const;
  // The first key of that name, ignoring case, or null.
  static DATAFILE_KEY* FindKey(DATAFILE_SECTION* section, const std::string& key);
  static const DATAFILE_KEY* FindKey(const DATAFILE_SECTION* section, const std::string& key);
  int CountKeys() const;
  int CountSections() const { return static_cast<int>(m_Sections.size()); }

  // The comment trimmed; unless empty, every line that does not begin with
  // a comment character gets "; " in front.
  static std::string FormatComment(const std::string& comment);

  int Flags() const { return m_Flags; }
  void SetFlags(int flags) { m_Flags = flags; }
  const std::string& FileName() const { return m_FileName; }
  void SetFileName(const std::string& name) { m_FileName = name; }
  bool IsDirty() const { return m_Dirty; }
  const std::map<std::string, DATAFILE_SECTION>& Sections() const { return m_Sections; }

 private:
  void AddDefaultSection();
  bool SetKeyValueIn(DATAFILE_SECTION* section, const std::string& key, const std::string& value,
                     const std::string& comment);

  int m_Flags = AUTOCREATE_SECTIONS | AUTOCREATE_KEYS;
  std::map<std::string, DATAFILE_SECTION> m_Sections;  // by name, byte order
  std::string m_FileName;
  bool m_Dirty = false;
  // Set when the named file exists but could not be read whole: saving
  // would replace data that was never loaded.
  bool m_SaveBlocked = false;
};

// Removes characters of the trim set at the start and at the end.
void DataFileTrim(std::string& text);
// Splits at the first delimiter: returns the trimmed text before it and
// leaves the text after it (not trimmed) in line; without a delimiter the
// whole line is the key and the line becomes empty.
std::string DataFileSplitKey(std::string& line);
// Formats the whole text, adds "\n" unless the text ends with CR or
// LF, writes it to the stream; returns the length written.
int DataFilePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats the whole text, adds "\n" unless the text ends with CR or
// LF, puts the level's tag in front ("<debug> " ... "<critical> ") and hands
// the text to the sink (standard output when none is set).
void DataFileLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receiver of DataFileLog's tagged texts (null: standard output). Set once
// at start-up (or by tests) before other threads use CDataFile.
using DataFileLogSink = void (*)(int level, const char* text);
extern DataFileLogSink g_DataFileLogSink;
