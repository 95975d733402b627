// Strips and tiles of a TIFF file into lines: all at once into a line table
// (DecodeBlock) or one line at a time (CreateLineSource), by the main
// directory's compression.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/tiff/tiff_file.h"

namespace {

// Frees the CCITT state of a block whatever way decoding ends.
struct StateGuard {
  CCITTState* state = nullptr;
  ~StateGuard() { CCITTFree(state); }
};

const uint8_t kNoData[1] = {0};

// A decoding buffer of a thread larger than this is freed after its block.
constexpr size_t kKeptScratchBytes = 8u << 20;

// A block's line source whose failures name the plate: the codec's text,
// then " in " and the plate's path.
class PlateLineSource : public LineSource {
 public:
  PlateLineSource(std::unique_ptr<LineSource> source, const TIFFFile& file)
      : source_(std::move(source)), file_(file) {}
  int NextLine(uint8_t* destination) override {
    try {
      return source_->NextLine(destination);
    } catch (const ERROR_STRING& error) {
      file_.Fail("%s", error.what());
    }
  }

 private:
  std::unique_ptr<LineSource> source_;
  const TIFFFile& file_;
};

}  // namespace

std::unique_ptr<LineSource> TIFFFile::CreateLineSource(const uint8_t* data, int size,
                                                       int block) const {
  const TIFFDirectory& d = *m_Main;
  LineSourceParams p;
  p.compression = d.compression;
  p.data = data != nullptr ? data : kNoData;
  p.size = data != nullptr && size > 0 ? size : 0;
  p.lineBytes = d.bytesPerBlockLine;
  p.width = d.blockWidth;
  p.lines = d.StoredLines(block);
  p.t4Options = d.t4Options;
  p.predictor = d.predictor;
  std::unique_ptr<LineSource> source;
  try {
    source = MakeLineSource(p);
  } catch (const ERROR_STRING& error) {
    Fail("%s", error.what());
  }
  return std::make_unique<PlateLineSource>(std::move(source), *this);
}

void TIFFFile::DecodeBlock(const uint8_t* data, int size, int block, const LineTable& lines,
                           int byteOffset, bool oneLine) const {
  const TIFFDirectory& d = *m_Main;
  const int lineBytes = d.bytesPerBlockLine;
  const int width = d.blockWidth;
  const int stored = d.StoredLines(block);
  int count = oneLine ? 1 : d.ValidLines(block);
  if (count > lines.count) count = lines.count;
  if (data == nullptr || size < 0) {
    data = kNoData;
    size = 0;
  }
  switch (d.compression) {
    case kCompressionNone: {
      const uint8_t* from = data;
      for (int k = 0; k < count; ++k) {
        if (int64_t(k + 1) * lineBytes > size) Fail("Block data ends at line %d", k);
        std::memcpy(lines.Destination(k, byteOffset, lineBytes), from, size_t(lineBytes));
        from += lineBytes;
      }
      return;
    }
    case kCompressionMH:
    case kCompressionT4:
    case kCompressionT6: {
      if (width < 1 || width > kCCITTMaxWidth || (int64_t(width) + 7) / 8 > lineBytes) {
        Fail("Unsupported line of %d pixels", width);
      }
      const bool twoD = (d.t4Options & 1) != 0;
      const bool fill = (d.t4Options & 4) != 0;
      StateGuard guard;
      int pos = 0;
      if (d.compression == kCompressionT6) {
        // The whole block in one call; the line table gives each line's
        // place as it comes (and raises its error there, as line by line).
        struct Places {
          const LineTable& lines;
          int byteOffset;
          int lineBytes;
          static uint8_t* At(void* self, int k) {
            const auto* p = static_cast<const Places*>(self);
            return p->lines.Destination(k, p->byteOffset, p->lineBytes);
          }
        } places{lines, byteOffset, lineBytes};
        const int done = T6DecodeLines(&guard.state, &Places::At, &places, width, data, &pos, size,
                                       count, stored, false, true, false);
        if (done < count) {
          Fail("CCITT Group 4 decode error at line %d in block %d", done, block);
        }
        return;
      }
      for (int k = 0; k < count; ++k) {
        uint8_t* dst = lines.Destination(k, byteOffset, lineBytes);
        bool first = k == 0, last = k == stored - 1;
        int ok;
        if (d.compression == kCompressionMH) {
          ok = T41DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, true, true,
                              true, false, false);
          if (!ok) Fail("CCITT Group 3 1D decode error at line %d in block %d", k, block);
        } else if (d.compression == kCompressionT4 && twoD) {
          ok = T42DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, fill, false,
                              true, true, false, false);
          if (!ok) Fail("CCITT Group 3 2D decode error at line %d in block %d", k, block);
        } else if (d.compression == kCompressionT4) {
          ok = T41DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, fill, false,
                              true, false, false);
          if (!ok) Fail("CCITT Group 3 1D decode error at line %d in block %d", k, block);
        } else {
          ok = T6DecodeLine(&guard.state, dst, width, data, &pos, size, first, last, false, true,
                            false, false, false);
          if (!ok) Fail("CCITT Group 4 decode error at line %d in block %d", k, block);
        }
      }
      return;
    }
    case kCompressionLZW: {
      // The block's lines are decoded at once into a buffer of this thread
      // (kept for the next block unless large), then moved into the line
      // table, through the predictor when there is one. Lines that the
      // data cover before an error are delivered as the stream chain of the
      // line sources delivers them.
      if (count <= 0) return;
      const int64_t want = int64_t(count) * lineBytes;
      if (want > INT_MAX - kLZWBlockSlack) Fail("LZW decode error in block %d", block);
      thread_local std::vector<uint8_t> scratch;
      const size_t need = size_t(want) + kLZWBlockSlack;
      if (scratch.size() < need) {
        scratch.clear();
        scratch.shrink_to_fit();
        scratch.resize(need);
      }
      struct Release {
        ~Release() {
          if (scratch.size() > kKeptScratchBytes) {
            scratch.clear();
            scratch.shrink_to_fit();
          }
        }
      } release;
      const int produced = LZWDecodeBlock(data, size, scratch.data(), int(want));
      const bool predict = d.predictor == 2;
      for (int k = 0; k < count; ++k) {
        const int64_t at = int64_t(k) * lineBytes;
        if (at >= produced && produced < want) break;
        const int n = int(std::min<int64_t>(lineBytes, produced - at));
        uint8_t* to = lines.Destination(k, byteOffset, lineBytes);
        const uint8_t* from = scratch.data() + at;
        if (predict) {
          uint8_t sum = 0;
          for (int i = 0; i < n; ++i) {
            sum = static_cast<uint8_t>(sum + from[i]);
            to[i] = sum;
          }
        } else {
          std::memcpy(to, from, size_t(n));
        }
      }
      if (produced < want) Fail("LZW decode error in block %d", block);
      return;
    }
    case kCompressionPackBits: {
      const uint8_t* read = data;
      int left = size;
      for (int k = 0; k < count; ++k) {
        int used = PackBitsDecodeBounded(read, left, lineBytes,
                                         lines.Destination(k, byteOffset, lineBytes));
        if (used < 0) Fail("PackBits data ends at line %d in block %d", k, block);
        read += used;
        left -= used;
      }
      return;
    }
    default:
      Fail("Compression scheme %d not implemented", d.compression);
  }
}
