// Dorvane: starts the desktop viewer. Reads Dorvane.ini beside itself, starts
// the Java runtime it names with the client archive and Dorvane's own
// arguments in the folder "viewer" beside itself, and ends without waiting.
// Exit code 0 when the runtime was started, 1 (with the reason on standard
// error) when it could not be.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/dorvane_ini.h"
#include "launcher/dorvane_launch.h"
#include "platform/os_errors.h"

namespace {

// Dorvane's own folder, from the program file the system reports.
std::string OwnFolder(const char* argv0) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path =
      n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

int Fail(int code, const std::string& why) {
  fprintf(stderr, "Could not start Dorvane due to system error %d\n", code);
  if (!why.empty()) fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

bool Unset(const char* name) {
  const char* v = getenv(name);
  return !v || !*v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string own = OwnFolder(argc > 0 ? argv[0] : nullptr);
  dorvane::DorvaneIni ini;
  ini.Load(dorvane::IniPath(own));  // no file: every value takes its default
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const dorvane::LaunchPlan plan = dorvane::MakePlan(own, ini, args);
  // Velqor warns when this is missing; the runtime inherits it.
  setenv("KTM_NO_AUTOLOAD", "1", 0);
  // The runtime reads its arguments in the locale's character set: without
  // any locale setting they would not arrive as the UTF-8 they are.
  if (Unset("LC_ALL") && Unset("LC_CTYPE") && Unset("LANG")) setenv("LC_CTYPE", "C.UTF-8", 1);
  std::string why;
  if (int code = dorvane::CheckPlan(plan, &why)) return Fail(code, why);
  if (int err = dorvane::Start(plan))
    return Fail(platform::WindowsCodeFromErrno(err), plan.program + ": " + strerror(err));
  return 0;
}
