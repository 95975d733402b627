// Dorvane: its ini reader, the escaping of forwarded arguments, the launch
// plan, and the real program started in a folder of its own against a
// stand-in Java runtime (a script that records the argument vector, the
// current folder and the environment it was started with).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/dorvane_ini.h"
#include "launcher/dorvane_launch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Covers CRLF and LF line ends, lookups without regard to case, a repeated key, both kinds of
// quote, a key without '=', and an empty value against the fallback.
TEST(DorvaneIni, ReadsLikeAPrivateProfile) {
  dorvane::DorvaneIni ini;
  ini.Parse(
      "; comment\r\n"
      "[Options]\r\n"
      "  VMOptions =  -Xmx512m -Dx=1  \r\n"
      "lang=\"de\"\n"
      "lang=fr\n"  // the first one wins
      "[path]\n"
      "jre='C:\\jre\\bin\\javaw.exe'\n"
      "novalue\n"
      "empty=\n");
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } kCases[] = {
      {"options", "vmoptions", "-Xmx512m -Dx=1"},
      {"OPTIONS", "Lang", "de"},
      {"path", "jre", "C:\\jre\\bin\\javaw.exe"},
      {"path", "empty", ""},
      {"path", "novalue", "(default)"},
      {"options", "jre", "(default)"},
      {"other", "lang", "(default)"},
  };
  for (const auto& k : kCases)
    EXPECT_EQ(k.expected, ini.Get(k.section, k.key, "(default)")) << k.key;
  // A failed Load must also clear what Parse left, so the value just read above now returns the
  // fallback.
  EXPECT_FALSE(ini.Load("/nonexistent/Dorvane.ini"));
  EXPECT_EQ("(default)", ini.Get("options", "vmoptions", "(default)"));
}

TEST(DorvaneLaunch, ForwardedArgumentsAreEscaped) {
  // Each pair is input then expected output; the Windows-1252 case puts a lone 0xE9 between ASCII
  // letters, and the last case shows that shell syntax passes through unchanged.
  const std::pair<std::string, std::string> kCases[] = {
      {"C:\\jobs\\a&b.tif", "C:\\jobs\\a&#38;b.tif"},
      {"\xC4\x80", "&#256;"},                            // U+0100
      {"caf\xC3\xA9 \xC3\xBE", "caf\xC3\xA9 \xC3\xBE"},  // 233 and 254 stay
      {"\xC3\xBF", "&#255;"},                            // 255 is escaped
      {"\xF0\x9F\x98\x80", "&#55357;&#56832;"},          // one escape per UTF-16 unit
      {"a\xE9"
       "b",
       "a\xC3\xA9"
       "b"},                                           // not UTF-8: read as Windows-1252
      {"$(touch x); `y` | z", "$(touch x); `y` | z"},  // nothing a shell would read is touched
  };
  for (const auto& [in, out] : kCases) EXPECT_EQ(out, dorvane::EscapeArgument(in)) << in;
}

TEST(DorvaneLaunch, OptionsSplitWithoutAShell) {
  // The "" case shows that an empty quoted argument is kept; backslashes, '$' and ';' pass through
  // as ordinary characters.
  const std::pair<std::string, Args> kCases[] = {
      {"", {}},
      {"   ", {}},
      {"-Xmx512m  -Da=b\t-server", {"-Xmx512m", "-Da=b", "-server"}},
      {"-Dname=\"a b\" \"-Dc=d e\"", {"-Dname=a b", "-Dc=d e"}},
      {"-Dp=C:\\x\\y \"\"", {"-Dp=C:\\x\\y", ""}},
      {"-Dq=$HOME;ls", {"-Dq=$HOME;ls"}},
  };
  for (const auto& [in, out] : kCases) EXPECT_EQ(out, dorvane::SplitOptions(in)) << in;
}

