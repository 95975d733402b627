// Reports and record memory of vork_rin: the report callback and its default,
// the blocks records are made of (the hidden owner chain, the header callers
// see), the registry that tells our records from blocks a caller laid out,
// and freeing a record completely. The registry has one small lock, held only
// to insert or erase; everything else here is free of shared state.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "pressjob/reader/vork_internal.h"

struct VorkOwned {
  VorkOwned* next;
  void* reserved;  // keeps the data behind the node 16-byte aligned
};

void vorkReport(VorkInErrorCallback cb, const char* module, long line, long severity,
                const char* message, const char* detail, long count, long n1, long n2) {
  (cb ? cb : vorkDefaultCallback)(module, line, severity, message, detail, count, n1, n2, nullptr);
}

int vorkDefaultCallback(const char* module, long line, long severity, const char* message,
                        const char* detail, long count, long n1, long n2, void*) {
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

int vorkFreeRecord(void* record) {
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
