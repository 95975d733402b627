// The format log hooks: once installed, every ErrorLog and DebugLog message
// of the image-file side (codecs, EPS reader, ZRL and QV adapters) also
// becomes a line of the program log ("Error %s" and "Info: %s").
//
// Installed once per process by whichever comes first: the server state's
// one-time setup or the constructor of an image file (each calls
// installFormatLogHooks before it opens its file).
#pragma once

// Installs the hooks when not yet done; later calls, also racing ones, do
// nothing. Sets the ErrorLog callback to the program log's error writer and
// the DebugLog callback to its information writer.
void installFormatLogHooks();

// Whether the hooks are in place (never cleared once set).
bool formatLogHooksInstalled();
