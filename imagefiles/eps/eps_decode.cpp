// EPS image data decoding: a resumable encoding stage (binary, ASCIIHex,
// ASCII85) and compression stage (none, RunLengthDecode, CCITT, LZW, Flate)
// between three buffers, untiled or tile by tile.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"
#include "imagefiles/eps/eps_reader.h"
#include "platform/ascii.h"

// ---------------------------------------------------------------------------
// Text decoders

namespace {

// These byte values are passed over between digits in both text encodings.
bool Skipped(uint8_t c) { return c == 10 || c == 13 || c == 15 || c == 32; }

}  // namespace

// Decodes ASCIIHex from in[*inPos, inLen) into out[*outPos, outSize) and can be resumed: both
// positions are written back, and *nibble carries a half byte (-1 for none) across calls. For
// example, "4A>" writes 0x4A and sets *eod. Returns 0 on a character that is neither a hex digit,
// a skipped byte, '%' nor '>', with the positions saved at that character.
int AsciiFromBuf(const uint8_t* in, int inLen, int* inPos, uint8_t* out, int outSize, int* outPos,
                 int* eod, bool invert, int* nibble) {
  // A stream that has already ended is only logged; decoding still goes on.
  if (*eod) ErrorLog("AsciiFromBuf: EOD TRUE\n");
  int i = *inPos;
  int o = *outPos;
  while (i < inLen && o < outSize) {
    uint8_t c = in[i];
    if (Skipped(c) || c == '%') {
      ++i;
      continue;
    }
    int v = platform::HexDigitValue(static_cast<char>(c));
    if (v >= 0) {
      ++i;
      if (*nibble < 0) {
        *nibble = v;
      } else {
        uint8_t byte = static_cast<uint8_t>((*nibble << 4) | v);
        out[o++] = invert ? static_cast<uint8_t>(~byte) : byte;
        *nibble = -1;
      }
      continue;
    }
    if (c == '>') {
      // '>' ends the data. A half byte left over at that point is an error; otherwise the rest of
      // the input counts as consumed.
      if (*nibble >= 0) {
        *inPos = i;
        *outPos = o;
        ErrorLog("AsciiFromBuf: Unexpected EOD detected\n");
        return 0;
      }
      *eod = 1;
      DebugLog("AsciiFromBuf: EOD detected\n");
      i = inLen;
      break;
    }
    *inPos = i;
    *outPos = o;
    ErrorLog("AsciiFromBuf: offending char: val=%d bin pos %d of %d; ascii pos %d of %d\n", c, o,
             outSize, i, inLen);
    return 0;
  }
  *inPos = i;
  *outPos = o;
  return 1;
}

namespace {

// Pending state of ASCII85: low byte the bytes still to write, next byte
// the length of the group they come from.
void WritePending(uint8_t* out, int outSize, int* o, uint32_t value, int* pending, bool invert) {
  int left = *pending & 0xFF;
  int length = (*pending >> 8) & 0xFF;
  while (left > 0 && *o < outSize) {
    int index = length - left;
    auto byte = static_cast<uint8_t>(value >> (24 - 8 * index));
    out[(*o)++] = invert ? static_cast<uint8_t>(~byte) : byte;
    --left;
  }
  *pending = left > 0 ? (length << 8) | left : 0;
}

// Ends a group of digits digits (2 to 5); false when the group overflows.
bool FinishGroup(uint32_t* value, int* digits, int* pending) {
  uint64_t v = *value;
  int n = *digits;
  for (int k = n; k < 5; ++k) v = v * 85 + 84;  // padded with "u"
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  *pending = ((n - 1) << 8) | (n - 1);
  *digits = 0;
  return true;
}

}  // namespace

// Decodes ASCII85 and can be resumed: value, digits and pending carry a partly read group and
// unwritten bytes between calls. Bytes left pending by an earlier call are written first, and the
// loop stops while any remain, that is, while the output is full. Five digits make four bytes, 'z'
// makes four zero bytes, and "~>" ends the data.
int Ascii85FromBuf(const uint8_t* in, int inLen, int* inPos, uint8_t* out, int outSize, int* outPos,
                   int* eod, bool invert, uint32_t* value, int* digits, int* pending) {
  if (*eod) ErrorLog("Ascii85FromBuf: EOD TRUE\n");
  int i = *inPos;
  int o = *outPos;
  WritePending(out, outSize, &o, *value, pending, invert);
  while (i < inLen && o < outSize && !*pending) {
    uint8_t c = in[i];
    if (Skipped(c)) {
      ++i;
      continue;
    }
    if (c == '~') {
      // Leaving i at the '~' lets the next call see both halves of the marker.
      if (i + 1 >= inLen) break;  // the marker's second half comes with the next input
      // A '~' followed by anything else is logged but still ends the data.
      if (in[i + 1] != '>') {
        ErrorLog(
            "Ascii85FromBuf: illegal EOD combination (%d) detected in datastream ascii85 pos %d of "
            "%d\n",
            in[i + 1], i, inLen);
      }
      DebugLog("Ascii85FromBuf: EOD DETECTED\n");
      *eod = 1;
      // A single leftover digit cannot make a byte; two to four digits finish a partial group.
      if (*digits == 1 || (*digits >= 2 && !FinishGroup(value, digits, pending))) {
        *inPos = i;
        *outPos = o;
        ErrorLog("Ascii85FromBuf: offending char: %c (%d) bin pos %d of %d; ascii85 pos %d of %d\n",
                 c, c, o, outSize, i, inLen);
        return 0;
      }
      WritePending(out, outSize, &o, *value, pending, invert);
      i = inLen;
      break;
    }
    if (c == 'z') {
      // 'z' is valid only between groups.
      if (*digits != 0) {
        *inPos = i;
        *outPos = o;
        ErrorLog("Ascii85FromBuf: ascii85 decoding error (1)\n");
        return 0;
      }
      ++i;
      *value = 0;
      *pending = (4 << 8) | 4;
      WritePending(out, outSize, &o, *value, pending, invert);
      continue;
    }
    if (c < '!' || c > 'u') {
      *inPos = i;
      *outPos = o;
      ErrorLog("Ascii85FromBuf: offending char: %c (%d) bin pos %d of %d; ascii85 pos %d of %d\n",
               c, c, o, outSize, i, inLen);
      return 0;
    }
    ++i;
    // The value is cleared at the first digit of each group.
    if (*digits == 0) *value = 0;
    // Each digit is the character minus '!', in base 85, so "!!!!!" is 0 and gives four zero
    // bytes.
    uint64_t v = static_cast<uint64_t>(*value) * 85 + (c - '!');
    if (v > 0xFFFFFFFFull) {
      // A group above 2^32 - 1 cannot come from four bytes.
      *inPos = i - 1;
      *outPos = o;
      ErrorLog("Ascii85FromBuf: offending char: %c (%d) bin pos %d of %d; ascii85 pos %d of %d\n",
               c, c, o, outSize, i - 1, inLen);
      return 0;
    }
    *value = static_cast<uint32_t>(v);
    if (++*digits == 5) {
      *digits = 0;
      *pending = (4 << 8) | 4;
      WritePending(out, outSize, &o, *value, pending, invert);
    }
  }
  *inPos = i;
  *outPos = o;
  return 1;
}