TEST(DorvaneLaunch, PlanFromTheIniFile) {
  dorvane::DorvaneIni none;
  // With an empty ini the default runtime "../jre/bin/java" resolves beside the viewer folder, and
  // each forwarded argument stays one element, escaped but never split.
  dorvane::LaunchPlan p = dorvane::MakePlan("/opt/viewer-app", none, {"a b", "c&d"});
  EXPECT_EQ("/opt/viewer-app/viewer", p.workingFolder);
  EXPECT_EQ("/opt/viewer-app/jre/bin/java", p.program);
  EXPECT_EQ("/opt/viewer-app/viewer/Quelvix.jar", p.archive);
  EXPECT_EQ((Args{p.program, "-jar", "./Quelvix.jar", "?", "a b", "c&#38;d"}), p.argv);

  dorvane::DorvaneIni ini;
  ini.Parse(
      "[options]\nvmoptions=-Xmx1g "
      "-Duser.language=en\nlang=de\n[path]\njre=..\\runtime\\bin\\java\n");
  // The Windows-style relative jre path is turned into slashes and resolved from
  // "/opt/app/viewer", and the options come before "-jar" while "/lang=de" comes last.
  p = dorvane::MakePlan("/opt/app", ini, {});
  EXPECT_EQ("/opt/app/runtime/bin/java", p.program);
  EXPECT_EQ(
      (Args{p.program, "-Xmx1g", "-Duser.language=en", "-jar", "./Quelvix.jar", "?", "/lang=de"}),
      p.argv);
  ini.Parse("[path]\njre=/usr/lib/jvm/bin/java\n");
  EXPECT_EQ("/usr/lib/jvm/bin/java", dorvane::MakePlan("/opt/app", ini, {}).program);
  // An empty jre value falls back to the default runtime rather than an empty program path.
  ini.Parse("[path]\njre=\n");
  EXPECT_EQ("/opt/app/jre/bin/java", dorvane::MakePlan("/opt/app", ini, {}).program);
  EXPECT_EQ("/opt/app/Dorvane.ini", dorvane::IniPath("/opt/app"));
}

