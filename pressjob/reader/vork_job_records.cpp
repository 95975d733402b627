// The records of a job: the job itself and its page tree (walked when the
// root's kids are not the pages themselves), pages with their element lists,
// elements and channels with their separation lists, channels with their
// cycles, cycles with their elements. Each is read from its object into a new
// record; the lists handed out are kids lists (vorkInFree frees them).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pressjob/reader/vork_job.h"

namespace vorkjob {
namespace {

// The number of page-tree levels walkKids descends before failing with VORK_ERR_KIDS.
constexpr int kMaxTreeDepth = 64;

// parentKind is what validList checks. Kinds used here: 0 for pages, 3 for a page's elements, 4
// for channel separations and cycles, 5 for a cycle's elements, 6 for element separations.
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
int handOutKids(const VorkJobHandle* job, long line, int parentKind, int firstPage, int n,
                VorkRef* refs, VorkKidsList** out, int* count = nullptr) {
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
  // vorkReadRefArray returns 1 when memory runs out and another nonzero value for a malformed
  // array; these map to different error codes.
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

// State shared by the recursive walk: leaves in tree order, capped at expected, and visits
// counting every node loaded.
struct PageWalk {
  VorkJobHandle* job;
  std::vector<VorkRef> pages;
  int64_t expected;  // the root's Count
  int64_t visits = 0;
};

int walkKids(PageWalk& w, const VorkRef* kids, int count, int depth) {
  if (depth > kMaxTreeDepth) return VORK_ERR_KIDS;
  for (int i = 0; i < count; ++i) {
    // More visits than there are objects in the file can only happen when some node is reached
    // twice.
    if (++w.visits > w.job->objectCount) return VORK_ERR_KIDS;  // a loop in the tree
    // Each load replaces the job buffer, so a node's kids are copied into grandKids before the
    // walk descends.
    int r = loadReported(w.job, kids[i], __LINE__);
    if (r) return r;
    VorkCursor c = cursorOf(w.job);
    int nodeCount = -1, kidCount = 0;
    VorkRef parent{0, 0, 0};
    VorkRef* grandKids = nullptr;
    if (vorkReadTreeNode(c, "Count", &nodeCount, "Parent", &parent, "Kids", &kidCount,
                         &grandKids)) {
      free(grandKids);
      return VORK_ERR_KIDS;
    }
    // A node with a Count is an inner node whose kids are walked; a node without one is a page.
    if (nodeCount >= 0) {
      r = walkKids(w, grandKids, kidCount, depth + 1);
      free(grandKids);
      if (r) return r;
    } else {
      free(grandKids);
      // Example: Count 2 with three leaves fails when the third leaf is reached.
      if (static_cast<int64_t>(w.pages.size()) >= w.expected)
        return VORK_ERR_KIDS;  // more leaves than Count
      w.pages.push_back(kids[i]);
    }
  }
  return 0;
}

}  // namespace

int jobImpl(VorkJobHandle* job, VORK_JOB_DATA** jobData, int* pageCount, VorkKidsList** pages) {
  if (pages && !pageCount) return incorrect(job, __LINE__);
  int r = loadReported(job, job->root, __LINE__);
  if (r) return r;
  VORK_JOB_DATA* record = nullptr;
  // The record goes to the caller before anything is read, so it stays the caller's even when a
  // later step fails.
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
  // This load replaces the job object in the buffer with the page-tree root.
  if (loadObject(job, pagesRef)) {
    report(job, __LINE__, "System error");
    return VORK_ERR_PAGE_ROOT;
  }
  c = cursorOf(job);
  int count = -1, kidCount = 0;
  VorkRef parent{0, 0, 0};
  VorkRef* kids = nullptr;
  if (vorkReadTreeNode(c, "Count", &count, "Parent", &parent, pages ? "Kids" : nullptr, &kidCount,
                       &kids)) {
    free(kids);
    report(job, __LINE__, "Bad VORK file");
    return VORK_ERR_KIDS;
  }
  // A missing Count gives 0 pages.
  if (count < 0) count = 0;
  if (pageCount) *pageCount = count;
  if (!pages) return 0;
  // When Count equals the number of kids, the kids are taken as the pages and the list takes
  // ownership of kids. Otherwise the tree is walked; for example, Count 10 with 2 kids.
  if (count == kidCount) return handOutKids(job, __LINE__, 0, 0, count, kids, pages);
  PageWalk w{job, {}, count};
  r = walkKids(w, kids, kidCount, 1);
  free(kids);
  if (r) {
    report(job, __LINE__, "Bad VORK file");
    return r;
  }
  // One extra slot so that malloc never gets zero bytes when the walk finds no pages.
  auto* refs = static_cast<VorkRef*>(malloc(sizeof(VorkRef) * (w.pages.size() + 1)));
  if (!refs) {
    report(job, __LINE__, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  std::copy(w.pages.begin(), w.pages.end(), refs);
  // *pageCount is overwritten with the number of leaves found, which can be below Count.
  return handOutKids(job, __LINE__, 0, 0, static_cast<int>(w.pages.size()), refs, pages, pageCount);
}

int jobCompImpl(VorkJobHandle* job, const VorkKidsList* pages, int index, VORK_PAGE_DATA** page,
                int* count, VorkKidsList** kids) {
  if (count) *count = 0;
  if (!validList(pages, index, 0)) return incorrect(job, __LINE__);
  int r = loadReported(job, pages->refs[index], __LINE__);
  if (r) return r;
  // A record is made even when page is null, because vorkReadObject needs one to fill; in that
  // case it is freed right after reading.
  auto* record = newRecordReported<VORK_PAGE_DATA>(job, VORK_TAG_PAGE, __LINE__);
  if (!record) return VORK_ERR_MEMORY;
  if (page) *page = record;
  VorkReadContext ctx = contextFor(job, record);
  VorkCursor c = cursorOf(job);
  int n = 0;
  VorkRef* refs = nullptr;
  r = vorkReadObject(ctx, c, nullptr, kids ? &n : nullptr, kids ? &refs : nullptr,
                     kids ? "Annots" : nullptr, "VORK_PAGE_DATA", record, sizeof(VORK_PAGE_DATA),
                     nullptr, nullptr);
  if (!page) vorkInFree(record);
  if (r) {
    free(refs);
    return r;
  }
  // Only the first page's element list is marked firstPage, which pageCompImpl uses for that
  // list's first entry.
  if (kids) return handOutKids(job, __LINE__, 3, index == 0 ? 1 : 0, n, refs, kids, count);
  return 0;
}

int pageCompImpl(VorkJobHandle* job, const VorkKidsList* kids, int index,
                 VORK_ELEMENT_DATA** element, VORK_CHANNEL_DATA** channel, int* count,
                 VorkKidsList** seps, bool channelAllowed) {
  if (count) *count = 0;
  // Accepts either a page's element list or a cycle's element list.
  if (!validList(kids, index, 3, 5)) return incorrect(job, __LINE__);
  int r = loadReported(job, kids->refs[index], __LINE__);
  if (r) return r;
  const bool isChannel = vorkIsChannelObject(cursorOf(job), "Subtype", "TaveroChannel");
  // Fails when the out pointer for the object's kind is null, or when the object is a channel and
  // channels are not allowed.
  if (isChannel ? (!channelAllowed || !channel) : !element) return incorrect(job, __LINE__);
  const char* typeName = isChannel ? "VORK_CHANNEL_DATA" : "VORK_ELEMENT_DATA";
  const size_t size = isChannel ? sizeof(VORK_CHANNEL_DATA) : sizeof(VORK_ELEMENT_DATA);
  void* record = vorkNewRecord(isChannel ? VORK_TAG_CHANNEL : VORK_TAG_ELEMENT, size);
  if (!record) {
    report(job, __LINE__, "Memory Allocation Error");
    return VORK_ERR_MEMORY;
  }
  // The record goes to the caller before reading, so it stays the caller's when the read fails.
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
    // TaveK may hold the array inline or refer to an object holding it. In the second case that
    // object is loaded, which replaces this element in the buffer.
    if (r == 0 && !refs && kidsRef.number != 0) r = readRefArrayObject(job, kidsRef, &n, &refs);
    if (r) {
      free(refs);
      return r;
    }
    // Separation lists are kind 4 for a channel and kind 6 for an element. firstPage carries over
    // only for entry 0 of a first-page list.
    r = handOutKids(job, __LINE__, isChannel ? 4 : 6, (index == 0 && kids->firstPage) ? 1 : 0, n,
                    refs, seps, count);
    if (r) return r;
  } else {
    r = vorkReadObject(ctx, c, nullptr, nullptr, nullptr, nullptr, typeName, record, size, nullptr,
                       nullptr);
    if (r) return r;
  }
  if (!isChannel && index == 0 && kids->firstPage) {
    auto* e = static_cast<VORK_ELEMENT_DATA*>(record);
    // The first element of the first page takes the trailer's firstElementBytes when its own B is
    // 0.
    if (e->B == 0) e->B = job->firstElementBytes;
  }
  return 0;
}

int isChannelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index) {
  if (!validList(kids, index, 3, 5)) return incorrect(job, __LINE__);
  int r = loadReported(job, kids->refs[index], __LINE__);
  if (r) return r;
  // Returns 1 for a channel, 0 for an element, or else the error from the parameter check or the
  // load.
  return vorkIsChannelObject(cursorOf(job), "Subtype", "TaveroChannel") ? 1 : 0;
}

int channelImpl(VorkJobHandle* job, const VorkKidsList* kids, int index,
                VORK_CHANNEL_DATA** channel, VorkKidsList** cycles) {
  // Only a page's element list is accepted here; a cycle's element list is rejected.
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
  // When no cycles list is wanted, the work ends once the channel record is read.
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
  // A missing Count means all kids. Cycles must be direct kids. Example: Count 3 with 5 kids hands
  // out the first 3, while Count 5 with 3 kids fails.
  if (nodeCount < 0) nodeCount = kidCount;
  if (kidCount < nodeCount) {
    free(refs);
    report(job, __LINE__, "Multilevel channel cycle tree!");
    return VORK_ERR_MULTILEVEL;
  }
  return handOutKids(job, __LINE__, 4, 0, nodeCount, refs, cycles);
}

int channelCompImpl(VorkJobHandle* job, const VorkKidsList* cycles, int index,
                    VORK_CYCLE_DATA** cycle, int* count, VorkKidsList** kids) {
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
  r = vorkReadObject(ctx, c, &kidsRef, kids ? &n : nullptr, kids ? &refs : nullptr,
                     kids ? "TaveK" : nullptr, "VORK_CYCLE_DATA", record, sizeof(VORK_CYCLE_DATA),
                     nullptr, nullptr);
  // The record is freed when the caller did not ask for it, as in jobCompImpl.
  if (!cycle) vorkInFree(record);
  // Handles the same inline-or-referenced TaveK array as pageCompImpl, and loading it replaces the
  // cycle in the buffer.
  if (r == 0 && kids && !refs && kidsRef.number != 0)
    r = readRefArrayObject(job, kidsRef, &n, &refs);
  if (r) {
    free(refs);
    return r;
  }
  // Kind 5 lists are accepted by pageCompImpl, so they can be walked like a page's elements.
  if (kids) return handOutKids(job, __LINE__, 5, 0, n, refs, kids, count);
  return 0;
}

}  // namespace vorkjob
