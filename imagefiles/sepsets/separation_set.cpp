#include "imagefiles/sepsets/separation_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/file_system.h"
#include "foundation/log_file.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "imagefiles/palette/colour_palette.h"
#include "platform/ascii.h"
#include "platform/folder_listing.h"
#include "platform/name_looks.h"

namespace {

// Name prefixes in the order they are tried: index 0 none, 1 to 6 the
// Pantone spellings, 7 "D".
const char* const kPrefixes[8] = {"", "Pantone", "Pantone ", "Pantone_", "p", "p ", "p_", "D"};
constexpr int kPrefixD = 7;

// Process colour spellings: [colour][spelling].
const char16_t* const kSpellings[4][7] = {
    {u"C", u"C", u"Cyan", u"c", u"c", u"cyan", u"CYAN"},
    {u"M", u"M", u"Magenta", u"m", u"m", u"magenta", u"MAGENTA"},
    {u"Y", u"Y", u"Yellow", u"y", u"y", u"yellow", u"YELLOW"},
    {u"K", u"B", u"Black", u"k", u"b", u"black", u"BLACK"},
};

// The process-wide colour palette (loaded on first use) and its generation.
std::vector<SetPaletteColour> ProcessPalette(uint64_t* generation) {
  std::vector<SetPaletteColour> out;
  for (const ColorPaletteEntry& e : copyColorPalette(generation)) {
    SetPaletteColour c;
    c.name = e.name;
    c.c = e.C;
    c.m = e.M;
    c.y = e.Y;
    c.k = e.K;
    c.o = e.O;
    c.t = e.T;
    c.s = e.S;
    out.push_back(std::move(c));
  }
  return out;
}

std::atomic<SetPaletteSource> g_PaletteSource{nullptr};
// Raised by every SetSeparationPaletteSource: a palette of a test's source
// is of generation kSourceGeneration | that count.
std::atomic<uint64_t> g_SourceChanges{0};
constexpr uint64_t kSourceGeneration = uint64_t(1) << 63;
thread_local PaletteReads t_PaletteReads;

void LowerW(std::u16string& text) {
  for (char16_t& c : text) c = platform::AsciiLower(c);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(platform::AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(platform::AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

size_t NameStart(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? 0 : slash + 1;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Reads T as "<name>_c<number>" the way a scanf pattern "%[^_]_c%d" does:
// a name part of at least one character up to an underscore, "_c", blanks,
// an optional sign and at least one digit.
bool ReadNumbered(const std::u16string& t, size_t* nameLength, int* number) {
  size_t i = 0;
  while (i < t.size() && t[i] != u'_') ++i;
  if (i == 0 || i + 1 >= t.size() || t[i + 1] != u'c') return false;
  *nameLength = i;
  i += 2;
  while (i < t.size() && IsSpace(t[i])) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return false;
  long long value = 0;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    if (value < 100000000) value = value * 10 + (t[i] - u'0');
  }
  *number = int(negative ? -value : value);
  return true;
}

void FillCommon(SeparationInfo* out, const std::u16string& path, size_t underscore) {
  WideToCodePage(out->plateFile, path.c_str(), sizeof(out->plateFile), CP_UTF8, false);
  std::u16string tail = path.substr(underscore, 127);
  WideToCodePage(out->plateExt, tail.c_str(), sizeof(out->plateExt), CP_UTF8, false);
}

// Whether text holds piece at position at (piece lowered when asked).
bool HoldsAt(const std::string& text, size_t at, std::string_view piece, bool lower) {
  if (at > text.size() || piece.size() > text.size() - at) return false;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = lower ? platform::AsciiLower(piece[i]) : piece[i];
    if (text[at + i] != c) return false;
  }
  return true;
}

// colourFromFileName; *tail receives the position of the underscore whose
// text named the colour.
bool ColourFromName(const std::u16string& path, SeparationInfo* out, int* number, bool ignoreCase,
                    std::u16string extension, size_t* tail,
                    const std::vector<SetPaletteColour>& palette) {
  // The underscores of the file name whose text from there fits a file
  // name (255 bytes on every file system the system runs on), the first
  // one first: so a name part as long as the palette's longest (127
  // bytes) with a prefix, a "_c" number and the extension is read whole,
  // and a name's cost stays bounded whatever a caller hands in.
  constexpr size_t kLongestName = 255;
  size_t first = path.find(u'_', NameStart(path));
  while (first != std::u16string::npos && path.size() - first > kLongestName + 1)
    first = path.find(u'_', first + 1);
  if (first == std::u16string::npos) return false;
  if (ignoreCase) LowerW(extension);
  const std::string ext = WideToAnsi(extension);
  int bookCount = 0;
  const ColourBookEntry* book = ColourBook(&bookCount);

  for (size_t u = first; u < path.size(); ++u) {
    if (path[u] != u'_') continue;
    std::u16string t = path.substr(u + 1, kLongestName);
    if (ignoreCase) LowerW(t);
    bool numbered = false;
    int found = 0;
    size_t nameLength = 0;
    if (t.size() >= extension.size() + 6 && ReadNumbered(t, &nameLength, &found) &&
        t.size() == nameLength + 5 + extension.size()) {
      t = t.substr(0, nameLength) + extension;
      numbered = true;
    }
    const std::string text = WideToAnsi(t);

    // The candidates are prefix + name, compared in place (no text is made
    // for the hundreds of them a name is tried against).
    for (const SetPaletteColour& entry : palette) {
      for (int p = 0; p < 8; ++p) {
        const std::string_view prefix = kPrefixes[p];
        const size_t length = prefix.size() + entry.name.size();
        if (text.size() != length + ext.size() || !HoldsAt(text, 0, prefix, ignoreCase) ||
            !HoldsAt(text, prefix.size(), entry.name, ignoreCase) ||
            text.compare(length, std::string::npos, ext) != 0 || text[length] != '.') {
          continue;
        }
        std::memset(out, 0, sizeof(*out));
        SafeStrCopy(out->colourName, entry.name.c_str(), sizeof(out->colourName), false);
        out->ink[0] = float(entry.c);
        out->ink[1] = float(entry.m);
        out->ink[2] = float(entry.y);
        out->ink[3] = float(entry.k);
        out->opaque = entry.o;
        out->kindFlags = 1 + 2 * entry.s + (p == 0 ? 4 * (entry.t + 1) : p < kPrefixD ? 8 : 12);
        FillCommon(out, path, u);
        if (numbered && number != nullptr) *number = found;
        *tail = u;
        return true;
      }
    }
    for (int b = 0; b < bookCount; ++b) {
      for (int p = 0; p < 8; ++p) {
        // Compared in lower case as the text is, so that spellings such as
        // "Pantone 116" and "116 2X" are found in case-blind searches too.
        const std::string_view prefix = kPrefixes[p];
        const size_t length = prefix.size() + std::strlen(book[b].name);
        if (text.size() <= length || text[length] != '.' || !HoldsAt(text, 0, prefix, ignoreCase) ||
            !HoldsAt(text, prefix.size(), book[b].name, ignoreCase)) {
          continue;
        }
        const std::string name = std::string(prefix) + book[b].name;
        std::memset(out, 0, sizeof(*out));
        SafeStrCopy(out->colourName, p == kPrefixD ? book[b].name : name.c_str(),
                    sizeof(out->colourName), false);
        out->ink[0] = float(book[b].c / 100.0);
        out->ink[1] = float(book[b].m / 100.0);
        out->ink[2] = float(book[b].y / 100.0);
        out->ink[3] = float(book[b].k / 100.0);
        out->opaque = 0;
        out->kindFlags = p == 0 ? 4 * book[b].kind + 5 : p < kPrefixD ? 9 : 13;
        FillCommon(out, path, u);
        if (numbered && number != nullptr) *number = found;
        *tail = u;
        return true;
      }
    }
  }
  return false;
}

int ProcessRank(const SeparationInfo* record) {
  static const char* const kProcess[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int i = 0; i < 4; ++i) {
    if (platform::EqualsNoCase(record->colourName, kProcess[i])) return i;
  }
  return 4;
}

}  // namespace

void SetSeparationPaletteSource(SetPaletteSource source) {
  g_PaletteSource.store(source);
  g_SourceChanges.fetch_add(1);
}

SetPalette ReadSeparationPalette() {
  SetPalette palette;
  SetPaletteSource source = g_PaletteSource.load();
  if (source != nullptr) {
    palette.generation = kSourceGeneration | g_SourceChanges.load();
    palette.colours = source();
  } else {
    palette.colours = ProcessPalette(&palette.generation);
  }
  t_PaletteReads.count += 1;
  t_PaletteReads.generation = palette.generation;
  return palette;
}

std::vector<SetPaletteColour> SeparationPalette() { return ReadSeparationPalette().colours; }

uint64_t SeparationPaletteGeneration() {
  return g_PaletteSource.load() != nullptr ? kSourceGeneration | g_SourceChanges.load()
                                           : colorPaletteGeneration();
}

PaletteReads ThreadPaletteReads() { return t_PaletteReads; }

bool colourFromFileName(const char16_t* path, SeparationInfo* out, int* number, bool ignoreCase,
                        const char16_t* extension) {
  if (path == nullptr || out == nullptr) return false;
  size_t tail = 0;
  if (std::u16string_view(path).find(u'_') == std::u16string_view::npos) return false;
  return ColourFromName(path, out, number, ignoreCase, extension != nullptr ? extension : u"",
                        &tail, SeparationPalette());
}

SeparationSet::SeparationSet(const char16_t* ext) : extension(ext != nullptr ? ext : u"") {}

SeparationSet::~SeparationSet() {
  for (SeparationInfo*& record : records) {
    delete record;
    record = nullptr;
  }
}

bool SeparationSet::Collect(const char16_t* pathText, bool searchFolder, bool ignoreCase,
                            bool monoFallback) {
  const std::u16string path = pathText != nullptr ? pathText : u"";
  if (records[0] == nullptr) {
    records[0] = new (std::nothrow) SeparationInfo{};
    if (records[0] == nullptr) return false;
  }
  count = 0;
  current = 0;
  int firstNumber = 0;
  size_t firstTail = 0;
  // A name without an underscore names no colour whatever the palette holds.
  const bool mayName = path.find(u'_', NameStart(path)) != std::u16string::npos;
  const SetPalette palette = mayName ? ReadSeparationPalette() : SetPalette{};
  if (!mayName || !ColourFromName(path, records[0], &firstNumber, ignoreCase, extension, &firstTail,
                                  palette.colours)) {
    if (monoFallback) {
      SeparationInfo* mono = records[0];
      std::memset(mono, 0, sizeof(*mono));
      SafeStrCopy(mono->colourName, "Mono", sizeof(mono->colourName), false);
      mono->ink[3] = 1.0f;
      WideToCodePage(mono->plateFile, path.c_str(), sizeof(mono->plateFile), CP_UTF8, false);
      paths[0] = path;
      count = 1;
      current = 1;
    }
    return true;
  }
  paths[0] = path;
  count = 1;
  current = 1;
  if (!searchFolder) return true;

  const size_t nameStart = NameStart(path);
  const std::u16string ownName = path.substr(nameStart);
  const size_t ownBase = firstTail - nameStart;
  const std::u16string folder = path.substr(0, nameStart);
  // The base name and the extension are matched as written (case aside):
  // a wildcard character in them is no wildcard.
  const std::string pattern =
      WideToAnsi(folder) + platform::EscapeWildcards(WideToAnsi(path.substr(nameStart, ownBase))) +
      "*" + platform::EscapeWildcards(WideToAnsi(extension));

  // The members: the names beside the plate whose colour the palette or
  // the colour book knows, with the plate's base name and "_c" number.
  // Only they make the family: a listing is recorded by what its filter
  // keeps, so other names that match the pattern (a file being copied in,
  // another revision) come and go without changing it. The filter's key
  // names everything the filter depends on, the palette's generation
  // included.
  auto colours = std::make_shared<const std::vector<SetPaletteColour>>(palette.colours);
  const std::u16string ext = extension;
  platform::NameFilter members;
  members.key = "family " + std::to_string(ownBase) + " " + std::to_string(firstNumber) +
                (ignoreCase ? " i " : " c ") + WideToAnsi(ext) + " " +
                std::to_string(palette.generation);
  members.keep = [folder, ownBase, firstNumber, ignoreCase, ext, colours](const std::string& name) {
    SeparationInfo record{};
    int otherNumber = 0;
    size_t otherTail = 0;
    const std::u16string other = folder + AnsiToWide(name);
    return ColourFromName(other, &record, &otherNumber, ignoreCase, ext, &otherTail, *colours) &&
           otherTail - folder.size() == ownBase && otherNumber == firstNumber;
  };

  // Listed through the request, so that which members stand is part of its
  // one moment. Entries of every kind are members: one that is no regular
  // file (a folder, a FIFO) is left out, with a word, where the set's files
  // are opened, as a DCS plate file in that state is. Sorted so that the
  // set never depends on the listing order.
  std::vector<std::u16string> names;
  for (const std::string& found : platform::ListNames(pattern.c_str(), members).names)
    names.push_back(AnsiToWide(found));
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    int order = CompareNoCase(WideToAnsi(a), WideToAnsi(b));
    return order != 0 ? order < 0 : a < b;
  });
  // At most kMaxSetSeparations members, the first ones in that order,
  // whichever of them is named: a plate past them opens alone.
  if (names.size() > size_t(kMaxSetSeparations)) {
    const std::string text = pattern;
    if (platform::FirstNote(("family " + text).c_str())) {
      LogPrintf(g_Log,
                "Separation family %s has %zu members: the first %d by name are read, the "
                "others are left out (from %s on)",
                text.c_str(), names.size(), kMaxSetSeparations,
                WideToAnsi(names[size_t(kMaxSetSeparations)]).c_str());
    }
    const bool ownKept = std::find(names.begin(), names.begin() + kMaxSetSeparations, ownName) !=
                         names.begin() + kMaxSetSeparations;
    if (!ownKept) return true;
    names.resize(size_t(kMaxSetSeparations));
  }