// Decodes PackBits into out and returns the bytes written. *inLen is set to the count of input
// bytes left unused, not to a position. A run that does not fit whole in the input or the output
// is left for the next call, so no run is ever split. 0–127 copy length + 1 literal bytes; 129–255
// repeat the next byte 257 - length times (254 repeats it 3 times); 128 ends the data.
int PackBitsDecodeChunk(const int8_t* in, int* inLen, uint8_t* out, int outSize, int* eod) {
  // Once the end marker has been seen, every call returns 0 and reports no input left.
  if (*eod) {
    *inLen = 0;
    return 0;
  }
  int i = 0;
  int o = 0;
  int n = *inLen;
  while (i < n) {
    int length = static_cast<uint8_t>(in[i]);
    if (length == 128) {
      *eod = 1;
      i = n;
      break;
    }
    if (length < 128) {
      int count = length + 1;
      if (i + 1 + count > n || o + count > outSize) break;
      std::memcpy(out + o, in + i + 1, static_cast<size_t>(count));
      o += count;
      i += 1 + count;
    } else {
      int count = 257 - length;
      if (i + 2 > n || o + count > outSize) break;
      std::memset(out + o, static_cast<uint8_t>(in[i + 1]), static_cast<size_t>(count));
      o += count;
      i += 2;
    }
  }
  *inLen = n - i;
  return o;
}

// ---------------------------------------------------------------------------
// Flate

struct FlateStream {
  // zlib inflate state, set up by FlateOpen. finished means inflateEnd has already been called on
  // it.
  z_stream z;
  bool started;
  bool finished;
};

FlateStream* FlateOpen() {
  // calloc leaves zalloc, zfree and opaque null, so inflateInit uses zlib's default allocators.
  auto* s = static_cast<FlateStream*>(std::calloc(1, sizeof(FlateStream)));
  if (!s) return nullptr;
  if (inflateInit(&s->z) != Z_OK) {
    std::free(s);
    return nullptr;
  }
  s->started = true;
  return s;
}

void FlateClose(FlateStream** stream) {
  if (!stream || !*stream) return;
  // inflateEnd is skipped once the stream has finished, so it is never called twice; the caller's
  // pointer is cleared.
  if (!(*stream)->finished) inflateEnd(&(*stream)->z);
  std::free(*stream);
  *stream = nullptr;
}

// Inflates from in + *inPos into out + *outPos, opening the stream on first use. Returns 1 on
// Z_OK, when more can come. It returns 0 on Z_BUF_ERROR (no progress possible) and 0 at stream
// end, with finished set and the stream kept. On any other zlib error it returns 0 with the stream
// freed and *stream null, and the caller tells that case apart by the null pointer.
int FlateDecode(FlateStream** stream, const uint8_t* in, int inLen, int* inPos, uint8_t* out,
                int outSize, int* outPos) {
  if (!*stream) {
    *stream = FlateOpen();
    if (!*stream) return 0;
  }
  FlateStream* s = *stream;
  if (s->finished) return 1;
  s->z.next_in = const_cast<Bytef*>(in + *inPos);
  s->z.avail_in = static_cast<uInt>(inLen - *inPos);
  s->z.next_out = out + *outPos;
  s->z.avail_out = static_cast<uInt>(outSize - *outPos);
  int r = inflate(&s->z, Z_SYNC_FLUSH);
  // The amounts used come from how far avail_in and avail_out dropped during the call.
  int usedIn = static_cast<int>((inLen - *inPos) - static_cast<int>(s->z.avail_in));
  int usedOut = static_cast<int>((outSize - *outPos) - static_cast<int>(s->z.avail_out));
  // Positions advance only for the three results that are not errors.
  if (r == Z_OK || r == Z_BUF_ERROR || r == Z_STREAM_END) {
    *inPos += usedIn;
    *outPos += usedOut;
  }
  if (r == Z_OK) return 1;
  if (r == Z_BUF_ERROR) return 0;
  if (r == Z_STREAM_END) {
    inflateEnd(&s->z);
    s->finished = true;
    return 0;
  }
  inflateEnd(&s->z);
  s->finished = true;
  FlateClose(stream);
  return 0;
}

