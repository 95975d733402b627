// QDS stand-in: realpath plus a regular-file check, bounded by the caller's buffer.
#include "outside/qds/qds.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

int QDS_find_file(char* out, const char* path, int /*flags*/, size_t outSize) {
  if (out && outSize) out[0] = 0;
  if (!out || outSize == 0 || !path || !*path) return 0;
  char* resolved = realpath(path, nullptr);
  if (!resolved) return 0;
  struct stat st;
  const size_t length = strlen(resolved);
  const bool ok = stat(resolved, &st) == 0 && S_ISREG(st.st_mode) && length + 1 <= outSize;
  if (ok) memcpy(out, resolved, length + 1);
  free(resolved);
  return ok ? 1 : 0;
}