  for (const std::u16string& name : names) {
    if (name == ownName) continue;
    if (records[count] == nullptr) {
      records[count] = new (std::nothrow) SeparationInfo{};
      if (records[count] == nullptr) return false;
    }
    int otherNumber = 0;
    size_t otherTail = 0;
    std::u16string other = folder + name;
    if (!ColourFromName(other, records[count], &otherNumber, ignoreCase, extension, &otherTail,
                        palette.colours)) {
      continue;
    }
    if (otherTail - nameStart == ownBase && otherNumber == firstNumber) paths[count++] = other;
    if (count >= kMaxSetSeparations) break;
  }

  if (count > 1) {
    number = firstNumber;
    SeparationInfo* own = records[0];
    // The records sorted with their paths.
    std::vector<std::pair<SeparationInfo*, std::u16string>> sorted;
    for (int i = 0; i < count; ++i) sorted.emplace_back(records[i], std::move(paths[i]));
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
      const SeparationInfo* a = x.first;
      const SeparationInfo* b = y.first;
      int ra = ProcessRank(a), rb = ProcessRank(b);
      if (ra != rb) return ra < rb;
      if (ra < 4) return false;
      return CompareNoCase(a->colourName, b->colourName) < 0;
    });
    for (int i = 0; i < count; ++i) {
      records[i] = sorted[size_t(i)].first;
      paths[i] = std::move(sorted[size_t(i)].second);
      if (records[i] == own) current = i + 1;
    }
  }
  return true;
}

