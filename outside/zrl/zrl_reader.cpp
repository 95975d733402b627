// The ZRL reading calls: zvsetperror, zvopen, zvcheck, zvspecial, zvread,
// zvclose, gtgrow and gtfree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "outside/zrl/zrl_format.h"

namespace zrl {

namespace {
// Holds the installed error callback. It is atomic, so zvsetperror on one thread and a report on
// another need no lock.
std::atomic<ZvErrorProc> s_ErrorProc{nullptr};
}  // namespace

// The callback is loaded once, so a swap during the call cannot split one report between two
// callbacks. With none installed the report is dropped.
void Report(const char* context, const char* text, const char* detail) {
  ZvErrorProc proc = s_ErrorProc.load();
  if (proc != nullptr) proc(context, text, detail);
}

}  // namespace zrl

using namespace zrl;

// One entry of the item table. offset and size describe the whole record, head included, and
// record stays empty until zvspecial loads it.
struct ZvItem {
  char name[ZV_ITEM_NAME_MAX + 1];
  std::vector<uint8_t> record;  // loaded on first use
  uint64_t offset;
  uint32_t size;
  // Set only after the record was read and its head checked, so a failed load is tried again on
  // the next query.
  bool loaded;
};

struct ZvFile {
  int fd = -1;
  uint64_t fileSize = 0;
  ZvHeader header{};
  // Copy of header.bitsPerPixel; zvread uses it to choose between one-bit and multi-bit decoding.
  int bitsPerPixel = 0;
  std::vector<uint64_t> index;  // height + 1 offsets
  std::vector<ZvItem> items;
  // Read-ahead of the row data: bytes [cacheStart, cacheStart + cacheFill)
  // of the file, so that rows read one after another cost one read per
  // 256 KiB rather than one per row.
  std::vector<uint8_t> cache;
  uint64_t cacheStart = 0;
  size_t cacheFill = 0;
  // The shown name, which need not be the opened path; every report about the file uses it.
  std::string path;
};

