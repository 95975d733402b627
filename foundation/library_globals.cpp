// Storage of the foundation globals.
#include "foundation/library_globals.h"

const void* g_ModuleHandle = nullptr;
const void* g_ResourceModule = nullptr;
const char* g_ProgramFolder = "";
char g_ComputerName[64] = "";
bool g_DebugFlag = false;
