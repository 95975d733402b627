// The escaping of texts written into the logs (see log_text.h).
#include "foundation/log_text.h"

#include <algorithm>
#include <cstring>

#include "platform/text_codec.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape of one byte below 0x20, DEL or a byte outside valid UTF-8 ("\xhh").
size_t PutByteEscape(unsigned char byte, LOG_TEXT_SINK& sink) {
  const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
  sink.Put(escape, sizeof escape);
  return sizeof escape;
}

}  // namespace

size_t LogTextBody(const char* text, size_t length) {
  if (length > 0 && text[length - 1] == '\n') {
    --length;
    if (length > 0 && text[length - 1] == '\r') --length;
  } else if (length > 0 && text[length - 1] == '\r') {
    --length;
  }
  return length;
}

size_t PutLogText(const char* text, size_t length, LOG_TEXT_SINK& sink) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t put = 0;
  size_t plain = 0;  // where the run of bytes written as they stand began
  size_t i = 0;
  while (i < length) {
    const unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      ++i;
      continue;
    }
    size_t sequence = 0;
    char32_t code = 0;
    if (b >= 0x80) {
      sequence = platform::Utf8Sequence(bytes + i, length - i, &code);
      if (sequence > 1 && code >= 0xA0) {  // a printable character beyond ASCII
        i += sequence;
        continue;
      }
    }
    // An escape: the run before it first.
    if (i > plain) sink.Put(text + plain, i - plain);
    put += i - plain;
    if (b == '\n') {
      sink.Put("\\n", 2), put += 2;
    } else if (b == '\r') {
      sink.Put("\\r", 2), put += 2;
    } else if (b == '\t') {
      sink.Put("\\t", 2), put += 2;
    } else if (b == '\\') {
      sink.Put("\\\\", 2), put += 2;
    } else if (sequence > 1) {
      // A C1 control, U+0080 to U+009F.
      const char escape[6] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 15]};
      sink.Put(escape, sizeof escape);
      put += sizeof escape;
    } else {
      put += PutByteEscape(b, sink);
    }
    i += sequence > 1 ? sequence : 1;
    plain = i;
  }
  if (length > plain) sink.Put(text + plain, length - plain);
  return put + (length - plain);
}

void BUFFERED_LOG_SINK::Put(const char* bytes, size_t count) {
  while (count > 0) {
    const size_t take = std::min(count, sizeof m_Bytes - m_Used);
    std::memcpy(m_Bytes + m_Used, bytes, take);
    m_Used += take;
    bytes += take;
    count -= take;
    if (m_Used == sizeof m_Bytes) Flush();
  }
}

void BUFFERED_LOG_SINK::Flush() {
  if (m_Used > 0) Write(m_Bytes, m_Used);
  m_Used = 0;
}
