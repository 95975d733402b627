// LineSource: the lines of one raw block, decoded one at a time, for blocks
// too large to unpack at once. One class per stored form: raw lines,
// PackBits, CCITT modified Huffman, T.4 and T.6, and LZW with the optional
// horizontal predictor.
//
// A line source reads the block's bytes (data, size), which stay owned by
// the caller and must outlive it. It never reads outside them and never
// writes more than its line bytes to a destination. Decoding errors and
// data that ends before the block's lines raise ERROR_STRING; the line
// number in the texts counts the lines already delivered. A source belongs
// to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

struct CCITTState;
class MemoryStream;
class LZWDecodeStream;
class PredictorStream;

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Writes the next line of the block to destination; nonzero on success.
  virtual int NextLine(uint8_t* destination) = 0;
};

// TIFF compression numbers of the stored forms.
enum LineCompression {
  kCompressionNone = 1,
  kCompressionMH = 2,
  kCompressionT4 = 3,
  kCompressionT6 = 4,
  kCompressionLZW = 5,
  kCompressionPackBits = 32773
};

// Uncompressed lines: copies line bytes and moves on. Raises "Block data
// ends at line %d" when fewer than line bytes are left.
class RawLineSource : public LineSource {
 public:
  RawLineSource(const uint8_t* data, int size, int lineBytes);
  int NextLine(uint8_t* destination) override;

 private:
  const uint8_t* read_;
  int left_;
  int lineBytes_;
  int line_ = 0;
};

// PackBits: decodes line bytes and moves on by the bytes consumed, which it
// returns. Raises "PackBits data ends at line %d" when the input runs out
// before the line is complete.
class PackBitsLineSource : public LineSource {
 public:
  PackBitsLineSource(const uint8_t* data, int size, int lineBytes);
  int NextLine(uint8_t* destination) override;

 private:
  const uint8_t* read_;
  int left_;
  int lineBytes_;
  int line_ = 0;
};

// Common part of the CCITT sources: the coding state lives from the first
// line to the last (or is freed by the destructor when the block ends
// early). width pixels need (width + 7) / 8 <= lineBytes; lines is the count
// of lines stored in the block. Reading past the last line raises the
// source's error text.
class CCITTLineSource : public LineSource {
 public:
  ~CCITTLineSource() override;
  CCITTLineSource(const CCITTLineSource&) = delete;
  CCITTLineSource& operator=(const CCITTLineSource&) = delete;

 protected:
  CCITTLineSource(const uint8_t* data, int size, int lineBytes, int width, int lines);
  // Raises the source's error text with the current line number.
  [[noreturn]] virtual void Fail() const = 0;
  bool FirstLine() const { return line_ == 0; }
  bool LastLine() const { return line_ == lines_ - 1; }

  const uint8_t* data_;
  int size_;
  int lineBytes_;
  int width_;
  int lines_;
  CCITTState* state_ = nullptr;
  int bytePos_ = 0;
  int line_ = 0;
};

// Compression 2: one-dimensional lines, byte-aligned, without EOL codes or
// RTC. Error text "CCITT Group 4 2D decode error at line %d".
class MHLineSource : public CCITTLineSource {
 public:
  MHLineSource(const uint8_t* data, int size, int lineBytes, int width, int lines);
  int NextLine(uint8_t* destination) override;

 protected:
  [[noreturn]] void Fail() const override;
};

// Compression 3: an EOL before every line; two-dimensional with T4Options
// bit value 1, fill bits before EOLs (byte-aligned lines) with bit value 4.
// After the block's last line an RTC is read when there is one. Error text
// "CCITT Group 4 2D decode error at line %d".
class T4LineSource : public CCITTLineSource {
 public:
  T4LineSource(const uint8_t* data, int size, int lineBytes, int width, int lines,
               uint32_t t4Options);
  int NextLine(uint8_t* destination) override;

 protected:
  [[noreturn]] void Fail() const override;

 private:
  int Decode(uint8_t* destination, bool noRTC);
  bool twoDimensional_;
  bool fill_;
};

// Compression 4: T.6 lines, no EOFB check, no byte alignment. Error text
// "CCITT Group 4 decode error at line %d".
class T6LineSource : public CCITTLineSource {
 public:
  T6LineSource(const uint8_t* data, int size, int lineBytes, int width, int lines);
  int NextLine(uint8_t* destination) override;

 protected:
  [[noreturn]] void Fail() const override;
};

// Compression 5: LZW over the whole block, through the horizontal predictor
// (rows of line bytes) when predictor is 2. Error text "LZW decode error".
class LZWLineSource : public LineSource {
 public:
  LZWLineSource(const uint8_t* data, int size, int lineBytes, int predictor);
  ~LZWLineSource() override;
  int NextLine(uint8_t* destination) override;

 private:
  std::unique_ptr<MemoryStream> memory_;
  std::unique_ptr<LZWDecodeStream> lzw_;
  std::unique_ptr<PredictorStream> predictor_;
  int lineBytes_;
};

// What a line source needs to know of a block.
struct LineSourceParams {
  int compression = kCompressionNone;
  const uint8_t* data = nullptr;
  int size = 0;       // bytes of the block
  int lineBytes = 0;  // bytes of one decoded line
  int width = 0;      // pixels of a line (CCITT)
  int lines = 0;      // lines stored in the block (CCITT)
  uint32_t t4Options = 0;
  int predictor = 1;
};

// The source for the compression. Raises ERROR_STRING "Compression scheme %d
// not implemented" for another compression, and "Unsupported line of %d
// bytes" / "Unsupported line of %d pixels" for sizes that cannot be decoded
// (line bytes below 1, or a CCITT width outside 1..line bytes x 8).
std::unique_ptr<LineSource> MakeLineSource(const LineSourceParams& params);
