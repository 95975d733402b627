// Range expansion of external file references over fuzzed instanceIDs (one
// per line), and compaction followed by expansion, which must give the same
// names back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/extref_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<MerExtRef> refs;
  size_t start = 0;
  while (start <= text.size() && refs.size() < 256) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    MerExtRef ref(text.substr(start, end - start), "rc", (refs.size() % 3) == 0 ? 1 : 0,
                  (refs.size() % 5) == 0 ? "font" : "image", 1);
    refs.push_back(ref);
    start = end + 1;
  }

  try {
    std::vector<MerExtRef> expanded = merinth::ExpandExtRefList(refs);
    if (expanded.size() > merinth::kMaxExpandedRefs + refs.size()) std::abort();
  } catch (const std::logic_error&) {
  }

  // Names that are no range come back unchanged through compaction and
  // expansion (the order may change).
  std::vector<MerExtRef> plain;
  for (const MerExtRef& r : refs) {
    std::string head = r.instanceID.substr(0, 6);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (head != "files:") plain.push_back(r);
  }
  std::vector<MerExtRef> back = merinth::ExpandExtRefList(merinth::SimplifyExtRefList(plain));
  std::vector<std::string> want, got;
  for (const auto& r : plain) want.push_back(r.instanceID);
  for (const auto& r : back) got.push_back(r.instanceID);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got) std::abort();
  return 0;
}
