// Dorvane's launch of the Java client: from its own folder, its ini file and
// its arguments, the Java runtime to start, the folder to start it in and its
// argument vector; then the start itself, as a new process that Dorvane does
// not wait for. The runtime gets an argument vector, never a command line for
// a shell, so nothing in an argument or an ini value is interpreted.
//
// Threads: any; Start changes nothing of the calling process.
#pragma once

#include <string>
#include <vector>

#include "launcher/dorvane_ini.h"

namespace dorvane {

// The runtime started when the ini file names none, relative to the viewer folder.
inline constexpr const char* kDefaultRuntime = "../jre/bin/java";
// The client archive, in the viewer folder.
inline constexpr const char* kClientArchive = "Quelvix.jar";

struct LaunchPlan {
  std::string workingFolder;      // <Dorvane's folder>/viewer, the runtime's current folder
  std::string program;            // the runtime, absolute
  std::string archive;            // the client archive, absolute
  std::vector<std::string> argv;  // argv[0] is the program
};

// The ini file's place: beside Dorvane (the viewer folder's "../Dorvane.ini").
std::string IniPath(const std::string& ownFolder);

// Splits the runtime's options into arguments: blanks and tabs separate them,
// double quotes group blanks into one argument (the quotes are dropped);
// backslashes are kept as they are.
std::vector<std::string> SplitOptions(const std::string& text);

// One forwarded argument as the client reads it: "&" and every UTF-16 unit
// from 255 up written as "&#<decimal>;", the rest kept (UTF-8; a byte that is
// not UTF-8 is read as Windows-1252).
std::string EscapeArgument(const std::string& arg);

// The whole plan: [program] [options...] -jar ./Quelvix.jar ? [arguments...]
// [/lang=<lang>]. "\" in the ini's runtime path reads as "/"; a relative path
// is taken from the viewer folder.
LaunchPlan MakePlan(const std::string& ownFolder, const DorvaneIni& ini,
                    const std::vector<std::string>& args);

// What stops a plan before it is tried: 0, or the Windows-style system error
// code (2 for a missing folder, runtime or archive) with the reason in *why.
int CheckPlan(const LaunchPlan& plan, std::string* why);

// Starts the plan's runtime in its working folder with the current
// environment, without waiting. 0, or the errno of the failure.
int Start(const LaunchPlan& plan);

}  // namespace dorvane
