// The ZRL writing calls: zwcreate, zwrow, zwline, zwspecial, zwclose and
// zwabort. Rows are appended as they come; the row index and the item table
// follow the last row, and the header is rewritten with their places.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "outside/zrl/zrl_format.h"

using namespace zrl;

struct ZwWriter {
  // The writer owns this stream until zwclose or zwabort closes it.
  std::FILE* file = nullptr;
  std::string path;
  ZvHeader header{};
  std::vector<uint64_t> index;  // offsets of the rows written, then the end
  // Bytes written so far, kept by Write. Each row's offset is therefore known without asking the
  // stream.
  uint64_t position = 0;
  struct Item {
    std::string name;
    std::vector<uint8_t> record;
  };
  std::vector<Item> items;
  // Encoding space for zwrow, reused from row to row.
  std::vector<uint8_t> buffer;
  // The runs that zwline builds before handing them to zwrow.
  std::vector<ZvRun> runs;
  // Set by Refuse; from then on zwrow, zwline and zwspecial return -1, and zwclose aborts.
  bool failed = false;
};

namespace {

// errno is kept as the failing call left it, for the caller's message.
int Refuse(ZwWriter* w, const char* text) {
  // The callback may change errno, so it is saved and put back around the report.
  const int error = errno;
  Report("zwrite", text, w != nullptr ? w->path.c_str() : nullptr);
  if (w != nullptr) w->failed = true;
  errno = error;
  return -1;
}

bool Write(ZwWriter* w, const void* data, size_t n) {
  // position advances only after a complete write.
  if (n > 0 && std::fwrite(data, 1, n, w->file) != n) return false;
  w->position += n;
  return true;
}

void EncodeHeader(const ZwWriter* w, uint8_t* h, uint64_t indexOffset, uint64_t itemsOffset) {
  // Zeroing first leaves the flags field and the unused bytes at 0.
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h + kOffMagic, kMagic, 4);
  Put16(h + kOffVersion, kVersion);
  Put16(h + kOffHeaderSize, uint16_t(kHeaderSize));
  Put32(h + kOffWidth, uint32_t(w->header.width));
  Put32(h + kOffHeight, uint32_t(w->header.height));
  PutDouble(h + kOffXRes, w->header.xres);
  PutDouble(h + kOffYRes, w->header.yres);
  Put32(h + kOffBits, uint32_t(w->header.bitsPerPixel));
  Put32(h + kOffSamples, uint32_t(w->header.samples));
  Put64(h + kOffIndex, indexOffset);
  Put64(h + kOffItems, itemsOffset);
  Put32(h + kOffItemCount, uint32_t(w->items.size()));
}

}  // namespace

VQ_EXTERN_C ZwWriter* zwcreate(const char* path, const ZvHeader* header) {
  if (path == nullptr || header == nullptr) {
    Report("zwcreate", "No file name or header", nullptr);
    return nullptr;
  }
  if (const char* why = CheckHeader(*header)) {
    Report("zwcreate", "Invalid ZRL header", InFile(why, path).c_str());
    return nullptr;
  }
  ZwWriter* w = new (std::nothrow) ZwWriter;
  // Out of memory here is not reported.
  if (w == nullptr) return nullptr;
  w->path = path;
  w->header = *header;
  // "wb" creates the file or empties an existing one.
  w->file = std::fopen(path, "wb");
  if (w->file == nullptr) {
    Report("zwcreate", "Cannot create file", path);
    delete w;
    return nullptr;
  }
  uint8_t h[kHeaderSize];
  // Placeholder header with both offsets 0; zwclose rewrites it once the index and item table have
  // their places.
  EncodeHeader(w, h, 0, 0);
  if (!Write(w, h, kHeaderSize)) {
    Report("zwcreate", "Cannot write file", path);
    // zwabort closes and removes the partial file.
    zwabort(w);
    return nullptr;
  }
  w->index.reserve(size_t(header->height) + 1);
  return w;
}

