// qfl file access over stdio.
#include "outside/qfl/qfl.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/regular_stream.h"

// Wraps one stdio stream per handle and records each entry point's outcome in the thread-local
// qfl_error through Set. fdbset makes the handle, fopenr resolves the name and opens it, fgetr and
// fgetm read, fputp seeks, fclosx closes while keeping the handle, and fdbfree closes and frees
// it.
thread_local int qfl_error = 0;

struct QflFile {
  std::FILE* stream = nullptr;
};

namespace {
// Maps QFL_OK to 0 and every failure code to -1, the return convention of the int entry points.
int Set(int code) {
  qfl_error = code;
  return code == QFL_OK ? 0 : -1;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

VQ_EXTERN_C QflFile* fdbset(QflFile* parent, const char* kind) {
  if (parent != nullptr || kind == nullptr || std::strcmp(kind, "stream") != 0) {
    Set(QFL_BAD_ARGUMENT);
    return nullptr;
  }
  QflFile* f = new (std::nothrow) QflFile;
  Set(f != nullptr ? QFL_OK : QFL_NO_MEMORY);
  return f;
}

VQ_EXTERN_C int fopenr(QflFile* f, const char* path, const char* ext, int /*a*/, int /*b*/,
                       const char* kind) {
  if (f == nullptr || path == nullptr || kind == nullptr || std::strcmp(kind, "stream") != 0) {
    return Set(QFL_BAD_ARGUMENT);
  }
  // Reopening a handle closes its previous stream first.
  if (f->stream != nullptr) {
    std::fclose(f->stream);
    f->stream = nullptr;
  }
  std::string name = path;
  // The extension is added only when the name as given is no regular file and its last component
  // has no dot: "a.d/scan" with ".qv" becomes "a.d/scan.qv", since the dot search starts at the
  // last slash.
  if (!IsRegularFile(name) && ext != nullptr) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash != nullptr ? slash : path, '.');
    if (dot == nullptr) name += ext;
  }
  if (!IsRegularFile(name)) return Set(QFL_CANNOT_OPEN);
  f->stream = platform::OpenRegularStream(name.c_str());
  return Set(f->stream != nullptr ? QFL_OK : QFL_CANNOT_OPEN);
}

VQ_EXTERN_C int fgetr(QflFile* f, void* buffer, int count) {
  if (f == nullptr || buffer == nullptr || count < 0) return Set(QFL_BAD_ARGUMENT);
  if (f->stream == nullptr) return Set(QFL_NOT_OPEN);
  size_t n = std::fread(buffer, 1, size_t(count), f->stream);
  // A short count is an error only when the stream reports one; at end of file fewer bytes come
  // back with QFL_OK.
  if (n < size_t(count) && std::ferror(f->stream)) return Set(QFL_SHORT_READ);
  Set(QFL_OK);
  return int(n);
}

VQ_EXTERN_C int fgetm(QflFile* f, void* buffer, int count) {
  int n = fgetr(f, buffer, count);
  if (n < 0) return n;
  // A short read still returns the byte count, with only qfl_error showing the shortfall.
  Set(n == count ? QFL_OK : QFL_SHORT_READ);
  return n;
}

VQ_EXTERN_C int fputp(QflFile* f, int64_t position) {
  if (f == nullptr || position < 0 || position > (int64_t(1) << 62)) return Set(QFL_BAD_ARGUMENT);
  if (f->stream == nullptr) return Set(QFL_NOT_OPEN);
  return Set(fseeko(f->stream, off_t(position), SEEK_SET) == 0 ? QFL_OK : QFL_SEEK_FAILED);
}

VQ_EXTERN_C int fclosx(QflFile* f) {
  if (f == nullptr) return Set(QFL_BAD_ARGUMENT);
  if (f->stream == nullptr) return Set(QFL_NOT_OPEN);
  int rc = std::fclose(f->stream);
  f->stream = nullptr;
  // The stream is cleared whether or not fclose succeeded.
  return Set(rc == 0 ? QFL_OK : QFL_NOT_OPEN);
}

VQ_EXTERN_C void fdbfree(QflFile* f) {
  if (f == nullptr) return;
  if (f->stream != nullptr) std::fclose(f->stream);
  delete f;
  // Freeing leaves qfl_error at QFL_OK.
  qfl_error = QFL_OK;
}
