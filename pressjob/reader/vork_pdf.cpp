// vorkpdf: tokens and values of the PDF object syntax of job-layout files,
// and the schema-driven reading of dictionaries into records.
//
// Every reader stays within the bytes left and stops at a NUL byte. Numbers
// are parsed without the process locale; character classes are ASCII.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "pressjob/reader/vork_internal.h"

namespace {

// Module name given to vorkReport for every report raised from this file.
constexpr const char* kModule = "vorkpdf";

// The PDF white-space set without NUL, because vorkAtEnd already treats a NUL byte as the end of
// input.
bool isWhite(unsigned char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
}
bool isDigit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
bool isAlnum(unsigned char ch) {
  return isDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
// Bytes that end a name or bare word read by vorkReadName; NUL is included so a name stops where
// input ends.
bool endsName(unsigned char ch) {
  return ch == ']' || ch == '[' || ch == '%' || ch == '(' || ch == ')' || ch == '{' || ch == '}' ||
         ch == '<' || ch == '>' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == 0;
}
bool isOctal(unsigned char ch) { return ch >= '0' && ch <= '7'; }

// No bound check here: callers test vorkAtEnd first, and p and left always move together so left
// stays the count of bytes from p onward.
void advance(VorkCursor& c, int64_t n = 1) {
  c.p += n;
  c.left -= n;
}

// A '%' starts a comment running to the end of the line; looping lets any mix of white space and
// comment lines be consumed before the next token.
void skipWhiteAndComments(VorkCursor& c) {
  for (;;) {
    vorkSkipWhite(c);
    if (vorkAtEnd(c) || *c.p != '%') return;
    while (!vorkAtEnd(c) && *c.p != '\n' && *c.p != '\r') advance(c);
  }
}

// Skips at least one white-space character; false when there is none.
bool requireWhite(VorkCursor& c) {
  if (vorkAtEnd(c) || !isWhite(*c.p)) return false;
  vorkSkipWhite(c);
  return true;
}

// Reads an unsigned decimal. Once v passes INT32_MAX it stops growing (at most 10 * INT32_MAX + 9,
// well inside int64), but the digits are still consumed; "3000000000" therefore fails instead of
// wrapping.
bool readDigits(VorkCursor& c, int64_t* value) {
  if (vorkAtEnd(c) || !isDigit(*c.p)) return false;
  int64_t v = 0;
  while (!vorkAtEnd(c) && isDigit(*c.p)) {
    if (v <= INT32_MAX) v = v * 10 + (*c.p - '0');
    advance(c);
  }
  if (v > INT32_MAX) return false;
  *value = v;
  return true;
}

// The cursor is taken by value, so this lookahead never consumes input. It accepts "a b R" and the
// four-part "a b d F".
bool isRefAhead(VorkCursor c) {
  int64_t a, b, d;
  if (!readDigits(c, &a) || !requireWhite(c) || !readDigits(c, &b) || !requireWhite(c))
    return false;
  if (!vorkAtEnd(c) && *c.p == 'R') {
    advance(c);
  } else {
    if (!readDigits(c, &d) || !requireWhite(c) || vorkAtEnd(c) || *c.p != 'F') return false;
    advance(c);
  }
  // The keyword must stand alone: "12 0 R ]" is a reference, "12 0 Rect" is not.
  return vorkAtEnd(c) || !isAlnum(*c.p);
}

// Return codes of this file: 0 success, 1 memory failure, 2 malformed input or other failure.
int systemError(const VorkReadContext& ctx, long line, int code = 2) {
  vorkReport(ctx.cb, kModule, line, 1, "System error");
  return code;
}
int memoryError(const VorkReadContext& ctx, long line) {
  vorkReport(ctx.cb, kModule, line, 1, "Memory Allocation Error");
  return 1;
}

// Int values are stored as 4-byte int32, Double values as 8-byte double.
enum class NumberKind { Int, Double };

// Fills numbers of an array (after its "[") into consecutive slots; nested
// arrays continue the sequence. More numbers than slots is malformed.
int fillNumbers(VorkCursor& c, NumberKind kind, unsigned char* dest, int capacity, int* filled,
                int depth) {
  // Nested arrays recurse, so depth is bounded to keep malformed input from exhausting the stack.
  if (depth > kVorkMaxDepth) return 2;
  for (;;) {
    // A number token is not consumed by vorkNextToken, so the read below starts at its first
    // digit. At end of input the token is VORK_TK_OTHER and the number read fails, so an unclosed
    // array ends with 2 instead of looping.
    int t = vorkNextToken(c);
    if (t == VORK_TK_ARRAY_END) return 0;
    if (t == VORK_TK_ARRAY) {
      int r = fillNumbers(c, kind, dest, capacity, filled, depth + 1);
      if (r) return r;
      continue;
    }
    if (t != VORK_TK_OTHER && t != VORK_TK_REF) return 2;
    // Checked before writing, so the slots beyond capacity are never touched.
    if (*filled >= capacity) return 2;
    if (kind == NumberKind::Int) {
      int64_t v;
      if (!vorkReadInt(c, &v)) return 2;
      int32_t i = static_cast<int32_t>(v);
      // Slot k occupies bytes 4k to 4k+3; the third integer (filled 2) goes to bytes 8 to 11.
      memcpy(dest + 4 * static_cast<size_t>(*filled), &i, 4);
    } else {
      double d;
      if (!vorkReadDouble(c, &d)) return 2;
      memcpy(dest + 8 * static_cast<size_t>(*filled), &d, 8);
    }
    ++*filled;
  }
}

// Any type index above the base types through VORK_BASE_BOOL that is not an enum is read as a
// nested dictionary record.
bool isRecordType(const VorkSchema* s, int type) {
  return type > VORK_BASE_BOOL && !vorkIsEnumType(s, type);
}

// Reads one value, whose first token t was just read, into a field of element
// type `type` with room for `count` elements of `elemSize` bytes.
int readFieldValue(VorkReadContext& ctx, VorkCursor& c, int t, int type, int elemSize, int count,
                   unsigned char* dest, int depth) {
  const VorkSchema* s = ctx.schema;
  switch (type) {
    case VORK_BASE_INT:
    case VORK_BASE_LONG:
    case VORK_BASE_DOUBLE: {
      NumberKind kind = type == VORK_BASE_DOUBLE ? NumberKind::Double : NumberKind::Int;
      // An array fills at most count elements; fewer numbers leave the remaining elements as they
      // were (zero when vorkReadRecord has just cleared the record).
      if (t == VORK_TK_ARRAY) {
        int filled = 0;
        if (fillNumbers(c, kind, dest, count, &filled, depth + 1))
          return systemError(ctx, __LINE__);
        return 0;
      }
      if (t != VORK_TK_OTHER && t != VORK_TK_REF) return systemError(ctx, __LINE__);
      if (kind == NumberKind::Int) {
        int64_t v;
        if (!vorkReadInt(c, &v)) return systemError(ctx, __LINE__);
        int32_t i = static_cast<int32_t>(v);
        memcpy(dest, &i, 4);
      } else {
        double d;
        if (!vorkReadDouble(c, &d)) return systemError(ctx, __LINE__);
        memcpy(dest, &d, 8);
      }
      return 0;
    }
    // Any name other than "true" stores 0, including "false" and an empty name.
    case VORK_BASE_BOOL: {
      char name[kVorkNameMax + 1];
      if (t != VORK_TK_NAME) return systemError(ctx, __LINE__);
      int32_t v = vorkReadName(c, name) && strcmp(name, "true") == 0 ? 1 : 0;
      memcpy(dest, &v, 4);
      return 0;
    }
    // Inline fields of these two base types are not stored; their value is only consumed so the
    // dictionary can continue.
    case VORK_BASE_CHAR:
    case VORK_BASE_ENUM:
      return vorkSkipValue(c, t, depth) ? systemError(ctx, __LINE__) : 0;
    default:
      break;
  }
  // An enum value is a name matched against the names of the enum type's fields; the matching
  // field's place becomes the stored int. An unknown name stores 0.
  if (vorkIsEnumType(s, type)) {
    char name[kVorkNameMax + 1];
    if (t != VORK_TK_NAME) return systemError(ctx, __LINE__);
    int32_t v = 0;
    if (vorkReadName(c, name)) {
      const VorkSchemaType* e = s->types.items[type];
      for (int i = 0; i < e->fieldCount; ++i) {
        const VorkSchemaField* f = s->fields.items[e->firstField + i];
        if (strcmp(f->name, name) == 0) {
          v = f->place;
          break;
        }
      }
    }
    memcpy(dest, &v, 4);
    return 0;
  }
  // The room given to the nested record is elemSize * count bytes, which vorkReadRecord checks
  // against the record type's size.
  if (t != VORK_TK_DICT) return systemError(ctx, __LINE__);
  return vorkReadRecord(ctx, c, s->types.items[type]->name, dest,
                        static_cast<size_t>(elemSize) * count, depth + 1);
}

// Reads an array (after its "[") into a new null-terminated list of pointers.
int readList(VorkReadContext& ctx, VorkCursor& c, const VorkSchemaField* field, void** out,
             int depth) {
  // Items are gathered in a temporary malloc array and then copied into an owner-allocated list of
  // count + 1 pointers. The last slot is left null by the zeroed allocation.
  const VorkSchema* s = ctx.schema;
  const VorkSchemaType* elem = s->types.items[field->type];
  const bool record = isRecordType(s, field->type);
  size_t capacity = 16, count = 0;
  void** items = static_cast<void**>(malloc(capacity * sizeof(void*)));
  if (!items) return memoryError(ctx, __LINE__);
  int result = 0;
  for (;;) {
    int t = vorkNextToken(c);
    if (t == VORK_TK_ARRAY_END) break;
    void* item = nullptr;
    // Strings go through the shared scratch buffer, which vorkReadRecord ensures exists, and are
    // copied with their terminator into memory on the owner chain.
    if (t == VORK_TK_STRING) {
      size_t length = 0;
      if (vorkReadString(c, ctx.scratch, kVorkScratchSize, &length)) {
        result = systemError(ctx, __LINE__);
        break;
      }
      item = vorkOwnedAlloc(ctx.owner, length + 1);
      if (!item) {
        result = memoryError(ctx, __LINE__);
        break;
      }
      memcpy(item, ctx.scratch, length + 1);
    } else if (t == VORK_TK_DICT && record) {
      // Each record item gets its own owner block and is filled by a nested vorkReadRecord.
      item = vorkOwnedAlloc(ctx.owner, static_cast<size_t>(elem->size) + 1);
      if (!item) {
        result = memoryError(ctx, __LINE__);
        break;
      }
      result = vorkReadRecord(ctx, c, elem->name, item, static_cast<size_t>(elem->size), depth + 1);
      if (result) break;
    } else if ((t == VORK_TK_OTHER || t == VORK_TK_NAME || t == VORK_TK_REF) && !record &&
               field->type != VORK_BASE_CHAR && field->type != VORK_BASE_ENUM) {
      item = vorkOwnedAlloc(ctx.owner, static_cast<size_t>(elem->size));
      if (!item) {
        result = memoryError(ctx, __LINE__);
        break;
      }
      result = readFieldValue(ctx, c, t, field->type, elem->size, 1,
                              static_cast<unsigned char*>(item), depth);
      if (result) break;
    } else {
      // Values that fit none of the cases, such as a dictionary in a list of integers, are skipped
      // and add no item.
      if (vorkSkipValue(c, t, depth + 1)) {
        result = systemError(ctx, __LINE__);
        break;
      }
      continue;
    }
    // Growth happens with room to spare: with capacity 16, reaching count 14 quadruples the array
    // to 64.
    if (count + 2 >= capacity) {
      void** grown = static_cast<void**>(realloc(items, capacity * 4 * sizeof(void*)));
      if (!grown) {
        result = memoryError(ctx, __LINE__);
        break;
      }
      items = grown;
      capacity *= 4;
    }
    // Items already allocated stay on the owner chain even if the list fails later, so they are
    // released together with the record.
    items[count++] = item;
  }
  if (result == 0) {
    void** list = static_cast<void**>(vorkOwnedAlloc(ctx.owner, (count + 1) * sizeof(void*)));
    if (!list) {
      result = memoryError(ctx, __LINE__);
    } else {
      memcpy(list, items, count * sizeof(void*));
      *out = list;
    }
  }
  // The temporary array is freed on every path; only the owner-allocated copy reaches the caller.
  free(items);
  return result;
}

}  // namespace

// A NUL byte ends input even when bytes are left.
bool vorkAtEnd(const VorkCursor& c) { return c.left <= 0 || *c.p == 0; }

void vorkSkipWhite(VorkCursor& c) {
  while (!vorkAtEnd(c) && isWhite(*c.p)) advance(c);
}

// Only punctuation is consumed. After '/' or '(' the cursor sits at the name or string body.
// Numbers, references and bare words are left unread. End of input yields VORK_TK_OTHER, so
// callers detect it when the following read fails.
int vorkNextToken(VorkCursor& c) {
  skipWhiteAndComments(c);
  if (vorkAtEnd(c)) return VORK_TK_OTHER;
  unsigned char ch = *c.p;
  auto take = [&c](int n, int token) {
    advance(c, n);
    return token;
  };
  switch (ch) {
    case '/':
      return take(1, VORK_TK_NAME);
    case '(':
      return take(1, VORK_TK_STRING);
    case '[':
      return take(1, VORK_TK_ARRAY);
    case '{':
      return take(1, VORK_TK_BRACE);
    case ')':
      return take(1, VORK_TK_STRING_END);
    case ']':
      return take(1, VORK_TK_ARRAY_END);
    case '}':
      return take(1, VORK_TK_BRACE_END);
    case '<':
      // The second byte is looked at only when it is within the bytes left.
      if (c.left > 1 && c.p[1] == '<') return take(2, VORK_TK_DICT);
      return take(1, VORK_TK_HEX);
    case '>':
      if (c.left > 1 && c.p[1] == '>') return take(2, VORK_TK_DICT_END);
      return take(1, VORK_TK_HEX_END);
    default:
      break;
  }
  // A reference returns VORK_TK_REF with the cursor still at its first digit, for vorkReadRef or a
  // number reader to take it.
  if (isDigit(ch) && isRefAhead(c)) return VORK_TK_REF;
  return VORK_TK_OTHER;
}

// Called after the opening '('. The first unescaped ')' ends the string. A null buffer only skips
// the string.
int vorkReadString(VorkCursor& c, char* buffer, size_t bufferSize, size_t* length) {
  size_t n = 0;
  auto put = [&](unsigned char ch) {
    if (!buffer) return true;
    // One byte is always kept for the terminator: a bufferSize of 4 holds 3 characters, and a
    // fourth makes the read fail with 2.
    if (n + 1 >= bufferSize) return false;
    buffer[n++] = static_cast<char>(ch);
    return true;
  };
  for (;;) {
    if (vorkAtEnd(c)) return 2;
    unsigned char ch = *c.p;
    advance(c);
    if (ch == ')') break;
    if (ch != '\\') {
      if (!put(ch)) return 2;
      continue;
    }
    if (vorkAtEnd(c)) return 2;
    ch = *c.p;
    // Up to three octal digits form one byte, masked to 8 bits: "\101" gives 65, "\777" gives 511
    // & 0xFF = 255.
    if (isOctal(ch)) {
      int v = 0;
      for (int i = 0; i < 3 && !vorkAtEnd(c) && isOctal(*c.p); ++i) {
        v = v * 8 + (*c.p - '0');
        advance(c);
      }
      if (!put(static_cast<unsigned char>(v & 0xFF))) return 2;
      continue;
    }
    advance(c);
    // A backslash before a line end drops both; any other escaped byte is stored as itself, so
    // "\)" gives ')' and "\\" gives '\'.
    if (ch == '\r' || ch == '\n') continue;
    if (!put(ch)) return 2;
  }
  if (buffer && bufferSize) buffer[n] = 0;
  if (length) *length = n;
  return 0;
}

// out must hold kVorkNameMax + 1 bytes. Longer names are cut to kVorkNameMax characters but
// consumed in full. An empty name gives false.
bool vorkReadName(VorkCursor& c, char* out) {
  int n = 0;
  while (!vorkAtEnd(c) && !endsName(*c.p)) {
    if (n < kVorkNameMax) out[n++] = static_cast<char>(*c.p);
    advance(c);
  }
  out[n] = 0;
  return n > 0;
}

// Skips leading white space and accepts one sign. The same bounded accumulation as readDigits
// rejects values above maxValue without overflowing.
bool vorkReadInt(VorkCursor& c, int64_t* value, int64_t maxValue) {
  vorkSkipWhite(c);
  bool negative = false;
  if (!vorkAtEnd(c) && (*c.p == '-' || *c.p == '+')) {
    negative = *c.p == '-';
    advance(c);
  }
  bool any = false;
  int64_t v = 0;
  while (!vorkAtEnd(c) && isDigit(*c.p)) {
    if (v <= maxValue) v = v * 10 + (*c.p - '0');
    any = true;
    advance(c);
  }
  // A fraction is accepted and dropped.
  if (!vorkAtEnd(c) && *c.p == '.') {
    // Fraction digits also count as digits, so ".5" reads as 0 and "3.7" as 3; a lone "-" fails.
    advance(c);
    while (!vorkAtEnd(c) && isDigit(*c.p)) {
      any = true;
      advance(c);
    }
  }
  if (!any || v > maxValue) return false;
  *value = negative ? -v : v;
  return true;
}

bool vorkReadDouble(VorkCursor& c, double* value) {
  vorkSkipWhite(c);
  char text[64];
  int n = 0;
  // std::from_chars rejects a leading '+', so it is skipped here. A '-' is collected anywhere, and
  // the whole-text check below then rejects forms like "1-2".
  if (!vorkAtEnd(c) && *c.p == '+') advance(c);
  while (!vorkAtEnd(c) &&
         (isDigit(*c.p) || *c.p == '.' || *c.p == '-' || *c.p == 'e' || *c.p == 'E')) {
    // Text longer than 64 characters fails instead of being cut.
    if (n >= static_cast<int>(sizeof(text))) return false;
    text[n++] = static_cast<char>(*c.p);
    advance(c);
  }
  if (n == 0) return false;
  double d = 0;
  auto r = std::from_chars(text, text + n, d);
  if (r.ec != std::errc() || r.ptr != text + n) return false;
  *value = d;
  return true;
}

// Consumes one value whose first token was just read and returns 0 or 2.
int vorkSkipValue(VorkCursor& c, int token, int depth) {
  if (depth > kVorkMaxDepth) return 2;
  char name[kVorkNameMax + 1];
  switch (token) {
    case VORK_TK_NAME:
      vorkReadName(c, name);
      return 0;
    // A bare word such as a number or keyword must be non-empty; at end of input this fails, which
    // also ends the container loop below.
    case VORK_TK_OTHER:
      return vorkReadName(c, name) ? 0 : 2;
    case VORK_TK_STRING:
      return vorkReadString(c, nullptr, 0, nullptr);
    case VORK_TK_ARRAY:
    case VORK_TK_BRACE:
    case VORK_TK_DICT:
      for (;;) {
        int t = vorkNextToken(c);
        // An array ends only at ']'; a procedure or dictionary ends at either '}' or '>>'. Any
        // other stray closer is malformed.
        if (token == VORK_TK_ARRAY ? t == VORK_TK_ARRAY_END
                                   : (t == VORK_TK_BRACE_END || t == VORK_TK_DICT_END))
          return 0;
        if (t == VORK_TK_STRING_END || t == VORK_TK_ARRAY_END || t == VORK_TK_BRACE_END ||
            t == VORK_TK_HEX_END || t == VORK_TK_DICT_END)
          return 2;
        if (vorkSkipValue(c, t, depth + 1)) return 2;
      }
    // A hex string is skipped up to and including its '>'.
    case VORK_TK_HEX:
      while (!vorkAtEnd(c) && *c.p != '>') advance(c);
      if (vorkAtEnd(c)) return 2;
      advance(c);
      return 0;
    // A reference is skipped up to and including its 'R' or 'F' keyword.
    case VORK_TK_REF:
      while (!vorkAtEnd(c) && *c.p != 'R' && *c.p != 'F') advance(c);
      if (vorkAtEnd(c)) return 2;
      advance(c);
      return 0;
    default:
      return 2;
  }
}

// Reads the "n g obj" header of an indirect object; nothing after "obj" is checked.
int vorkReadObjectHeader(VorkCursor& c, int* number, int* generation) {
  vorkSkipWhite(c);
  int64_t n, g;
  if (!readDigits(c, &n) || !requireWhite(c) || !readDigits(c, &g) || !requireWhite(c)) return 2;
  if (c.left < 3 || memcmp(c.p, "obj", 3) != 0) return 2;
  advance(c, 3);
  *number = static_cast<int>(n);
  *generation = static_cast<int>(g);
  return 0;
}

int vorkReadRef(VorkCursor& c, VorkRef* ref) {
  vorkSkipWhite(c);
  int64_t a, b, d;
  if (!readDigits(c, &a) || !requireWhite(c) || !readDigits(c, &b) || !requireWhite(c)) return 2;
  if (!vorkAtEnd(c) && *c.p == 'R') {
    // The short "a b R" form stores -1 in the first member, with a and b after it.
    advance(c);
    *ref = {-1, static_cast<int32_t>(a), static_cast<int32_t>(b)};
    return 0;
  }
  if (!readDigits(c, &d) || !requireWhite(c) || vorkAtEnd(c) || *c.p != 'F') return 2;
  advance(c);
  *ref = {static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(d)};
  return 0;
}

int vorkReadDictStart(VorkCursor& c) {
  skipWhiteAndComments(c);
  // Requires "<<" after any white space and comments.
  if (c.left < 2 || c.p[0] != '<' || c.p[1] != '<') return 2;
  advance(c, 2);
  return 0;
}

// Called after '['. Reads references until the first other token, so ']' ends the list normally.
// On success the caller owns the malloc array and releases it with free. On failure the array is
// freed and the outputs stay 0 and null.
int vorkReadRefArray(VorkCursor& c, int* count, VorkRef** refs) {
  *count = 0;
  *refs = nullptr;
  int capacity = 16, n = 0;
  VorkRef* array = static_cast<VorkRef*>(malloc(sizeof(VorkRef) * capacity));
  if (!array) return 1;
  for (;;) {
    int t = vorkNextToken(c);
    if (t != VORK_TK_REF) {
      // The first other token ends the array and is consumed.
      if (t == VORK_TK_OTHER) {
        char word[kVorkNameMax + 1];
        vorkReadName(c, word);
      }
      break;
    }
    // Growth stops once capacity exceeds 1 << 26, so at most about 2^28 references are read before
    // failing with 1.
    if (n >= capacity - 1) {
      if (capacity > (1 << 26)) {
        free(array);
        return 1;
      }
      VorkRef* grown = static_cast<VorkRef*>(realloc(array, sizeof(VorkRef) * capacity * 4));
      if (!grown) {
        free(array);
        return 1;
      }
      array = grown;
      capacity *= 4;
    }
    if (vorkReadRef(c, &array[n])) {
      free(array);
      return 2;
    }
    ++n;
  }
  *count = n;
  *refs = array;
  return 0;
}

// Each key and output is optional. count stays -1 when its key is absent, and a repeated kids key
// replaces the earlier list.
int vorkReadTreeNode(VorkCursor& c, const char* countKey, int* count, const char* parentKey,
                     VorkRef* parent, const char* kidsKey, int* kidsCount, VorkRef** kids) {
  if (count) *count = -1;
  if (kidsCount) *kidsCount = 0;
  if (kids) *kids = nullptr;
  if (vorkReadDictStart(c)) return 2;
  char key[kVorkNameMax + 1];
  for (;;) {
    int t = vorkNextToken(c);
    if (t == VORK_TK_DICT_END) return 0;
    if (t != VORK_TK_NAME) return 2;
    vorkReadName(c, key);
    t = vorkNextToken(c);
    if (countKey && count && strcmp(key, countKey) == 0) {
      int64_t v;
      // The count must be a non-negative integer; a fraction is dropped by vorkReadInt.
      if ((t != VORK_TK_OTHER && t != VORK_TK_REF) || !vorkReadInt(c, &v) || v < 0) return 2;
      *count = static_cast<int>(v);
    } else if (parentKey && parent && strcmp(key, parentKey) == 0 && t == VORK_TK_REF) {
      if (vorkReadRef(c, parent)) return 2;
    } else if (kidsKey && kids && kidsCount && strcmp(key, kidsKey) == 0 && t == VORK_TK_ARRAY) {
      free(*kids);
      *kids = nullptr;
      int r = vorkReadRefArray(c, kidsCount, kids);
      if (r) return r;
    } else if (vorkSkipValue(c, t)) {
      return 2;
    }
  }
}

// The cursor is a copy, so the object is only peeked at. Only the first key is checked: its value
// must be a name beginning with value and followed by a non-alphanumeric byte, so "Sep" matches
// "/Sep " but not "/Sepx".
bool vorkIsChannelObject(VorkCursor c, const char* key, const char* value) {
  char name[kVorkNameMax + 1];
  if (vorkReadDictStart(c) || vorkNextToken(c) != VORK_TK_NAME || !vorkReadName(c, name) ||
      strcmp(name, key) != 0)
    return false;
  if (vorkNextToken(c) != VORK_TK_NAME) return false;
  size_t n = strlen(value);
  if (c.left < static_cast<int64_t>(n) || memcmp(c.p, value, n) != 0) return false;
  advance(c, static_cast<int64_t>(n));
  return vorkAtEnd(c) || !isAlnum(*c.p);
}

// Reads one dictionary, after its "<<", into a record laid out by the schema type named typeName,
// using that name's last definition. The record is zeroed to the type's size first, so absent keys
// read as 0 or null.
int vorkReadRecord(VorkReadContext& ctx, VorkCursor& c, const char* typeName, void* record,
                   size_t recordSize, int depth) {
  const VorkSchema* s = ctx.schema;
  if (depth > kVorkMaxDepth) return systemError(ctx, __LINE__);
  int typeIndex = vorkFindTypeLast(s, typeName);
  if (typeIndex < 0) return systemError(ctx, __LINE__);
  const VorkSchemaType* type = s->types.items[typeIndex];
  if (static_cast<size_t>(type->size) > recordSize) return systemError(ctx, __LINE__);
  auto* base = static_cast<unsigned char*>(record);
  memset(base, 0, static_cast<size_t>(type->size));
  char* ownScratch = nullptr;
  // Scratch is allocated only by the outermost call and released at its end, so nested records and
  // lists reuse it.
  if (!ctx.scratch) {
    ownScratch = static_cast<char*>(malloc(kVorkScratchSize));
    if (!ownScratch) return memoryError(ctx, __LINE__);
    ctx.scratch = ownScratch;
  }
  int result = 0;
  // Field lookup rotates, starting just after the last field that matched, so keys in schema order
  // are each found on the first compare. With 5 fields and the last match at 2, the search starts
  // at 3. Starting at fieldCount - 1 makes the first search begin at field 0. A type with no
  // fields never takes the modulo.
  int last = type->fieldCount - 1;
  char key[kVorkNameMax + 1];
  for (;;) {
    int t = vorkNextToken(c);
    if (t == VORK_TK_DICT_END) break;
    if (t != VORK_TK_NAME) {
      result = systemError(ctx, __LINE__);
      break;
    }
    vorkReadName(c, key);
    const VorkSchemaField* field = nullptr;
    for (int i = 1; i <= type->fieldCount; ++i) {
      int k = (last + i) % type->fieldCount;
      const VorkSchemaField* f = s->fields.items[type->firstField + k];
      if (strcmp(f->name, key) == 0) {
        field = f;
        last = k;
        break;
      }
    }
    t = vorkNextToken(c);
    if (!field) {
      if (vorkSkipValue(c, t, depth + 1)) {
        result = systemError(ctx, __LINE__);
        break;
      }
      continue;
    }
    unsigned char* dest = base + field->place;
    // Level 0 is stored inline. Level 1 with char type holds a pointer to an owned string. Level 2
    // holds a pointer to a null-terminated list. Any other combination, or a missing owner for a
    // list, is skipped.
    if (field->level == 0) {
      result = readFieldValue(ctx, c, t, field->type, field->elemSize, field->count, dest, depth);
    } else if (field->level == 1 && field->type == VORK_BASE_CHAR && t == VORK_TK_STRING) {
      size_t length = 0;
      if (vorkReadString(c, ctx.scratch, kVorkScratchSize, &length)) {
        result = systemError(ctx, __LINE__);
      } else if (!ctx.owner) {
        result = systemError(ctx, __LINE__);
      } else {
        void* text = vorkOwnedAlloc(ctx.owner, length + 1);
        if (!text) {
          result = memoryError(ctx, __LINE__);
        } else {
          memcpy(text, ctx.scratch, length + 1);
          // The pointer is copied byte-wise because place need not be pointer-aligned.
          memcpy(dest, &text, sizeof(void*));
        }
      }
    } else if (field->level == 2 && t == VORK_TK_ARRAY && ctx.owner) {
      void* list = nullptr;
      result = readList(ctx, c, field, reinterpret_cast<void**>(&list), depth);
      if (result == 0) memcpy(dest, &list, sizeof(void*));
    } else if (vorkSkipValue(c, t, depth + 1)) {
      result = systemError(ctx, __LINE__);
    }
    if (result) break;
  }
  if (ownScratch) {
    free(ownScratch);
    ctx.scratch = nullptr;
  }
  return result;
}

// Reads an object dictionary, after any header. The kids key may hold an array of references or a
// single reference. The data dictionary key depends on typeName. A Rect array is collected aside.
// Unknown keys are skipped.
int vorkReadObject(VorkReadContext& ctx, VorkCursor& c, VorkRef* kidsRef, int* kidsCount,
                   VorkRef** kids, const char* kidsKey, const char* typeName, void* record,
                   size_t recordSize, double* rect, bool* found) {
  const char* dataKey = typeName && strcmp(typeName, "VORK_JOB_DATA") == 0 ? "JT" : "TaveI";
  if (found) *found = false;
  if (kidsRef) *kidsRef = {0, 0, 0};
  if (vorkReadDictStart(c)) return systemError(ctx, __LINE__);
  char key[kVorkNameMax + 1];
  double rectValues[4] = {0, 0, 0, 0};
  bool rectSeen = false;
  for (;;) {
    int t = vorkNextToken(c);
    if (t == VORK_TK_DICT_END) break;
    if (t != VORK_TK_NAME) {
      vorkReport(ctx.cb, kModule, __LINE__, 2, "System error:");
      return 2;
    }
    vorkReadName(c, key);
    t = vorkNextToken(c);
    int r = 0;
    if (kidsKey && strcmp(key, kidsKey) == 0 && t == VORK_TK_ARRAY && kids && kidsCount) {
      free(*kids);
      *kids = nullptr;
      *kidsCount = 0;
      r = vorkReadRefArray(c, kidsCount, kids);
      // Memory failure (1) and malformed input (2) from the reference list are reported
      // separately.
      if (r == 1) return memoryError(ctx, __LINE__);
      if (r) return systemError(ctx, __LINE__);
    } else if (kidsKey && strcmp(key, kidsKey) == 0 && t == VORK_TK_REF && kidsRef) {
      if (vorkReadRef(c, kidsRef)) return systemError(ctx, __LINE__);
    } else if (strcmp(key, dataKey) == 0 && t == VORK_TK_DICT && record && typeName) {
      r = vorkReadRecord(ctx, c, typeName, record, recordSize);
      if (r) return r;
      if (found) *found = true;
    } else if (rect && strcmp(key, "Rect") == 0) {
      if (t != VORK_TK_ARRAY) return systemError(ctx, __LINE__);
      int filled = 0;
      // At most four numbers are read. Fewer leave zeros, so "[0 0 612]" yields 0, 0, 612, 0.
      if (fillNumbers(c, NumberKind::Double, reinterpret_cast<unsigned char*>(rectValues), 4,
                      &filled, 1))
        return systemError(ctx, __LINE__);
      rectSeen = true;
    } else if (vorkSkipValue(c, t)) {
      return systemError(ctx, __LINE__);
    }
  }
  // Rect is applied last so that a data dictionary after it does not clear it.
  if (rectSeen) memcpy(rect, rectValues, sizeof(rectValues));
  return 0;
}
