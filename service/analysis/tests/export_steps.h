// Ending the export_rounds process at a chosen step of an export, as a kill
// would: a step is a call that changes a name or a file's bytes in a folder
// outside the image data (link, rename, unlink, the lock file's write and
// cut), made by the export or by the driver it loaded. The program defines
// those calls itself (export_steps.cpp, exported so that the driver's calls
// reach them too) and passes them on to the system.
//
// One process, one export at a time; the counter is plain process state.
#pragma once

// From now on, the process ends by SIGKILL right before its step-th step
// (1 the first); 0 counts no more.
void EndAtStep(int step);
