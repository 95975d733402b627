// Decoding tables of the QZF scan decoder: the table text (file or built-in),
// its parse, the tables built from it, and the 96 generation's fixed tables.
//
// The tables are built once per process and published through an atomic
// pointer; the loader itself runs under a mutex, so concurrent first users
// build them exactly once and every later caller only reads them.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pressjob/codec/qzf_decoder.h"

namespace {

#include "pressjob/codec/qzf_builtin_tables.inc"

// Guards g_error as well as loading and freeing, so readers of the error text take it too.
std::mutex g_loadMutex;  // guards loading, freeing and g_error
// Stays null until a load succeeds. The release store in loadLocked pairs with the acquire loads,
// so a reader that sees a non-null pointer also sees fully built tables.
std::atomic<const QzfTables*> g_tables{nullptr};
std::string g_error;  // text of the last load failure

// ---------------------------------------------------------------------------
// Table text parse

struct Row {
  int line = 0;  // line number in the text, for messages
  std::vector<std::string> tokens;
};

// present is set as soon as the header line is seen, even when no rows follow; build needs every
// section present.
struct Section {
  bool present = false;
  std::vector<Row> rows;
};

enum SectionId {
  kGrey,
  kLevels,
  kPairs,
  kCommon800,
  kPairs400,
  kCommon600,
  kCodebook1200,
  kSectionCount
};
// Indexed by SectionId; split matches normalised header lines against these exact strings.
constexpr const char* kSectionNames[kSectionCount] = {
    "[CT_TO_128_GREY_LEVEL]", "[CT_EDGE_CODE_LEVELS]",           "[CT_EDGE_CODE_TABLE]",
    "[800_DPI_COMMON_EDGE]",  "[400_DPI_BWTCT_EDGE_CODE_TABLE]", "[600_DPI_COMMON_EDGE]",
    "[BWT_1200DPI_9_TO_6]"};

// '\n' is not listed because split has already cut the text at '\n'; '\r' is listed so CRLF lines
// trim cleanly.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Normalises one line: comment removed, white space trimmed and collapsed,
// removed altogether from a '[' on, letters in capitals. Empty for comments.
std::string normalise(std::string_view line) {
  // Example: "  3  0x1a   tr " becomes "3 0X1A TR". Capital 'X' and capital hex digits are what
  // parseNumber expects.
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return {};
  // A '#' anywhere cuts off the rest of the line, even inside brackets.
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::string out;
  // The blank is emitted only before the next non-blank character, so runs collapse to one space
  // and trailing blanks vanish.
  bool pendingBlank = false;
  bool inBracket = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    // inBracket is never reset, so every blank from the '[' onwards is dropped: "[
    // 800_dpi_common_edge ]" matches its section name.
    if (c == '[') inBracket = true;
    if (isBlank(c)) {
      if (!inBracket) pendingBlank = true;
      continue;
    }
    if (pendingBlank && !out.empty()) out += ' ';
    pendingBlank = false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

// Reads a C integer literal (decimal, 0x hexadecimal, leading-0 octal) that
// makes up the whole token; no sign. Independent of the process locale.
bool parseNumber(const std::string& t, long& value) {
  if (t.empty()) return false;
  int base = 10;
  size_t i = 0;
  // "0X" needs at least one digit after it; "0X" alone falls to the octal branch and fails on 'X'.
  // "0" alone is decimal 0, and "017" is octal 15.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'X') {
    base = 16;
    i = 2;
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    i = 1;
  }
  long v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Rejects '8' in octal and 'A'..'F' in decimal or octal, e.g. "09" fails.
    if (d >= base) return false;
    v = v * base + d;
    // The cap keeps v*base from overflowing long; larger literals are refused whatever range the
    // caller asks for.
    if (v > 0xFFFFFF) return false;  // far beyond any table value
  }
  value = v;
  return true;
}

// Builds in two stages: split sorts normalised rows into sections, then one builder per section
// fills QzfTables.
class TableBuilder {
 public:
  explicit TableBuilder(QzfTables& t) : t_(t) {}