VQ_EXTERN_C int zwrow(ZwWriter* w, const ZvRun* runs, int count) {
  if (w == nullptr || w->failed) return -1;
  if (int64_t(w->index.size()) >= w->header.height)
    return Refuse(w, "More rows than the image height");
  if (runs == nullptr || count < 1 || count > w->header.width)
    return Refuse(w, "Invalid run count");
  const bool oneBit = w->header.bitsPerPixel == 1;
  const uint64_t limit =
      w->header.bitsPerPixel >= 32 ? 0xFFFFFFFFull : (1ull << w->header.bitsPerPixel) - 1;
  // Worst case for count runs: five bytes for the count, one value byte, and five plus five bytes
  // per run.
  w->buffer.resize(size_t(kMaxVarint) + 1 + size_t(count) * 2 * kMaxVarint);
  uint8_t* p = w->buffer.data();
  p += PutVarint(p, uint32_t(count));
  // One-bit rows store only the first value; any nonzero value counts as ink.
  if (oneBit) *p++ = uint8_t(runs[0].value != 0 ? 1 : 0);
  int64_t covered = 0;
  for (int i = 0; i < count; ++i) {
    // Every check runs before anything is written. A refused row therefore leaves the file
    // unchanged, but it still marks the writer failed.
    if (runs[i].length < 1) return Refuse(w, "Run of length 0");
    covered += runs[i].length;
    if (covered > w->header.width) return Refuse(w, "Runs pass the end of the row");
    // A negative value is refused explicitly, since its cast to uint32_t could otherwise pass as a
    // large value when bitsPerPixel is 32.
    if (uint64_t(uint32_t(runs[i].value)) > limit || runs[i].value < 0)
      return Refuse(w, "Run value too wide");
    if (oneBit && i > 0 && (runs[i].value != 0) == (runs[i - 1].value != 0)) {
      return Refuse(w, "One-bit runs must alternate");
    }
    // Example: width 10 in a one-bit file with runs (4, 1) and (6, 0) encodes as 02 01 04 06.
    p += PutVarint(p, uint32_t(runs[i].length));
    if (!oneBit) p += PutVarint(p, uint32_t(runs[i].value));
  }
  if (covered != w->header.width) return Refuse(w, "Runs stop short of the row end");
  // The row's offset is recorded before its bytes are written, so it is the position where the row
  // starts.
  w->index.push_back(w->position);
  if (!Write(w, w->buffer.data(), size_t(p - w->buffer.data())))
    return Refuse(w, "Cannot write file");
  return 0;
}

VQ_EXTERN_C int zwline(ZwWriter* w, const uint8_t* line) {
  if (w == nullptr || w->failed) return -1;
  if (line == nullptr) return Refuse(w, "No line");
  const int width = w->header.width;
  if (w->header.samples != 1 || (w->header.bitsPerPixel != 1 && w->header.bitsPerPixel != 8)) {
    return Refuse(w, "Lines are written for one-sample files of 1 or 8 bits only");
  }
  w->runs.clear();
  if (w->header.bitsPerPixel == 1) {
    int x = 0;
    while (x < width) {
      // Pixel x sits in byte x / 8, most significant bit first.
      int value = (line[x >> 3] >> (7 - (x & 7))) & 1;
      int start = x;
      // Whole bytes of the same colour at once.
      ++x;
      while (x < width && (x & 7) != 0 && ((line[x >> 3] >> (7 - (x & 7))) & 1) == value) ++x;
      const uint8_t same = value ? 0xFF : 0x00;
      while (x + 8 <= width && (x & 7) == 0 && line[x >> 3] == same) x += 8;
      while (x < width && ((line[x >> 3] >> (7 - (x & 7))) & 1) == value) ++x;
      // Example: width 20 and bytes 0F FF F0 give the run (4, 0). Then 4..7 bit by bit, byte 1
      // whole and 16..19 bit by bit give (16, 1).
      w->runs.push_back(ZvRun{x - start, value});
    }
  } else {
    int x = 0;
    while (x < width) {
      int start = x;
      uint8_t v = line[x];
      while (x < width && line[x] == v) ++x;
      // Eight-bit lines: each stretch of equal bytes becomes one run.
      w->runs.push_back(ZvRun{x - start, v});
    }
  }
  // The run list goes through zwrow's checks and encoding like any caller's.
  return zwrow(w, w->runs.data(), int(w->runs.size()));
}

