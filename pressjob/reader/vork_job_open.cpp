// Opening a job-layout file: the trailer and its markers, the
// cross-reference table (or, without a usable one, a scan of the file's
// "n g obj" lines), the object index sorted by offset; loading one object
// into the job's buffer; closing the job.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/regular_stream.h"
#include "pressjob/reader/vork_job.h"

namespace vorkjob {
namespace {

constexpr int64_t kInitialBuffer = 8192;
constexpr int64_t kTailSize = 256;
constexpr int kScanLineMax = 255;
constexpr int64_t kMaxScannedObject = 1 << 22;  // highest object number taken from a scan

// Leaves the stream at its end; every later read goes through readAt, which seeks first. Returns
// -1 when the seek fails.
int64_t fileLength(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(f));
}

// Byte-by-byte search for what in data. With last set it keeps scanning and returns the final
// match; otherwise it returns the first. Returns null when what is absent or longer than size.
// Example: a tail holding "trailer" twice, searched with last set, gives the second one.
const unsigned char* findBytes(const unsigned char* data, size_t size, const char* what,
                               bool last) {
  size_t n = strlen(what);
  const unsigned char* found = nullptr;
  for (size_t i = 0; i + n <= size; ++i) {
    if (memcmp(data + i, what, n) == 0) {
      found = data + i;
      if (!last) break;
    }
  }
  return found;
}

// out must hold kVorkNameMax + 1 bytes. A longer word is cut to kVorkNameMax characters, but the
// cursor still moves past the whole word. Returns false when only whitespace or nothing is left.
bool readWord(VorkCursor& c, char* out) {
  vorkSkipWhite(c);
  int n = 0;
  while (!vorkAtEnd(c) && *c.p != ' ' && *c.p != '\t' && *c.p != '\r' && *c.p != '\n' &&
         *c.p != '\f') {
    if (n < kVorkNameMax) out[n++] = static_cast<char>(*c.p);
    c.p++;
    c.left--;
  }
  out[n] = 0;
  return n > 0;
}

// Reads "vork-1.1-bytes-N" into firstElementBytes, then "vork-1.1.k-bytes-N" for k = 1 to 16 into
// sepBytes[k-1]. It stops at the first missing marker, and fields it never reaches keep their zero
// from calloc.
void readMarkers(VorkJobHandle* job, const unsigned char* tail, size_t size) {
  auto numberAfter = [&](const char* marker, int32_t* out) {
    const unsigned char* at = findBytes(tail, size, marker, false);
    if (!at) return false;
    VorkCursor c{at + strlen(marker), static_cast<int64_t>(tail + size - (at + strlen(marker)))};
    int64_t v = 0;
    // A marker followed by no readable number, or by a negative one, yields 0.
    if (!vorkReadInt(c, &v) || v < 0) v = 0;
    *out = static_cast<int32_t>(v);
    return true;
  };
  if (!numberAfter("vork-1.1-bytes-", &job->firstElementBytes)) return;
  for (int k = 1; k <= 16; ++k) {
    char marker[32];
    snprintf(marker, sizeof(marker), "vork-1.1.%d-bytes-", k);
    if (!numberAfter(marker, &job->sepBytes[k - 1])) return;
  }
}

// Object offsets by number (0 where unknown) into the sorted index.
int buildIndex(VorkJobHandle* job, const std::vector<int64_t>& byNumber, int64_t sentinel) {
  // n is the highest object number plus 1. order gets at least one slot so that malloc is never
  // asked for zero bytes.
  const size_t n = byNumber.size();
  job->offsets = static_cast<int64_t*>(malloc(sizeof(int64_t) * (n + 1)));
  job->order = static_cast<int32_t*>(malloc(sizeof(int32_t) * (n ? n : 1)));
  if (!job->offsets || !job->order) {
    report(job, __LINE__, "failed on memory allocation");
    return VORK_ERR_MEMORY;
  }
  // Sorts (offset, number) pairs by offset. The sort is stable, so numbers sharing an offset, such
  // as the unknown 0 entries, stay in number order. Example: byNumber {0, 900, 120} gives offsets
  // {0, 120, 900} and order {0, 2, 1}.
  std::vector<std::pair<int64_t, int32_t>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {byNumber[i], static_cast<int32_t>(i)};
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t pos = 0; pos < n; ++pos) {
    job->offsets[pos] = sorted[pos].first;
    job->order[sorted[pos].second] = static_cast<int32_t>(pos);
  }
  // The sentinel lets loadObject size the last object by the next offset. It is fileSize after an
  // xref table and -1 after a scan.
  job->offsets[n] = sentinel;
  job->objectCount = static_cast<int32_t>(n);
  return 0;
}

