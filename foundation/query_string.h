// QUERY_STRING: the pairs of a URL query ("a=1&b=x%20y") decoded into a
// string hash table of NAMED_VALUEs, and the in-place URL decoding ("%xx"
// gives that byte, "+" a blank) that the request parser uses as well.
// Not locked: a query belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "foundation/hash_table.h"
#include "foundation/named_values.h"

class QUERY_STRING {
 public:
  // Builds the table (10 expected entries, doubling) and parses text in
  // place; a null text gives no entries.
  QUERY_STRING(bool caseSensitive, char* text);
  QUERY_STRING(const QUERY_STRING&) = delete;
  QUERY_STRING& operator=(const QUERY_STRING&) = delete;

  // Decodes in place with this query's allow-any-character flag.
  bool UrlDecode(char* text) const { return UrlDecode(text, m_AllowAnyCharacter != 0); }

  // Decodes text in place: "%" with two hexadecimal digits (either case)
  // gives that byte, "+" a blank; letters and digits pass, and so does every
  // other character when allowAnyCharacter is set. A "%" without two
  // hexadecimal digits (or, without the flag, any other character) stops
  // the decoding and answers false: the text then holds what was decoded so
  // far followed by the undecoded rest, unchanged.
  static bool UrlDecode(char* text, bool allowAnyCharacter);

  // Splits text in place at "&", last piece first; each piece "key=value"
  // with a decodable key (and value) counts as a pair, and the first pair of
  // each key is kept as a NAMED_VALUE (an empty value as none); pieces
  // without "=" are skipped. Every piece and every pair is echoed to
  // standard output. Work and memory are linear in the text whatever keys
  // it holds. Answers 1.
  int Parse(char* text);

  // The entry of key (the one inserted first, that is the one that stood
  // last in the text), or null.
  const NAMED_VALUE* Find(const char* key) const {
    return static_cast<const NAMED_VALUE*>(m_Table.Find(key));
  }
  // The pairs parsed, a repeated key counting each time.
  int Count() const { return m_PairCount; }
  // The kept pairs: one per key.
  const STRING_HASH_TABLE& Table() const { return m_Table; }

 private:
  // The table of kept pairs: a STRING_HASH_TABLE whose slots come from a
  // hash seeded once per process over the whole key instead of h * 3 + c,
  // which maps a million six-digit keys onto a few thousand values, so that
  // no choice of keys makes the probing long. Repeated keys are not stored
  // again (only the first is ever found), so they cannot pile up either.
  class PAIR_TABLE : public STRING_HASH_TABLE {
   public:
    explicit PAIR_TABLE(bool caseSensitive);
    unsigned Hash(uintptr_t key) const override;

   private:
    bool m_Fold;
  };

  int m_AllowAnyCharacter = 1;
  int m_PairCount = 0;
  PAIR_TABLE m_Table;
};