VQ_EXTERN_C int zwspecial(ZwWriter* w, const char* name, int32_t kind, const void* data,
                          int32_t length) {
  if (w == nullptr || w->failed) return -1;
  if (name == nullptr || name[0] == 0 || std::strlen(name) > ZV_ITEM_NAME_MAX)
    return Refuse(w, "Invalid item name");
  if (length < 0 || length > ZV_MAX_ITEM_DATA || (length > 0 && data == nullptr))
    return Refuse(w, "Invalid item data");
  if (w->items.size() >= ZV_MAX_ITEMS) return Refuse(w, "Too many special items");
  for (const auto& item : w->items) {
    // std::string == const char* compares contents, so a repeated name is refused.
    if (item.name == name) return Refuse(w, "Special item written twice");
  }
  ZwWriter::Item item;
  item.name = name;
  // The record is a 36-byte head, with the data length at 0, the kind at 4 and zeros after,
  // followed by the data.
  item.record.assign(size_t(ZV_ITEM_HEAD_SIZE) + size_t(length), 0);
  Put32(item.record.data(), uint32_t(length));
  Put32(item.record.data() + 4, uint32_t(kind));
  if (length > 0) std::memcpy(item.record.data() + ZV_ITEM_HEAD_SIZE, data, size_t(length));
  // Items stay in memory until zwclose writes them after the rows.
  w->items.push_back(std::move(item));
  return 0;
}

VQ_EXTERN_C int zwclose(ZwWriter* w) {
  if (w == nullptr) return -1;
  // A writer that failed or lacks rows is aborted, and its file removed.
  if (w->failed || int64_t(w->index.size()) != w->header.height) {
    Report("zwclose", "Not every row was written", w->path.c_str());
    zwabort(w);
    return -1;
  }
  bool ok = true;
  // Items first, then their table, then the row index.
  std::vector<uint64_t> itemOffsets;
  for (const auto& item : w->items) {
    itemOffsets.push_back(w->position);
    // Once ok is false the && skips every later write, so the first failure stops the output.
    ok = ok && Write(w, item.record.data(), item.record.size());
  }
  uint64_t itemsOffset = w->position;
  for (size_t i = 0; i < w->items.size(); ++i) {
    uint8_t e[kItemEntrySize] = {};
    // A name has at most 31 bytes, so the zeroed entry keeps a NUL after it.
    std::memcpy(e, w->items[i].name.data(), w->items[i].name.size());
    Put64(e + 32, itemOffsets[i]);
    Put32(e + 40, uint32_t(w->items[i].record.size()));
    ok = ok && Write(w, e, kItemEntrySize);
  }
  // The index closes with the end of the row data: the first item's
  // offset, or the item table's when there are no items.
  uint64_t rowsEnd = itemOffsets.empty() ? itemsOffset : itemOffsets.front();
  w->index.push_back(rowsEnd);
  uint64_t indexOffset = w->position;
  std::vector<uint8_t> raw(w->index.size() * 8);
  for (size_t i = 0; i < w->index.size(); ++i) Put64(raw.data() + 8 * i, w->index[i]);
  ok = ok && Write(w, raw.data(), raw.size());
  uint8_t h[kHeaderSize];
  EncodeHeader(w, h, indexOffset, itemsOffset);
  // The header is rewritten last, now holding the real index and item table offsets.
  ok = ok && std::fseek(w->file, 0, SEEK_SET) == 0 &&
       std::fwrite(h, 1, kHeaderSize, w->file) == kHeaderSize;
  // fclose runs even after a failure, so the stream is always closed before the file is removed.
  ok = std::fclose(w->file) == 0 && ok;
  w->file = nullptr;
  if (!ok) {
    const int error = errno;  // kept for the caller's message
    Report("zwclose", "Cannot write file", w->path.c_str());
    std::remove(w->path.c_str());
    delete w;
    errno = error;
    return -2;
  }
  delete w;
  return 0;
}

VQ_EXTERN_C void zwabort(ZwWriter* w) {
  if (w == nullptr) return;
  // A writer whose stream zwclose already closed has a null file here, so nothing is removed for
  // it.
  if (w->file != nullptr) {
    std::fclose(w->file);
    std::remove(w->path.c_str());
  }
  delete w;
}