// Reads the cross-reference table at offset; false when it does not match.
bool readXref(VorkJobHandle* job, int64_t offset, std::vector<int64_t>& byNumber) {
  unsigned char head[128];
  // One byte is held back for the NUL written below.
  int64_t got = readAt(job->file, offset, head, sizeof(head) - 1);
  if (got <= 0) return false;
  head[got] = 0;
  VorkCursor c{head, got};
  vorkSkipWhite(c);
  if (c.left < 4 || memcmp(c.p, "xref", 4) != 0) return false;
  c.p += 4;
  c.left -= 4;
  int64_t first, n;
  vorkSkipWhite(c);
  // Only a first section starting at object 0 with at least one entry is accepted. The leading
  // digit is checked first so that a sign is never read as part of a number.
  if (vorkAtEnd(c) || *c.p < '0' || *c.p > '9' || !vorkReadInt(c, &first) || first != 0)
    return false;
  vorkSkipWhite(c);
  if (vorkAtEnd(c) || *c.p < '0' || *c.p > '9' || !vorkReadInt(c, &n) || n < 1) return false;
  while (!vorkAtEnd(c) && (*c.p == ' ' || *c.p == '\t')) {
    c.p++;
    c.left--;
  }
  // The count must be followed by nothing but blanks and a line end; CRLF counts as a single line
  // end.
  if (vorkAtEnd(c) || (*c.p != '\r' && *c.p != '\n')) return false;
  if (*c.p == '\r' && c.left > 1 && c.p[1] == '\n') {
    c.p++;
    c.left--;
  }
  c.p++;
  c.left--;
  const int64_t entries = offset + (c.p - head);
  // Entries are 20 bytes each, so all n must fit before the end of the file. Example: with 100
  // bytes left, at most 5 entries are allowed.
  if (n > (job->fileSize - entries) / 20) return false;
  byNumber.assign(static_cast<size_t>(n), 0);
  std::vector<unsigned char> block(20 * 4096);
  for (int64_t i = 0; i < n;) {
    int64_t batch = std::min<int64_t>(4096, n - i);
    if (readAt(job->file, entries + i * 20, block.data(), batch * 20) != batch * 20) return false;
    for (int64_t k = 0; k < batch; ++k) {
      int64_t v = 0;
      const unsigned char* e = block.data() + k * 20;
      // An entry's offset is its leading digits, at most 10 of them; the rest of the entry is
      // ignored.
      for (int d = 0; d < 10 && e[d] >= '0' && e[d] <= '9'; ++d) v = v * 10 + (e[d] - '0');
      byNumber[static_cast<size_t>(i + k)] = v;
    }
    i += batch;
  }
  return true;
}

// Returns true when the line begins with a digit and parses as an object header; number receives
// the object number.
bool startsObjectLine(const char* line, int64_t* number) {
  VorkCursor c{reinterpret_cast<const unsigned char*>(line), static_cast<int64_t>(strlen(line))};
  if (vorkAtEnd(c) || *c.p < '0' || *c.p > '9') return false;
  int n, g;
  if (vorkReadObjectHeader(c, &n, &g)) return false;
  *number = n;
  return true;
}

