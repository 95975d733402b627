// Vork_rin: opening a job-layout file, its object index, and the exported
// flat interface that hands out the job's parts as records.
#include "pressjob/reader/vork_rin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pressjob/reader/vork_internal.h"

namespace {

constexpr const char* kModule = "Vork_rin";
constexpr int64_t kInitialBuffer = 8192;
constexpr int64_t kTailSize = 256;
constexpr int kScanLineMax = 255;
constexpr int64_t kMaxScannedObject = 1 << 22;  // highest object number taken from a scan
constexpr int kMaxTreeDepth = 64;

}  // namespace

struct VorkOwned {
  VorkOwned* next;
  void* reserved;  // keeps the data behind the node 16-byte aligned
};

struct VorkJobHandle {
  FILE* file;
  VorkSchema* schema;
  unsigned char* buffer;  // object buffer, bufferLength bytes plus a NUL
  int64_t bufferLength;
  const unsigned char* cursor;  // into the buffer
  int64_t left;                 // loaded bytes after the cursor
  int64_t* offsets;             // sorted object offsets, objectCount + 1 entries (end sentinel last)
  int32_t* order;               // for each object number its position in offsets
  int32_t objectCount;          // highest object number plus 1
  VorkRef root;
  int32_t firstElementBytes;
  int32_t sepBytes[16];
  VorkInErrorCallback callback;
  int64_t fileSize;
  int64_t loadedOffset;  // file offset of the loaded object
  int64_t loadedBytes;   // bytes held in the buffer
  VorkRef chainNext;     // reference getSepInfo handed back last
  int64_t chainSteps;    // chunks followed along that chain
};

// ------------------------------------------------------------ reports, records

void vorkReport(VorkInErrorCallback cb, const char* module, long line, long severity, const char* message,
                const char* detail, long count, long n1, long n2) {
  (cb ? cb : vorkDefaultCallback)(module, line, severity, message, detail, count, n1, n2, nullptr);
}

int vorkDefaultCallback(const char* module, long line, long severity, const char* message, const char* detail,
                        long count, long n1, long n2, void*) {
  printf("module %s at line %ld,\n", module ? module : "", line);
  if (severity) printf("%ld:", severity);
  if (message) printf(" %s", message);
  if (detail) printf(" %s", detail);
  if (count > 1) printf(" %ld", n1);
  if (count > 2) printf(" %ld", n2);
  printf("\n\n");
  fflush(stdout);
  return 0;
}

namespace {

// What vorkNewRecord allocates: the owner chain, then the header callers see,
// then the record.
struct VorkRecordBlock {
  VorkOwned* owned;
  VorkRecordHeader header;
};
static_assert(sizeof(VorkRecordBlock) == 16, "records stay 16-byte aligned");

// The records made here and not yet freed, so that vorkInFree never reads
// in front of a block a caller laid out himself. Never destroyed: records may
// be freed while the process exits.
std::mutex& registryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::unordered_set<const void*>& registry() {
  static auto* records = new std::unordered_set<const void*>;
  return *records;
}

VorkRecordBlock* blockOf(void* record) { return static_cast<VorkRecordBlock*>(record) - 1; }

}  // namespace

void* vorkNewRecord(int32_t tag, size_t size) {
  auto* block = static_cast<VorkRecordBlock*>(calloc(1, sizeof(VorkRecordBlock) + size));
  if (!block) return nullptr;
  block->header.tag = tag;
  void* record = block + 1;
  try {
    std::lock_guard<std::mutex> hold(registryLock());
    registry().insert(record);
  } catch (const std::bad_alloc&) {
    free(block);
    return nullptr;
  }
  return record;
}

VorkOwned** vorkRecordOwner(void* record) { return &blockOf(record)->owned; }

void* vorkOwnedAlloc(VorkOwned** owner, size_t size) {
  if (!owner || size > (static_cast<size_t>(1) << 40)) return nullptr;
  auto* node = static_cast<VorkOwned*>(calloc(1, sizeof(VorkOwned) + size));
  if (!node) return nullptr;
  node->next = *owner;
  *owner = node;
  return node + 1;
}

void vorkFreeOwned(VorkOwned* chain) {
  while (chain) {
    VorkOwned* next = chain->next;
    free(chain);
    chain = next;
  }
}