  // Returns 0 or QZF_TABLES_MALFORMED with error_ set.
  int build(const char* text, size_t length, const char* source) {
    source_ = source;
    if (int rc = split(text, length)) return rc;
    for (int s = 0; s < kSectionCount; ++s) {
      if (!sections_[s].present)
        return fail(0, std::string("section ") + kSectionNames[s] + " is missing");
    }
    // The order matters: buildPairs and buildPairs400 read t_.levels and the row indices that
    // buildLevels sets.
    if (int rc = buildGrey()) return rc;
    if (int rc = buildLevels()) return rc;
    if (int rc = buildPairs()) return rc;
    if (int rc = buildCommon800()) return rc;
    if (int rc = buildPairs400()) return rc;
    if (int rc = buildCommon600()) return rc;
    if (int rc = buildCodebook1200()) return rc;
    return 0;
  }

  const std::string& error() const { return error_; }

 private:
  int fail(int line, const std::string& what) {
    error_ = std::string(source_) + (line > 0 ? ", line " + std::to_string(line) : std::string()) +
             ": " + what;
    return QZF_TABLES_MALFORMED;
  }

  int split(const char* text, size_t length) {
    // current is a section index or one of these two markers.
    int current = -1;  // -1 before any section, -2 in an unknown section
    int lineNo = 0;
    size_t pos = 0;
    while (pos < length) {
      size_t end = pos;
      while (end < length && text[end] != '\n') ++end;
      ++lineNo;
      const std::string line = normalise(std::string_view(text + pos, end - pos));
      // A last line without '\n' ends at length; pos may then pass length, which ends the loop.
      pos = end + 1;
      if (line.empty()) continue;
      // Every line beginning with '[' is a header. A known section named twice collects rows from
      // both places.
      if (line[0] == '[') {
        current = -2;
        for (int s = 0; s < kSectionCount; ++s) {
          if (line == kSectionNames[s]) current = s;
        }
        if (current >= 0) sections_[current].present = true;
        continue;
      }
      if (current == -1) return fail(lineNo, "row before the first section");
      if (current == -2) continue;  // rows of sections the decoder does not use
      Row row;
      row.line = lineNo;
      // Splitting on single spaces is enough because normalise has already collapsed blanks.
      size_t i = 0;
      while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        row.tokens.emplace_back(line.substr(i, j - i));
        i = j + 1;
      }
      sections_[current].rows.push_back(std::move(row));
    }
    return 0;
  }

  // Reads token k of a row as a number in [lo, hi].
  bool number(const Row& r, size_t k, long lo, long hi, long& v) {
    return k < r.tokens.size() && parseNumber(r.tokens[k], v) && v >= lo && v <= hi;
  }

  // Rebuilds the row from its tokens, so the message shows the normalised text, not the raw line.
  int badRow(const Row& r, SectionId s) {
    std::string text;
    for (const auto& t : r.tokens) text += (text.empty() ? "" : " ") + t;
    return fail(r.line, std::string("malformed row \"") + text + "\" in " + kSectionNames[s]);
  }

  // Accepts "n TR", "n S400", "n S600", or "n v1 [v2 [v3]]". In the last form the grey value is
  // the largest v: "5 10 40 30" gives grey[5] = 40. A repeated code keeps its last row.
  int buildGrey() {
    bool listed[128] = {};
    int maxValue[128] = {};
    std::vector<int> special, tr;
    for (const Row& r : sections_[kGrey].rows) {
      long n;
      if (!number(r, 0, 0, 127, n) || r.tokens.size() < 2 || r.tokens.size() > 4)
        return badRow(r, kGrey);
      if (r.tokens.size() == 2 &&
          (r.tokens[1] == "TR" || r.tokens[1] == "S400" || r.tokens[1] == "S600")) {
        (r.tokens[1] == "TR" ? tr : special).push_back(static_cast<int>(n));
        continue;
      }
      int m = 0;
      for (size_t k = 1; k < r.tokens.size(); ++k) {
        long v;
        if (!number(r, k, 0, 255, v)) return badRow(r, kGrey);
        if (v > m) m = static_cast<int>(v);
      }
      listed[n] = true;
      maxValue[n] = m;
    }
    // Codes without a value row get 255.
    for (int c = 0; c < 128; ++c) t_.grey[c] = listed[c] ? static_cast<uint8_t>(maxValue[c]) : 255;
    // The overrides apply in order: special codes to 255, then code 0 to 1, then TR codes to 0. A
    // TR row for code 0 therefore wins and leaves grey[0] = 0.
    for (int c : special) t_.grey[c] = 255;
    t_.grey[0] = 1;
    for (int c : tr) t_.grey[c] = 0;
    return 0;
  }

  // Accepts "n TR" or "n first last trans [extra]" with first <= last and first <= trans <= last;
  // n is 0..12.
  int buildLevels() {
    bool seen[13] = {};
    int first[13] = {};
    int trans[13] = {};
    trRow_ = -1;
    for (const Row& r : sections_[kLevels].rows) {
      long n;
      if (!number(r, 0, 0, 12, n)) return badRow(r, kLevels);
      if (r.tokens.size() == 2 && r.tokens[1] == "TR") {
        // Only the first TR row becomes trRow_; later TR rows still get level 0 through trans.
        if (trRow_ < 0) trRow_ = static_cast<int>(n);
        seen[n] = true;
        first[n] = -1;
        trans[n] = 0;
        continue;
      }
      long f, l, tr, extra;
      if (r.tokens.size() < 4 || r.tokens.size() > 5 || !number(r, 1, 0, 255, f) ||
          !number(r, 2, f, 255, l) || !number(r, 3, f, l, tr) ||
          (r.tokens.size() == 5 && !number(r, 4, 0, 0xFFFFFF, extra))) {
        return badRow(r, kLevels);
      }
      seen[n] = true;
      first[n] = static_cast<int>(f);
      trans[n] = static_cast<int>(tr);
    }
    firstZeroRow_ = -1;
    topRow_ = -1;
    // firstZeroRow_ is the lowest row whose first value is 0 (TR rows hold -1, so never one of
    // them); topRow_ is the highest row seen.
    for (int n = 0; n < 13; ++n) {
      if (!seen[n]) continue;
      if (firstZeroRow_ < 0 && first[n] == 0) firstZeroRow_ = n;
      topRow_ = n;
    }
    // When the highest row is the TR row, the top moves one row down, whether or not that row was
    // listed. Example: rows 0..12 with 12 as TR give topRow_ 11.
    if (topRow_ >= 0 && topRow_ == trRow_) topRow_ = topRow_ - 1;
    for (int n = 0; n < 13; ++n) t_.levels[n] = static_cast<uint8_t>(trans[n]);
    if (firstZeroRow_ >= 0) t_.levels[firstZeroRow_] = 0;
    if (trRow_ >= 0) t_.levels[trRow_] = 0;
    if (topRow_ >= 0) t_.levels[topRow_] = 255;
    // These assignments come last, so they override the others. Example: with topRow_ 1, levels[1]
    // ends as 0, not 255.
    t_.levels[0] = 1;
    t_.levels[1] = 0;
    return 0;
  }

  // Rows are "n lo hi" with n in 0..77 and lo < hi. Pairs that are not listed keep the 0 of the
  // value-initialised tables.
  int buildPairs() {
    t_.specialPair = -1;
    for (const Row& r : sections_[kPairs].rows) {
      long n, lo, hi;
      if (r.tokens.size() != 3 || !number(r, 0, 0, 13 * 12 / 2 - 1, n) ||
          !number(r, 1, 0, 12, lo) || !number(r, 2, lo + 1, 12, hi)) {
        return badRow(r, kPairs);
      }
      // When the higher row is the TR row, low and high swap, so pairLow takes the TR level 0.
      if (hi == trRow_) {
        t_.pairLow[n] = t_.levels[hi];
        t_.pairHigh[n] = t_.levels[lo];
      } else {
        t_.pairLow[n] = t_.levels[lo];
        t_.pairHigh[n] = t_.levels[hi];
      }
      // Only the first matching pair becomes specialPair; it stays -1 when either row index is -1.
      if (lo == firstZeroRow_ && hi == topRow_ && t_.specialPair < 0)
        t_.specialPair = static_cast<int>(n);
    }
    return 0;
  }

  int buildCommon800() {
    for (const Row& r : sections_[kCommon800].rows) {
      long n, v;
      if (r.tokens.size() != 2 || !number(r, 0, 0, 31, n) || !number(r, 1, 0, 0xFFFF, v)) {
        return badRow(r, kCommon800);
      }
      t_.common800[n] = static_cast<uint16_t>(v);
    }
    // Derives the 2x2 form. Each byte holds two 4-bit rows: 0xCC masks both rows' left two columns
    // and 0x33 their right two. Example: 0xCC33 gives form 2 after the high byte, then (2<<2)|1 =
    // 9. 0x8000 breaks a block and gives 0xF. Unlisted entries (0) give form 0.
    for (int n = 0; n < 32; ++n) {
      const unsigned v = t_.common800[n];
      uint8_t form = 0;
      bool blocks = true;
      for (int half = 0; half < 2; ++half) {  // half 0: rows 0-1 (high byte), 1: rows 2-3
        const unsigned b = (v >> (half ? 0 : 8)) & 0xFF;
        const unsigned left = b & 0xCC, right = b & 0x33;
        if ((left != 0 && left != 0xCC) || (right != 0 && right != 0x33)) blocks = false;
        form = static_cast<uint8_t>((form << 2) | (left ? 2 : 0) | (right ? 1 : 0));
      }
      t_.common400[n] = blocks ? form : 0xF;
    }
    return 0;
  }

  int buildPairs400() {
    for (const Row& r : sections_[kPairs400].rows) {
      long n, l1, l2;
      if (r.tokens.size() != 3 || !number(r, 0, 0, 15, n) || !number(r, 1, 0, 12, l1) ||
          !number(r, 2, 0, 12, l2)) {
        return badRow(r, kPairs400);
      }
      // A row is accepted only as firstZeroRow_ over trRow_ or as topRow_ over any row up to
      // topRow_. A -1 index never matches, because l1 and l2 are at least 0.
      const bool edgeRow = l1 == firstZeroRow_ && l2 == trRow_;
      const bool topRow = l1 == topRow_ && l2 <= topRow_;
      if (!edgeRow && !topRow) return badRow(r, kPairs400);
      t_.pair400Low[n] = t_.levels[l2];
      t_.pair400High[n] = t_.levels[l1];
    }
    return 0;
  }

  int buildCommon600() {
    for (const Row& r : sections_[kCommon600].rows) {
      long n, v;
      // 0777 is 511, the largest 9-bit value.
      if (r.tokens.size() != 2 || !number(r, 0, 0, 15, n) || !number(r, 1, 0, 0777, v)) {
        return badRow(r, kCommon600);
      }
      t_.common600[n] = static_cast<uint16_t>(v);
    }
    return 0;
  }

  // Rows are "nine six". The first row naming a 6-bit code wins, and codes without a row stay -1.
  // A 513th row fails at its own line.
  int buildCodebook1200() {
    for (int c = 0; c < 64; ++c) t_.codebook1200[c] = -1;
    const auto& rows = sections_[kCodebook1200].rows;
    if (rows.size() > 512)
      return fail(rows[512].line, "more than 512 rows in [BWT_1200DPI_9_TO_6]");
    for (const Row& r : rows) {
      long nine, six;
      if (r.tokens.size() != 2 || !number(r, 0, 0, 511, nine) || !number(r, 1, 0, 63, six)) {
        return badRow(r, kCodebook1200);
      }
      if (t_.codebook1200[six] < 0) t_.codebook1200[six] = static_cast<int16_t>(nine);
    }
    return 0;
  }

  // Refers to the tables that loadLocked's unique_ptr owns during the build.
  QzfTables& t_;
  const char* source_ = "";
  std::string error_;
  std::array<Section, kSectionCount> sections_;
  // Set by buildLevels and read by buildPairs and buildPairs400; -1 when there is no such row.
  int trRow_ = -1;
  int firstZeroRow_ = -1;
  int topRow_ = -1;
};

