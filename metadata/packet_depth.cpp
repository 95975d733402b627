// Nesting depth of packet texts in every encoding the toolkit reads.
#include "metadata/packet_depth.h"

#include <algorithm>
#include <cstdint>

#include "platform/byte_order.h"

namespace merinth {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

// The code units of one reading of the bytes. Units above 0x7F are never
// markup, so their exact value does not matter.
class Units {
 public:
  Units(std::string_view bytes, Encoding encoding) : bytes_(bytes), encoding_(encoding) {
    switch (encoding) {
      case Encoding::kUtf8:
        width_ = 1;
        break;
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be:
        width_ = 2;
        break;
      case Encoding::kUtf32Le:
      case Encoding::kUtf32Be:
        width_ = 4;
        break;
    }
    count_ = bytes.size() / width_;
  }
  size_t size() const { return count_; }
  uint32_t operator[](size_t i) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + i * width_;
    switch (encoding_) {
      case Encoding::kUtf8:
        return p[0];
      case Encoding::kUtf16Le:
        return platform::LoadLE16(p);
      case Encoding::kUtf16Be:
        return platform::LoadBE16(p);
      case Encoding::kUtf32Le:
        return platform::LoadLE32(p);
      case Encoding::kUtf32Be:
        return platform::LoadBE32(p);
    }
    return 0;
  }

 private:
  std::string_view bytes_;
  Encoding encoding_;
  size_t width_ = 1;
  size_t count_ = 0;
};

bool NameStart(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// True when the units from i spell s.
bool At(const Units& u, size_t i, std::string_view s) {
  if (i + s.size() > u.size()) return false;
  for (size_t k = 0; k < s.size(); ++k) {
    if (u[i + k] != static_cast<unsigned char>(s[k])) return false;
  }
  return true;
}

// The index just past the first `end` at or after i; u.size() when none.
size_t After(const Units& u, size_t i, std::string_view end) {
  for (; i + end.size() <= u.size(); ++i) {
    if (At(u, i, end)) return i + end.size();
  }
  return u.size();
}

size_t Depth(const Units& u, size_t limit) {
  size_t depth = 0, deepest = 0;
  size_t i = 0;
  const size_t n = u.size();
  while (i < n) {
    if (u[i] != '<') {
      ++i;
      continue;
    }
    if (At(u, i, "<!--")) {
      i = After(u, i + 4, "-->");
    } else if (At(u, i, "<![CDATA[")) {
      i = After(u, i + 9, "]]>");
    } else if (At(u, i, "<?")) {
      i = After(u, i + 2, "?>");
    } else if (At(u, i, "<!")) {
      i = After(u, i + 2, ">");  // a declaration: the toolkit refuses these
    } else if (At(u, i, "</")) {
      i = After(u, i + 2, ">");
      if (depth > 0) --depth;
    } else if (i + 1 < n && NameStart(u[i + 1])) {
      // A start tag: up to its '>', skipping quoted attribute values.
      size_t j = i + 1;
      uint32_t last = 0;
      while (j < n && u[j] != '>') {
        const uint32_t c = u[j];
        if (c == '"' || c == '\'') {
          ++j;
          while (j < n && u[j] != c) ++j;
        }
        last = c;
        ++j;
      }
      // A tag cut off at the end still counts: the toolkit has seen its
      // start when the text ends.
      if (j >= n || last != '/') {
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) return deepest;
      }
      i = j + 1;
    } else {
      ++i;  // not markup
    }
  }
  return deepest;
}

}  // namespace

size_t PacketNestingDepth(std::string_view text, size_t limit) {
  size_t deepest = 0;
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be, Encoding::kUtf32Le,
                     Encoding::kUtf32Be}) {
    deepest = std::max(deepest, Depth(Units(text, e), limit));
    if (deepest > limit) break;
  }
  return deepest;
}

}  // namespace merinth
