// Range entries of external file references.
#include "metadata/extref_ranges.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/ascii.h"

namespace merinth {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string ZeroPadded(int n, int digits) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

struct ExtRefGroup {
  std::string prefix;     // up to and including the last "_"
  std::string extension;  // from the last "." on
  int digitCount = 0;
  MerExtRef sample;  // renditionClass and type of the range
  std::vector<int> numbers;
};

// A member of a numbered series: type "image", page 0, a "file:" name with 3
// to 9 digits after its last "_", directly followed by the only "." after
// them. Only "file:" names qualify: expansion gives every member a "file:"
// name back, so any other name would not survive the round trip.
bool SeriesMember(const MerExtRef& ref, std::string& prefix, std::string& extension, int& digits,
                  int& number) {
  if (ref.type != "image" || ref.pagenr != 0) return false;
  const std::string& id = ref.instanceID;
  if (id.compare(0, 5, "file:") != 0) return false;
  size_t underscore = id.rfind('_');
  if (underscore == std::string::npos) return false;
  size_t end = underscore + 1;
  while (end < id.size() && IsDigit(id[end])) ++end;
  digits = static_cast<int>(end - underscore - 1);
  if (digits < 3 || digits > kMaxRangeDigits) return false;
  if (end >= id.size() || id[end] != '.' || id.find('.', end + 1) != std::string::npos)
    return false;
  prefix = id.substr(0, underscore + 1);
  extension = id.substr(end);
  if (prefix.size() > kMaxSeriesPrefixLength || extension.size() > kMaxSeriesExtensionLength) {
    return false;
  }
  // The range entry finds the extension between its last "*" and last "#".
  if (extension.find_first_of("*#") != std::string::npos) return false;
  number = std::stoi(id.substr(underscore + 1, static_cast<size_t>(digits)));
  return true;
}

[[noreturn]] void BadExtRef() { throw std::logic_error("bad extref"); }

// The digits of a range number: 1 to 9 digits, nothing else.
int RangeNumber(const std::string& id, size_t from, size_t to) {
  size_t n = to - from;
  if (n == 0 || n > static_cast<size_t>(kMaxRangeDigits)) BadExtRef();
  int value = 0;
  for (size_t i = from; i < to; ++i) {
    if (!IsDigit(id[i])) BadExtRef();
    value = value * 10 + (id[i] - '0');
  }
  return value;
}

}  // namespace

std::vector<MerExtRef> SimplifyExtRefList(const std::vector<MerExtRef>& refs) {
  std::vector<MerExtRef> result;
  std::vector<ExtRefGroup> groups;
  for (const MerExtRef& ref : refs) {
    std::string prefix, extension;
    int digits = 0, number = 0;
    if (!SeriesMember(ref, prefix, extension, digits, number)) {
      result.push_back(ref);
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ExtRefGroup& g) {
      return g.prefix.size() == prefix.size() && g.digitCount == digits && g.prefix == prefix &&
             g.extension == extension;
    });
    if (group == groups.end()) {
      groups.push_back(ExtRefGroup{prefix, extension, digits, ref, {}});
      group = groups.end() - 1;
    }
    group->numbers.push_back(number);
  }

  for (ExtRefGroup& g : groups) {
    std::sort(g.numbers.begin(), g.numbers.end());
    const std::string stem = g.prefix.substr(5);  // without "file:"
    size_t i = 0;
    while (i < g.numbers.size()) {
      // A run of consecutive numbers; a repeated number ends it.
      size_t j = i;
      while (j + 1 < g.numbers.size() && g.numbers[j + 1] == g.numbers[j] + 1) ++j;
      const int a = g.numbers[i], b = g.numbers[j];
      if (i == j) {
        result.emplace_back(g.prefix + ZeroPadded(a, g.digitCount) + g.extension,
                            g.sample.renditionClass, 0, g.sample.type, 1);
      } else {
        result.emplace_back("files:" + stem + "*" + g.extension + "#" +
                                ZeroPadded(a, g.digitCount) + "-" + ZeroPadded(b, g.digitCount),
                            g.sample.renditionClass, 0, g.sample.type, b - a + 1);
      }
      i = j + 1;
    }
  }
  return result;
}

std::vector<MerExtRef> ExpandExtRefList(const std::vector<MerExtRef>& refs) {
  std::vector<MerExtRef> result;
  size_t expanded = 0;
  for (const MerExtRef& ref : refs) {
    const std::string& id = ref.instanceID;
    if (!platform::StartsWithNoCase(id, "files:")) {
      result.push_back(ref);
      continue;
    }
    if (id.size() > kMaxRangeTextLength) BadExtRef();
    const size_t hash = id.rfind('#');
    const size_t star = id.rfind('*');
    if (hash == std::string::npos || star == std::string::npos) BadExtRef();
    const size_t dash = id.find('-', hash + 1);
    if (dash == std::string::npos) BadExtRef();
    if (star < 6 || star > hash) BadExtRef();  // "files:" <stem> "*" <ext> "#"
    const int first = RangeNumber(id, hash + 1, dash);
    const int last = RangeNumber(id, dash + 1, id.size());
    const int digits = static_cast<int>(dash - hash - 1);
    if (last < first) continue;
    const size_t count = static_cast<size_t>(last) - static_cast<size_t>(first) + 1;
    if (count > kMaxExpandedRefs - expanded) BadExtRef();
    expanded += count;
    const std::string stem = "file:" + id.substr(6, star - 6);
    const std::string extension = id.substr(star + 1, hash - star - 1);
    for (int n = first;; ++n) {
      result.emplace_back(stem + ZeroPadded(n, digits) + extension, ref.renditionClass, 0, ref.type,
                          1);
      if (n == last) break;
    }
  }
  return result;
}

}  // namespace merinth
