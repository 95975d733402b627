// Feeds arbitrary bytes to the tokenizer as narrow and as UTF-16 text,
// through the buffered stream, with the buffer sizes taken from the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/streams.h"
#include "foundation/text_source.h"
#include "foundation/tokenizer.h"

namespace {

// An input stream over the fuzz bytes. Each Read copies the smaller of `want` and what is left, so
// it returns short at the end and 0 once every byte is used.
class BytesInput : public INPUT_STREAM {
 public:
  BytesInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(void* buffer, size_t want) override {
    size_t n = want < size_ - pos_ ? want : size_ - pos_;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Walk(TEXT_TOKENIZER& tok, int lineSize, int mode) {
  char buf[300];
  tok.NextChar();
  // The guard stops the walk after 100000 reads, so a tokenizer that stops advancing without
  // reaching its end cannot loop forever.
  for (int guard = 0; !tok.AtEnd() && guard < 100000; ++guard) {
    // Rotates through the three readers, starting from the one the input's mode byte picks.
    switch ((mode + guard) % 3) {
      case 0:
        tok.ReadLine(buf, lineSize);
        break;
      case 1:
        tok.ReadWord(buf, lineSize);
        break;
      default:
        tok.ReadUntil(buf, lineSize, '=');
        break;
    }
    // Whatever was read must fit strictly under lineSize (e.g. 5 allows at most 4 characters). A
    // size of 0 gives no room, so it is not checked.
    if (lineSize > 0 && std::strlen(buf) >= static_cast<size_t>(lineSize)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  // 0 to 299 keeps every read within buf's 300 bytes; the buffered stream gets 1 to 256 bytes.
  int lineSize = data[0] % 300;
  int bufferSize = 1 + data[1];
  int mode = data[2];
  data += 3;
  size -= 3;
  for (bool wide : {false, true}) {
    BytesInput input(data, size);
    BUFFERED_INPUT buffered(&input, bufferSize);
    STREAM_TEXT_SOURCE source(&buffered, wide);
    TEXT_TOKENIZER tok(&source);
    Walk(tok, lineSize, mode);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  MEMORY_TEXT_SOURCE memory(text.c_str());
  TEXT_TOKENIZER tok(&memory);
  Walk(tok, lineSize, mode);
  return 0;
}