namespace {

// Reads exactly count bytes at offset, looping over short reads and retrying after EINTR. End of
// file or an error gives false, with the buffer possibly part filled.
bool ReadAt(ZvFile* f, uint64_t offset, void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = pread(f->fd, p, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += uint64_t(n);
    count -= size_t(n);
  }
  return true;
}

// Reads a varint of at most 32 bits from [*p, end); false when truncated or
// too long.
inline bool GetVarint(const uint8_t*& p, const uint8_t* end, uint32_t* value) {
  // Little-endian groups of seven bits; for example the bytes 0xAC 0x02 give 0x2C | 2 << 7 = 300.
  uint32_t v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (p >= end) return false;
    uint8_t b = *p++;
    // The fifth byte carries bits 28..31, so only its low four bits may be set. That also clears
    // its continuation bit, so FF FF FF FF 0F (0xFFFFFFFF) is the largest value and no sixth byte
    // is read.
    if (shift == 28 && (b & 0xF0) != 0) return false;
    v |= uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Exit for every failure of zvopenas, reported under the context "zvopen". zvclose copes with a
// handle whose fd is still -1.
ZvFile* Fail(ZvFile* f, const char* text, const char* detail) {
  Report("zvopen", text, detail);
  if (f != nullptr) zvclose(f);
  return nullptr;
}

}  // namespace

VQ_EXTERN_C ZvErrorProc zvsetperror(ZvErrorProc proc) { return s_ErrorProc.exchange(proc); }

VQ_EXTERN_C ZvFile* zvopen(const char* path, int mode, int flags, ZvHeader* header) {
  return zvopenas(path, nullptr, mode, flags, header);
}

VQ_EXTERN_C ZvFile* zvopenas(const char* path, const char* shownName, int /*mode*/, int /*flags*/,
                             ZvHeader* header) {
  if (path == nullptr || header == nullptr) return Fail(nullptr, "No file name", nullptr);
  const char* shown = shownName != nullptr ? shownName : path;
  ZvFile* f = new (std::nothrow) ZvFile;
  if (f == nullptr) return Fail(nullptr, "Not enough memory", shown);
  // Stored before the open so that every later failure names the file as shown.
  f->path = shown;
  // The open never waits (a FIFO put in the file's place would wait for a
  // writer); what it opened must be a regular file, and reads block again.
  f->fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f->fd < 0) return Fail(f, "Cannot open file", shown);
  struct stat st {};
  if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(f, "Not a regular file", shown);
  // Clears O_NONBLOCK again, so that the preads of ReadAt block normally.
  const int status = fcntl(f->fd, F_GETFL);
  if (status < 0 || fcntl(f->fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    return Fail(f, "Cannot open file", shown);
  f->fileSize = uint64_t(st.st_size);
  uint8_t h[kHeaderSize];
  if (f->fileSize < kHeaderSize || !ReadAt(f, 0, h, kHeaderSize))
    return Fail(f, "File too short for a ZRL header", shown);
  if (std::memcmp(h + kOffMagic, kMagic, 4) != 0) return Fail(f, "Not a ZRL file", shown);
  if (Get16(h + kOffVersion) != kVersion || Get16(h + kOffHeaderSize) != kHeaderSize) {
    return Fail(f, "Unsupported ZRL version", shown);
  }
  ZvHeader& hd = f->header;
  hd.width = int32_t(Get32(h + kOffWidth));
  hd.height = int32_t(Get32(h + kOffHeight));
  hd.xres = GetDouble(h + kOffXRes);
  hd.yres = GetDouble(h + kOffYRes);
  hd.bitsPerPixel = int32_t(Get32(h + kOffBits));
  hd.samples = int32_t(Get32(h + kOffSamples));
  // The reason goes into the detail with the shown name appended, e.g. "resolution not positive in
  // scan.zrl".
  if (const char* why = CheckHeader(hd))
    return Fail(f, "Invalid ZRL header", InFile(why, f->path).c_str());
  f->bitsPerPixel = hd.bitsPerPixel;

  uint64_t indexOffset = Get64(h + kOffIndex);
  uint64_t itemsOffset = Get64(h + kOffItems);
  uint32_t itemCount = Get32(h + kOffItemCount);
  // height + 1 entries of 8 bytes. Since height is at most 1048576, this is about 8 MiB at most
  // and cannot overflow.
  uint64_t indexBytes = (uint64_t(hd.height) + 1) * 8;
  // Testing indexOffset against fileSize first keeps fileSize - indexOffset from wrapping.
  // Example: fileSize 1000 and height 99 give indexBytes 800, so indexOffset must lie in 64..200.
  if (indexOffset < kHeaderSize || indexOffset > f->fileSize ||
      indexBytes > f->fileSize - indexOffset) {
    return Fail(f, "Row index outside the file", shown);
  }
  // Capping the count at 1024 bounds itemBytes to 48 KiB before the table is located or read.
  if (itemCount > ZV_MAX_ITEMS) return Fail(f, "Too many special items", shown);
  uint64_t itemBytes = uint64_t(itemCount) * kItemEntrySize;
  if (itemsOffset < kHeaderSize || itemsOffset > f->fileSize ||
      itemBytes > f->fileSize - itemsOffset) {
    return Fail(f, "Item table outside the file", shown);
  }
  // One buffer, sized for the larger table, serves both reads. The index is decoded out of it
  // before the item table overwrites it.
  std::vector<uint8_t> raw(size_t(indexBytes > itemBytes ? indexBytes : itemBytes));
  if (!ReadAt(f, indexOffset, raw.data(), size_t(indexBytes)))
    return Fail(f, "Cannot read the row index", shown);
  // Entry i is where row i starts and entry i + 1 is where it ends. The offsets are not checked
  // here; zvcheck and zvread check them.
  f->index.resize(size_t(hd.height) + 1);
  for (size_t i = 0; i < f->index.size(); ++i) f->index[i] = Get64(raw.data() + 8 * i);
  if (itemCount > 0 && !ReadAt(f, itemsOffset, raw.data(), size_t(itemBytes))) {
    return Fail(f, "Cannot read the item table", shown);
  }
  f->items.resize(itemCount);
  for (uint32_t i = 0; i < itemCount; ++i) {
    const uint8_t* e = raw.data() + size_t(i) * kItemEntrySize;
    ZvItem& item = f->items[i];
    // All 32 stored bytes are copied and the last is forced to NUL, so name is always a terminated
    // string of at most 31 bytes.
    std::memcpy(item.name, e, 32);
    item.name[ZV_ITEM_NAME_MAX] = 0;
    item.offset = Get64(e + 32);
    item.size = Get32(e + 40);
    item.loaded = false;
  }
  *header = hd;
  return f;
}

VQ_EXTERN_C int zvcheck(ZvFile* f) {
  if (f == nullptr) return -1;
  const uint64_t rowsEnd = f->fileSize;
  // Each offset must lie between the header's end and the file's end and must not fall below the
  // one before it. The first bad entry stops the check.
  for (size_t i = 0; i < f->index.size(); ++i) {
    uint64_t at = f->index[i];
    if (at < kHeaderSize || at > rowsEnd || (i > 0 && at < f->index[i - 1])) {
      Report("zvcheck", "Row index out of order or outside the file", f->path.c_str());
      return -2;
    }
  }
  for (const ZvItem& item : f->items) {
    // The subtraction runs only once size >= ZV_ITEM_HEAD_SIZE holds, and offset is tested against
    // fileSize before fileSize - offset, so neither wraps.
    if (item.name[0] == 0 || item.size < ZV_ITEM_HEAD_SIZE ||
        item.size - ZV_ITEM_HEAD_SIZE > uint32_t(ZV_MAX_ITEM_DATA) || item.offset < kHeaderSize ||
        item.offset > f->fileSize || item.size > f->fileSize - item.offset) {
      Report("zvcheck", "Special item outside the file", InFile(item.name, f->path).c_str());
      return -3;
    }
  }
  return 0;
}

VQ_EXTERN_C int zvspecial(ZvFile* f, int code, void* query) {
  if (f == nullptr || code != ZV_SPECIAL_FIND || query == nullptr) return -1;
  ZvSpecialQuery* q = static_cast<ZvSpecialQuery*>(query);
  // Cleared first, so every failure leaves record null and size 0.
  q->record = nullptr;
  q->size = 0;
  if (q->name == nullptr) return -1;
  // Linear search by exact name; the first item with that name answers.
  for (ZvItem& item : f->items) {
    if (std::strcmp(item.name, q->name) != 0) continue;
    if (!item.loaded) {
      // Repeats the size and bound checks because zvspecial does not rely on zvcheck having run.
      // The head plus up to 64 MiB of data is allocated below.
      if (item.size < ZV_ITEM_HEAD_SIZE ||
          item.size - ZV_ITEM_HEAD_SIZE > uint32_t(ZV_MAX_ITEM_DATA) || item.offset > f->fileSize ||
          item.size > f->fileSize - item.offset) {
        Report("zvspecial", "Special item outside the file", InFile(item.name, f->path).c_str());
        return -2;
      }
      std::vector<uint8_t> record;
      try {
        record.resize(item.size);
      } catch (const std::bad_alloc&) {
        Report("zvspecial", "Not enough memory", InFile(item.name, f->path).c_str());
        return -3;
      }
      if (!ReadAt(f, item.offset, record.data(), record.size())) {
        Report("zvspecial", "Cannot read special item", InFile(item.name, f->path).c_str());
        return -4;
      }
      // The head's data length must match the record, so that a caller that
      // copies head + length bytes stays inside it.
      int32_t length = int32_t(Get32(record.data()));
      // Example: a record of 136 bytes needs a stored length of 100.
      if (length < 0 || uint32_t(length) != item.size - ZV_ITEM_HEAD_SIZE) {
        Report("zvspecial", "Special item length does not match its record",
               InFile(item.name, f->path).c_str());
        return -5;
      }
      // q->record points into this vector. The record is never reloaded once loaded, so the
      // pointer holds until zvclose.
      item.record = std::move(record);
      item.loaded = true;
    }
    q->record = item.record.data();
    q->size = int32_t(item.record.size());
    return 0;
  }
  return 1;
}

VQ_EXTERN_C int zvread(ZvFile* f, GtRowTable* table, int row) {
  if (f == nullptr || table == nullptr) return -1;
  if (row < 0 || row >= f->header.height) {
    Report("zvread", "Row outside the image", f->path.c_str());
    return -2;
  }
  // Emptied first, so a failed read leaves no runs from an earlier row.
  table->count = 0;
  uint64_t begin = f->index[size_t(row)], end = f->index[size_t(row) + 1];
  const uint32_t width = uint32_t(f->header.width);
  // The longest valid row: a count and width runs of a 5-byte length and a
  // 5-byte value.
  uint64_t longest = kMaxVarint + 1 + uint64_t(width) * 2 * kMaxVarint;
  // With width 1000 a row may take at most 5 + 1 + 10000 = 10006 bytes. A longer span, a reversed
  // pair of offsets or an end past the file is refused before anything is read.
  if (end < begin || end - begin > longest || end > f->fileSize) {
    Report("zvread", "Row data outside the file", f->path.c_str());
    return -3;
  }
  size_t n = size_t(end - begin);
  // The row is decoded straight out of the cache, so it must lie wholly inside the cached window.
  // Otherwise the window is refilled around it.
  if (begin < f->cacheStart || end > f->cacheStart + f->cacheFill) {
    constexpr size_t kReadAhead = 256 * 1024;
    // Up to the end of the row data (the index's last entry), at least the row.
    // Rows read backwards get the window before them instead.
    const uint64_t dataEnd =
        std::max<uint64_t>(std::min<uint64_t>(f->index.back(), f->fileSize), end);
    uint64_t start = begin;
    if (f->cacheFill > 0 && begin < f->cacheStart) {
      // Example: a row at [1000000, 1000100) with the window at 1200000 gives start 1000100 -
      // 262144 = 737956. The new window then ends at the row's end.
      start = end > kHeaderSize + kReadAhead ? end - kReadAhead : kHeaderSize;
      start = std::min(start, begin);
    }
    // Forward reads take 256 KiB or the row, whichever is larger, clipped at dataEnd. Since
    // dataEnd >= end, the row always fits.
    size_t want =
        size_t(std::min<uint64_t>(dataEnd - start, std::max<uint64_t>(end - start, kReadAhead)));
    try {
      if (f->cache.size() < want) f->cache.resize(want);
    } catch (const std::bad_alloc&) {
      Report("zvread", "Not enough memory", f->path.c_str());
      return -4;
    }
    // Zeroed before the read so that a failed read leaves no window that looks valid.
    f->cacheFill = 0;
    if (want > 0 && !ReadAt(f, start, f->cache.data(), want)) {
      Report("zvread", "Cannot read row", f->path.c_str());
      return -5;
    }
    f->cacheStart = start;
    f->cacheFill = want;
  }
  const uint8_t* p = f->cache.data() + (begin - f->cacheStart);
  const uint8_t* e = p + n;
  uint32_t count = 0;
  // Each run covers at least one pixel, so a row has 1..width runs.
  if (!GetVarint(p, e, &count) || count < 1 || count > width) {
    Report("zvread", "Invalid run count", f->path.c_str());
    return -6;
  }
  // A table grown by gtgrow(table, width, 1, 0) holds width runs and so passes this check for
  // every row of the file.
  if (int64_t(count) > table->capacity || table->runs == nullptr) {
    Report("zvread", "Row table too small", f->path.c_str());
    return -7;
  }
  ZvRun* runs = table->runs;
  uint64_t covered = 0;
  // One-bit rows store a count, one byte with the first run's value, then only lengths. Values
  // alternate from that first one.
  if (f->bitsPerPixel == 1) {
    if (p >= e || *p > 1) {
      Report("zvread", "Invalid first value", f->path.c_str());
      return -8;
    }
    // Example: first value 0 with lengths 3 and 5 gives runs (3, 0) and (5, 1).
    int32_t value = *p++;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length;
      if (!GetVarint(p, e, &length) || length == 0) {
        Report("zvread", "Truncated or empty run", f->path.c_str());
        return -9;
      }
      covered += length;
      if (covered > width) {
        Report("zvread", "Runs pass the end of the row", f->path.c_str());
        return -10;
      }
      runs[i].length = int32_t(length);
      runs[i].value = value;
      value ^= 1;
    }
  } else {
    // The largest value the bits allow: 255 for eight bits, 65535 for sixteen.
    const uint64_t limit = f->bitsPerPixel >= 32 ? 0xFFFFFFFFull : (1ull << f->bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length, value;
      if (!GetVarint(p, e, &length) || length == 0 || !GetVarint(p, e, &value)) {
        Report("zvread", "Truncated or empty run", f->path.c_str());
        return -9;
      }
      if (value > limit) {
        Report("zvread", "Run value too wide", f->path.c_str());
        return -11;
      }
      covered += length;
      if (covered > width) {
        Report("zvread", "Runs pass the end of the row", f->path.c_str());
        return -10;
      }
      runs[i].length = int32_t(length);
      runs[i].value = int32_t(value);
    }
  }
  // The runs must cover exactly the width and use every byte of the row; trailing bytes are
  // refused too.
  if (covered != width || p != e) {
    Report("zvread", "Runs do not cover the row exactly", f->path.c_str());
    return -12;
  }
  // count is set only when the whole row decoded.
  table->count = int32_t(count);
  return 0;
}

VQ_EXTERN_C int zvclose(ZvFile* f) {
  if (f == nullptr) return 0;
  if (f->fd >= 0) close(f->fd);
  delete f;
  return 0;
}

VQ_EXTERN_C int gtgrow(GtRowTable* table, int width, int rows, int /*flags*/) {
  // rows is accepted up to 16, and the table gets width x rows runs.
  if (table == nullptr || width < 1 || width > ZV_MAX_SIDE || rows < 1 || rows > 16) return -1;
  int64_t want = int64_t(width) * rows;
  // A table that is already large enough is kept as it is, with its count and runs untouched.
  if (table->runs != nullptr && table->capacity >= want) return 0;
  ZvRun* runs = static_cast<ZvRun*>(std::malloc(size_t(want) * sizeof(ZvRun)));
  if (runs == nullptr) return -2;
  // The old runs are freed only after the new block was obtained, so a failed allocation leaves
  // the table as it was. Old runs are not copied.
  std::free(table->runs);
  table->runs = runs;
  table->capacity = int32_t(want);
  table->count = 0;
  return 0;
}

VQ_EXTERN_C void gtfree(GtRowTable* table) {
  if (table == nullptr) return;
  std::free(table->runs);
  table->runs = nullptr;
  table->capacity = 0;
  table->count = 0;
}
