// Decodes arbitrary bytes as a URL text (with and without the allow-any
// flag) and parses them as a query; the decoded text never grows and always
// stays terminated within its buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/query_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  size_t before = std::strlen(text.data());
  for (bool allowAny : {true, false}) {
    std::vector<char> buf = text;
    QUERY_STRING::UrlDecode(buf.data(), allowAny);
    if (std::strlen(buf.data()) > before) std::abort();
  }
  std::vector<char> query = text;
  QUERY_STRING q(size > 0 && (data[0] & 1), query.data());
  if (q.Count() < 0) std::abort();
  return 0;
}
