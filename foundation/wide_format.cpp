// Our own wide printf: walks the format, handles text conversions itself and
// hands each numeric conversion to snprintf.
#include "foundation/wide_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/unicode.h"

namespace {

// The stack buffer in AppendWide is sized from this cap (twice it plus 64) for the snprintf result
// of a numeric conversion.
constexpr size_t kMaxField = 512;  // widths and precisions are capped here

void PadTo(std::u16string& out, const std::u16string& field, long width, bool left) {
  // Padding is added only when the field is shorter than the width; a width of -1 (none given) or
  // 0 adds nothing. For example, width 5 and "ab" give three spaces, placed before the field
  // unless left is set.
  size_t pad = width > 0 && static_cast<size_t>(width) > field.size()
                   ? static_cast<size_t>(width) - field.size()
                   : 0;
  if (!left) out.append(pad, u' ');
  out += field;
  if (left) out.append(pad, u' ');
}

// Formats into out until the format ends or out holds limit units.
void AppendWide(std::u16string& out, size_t limit, const char16_t* format, va_list args) {
  // A copy of our own: a va_list parameter cannot be handed on by address.
  va_list ap;
  va_copy(ap, args);
  const char16_t* p = format != nullptr ? format : u"";
  // The limit is checked only before each piece, so out may end a little longer; FormatWideV cuts
  // it afterwards.
  while (*p != 0 && out.size() < limit) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const char16_t* specStart = p++;
    // %% writes one percent sign and takes no argument.
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      flags += static_cast<char>(*p++);
    long width = -1;
    if (*p == u'*') {
      // A negative * width means left alignment with its magnitude as the width, as in C printf.
      width = va_arg(ap, int);
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++p;
    } else if (*p >= u'0' && *p <= u'9') {
      width = 0;
      while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    }
    if (width > static_cast<long>(kMaxField)) width = kMaxField;
    long precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        // A negative * precision stays below 0 and is later treated as no precision at all.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
      if (precision > static_cast<long>(kMaxField)) precision = kMaxField;
    }
    // Length: hh h l ll L z j t w I64 I32 I.
    std::string length;
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      length = "ll", p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      p += 3;
    } else if (p[0] == u'I') {
      length = "z", ++p;
    } else if (p[0] == u'w') {
      length = "l", ++p;
    } else {
      while (*p == u'h' || *p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't')
        length += static_cast<char>(*p++);
    }
    char16_t conv = *p;
    // A format that ends inside a conversion is copied out literally from its %.
    if (conv == 0) {
      out.append(specStart, p);
      break;
    }
    ++p;
    bool left = flags.find('-') != std::string::npos;
    // %S and %C are narrow unless l (or w) is given; %s and %c are narrow only with h. So %hs
    // reads a const char* and %ls a char16_t*.
    bool narrowArg = (conv == u'S' || conv == u'C') ? length != "l" : length == "h";
    if (conv == u's' || conv == u'S') {
      std::u16string field;
      if (narrowArg) {
        const char* s = va_arg(ap, const char*);
        // Narrow text is decoded in the ANSI code page, which is UTF-8 here; a null argument
        // prints (null).
        field = s != nullptr ? AnsiToWide(s) : u"(null)";
      } else {
        const char16_t* s = va_arg(ap, const char16_t*);
        field = s != nullptr ? std::u16string(s) : u"(null)";
      }
      if (precision >= 0 && field.size() > static_cast<size_t>(precision))
        field.resize(Utf16CutPoint(field.data(), field.size(), static_cast<size_t>(precision)));
      PadTo(out, field, width, left);
      continue;
    }
    if (conv == u'c' || conv == u'C') {
      // A character argument arrives promoted to int; the narrow form decodes that single byte,
      // and the wide form keeps its low 16 bits as one unit.
      int c = va_arg(ap, int);
      std::u16string field = narrowArg ? AnsiToWide(std::string(1, static_cast<char>(c)))
                                       : std::u16string(1, static_cast<char16_t>(c));
      PadTo(out, field, width, left);
      continue;
    }
    // Every other conversion goes to FormatNumericArg with a rebuilt narrow spec. For example,
    // %-5d with 42 gives head "%-5", which formats as "42   ".
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    char buf[kMaxField * 2 + 64];
    // ap is passed by address, so the argument FormatNumericArg takes also advances this walk.
    const int n = FormatNumericArg(spec.c_str(), length.c_str(), conv, &ap, buf, sizeof buf);
    if (n < 0) {
      // An unknown conversion is copied literally, and no argument is taken for it.
      out.append(specStart, p);
      continue;
    }
    if (n > 0) {
      size_t len = std::strlen(buf);
      // snprintf's output is widened byte by byte, each byte taken as the code point of its value.
      for (size_t k = 0; k < len; ++k)
        out += static_cast<char16_t>(static_cast<unsigned char>(buf[k]));
    }
  }
  va_end(ap);
}

}  // namespace