// Indexes the objects by scanning the file's lines for "n g obj".
bool scanObjects(VorkJobHandle* job, std::vector<int64_t>& byNumber) {
  byNumber.clear();
  // Object numbers from a scan must be below both kMaxScannedObject and the file size, which
  // bounds byNumber.
  const int64_t limit = std::min<int64_t>(kMaxScannedObject, job->fileSize);
  std::vector<unsigned char> block(65536);
  char line[kScanLineMax + 1];
  int lineLength = 0;
  int64_t lineStart = 0;
  bool found = false;
  // Records lineStart for an "n g obj" line. When a number appears on several lines, the later
  // line's offset wins.
  auto endLine = [&](int64_t nextStart) {
    line[lineLength] = 0;
    int64_t number;
    if (lineLength > 0 && startsObjectLine(line, &number) && number < limit) {
      if (byNumber.size() <= static_cast<size_t>(number))
        byNumber.resize(static_cast<size_t>(number) + 1, 0);
      byNumber[static_cast<size_t>(number)] = lineStart;
      found = true;
    }
    lineLength = 0;
    lineStart = nextStart;
  };
  for (int64_t pos = 0; pos < job->fileSize;) {
    int64_t got = readAt(job->file, pos, block.data(), static_cast<int64_t>(block.size()));
    if (got <= 0) return false;
    for (int64_t i = 0; i < got; ++i) {
      unsigned char ch = block[static_cast<size_t>(i)];
      // CR and LF each end a line, so a CRLF also ends an empty line, which endLine skips.
      if (ch == '\n' || ch == '\r') {
        endLine(pos + i + 1);
        continue;
      }
      // NUL bytes become spaces so that strlen in startsObjectLine sees the whole line.
      line[lineLength++] = static_cast<char>(ch ? ch : ' ');
      // A line reaching kScanLineMax bytes is cut there, and the rest is tested as a new line.
      if (lineLength == kScanLineMax) endLine(pos + i + 1);
    }
    pos += got;
  }
  // Handles a final line with no line end. Returns false when no object line was found at all.
  endLine(job->fileSize);
  return found;
}

}  // namespace

// A short count without a stream error means end of file. The error flag is cleared so later reads
// on this stream still work.
int64_t readAt(FILE* f, int64_t offset, void* out, int64_t n) {
  if (offset < 0 || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  size_t got = fread(out, 1, static_cast<size_t>(n), f);
  if (got < static_cast<size_t>(n) && ferror(f)) {
    clearerr(f);
    return -1;
  }
  return static_cast<int64_t>(got);
}

void report(const VorkJobHandle* job, long line, const char* message, long severity,
            const char* detail) {
  vorkReport(job->callback, kModule, line, severity, message, detail);
}

// Cursor, left and loadedBytes are cleared first, so every failure return leaves an empty buffer.
int loadObject(VorkJobHandle* job, const VorkRef& ref) {
  job->cursor = job->buffer;
  job->left = 0;
  job->loadedBytes = 0;
  // Object 0 and numbers outside the index are rejected.
  if (ref.number < 1 || ref.number >= job->objectCount) return VORK_ERR_PARAMETER;
  const int32_t pos = job->order[ref.number];
  const int64_t offset = job->offsets[pos];
  if (offset < 0 || offset >= job->fileSize) return VORK_ERR_SEEK;
  // An object's size is the gap to the next offset in sorted order. Example: offsets 120 and 500
  // with sentinel 900 give the object at 500 a size of 400.
  int64_t size = job->offsets[pos + 1] - offset;
  if (size <= 0) size = job->bufferLength;  // the last object of a scanned file, or shared offsets
  size = std::min(size, job->fileSize - offset);
  // The buffer only ever grows. The new one replaces the old one's contents and keeps an extra
  // byte for the NUL.
  if (size > job->bufferLength) {
    auto* grown = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(size) + 1));
    if (!grown) return VORK_ERR_MEMORY;
    free(job->buffer);
    job->buffer = grown;
    job->bufferLength = size;
    job->cursor = job->buffer;
  }
  // Reads as much buffer as the file allows, which can run past this object into the following
  // ones.
  int64_t got =
      readAt(job->file, offset, job->buffer, std::min(job->bufferLength, job->fileSize - offset));
  if (got < 0) return VORK_ERR_SEEK;
  job->buffer[got] = 0;
  VorkCursor c{job->buffer, got};
  int number, generation;
  // A nonzero result means no object header was found. The number read is not compared with ref.
  if (vorkReadObjectHeader(c, &number, &generation)) return VORK_ERR_OBJECT_HEADER;
  job->cursor = c.p;
  job->left = c.left;
  job->loadedBytes = got;
  job->loadedOffset = offset;
  return 0;
}

int loadReported(VorkJobHandle* job, const VorkRef& ref, long line) {
  int r = loadObject(job, ref);
  if (r) report(job, line, "System error");
  return r;
}

