// Fuzz target: opens a fuzzed job-layout file and walks every record it
// hands out (job, pages, elements, channels, cycles, separation chunk chains),
// then frees them all.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "pressjob/reader/vork_rin.h"

namespace {

// Handed to the reader as the third VorkInOptions field; it ignores every argument and returns 0,
// so reports from damaged input go nowhere.
int quiet(const char*, long, long, const char*, const char*, long, long, long, void*) { return 0; }

constexpr int kMaxWalk = 64;  // items walked per list, to keep each run short

// Holds the job handle for every reader call and collects each non-null record handed out, so all
// of them can be passed to vorkInFree once the job is finished.
struct Walker {
  VorkJobHandle* job;
  std::vector<void*> records;

  void keep(void* r) {
    if (r) records.push_back(r);
  }

  // Walks at most kMaxWalk separations; for each it asks the size, follows its chunk chain for at
  // most 4096 steps, touches up to 64 bytes at the reader's cursor after each step, and then
  // fetches the separation's embedded data into a 512-byte buffer.
  void separations(VorkKidsList* seps) {
    if (!seps) return;
    for (int s = 0; s < seps->count && s < kMaxWalk; ++s) {
      int total = 0;
      getSepSize(job, seps, s, &total);
      VorkRef chunk = seps->refs[s];
      // Followed the way the interface describes: until the reference is 0,
      // which every failure must set too.
      for (int i = 0; i < 4096 && chunk.number != 0; ++i) {
        int sep = 0, length = 0, offset = 0;
        int64_t wide = 0;
        // Even steps call getSepInfo and odd steps vorkInSepInfo64 on the same reference, so both
        // queries advance one chain in turn.
        const int r = (i & 1) ? vorkInSepInfo64(job, &chunk, &sep, &wide, &length)
                              : getSepInfo(job, &chunk, &sep, &offset, &length);
        if (r != 0 && chunk.number != 0) __builtin_trap();
        const unsigned char* cursor = nullptr;
        int64_t left = 0;
        vorkInGetCursor(job, &cursor, &left);
        volatile unsigned sum = 0;
        // The volatile sum keeps each byte read, so a read past what the cursor covers is seen by
        // the sanitizer.
        for (int64_t k = 0; k < left && k < 64; ++k) sum = sum + cursor[k];
      }
      char data[512];
      int got = 0;
      VORK_EMBEDDED_DATA* record = nullptr;
      vorkInSepData(job, seps, s, &record, 3, data, sizeof(data), &got);
      keep(record);
    }
  }

  // Recursion goes through channel cycles with depth plus one, so lists at depth 0 to 4 are walked
  // and depth 5 returns at once.
  void kids(VorkKidsList* list, int depth) {
    if (!list || depth > 4) return;
    for (int k = 0; k < list->count && k < kMaxWalk; ++k) {
      VORK_ELEMENT_DATA* element = nullptr;
      VORK_CHANNEL_DATA* channel = nullptr;
      VorkKidsList* seps = nullptr;
      int count = 0;
      vorkInIsChannel(job, list, k);
      vorkInPageComp(job, list, k, &element, &channel, &count, &seps);
      keep(element);
      keep(channel);
      keep(seps);
      if (seps && seps->parentKind == 6) separations(seps);
      if (channel && list->parentKind == 3) {
        VORK_CHANNEL_DATA* again = nullptr;
        VorkKidsList* cycles = nullptr;
        vorkInChannel(job, list, k, &again, &cycles);
        keep(again);
        keep(cycles);
        for (int c = 0; cycles && c < cycles->count && c < kMaxWalk; ++c) {
          VORK_CYCLE_DATA* cycle = nullptr;
          VorkKidsList* cycleKids = nullptr;
          vorkInChannelComp(job, cycles, c, &cycle, &count, &cycleKids);
          keep(cycle);
          keep(cycleKids);
          kids(cycleKids, depth + 1);
        }
      }
      VORK_ELEMENT_DATA* element2 = nullptr;
      // Run on every item, channel or not, with a null last argument.
      vorkInChannelCycleComp(job, list, k, &element2, &count, nullptr);
      keep(element2);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE file("vork_rin_fuzz.vrk");
  std::string path = file.Write(data, size);

  VorkInOptions options{0, nullptr, quiet};
  VorkJobHandle* job = vorkInInitJob(path.c_str(), &options);
  if (!job) return 0;
  Walker w{job, {}};
  VORK_JOB_DATA* jobData = nullptr;
  VorkKidsList* pages = nullptr;
  int pageCount = 0;
  vorkInJob(job, &jobData, &pageCount, &pages);
  w.keep(jobData);
  w.keep(pages);
  for (int p = 0; pages && p < pages->count && p < kMaxWalk; ++p) {
    VORK_PAGE_DATA* page = nullptr;
    VorkKidsList* kids = nullptr;
    int count = 0;
    vorkInJobComp(job, pages, p, &page, &count, &kids);
    w.keep(page);
    w.keep(kids);
    w.kids(kids, 0);
  }
  vorkInFinishJob(job);
  for (void* r : w.records) vorkInFree(r);
  return 0;
}