int FormatNumericArg(const char* head, const char* length, char16_t conv, va_list* args, char* buf,
                     size_t size) {
  char spec[96];
  const bool integer =
      conv == u'd' || conv == u'i' || conv == u'u' || conv == u'o' || conv == u'x' || conv == u'X';
  const bool real = conv == u'e' || conv == u'E' || conv == u'f' || conv == u'F' || conv == u'g' ||
                    conv == u'G' || conv == u'a' || conv == u'A';
  if (!integer && !real && conv != u'p' && conv != u'n') return -1;
  const bool longDouble = std::strcmp(length, "L") == 0;
  // Integer conversions keep their length; real ones keep only L; p and n keep none. So %lf
  // becomes %f, which reads a double.
  const char* kept = integer ? length : real && longDouble ? "L" : "";
  std::snprintf(spec, sizeof spec, "%s%s%c", head, kept, static_cast<char>(conv));
  buf[0] = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (integer) {
    // hh and h arguments arrive promoted to int and are read as int, while the kept modifier has
    // snprintf narrow the value; L on an integer is read as long long.
    if (std::strcmp(length, "ll") == 0 || longDouble)
      return std::snprintf(buf, size, spec, va_arg(*args, long long));
    if (std::strcmp(length, "l") == 0) return std::snprintf(buf, size, spec, va_arg(*args, long));
    if (std::strcmp(length, "z") == 0) return std::snprintf(buf, size, spec, va_arg(*args, size_t));
    if (std::strcmp(length, "j") == 0)
      return std::snprintf(buf, size, spec, va_arg(*args, intmax_t));
    if (std::strcmp(length, "t") == 0)
      return std::snprintf(buf, size, spec, va_arg(*args, ptrdiff_t));
    return std::snprintf(buf, size, spec, va_arg(*args, int));
  }
  if (real) {
    if (longDouble) return std::snprintf(buf, size, spec, va_arg(*args, long double));
    return std::snprintf(buf, size, spec, va_arg(*args, double));
  }
  if (conv == u'p') return std::snprintf(buf, size, spec, va_arg(*args, void*));
#pragma GCC diagnostic pop
  (void)va_arg(*args, void*);  // %n
  // %n: its pointer argument has just been taken and nothing is stored; 0 tells the caller there
  // is nothing to append.
  return 0;
}

size_t FormatWideV(char16_t* dest, size_t count, const char16_t* format, va_list args) {
  // Without room for even the terminator, nothing is written and 0 is returned.
  if (dest == nullptr || count == 0) return 0;
  std::u16string out;
  AppendWide(out, count, format, args);
  // count - 1 units leave room for the terminator; a pair straddling that point is dropped whole.
  // For example, with count 4 and "ab" followed by a pair, the cut at 3 falls inside the pair, so
  // 2 units are kept.
  size_t keep = Utf16CutPoint(out.data(), out.size(), count - 1);
  std::memcpy(dest, out.data(), keep * sizeof(char16_t));
  dest[keep] = 0;
  return keep;
}

size_t FormatWide(char16_t* dest, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = FormatWideV(dest, count, format, args);
  va_end(args);
  return n;
}

std::u16string FormatWideText(const char16_t* format, va_list args) {
  std::u16string out;
  AppendWide(out, std::u16string::npos, format, args);
  return out;
}

std::string FormatNarrowTextV(const char* format, va_list args) {
  if (format == nullptr) return {};
  char local[512];
  va_list copy;
  va_copy(copy, args);
  // The first pass into 512 bytes serves short texts. n is the full length, so a second pass into
  // an exactly sized string follows only when the first was cut. Each pass uses its own va_copy,
  // because a va_list is spent by use.
  int n = std::vsnprintf(local, sizeof local, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof local) return std::string(local, static_cast<size_t>(n));
  // n + 1 bytes leave room for the terminator vsnprintf writes; the resize then drops it from the
  // string.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string FormatNarrowText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrowTextV(format, args);
  va_end(args);
  return text;
}

size_t FormatNarrowV(char* dest, size_t size, const char* format, va_list args) {
  if (dest == nullptr || size == 0) return 0;
  if (format == nullptr) {
    dest[0] = 0;
    return 0;
  }
  // Formatting into a buffer well past the limit lets the cut see whether
  // the character at the limit is whole.
  char local[2048];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(local, sizeof local, format, copy);
  va_end(copy);
  if (n < 0) {
    dest[0] = 0;
    return 0;
  }
  const char* text = local;
  std::string large;
  // A longer text is formatted again only when dest can hold more than local; otherwise local's
  // cut text already holds every byte dest can take.
  if (static_cast<size_t>(n) >= sizeof local && size > sizeof local) {
    try {
      large.resize(static_cast<size_t>(n) + 1);
      va_copy(copy, args);
      std::vsnprintf(large.data(), large.size(), format, copy);
      va_end(copy);
      text = large.c_str();
    } catch (...) {
      // Out of memory: keep the shorter text.
    }
  }
  size_t len = std::strlen(text);
  // Text that fits is copied whole; otherwise Utf8CutPoint keeps at most size - 1 bytes, ending on
  // a whole character.
  size_t keep = len < size ? len : Utf8CutPoint(text, len, size - 1);
  std::memcpy(dest, text, keep);
  dest[keep] = 0;
  return keep;
}

size_t FormatNarrow(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = FormatNarrowV(dest, size, format, args);
  va_end(args);
  return n;
}
