// The TIFF mirror mode: bits that say how TIFF files of some plate-making
// devices are stored mirrored, read from [Kintrova] of Velqor.INI or from a
// settings file of the user (".vostralrc", lines KEY=VALUE).
#pragma once

#include <atomic>

// Bits of the mirror mode.
constexpr int TIFF_FORCE_XMIRROR = 0x10;     // mirror horizontally
constexpr int TIFF_FORCE_YMIRROR = 0x08;     // mirror vertically
constexpr int MIRROR_FROM_USER_FILE = 0x20;  // read from a user settings file

// The mirror mode. [Kintrova] "Mode" is read with the mode found before as
// its default (-1 at first); unless that gives -1, it is the answer.
// Otherwise the user file named by [Kintrova] ".vostralrc" is read: its
// default is HOMEDRIVE + HOMEPATH + "/.vostralrc" when both variables are
// set, else $HOME + "/.vostralrc", else none. The mode found is kept, so
// without a "Mode" key the user file is read on the first call only. Any
// thread may call it; the kept mode is one atomic value.
int getMirrorMode();

// Reads a user settings file (lines KEY=VALUE; TIFF_FORCE_XMIRROR and
// TIFF_FORCE_YMIRROR turned on by "1", "yes", ...): MIRROR_FROM_USER_FILE
// with the bits of the keys turned on. Each step is stored into progress, so
// that the mode reached stands when reading fails (it raises then).
int ReadMirrorUserFile(const char* path, std::atomic<int>& progress);

// Forgets the kept mode (back to -1), for tests.
void resetMirrorMode();