// The 96 generation's fixed tables.
void build96(QzfTables& t) {
  // The mapping is piecewise: 0 to 1, 1 to 2, 2..44 unchanged, 45..82 as 46, 48, ... 120, and
  // 83..127 as 123, 126, ... 255.
  for (int c = 0; c < 128; ++c) {
    int v;
    if (c == 0)
      v = 1;
    else if (c == 1)
      v = 2;
    else if (c <= 44)
      v = c;
    else if (c <= 82)
      v = 46 + 2 * (c - 45);
    else
      v = 123 + 3 * (c - 83);
    t.grey96[c] = static_cast<uint8_t>(v);
  }
  uint8_t level[16];
  // Gives levels 1, 18, ... 239 for 0..14, with 15 pinned to 255.
  for (int i = 0; i < 15; ++i) level[i] = static_cast<uint8_t>(17 * i + 1);
  level[15] = 255;
  int k = 0;
  // Fills all 120 pairs with high > low, both descending: k = 0 is (15,14) and k = 119 is (1,0).
  for (int high = 15; high >= 1; --high) {
    for (int low = high - 1; low >= 0; --low) {
      t.pair96High[k] = level[high];
      t.pair96Low[k] = level[low];
      ++k;
    }
  }
}

// Reads the table file when it exists. Returns 0 with `found` false when it
// does not, else 0 / 2 / 5 with the text in `text`.
int readTableFile(bool& found, std::string& text) {
  found = false;
  struct stat st;
  if (::stat(kQzfTableFileName, &st) != 0) {
    // An absent file, or a path component that is not a folder, means using the built-in text; any
    // other stat failure stops the load.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    g_error = std::string(kQzfTableFileName) + ": cannot be measured";
    return QZF_TABLES_IO;
  }
  found = true;
  if (!S_ISREG(st.st_mode)) {
    g_error = std::string(kQzfTableFileName) + ": not a regular file";
    return QZF_TABLES_IO;
  }
  // Being too long is reported as QZF_TABLES_NO_MEMORY, matching the header's code list.
  if (st.st_size > kQzfMaxTableFileBytes) {
    g_error = std::string(kQzfTableFileName) + ": longer than " +
              std::to_string(kQzfMaxTableFileBytes) + " bytes";
    return QZF_TABLES_NO_MEMORY;
  }
  FILE* f = std::fopen(kQzfTableFileName, "r");
  if (!f) {
    g_error = std::string(kQzfTableFileName) + ": cannot be read";
    return QZF_TABLES_IO;
  }
  // Read one byte more than allowed, so a file that grew after stat is refused too.
  text.resize(static_cast<size_t>(kQzfMaxTableFileBytes) + 1);
  const size_t n = std::fread(text.data(), 1, text.size(), f);
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    g_error = std::string(kQzfTableFileName) + ": cannot be read";
    return QZF_TABLES_IO;
  }
  // n can pass the limit only when the file grew after stat, since fread was allowed one extra
  // byte.
  if (n > static_cast<size_t>(kQzfMaxTableFileBytes)) {
    g_error = std::string(kQzfTableFileName) + ": longer than " +
              std::to_string(kQzfMaxTableFileBytes) + " bytes";
    return QZF_TABLES_NO_MEMORY;
  }
  text.resize(n);
  return 0;
}

