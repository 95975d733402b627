// The process-wide foundation globals. They are filled once by the library's
// preparation before other threads start and only read afterwards.
#pragma once

// Velqor's own module (an address inside it) and the module searched first
// for message texts (the language catalogue when loaded, else Velqor).
extern const void* g_ModuleHandle;
extern const void* g_ResourceModule;
// Folder of Velqor's module file, ending in '/', of any length (the
// longest path the system takes); "" before the library's preparation.
// Replaced only by LibraryInit.
extern const char* g_ProgramFolder;
// Host name, at most 63 characters.
extern char g_ComputerName[64];
// True when a file "debug.flg" was in the current folder at setup.
extern bool g_DebugFlag;