// ---------------------------------------------------------------------------
// Streams

void EPSReleaseStreamState(EPSReader* eps) {
  if (!eps) return;
  CCITTFree(eps->ccittState);
  eps->ccittState = nullptr;
  delete eps->lzw;
  eps->lzw = nullptr;
  FlateClose(&eps->flate);
}

namespace {

// The message texts carry a space flag on their %s (no effect in printf).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void LogAsciiError(bool ascii85, const char* path, int lineNo, int lines) {
  if (ascii85) {
    ErrorLog("EPSReadScanline: error in ascii85 data % s (line %d of %d)\n", path, lineNo, lines);
  } else {
    ErrorLog("EPSReadScanline: error in ascii data % s (line %d of %d)\n", path, lineNo, lines);
  }
}
#pragma GCC diagnostic pop

// Marks the reader failed, which makes EPSReadLine refuse all later lines, and frees the Flate
// state. It returns false so callers can write return Fail(eps).
bool Fail(EPSReader* eps) {
  eps->failed = 1;
  FlateClose(&eps->flate);
  return false;
}

// Allocates the buffers (once) and positions the file at a stream's start.
bool PrepareStream(EPSReader* eps, int64_t pos, int lineBytes) {
  // Two lines at least, because EPSReadScanline refuses a line longer than half the compression
  // buffer.
  int64_t want = std::max<int64_t>(65536, 2 * static_cast<int64_t>(lineBytes));
  if (want > (1 << 30)) want = 1 << 30;
  if (eps->eps_bufsize < want) {
    struct {
      uint8_t** buf;
      int32_t* size;
      const char* name;
    } bufs[] = {{&eps->eps_buf, &eps->eps_bufsize, "eps->eps_buf"},
                {&eps->eps_asciibuf, &eps->eps_asciibufsize, "eps->eps_asciibuf"},
                {&eps->eps_compressbuf, &eps->eps_compressbufsize, "eps->eps_compressbuf"}};
    for (auto& b : bufs) {
      std::free(*b.buf);
      *b.buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(want)));
      *b.size = *b.buf ? static_cast<int32_t>(want) : 0;
      if (!*b.buf) {
        ErrorLog("EPSReadScanline: error allocating %d bytes for data %s\n", static_cast<int>(want),
                 b.name);
        return false;
      }
    }
  }
  if (eps->file == platform::kInvalidFile) {
    eps->file = platform::OpenFile(eps->openName ? eps->openName : eps->path, 0);
    if (eps->file == platform::kInvalidFile) {
      ErrorLog("EPSReadScanline: error: unable to open %s for reading\n", eps->path);
      return false;
    }
  }
  // Every counter and flag of the decoding stages is reset, since a new stream may follow a
  // half-read one, for example the next tile.
  EPSReleaseStreamState(eps);
  eps->eps_bufpos = eps->eps_buffill = 0;
  eps->asciiReadPos = eps->asciiFill = 0;
  eps->compLineStart = eps->compFill = 0;
  eps->endOfInput = 0;
  eps->eps_totread = 0;
  eps->needRead = eps->needDecode = eps->needMoreLines = 1;
  eps->asciiEnd = 0;
  eps->nibble = -1;
  eps->packBitsEnd = 0;
  eps->a85Value = 0;
  eps->a85Digits = 0;
  eps->a85Pending = 0;
  eps->streamLine = 0;
  if (platform::SeekFile(eps->file, pos, 0) < 0) {
    ErrorLog("EPSReadScanline: unable to seek to position %ld in %s\n", static_cast<long>(pos),
             eps->path);
    return false;
  }
  return true;
}

