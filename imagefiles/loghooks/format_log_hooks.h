// The format log hooks: once installed, every ErrorLog and DebugLog message
// of the image-file side (codecs, EPS reader, ZRL and QV adapters) also
// becomes a line of the program log ("Error %s" and "Info: %s"), and so
// do the ZRL library's error reports.
//
// Installed once per process by whichever comes first: the server state's
// one-time setup or the constructor of an image file (each calls
// installFormatLogHooks before it opens its file).
#pragma once

// Installs the hooks when not yet done; later calls, also racing ones, do
// nothing. Sets the ErrorLog callback to the program log's error writer and
// the DebugLog callback to its information writer, and registers
// zrlErrorHook with the ZRL library.
void installFormatLogHooks();

// The ZRL library's error callback: joins text and detail (when given) with
// a blank, whole at any length, records them in the thread's
// DiagCauseScope (NoteDiagCause) and passes them to the ErrorLog callback
// (none: not logged). Returns 0.
int zrlErrorHook(const char* context, const char* text, const char* detail);

// Whether the hooks are in place (never cleared once set).
bool formatLogHooksInstalled();
