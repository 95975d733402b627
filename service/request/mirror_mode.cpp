// Finding the TIFF mirror mode.
#include "service/request/mirror_mode.h"

#include <atomic>
#include <cstring>

#include "foundation/file_system.h"
#include "foundation/ini_file.h"
#include "foundation/log_file.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"
#include "platform/system_info.h"

namespace {

// The mode found so far; -1 until one was found.
std::atomic<int> g_MirrorMode{-1};

// Removes blanks and tabs at both ends, in place.
void TrimBlanksAndTabs(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = 0;
  size_t start = 0;
  while (text[start] == ' ' || text[start] == '\t') ++start;
  if (start > 0) std::memmove(text, text + start, length - start + 1);
}

// The values that switch a mirror setting on (the line is upper-cased).
bool IsOn(const char* value) {
  return std::strcmp(value, "ON") == 0 || std::strcmp(value, "TRUE") == 0 ||
         std::strcmp(value, "1") == 0;
}

// The default user file: HOMEDRIVE + HOMEPATH when both are set (as on
// Windows), else $HOME; empty when neither is there.
void DefaultUserFile(char* path, int size) {
  path[0] = 0;
  const char* drive = platform::Environment("HOMEDRIVE");
  const char* home = platform::Environment("HOMEPATH");
  if (drive != nullptr && home != nullptr) {
    SafeStrCopy(path, drive, size, false);
    SafeStrCat(path, home, size, false);
  } else if (const char* unixHome = platform::Environment("HOME");
             unixHome != nullptr && unixHome[0] != 0) {
    SafeStrCopy(path, unixHome, size, false);
  } else {
    return;
  }
  // A folder that leaves no room for the name raises here and ends the search.
  AppendBackslash(path, size);
  SafeStrCat(path, ".vostralrc", size, true);
}

}  // namespace

int ReadMirrorUserFile(const char* path, std::atomic<int>& progress) {
  TEXT_FILE_TOKENIZER file;
  file.Open(path);
  int mode = MIRROR_FROM_USER_FILE;
  progress.store(mode);
  char line[512];
  while (!file.AtEnd()) {
    file.ReadLine(line, sizeof line);
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    StrUpper(line);
    *equals = 0;
    char* value = equals + 1;
    TrimBlanksAndTabs(line);
    TrimBlanksAndTabs(value);
    if (!IsOn(value)) continue;
    if (std::strcmp(line, "TIFF_FORCE_XMIRROR") == 0) mode |= TIFF_FORCE_XMIRROR;
    if (std::strcmp(line, "TIFF_FORCE_YMIRROR") == 0) mode |= TIFF_FORCE_YMIRROR;
    progress.store(mode);
  }
  return mode;
}

int getMirrorMode() {
  INI_SECTION section(g_ProgramIni, "Kintrova");
  int mode = section.ReadInt("Mode", g_MirrorMode.load());
  g_MirrorMode.store(mode);
  if (mode != -1) {
    LogPrintf(g_Log, "Mirror mode %d", mode);
    return mode;
  }
  mode = 0;
  g_MirrorMode.store(mode);
  try {
    // Room for any path the system takes.
    char defaultPath[4096];
    DefaultUserFile(defaultPath, sizeof defaultPath);
    char path[4096];
    section.ReadString(".vostralrc", defaultPath, path, sizeof path);
    if (path[0] == 0) return mode;
    LogPrintf(g_Log, "Using %s to determine TIFF mirroring", path);
    if (!PathExists(path)) {
      LogPrintf(g_Log, "Warning: %s cannot be found!", path);
      return 0;
    }
    mode = ReadMirrorUserFile(path, g_MirrorMode);
  } catch (...) {
    mode = g_MirrorMode.load();
    // The mode reached so far stands.
  }
  g_MirrorMode.store(mode);
  LogPrintf(g_Log, "Mirror mode %d", mode);
  return mode;
}

void resetMirrorMode() { g_MirrorMode.store(-1); }