// An installation in a temporary folder: Dorvane, its ini file, the viewer
// folder with the archive and a stand-in runtime in jre/bin.
class DorvaneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder holding the built Dorvane comes from the environment; every test of this fixture
    // fails at once without it.
    const char* bin = getenv("VELQOR_BIN");
    ASSERT_NE(nullptr, bin);
    // The pid and the test name keep parallel runs and different tests out of each other's folder.
    root_ = fs::path(::testing::TempDir()) /
            ("dorvane_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "viewer");
    fs::create_directories(root_ / "jre" / "bin");
    // Dorvane is copied in rather than run where it was built, because it finds its ini file and
    // viewer folder beside its own executable.
    fs::copy_file(fs::path(bin) / "Dorvane", root_ / "Dorvane");
    Write(root_ / "viewer" / "Quelvix.jar", "PK not really an archive");
    // The stand-in runtime records what it was given, then renames the record
    // into place so the test never reads half of it.
    Write(root_ / "jre" / "bin" / "java",
          "#!/bin/sh\n"
          "{ printf '%s\\n' \"$0\"; pwd -P; printf '%s\\n' \"${KTM_NO_AUTOLOAD-unset}\";\n"
          "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > ../record.tmp && mv "
          "../record.tmp ../record.txt\n");
    // owner_all makes the script executable so posix_spawn can run it through its "#!" line.
    fs::permissions(root_ / "jre" / "bin" / "java", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs Dorvane with args and the test's environment plus `env` (a value of
  // null removes the variable); its exit code, its standard error in *err.
  int Run(const Args& args, std::vector<std::pair<std::string, const char*>> env = {},
          std::string* err = nullptr) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string item = *e;
      bool replaced = false;
      // rfind(name + "=", 0) matches only at the start, so overriding "LANG" does not drop
      // "LANGUAGE".
      for (const auto& [name, value] : env) replaced = replaced || item.rfind(name + "=", 0) == 0;
      if (!replaced) envText.push_back(item);
    }
    // A name paired with null was dropped above and is not added back, which removes the variable.
    for (const auto& [name, value] : env)
      if (value) envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = (root_ / "Dorvane").string();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string errPath = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Dorvane's standard error goes to a file so that the messages from its Fail can be compared.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, rc);
    int status = 0;
    // Only Dorvane is waited for; the runtime it starts runs on after Dorvane exits.
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    if (err) *err = Read(errPath);
    // -1 when Dorvane was ended by a signal, which no expected exit code equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The stand-in runtime's record: program, current folder, KTM_NO_AUTOLOAD,
  // then one "[argument]" per argument. Dorvane does not wait for the
  // runtime, so the record is waited for (it comes at once; the limit only
  // ends a failed run).
  Args Record() {
    const fs::path record = root_ / "record.txt";
    // 2000 tries at 10 ms cap the wait at about 20 seconds.
    for (int i = 0; i < 2000 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Args lines;
    std::istringstream in(Read(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_;
};

TEST_F(DorvaneProgram, WithoutIniFileStartsTheDefaultRuntime) {
  std::string err;
  // KTM_NO_AUTOLOAD is removed so that the record shows the "1" that main sets.
  ASSERT_EQ(0, Run({"/jobs/a&b.tif", "x\xC4\x80y"}, {{"KTM_NO_AUTOLOAD", nullptr}}, &err)) << err;
  // The script records pwd -P, which resolves links, so the temporary path is compared in
  // canonical form.
  const fs::path viewer = fs::canonical(root_ / "viewer");
  EXPECT_EQ((Args{(root_ / "jre/bin/java").string(), viewer.string(), "1", "[-jar]",
                  "[./Quelvix.jar]", "[?]", "[/jobs/a&#38;b.tif]", "[x&#256;y]"}),
            Record());
}

TEST_F(DorvaneProgram, IniOptionsLanguageAndRuntime) {
  fs::create_directories(root_ / "other" / "bin");
  fs::copy_file(root_ / "jre" / "bin" / "java", root_ / "other" / "bin" / "java");
  Write(root_ / "Dorvane.ini",
        "[options]\nvmoptions=-Xmx512m \"-Dtitle=Press "
        "viewer\"\nlang=de\n[path]\njre=..\\other\\bin\\java\n");
  std::string err;
  // The "0" survives in the record because main's setenv does not overwrite a variable that is
  // already set.
  ASSERT_EQ(0, Run({"$(touch injected)", "; touch injected2"}, {{"KTM_NO_AUTOLOAD", "0"}}, &err))
      << err;
  const Args record = Record();
  EXPECT_EQ((Args{(root_ / "other/bin/java").string(), fs::canonical(root_ / "viewer").string(),
                  "0", "[-Xmx512m]", "[-Dtitle=Press viewer]", "[-jar]", "[./Quelvix.jar]", "[?]",
                  "[$(touch injected)]", "[; touch injected2]", "[/lang=de]"}),
            record);
  // The shell-syntax arguments arrived as two intact arguments, and no file was created in the
  // runtime's current folder.
  EXPECT_FALSE(fs::exists(root_ / "viewer" / "injected"));  // no shell ever saw the arguments
  EXPECT_FALSE(fs::exists(root_ / "viewer" / "injected2"));
}

TEST_F(DorvaneProgram, WhatCannotStartGivesAClearError) {
  const struct {
    const char* what;
    const char* message;
  } kCases[] = {
      {"runtime missing",
       "Could not start Dorvane due to system error 2\nJava runtime not found: "},
      {"archive missing",
       "Could not start Dorvane due to system error 2\nClient archive not found: "},
      {"runtime not executable", "Could not start Dorvane due to system error 5\n"},
      {"viewer folder missing",
       "Could not start Dorvane due to system error 2\nViewer folder not found: "},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    // TearDown then SetUp rebuilds the installation for each case, so what one case removes does
    // not carry over into the next.
    TearDown();
    SetUp();
    const std::string what = k.what;
    if (what == "runtime missing") fs::remove(root_ / "jre" / "bin" / "java");
    if (what == "archive missing") fs::remove(root_ / "viewer" / "Quelvix.jar");
    // Without execute permission the runtime passes CheckPlan but posix_spawn fails, and the test
    // expects system error 5 from that errno.
    if (what == "runtime not executable")
      fs::permissions(root_ / "jre" / "bin" / "java", fs::perms::owner_read);
    if (what == "viewer folder missing") fs::remove_all(root_ / "viewer");
    std::string err;
    EXPECT_EQ(1, Run({"a.tif"}, {}, &err));
    // find returning 0 means the expected text begins standard error; the path that follows it is
    // not compared.
    EXPECT_EQ(0u, err.find(k.message)) << err;
    // No record means the runtime never ran.
    EXPECT_FALSE(fs::exists(root_ / "record.txt"));
  }
}

}  // namespace
