// Loading libVelqor.so runs the setup (the library entry's attach) and the
// end of the process runs its detach, in their order. Each load happens in a
// child process with a copy of the library in a folder of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/tests/service_test_support.h"

namespace {

std::string BinFolder() {
  const char* bin = std::getenv("VELQOR_BIN");
  return bin != nullptr ? std::string(bin) + "/" : std::string();
}

// Copies the library and the libraries it needs beside it, writes the ini
// file, loads the copy in a child process that then exits; returns the
// child's exit status.
int LoadInChild(const std::string& folder, const std::string& ini) {
  for (const char* name : {"libVelqor.so", "libMerinth.so"})
    WriteWhole(folder + name, ReadWhole(BinFolder() + name));
  WriteWhole(folder + "Velqor.INI", ini);
  mkdir((folder + "system").c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    setenv("VELQOR_SYSTEM_DIR", (folder + "system").c_str(), 1);
    if (chdir(folder.c_str()) != 0) _exit(3);
    void* library = dlopen((folder + "libVelqor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) _exit(2);
    if (dlsym(library, "Java_qz_imagebean_session_ImageBean_GetServerInfo") == nullptr) _exit(4);
    std::exit(0);  // the library's detach runs here
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LibraryLoad, AttachAtLoadAndDetachAtExit) {
  ASSERT_FALSE(BinFolder().empty());
  TEST_FOLDER folder;
  ASSERT_EQ(LoadInChild(folder.Path(), "[Setup]\nWebRootPath=" + (folder / "web") + "\n"), 0);

  std::vector<std::string> log = LogTexts(folder / "Velqor.log");
  std::vector<std::string> expected = {
      "Start log",
      "Initialized 1 (1018)",
      "Config file: " + (folder / "Velqor.INI"),
  };
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expected);
  std::vector<std::string> tail = {
      "PreviewPath: " + (folder / "web/PreviewImages.war"),
      "Server depended initialization done",
      "Init from DLLMain completed",
      "DLLMain Entry exit (1)",
      "DLLMain Exit(A)",
      "DLLMain Exit(B)",
      "Closing",
      "Close Log",
  };
  EXPECT_EQ(std::vector<std::string>(log.end() - 8, log.end()), tail);
  struct stat info {};
  EXPECT_EQ(stat((folder / "web/PreviewImages.war").c_str(), &info), 0);
}

TEST(LibraryLoad, FailedSetupStillLoads) {
  TEST_FOLDER folder;
  // A path setting longer than any path the system takes.
  ASSERT_EQ(LoadInChild(folder.Path(), "[Setup]\nHighresPath=" + std::string(4096, 'h') + "\n"), 0);
  std::vector<std::string> log = LogTexts(folder / "Velqor.log");
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "Start log");
  EXPECT_EQ(log[1].rfind("The string is too long: ", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "DLLMain Entry exit (0)");
  // Never initialised: the log is not closed by the server state.
  EXPECT_EQ(log[3], "DLLMain Exit(A)");
  EXPECT_EQ(log.back(), "DLLMain Exit(B)");
}

// The library works from a folder of any length the system takes: from
// folders of 255 bytes (its ini file's path has 266), 1,000 and 4,000 bytes
// it reads the ini file beside it, writes its log there and runs its setup.
TEST(LibraryLoad, AFolderOfAnyLengthWorks) {
  for (size_t length : {size_t(255), size_t(1000), size_t(4000)}) {
    SCOPED_TRACE(length);
    TEST_FOLDER base;
    // Parts of 200 bytes, the last of what is left (at least one byte).
    std::string folder = base / "long";
    while (length - folder.size() > 202) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(length - folder.size() - 1, 'd');
    ASSERT_EQ(folder.size(), length);
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    folder += "/";
    ASSERT_EQ(LoadInChild(folder, "[Setup]\nWebRootPath=" + folder + "web\n"), 0);
    std::vector<std::string> log = LogTexts(folder + "Velqor.log");
    ASSERT_GE(log.size(), 10u);
    EXPECT_EQ(log[2], "Config file: " + folder + "Velqor.INI");
    EXPECT_NE(std::find(log.begin(), log.end(), "PreviewPath: " + folder + "web/PreviewImages.war"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "DLLMain Entry exit (1)"), log.end());
    EXPECT_EQ(log.back(), "Close Log");
  }
}

}  // namespace
