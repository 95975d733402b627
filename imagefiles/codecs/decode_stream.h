// Byte-oriented codecs: chains of decode streams (memory, TIFF LZW, EPS LZW,
// horizontal predictor), the LZW encoder and PackBits.
//
// A decode chain pulls bytes from the bottom up: a MemoryStream over a raw
// block, an LZWDecodeStream over it, and a PredictorStream on top when the
// TIFF predictor is 2. Every stream is bounded by its input size and by the
// length asked of it. Streams are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

class DecodeStream {
 public:
  DecodeStream() = default;
  // An owned source is deleted with this stream.
  DecodeStream(DecodeStream* source, bool ownsSource) : source_(source), ownsSource_(ownsSource) {}
  virtual ~DecodeStream();
  DecodeStream(const DecodeStream&) = delete;
  DecodeStream& operator=(const DecodeStream&) = delete;

  // Fills up to length bytes of buffer. Sets length to the bytes delivered
  // (MemoryStream leaves it unchanged). False on a decoding error or when the
  // stream ends before length bytes.
  virtual bool Read(uint8_t* buffer, int& length) = 0;
  virtual void Idle() {}

 protected:
  DecodeStream* source_ = nullptr;
  bool ownsSource_ = false;
};

// The bottom of a chain: a block of bytes owned by the caller.
class MemoryStream : public DecodeStream {
 public:
  MemoryStream(const uint8_t* data, int size) : data_(data), size_(size < 0 ? 0 : size) {}
  // Copies min(length, bytes left) bytes and advances; true always.
  bool Read(uint8_t* buffer, int& length) override;
  int Position() const { return position_; }

 private:
  const uint8_t* data_;
  int size_;
  int position_ = 0;
};

// LZW decoder state shared by the TIFF and EPS streams (codes of 9 to 12
// bits, most significant bit first, clear code 256, end code 257, early
// width change at 511, 1023 and 2047).
struct LZWDecoder {
  enum Result { kDone, kNeedInput, kStop };

  struct Entry {
    uint16_t prefix;
    uint16_t length;  // bytes in the string
    uint8_t first;
    uint8_t last;
  };

  void Clear();
  // Decodes from [*in, end) into out until outLength bytes are produced
  // (kDone), the input runs out (kNeedInput; every whole byte consumed, its
  // bits kept) or decoding stops (kStop: end code or invalid code).
  Result Decode(const uint8_t** in, const uint8_t* end, uint8_t* out, int outLength, int* produced);

  Entry table[4096];
  int nextCode = 258;
  int codeWidth = 9;
  int switchCode = 511;
  int previous = -1;  // -1: no previous code (after a reset or a clear)
  // A string that did not fit into the previous output: its code and the
  // bytes of it still to be written (its tail).
  int pendingCode = -1;
  int pendingCount = 0;
  uint64_t bitBuffer = 0;  // next bit in bit 63
  int bits = 0;
  bool stopped = false;
};

// TIFF LZW over a source stream. Reset must be called before the first Read.
class LZWDecodeStream : public DecodeStream {
 public:
  LZWDecodeStream(DecodeStream* source, bool ownsSource) : DecodeStream(source, ownsSource) {}
  ~LZWDecodeStream() override;
  // inputSize: the bytes the source may give; mode 1: codes most significant
  // bit first (the only order in use). Clears the table.
  void Reset(int inputSize, int mode);
  // True when length bytes were produced; false when the stream ended first
  // (end code, invalid code, input used up).
  bool Read(uint8_t* buffer, int& length) override;

 protected:
  LZWDecoder decoder_;
  uint8_t* buffer_ = nullptr;  // read buffer: min(65536, input size) bytes
  int capacity_ = 0;
  int readPos_ = 0;
  int fill_ = 0;
  int inputSize_ = 0;
  int inputLeft_ = 0;
  int mode_ = 1;
};

// The LZW decoder of EPS LZWDecode data: no source; the EPS reader hands it
// its own input with every call.
class EPSLZWDecodeStream : public DecodeStream {
 public:
  enum Result { kLineDone = 1, kError = 0, kUnderrun = 2 };

