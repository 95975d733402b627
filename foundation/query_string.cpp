// URL query decoding.
#include "foundation/query_string.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ascii.h"

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

QUERY_STRING::QUERY_STRING(bool caseSensitive, char* text)
    : m_Table(caseSensitive, /*owning=*/true, /*expectedCount=*/10, /*growthStep=*/0) {
  Parse(text);
}

bool QUERY_STRING::UrlDecode(char* text, bool allowAnyCharacter) {
  if (text == nullptr) return true;
  char* write = text;
  const char* read = text;
  while (*read != 0) {
    char c = *read;
    if (c == '%') {
      // Both digits are looked at only when the first is not the end.
      int high = platform::HexDigitValue(read[1]);
      int low = high >= 0 ? platform::HexDigitValue(read[2]) : -1;
      if (low < 0) break;
      *write++ = static_cast<char>(high * 16 + low);
      read += 3;
    } else if (c == '+') {
      *write++ = ' ';
      ++read;
    } else if (IsAsciiAlnum(c) || allowAnyCharacter) {
      *write++ = c;
      ++read;
    } else {
      break;
    }
  }
  if (*read == 0) {
    *write = 0;
    return true;
  }
  // Stopped early: the undecoded rest moves down to follow the decoded part,
  // so no byte is repeated.
  std::memmove(write, read, std::strlen(read) + 1);
  return false;
}

int QUERY_STRING::Parse(char* text) {
  if (text == nullptr) return 1;
  // The pieces are taken from the end; the search for each "&" starts where
  // the previous piece began and walks back, so every byte is looked at once
  // and the work is linear in the text.
  char* end = text + std::strlen(text);
  while (text[0] != 0) {
    char* amp = end;
    while (amp != text && amp[-1] != '&') --amp;
    char* piece = amp;
    end = text;
    if (amp != text) {
      amp[-1] = 0;
      end = amp - 1;
    }
    std::printf("%s\n", piece);
    char* equals = std::strchr(piece, '=');
    if (equals != nullptr) {
      *equals = 0;
      char* key = piece;
      char* value = equals + 1;
      if (UrlDecode(key) && (value[0] == 0 || UrlDecode(value))) {
        std::unique_ptr<NAMED_VALUE> pair(new NAMED_VALUE(key, value));
        m_Table.Insert(pair.get());
        const NAMED_VALUE* held = pair.release();
        std::printf("key: \"%s\" value: \"%s\"\n", held->Name(), held->Value());
      }
    }
    piece[0] = 0;
  }
  return 1;
}