// The caller holds g_loadMutex. The tables are published only after every build step succeeds; on
// any failure the unique_ptr frees them and g_tables stays null.
int loadLocked() {
  // Cleared first, so a successful load leaves the error text empty.
  g_error.clear();
  std::unique_ptr<QzfTables> tables(new (std::nothrow) QzfTables{});
  if (!tables) {
    g_error = "no memory for the decoding tables";
    return QZF_TABLES_NO_MEMORY;
  }
  bool found = false;
  std::string fileText;
  // A broken table file stops the load; it does not fall back to the built-in text.
  if (int rc = readTableFile(found, fileText)) return rc;
  TableBuilder builder(*tables);
  const int rc =
      found ? builder.build(fileText.data(), fileText.size(), kQzfTableFileName)
            : builder.build(kBuiltinTableText, sizeof kBuiltinTableText - 1, "built-in tables");
  if (rc != 0) {
    g_error = builder.error();
    return rc;
  }
  build96(*tables);
  g_tables.store(tables.release(), std::memory_order_release);
  return 0;
}

}  // namespace

// The lock-free check serves every call after a successful load. The second check under the lock
// covers a thread that finished loading while this one waited. A failed load leaves g_tables null,
// so the next call tries again.
int qzfInLoadTables(void) {
  if (g_tables.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(g_loadMutex);
  if (g_tables.load(std::memory_order_relaxed)) return 0;
  try {
    return loadLocked();
  } catch (const std::bad_alloc&) {
    g_error = "no memory for the decoding tables";
    return QZF_TABLES_NO_MEMORY;
  }
}

void qzfInFreeTables(void) {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  // exchange makes a second free delete null, which does nothing. The next qzfInLoadTables
  // rebuilds the tables; g_error is left as it was.
  delete g_tables.exchange(nullptr, std::memory_order_acq_rel);
}

const char* qzfInTablesError(void) {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  // The text stays valid until the next load or free from another call.
  static thread_local std::string copy;
  copy = g_error;
  return copy.c_str();
}

// The acquire load means a non-null result points to complete tables.
const QzfTables* qzfInGetTables(void) { return g_tables.load(std::memory_order_acquire); }

const char* qzfInBuiltinTableText(void) { return kBuiltinTableText; }
