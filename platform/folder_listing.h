// Listings of the names in a folder that match a pattern, read once and kept
// for as long as the folder provably did not change.
//
// A folder's change time moves with every entry added to it, removed from it
// or renamed in it. A listing is kept with the folder's identity (device,
// inode, modification and change times) read before the folder was read; a
// later listing with the same pattern whose folder still has that identity
// takes the kept names without reading the folder (one stat). A listing read
// within kListingTrustSlack of the folder's last change is not trusted: a
// change made in the same tick of the file system's clock as that one leaves
// the folder's times as they were (version-control tools treat such "racily
// clean" entries alike), so the next listing reads the folder again. A
// listing of a quiet folder of any size costs one stat.
//
// What a filter keeps of a listing is kept beside it under the filter's key,
// so a folder of many names that match the pattern is filtered once per
// change of the folder, not once per listing.
//
// Threads: every function may be called from any thread; one lock guards the
// kept listings (the folder is read and filtered outside it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A listing read at most this long after the folder's last change is not
// trusted (covers file systems that keep times in whole seconds, and the
// coarse clock of the others).
inline constexpr int64_t kListingTrustSlackNanoseconds = 2'000'000'000;

// What a listing keeps of the names that match its pattern. Two filters with
// the same key must keep the same names (the key names everything keep
// depends on); an empty keep keeps every name.
struct NameFilter {
  std::string key;
  std::function<bool(const std::string& name)> keep;
};

// The last part of pattern with every wildcard character of name (* ? [ ]
// and the backslash) escaped, so that it matches name itself.
std::string EscapeWildcards(const std::string& name);

// The names (without their folder) of the entries of every kind in the
// pattern's folder that match its last part (* and ? wildcards, [ ] sets,
// a backslash escaping the next character; ASCII case ignored) and that the
// filter keeps, sorted by their bytes. "." and ".." are never listed. An
// unreadable or missing folder lists nothing.
std::vector<std::string> ListFolder(const char* pattern, const NameFilter& filter = {});

// The number of times a folder was read by ListFolder in this process (for
// tests and benchmarks).
uint64_t FolderReads();

// Forgets every kept listing (tests).
void ForgetFolderListings();

// Seams for tests: the clock a listing's trust is judged by (nanoseconds
// since 1970; null: the system's), and a hook called after each read of a
// folder with the pattern (null: none). Set them while no listing runs.
void SetListingClock(int64_t (*now)());
void SetFolderReadHook(std::function<void(const std::string& pattern)> hook);

}  // namespace platform
