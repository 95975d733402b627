/*
 * Implements the line sources for each stored form and the factory that picks one from a block's
 * TIFF compression number. Each source keeps a read position into the caller's block bytes and a
 * count of lines delivered, and every NextLine advances both. Lines must therefore be asked for in
 * order from the first. The CCITT sources give the decoders their shared state, byte position and
 * first- and last-line flags. The LZW source reads through a chain of streams built once in its
 * constructor.
 */
#include "imagefiles/core/line_source.h"

#include <cstring>

#include "foundation/errors.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"

namespace {

// Called from the constructors' initializer lists, so a bad line size throws before any source
// exists.
int CheckedLineBytes(int lineBytes) {
  if (lineBytes < 1) throwErrorString("Unsupported line of %d bytes", lineBytes);
  return lineBytes;
}

}  // namespace

// Null data or a size below 1 counts as empty, so the first NextLine throws instead of reading.
RawLineSource::RawLineSource(const uint8_t* data, int size, int lineBytes)
    : read_(data),
      left_(data != nullptr && size > 0 ? size : 0),
      lineBytes_(CheckedLineBytes(lineBytes)) {}

int RawLineSource::NextLine(uint8_t* destination) {
  if (left_ < lineBytes_) throwErrorString("Block data ends at line %d", line_);
  std::memcpy(destination, read_, lineBytes_);
  read_ += lineBytes_;
  left_ -= lineBytes_;
  ++line_;
  return 1;
}

PackBitsLineSource::PackBitsLineSource(const uint8_t* data, int size, int lineBytes)
    : read_(data),
      left_(data != nullptr && size > 0 ? size : 0),
      lineBytes_(CheckedLineBytes(lineBytes)) {}

int PackBitsLineSource::NextLine(uint8_t* destination) {
  // A negative count means the input ran out before lineBytes_ bytes were produced.
  int used = PackBitsDecodeBounded(read_, left_, lineBytes_, destination);
  if (used < 0) throwErrorString("PackBits data ends at line %d", line_);
  read_ += used;
  left_ -= used;
  ++line_;
  // A line of zero bytes consumes nothing; report success all the same.
  return used > 0 ? used : 1;
}

// lineBytes_ is checked first because members are initialized before the body. Then a 1728-pixel
// line needs 216 bytes, so a lineBytes of 200 is refused.
CCITTLineSource::CCITTLineSource(const uint8_t* data, int size, int lineBytes, int width, int lines)
    : data_(data),
      size_(data != nullptr && size > 0 ? size : 0),
      lineBytes_(CheckedLineBytes(lineBytes)),
      width_(width),
      lines_(lines) {
  // The decoders write (width + 7) / 8 bytes per line.
  if (width < 1 || width > kCCITTMaxWidth || (int64_t(width) + 7) / 8 > lineBytes) {
    throwErrorString("Unsupported line of %d pixels", width);
  }
}

CCITTLineSource::~CCITTLineSource() { CCITTFree(state_); }

MHLineSource::MHLineSource(const uint8_t* data, int size, int lineBytes, int width, int lines)
    : CCITTLineSource(data, size, lineBytes, width, lines) {}

void MHLineSource::Fail() const {
  throwErrorString("CCITT Group 4 2D decode error at line %d", line_);
}

int MHLineSource::NextLine(uint8_t* destination) {
  // Asking for more than the block's stored lines fails before the decoder sees any data.
  if (line_ >= lines_) Fail();
  // The decoder advances bytePos_ and keeps state_ between calls; FirstLine and LastLine tell it
  // where the block begins and ends.
  if (!T41DDecodeLine(&state_, destination, width_, data_, &bytePos_, size_, FirstLine(),
                      LastLine(), true, true, true, false, false)) {
    Fail();
  }
  ++line_;
  return 1;
}

T4LineSource::T4LineSource(const uint8_t* data, int size, int lineBytes, int width, int lines,
                           uint32_t t4Options)
    : CCITTLineSource(data, size, lineBytes, width, lines),
      twoDimensional_((t4Options & 1) != 0),
      fill_((t4Options & 4) != 0) {}