namespace {

// ------------------------------------------------------------ file access

// Reads up to n bytes at offset; the count read, or -1 on a seek or read error.
int64_t readAt(FILE* f, int64_t offset, void* out, int64_t n) {
  if (offset < 0 || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  size_t got = fread(out, 1, static_cast<size_t>(n), f);
  if (got < static_cast<size_t>(n) && ferror(f)) {
    clearerr(f);
    return -1;
  }
  return static_cast<int64_t>(got);
}

int64_t fileLength(FILE* f) {
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(f));
}

// ------------------------------------------------------------ helpers

void report(const VorkJobHandle* job, long line, const char* message, long severity = 1,
            const char* detail = nullptr) {
  vorkReport(job->callback, kModule, line, severity, message, detail);
}

// A new record of type T (freed by vorkInFree); null after reporting
// "Memory Allocation Error" when memory runs out.
template <class T>
T* newRecordReported(const VorkJobHandle* job, int tag, long line) {
  auto* record = static_cast<T*>(vorkNewRecord(tag, sizeof(T)));
  if (!record) report(job, line, "Memory Allocation Error");
  return record;
}

VorkReadContext contextFor(VorkJobHandle* job, void* record) {
  return VorkReadContext{job->callback, job->schema, record ? vorkRecordOwner(record) : nullptr, nullptr};
}

VorkCursor cursorOf(const VorkJobHandle* job) { return VorkCursor{job->cursor, job->left}; }

const unsigned char* findBytes(const unsigned char* data, size_t size, const char* what, bool last) {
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

// Loads object ref into the object buffer; the cursor is left after its header.
// On any failure the buffer holds nothing, so no stale object is read.
int loadObject(VorkJobHandle* job, const VorkRef& ref) {
  job->cursor = job->buffer;
  job->left = 0;
  job->loadedBytes = 0;
  if (ref.number < 1 || ref.number >= job->objectCount) return VORK_ERR_PARAMETER;
  const int32_t pos = job->order[ref.number];
  const int64_t offset = job->offsets[pos];
  if (offset < 0 || offset >= job->fileSize) return VORK_ERR_SEEK;
  int64_t size = job->offsets[pos + 1] - offset;
  if (size <= 0) size = job->bufferLength;  // the last object of a scanned file, or shared offsets
  size = std::min(size, job->fileSize - offset);
  if (size > job->bufferLength) {
    auto* grown = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(size) + 1));
    if (!grown) return VORK_ERR_MEMORY;
    free(job->buffer);
    job->buffer = grown;
    job->bufferLength = size;
    job->cursor = job->buffer;
  }
  int64_t got = readAt(job->file, offset, job->buffer, std::min(job->bufferLength, job->fileSize - offset));
  if (got < 0) return VORK_ERR_SEEK;
  job->buffer[got] = 0;
  VorkCursor c{job->buffer, got};
  int number, generation;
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

bool validList(const VorkKidsList* list, int index, int kindA, int kindB = -1) {
  return list && (list->parentKind == kindA || list->parentKind == kindB) && index >= 0 && index < list->count &&
         list->refs;
}

int incorrect(const VorkJobHandle* job, long line) {
  report(job, line, "Incorrect parameters");
  return VORK_ERR_PARAMETER;
}

VorkKidsList* newKidsList(int parentKind, int firstPage, int count, VorkRef* refs) {
  auto* list = static_cast<VorkKidsList*>(vorkNewRecord(VORK_TAG_KIDS, sizeof(VorkKidsList)));
  if (!list) return nullptr;
  list->parentKind = parentKind;
  list->firstPage = firstPage;
  list->count = count;
  list->refs = refs;
  return list;
}

// Hands refs (n references from malloc, owned by the list from here on) out
// as a kids list in *out, and n in *count when asked. When the list cannot be
// made, refs is freed and "Memory Allocation Error" reported at line.
int handOutKids(const VorkJobHandle* job, long line, int parentKind, int firstPage, int n, VorkRef* refs,
                VorkKidsList** out, int* count = nullptr) {
  VorkKidsList* list = newKidsList(parentKind, firstPage, n, refs);
  if (!list) {
    free(refs);
    report(job, line, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  *out = list;
  if (count) *count = n;
  return 0;
}

// The array of references held by object ref (the value of a TaveK reference).
int readRefArrayObject(VorkJobHandle* job, const VorkRef& ref, int* count, VorkRef** refs) {
  int r = loadReported(job, ref, __LINE__);
  if (r) return r;
  VorkCursor c = cursorOf(job);
  if (vorkNextToken(c) != VORK_TK_ARRAY) {
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_BAD_FILE;
  }
  r = vorkReadRefArray(c, count, refs);
  if (r == 1) {
    report(job, __LINE__, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  if (r) {
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_KIDS;
  }
  return 0;
}

// ------------------------------------------------------------ chunks

struct ChunkInfo {
  bool hasI = false;
  int32_t i = 0;
  bool hasLength = false;
  int32_t length = 0;
  VorkRef next{0, 0, 0};
  int64_t dataPos = 0;  // first data byte within the loaded bytes
};

// Parses the loaded chunk object up to its stream data.
int parseChunk(VorkJobHandle* job, ChunkInfo& info) {
  VorkCursor c = cursorOf(job);
  char name[kVorkNameMax + 1];
  for (;;) {
    int t = vorkNextToken(c);
    if (t == VORK_TK_OTHER && vorkAtEnd(c)) {
      report(job, __LINE__, "Bad VORK file");
      return VORK_ERR_BAD_FILE;
    }
    if (t == VORK_TK_NAME) {
      vorkReadName(c, name);
      int64_t v;
      if (strcmp(name, "I") == 0) {
        if (vorkNextToken(c) != VORK_TK_OTHER || !vorkReadInt(c, &v)) return incorrect(job, __LINE__);
        info.hasI = true;
        info.i = static_cast<int32_t>(v);
      } else if (strcmp(name, "Length") == 0) {
        if (vorkNextToken(c) != VORK_TK_OTHER || !vorkReadInt(c, &v) || v < 0) {
          report(job, __LINE__, "Bad VORK file");
          return VORK_ERR_BAD_FILE;
        }
        info.hasLength = true;
        info.length = static_cast<int32_t>(v);
      } else if (strcmp(name, "Next") == 0) {
        int t2 = vorkNextToken(c);
        if (t2 == VORK_TK_REF) {
          if (vorkReadRef(c, &info.next)) return VORK_ERR_BAD_FILE;
        } else if (t2 != VORK_TK_OTHER || !vorkReadInt(c, &v) || v != 0) {  // "/Next 0" ends the chain too
          report(job, __LINE__, "Bad VORK file");
          return VORK_ERR_BAD_FILE;
        }
      }
      continue;
    }
    if (t == VORK_TK_STRING || t == VORK_TK_HEX || t == VORK_TK_REF) {
      if (vorkSkipValue(c, t)) {
        report(job, __LINE__, "Bad VORK file");
        return VORK_ERR_BAD_FILE;
      }
      continue;
    }
    if (t == VORK_TK_OTHER) {
      if (!vorkReadName(c, name)) {  // a stray character
        c.p++;
        c.left--;
        continue;
      }
      if (strcmp(name, "stream") == 0) break;
      if (strcmp(name, "endobj") == 0) {
        report(job, __LINE__, "Bad VORK file");
        return VORK_ERR_BAD_FILE;
      }
    }
  }
  if (!vorkAtEnd(c) && *c.p == '\r') {
    c.p++;
    c.left--;
  }
  if (c.left <= 0 || *c.p != '\n') {
    report(job, __LINE__, "System error");
    return VORK_ERR_BAD_FILE;
  }
  c.p++;
  c.left--;
  info.dataPos = c.p - job->buffer;
  // The data must lie within the file.
  if (info.hasLength && job->loadedOffset + info.dataPos + info.length > job->fileSize) {
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_BAD_FILE;
  }
  return 0;
}

// ------------------------------------------------------------ opening

bool readWord(VorkCursor& c, char* out) {
  vorkSkipWhite(c);
  int n = 0;
  while (!vorkAtEnd(c) && *c.p != ' ' && *c.p != '\t' && *c.p != '\r' && *c.p != '\n' && *c.p != '\f') {
    if (n < kVorkNameMax) out[n++] = static_cast<char>(*c.p);
    c.p++;
    c.left--;
  }
  out[n] = 0;
  return n > 0;
}

void readMarkers(VorkJobHandle* job, const unsigned char* tail, size_t size) {
  auto numberAfter = [&](const char* marker, int32_t* out) {
    const unsigned char* at = findBytes(tail, size, marker, false);
    if (!at) return false;
    VorkCursor c{at + strlen(marker), static_cast<int64_t>(tail + size - (at + strlen(marker)))};
    int64_t v = 0;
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
  const size_t n = byNumber.size();
  job->offsets = static_cast<int64_t*>(malloc(sizeof(int64_t) * (n + 1)));
  job->order = static_cast<int32_t*>(malloc(sizeof(int32_t) * (n ? n : 1)));
  if (!job->offsets || !job->order) {
    report(job, __LINE__, "failed on memory allocation");
    return VORK_ERR_MEMORY;
  }
  std::vector<std::pair<int64_t, int32_t>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {byNumber[i], static_cast<int32_t>(i)};
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t pos = 0; pos < n; ++pos) {
    job->offsets[pos] = sorted[pos].first;
    job->order[sorted[pos].second] = static_cast<int32_t>(pos);
  }
  job->offsets[n] = sentinel;
  job->objectCount = static_cast<int32_t>(n);
  return 0;
}

// Reads the cross-reference table at offset; false when it does not match.
bool readXref(VorkJobHandle* job, int64_t offset, std::vector<int64_t>& byNumber) {
  unsigned char head[128];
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
  if (vorkAtEnd(c) || *c.p < '0' || *c.p > '9' || !vorkReadInt(c, &first) || first != 0) return false;
  vorkSkipWhite(c);
  if (vorkAtEnd(c) || *c.p < '0' || *c.p > '9' || !vorkReadInt(c, &n) || n < 1) return false;
  while (!vorkAtEnd(c) && (*c.p == ' ' || *c.p == '\t')) {
    c.p++;
    c.left--;
  }
  if (vorkAtEnd(c) || (*c.p != '\r' && *c.p != '\n')) return false;
  if (*c.p == '\r' && c.left > 1 && c.p[1] == '\n') {
    c.p++;
    c.left--;
  }
  c.p++;
  c.left--;
  const int64_t entries = offset + (c.p - head);
  if (n > (job->fileSize - entries) / 20) return false;
  byNumber.assign(static_cast<size_t>(n), 0);
  std::vector<unsigned char> block(20 * 4096);
  for (int64_t i = 0; i < n;) {
    int64_t batch = std::min<int64_t>(4096, n - i);
    if (readAt(job->file, entries + i * 20, block.data(), batch * 20) != batch * 20) return false;
    for (int64_t k = 0; k < batch; ++k) {
      int64_t v = 0;
      const unsigned char* e = block.data() + k * 20;
      for (int d = 0; d < 10 && e[d] >= '0' && e[d] <= '9'; ++d) v = v * 10 + (e[d] - '0');
      byNumber[static_cast<size_t>(i + k)] = v;
    }
    i += batch;
  }
  return true;
}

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
  const int64_t limit = std::min<int64_t>(kMaxScannedObject, job->fileSize);
  std::vector<unsigned char> block(65536);
  char line[kScanLineMax + 1];
  int lineLength = 0;
  int64_t lineStart = 0;
  bool found = false;
  auto endLine = [&](int64_t nextStart) {
    line[lineLength] = 0;
    int64_t number;
    if (lineLength > 0 && startsObjectLine(line, &number) && number < limit) {
      if (byNumber.size() <= static_cast<size_t>(number)) byNumber.resize(static_cast<size_t>(number) + 1, 0);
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
      if (ch == '\n' || ch == '\r') {
        endLine(pos + i + 1);
        continue;
      }
      line[lineLength++] = static_cast<char>(ch ? ch : ' ');
      if (lineLength == kScanLineMax) endLine(pos + i + 1);
    }
    pos += got;
  }
  endLine(job->fileSize);
  return found;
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

VorkJobHandle* openJob(const char* path, const VorkInOptions* options) {
  VorkInErrorCallback cb = options->callback ? options->callback : vorkDefaultCallback;
  auto* job = static_cast<VorkJobHandle*>(calloc(1, sizeof(VorkJobHandle)));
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
  job->file = fopen(path, "rb");
  if (!job->file) {
    report(job, __LINE__, "Failed opening VORK file ", 3, path);
    return fail();
  }
  job->fileSize = fileLength(job->file);
  unsigned char tail[kTailSize + 1];
  if (job->fileSize < kTailSize || readAt(job->file, job->fileSize - kTailSize, tail, kTailSize) != kTailSize) {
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
  VorkCursor c{trailer + 8, static_cast<int64_t>(tail + kTailSize - (trailer + 8))};
  VorkReadContext ctx = contextFor(job, nullptr);
  if (c.left <= 0 || vorkReadObject(ctx, c, &job->root, nullptr, nullptr, "Root", nullptr, nullptr, 0, nullptr,
                                    nullptr)) {
    report(job, __LINE__, "Problems reading trailer");
    return fail();
  }
  char word[kVorkNameMax + 1];
  VorkCursor afterDict = c;
  bool withXref = false;
  int64_t xrefOffset = 0;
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

// ------------------------------------------------------------ page tree

struct PageWalk {
  VorkJobHandle* job;
  std::vector<VorkRef> pages;
  int64_t expected;  // the root's Count
  int64_t visits = 0;
};

int walkKids(PageWalk& w, const VorkRef* kids, int count, int depth) {
  if (depth > kMaxTreeDepth) return VORK_ERR_KIDS;
  for (int i = 0; i < count; ++i) {
    if (++w.visits > w.job->objectCount) return VORK_ERR_KIDS;  // a loop in the tree
    int r = loadReported(w.job, kids[i], __LINE__);
    if (r) return r;
    VorkCursor c = cursorOf(w.job);
    int nodeCount = -1, kidCount = 0;
    VorkRef parent{0, 0, 0};
    VorkRef* grandKids = nullptr;
    if (vorkReadTreeNode(c, "Count", &nodeCount, "Parent", &parent, "Kids", &kidCount, &grandKids)) {
      free(grandKids);
      return VORK_ERR_KIDS;
    }
    if (nodeCount >= 0) {
      r = walkKids(w, grandKids, kidCount, depth + 1);
      free(grandKids);
      if (r) return r;
    } else {
      free(grandKids);
      if (static_cast<int64_t>(w.pages.size()) >= w.expected) return VORK_ERR_KIDS;  // more leaves than Count
      w.pages.push_back(kids[i]);
    }
  }
  return 0;
}

int jobImpl(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount, VorkKidsList** pages) {
  if (pages && !pageCount) return incorrect(job, __LINE__);
  int r = loadReported(job, job->root, __LINE__);
  if (r) return r;
  VORK_JOB_DATA* record = nullptr;
  if (jobData) {
    record = newRecordReported<VORK_JOB_DATA>(job, VORK_TAG_JOB, __LINE__);
    if (!record) return VORK_ERR_MEMORY;
    *jobData = record;
  }
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  VorkRef pagesRef{0, 0, 0};
  if (vorkReadObject(ctx, c, &pagesRef, nullptr, nullptr, "Pages", "VORK_JOB_DATA", record,
                     record ? sizeof(VORK_JOB_DATA) : 0, nullptr, nullptr)) {
    report(job, __LINE__, "System error");
    return VORK_ERR_OBJECT_DATA;
  }
  if (loadObject(job, pagesRef)) {
    report(job, __LINE__, "System error");
    return VORK_ERR_PAGE_ROOT;
  }
  c = cursorOf(job);
  int count = -1, kidCount = 0;
  VorkRef parent{0, 0, 0};
  VorkRef* kids = nullptr;
  if (vorkReadTreeNode(c, "Count", &count, "Parent", &parent, pages ? "Kids" : nullptr, &kidCount, &kids)) {
    free(kids);
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_KIDS;
  }
  if (count < 0) count = 0;
  if (pageCount) *pageCount = count;
  if (!pages) return 0;
  if (count == kidCount) return handOutKids(job, __LINE__, 0, 0, count, kids, pages);
  PageWalk w{job, {}, count};
  r = walkKids(w, kids, kidCount, 1);
  free(kids);
  if (r) {
    report(job, __LINE__, "Bad VORK file");
    return r;
  }
  auto* refs = static_cast<VorkRef*>(malloc(sizeof(VorkRef) * (w.pages.size() + 1)));
  if (!refs) {
    report(job, __LINE__, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  std::copy(w.pages.begin(), w.pages.end(), refs);
  return handOutKids(job, __LINE__, 0, 0, static_cast<int>(w.pages.size()), refs, pages, pageCount);
}

// ------------------------------------------------------------ components

int jobCompImpl(VorkJobHandle* job, const VorkKidsList* pages, int index, VORK_PAGE_DATA** page, int* count,
                VorkKidsList** kids) {
  if (count) *count = 0;
  if (!validList(pages, index, 0)) return incorrect(job, __LINE__);
  int r = loadReported(job, pages->refs[index], __LINE__);
  if (r) return r;
  auto* record = newRecordReported<VORK_PAGE_DATA>(job, VORK_TAG_PAGE, __LINE__);
  if (!record) return VORK_ERR_MEMORY;
  if (page)
    *page = record;
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  int n = 0;
  VorkRef* refs = nullptr;
  r = vorkReadObject(ctx, c, nullptr, kids ? &n : nullptr, kids ? &refs : nullptr, kids ? "Annots" : nullptr,
                     "VORK_PAGE_DATA", record, sizeof(VORK_PAGE_DATA), nullptr, nullptr);
  if (!page) vorkInFree(record);
  if (r) {
    free(refs);
    return r;
  }
  if (kids) return handOutKids(job, __LINE__, 3, index == 0 ? 1 : 0, n, refs, kids, count);
  return 0;
}

int pageCompImpl(VorkJobHandle* job, const VorkKidsList* kids, int index, VORK_ELEMENT_DATA** element,
                 VORK_CHANNEL_DATA** channel, int* count, VorkKidsList** seps, bool channelAllowed) {
  if (count) *count = 0;
  if (!validList(kids, index, 3, 5)) return incorrect(job, __LINE__);
  int r = loadReported(job, kids->refs[index], __LINE__);
  if (r) return r;
  const bool isChannel = vorkIsChannelObject(cursorOf(job), "Subtype", "TaveroChannel");
  if (isChannel ? (!channelAllowed || !channel) : !element) return incorrect(job, __LINE__);
  const char* typeName = isChannel ? "VORK_CHANNEL_DATA" : "VORK_ELEMENT_DATA";
  const size_t size = isChannel ? sizeof(VORK_CHANNEL_DATA) : sizeof(VORK_ELEMENT_DATA);
  void* record = vorkNewRecord(isChannel ? VORK_TAG_CHANNEL : VORK_TAG_ELEMENT, size);
  if (!record) {
    report(job, __LINE__, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  if (isChannel)
    *channel = static_cast<VORK_CHANNEL_DATA*>(record);
  else
    *element = static_cast<VORK_ELEMENT_DATA*>(record);
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  if (seps) {
    VorkRef kidsRef{0, 0, 0};
    int n = 0;
    VorkRef* refs = nullptr;
    r = vorkReadObject(ctx, c, &kidsRef, &n, &refs, "TaveK", typeName, record, size,
                       static_cast<double*>(record), nullptr);
    if (r == 0 && !refs && kidsRef.number != 0) r = readRefArrayObject(job, kidsRef, &n, &refs);
    if (r) {
      free(refs);
      return r;
    }
    r = handOutKids(job, __LINE__, isChannel ? 4 : 6, (index == 0 && kids->firstPage) ? 1 : 0, n, refs, seps, count);
    if (r) return r;
  } else {
    r = vorkReadObject(ctx, c, nullptr, nullptr, nullptr, nullptr, typeName, record, size, nullptr, nullptr);
    if (r) return r;
  }
  if (!isChannel && index == 0 && kids->firstPage) {
    auto* e = static_cast<VORK_ELEMENT_DATA*>(record);
    if (e->B == 0) e->B = job->firstElementBytes;
  }
  return 0;
}

int isChannelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index) {
  if (!validList(kids, index, 3, 5)) return incorrect(job, __LINE__);
  int r = loadReported(job, kids->refs[index], __LINE__);
  if (r) return r;
  return vorkIsChannelObject(cursorOf(job), "Subtype", "TaveroChannel") ? 1 : 0;
}

int channelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index, VORK_CHANNEL_DATA** channel,
                VorkKidsList** cycles) {
  if (!validList(kids, index, 3)) return incorrect(job, __LINE__);
  int r = loadReported(job, kids->refs[index], __LINE__);
  if (r) return r;
  auto* record = newRecordReported<VORK_CHANNEL_DATA>(job, VORK_TAG_CHANNEL, __LINE__);
  if (!record) return VORK_ERR_MEMORY;
  if (channel) *channel = record;
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  VorkRef pagesRef{0, 0, 0};
  r = vorkReadObject(ctx, c, &pagesRef, nullptr, nullptr, "Pages", "VORK_CHANNEL_DATA", record,
                     sizeof(VORK_CHANNEL_DATA), nullptr, nullptr);
  if (!channel) vorkInFree(record);
  if (r || !cycles) return r;
  r = loadReported(job, pagesRef, __LINE__);
  if (r) return r;
  c = cursorOf(job);
  int nodeCount = -1, kidCount = 0;
  VorkRef parent{0, 0, 0};
  VorkRef* refs = nullptr;
  if (vorkReadTreeNode(c, "Count", &nodeCount, "Parent", &parent, "Kids", &kidCount, &refs)) {
    free(refs);
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_KIDS;
  }
  if (nodeCount < 0) nodeCount = kidCount;
  if (kidCount < nodeCount) {
    free(refs);
    report(job, __LINE__, "Multilevel channel cycle tree!");
    return VORK_ERR_MULTILEVEL;
  }
  return handOutKids(job, __LINE__, 4, 0, nodeCount, refs, cycles);
}

int channelCompImpl(VorkJobHandle* job, const VorkKidsList* cycles, int index, VORK_CYCLE_DATA** cycle,
                    int* count, VorkKidsList** kids) {
  if (count) *count = 0;
  if (!validList(cycles, index, 4)) return incorrect(job, __LINE__);
  int r = loadReported(job, cycles->refs[index], __LINE__);
  if (r) return r;
  auto* record = newRecordReported<VORK_CYCLE_DATA>(job, VORK_TAG_CYCLE, __LINE__);
  if (!record) return VORK_ERR_MEMORY;
  if (cycle) *cycle = record;
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  VorkRef kidsRef{0, 0, 0};
  int n = 0;
  VorkRef* refs = nullptr;
  r = vorkReadObject(ctx, c, &kidsRef, kids ? &n : nullptr, kids ? &refs : nullptr, kids ? "TaveK" : nullptr,
                     "VORK_CYCLE_DATA", record, sizeof(VORK_CYCLE_DATA), nullptr, nullptr);
  if (!cycle) vorkInFree(record);
  if (r == 0 && kids && !refs && kidsRef.number != 0) r = readRefArrayObject(job, kidsRef, &n, &refs);
  if (r) {
    free(refs);
    return r;
  }
  if (kids) return handOutKids(job, __LINE__, 5, 0, n, refs, kids, count);
  return 0;
}

// ------------------------------------------------------------ separations

int sepDataImpl(VorkJobHandle* job, const VorkKidsList* seps, int index, VORK_EMBEDDED_DATA** sep, int skip,
                void* data, int dataLength, int* got) {
  if (got) *got = 0;
  if (!validList(seps, index, 6)) return incorrect(job, __LINE__);
  auto* record = newRecordReported<VORK_EMBEDDED_DATA>(job, VORK_TAG_EMBEDDED, __LINE__);
  if (!record) return VORK_ERR_MEMORY;
  if (sep) *sep = record;
  VorkReadContext ctx = contextFor(job, record);
  VorkRef ref = seps->refs[index];
  int r = 0;
  if (!data || !got) {
    r = loadReported(job, ref, __LINE__);
    if (r == 0) {
      VorkCursor c = cursorOf(job);
      r = vorkReadObject(ctx, c, nullptr, nullptr, nullptr, nullptr, "VORK_EMBEDDED_DATA", record,
                         sizeof(VORK_EMBEDDED_DATA), nullptr, nullptr);
    }
  } else {
    int64_t toSkip = std::max(skip, 0);
    int64_t copied = 0;
    const int64_t wanted = std::max(dataLength, 0);
    auto* out = static_cast<unsigned char*>(data);
    bool first = true;
    for (int64_t steps = 0; ref.number != 0 && copied < wanted; ++steps) {
      if (steps >= job->objectCount) {
        report(job, __LINE__, "Bad VORK file");
        r = VORK_ERR_BAD_FILE;
        break;
      }
      r = loadReported(job, ref, __LINE__);
      if (r) break;
      VORK_EMBEDDED_DATA chunkData{};
      VorkCursor c = cursorOf(job);
      r = vorkReadObject(ctx, c, nullptr, nullptr, nullptr, nullptr, "VORK_EMBEDDED_DATA",
                         first ? record : &chunkData, sizeof(VORK_EMBEDDED_DATA), nullptr, nullptr);
      if (r) break;
      ChunkInfo info;
      r = parseChunk(job, info);
      if (r) break;
      const VORK_EMBEDDED_DATA& current = first ? *record : chunkData;
      int64_t chunkLength = info.hasLength ? info.length : std::max(current.B, 0);
      const int64_t dataOffset = job->loadedOffset + info.dataPos;
      chunkLength = std::min(chunkLength, job->fileSize - dataOffset);
      int64_t s = std::min(toSkip, chunkLength);
      toSkip -= s;
      int64_t n = std::min(chunkLength - s, wanted - copied);
      int64_t inBuffer = std::clamp<int64_t>(job->loadedBytes - info.dataPos - s, 0, n);
      if (inBuffer > 0) memcpy(out + copied, job->buffer + info.dataPos + s, static_cast<size_t>(inBuffer));
      if (n > inBuffer &&
          readAt(job->file, dataOffset + s + inBuffer, out + copied + inBuffer, n - inBuffer) != n - inBuffer) {
        report(job, __LINE__, "System error");
        r = VORK_ERR_SEEK;
        break;
      }
      copied += n;
      ref = info.next;
      first = false;
    }
    *got = static_cast<int>(copied);
  }
  if (seps->firstPage && index < 16 && record->B == 0) record->B = job->sepBytes[index];
  if (!sep) vorkInFree(record);
  return r;
}

int sepSizeImpl(VorkJobHandle* job, const VorkKidsList* seps, int index, int* total) {
  if (!validList(seps, index, 6) || !total) return incorrect(job, __LINE__);
  *total = 0;
  int64_t sum = 0;
  VorkRef ref = seps->refs[index];
  for (int64_t steps = 0; ref.number != 0; ++steps) {
    if (steps >= job->objectCount) {
      report(job, __LINE__, "Bad VORK file");
      return VORK_ERR_BAD_FILE;
    }
    int r = loadReported(job, ref, __LINE__);
    if (r) return r;
    ChunkInfo info;
    r = parseChunk(job, info);
    if (r) return r;
    if (!info.hasLength || sum + info.length > INT32_MAX) {
      report(job, __LINE__, "Bad VORK file");
      return VORK_ERR_BAD_FILE;
    }
    sum += info.length;
    ref = info.next;
  }
  *total = static_cast<int>(sum);
  return 0;
}

int sepInfoImpl(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int64_t* dataOffset, int* length) {
  if (!chunk || !sepIndex) return VORK_ERR_PARAMETER;
  *sepIndex = 0;
  if (chunk->number == 0) return 0;
  // From here on the reference ends the chain unless the chunk names its next
  // one, so that a caller looping until it reads 0 stops on every failure.
  const VorkRef ref = *chunk;
  chunk->number = 0;
  // Following a chain: a chain longer than the object count runs in a loop.
  if (job->chainSteps > 0 && ref.number == job->chainNext.number && ref.generation == job->chainNext.generation)
    ++job->chainSteps;
  else
    job->chainSteps = 1;
  job->chainNext = {0, 0, 0};
  if (job->chainSteps > job->objectCount) {
    job->chainSteps = 0;
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_BAD_FILE;
  }
  int r = loadReported(job, ref, __LINE__);
  if (r) return r;
  ChunkInfo info;
  r = parseChunk(job, info);
  if (r) {
    job->cursor = job->buffer;
    job->left = 0;
    return r;
  }
  if (info.hasI) *sepIndex = info.i - 1;
  if (length) *length = info.hasLength ? info.length : 0;
  if (dataOffset) *dataOffset = job->loadedOffset + info.dataPos;
  if (info.next.number != 0) *chunk = info.next;
  job->chainNext = *chunk;
  job->cursor = job->buffer + info.dataPos;
  job->left = job->loadedBytes - info.dataPos;
  return 0;
}

template <typename F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return VORK_ERR_MEMORY;
  }
}

}  // namespace

// ------------------------------------------------------------ exports

VorkJobHandle* vorkInInitJob(const char* path, const VorkInOptions* options) {
  if (!path || !*path || !options) return nullptr;
  try {
    return openJob(path, options);
  } catch (const std::bad_alloc&) {
    vorkReport(options->callback, kModule, __LINE__, 1, "Memory allocation error");
    return nullptr;
  }
}

int vorkInFinishJob(VorkJobHandle* job) {
  if (!job) return VORK_ERR_PARAMETER;
  freeJob(job);
  return 0;
}

int vorkInJob(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount, VorkKidsList** pages) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return jobImpl(job, jobData, pageCount, pages); });
}

int vorkInJobComp(VorkJobHandle* job, const VorkKidsList* pages, int index, VORK_PAGE_DATA** page, int* count,
                  VorkKidsList** kids) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return jobCompImpl(job, pages, index, page, count, kids); });
}

