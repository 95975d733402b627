// Decode streams: memory, TIFF and EPS LZW, horizontal predictor.
#include "imagefiles/codecs/decode_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/msb_bits.h"

// The source is deleted only when ownership was passed in, so a chain of owning links is torn down
// by deleting its top stream.
DecodeStream::~DecodeStream() {
  if (ownsSource_) delete source_;
}

bool MemoryStream::Read(uint8_t* buffer, int& length) {
  // A negative length, or a position past the size, gives a negative count; it is clamped to zero
  // so nothing is copied.
  int count = std::min(length, size_ - position_);
  if (count < 0) count = 0;
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  length = count;  // the bytes delivered, so that a short block is never read as stale bytes
  return true;
}

// ---------------------------------------------------------------------------
// LZW decoder

void LZWDecoder::Clear() {
  for (int i = 0; i < 256; ++i) {
    // The 256 single-byte strings are roots: each has length 1, and its first and last byte are
    // the byte itself.
    table[i] = Entry{0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  }
  // Codes 256 and 257 are the clear and end codes, so new strings start at 258; previous -1 makes
  // the next code be read as a literal byte.
  nextCode = 258;
  codeWidth = 9;
  switchCode = 511;
  previous = -1;
}

namespace {

// Writes bytes [from, from + count) of the string of code, walking the prefix
// links backwards from the string's end.
inline void WriteRange(const LZWDecoder::Entry* table, int code, int from, int count,
                       uint8_t* out) {
  // This is the number of bytes after the wanted range, and walking that many prefix links drops
  // them from the string's end. For a 10-byte string with from 4 and count 3, skip is 3, then
  // bytes 6, 5 and 4 go to out[2], out[1] and out[0].
  int skip = table[code].length - from - count;
  while (skip-- > 0) code = table[code].prefix;
  uint8_t* p = out + count - 1;
  while (p >= out) {
    *p-- = table[code].last;
    code = table[code].prefix;
  }
}

}  // namespace

LZWDecoder::Result LZWDecoder::Decode(const uint8_t** in, const uint8_t* end, uint8_t* out,
                                      int outLength, int* produced) {
  int o = 0;
  Result result = kDone;
  const uint8_t* p = *in;
  uint64_t acc = bitBuffer;
  int nbits = bits;

  // The tail of a string cut off by the previous call is finished before any new code is read,
  // starting at byte length - pendingCount of that string.
  if (pendingCount > 0 && outLength > 0) {
    int length = table[pendingCode].length;
    int count = std::min(pendingCount, outLength);
    WriteRange(table, pendingCode, length - pendingCount, count, out);
    pendingCount -= count;
    o = count;
  }
  if (stopped) {
    // After an end code or an invalid code nothing more is decoded; kDone is still reported when
    // the pending tail filled the whole request.
    result = o < outLength ? kStop : kDone;
    *produced = o;
    return result;
  }

  Entry* const t = table;
  int width = codeWidth;
  while (o < outLength) {
    if (nbits < width) {
      // With at least 8 bytes left the fast top-up is used. Near the end TopUpTail takes only the
      // bytes before end, and a code still short of bits waits for more input while its bits stay
      // in acc.
      if (end - p >= 8) {
        msb_bits::TopUp(p, acc, nbits);
      } else {
        msb_bits::TopUpTail(p, end, acc, nbits);
        if (nbits < width) {
          result = kNeedInput;
          break;
        }
      }
    }
    // Codes are taken from the top of the 64-bit accumulator, most significant bit first.
    int code = static_cast<int>(acc >> (64 - width));
    acc <<= width;
    nbits -= width;

    // A clear code resets the counter and width but leaves the table entries alone; they are
    // overwritten as new codes are added.
    if (code == 256) {
      nextCode = 258;
      width = 9;
      switchCode = 511;
      previous = -1;
      continue;
    }
    if (code == 257) {
      stopped = true;
      result = kStop;
      break;
    }
    if (previous < 0) {
      // The first code after a clear (or after a reset) must be a byte.
      if (code > 255) {
        ErrorLog("LZWDecode: invalid code %d after clear\n", code);
        stopped = true;
        result = kStop;
        break;
      }
      out[o++] = static_cast<uint8_t>(code);
      previous = code;
      continue;
    }
    int length;
    // For a known code the new entry is the previous string plus this string's first byte; once
    // nextCode reaches 4096 no entry is added, but decoding goes on.
    if (code < nextCode) {
      length = t[code].length;
      if (nextCode < 4096) {
        Entry& e = t[nextCode];
        e.prefix = static_cast<uint16_t>(previous);
        e.length = static_cast<uint16_t>(t[previous].length + 1);
        e.first = t[previous].first;
        e.last = t[code].first;
      }
    } else if (code == nextCode) {
      // nextCode < 4096 here: codes have at most 12 bits.
      Entry& e = t[nextCode];
      e.prefix = static_cast<uint16_t>(previous);
      e.length = static_cast<uint16_t>(t[previous].length + 1);
      e.first = t[previous].first;
      e.last = t[previous].first;
      length = e.length;
    } else {
      ErrorLog("LZWDecode: invalid code %d (next code %d)\n", code, nextCode);
      stopped = true;
      result = kStop;
      break;
    }
    if (nextCode < 4096) {
      ++nextCode;
      // The width grows one code early: when nextCode reaches 511 the width goes from 9 to 10 and
      // switchCode becomes 1023, then 2047 for 11 bits and 4095 for 12, and it never grows past
      // 12.
      if (nextCode == switchCode && width < 12) {
        ++width;
        switchCode = 2 * switchCode + 1;
      }
    }
    previous = code;

    int room = outLength - o;
    // A string that fits is written backwards from its last byte by following prefix links until
    // only a root byte remains.
    if (length <= room) {
      if (code < 256) {
        out[o] = static_cast<uint8_t>(code);
      } else {
        uint8_t* q = out + o + length - 1;
        int c = code;
        while (c > 255) {
          *q-- = t[c].last;
          c = t[c].prefix;
        }
        *q = static_cast<uint8_t>(c);
      }
      o += length;
    } else {
      // Only the first room bytes fit; the rest is kept as pendingCode and pendingCount and
      // written at the start of the next call.
      WriteRange(t, code, 0, room, out + o);
      o += room;
      pendingCode = code;
      pendingCount = length - room;
    }
  }
  codeWidth = width;
  // Keep only the valid bits, so that the state never depends on bytes beyond
  // the consumed input.
  bitBuffer = nbits ? acc & (~uint64_t(0) << (64 - nbits)) : 0;
  bits = nbits;
  *in = p;
  *produced = o;
  return result;
}

// ---------------------------------------------------------------------------
// TIFF LZW stream

LZWDecodeStream::~LZWDecodeStream() { delete[] buffer_; }

// A negative input size is treated as empty. Resetting all decoder state here lets the stream
// start over on new input, and the read buffer is kept.
void LZWDecodeStream::Reset(int inputSize, int mode) {
  inputSize_ = inputSize < 0 ? 0 : inputSize;
  inputLeft_ = inputSize_;
  mode_ = mode;
  readPos_ = 0;
  fill_ = 0;
  decoder_.Clear();
  decoder_.pendingCount = 0;
  decoder_.bitBuffer = 0;
  decoder_.bits = 0;
  decoder_.stopped = false;
}

bool LZWDecodeStream::Read(uint8_t* out, int& length) {
  if (length <= 0) {
    length = 0;
    return true;
  }
  if (!buffer_) {
    // The buffer is sized on the first Read from the input size given to Reset, between 1 and
    // 65536 bytes.
    capacity_ = std::min(65536, std::max(inputSize_, 1));
    buffer_ = new (std::nothrow) uint8_t[capacity_];
    if (!buffer_) {
      ErrorLog("LZWDecodeStream: allocation error\n");
      length = 0;
      return false;
    }
  }
  int total = 0;
  for (;;) {
    // The buffer is refilled when fewer than 10 unread bytes remain: the unread tail moves to the
    // front, and the source is asked for no more than the free space and the input left. A failed
    // or empty source read ends the input.
    if (fill_ - readPos_ < 10 && inputLeft_ > 0 && source_) {
      int keep = fill_ - readPos_;
      std::memmove(buffer_, buffer_ + readPos_, keep);
      fill_ = keep;
      readPos_ = 0;
      int want = std::min(capacity_ - fill_, inputLeft_);
      int got = want;
      if (!source_->Read(buffer_ + fill_, got) || got <= 0) {
        inputLeft_ = 0;
      } else {
        // A source that reports more bytes than asked is clamped to the amount asked.
        got = std::min(got, want);
        fill_ += got;
        inputLeft_ -= got;
      }
    }
    const uint8_t* p = buffer_ + readPos_;
    int produced = 0;
    LZWDecoder::Result r =
        decoder_.Decode(&p, buffer_ + fill_, out + total, length - total, &produced);
    readPos_ = static_cast<int>(p - buffer_);
    total += produced;
    if (r == LZWDecoder::kDone) {
      length = total;
      return true;
    }
    // Only a shortage of input with input still left loops for another refill; kStop or used-up
    // input returns false with the bytes produced so far.
    if (r == LZWDecoder::kNeedInput && inputLeft_ > 0 && source_) continue;
    length = total;
    return false;
  }
}

// ---------------------------------------------------------------------------
// EPS LZW stream

EPSLZWDecodeStream::Result EPSLZWDecodeStream::DecodeLine(const uint8_t* data, int* pos, int limit,
                                                          uint8_t* dst, int lineBytes,
                                                          int* produced) {
  *produced = 0;
  if (done_) return kError;
  // Rejects a position outside [0, limit] and null buffers that would be read or written.
  if (!pos || *pos < 0 || limit < *pos || (!data && limit > 0) || lineBytes < 0 ||
      (!dst && lineBytes > 0)) {
    ErrorLog("LZWDecodeLine: invalid arguments\n");
    return kError;
  }
  const uint8_t* p = data + *pos;
  LZWDecoder::Result r = decoder_.Decode(&p, data + limit, dst, lineBytes, produced);
  *pos = static_cast<int>(p - data);
  if (r == LZWDecoder::kDone) return kLineDone;
  if (r == LZWDecoder::kNeedInput) return kUnderrun;
  // kStop marks the stream done, so later calls return kError without decoding.
  done_ = true;
  return kError;
}

void EPSLZWDecodeStream::SetInput(const uint8_t* data, int size) {
  in_ = data;
  inSize_ = size < 0 ? 0 : size;
  inPos_ = 0;
}

bool EPSLZWDecodeStream::Read(uint8_t* buffer, int& length) {
  int produced = 0;
  Result r = DecodeLine(in_, &inPos_, inSize_, buffer, length, &produced);
  length = produced;
  // Any result other than a complete line ends this stream, underrun included, because Read cannot
  // supply more input.
  if (r != kLineDone) done_ = true;
  return r == kLineDone;
}

// ---------------------------------------------------------------------------
// Predictor

bool PredictorStream::Read(uint8_t* buffer, int& length) {
  if (!source_) {
    length = 0;
    return false;
  }
  bool ok = source_->Read(buffer, length);
  // A row length of zero or less is treated as 1, so each byte forms its own row.
  int rowLength = std::max(rowLength_, 1);
  uint8_t sum = sum_;
  int left = rowLeft_;
  for (int i = 0; i < length; ++i) {
    // left carries over between calls, so a row split across two Reads keeps its running sum. For
    // row length 3, bytes 10, 5, 1 become 10, 15, 16, and the next row starts again from 0.
    if (left == 0) {
      left = rowLength;
      sum = 0;
    }
    sum = static_cast<uint8_t>(sum + buffer[i]);
    buffer[i] = sum;
    --left;
  }
  sum_ = sum;
  rowLeft_ = left;
  return ok;
}
