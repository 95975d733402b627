// URL query decoding.
#include "foundation/query_string.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "platform/ascii.h"

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A process-wide seed for the pair table's hash, made at its first use.
uint64_t PairHashSeed() {
  static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  return seed;
}

}  // namespace

QUERY_STRING::PAIR_TABLE::PAIR_TABLE(bool caseSensitive)
    : STRING_HASH_TABLE(caseSensitive, /*owning=*/true, /*expectedCount=*/10, /*growthStep=*/0),
      m_Fold(!caseSensitive) {}

unsigned QUERY_STRING::PAIR_TABLE::Hash(uintptr_t key) const {
  // FNV-1a from the seed, then a 64-bit finaliser that spreads every bit.
  uint64_t h = 0xCBF29CE484222325ull ^ PairHashSeed();
  for (const char* p = reinterpret_cast<const char*>(key); p != nullptr && *p != 0; ++p) {
    char c = m_Fold ? platform::AsciiLower(*p) : *p;
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<unsigned>(h % static_cast<uint64_t>(SlotCount()));
}

QUERY_STRING::QUERY_STRING(bool caseSensitive, char* text) : m_Table(caseSensitive) { Parse(text); }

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
        ++m_PairCount;
        std::printf("key: \"%s\" value: \"%s\"\n", pair->Name(), pair->Value());
        if (m_Table.Find(pair->Name()) == nullptr) {
          m_Table.Insert(pair.get());
          pair.release();
        }
      }
    }
    piece[0] = 0;
  }
  return 1;
}