const char16_t* CmykFileSet::SpellingOf(int colour, int spelling) {
  if (colour < 0 || colour > 3 || spelling < 0 || spelling > 6) return u"";
  return kSpellings[colour][spelling];
}

bool CmykFileSet::Find() {
  const size_t nameStart = NameStart(path_);
  for (int s = 0; s < 7; ++s) {
    for (int c = 0; c < 4; ++c) {
      const std::u16string spelling = kSpellings[c][s];
      for (size_t at = path_.find(spelling, nameStart + 1); at != std::u16string::npos;
           at = path_.find(spelling, at + 1)) {
        if (path_.size() - at >= 128) continue;
        bool all = true;
        for (int o = 0; o < 4 && all; ++o) {
          if (o == c) continue;
          std::u16string other =
              path_.substr(0, at) + kSpellings[o][s] + path_.substr(at + spelling.size());
          // Looked at through the request, so that which members stand
          // is part of its one moment.
          all = platform::LookAtName(WideToAnsi(other).c_str()).identity.known;
        }
        if (all) {
          colour_ = c;
          spelling_ = s;
          position_ = int(at);
          return true;
        }
      }
    }
  }
  return false;
}

std::u16string CmykFileSet::PlatePath(int colour) const {
  if (colour_ < 0) return path_;
  size_t ownLength = WideLength(kSpellings[colour_][spelling_]);
  return path_.substr(0, size_t(position_)) + SpellingOf(colour, spelling_) +
         path_.substr(size_t(position_) + ownLength);
}