int incorrect(const VorkJobHandle* job, long line) {
  report(job, line, "Incorrect parameters");
  return VORK_ERR_PARAMETER;
}

void freeJob(VorkJobHandle* job) {
  if (!job) return;
  if (job->file) fclose(job->file);
  vorkFreeSchema(job->schema);
  free(job->buffer);
  free(job->offsets);
  free(job->order);
  free(job);
}

VorkJobHandle* openJob(const char* path, const char* shownName, const VorkInOptions* options) {
  // options must not be null. Its callback, or the default one, receives every report made for
  // this job.
  VorkInErrorCallback cb = options->callback ? options->callback : vorkDefaultCallback;
  auto* job = static_cast<VorkJobHandle*>(calloc(1, sizeof(VorkJobHandle)));
  // calloc zeroes every field, so freeJob can safely take a partly built job on each failure path.
  if (job) job->buffer = static_cast<unsigned char*>(calloc(1, kInitialBuffer + 1));
  if (!job || !job->buffer) {
    vorkReport(cb, kModule, __LINE__, 1, "Memory allocation error");
    freeJob(job);
    return nullptr;
  }
  job->callback = cb;
  job->bufferLength = kInitialBuffer;
  job->cursor = job->buffer;
  auto fail = [job]() -> VorkJobHandle* {
    freeJob(job);
    return nullptr;
  };
  if (vorkBuildSchema(options->headerPath, &job->schema, cb)) return fail();
  job->file = platform::OpenRegularStream(path);
  if (!job->file) {
    report(job, __LINE__, "Failed opening VORK file ", 3, shownName != nullptr ? shownName : path);
    return fail();
  }
  job->fileSize = fileLength(job->file);
  unsigned char tail[kTailSize + 1];
  // A file shorter than the tail gets the same report as a failed read.
  if (job->fileSize < kTailSize ||
      readAt(job->file, job->fileSize - kTailSize, tail, kTailSize) != kTailSize) {
    report(job, __LINE__, "Failed seeking into VORK file");
    return fail();
  }
  tail[kTailSize] = 0;
  const unsigned char* trailer = findBytes(tail, kTailSize, "trailer", true);
  if (!trailer) {
    report(job, __LINE__, "trailer not found");
    return fail();
  }
  readMarkers(job, tail, kTailSize);
  // Skips the seven letters of "trailer" plus one byte; the dictionary that follows must give
  // Root.
  VorkCursor c{trailer + 8, static_cast<int64_t>(tail + kTailSize - (trailer + 8))};
  VorkReadContext ctx = contextFor(job, nullptr);
  if (c.left <= 0 || vorkReadObject(ctx, c, &job->root, nullptr, nullptr, "Root", nullptr, nullptr,
                                    0, nullptr, nullptr)) {
    report(job, __LINE__, "Problems reading trailer");
    return fail();
  }
  char word[kVorkNameMax + 1];
  VorkCursor afterDict = c;
  bool withXref = false;
  int64_t xrefOffset = 0;
  // startxref is optional. Without it, the cursor goes back to just after the dictionary and %%EOF
  // is expected there.
  if (readWord(c, word) && strcmp(word, "startxref") == 0) {
    withXref = true;
    if (!vorkReadInt(c, &xrefOffset, INT64_MAX / 16) || xrefOffset <= 0) {
      report(job, __LINE__, "Problems reading xref offset");
      return fail();
    }
  } else {
    c = afterDict;
  }
  if (!readWord(c, word) || strcmp(word, "%%EOF") != 0) {
    report(job, __LINE__, "EOF keyword not found");
    return fail();
  }
  std::vector<int64_t> byNumber;
  int64_t sentinel = -1;
  // A missing, out-of-range or malformed table falls back to a scan, and opening fails only when
  // the scan also finds nothing.
  if (withXref) {
    sentinel = job->fileSize;
    if (xrefOffset >= job->fileSize || !readXref(job, xrefOffset, byNumber)) {
      if (!scanObjects(job, byNumber)) {
        report(job, __LINE__, "Problems reading xref table header");
        return fail();
      }
    }
  } else if (!scanObjects(job, byNumber)) {
    report(job, __LINE__, "startxref keyword not found");
    return fail();
  }
  if (buildIndex(job, byNumber, sentinel)) return fail();
  return job;
}

}  // namespace vorkjob