// Delivers the line at the compression buffer's line start.
bool DeliverLine(EPSReader* eps, char* dst, int lineBytes) {
  const uint8_t* src = eps->eps_compressbuf + eps->compLineStart;
  auto* out = reinterpret_cast<uint8_t*>(dst);
  int samples = eps->iis->samples;
  int bits = eps->iis->bits;
  if (samples <= 1) {
    std::memcpy(out, src, static_cast<size_t>(lineBytes));
    if (eps->invert) {
      int i = 0;
      // The copy is complemented four bytes at a time, then the leftover 0–3 bytes one by one.
      for (; i + 4 <= lineBytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, out + i, 4);
        w = ~w;
        std::memcpy(out + i, &w, 4);
      }
      for (; i < lineBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
  } else if (bits == 1) {
    // Chunky 1-bit input holds a 4-bit nibble per pixel, the first pixel in the high nibble, and
    // the output is four planes of lineBytes / 4 bytes. Each set bit marks a clear nibble bit, and
    // the complement below restores the nibble bits unless invert is set. For example, nibble 1010
    // for pixel 0 sets bit 0x80 of planes 0 and 2.
    if (eps->iis->chunky) {
      int plane = lineBytes / 4;
      std::memset(out, 0, static_cast<size_t>(lineBytes));
      for (int px = 0; px < plane * 8; ++px) {
        int byte = px / 2;
        int shift = (px % 2) ? 0 : 4;
        int nibble = (src[byte] >> shift) & 0xF;
        for (int s = 0; s < 4; ++s) {
          if (!(nibble & (8 >> s)))
            out[s * plane + px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
        }
      }
    } else {
      std::memcpy(out, src, static_cast<size_t>(lineBytes));
    }
    if (!eps->invert) {
      for (int i = 0; i < lineBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
  } else if (bits == 8) {
    // The sample planes are interleaved into pixels; pad channels stored
    // with the line follow them as they are (tile lines hold no pad channel).
    int plane = lineBytes / samples;
    int64_t planeBytes = eps->iis->bytesPerLine;
    if (eps->padChannels && !eps->tiled && planeBytes > 0 && planeBytes * samples <= lineBytes) {
      plane = static_cast<int>(planeBytes);
    }
    // Planar to interleaved: with 3 samples and 4-byte planes, CCCCMMMMYYYY becomes CMYCMYCMYCMY.
    // Bytes past the interleaved part are copied unchanged.
    for (int px = 0; px < plane; ++px) {
      for (int s = 0; s < samples; ++s) out[px * samples + s] = src[s * plane + px];
    }
    int rest = lineBytes - plane * samples;
    if (rest > 0)
      std::memcpy(out + plane * samples, src + plane * samples, static_cast<size_t>(rest));
  } else {
    ErrorLog("EPSReadScanline: does only support 1 or 8 bits per sample for color images in %s\n",
             eps->path);
    return false;
  }
  eps->compLineStart += lineBytes;
  ++eps->streamLine;
  return true;
}

}  // namespace

// Produces one line of lineBytes in dst from the stream set up by PrepareStream. streamBytes
// bounds what is read from the file, and last marks the stream's final line. Each pass refills
// eps_buf once it is used up. It then decodes the encoding into eps_asciibuf and the compression
// into eps_compressbuf, and stops as soon as a whole line is buffered. Pass 10 turns on verbose
// logging and pass 11 fails. Every error goes through Fail.
bool EPSReadScanline(EPSReader* eps, char* dst, int lineBytes, int lineNo, int lines, bool last,
                     int streamBytes, int verbose) {
  // The compression buffer must hold two lines.
  if (!eps || !dst || lineBytes <= 0 || lineBytes * 2LL > eps->eps_compressbufsize ||
      !eps->eps_buf) {
    ErrorLog("EPSReadScanline: unable to get data for scanline %d in %s (0)\n", lineNo,
             eps ? eps->path : "");
    return eps ? Fail(eps) : false;
  }
  bool firstPass = true;
  for (int pass = 1;; ++pass) {
    // A line already decoded by an earlier call is delivered without any further reading.
    if (eps->compFill - eps->compLineStart >= lineBytes) break;
    if (pass == 10) {
      DebugLog("looping 0: %d\n", lineNo);
      verbose = 2;
    }
    if (pass > 10) {
      ErrorLog("EPSReadScanline: unable to get data for scanline %d in %s (0)\n", lineNo,
               eps->path);
      return Fail(eps);
    }
    bool progress = false;
    // Read more input when the buffer is used up.
    if (eps->eps_bufpos >= eps->eps_buffill && !eps->endOfInput) {
      eps->eps_bufpos = eps->eps_buffill = 0;
      int64_t room = eps->eps_bufsize;
      int64_t left = static_cast<int64_t>(streamBytes) - eps->eps_totread;
      int64_t want = std::min(room, left);
      int64_t got =
          want > 0 ? platform::ReadFile(eps->file, eps->eps_buf, static_cast<size_t>(want)) : 0;
      // No bytes while some were still wanted is a read error; with nothing wanted, the input has
      // ended.
      if (got <= 0) {
        if (want > 0) {
          ErrorLog("EPSReadScanline: unable to read from %s (line %d of %d)\n", eps->path, lineNo,
                   lines);
          return Fail(eps);
        }
        eps->endOfInput = 1;
      } else {
        eps->eps_buffill = static_cast<int32_t>(got);
        eps->eps_totread += got;
        if (eps->eps_totread >= streamBytes) eps->endOfInput = 1;
        progress = true;
        if (verbose > 1)
          DebugLog("numread: %10d; eps->eps_totread: %11ld\n", static_cast<int>(got),
                   static_cast<long>(eps->eps_totread));
      }
    }
    // Encoding stage: ASCIIHex or ASCII85 text into bytes.
    if (eps->asciiReadPos > 0) {
      std::memmove(eps->eps_asciibuf, eps->eps_asciibuf + eps->asciiReadPos,
                   static_cast<size_t>(eps->asciiFill - eps->asciiReadPos));
      eps->asciiFill -= eps->asciiReadPos;
      eps->asciiReadPos = 0;
    }
    int before = eps->asciiFill;
    int inPos = eps->eps_bufpos;
    switch (eps->encoding) {
      case kEPSBinary: {
        int n = std::min(eps->eps_buffill - inPos, eps->eps_asciibufsize - eps->asciiFill);
        std::memcpy(eps->eps_asciibuf + eps->asciiFill, eps->eps_buf + inPos,
                    static_cast<size_t>(n));
        eps->asciiFill += n;
        inPos += n;
        break;
      }
      case kEPSAsciiHex:
        if (!eps->asciiEnd) {
          int outPos = eps->asciiFill;
          // Without a byte count (tiff2ps -e) the stream runs to the end of
          // the file, through the PostScript after the hex data. Uncompressed
          // data stop at the image's last byte, so that text is never decoded.
          int outSize = eps->eps_asciibufsize;
          if (eps->compression == kEPSNoCompression) {
            // Needed bytes are those of the lines still to come less those already buffered. With
            // 10 lines of 100 bytes, 3 delivered and 50 buffered, that is 7 × 100 - 50 = 650. The
            // clamp keeps the limit between the current fill and the buffer size.
            int64_t needed = (static_cast<int64_t>(lines) - eps->streamLine) * lineBytes -
                             (eps->compFill - eps->compLineStart);
            outSize = static_cast<int>(
                std::clamp<int64_t>(needed, eps->asciiFill, eps->eps_asciibufsize));
          }
          if (!AsciiFromBuf(eps->eps_buf, eps->eps_buffill, &inPos, eps->eps_asciibuf, outSize,
                            &outPos, &eps->asciiEnd, false, &eps->nibble)) {
            LogAsciiError(false, eps->path, lineNo, lines);
            return Fail(eps);
          }
          eps->asciiFill = outPos;
        } else {
          // After the end marker, the rest of the raw input is discarded.
          inPos = eps->eps_buffill;
        }
        break;
      case kEPSAscii85:
        // Decoding goes on past the end marker while bytes of the last group are still pending.
        if (!eps->asciiEnd || (eps->a85Pending & 0xFF)) {
          int outPos = eps->asciiFill;
          int end = eps->asciiEnd;
          // After the end, the input length is passed as the current position, so only pending
          // bytes are written and no new input is read.
          if (!Ascii85FromBuf(eps->eps_buf, eps->asciiEnd ? inPos : eps->eps_buffill, &inPos,
                              eps->eps_asciibuf, eps->eps_asciibufsize, &outPos, &end, false,
                              &eps->a85Value, &eps->a85Digits, &eps->a85Pending)) {
            LogAsciiError(true, eps->path, lineNo, lines);
            return Fail(eps);
          }
          eps->asciiEnd = end;
          eps->asciiFill = outPos;
          // Input used up inside a group without the end marker.
          if (!eps->asciiEnd && eps->endOfInput && inPos >= eps->eps_buffill &&
              eps->a85Digits >= 2) {
            if (!FinishGroup(&eps->a85Value, &eps->a85Digits, &eps->a85Pending)) {
              LogAsciiError(true, eps->path, lineNo, lines);
              return Fail(eps);
            }
            eps->asciiEnd = 1;
            WritePending(eps->eps_asciibuf, eps->eps_asciibufsize, &outPos, eps->a85Value,
                         &eps->a85Pending, false);
            eps->asciiFill = outPos;
          }
        } else {
          inPos = eps->eps_buffill;
        }
        break;
      default:
        ErrorLog("EPSReadScanline: error: encoding %d not supported in %s\n", eps->encoding,
                 eps->path);
        return Fail(eps);
    }
    if (inPos != eps->eps_bufpos || eps->asciiFill != before) progress = true;
    eps->eps_bufpos = inPos;
    eps->needRead = eps->eps_bufpos >= eps->eps_buffill;
    // Compression stage: the bytes decoded into lines.
    if (eps->compLineStart > 0) {
      std::memmove(eps->eps_compressbuf, eps->eps_compressbuf + eps->compLineStart,
                   static_cast<size_t>(eps->compFill - eps->compLineStart));
      eps->compFill -= eps->compLineStart;
      eps->compLineStart = 0;
    }
    int room = eps->eps_compressbufsize - eps->compFill;
    int avail = eps->asciiFill - eps->asciiReadPos;
    const uint8_t* src = eps->eps_asciibuf + eps->asciiReadPos;
    uint8_t* out = eps->eps_compressbuf + eps->compFill;
    int produced = 0;
    int consumed = 0;
    switch (eps->compression) {
      case kEPSNoCompression:
        produced = consumed = std::min(avail, room);
        std::memcpy(out, src, static_cast<size_t>(produced));
        break;
      case kEPSPackBits: {
        // PackBits output is limited to whole lines, and to no more than the lines left in the
        // stream (at least one). With room 1000, lineBytes 300 and 2 lines left, the limit is
        // min(3, 2) × 300 = 600.
        int64_t linesLeft = static_cast<int64_t>(lines) - eps->streamLine -
                            (eps->compFill - eps->compLineStart) / lineBytes;
        int64_t limit =
            std::min<int64_t>(room / lineBytes, std::max<int64_t>(linesLeft, 1)) * lineBytes;
        if (limit < lineBytes) {
          ErrorLog(
              "EPSReadScanline: error: not room for scanline from PackBits decode (line %d of "
              "%d)\n",
              lineNo, lines);
          return Fail(eps);
        }
        int inLen = avail;
        produced = PackBitsDecodeChunk(reinterpret_cast<const int8_t*>(src), &inLen, out,
                                       static_cast<int>(limit), &eps->packBitsEnd);
        consumed = avail - inLen;
        break;
      }
      case kEPSGroup31D:
      case kEPSGroup32D:
      case kEPSGroup4: {
        int width = eps->streamPixels;
        // CCITT decodes exactly one line per pass into a zeroed line. first is true only at the
        // stream's start, before any decoder state exists.
        bool first = eps->streamLine == 0 && !eps->ccittState;
        uint16_t opt = eps->ccitt ? eps->ccitt->bits : 0;
        int k = eps->ccitt && eps->ccitt->K > 0 ? eps->ccitt->K : 1;
        int pos = 0;
        int ok;
        std::memset(out, 0, static_cast<size_t>(lineBytes));
        if (eps->compression == kEPSGroup4) {
          ok = T6DecodeLine(&eps->ccittState, out, width, src, &pos, avail, first, last,
                            (opt & 0x10) != 0, (opt & 0x20) != 0, false, false, false);
        } else if (eps->compression == kEPSGroup31D) {
          ok = T41DDecodeLine(&eps->ccittState, out, width, src, &pos, avail, first, last,
                              (opt & 1) != 0, (opt & 2) != 0, (opt & 4) != 0, false, false);
        } else {
          ok = T42DDecodeLine(&eps->ccittState, out, width, src, &pos, avail, first, last,
                              (opt & 1) != 0, (opt & 2) != 0, (opt & 4) != 0,
                              (eps->streamLine % k) != 0, false, false);
        }
        if (ok) {
          produced = lineBytes;
          // On the last line one byte more than pos is taken, bounded by what is available.
          consumed = last ? std::min(avail, pos + 1) : pos;
        } else {
          // A failed line produces nothing. With state present or on the last line, the pass loop
          // waits for more input or ends with "not enough data".
          if (!eps->ccittState && !last) {
            ErrorLog("EPSReadScanline: error: allocation error in TxDecodeLine in %s\n", eps->path);
            return Fail(eps);
          }
          if (verbose > 1) DebugLog("EPSReadScanline: TxDecodeLine failed line %d\n", lineNo);
        }
        break;
      }
      case kEPSLZW: {
        if (!eps->lzw) {
          eps->lzw = new (std::nothrow) EPSLZWDecodeStream();
          if (!eps->lzw) {
            ErrorLog("EPSReadScanline: error: allocation error in LZWDecodeLine in %s\n",
                     eps->path);
            return Fail(eps);
          }
        }
        // LZW is asked only for the rest of the current line.
        int want = lineBytes - (eps->compFill - eps->compLineStart);
        int pos = 0;
        int got = 0;
        auto r = eps->lzw->DecodeLine(src, &pos, avail, out, want, &got);
        produced = got;
        consumed = pos;
        if (r == EPSLZWDecodeStream::kError) {
          ErrorLog(
              "EPSReadScanline: LZWDecodeLine failed line %d; unexpected buffer underrun in %s\n",
              lineNo, eps->path);
          return Fail(eps);
        }
        if (r == EPSLZWDecodeStream::kUnderrun && verbose > 1) {
          DebugLog("EPSReadScanline: LZWDecodeLine failed line %d\n", lineNo);
        }
        break;
      }
      case kEPSFlate: {
        if (!eps->flate) {
          eps->flate = FlateOpen();
          if (!eps->flate) {
            ErrorLog("EPSReadScanline: error: allocation error in FlateDecInit in %s\n", eps->path);
            return Fail(eps);
          }
        }
        // A finished Flate stream decodes nothing more, and the end test below then reports the
        // missing data.
        if (eps->flate->finished) break;
        int pos = 0, outPos = 0;
        int r = FlateDecode(&eps->flate, src, avail, &pos, out, room, &outPos);
        produced = outPos;
        consumed = pos;
        // FlateDecode clears the pointer only on a zlib error, which is how that case is detected
        // here.
        if (!eps->flate) {
          ErrorLog(
              "EPSReadScanline: FlateUncompress failed line %d; unexpected buffer underrun in %s\n",
              lineNo, eps->path);
          return Fail(eps);
        }
        if (!r && verbose > 1 && !eps->flate->finished)
          DebugLog("EPSReadScanline: FlateUncompress failed line %d\n", lineNo);
        break;
      }
      default:
        ErrorLog("EPSReadScanline: error: compression scheme %d not supported in %s\n",
                 eps->compression, eps->path);
        return Fail(eps);
    }
    eps->asciiReadPos += consumed;
    eps->compFill += produced;
    if (produced || consumed) progress = true;
    eps->needDecode = eps->asciiReadPos >= eps->asciiFill;
    if (eps->compFill - eps->compLineStart >= lineBytes) break;
    // Nothing more can come.
    bool flateDone = eps->compression == kEPSFlate && eps->flate && eps->flate->finished;
    bool packDone = eps->compression == kEPSPackBits && eps->packBitsEnd;
    if (flateDone || packDone ||
        (!progress && eps->endOfInput && eps->eps_bufpos >= eps->eps_buffill)) {
      ErrorLog("EPSReadScanline: error: not enough data (line %d of %d) in %s\n", lineNo, lines,
               eps->path);
      return Fail(eps);
    }
    firstPass = false;
  }
  (void)firstPass;
  if (!DeliverLine(eps, dst, lineBytes)) return Fail(eps);
  // The Flate state is freed after the stream's last line.
  if (last) FlateClose(&eps->flate);
  return true;
}

namespace {

// Reads one tile row into the line buffers.
bool ReadTileRow(EPSReader* eps, int row, int verbose) {
  IIS* iis = eps->iis;
  bool creo = eps->producer == kEPSCreo || eps->producer == kEPSCreoScanner;
  int bits = iis->bits;
  int samples = std::max<int>(iis->samples, 1);
  int rowsTop = row * eps->tileHeight;
  int tileLines = std::min<int>(eps->tileHeight, static_cast<int>(iis->height) - rowsTop);
  // 1-bit image widths are rounded up to whole bytes (width 10 gives 16 bits), while tile widths
  // are rounded down to a multiple of 8.
  int64_t imageBits = bits == 1 ? (static_cast<int64_t>(iis->width) + 7) / 8 * 8 : iis->width;
  int64_t tileBits = bits == 1 ? eps->tileWidth / 8 * 8 : eps->tileWidth;
  // Bytes of one sample plane of a delivered line (several 1-bit samples).
  int64_t linePlane = imageBits / 8;
  std::unique_ptr<char[]> planes;
  int planesSize = 0;
  if (bits == 1 && samples > 1 && linePlane * samples > eps->tileLineBytes) {
    ErrorLog("EPSReadScanline: tile row %d does not fit the line in %s\n", row, eps->path);
    return false;
  }
  for (int i = 0; i < eps->tileColumns; ++i) {
    // The pixels left from this column to the right edge; at or past the edge, the row is done.
    // Creo tiles, and any tile narrower than what is left, use the full tile width. With width
    // 1000 and 256-pixel 8-bit tiles, column 3 gets 232.
    int64_t widthPx = imageBits * samples - i * tileBits * samples;
    if (widthPx <= 0) break;
    if (creo || widthPx > tileBits * samples)
      widthPx = static_cast<int64_t>(eps->tileWidth) * samples;
    int64_t widthBits = widthPx * bits;
    int lineBytes = static_cast<int>((widthBits + 7) / 8);
    int64_t byteOffset = i * tileBits * samples * bits / 8;
    if (bits == 1 && samples > 1) {
      // The tile line holds its sample planes one after the other; it is
      // decoded aside and each plane copied into its plane's part of the line.
      if (!planes || lineBytes > planesSize) {
        planes.reset(new (std::nothrow) char[static_cast<size_t>(lineBytes)]);
        planesSize = lineBytes;
        if (!planes) {
          ErrorLog("EPSReadScanline: error allocating %d bytes for data eps->eps_linebuf[] in %s\n",
                   lineBytes, eps->path);
          return false;
        }
      }
    } else if (byteOffset + lineBytes > eps->tileLineBytes) {
      ErrorLog("EPSReadScanline: tile %d of row %d does not fit the line in %s\n", i, row,
               eps->path);
      return false;
    }
    int64_t index = static_cast<int64_t>(row) * eps->tileColumns + i;
    // For Creo files, each separation's tiles follow those of the separations before it,
    // tilesPerSep each.
    if (creo && eps->currentSep > 0)
      index += static_cast<int64_t>(eps->currentSep - 1) * eps->tilesPerSep;
    if (index < 0 || index >= eps->tileTableCount) {
      ErrorLog("EPSReadScanline: tile %ld outside the tile table in %s\n", static_cast<long>(index),
               eps->path);
      return false;
    }
    int64_t offset = eps->tileTable[index];
    int64_t count;
    // For Creo files, a tile ends at the next larger offset in the table. Otherwise it ends at the
    // next entry.
    if (creo) {
      int64_t next = INT32_MAX;
      for (int32_t e = 0; e <= eps->tileTableCount; ++e) {
        if (eps->tileTable[e] > offset && eps->tileTable[e] < next) next = eps->tileTable[e];
      }
      count = next - offset;
    } else {
      count = static_cast<int64_t>(eps->tileTable[index + 1]) - offset;
    }
    if (count <= 0) {
      ErrorLog("EPSReadScanline: tile %ld has no data in %s\n", static_cast<long>(index),
               eps->path);
      return false;
    }
    if (!PrepareStream(eps, offset, lineBytes)) return false;
    // These producers decode the tile line's full bit width; the others decode its pixel count.
    eps->streamPixels = (eps->producer == kEPSQeloScan || eps->producer == kEPSMonoScan || creo)
                            ? lineBytes * 8
                            : static_cast<int>(widthPx);
    int64_t header = 0;
    if (eps->producer != kEPSCreoScanner) {
      // At most 511 bytes are read, so head[511] stays zero. Zero bytes are turned into spaces so
      // that strstr can search past them.
      char head[512] = {};
      int64_t got = platform::ReadFile(eps->file, head, 511);
      if (got <= 0) {
        ErrorLog("EPSReadScanline: unable to read data from %s\n", eps->path);
        return false;
      }
      for (int64_t k = 0; k < got; ++k) {
        if (head[k] == 0) head[k] = ' ';
      }
      const char* name = eps->imageStart;
      const char* at = std::strstr(head, name);
      if (!at) {
        ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", name, eps->path);
        return false;
      }
      const char* p = at + std::strlen(name);
      // After imageStart, up to two line ends are skipped, in either CR/LF order. Other text in
      // the first round makes a Creo file skip one space (and a line end after it), while other
      // producers skip to the end of that line and try again.
      for (int round = 0; round < 2; ++round) {
        if (p[0] == '\n' && p[1] == '\r') {
          DebugLog("OpenReadEPS: unexpected CR character before data in %s\n", eps->path);
          p += 2;
        } else if (p[0] == '\r' && p[1] == '\n') {
          DebugLog("OpenReadEPS: unexpected NL character before data in %s\n", eps->path);
          p += 2;
        } else if (p[0] == '\n' || p[0] == '\r') {
          p += 1;
        } else if (round == 0) {
          DebugLog("OpenReadEPS: unexpected characters between \"%s\" and CR/NL in %s\n", name,
                   eps->path);
          if (eps->producer == kEPSCreo) {
            if (p[0] == ' ' && (p[1] == '\r' || p[1] == '\n')) {
              DebugLog("OpenReadEPS: unexpected CR or NL character before data in %s\n", eps->path);
              p += 2;
            } else if (p[0] == ' ') {
              p += 1;
            }
            break;
          }
          while (*p && *p != '\r' && *p != '\n') ++p;
          continue;
        }
        break;
      }
      // The tile's stream starts header bytes after its offset and runs count - header bytes.
      header = p - head;
      if (header > got) header = got;
      if (platform::SeekFile(eps->file, offset + header, 0) < 0) {
        ErrorLog("EPSReadScanline: unable to seek %ld bytes relative to current in %s\n",
                 static_cast<long>(header - got), eps->path);
        return false;
      }
    }
    int64_t streamBytes = count - header;
    if (streamBytes <= 0 || streamBytes > INT32_MAX) {
      ErrorLog("EPSReadScanline: tile %ld has no data in %s\n", static_cast<long>(index),
               eps->path);
      return false;
    }
    for (int l = 0; l < tileLines; ++l) {
      char* dst = planes ? planes.get() : reinterpret_cast<char*>(eps->eps_linebuf[l]) + byteOffset;
      // Each tile is its own stream; last is set on the tile's final line.
      if (!EPSReadScanline(eps, dst, lineBytes, rowsTop + l, tileLines, l + 1 == tileLines,
                           static_cast<int>(streamBytes), verbose)) {
        return false;
      }
      if (planes) {
        // Each plane of the tile line goes to the tile's place in its own
        // plane of the line; a full-width tile past the image's right edge
        // is cut at the plane's end.
        int64_t tilePlane = lineBytes / samples;
        int64_t at = i * tileBits / 8;
        int64_t copy = std::min<int64_t>(tilePlane, linePlane - at);
        for (int s = 0; s < samples && copy > 0; ++s) {
          std::memcpy(eps->eps_linebuf[l] + s * linePlane + at, planes.get() + s * tilePlane,
                      static_cast<size_t>(copy));
        }
      }
    }
  }
  return true;
}

}  // namespace

int EPSReadLine(EPSReader* eps, char* line, int lineNo, int verbose) {
  if (!eps || !line) return 0;
  if (verbose > 2) DebugLog("line: %d\n", lineNo);
  if (!eps->hasImage || eps->failed) {
    // Every later line of a read fails alike: one line says so.
    if (!eps->noDataLogged)
      ErrorLog("EPSReadLine: no image data to read in %s\n", eps->path ? eps->path : "");
    eps->noDataLogged = 1;
    return 0;
  }
  // An out-of-order request returns 0 without marking the reader failed.
  if (lineNo != eps->nextLine || lineNo < 0 || static_cast<uint32_t>(lineNo) >= eps->iis->height) {
    ErrorLog("EPSReadLine: line %d requested, line %d expected in %s\n", lineNo, eps->nextLine,
             eps->path);
    return 0;
  }
  int lineBytes = static_cast<int>(eps->lineBytes);
  if (!eps->tiled) {
    if (lineNo == 0) {
      if (!PrepareStream(eps, eps->dataStart, lineBytes)) return Fail(eps), 0;
      int samples = std::max<int>(eps->iis->samples, 1);
      bool wide = eps->producer == kEPSQeloScan || eps->producer == kEPSMonoScan ||
                  eps->producer == kEPSCreo || eps->producer == kEPSCreoScanner ||
                  (eps->producer == kEPSFuji && samples == 4);
      // streamPixels is the line's full bit width for these producers, or samples × width
      // otherwise, and never more than lineBytes × 8.
      int64_t pixels = wide ? static_cast<int64_t>(lineBytes) * 8
                            : static_cast<int64_t>(samples) * eps->iis->width;
      eps->streamPixels =
          static_cast<int>(std::min<int64_t>(pixels, static_cast<int64_t>(lineBytes) * 8));
    }
    bool last = static_cast<uint32_t>(lineNo + 1) == eps->iis->height;
    if (!EPSReadScanline(eps, line, lineBytes, lineNo, static_cast<int>(eps->iis->height), last,
                         eps->dataSize, verbose)) {
      return 0;
    }
  } else {
    if (eps->tileHeight < 1 || !eps->tileTable) {
      ErrorLog("EPSReadLine: no tile table in %s\n", eps->path);
      return Fail(eps), 0;
    }
    if (!eps->eps_linebuf) {
      bool creo = eps->producer == kEPSCreo || eps->producer == kEPSCreoScanner;
      // A row of the line buffer is sized from tile width × columns for Creo files. Otherwise it
      // is lineBytes rounded up to a multiple of 4 (1001 gives 1004). Either way it is at least
      // lineBytes.
      int64_t bytes = creo ? (static_cast<int64_t>(eps->tileWidth) + 7) * eps->tileColumns / 8
                           : (static_cast<int64_t>(lineBytes) + 3) / 4 * 4;
      bytes = std::max<int64_t>(bytes, lineBytes);
      int64_t total = bytes * eps->tileHeight;
      if (total > (1LL << 31)) {
        ErrorLog("EPSReadScanline: error allocating %d bytes for data eps->eps_linebuf in %s\n",
                 INT32_MAX, eps->path);
        return Fail(eps), 0;
      }
      eps->eps_linebuf = static_cast<uint8_t**>(
          std::calloc(static_cast<size_t>(eps->tileHeight), sizeof(uint8_t*)));
      if (!eps->eps_linebuf) {
        ErrorLog("EPSReadScanline: error allocating %d bytes for data eps->eps_linebuf in %s\n",
                 static_cast<int>(eps->tileHeight * sizeof(uint8_t*)), eps->path);
        return Fail(eps), 0;
      }
      auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
      if (!block) {
        ErrorLog("EPSReadScanline: error allocating %d bytes for data eps->eps_linebuf[] in %s\n",
                 static_cast<int>(total), eps->path);
        return Fail(eps), 0;
      }
      // All rows share one zeroed block and lie tileLineBytes apart.
      for (int i = 0; i < eps->tileHeight; ++i) eps->eps_linebuf[i] = block + i * bytes;
      eps->tileLineBytes = static_cast<int32_t>(bytes);
    }
    // A tile row is decoded once, at its first line; its later lines are only copied.
    if (lineNo % eps->tileHeight == 0 && !ReadTileRow(eps, lineNo / eps->tileHeight, verbose))
      return Fail(eps), 0;
    std::memcpy(line, eps->eps_linebuf[lineNo % eps->tileHeight], static_cast<size_t>(lineBytes));
  }
  ++eps->nextLine;
  return 1;
}
