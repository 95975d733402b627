// Vork_rin's flat interface: the exported functions of vork_rin.h. Each
// checks its job handle, then calls the step of the reader that does the
// work (vork_job_open.cpp, vork_job_records.cpp, vork_chunks.cpp,
// vork_record_memory.cpp); running out of memory anywhere inside becomes
// VORK_ERR_MEMORY instead of an exception crossing the C interface.
#include "pressjob/reader/vork_rin.h"

#include <cstdint>
#include <new>

#include "pressjob/reader/vork_job.h"

using namespace vorkjob;

namespace {

// Turns std::bad_alloc from any step into VORK_ERR_MEMORY; other exceptions are not caught.
template <typename F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return VORK_ERR_MEMORY;
  }
}

}  // namespace

VorkJobHandle* vorkInInitJob(const char* path, const VorkInOptions* options) {
  return vorkInInitJobAs(path, nullptr, options);
}

VorkJobHandle* vorkInInitJobAs(const char* path, const char* shownName,
                               const VorkInOptions* options) {
  // The options are required because the report callback comes from them; an empty path is
  // rejected as well.
  if (!path || !*path || !options) return nullptr;
  try {
    return openJob(path, shownName, options);
  } catch (const std::bad_alloc&) {
    vorkReport(options->callback, kModule, __LINE__, 1, "Memory allocation error");
    return nullptr;
  }
}

int vorkInFinishJob(VorkJobHandle* job) {
  if (!job) return VORK_ERR_PARAMETER;
  // The handle is released here and must not be used afterwards.
  freeJob(job);
  return 0;
}

int vorkInJob(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount, VorkKidsList** pages) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return jobImpl(job, jobData, pageCount, pages); });
}

int vorkInJobComp(VorkJobHandle* job, const VorkKidsList* pages, int index, VORK_PAGE_DATA** page,
                  int* count, VorkKidsList** kids) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return jobCompImpl(job, pages, index, page, count, kids); });
}

int vorkInPageComp(VorkJobHandle* job, const VorkKidsList* kids, int index,
                   VORK_ELEMENT_DATA** element, VORK_CHANNEL_DATA** channel, int* count,
                   VorkKidsList** seps) {
  if (!job) return VORK_ERR_PARAMETER;
  // The same step serves pages and channel cycles; the cycle form passes no channel output and
  // false as the last argument.
  return guarded(
      [&] { return pageCompImpl(job, kids, index, element, channel, count, seps, true); });
}

int vorkInChannelCycleComp(VorkJobHandle* job, const VorkKidsList* kids, int index,
                           VORK_ELEMENT_DATA** element, int* count, VorkKidsList** seps) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded(
      [&] { return pageCompImpl(job, kids, index, element, nullptr, count, seps, false); });
}

int vorkInIsChannel(VorkJobHandle* job, const VorkKidsList* kids, int index) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return isChannelImpl(job, kids, index); });
}

int vorkInChannel(VorkJobHandle* job, const VorkKidsList* kids, int index,
                  VORK_CHANNEL_DATA** channel, VorkKidsList** cycles) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return channelImpl(job, kids, index, channel, cycles); });
}

int vorkInChannelComp(VorkJobHandle* job, const VorkKidsList* cycles, int index,
                      VORK_CYCLE_DATA** cycle, int* count, VorkKidsList** kids) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return channelCompImpl(job, cycles, index, cycle, count, kids); });
}

int vorkInSepData(VorkJobHandle* job, const VorkKidsList* seps, int index, VORK_EMBEDDED_DATA** sep,
                  int skip, void* data, int dataLength, int* got) {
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
    // The 64-bit offset is requested only when the caller asked for one.
    int r = sepInfoImpl(job, chunk, sepIndex, dataOffset ? &offset : nullptr, length);
    if (r == 0 && dataOffset) {
      // Offsets above INT32_MAX cannot be returned through the int. Use the 64-bit variant for
      // them.
      if (offset > INT32_MAX) {
        // The int of this interface cannot hold the position; the chain ends
        // here rather than handing out a wrong offset.
        report(job, __LINE__, "System error", 1,
               "data offset beyond 2 GiB (vorkInSepInfo64 gives it)");
        // Clearing the chunk number and emptying the job cursor leaves no bytes to read;
        // VORK_ERR_SEEK is returned and dataOffset is left unchanged.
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

int vorkInSepInfo64(VorkJobHandle* job, VorkRef* chunk, int* sepIndex, int64_t* dataOffset,
                    int* length) {
  if (!job) return VORK_ERR_PARAMETER;
  return guarded([&] { return sepInfoImpl(job, chunk, sepIndex, dataOffset, length); });
}

int vorkInGetCursor(const VorkJobHandle* job, const unsigned char** cursor, int64_t* left) {
  // The job's cursor and remaining count are handed out as they stand, without copying the bytes.
  if (!job || !cursor || !left) return VORK_ERR_PARAMETER;
  *cursor = job->cursor;
  *left = job->left;
  return 0;
}

// Works only on records whose tag is one of the reader's record tags; others give
// VORK_ERR_PARAMETER.
int vorkInFree(void* record) { return vorkFreeRecord(record); }
