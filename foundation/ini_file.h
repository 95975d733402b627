// Velqor.INI: finding the ini file once per process (INI_LOCATOR,
// g_ProgramIni), reading and writing its sections (INI_SECTION, and
// INI_SECTION_ENV whose "%NAME%" values come from the environment) and the
// number parser of its values (ParseIntOrBool).
//
// Lookup of the unnamed locator (LocateModuleFile with ".INI"): the module's
// own name beside it (Velqor.INI beside libVelqor.so), the same name in the
// system folder ($VELQOR_SYSTEM_DIR, else /etc), then the first file
// matching the first four letters of the name ("Velq*.INI") beside the
// module, then in the system folder. A named locator (LocateIniFile) tries
// the name itself when it is absolute, then the current folder, the system
// folder and the four-letter pattern in both. Names are matched ignoring
// case, as on Windows; when several files match, the first in byte order of
// their names wins. When nothing is found and creation is on, a file holding
// one blank is created at the first candidate.
#pragma once

#include <string>

#include "foundation/locks.h"

class INI_LOCATOR {
 public:
  // Unnamed (the module's ini file), creation on: g_ProgramIni.
  constexpr INI_LOCATOR() noexcept = default;
  // A name of 256 characters or more raises ERROR_RES 18527 with the name.
  INI_LOCATOR(const char* name, int createIfMissing);
  ~INI_LOCATOR();
  INI_LOCATOR(const INI_LOCATOR&) = delete;
  INI_LOCATOR& operator=(const INI_LOCATOR&) = delete;

  // The ini file's path, resolved on the first call only; empty when there
  // is no ini file (for example when it could not be created). Whole at any
  // length. The text stays valid until Reset.
  const char* GetPath();
  // When the lookup found no ini file: "<path> not read (<the system's
  // reason>...)" saying whether an empty one was created there; else empty.
  // Resolves the path first.
  std::string LookupProblem();
  // Forgets the resolved path so that the next GetPath looks again (tests).
  void Reset();

 private:
  // Sets the path and the problem (made on first use).
  void SetResult(const std::string& path, const std::string& problem) VQ_REQUIRES(m_Lock);

  MUTEX m_Lock;  // guards the fields below while resolving
  char m_Name[256] VQ_GUARDED_BY(m_Lock) = {};
  int m_CreateIfMissing VQ_GUARDED_BY(m_Lock) = 1;
  int m_Located VQ_GUARDED_BY(m_Lock) = 0;
  // The path and the problem, of any length (the library's folder may be
  // as long as the system takes); null until the first lookup.
  std::string* m_Path VQ_GUARDED_BY(m_Lock) = nullptr;
  std::string* m_Problem VQ_GUARDED_BY(m_Lock) = nullptr;
};

// The program's ini file (Velqor.INI): constant-initialised and never
// destroyed, so the library's end at process exit still finds its ini file
// whatever the order of the global objects' ends.
extern INI_LOCATOR& g_ProgramIni;

// Write their best candidate (whole, at any length) into result and return
// whether a file (or folder) was found; see the top of this file.
bool LocateModuleFile(const char* extension, std::string* result);
bool LocateIniFile(const char* name, std::string* result);

class INI_SECTION {
 public:
  // The section name as SetSection takes it.
  INI_SECTION(INI_LOCATOR& locator, const char* section);
  virtual ~INI_SECTION() = default;

  // At most 255 characters, else ERROR_RES 18527 with the name.
  void SetSection(const char* name);
  const char* Section() const { return m_Section; }

  // The value of key (or the default) into destination (size bytes). Without
  // an ini file the default is copied with SafeStrCopy, raise flag set.
  virtual void ReadString(const char* key, const char* defaultValue, char* destination, int size);
  // UTF-16 form: through the (virtual) ReadString with room for as many
  // characters as the destination holds; a value of more characters raises
  // ERROR_RES 18527 with the value. Sizes in bytes.
  void ReadStringW(const char* key, const char16_t* defaultValue, char16_t* destination,
                   int sizeBytes);
  // Reads at most 11 characters; an empty value gives the default, any other
  // ParseIntOrBool(value, 10).
  int ReadInt(const char* key, int defaultValue);
  // Without an ini file does nothing; a refused write raises ERROR_RES 18500
  // ("Can not write to profile").
  void WriteString(const char* key, const char* value);

 protected:
  INI_LOCATOR* m_Locator;
  char m_Section[256] = {};
};

class INI_SECTION_ENV : public INI_SECTION {
 public:
  using INI_SECTION::INI_SECTION;
  // As INI_SECTION's; then a value of 3 characters or more of the form
  // "%NAME%" becomes the environment variable NAME when it is set (raise flag
  // set when it does not fit) and stays as read when it is not.
  void ReadString(const char* key, const char* defaultValue, char* destination, int size) override;
};

// Decimal, or hexadecimal when a letter A-F/a-f or one of "$ H h X x" comes
// before the end ("0x1F", "$1F", "1FH" are 31; "abc" is 2748); a '-' before
// that makes it negative. At the first character that is no digit: "true",
// "on", "yes" give 1 and "off", "no" give 0 (from that character on,
// ignoring case), "false" gives 0 (as the whole text). Other non-digits are
// skipped. An empty text gives 0. Arithmetic wraps at 32 bits.
int ParseIntOrBool(const char* text, int base);
