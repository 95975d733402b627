// The temporary name of a sealed PendingFile: "<final>." and six letters
// and digits computed from the file's inode number, so that the name itself
// tells which file it was given to. A file of such a name whose inode gives
// those six characters was named by a PendingFile (a copy, a file put there
// by hand or a file restored from a backup has another inode); one that a
// process ended before it was renamed can so be told from a user's
// "<final>.backup" and taken away by the next writer of that name.
//
// Shared by the drivers, which name their files this way, and by the ZRL
// export, which removes the ones its set's files leave behind. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driverfiles {

// How many names one inode may take, one after another, when a name is
// already taken (by a file restored under an older name).
inline constexpr int kPendingNameTries = 4;
inline constexpr size_t kPendingSuffixChars = 6;

// The six characters of inode's name number try (0 to kPendingNameTries - 1).
inline std::string PendingSuffix(uint64_t inode, int attempt) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // splitmix64: neighbouring inodes get unrelated names.
  uint64_t x = inode + 0x9E3779B97F4A7C15ull * uint64_t(attempt + 1);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string suffix;
  for (size_t i = 0; i < kPendingSuffixChars; ++i) {
    suffix += kLetters[x % (sizeof kLetters - 1)];
    x /= sizeof kLetters - 1;
  }
  return suffix;
}

// The final name of name when name is a sealed temporary name ("<final>."
// and six characters) that inode was given; "" otherwise.
inline std::string_view PendingFinalName(std::string_view name, uint64_t inode) {
  if (name.size() < kPendingSuffixChars + 2) return {};
  const size_t dot = name.size() - kPendingSuffixChars - 1;
  if (name[dot] != '.') return {};
  const std::string_view suffix = name.substr(dot + 1);
  for (int attempt = 0; attempt < kPendingNameTries; ++attempt)
    if (suffix == PendingSuffix(inode, attempt)) return name.substr(0, dot);
  return {};
}

}  // namespace driverfiles
