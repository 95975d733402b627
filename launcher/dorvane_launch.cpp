// Dorvane's launch plan and the start of the Java runtime.
#include "launcher/dorvane_launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/text_codec.h"

// The POSIX environment array, handed to the runtime so it inherits the current environment,
// including the KTM_NO_AUTOLOAD and LC_CTYPE that main may set.
extern char** environ;

namespace dorvane {

namespace {

// Purely lexical: "/opt/app/viewer/../jre/bin/java" becomes "/opt/app/jre/bin/java" without
// touching the file system or resolving links.
std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::string IniPath(const std::string& ownFolder) { return Normal(ownFolder + "/Dorvane.ini"); }

// any marks that a token has begun, so a quoted "" still yields an empty argument while runs of
// blanks yield none; an unclosed quote keeps the rest of the text as one argument.
std::vector<std::string> SplitOptions(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

std::string EscapeArgument(const std::string& arg) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(arg.data());
  size_t i = 0;
  while (i < arg.size()) {
    char32_t cp = 0;
    // Each step consumes the bytes of one character; a byte that is not valid UTF-8 is decoded as
    // Windows-1252, so a lone 0xE9 becomes U+00E9 and is written back as UTF-8.
    i += platform::DecodeNarrowChar(s + i, arg.size() - i, platform::Cp1252Gaps::kC1Control, &cp);
    char16_t units[2];
    const size_t n = platform::EncodeUtf16(cp, units);
    // Only the first UTF-16 unit is tested, so any code point above U+FFFF (first unit a high
    // surrogate, at least 0xD800) is written as two escapes, e.g. U+1F600 gives
    // "&#55357;&#56832;".
    if (cp == U'&' || units[0] >= 255) {
      for (size_t k = 0; k < n; ++k)
        out += "&#" + std::to_string(static_cast<unsigned>(units[k])) + ";";
    } else {
      char bytes[4];
      out.append(bytes, platform::EncodeUtf8(cp, bytes));
    }
  }
  return out;
}

LaunchPlan MakePlan(const std::string& ownFolder, const DorvaneIni& ini,
                    const std::vector<std::string>& args) {
  LaunchPlan plan;
  plan.workingFolder = Normal(ownFolder + "/viewer");
  std::string runtime = ini.Get("path", "jre", kDefaultRuntime);
  // This also keeps runtime[0] below in range.
  if (runtime.empty()) runtime = kDefaultRuntime;  // an empty path could never start
  for (char& c : runtime)
    if (c == '\\') c = '/';
  // After the slash conversion, "..\runtime\bin\java" under "/opt/app/viewer" normalises to
  // "/opt/app/runtime/bin/java"; an absolute path is only normalised.
  plan.program = Normal(runtime[0] == '/' ? runtime : plan.workingFolder + "/" + runtime);
  plan.archive = plan.workingFolder + "/" + kClientArchive;
  plan.argv.push_back(plan.program);
  for (std::string& option : SplitOptions(ini.Get("options", "vmoptions", "")))
    plan.argv.push_back(option);
  // The order is fixed: the runtime options must come before -jar, since the runtime passes
  // everything after the archive to the client; "?" always precedes the forwarded arguments.
  plan.argv.insert(plan.argv.end(), {"-jar", std::string("./") + kClientArchive, "?"});
  for (const std::string& arg : args) plan.argv.push_back(EscapeArgument(arg));
  const std::string lang = ini.Get("options", "lang", "");
  if (!lang.empty()) plan.argv.push_back("/lang=" + lang);
  return plan;
}

// The checks run folder, runtime, archive, and only the first failure is reported; execute
// permission is not checked here, so a runtime that cannot be executed fails later in Start.
int CheckPlan(const LaunchPlan& plan, std::string* why) {
  struct stat st;
  if (stat(plan.workingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "Viewer folder not found: " + plan.workingFolder;
    return 2;
  }
  if (stat(plan.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "Java runtime not found: " + plan.program;
    return 2;
  }
  if (stat(plan.archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "Client archive not found: " + plan.archive;
    return 2;
  }
  return 0;
}

int Start(const LaunchPlan& plan) {
  std::vector<char*> argv;
  // The const_cast only fits posix_spawn's signature; the strings stay owned by plan.argv, which
  // outlives the spawn.
  for (const std::string& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc) return rc;
  // The chdir applies to the child only, so Dorvane's own current folder never changes; if the
  // action cannot be added, no spawn is tried and that code is returned.
  rc = posix_spawn_file_actions_addchdir_np(&actions, plan.workingFolder.c_str());
  pid_t child = 0;
  if (rc == 0)
    rc = posix_spawn(&child, plan.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's pid is dropped and it is never waited for; 0 means only that the spawn call
  // succeeded.
  return rc;
}

}  // namespace dorvane
