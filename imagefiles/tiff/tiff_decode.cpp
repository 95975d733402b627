// Strips and tiles of a TIFF file into lines: all at once into a line table
// (DecodeBlock) or one line at a time (CreateLineSource), by the main
// directory's compression.
#include <climits>
#include <cstring>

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
  return MakeLineSource(p);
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
        if (int64_t(k + 1) * lineBytes > size) throwErrorString("Block data ends at line %d", k);
        std::memcpy(lines.Destination(k, byteOffset, lineBytes), from, size_t(lineBytes));
        from += lineBytes;
      }
      return;
    }
    case kCompressionMH:
    case kCompressionT4:
    case kCompressionT6: {
      if (width < 1 || width > kCCITTMaxWidth || (int64_t(width) + 7) / 8 > lineBytes) {
        throwErrorString("Unsupported line of %d pixels", width);
      }
      const bool twoD = (d.t4Options & 1) != 0;
      const bool fill = (d.t4Options & 4) != 0;
      StateGuard guard;
      int pos = 0;
      for (int k = 0; k < count; ++k) {
        uint8_t* dst = lines.Destination(k, byteOffset, lineBytes);
        bool first = k == 0, last = k == stored - 1;
        int ok;
        if (d.compression == kCompressionMH) {
          ok = T41DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, true, true,
                              true, false, false);
          if (!ok) throwErrorString("CCITT Group 3 1D decode error at line %d in block %d", k, block);
        } else if (d.compression == kCompressionT4 && twoD) {
          ok = T42DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, fill, false,
                              true, true, false, false);
          if (!ok) throwErrorString("CCITT Group 3 2D decode error at line %d in block %d", k, block);
        } else if (d.compression == kCompressionT4) {
          ok = T41DDecodeLine(&guard.state, dst, width, data, &pos, size, first, last, fill, false,
                              true, false, false);
          if (!ok) throwErrorString("CCITT Group 3 1D decode error at line %d in block %d", k, block);
        } else {
          ok = T6DecodeLine(&guard.state, dst, width, data, &pos, size, first, last, false, true,
                            false, false, false);
          if (!ok) throwErrorString("CCITT Group 4 decode error at line %d in block %d", k, block);
        }
      }
      return;
    }
    case kCompressionLZW: {
      MemoryStream memory(data, size);
      LZWDecodeStream lzw(&memory, false);
      lzw.Reset(size, 1);
      PredictorStream predictor(&lzw, false, lineBytes);
      DecodeStream& source = d.predictor == 2 ? static_cast<DecodeStream&>(predictor) : lzw;
      for (int k = 0; k < count; ++k) {
        int length = lineBytes;
        if (!source.Read(lines.Destination(k, byteOffset, lineBytes), length)) {
          throwErrorString("LZW decode error in block %d", block);
        }
      }
      return;
    }
    case kCompressionPackBits: {
      const uint8_t* read = data;
      int left = size;
      for (int k = 0; k < count; ++k) {
        int used = PackBitsDecodeBounded(read, left, lineBytes,
                                         lines.Destination(k, byteOffset, lineBytes));
        if (used < 0) throwErrorString("PackBits data ends at line %d in block %d", k, block);
        read += used;
        left -= used;
      }
      return;
    }
    default:
      throwErrorString("Compression scheme %d not implemented", d.compression);
  }
}
