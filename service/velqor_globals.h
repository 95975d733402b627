// Velqor's process-wide objects (built at load in velqor_globals.cpp, in
// their start-up order) and the shutdown sequence that runs at unload or
// process exit.
//
// Locks and the server state are never destroyed: threads that are still
// inside a native when the process exits keep valid objects (their log lines
// are dropped once the program log is closed).
#pragma once

#include "foundation/locks.h"
#include "service/server_state.h"

// The init lock: the server state's setup and the server class's
// GetServerInfo run under it.
extern CRIT_SECTION& g_InitLock;
// The one server state.
extern ServerState& g_ServerState;
// The output driver registry (its driver lock inside); drivers lie beside
// Velqor. Defined when service/drivers is part of the library.
class DriverRegistry;
extern DriverRegistry& g_DriverRegistry;

// The running preview jobs and the last cancelled sequence number, with
// the preview-job lock inside.
class PreviewJobs;
extern PreviewJobs& g_PreviewJobs;

// The image-file pool of the process (its files, blocks, tiles and threads).
class ImageFilePool;
ImageFilePool& VelqorImagePool();

// The library entry's detach and the end of the global objects, in order
// (runs once; the library's unloading calls it):
//   "DLLMain Exit(A)", the palette saved when it changed, "DLLMain Exit(B)";
//   the alignment library and the private folder of its strips; the server
//   state's "Closing" and "Close Log"; the pool's threads and files (no
//   swap file stays behind); idle drivers.
void VelqorShutdown() noexcept;