void T4LineSource::Fail() const {
  throwErrorString("CCITT Group 4 2D decode error at line %d", line_);
}

int T4LineSource::Decode(uint8_t* destination, bool noRTC) {
  // Both retries in NextLine make this same call on the same state and position, with only noRTC
  // changed.
  if (twoDimensional_) {
    return T42DDecodeLine(&state_, destination, width_, data_, &bytePos_, size_, FirstLine(),
                          LastLine(), fill_, false, noRTC, true, false, false);
  }
  return T41DDecodeLine(&state_, destination, width_, data_, &bytePos_, size_, FirstLine(),
                        LastLine(), fill_, false, noRTC, false, false);
}

int T4LineSource::NextLine(uint8_t* destination) {
  if (line_ >= lines_) Fail();
  // The block's last line is followed by the RTC when the writer put one
  // there; many writers (libtiff among them) end a strip without it. A
  // failed decode leaves the state as it was, so the line is read again
  // without the RTC.
  if (!Decode(destination, false) && !(LastLine() && Decode(destination, true))) Fail();
  ++line_;
  return 1;
}

T6LineSource::T6LineSource(const uint8_t* data, int size, int lineBytes, int width, int lines)
    : CCITTLineSource(data, size, lineBytes, width, lines) {}

void T6LineSource::Fail() const {
  throwErrorString("CCITT Group 4 decode error at line %d", line_);
}

int T6LineSource::NextLine(uint8_t* destination) {
  if (line_ >= lines_) Fail();
  if (!T6DecodeLine(&state_, destination, width_, data_, &bytePos_, size_, FirstLine(), LastLine(),
                    false, true, false, false, false)) {
    Fail();
  }
  ++line_;
  return 1;
}

LZWLineSource::LZWLineSource(const uint8_t* data, int size, int lineBytes, int predictor)
    : lineBytes_(CheckedLineBytes(lineBytes)) {
  // The same empty-input rule applies as in the other sources. The chain is memory stream, then
  // LZW decoder, then the predictor only for predictor 2, each reading from the one below it.
  int bytes = data != nullptr && size > 0 ? size : 0;
  memory_ = std::make_unique<MemoryStream>(data, bytes);
  lzw_ = std::make_unique<LZWDecodeStream>(memory_.get(), false);
  lzw_->Reset(bytes, 1);
  if (predictor == 2) predictor_ = std::make_unique<PredictorStream>(lzw_.get(), false, lineBytes);
}

LZWLineSource::~LZWLineSource() {
  // The chain is torn down from the top.
  predictor_.reset();
  lzw_.reset();
  memory_.reset();
}

int LZWLineSource::NextLine(uint8_t* destination) {
  // Each call pulls exactly one line's bytes from the top of the chain.
  int length = lineBytes_;
  bool ok = predictor_ ? predictor_->Read(destination, length) : lzw_->Read(destination, length);
  if (!ok) throw ERROR_STRING("LZW decode error");
  return 1;
}

std::unique_ptr<LineSource> MakeLineSource(const LineSourceParams& p) {
  // The case values are the TIFF numbers of LineCompression; a chosen source's constructor may
  // still throw for sizes it cannot decode.
  switch (p.compression) {
    case kCompressionNone:
      return std::make_unique<RawLineSource>(p.data, p.size, p.lineBytes);
    case kCompressionPackBits:
      return std::make_unique<PackBitsLineSource>(p.data, p.size, p.lineBytes);
    case kCompressionLZW:
      return std::make_unique<LZWLineSource>(p.data, p.size, p.lineBytes, p.predictor);
    case kCompressionMH:
      return std::make_unique<MHLineSource>(p.data, p.size, p.lineBytes, p.width, p.lines);
    case kCompressionT4:
      return std::make_unique<T4LineSource>(p.data, p.size, p.lineBytes, p.width, p.lines,
                                            p.t4Options);
    case kCompressionT6:
      return std::make_unique<T6LineSource>(p.data, p.size, p.lineBytes, p.width, p.lines);
    default:
      throwErrorString("Compression scheme %d not implemented", p.compression);
  }
}