  EPSLZWDecodeStream() { decoder_.Clear(); }
  // Decodes lineBytes bytes into dst from data[*pos, limit); *pos moves past
  // the bytes consumed. kUnderrun: the input ran out first; *produced bytes of
  // dst are written and the call may be repeated with more input for the rest
  // (dst + *produced). kError: end code or invalid code before the line was
  // complete; the stream is done and later calls deliver nothing.
  Result DecodeLine(const uint8_t* data, int* pos, int limit, uint8_t* dst, int lineBytes,
                    int* produced);
  // DecodeStream form: reads from the input last set by SetInput.
  void SetInput(const uint8_t* data, int size);
  int Consumed() const { return inPos_; }
  bool Done() const { return done_; }
  bool Read(uint8_t* buffer, int& length) override;

 private:
  LZWDecoder decoder_;
  const uint8_t* in_ = nullptr;
  int inSize_ = 0;
  int inPos_ = 0;
  bool done_ = false;
};

// TIFF horizontal differencing (Predictor 2) on 8-bit samples: each byte
// delivered becomes the running sum of its row.
class PredictorStream : public DecodeStream {
 public:
  PredictorStream(DecodeStream* source, bool ownsSource, int rowLength)
      : DecodeStream(source, ownsSource), rowLength_(rowLength), rowLeft_(rowLength) {}
  bool Read(uint8_t* buffer, int& length) override;

 private:
  int rowLength_;
  int rowLeft_;
  uint8_t sum_ = 0;
};

// Abstract encoder.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual int Encode(uint8_t* data, uint8_t* out, int length, int rowLength, bool predictor) = 0;
  virtual int Flush() = 0;
};

// TIFF LZW encoder. The output of one Encode of n bytes followed by Flush
// needs at most lzwMaxEncodedSize(n) bytes.
class LZWEncoder : public Encoder {
 public:
  LZWEncoder();
  // With predictor, data is first replaced in place by its row differences.
  // Codes length bytes, continuing earlier calls; returns the bytes written.
  int Encode(uint8_t* data, uint8_t* out, int length, int rowLength, bool predictor) override;
  // Writes the pending code, the end code and the last partial byte; resets
  // the table. Returns the bytes from the start of the last Encode's output.
  int Flush() override;

 private:
  void ResetTable();
  void PutCode(int code);
  int Find(int prefix, uint8_t byte) const;
  void Insert(int prefix, uint8_t byte, int code);

  static constexpr int kHashSize = 8192;  // power of two, above 4096 codes
  uint32_t hashKey_[kHashSize];           // (prefix << 8 | byte) + 1; 0 = empty
  uint16_t hashCode_[kHashSize];
  int nextCode_ = 258;
  int limit_ = 512;
  int prefix_ = -1;
  bool clearWritten_ = false;
  int codeWidth_ = 9;
  int pendingBits_ = 0;
  uint32_t pending_ = 0;
  uint8_t* out_ = nullptr;
  uint8_t* outStart_ = nullptr;
};

LZWEncoder* createLZWEncoder();
// n / 2 + n + 3: the output size one Encode and Flush of n bytes may need.
int lzwMaxEncodedSize(int n);

// Bytes past outLength that LZWDecodeBlock may write.
constexpr int kLZWBlockSlack = 4096 + 32;
// Decodes TIFF LZW data (codes most significant bit first) into out until
// outLength bytes are produced; out must hold outLength + kLZWBlockSlack
// bytes. Returns the bytes produced: outLength, or fewer when the data end
// first (end code, invalid code, input used up). Gives the bytes the
// LZWDecodeStream chain gives for the same data.
int LZWDecodeBlock(const uint8_t* src, int srcLength, uint8_t* out, int outLength);

// Decodes PackBits until outLength bytes are produced, reading at most
// srcLength bytes. Returns the input bytes consumed, or -1 when the input
// ends first. A literal run crossing the output end is consumed whole.
int PackBitsDecodeBounded(const uint8_t* src, int srcLength, int outLength, uint8_t* out);
