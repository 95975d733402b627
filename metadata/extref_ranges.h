// Compaction of numbered image series into range entries, and their
// expansion. A range entry's instanceID is "files:" + the names' common
// beginning (without "file:") + "*" + extension + "#" + first + "-" + last,
// both numbers with the series' digit count.
#pragma once

#include <cstddef>
#include <vector>

#include "metadata/merinth_records.h"

namespace merinth {

// Limits for ranges read from packets. A range beyond them cannot be
// expanded and raises "bad extref" like a malformed one.
inline constexpr size_t kMaxRangeTextLength = 1023;    // instanceID of a range entry
inline constexpr size_t kMaxSeriesPrefixLength = 511;  // compaction: longer is no series
inline constexpr size_t kMaxSeriesExtensionLength = 15;
inline constexpr int kMaxRangeDigits = 9;
// References that the ranges of one list may expand to, in total.
inline constexpr size_t kMaxExpandedRefs = 100000;

std::vector<MerExtRef> SimplifyExtRefList(const std::vector<MerExtRef>& refs);
// Throws std::logic_error("bad extref") for a range it cannot expand.
std::vector<MerExtRef> ExpandExtRefList(const std::vector<MerExtRef>& refs);

}  // namespace merinth
