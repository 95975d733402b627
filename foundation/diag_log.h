// Diagnostic logs of the procedural modules (codecs, EPS reader): ErrorLog
// appends to stderr.txt and DebugLog to stdout.txt in the current folder,
// each message also handed to an optional callback.
#pragma once

using DiagLogCallback = int (*)(const char* text);

// Callbacks installed once per process by the format log hooks.
extern DiagLogCallback g_DebugCallback;
extern DiagLogCallback g_ErrorCallback;

// Resolves both names against the current folder and starts both files;
// does nothing once done.
void InitDiagnosticLogs(const char* debugFileName, const char* errorFileName);

// printf-style, at most 511 characters, no line end added.
int ErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