int vorkInPageComp(VorkJobHandle* job, const VorkKidsList* kids, int index, VORK_ELEMENT_DATA** element,
                   VORK_CHANNEL_DATA** channel, int* count, VorkKidsList** seps) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return pageCompImpl(job, kids, index, element, channel, count, seps, true); });
}

int vorkInChannelCycleComp(VorkJobHandle* job, const VorkKidsList* kids, int index, VORK_ELEMENT_DATA** element,
                           int* count, VorkKidsList** seps) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return pageCompImpl(job, kids, index, element, nullptr, count, seps, false); });
}

int vorkInIsChannel(VorkJobHandle* job, const VorkKidsList* kids, int index) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return isChannelImpl(job, kids, index); });
}

int vorkInChannel(VorkJobHandle* job, const VorkKidsList* kids, int index, VORK_CHANNEL_DATA** channel,
                  VorkKidsList** cycles) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return channelImpl(job, kids, index, channel, cycles); });
}

int vorkInChannelComp(VorkJobHandle* job, const VorkKidsList* cycles, int index, VORK_CYCLE_DATA** cycle,
                      int* count, VorkKidsList** kids) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return channelCompImpl(job, cycles, index, cycle, count, kids); });
}

int vorkInSepData(VorkJobHandle* job, const VorkKidsList* seps, int index, VORK_EMBEDDED_DATA** sep, int skip,
                  void* data, int dataLength, int* got) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return sepDataImpl(job, seps, index, sep, skip, data, dataLength, got); });
}

