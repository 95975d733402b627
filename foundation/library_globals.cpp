// Storage of the foundation globals.
#include "foundation/library_globals.h"

const void* g_ModuleHandle = nullptr;
const void* g_ResourceModule = nullptr;
char g_ProgramFolder[256] = "";
char g_ComputerName[64] = "";
bool g_DebugFlag = false;
