// Separations of a job: each separation's data is a chain of chunk objects
// ("I" the separation, "Length" the data bytes, "Next" the next chunk, then
// the stream). Reading a separation's record and data across its chain, the
// total size of a chain, and stepping along a chain one chunk at a time.
// Every chain is bounded by the object count, so a loop ends with an error.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pressjob/reader/vork_job.h"

namespace vorkjob {
namespace {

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
        if (vorkNextToken(c) != VORK_TK_OTHER || !vorkReadInt(c, &v))
          return incorrect(job, __LINE__);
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
        } else if (t2 != VORK_TK_OTHER || !vorkReadInt(c, &v) ||
                   v != 0) {  // "/Next 0" ends the chain too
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

// Loads chunk ref ("System error" reported at line when it cannot) and
// parses it up to its stream data.
int loadChunk(VorkJobHandle* job, const VorkRef& ref, long line, ChunkInfo& info) {
  const int r = loadReported(job, ref, line);
  return r ? r : parseChunk(job, info);
}

}  // namespace

int sepDataImpl(VorkJobHandle* job, const VorkKidsList* seps, int index, VORK_EMBEDDED_DATA** sep,
                int skip, void* data, int dataLength, int* got) {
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
      if (inBuffer > 0)
        memcpy(out + copied, job->buffer + info.dataPos + s, static_cast<size_t>(inBuffer));
      if (n > inBuffer && readAt(job->file, dataOffset + s + inBuffer, out + copied + inBuffer,
                                 n - inBuffer) != n - inBuffer) {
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
    ChunkInfo info;
    const int r = loadChunk(job, ref, __LINE__, info);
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

int sepInfoImpl(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int64_t* dataOffset,
                int* length) {
  if (!chunk || !sepIndex) return VORK_ERR_PARAMETER;
  *sepIndex = 0;
  if (chunk->number == 0) return 0;
  // From here on the reference ends the chain unless the chunk names its next
  // one, so that a caller looping until it reads 0 stops on every failure.
  const VorkRef ref = *chunk;
  chunk->number = 0;
  // Following a chain: a chain longer than the object count runs in a loop.
  if (job->chainSteps > 0 && ref.number == job->chainNext.number &&
      ref.generation == job->chainNext.generation)
    ++job->chainSteps;
  else
    job->chainSteps = 1;
  job->chainNext = {0, 0, 0};
  if (job->chainSteps > job->objectCount) {
    job->chainSteps = 0;
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_BAD_FILE;
  }
  ChunkInfo info;
  if (const int r = loadChunk(job, ref, __LINE__, info)) {
    job->cursor = job->buffer;  // a failed load leaves the buffer empty already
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

}  // namespace vorkjob