int getSepSize(VorkJobHandle* job, const VorkKidsList* seps, int index, int* total) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return sepSizeImpl(job, seps, index, total); });
}

int getSepInfo(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int* dataOffset, int* length) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&]() -> int {
    int64_t offset = 0;
    int r = sepInfoImpl(job, chunk, sepIndex, dataOffset ? &offset : nullptr, length);
    if (r == 0 && dataOffset) {
      if (offset > INT32_MAX) {
        // The int of this interface cannot hold the position; the chain ends
        // here rather than handing out a wrong offset.
        report(job, __LINE__, "System error", 1, "data offset beyond 2 GiB (vorkInSepInfo64 gives it)");
        chunk->number = 0;
        job->cursor = job->buffer;
        job->left = 0;
        return VORK_ERR_SEEK;
      }
      *dataOffset = static_cast<int>(offset);
    }
    return r;
  });
}

int vorkInSepInfo64(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int64_t* dataOffset, int* length) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return sepInfoImpl(job, chunk, sepIndex, dataOffset, length); });
}

int vorkInGetCursor(const VorkJobHandle* job, const unsigned char** cursor, int64_t* left) {
  if (!job || !cursor || !left) return VORK_ERR_PARAMETER;
  *cursor = job->cursor;
  *left = job->left;
  return 0;
}

int vorkInFree(void* record) {
  if (!record) return 0;
  auto* header = static_cast<VorkRecordHeader*>(record) - 1;
  const int32_t tag = header->tag;
  switch (tag) {
    case VORK_TAG_JOB:
    case VORK_TAG_PAGE:
    case VORK_TAG_CHANNEL:
    case VORK_TAG_CYCLE:
    case VORK_TAG_ELEMENT:
    case VORK_TAG_EMBEDDED:
    case VORK_TAG_KIDS:
      break;
    default:
      return VORK_ERR_PARAMETER;
  }
  bool madeHere;
  {
    std::lock_guard<std::mutex> hold(registryLock());
    madeHere = registry().erase(record) != 0;
  }
  if (tag == VORK_TAG_KIDS) free(static_cast<VorkKidsList*>(record)->refs);
  if (madeHere) {
    VorkRecordBlock* block = blockOf(record);
    vorkFreeOwned(block->owned);
    free(block);
  } else {
    free(header);  // a block laid out by the caller: header and record only
  }
  return 0;
}
