// The open job of vork_rin and what every part of the reader that walks it
// shares: the job's state, loading one object into the job's buffer, reports
// against the job, checks of the kids lists callers pass back. Internal: not
// exported; included only by the reader's sources (vork_job_open.cpp,
// vork_job_records.cpp, vork_chunks.cpp, vork_rin.cpp). A job belongs to the
// caller that opened it and is used by one thread at a time; nothing here locks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pressjob/reader/vork_internal.h"

struct VorkJobHandle {
  FILE* file;
  VorkSchema* schema;
  unsigned char* buffer;  // object buffer, bufferLength bytes plus a NUL
  int64_t bufferLength;
  const unsigned char* cursor;  // into the buffer
  int64_t left;                 // loaded bytes after the cursor
  int64_t* offsets;     // sorted object offsets, objectCount + 1 entries (end sentinel last)
  int32_t* order;       // for each object number its position in offsets
  int32_t objectCount;  // highest object number plus 1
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

namespace vorkjob {

constexpr const char* kModule = "Vork_rin";

// ------------------------------------------------------------ the open job
// (vork_job_open.cpp)

// Opens the file at path: trailer, cross-reference table (or a scan of the
// file's object lines) and the object index. Null after a report on failure.
// A failed open's report names shownName (null: path).
VorkJobHandle* openJob(const char* path, const char* shownName, const VorkInOptions* options);
// Closes the file and frees the job and everything it holds; null is ignored.
void freeJob(VorkJobHandle* job);

// Reads up to n bytes at offset; the count read, or -1 on a seek or read error.
int64_t readAt(FILE* f, int64_t offset, void* out, int64_t n);

// Passes a report with the job's callback (module "Vork_rin").
void report(const VorkJobHandle* job, long line, const char* message, long severity = 1,
            const char* detail = nullptr);

// Loads object ref into the object buffer; the cursor is left after its header.
// On any failure the buffer holds nothing, so no stale object is read.
int loadObject(VorkJobHandle* job, const VorkRef& ref);
// loadObject with "System error" reported at line on failure.
int loadReported(VorkJobHandle* job, const VorkRef& ref, long line);

// ------------------------------------------------------------ shared steps

// A new record of type T (freed by vorkInFree); null after reporting
// "Memory Allocation Error" when memory runs out.
template <class T>
T* newRecordReported(const VorkJobHandle* job, int tag, long line) {
  auto* record = static_cast<T*>(vorkNewRecord(tag, sizeof(T)));
  if (!record) report(job, line, "Memory Allocation Error");
  return record;
}

// The context for reading into record (its blocks owned by it; none when null).
inline VorkReadContext contextFor(VorkJobHandle* job, void* record) {
  return VorkReadContext{job->callback, job->schema, record ? vorkRecordOwner(record) : nullptr,
                         nullptr};
}

// A cursor over the loaded object's bytes after its header.
inline VorkCursor cursorOf(const VorkJobHandle* job) { return VorkCursor{job->cursor, job->left}; }

// True when list is a kids list of one of the two kinds and index one of its entries.
inline bool validList(const VorkKidsList* list, int index, int kindA, int kindB = -1) {
  return list && (list->parentKind == kindA || list->parentKind == kindB) && index >= 0 &&
         index < list->count && list->refs;
}

// Reports "Incorrect parameters" at line; returns VORK_ERR_PARAMETER.
int incorrect(const VorkJobHandle* job, long line);

// ------------------------------------------------------------ records
// (vork_job_records.cpp): the job, its page tree, pages, elements, channels
// and cycles, each read into a new record. Arguments as the flat functions
// of the same name in vork_rin.h.

int jobImpl(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount, VorkKidsList** pages);
int jobCompImpl(VorkJobHandle* job, const VorkKidsList* pages, int index, VORK_PAGE_DATA** page,
                int* count, VorkKidsList** kids);
// channelAllowed: false for vorkInChannelCycleComp, which takes elements only.
int pageCompImpl(VorkJobHandle* job, const VorkKidsList* kids, int index,
                 VORK_ELEMENT_DATA** element, VORK_CHANNEL_DATA** channel, int* count,
                 VorkKidsList** seps, bool channelAllowed);
int isChannelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index);
int channelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index,
                VORK_CHANNEL_DATA** channel, VorkKidsList** cycles);
int channelCompImpl(VorkJobHandle* job, const VorkKidsList* cycles, int index,
                    VORK_CYCLE_DATA** cycle, int* count, VorkKidsList** kids);

// ------------------------------------------------------------ separations
// (vork_chunks.cpp): a separation's data as a chain of chunk objects.

int sepDataImpl(VorkJobHandle* job, const VorkKidsList* seps, int index, VORK_EMBEDDED_DATA** sep,
                int skip, void* data, int dataLength, int* got);
int sepSizeImpl(VorkJobHandle* job, const VorkKidsList* seps, int index, int* total);
// One step along a chunk chain; the reference is set to the next chunk, or
// to 0 when the chain ends or anything fails.
int sepInfoImpl(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int64_t* dataOffset,
                int* length);

}  // namespace vorkjob
