// Helpers of the service tests: a folder standing for Velqor's own folder,
// its ini file, and the program log's lines.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/ini_file.h"
#include "foundation/library_init.h"
#include "foundation/log_file.h"
#include "foundation/tests/test_folder.h"

// The texts of the log's lines, without their time and thread prefixes.
inline std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> texts;
  std::string all = ReadWhole(path);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(": ");
    texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    start = end + 1;
  }
  return texts;
}

// Velqor's module file is <folder>/libVelqor.so for the test's life: the log
// is <folder>/Velqor.log and the ini file <folder>/Velqor.INI (the system
// folder is an empty folder inside, so no other ini file is found).
class MODULE_FOLDER {
 public:
  explicit MODULE_FOLDER(const std::string& ini) {
    WriteWhole(m_Folder / "Velqor.INI", ini);
    std::string system = m_Folder / "system";
    mkdir(system.c_str(), 0755);
    setenv("VELQOR_SYSTEM_DIR", system.c_str(), 1);
    // The user's settings file (mirror mode) is looked for here.
    if (const char* home = getenv("HOME"); home != nullptr) m_Home = home;
    setenv("HOME", m_Folder.Path().c_str(), 1);
    // The built-in web root (under /opt) is left alone: without a
    // WebRootPath the folders default to <folder>/jboss/server/default/deploy.
    if (const char* jboss = getenv("JBOSS_HOME"); jboss != nullptr) m_Jboss = jboss;
    m_HadJboss = getenv("JBOSS_HOME") != nullptr;
    setenv("JBOSS_HOME", (m_Folder / "jboss").c_str(), 1);
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    SetModuleFileNameOverride((m_Folder / "libVelqor.so").c_str());
    g_ProgramIni.Reset();
    g_Log.SetFileName("");
  }
  ~MODULE_FOLDER() {
    g_Log.Close();
    g_Log.SetFileName("");
    SetModuleFileNameOverride(nullptr);
    g_ProgramIni.Reset();
    unsetenv("VELQOR_SYSTEM_DIR");
    setenv("HOME", m_Home.c_str(), 1);
    if (m_HadJboss)
      setenv("JBOSS_HOME", m_Jboss.c_str(), 1);
    else
      unsetenv("JBOSS_HOME");
  }
  const std::string& Path() const { return m_Folder.Path(); }
  std::string operator/(const std::string& name) const { return m_Folder / name; }
  std::vector<std::string> Log() const { return LogTexts(m_Folder / "Velqor.log"); }

 private:
  TEST_FOLDER m_Folder;
  std::string m_Home;
  std::string m_Jboss;
  bool m_HadJboss = false;
};
