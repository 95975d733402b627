// OpenReadEPS, second half: skipped sections, the procedure followed by the
// image data, the decoding filters and CCITT parameters, the data start and
// size, the colour table, the tile table and the closing summary.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "foundation/diag_log.h"
#include "imagefiles/codecs/file_routines.h"
#include "imagefiles/eps/eps_internal.h"
#include "platform/byte_order.h"

using namespace epsdetail;

namespace {

// Tries each sscanf format in turn and returns true at the first one that fills both the name and
// the count. If every format fails it returns false, and name may still hold what a failed attempt
// wrote. The parenthesised forms come first. With "%255s", a name such as "(My Profile) 3144"
// would stop at "(My", and %d would then fail on "Profile".
bool ReadCount(const char* text, const char* const* formats, int n, char* name, int* count) {
  for (int i = 0; i < n; ++i) {
    int got = std::sscanf(text, formats[i], name, count);
    if (got == 2) return true;
  }
  return false;
}

// Skips a section announced by keyword up to endKeyword: by its byte count
// when one is given, else by searching forward. 1 done (or no section),
// 0 failure.
int SkipSection(OpenContext& c, const char* keyword, const char* endKeyword, bool hasCount,
                int count, const char* valueEnd) {
  // With a count, the end keyword has to appear in the window that starts count bytes past the
  // value's end. Without one, windows are read forward until the keyword turns up or the file runs
  // out.
  int64_t pos;
  if (hasCount) {
    // A negative count, or one that reaches past the end of the file, is refused before anything
    // is read.
    if (count < 0 || c.FilePos(valueEnd) + count > c.fileSize) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", endKeyword, c.path);
      return 0;
    }
    pos = c.FilePos(valueEnd) + count;
    c.ReadWindow(pos);
    if (!c.Find(endKeyword)) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", endKeyword, c.path);
      return 0;
    }
    return 1;
  }
  pos = c.FilePos(valueEnd);
  (void)keyword;
  for (;;) {
    // got is the number of bytes read. A window shorter than kEPSWindowSize means the end of the
    // file is inside it.
    int got = c.ReadWindow(pos, true);
    if (const char* end = c.Find(endKeyword)) {
      // The window is read again starting at the end keyword, so later searches begin past the
      // skipped section.
      c.ReadWindow(c.FilePos(end));
      return 1;
    }
    // A short window without the keyword means the file ended before the section was closed.
    if (got < kEPSWindowSize) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", endKeyword, c.path);
      return 0;
    }
    pos += 16284;
  }
}

// An index outside the table gives "UNKNOWN", so a stray enum value never reads past the array.
// For example, Names(9, kComp, 8) returns "UNKNOWN".
const char* Names(int v, const char* const* names, int count) {
  return v >= 0 && v < count ? names[v] : "UNKNOWN";
}

}  // namespace

// Reads the tile offset table into eps->tileTable in one of two layouts. Creo files give decimal
// offsets, each after a '%', starting at *position. Other tiled files hold hex-encoded
// little-endian 32-bit offsets after a keyword, searched backwards from the end of the image data.
// On success the old table is freed, entries+1 slots are stored with a closing offset last,
// *position is updated and 1 is returned; every failure is logged and returns 0.
int EPSReadTileTable(EPSReader* eps, platform::FileHandle file, const char* path,
                     int32_t* position) {
  if (!eps || !path || !position) return 0;
  // The size is taken from openName when it is set, else from path. Creo offsets are checked
  // against it.
  uint32_t fileSize = FileSize(eps->openName ? eps->openName : path);
  // The buffer is one byte longer than a read, so the text always ends in a NUL for the C string
  // calls.
  std::vector<char> win(kEPSWindowSize + 1, 0);
  // Returns the number of bytes read, or -1 when the seek fails. The buffer is zeroed first, so a
  // short read is followed only by NULs.
  auto readAt = [&](int64_t pos, bool nulBlank) -> int {
    std::fill(win.begin(), win.end(), 0);
    if (platform::SeekFile(file, pos, 0) < 0) return -1;
    int64_t got = platform::ReadFile(file, win.data(), kEPSWindowSize);
    if (got < 0) got = 0;
    // String searches see at most kEPSWindowSize-1 bytes: a full read gives up its last byte to
    // the terminator.
    win[std::min<int64_t>(got, kEPSWindowSize - 1)] = 0;
    win[kEPSWindowSize - 1] = 0;
    // With nulBlank set, NUL bytes in the data become spaces, so strstr is not cut off by binary
    // bytes.
    if (nulBlank) {
      for (int64_t i = 0; i < std::min<int64_t>(got, kEPSWindowSize - 1); ++i) {
        if (win[static_cast<size_t>(i)] == 0) win[static_cast<size_t>(i)] = ' ';
      }
    }
    return static_cast<int>(got);
  };
  bool creo = eps->producer == kEPSCreo || eps->producer == kEPSCreoScanner;
  int64_t entries;
  if (creo) {
    // One entry per tile per separation. For example, 4 columns, 3 rows and 4 separations give 48
    // entries; with no separations it is 12.
    entries =
        static_cast<int64_t>(eps->tileColumns) * eps->tileRows * std::max<int>(eps->sepCount, 1);
  } else {
    entries = -1;
  }
  if (creo) {
    // Zero entries means the header gave no tile grid. The 1<<22 cap keeps the allocation bounded.
    if (entries < 1 || entries > (1 << 22)) {
      ErrorLog("OpenReadEPS: unable to read tile table entry %d in %s\n", 0, path);
      return 0;
    }
    int64_t pos = *position;
    int got = readAt(pos, false);
    if (got < 0) {
      ErrorLog("OpenReadEPS: unable to seek EPS tile table in %s (%ld)\n", path,
               static_cast<long>(pos));
      return 0;
    }
    auto* table =
        static_cast<int32_t*>(std::calloc(static_cast<size_t>(entries + 1), sizeof(int32_t)));
    if (!table) {
      ErrorLog("OpenReadEPS: warning: buffer allocation error (tile table)\n");
      return 0;
    }
    // Past the keyword's own line.
    const char* p = std::strpbrk(win.data(), "\r\n");
    // Each entry is the first decimal number after the next '%' from p onward.
    for (int64_t i = 0; i < entries; ++i) {
      // When no line end was found, p moves to the end of the text. In a full window this forces
      // the refill below.
      if (!p) p = win.data() + std::strlen(win.data());
      size_t used = static_cast<size_t>(p - win.data());
      // Only a full window is read again, since a short one already holds the rest of the file.
      // The new window starts at the current parse point, and p returns to its start.
      if (got == kEPSWindowSize && kEPSWindowSize - 1 - used < 32) {
        pos += static_cast<int64_t>(used);
        got = readAt(pos, false);
        if (got < 0) {
          std::free(table);
          ErrorLog("OpenReadEPS: unable to seek EPS tile table in %s (%ld)\n", path,
                   static_cast<long>(pos));
          return 0;
        }
        if (got == 0) {
          std::free(table);
          ErrorLog("OpenReadEPS: warning: unable to read %ld bytes from %s\n",
                   static_cast<long>(kEPSWindowSize), path);
          return 0;
        }
        p = win.data();
      }
      const char* pct = std::strchr(p, '%');
      long value = 0;
      int n = 0;
      // Every offset must lie inside the file. The n from %n is the length of the number, so p
      // moves just past it.
      if (!pct || std::sscanf(pct + 1, "%ld%n", &value, &n) != 1 || value < 0 ||
          value >= fileSize) {
        std::free(table);
        ErrorLog("OpenReadEPS: unable to read tile table entry %d in %s\n", static_cast<int>(i),
                 path);
        return 0;
      }
      table[i] = static_cast<int32_t>(value);
      p = pct + 1 + n;
    }
    // The closing slot holds the file size, which gives the last tile an end offset.
    table[entries] = static_cast<int32_t>(fileSize);
    std::free(eps->tileTable);
    eps->tileTable = table;
    eps->tileTableCount = static_cast<int32_t>(entries);
    *position = static_cast<int32_t>(pos);
    return 1;
  }
  // Other tiled files: the table follows the image data.
  const char* keyword = "%BeginQeloEPSTileTable:";
  // The search starts at the end of the image data and steps backwards towards dataStart.
  int64_t end = static_cast<int64_t>(eps->dataStart) + eps->dataSize;
  int64_t pos = end;
  const char* at = nullptr;
  for (;;) {
    if (readAt(pos, true) < 0) {
      ErrorLog("OpenReadEPS: unable to seek EPS tile table in %s (%ld)\n", path,
               static_cast<long>(pos));
      return 0;
    }
    at = std::strstr(win.data(), keyword);
    if (at) break;
    // A %Trailer in any window but the first one ends the search with a failure.
    if (std::strstr(win.data(), "%Trailer") && pos != end) {
      ErrorLog("OpenReadEPS: warning: located string \"%s\" before \"%s\" in %s\n", "%Trailer",
               keyword, path);
      return 0;
    }
    // Once a window that starts at dataStart has been searched in vain, the keyword is taken as
    // absent.
    if (pos <= eps->dataStart) {
      ErrorLog("OpenReadEPS: warning: unable to locate \"%s\" string in %s\n", keyword, path);
      return 0;
    }
    // Steps back by a fixed amount and never goes before dataStart, so the last window tried
    // starts exactly there.
    pos = std::max<int64_t>(pos == end ? end - 16304 : pos - 16304, eps->dataStart);
  }
  char value[256];
  // after points just past the keyword's value line, where the hex-encoded table begins.
  const char* after = FindKeywordValue(at, keyword, "\r\n", value, sizeof value);
  int tw = 0, th = 0, cols = 0, rows = 0;
  // The four values are tile width, tile height, columns and rows. Each must be at least 1 and at
  // most 1<<20, and columns*rows is capped at 1<<20, so raw stays within 4 MiB.
  if (std::sscanf(value, "%d %d %d %d", &tw, &th, &cols, &rows) != 4 || tw < 1 || th < 1 ||
      cols < 1 || rows < 1 || tw > (1 << 20) || th > (1 << 20) ||
      static_cast<int64_t>(cols) * rows > (1 << 20)) {
    ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", keyword, path);
    return 0;
  }
  entries = static_cast<int64_t>(cols) * rows;
  // Four bytes per entry.
  std::vector<uint8_t> raw(static_cast<size_t>(entries) * 4);
  auto* table =
      static_cast<int32_t*>(std::calloc(static_cast<size_t>(entries + 1), sizeof(int32_t)));
  if (!table) {
    ErrorLog("OpenReadEPS: warning: buffer allocation error (tile table)\n");
    return 0;
  }
  // The file offset of the hex text is the window start plus the offset of after within the
  // window.
  int64_t hexPos = pos + (after - win.data());
  int outPos = 0, eod = 0, nibble = -1;
  std::vector<uint8_t> chunk(kEPSWindowSize);
  // outPos, eod and nibble live outside the loop and go back into each AsciiFromBuf call, so
  // decoding picks up where the previous chunk stopped.
  while (outPos < static_cast<int>(raw.size())) {
    int64_t got = -1;
    if (platform::SeekFile(file, hexPos, 0) >= 0)
      got = platform::ReadFile(file, chunk.data(), chunk.size());
    if (got <= 0) {
      std::free(table);
      ErrorLog("OpenReadEPS: warning: unable to read %ld bytes (tile table) from %s\n",
               static_cast<long>(chunk.size()), path);
      return 0;
    }
    int inPos = 0;
    if (!AsciiFromBuf(chunk.data(), static_cast<int>(got), &inPos, raw.data(),
                      static_cast<int>(raw.size()), &outPos, &eod, false, &nibble) ||
        (eod && outPos < static_cast<int>(raw.size())) || inPos == 0) {
      std::free(table);
      ErrorLog("OpenReadEPS: error: unable to extract ascii data (tile table) from %s\n", path);
      return 0;
    }
    hexPos += inPos;
  }
  int64_t closing = end;
  for (int64_t i = 0; i < entries; ++i) {
    const uint8_t* b = raw.data() + i * 4;
    // Each entry is read as a little-endian 32-bit offset.
    table[i] = static_cast<int32_t>(platform::LoadLE32(b));
  }
  // The closing slot is the end of the image data, so it takes part in the order check below.
  table[entries] = static_cast<int32_t>(closing);
  // Tiles must follow each other within the image data.
  for (int64_t i = 0; i <= entries; ++i) {
    // Each offset, the closing one included, must lie within [dataStart, end] and must not drop
    // below the one before it. For example, with dataStart 1000 and end 5000, the entries 1000,
    // 2000, 1500 fail at entry 2.
    if (table[i] < eps->dataStart || table[i] > closing || (i > 0 && table[i] < table[i - 1])) {
      std::free(table);
      ErrorLog("OpenReadEPS: error: invalid tile table entry %d in %s\n", static_cast<int>(i),
               path);
      return 0;
    }
  }
  std::free(eps->tileTable);
  eps->tileTable = table;
  eps->tileTableCount = static_cast<int32_t>(entries);
  eps->tileWidth = tw;
  eps->tileHeight = th;
  eps->tileColumns = cols;
  eps->tileRows = rows;
  // CheckTiles uses tilesPerSep to find the first tile of a separation.
  eps->tilesPerSep = cols * rows;
  *position = static_cast<int32_t>(pos);
  return 1;
}

namespace {

// The second half of OpenReadEPS as named steps over one parse state. Each
// step returns 1 (or true) to go on and 0 on a failure it has logged.
class ImageDataLocator {
 public:
  // name starts as the image-start name the header found, and cursor starts at the beginning of
  // the window. FindImageProcedure and SelectTiledSeparation may move cursor.
  explicit ImageDataLocator(OpenContext& ctx)
      : c(ctx), name(ctx.eps->imageStart), cursor(ctx.win) {}
  int Run();

 private:
  int SkipEmbeddedSections();
  int CheckLineLength();
  int SkipClipResource();
  bool MasterImageIgnored();
  int FindImageProcedure();
  int ReadFilters();
  int ReadCcittOptions();
  int MakeCcittRecord();
  int SelectTiledSeparation();
  void ReadByteCount();
  int ReadLineEnds();
  int FindDataStart();
  int ReadColourTable();
  int CheckTiles();

  OpenContext& c;
  const char* name;               // the procedure (or operator) the data follow
  const char* cursor;             // where the data are looked for after it
  const char* filters = nullptr;  // where the filters are read from
  // Set by ReadFilters when the compression is one of the CCITT groups. ReadCcittOptions and
  // MakeCcittRecord depend on it.
  bool isCCITT = false;
  long count = -1;                   // the byte count, -1 when none
  const char* afterCount = nullptr;  // after the byte count's comment
  const char* countKey = nullptr;    // the comment that gave (or lacked) it
  // The file offset FindDataStart found. ReadColourTable seeks here for the table.
  int64_t dataStart = 0;
};

// The order of steps is required. ReadFilters sets isCCITT before the CCITT steps run.
// ReadByteCount sets afterCount, which ReadLineEnds and FindDataStart read. FindDataStart stores
// the data start and size, which ReadColourTable then moves past the table before CheckTiles may
// search for a tile table from them.
int ImageDataLocator::Run() {
  if (!SkipEmbeddedSections() || !CheckLineLength() || !SkipClipResource()) return 0;
  // An ignored master ends the open with success and leaves the rest of the steps unrun.
  if (MasterImageIgnored()) return 1;
  if (!FindImageProcedure() || !ReadFilters() || !ReadCcittOptions() || !MakeCcittRecord() ||
      !SelectTiledSeparation())
    return 0;
  // Cannot fail: a missing or bad count only leaves count at -1.
  ReadByteCount();
  if (!ReadLineEnds() || !FindDataStart() || !ReadColourTable() || !CheckTiles()) return 0;
  return 1;
}

// The embedded ICC profile and XMP packet are passed over.
int ImageDataLocator::SkipEmbeddedSections() {
  if (const char* at = c.Find("%%BeginICCProfile:")) {
    // Names are either in parentheses (spaces allowed) or a single word. The "ASCII", "Hex" and
    // "Bytes" words after the count are optional.
    static const char* const kFormats[] = {"(%255[^)]) %d ASCII Bytes",
                                           "(%255[^)]) %d ASCII",
                                           "(%255[^)]) %d Hex Bytes",
                                           "(%255[^)]) %d Hex",
                                           "(%255[^)]) %d",
                                           "%255s %d ASCII Bytes",
                                           "%255s %d ASCII",
                                           "%255s %d Hex Bytes",
                                           "%255s %d Hex",
                                           "%255s %d"};
    char value[1024];
    const char* end = FindKeywordValue(at, "%%BeginICCProfile:", kStops, value, sizeof value);
    char name[256] = {};
    int count = -1;
    bool hasCount = ReadCount(value, kFormats, 10, name, &count);
    // A missing count is only logged. SkipSection then searches forward for the end keyword
    // instead of jumping.
    if (!hasCount)
      DebugLog("OpenReadEPS: unable to read profile name in \"%s\" in %s\n",
               "%%BeginICCProfile:", c.path);
    if (c.verbose) DebugLog("OpenReadEPS: Embedded ICC Profile (%s) %d Bytes\n", name, count);
    if (!SkipSection(c, "%%BeginICCProfile:", "%%EndICCProfile", hasCount, count, end)) return 0;
  }
  if (const char* at = c.Find("%begin_xml_packet:")) {
    char value[256];
    const char* end = FindKeywordValue(at, "%begin_xml_packet:", kStops, value, sizeof value);
    int count = -1;
    // The XML packet gives its length as a bare number.
    bool hasCount = std::sscanf(value, "%d", &count) == 1;
    if (!hasCount)
      DebugLog("OpenReadEPS: unable to read XML packet length in \"%s\" in %s\n",
               "%begin_xml_packet:", c.path);
    if (c.verbose) DebugLog("OpenReadEPS: Embedded XML Packet %d Bytes\n", count);
    if (!SkipSection(c, "%begin_xml_packet:", "%end_xml_packet", hasCount, count, end)) return 0;
  }
  return 1;
}

// The line length of all samples (refused when out of range) and the
// resolution from the bounding box when the file gave none.
int ImageDataLocator::CheckLineLength() {
  EPSReader* eps = c.eps;
  IIS* iis = eps->iis;
  uint64_t lineBytes = iis->bytesPerLine;
  // For data that is not indexed, the line covers every sample, plus one more when padChannels is
  // set. For example, bytesPerLine 300 with 4 samples and padding gives 1500.
  if (!iis->table)
    lineBytes *= static_cast<uint64_t>(std::max<int>(iis->samples, 1)) + (eps->padChannels ? 1 : 0);
  // Zero sizes are refused, as are lines over 1<<28 bytes, widths over 1<<28 and heights over
  // 1<<30.
  if (iis->width == 0 || iis->height == 0 || iis->bits == 0 || iis->samples == 0 ||
      lineBytes == 0 || lineBytes > (1u << 28) || iis->width > (1u << 28) ||
      iis->height > (1u << 30)) {
    ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", "%ImageData:", c.path);
    return 0;
  }
  eps->lineBytes = static_cast<uint32_t>(lineBytes);
  // Pixels per 72 bounding-box units. For example, 600 pixels across 144 units gives 300.
  if (iis->xRes == 0) iis->xRes = static_cast<float>(iis->width * 72.0 / (c.urx - c.llx));
  if (iis->yRes == 0) iis->yRes = static_cast<float>(iis->height * 72.0 / (c.ury - c.lly));
  return 1;
}

// The clip resource is passed over.
int ImageDataLocator::SkipClipResource() {
  if (const char* at = c.Find("%BeginClip:")) {
    char value[64];
    const char* end = FindKeywordValue(at, "%BeginClip:", kStops, value, sizeof value);
    unsigned count = 0;
    // A count above INT32_MAX counts as no count, so the cast to int below cannot go negative.
    bool hasCount = std::sscanf(value, "%u", &count) == 1 && count <= INT32_MAX;
    if (!SkipSection(c, "%BeginClip:", "%EndClip", hasCount, static_cast<int>(count), end))
      return 0;
  }
  return 1;
}

// DCS Out and Photoshop files that ask for their master to be ignored have
// no image (the reader then reads nothing, and that is no failure).
bool ImageDataLocator::MasterImageIgnored() {
  EPSReader* eps = c.eps;
  if ((eps->producer == kEPSDcsOut || eps->producer == kEPSPhotoshop) &&
      c.Find("dcsNoMasterIgnore")) {
    eps->hasImage = 0;
    return true;
  }
  return false;
}

// The procedure that the data follow: unless the image operator is called
// directly, its definition "/name" is found (comments outside strings are
// blanked first so that a quoted name does not count).
int ImageDataLocator::FindImageProcedure() {
  EPSReader* eps = c.eps;
  // The marker only sets the verboseFile flag reported by FinishOpen; it does not change parsing.
  if (c.Find("%[QeloPS: Image:")) eps->verboseFile = 1;
  // Autologic and CreoScanner files, and data that follow the exec, image or imagemask operator
  // directly, keep cursor where it is.
  if (eps->producer != kEPSAutologic && eps->producer != kEPSCreoScanner &&
      std::strcmp(name, "exec") != 0 && std::strcmp(name, "image") != 0 &&
      std::strcmp(name, "imagemask") != 0) {
    int depth = 0;
    // Tracks the depth of parenthesised strings and skips each backslash-escaped character. A '%'
    // outside any string blanks the rest of its line. The window text is overwritten in place.
    for (char* p = c.win; *p; ++p) {
      if (*p == '\\' && p[1]) {
        ++p;
        continue;
      }
      if (*p == '(')
        ++depth;
      else if (*p == ')' && depth > 0)
        --depth;
      else if (*p == '%' && depth == 0) {
        // Blanking stops at the start of binary or data sections, so the image bytes are never
        // touched.
        if (std::strncmp(p, "%%BeginBinary", 13) == 0 || std::strncmp(p, "%%BeginData", 11) == 0)
          break;
        while (*p && *p != '\r' && *p != '\n') *p++ = ' ';
        if (!*p) break;
      }
    }
    // The name must still appear once comments are blanked, so a mention of it inside a comment
    // does not count.
    if (!std::strstr(c.win, name)) {
      ErrorLog("OpenReadEPS: unable to locate 2nd \"%s\" string in %s\n", name, c.path);
      return 0;
    }
    char slashName[40];
    // snprintf cuts a name that does not fit in slashName.
    std::snprintf(slashName, sizeof slashName, "/%s", name);
    const char* def = std::strstr(c.win, slashName);
    if (!def) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", slashName, c.path);
      return 0;
    }
    // The data are looked for after the procedure's definition.
    cursor = def + std::strlen(slashName);
  }
  return 1;
}

// The encoding and compression filters, and for CCITT data its k-factor
// and the BlackIs1 inversion.
int ImageDataLocator::ReadFilters() {
  EPSReader* eps = c.eps;
  filters = cursor;
  if (eps->producer == kEPSFuji) {
    // For Fuji files the filters are read from /ImageHeight onward when it is present.
    if (const char* h = c.Find("/ImageHeight")) filters = h;
  }
  // Without either ASCII filter the encoding is left as it was.
  if (std::strstr(filters, "/ASCIIHexDecode")) {
    eps->encoding = kEPSAsciiHex;
  } else if (std::strstr(filters, "/ASCII85Decode")) {
    eps->encoding = kEPSAscii85;
  }
  const char* ccittAt = nullptr;
  // When several filters are present, the first match in this order wins.
  if (std::strstr(filters, "/RunLengthDecode")) {
    eps->compression = kEPSPackBits;
  } else if ((ccittAt = std::strstr(filters, "/CCITTFaxDecode")) != nullptr) {
    eps->compression = kEPSGroup4;
  } else if (std::strstr(filters, "/LZWDecode")) {
    eps->compression = kEPSLZW;
  } else if (std::strstr(filters, "/FlateDecode")) {
    eps->compression = kEPSFlate;
  }
  if (ccittAt) {
    // For Fuji composite CMYK the inversion is toggled. Together with the BlackIs1 toggle below, a
    // Fuji composite file with BlackIs1 false ends up with its inversion unchanged.
    if (eps->producer == kEPSFuji && c.compositeCMYK) eps->invert ^= 1;
    c.params->K = -2;
    for (int& o : c.params->options) o = -1;
    char value[64];
    if (!FindKeywordValue(filters, "/K", kStops, value, sizeof value)) {
      ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "/K", c.path);
      return 0;
    }
    int k = 0;
    if (std::sscanf(value, "%d", &k) == 1) {
      // -1 means Group 4 and 0 means Group 3 one-dimensional. Positive k is taken as
      // two-dimensional only for MonoScan files; any other value is refused.
      if (k == -1) {
        eps->compression = kEPSGroup4;
      } else if (k == 0) {
        eps->compression = kEPSGroup31D;
      } else if (k > 0 && eps->producer == kEPSMonoScan) {
        eps->compression = kEPSGroup32D;
      } else {
        ErrorLog("OpenReadEPS: illegal value of CCITT k-factor: %d in %s\n", k, c.path);
        return 0;
      }
      c.params->K = k;
    } else if (std::strstr(value, "kfact")) {
      eps->compression = kEPSGroup32D;
    } else {
      ErrorLog("OpenReadEPS: unable to read k-factor string in \"%s\" in %s\n", "/K", c.path);
      return 0;
    }
    char black[64];
    // A missing /BlackIs1, or a value of false, toggles the inversion.
    if (!FindKeywordValue(filters, "/BlackIs1", kStops, black, sizeof black) ||
        std::strncmp(black, "false", 5) == 0) {
      eps->invert ^= 1;
    }
  }
  // Relies on GROUP31D, GROUP32D and GROUP4 being consecutive: indices 2 to 4 in FinishOpen's name
  // table.
  isCCITT = eps->compression >= kEPSGroup31D && eps->compression <= kEPSGroup4;
  return 1;
}

// The CCITT options: QeloScan files state the image command, the
// resolution and the options in lines of their own after the procedure.
int ImageDataLocator::ReadCcittOptions() {
  EPSReader* eps = c.eps;
  IIS* iis = eps->iis;
  if (eps->producer == kEPSQeloScan) {
    // Names with an underscore are checked first, and imagemask before image, because each later
    // name is contained in the ones before it.
    if (c.Find("_imagemask"))
      eps->imageCommand = 1;
    else if (c.Find("imagemask"))
      eps->imageCommand = 0;
    else if (c.Find("_image"))
      eps->imageCommand = 3;
    else if (c.Find("image"))
      eps->imageCommand = 2;
    else {
      ErrorLog("OpenReadEPS: warning: unable to locate any image operator in %s\n", c.path);
      return 0;
    }
    // The option lines start after the line end that follows "} bind def".
    const char* p = c.Find("} bind def");
    if (p) p = std::strpbrk(p, kStops);
    // Skips empty line ends, copies one line into line and moves p past it. It returns false at
    // the end of the text.
    auto nextLine = [&](char* line, int size) -> bool {
      if (!p || !*p) return false;
      while (*p == '\r' || *p == '\n') ++p;
      if (!*p) return false;
      p = CopyToLineEnd(p, kStops, line, size);
      return true;
    };
    char line[512];
    bool found = false;
    while (nextLine(line, sizeof line)) {
      int a, b, r, s;
      // Looks for four integers a b r s where r/s and a/b, scaled by the size in inches, come
      // within one pixel of the width and height. For example, r=300, s=1 and 2 inches give 600
      // and match a width of 599 to 601.
      if (std::sscanf(line, "%d %d %d %d", &a, &b, &r, &s) == 4 && b != 0 && s != 0) {
        auto nearest = [](double v) { return static_cast<int64_t>(std::floor(v + 0.5)); };
        int64_t w = nearest(static_cast<double>(r) * c.widthInches / s);
        int64_t h = nearest(static_cast<double>(a) * c.heightInches / b);
        if (std::llabs(w - static_cast<int64_t>(iis->width)) <= 1 &&
            std::llabs(h - static_cast<int64_t>(iis->height)) <= 1) {
          iis->xRes = static_cast<float>(static_cast<double>(r) / s);
          iis->yRes = static_cast<float>(static_cast<double>(a) / b);
          found = true;
          break;
        }
      }
      // The search stops at the line that names the procedure.
      if (std::strstr(line, name)) break;
    }
    if (!found) {
      ErrorLog("OpenReadEPS: warning: unable to locate resolution parameters in %s\n", c.path);
      return 0;
    }
    // Writes 1 when the line's truth matches trueIs. So options 1 and 2 (and 4 below) are set when
    // their line says false.
    auto boolean = [&](int* out, bool trueIs) -> bool {
      if (!nextLine(line, sizeof line) ||
          (!std::strstr(line, "true") && !std::strstr(line, "false"))) {
        ErrorLog("OpenReadEPS: unable to read boolean parameter in \"%s\" in %s\n", line, c.path);
        return false;
      }
      bool isTrue = std::strstr(line, "true") != nullptr;
      *out = isTrue == trueIs ? 1 : 0;
      return true;
    };
    // For Group 3 2D, the K line comes before the booleans.
    if (eps->compression == kEPSGroup32D) {
      int k = 0;
      if (!nextLine(line, sizeof line) || std::sscanf(line, "%d", &k) != 1) {
        ErrorLog("OpenReadEPS: unable to read integer parameter in \"%s\" in %s\n", line, c.path);
        return 0;
      }
      c.params->K = k;
    }
    if (eps->compression == kEPSGroup31D || eps->compression == kEPSGroup32D) {
      if (!boolean(&c.params->options[0], true) || !boolean(&c.params->options[1], false) ||
          !boolean(&c.params->options[2], false)) {
        return 0;
      }
    } else if (eps->compression == kEPSGroup4) {
      if (!boolean(&c.params->options[3], true) || !boolean(&c.params->options[4], false)) return 0;
    }
    // After the options, the next line must either name the procedure, which marks the file as
    // tiled, or open a binary section.
    if (!nextLine(line, sizeof line)) line[0] = 0;
    if (std::strstr(line, name)) {
      eps->tiled = 1;
    } else if (!std::strstr(line, "%%BeginBinary:")) {
      ErrorLog("OpenReadEPS: expected to find %s in \"%s\" in %s\n", "%%BeginBinary:", line,
               c.path);
      return 0;
    }
  } else if (isCCITT && eps->producer != kEPSCreoScanner && eps->producer != kEPSAutologic) {
    // Other CCITT data: the options from the filter's dictionary, with
    // the end-of-block default of the Scitex scanners.
    for (int i = 0; i < 4; ++i) c.params->options[i] = 0;
    // The end-of-block option defaults to 1 only for SmartScanner and Oxygen files.
    c.params->options[4] =
        (eps->producer == kEPSSmartScanner || eps->producer == kEPSOxygen) ? 1 : 0;
    char value[64];
    if (FindKeywordValue(filters, "/EndOfBlock", kStops, value, sizeof value)) {
      // An explicit /EndOfBlock false sets the option to 1; any other value clears it.
      c.params->options[4] = std::strncmp(value, "false", 5) == 0 ? 1 : 0;
    }
  }
  // A K still unset becomes -1 for Group 4 and 0 for the Group 3 codings.
  if (isCCITT && c.params->K == -2) c.params->K = eps->compression == kEPSGroup4 ? -1 : 0;
  return 1;
}

// The CCITT option record of the reader, built from the options read.
int ImageDataLocator::MakeCcittRecord() {
  EPSReader* eps = c.eps;
  if (isCCITT) {
    // Allocated with nothrow, so a failure shows as null instead of an exception.
    eps->ccitt = new (std::nothrow) CCITTOptions{0, c.params->K, 0};
    if (!eps->ccitt) {
      ErrorLog("OpenReadEPS: unable to allocate memory for ccitt options structure (2)\n");
      return 0;
    }
    // Options 0 to 4 map to bits 0, 1, 2, 4 and 5; bit 3 is never set here. For example, options 0
    // and 4 set give 0x21.
    static const int kBits[5] = {0, 1, 2, 4, 5};
    for (int i = 0; i < 5; ++i) {
      if (c.params->options[i] == 1)
        eps->ccitt->bits = static_cast<uint16_t>(eps->ccitt->bits | (1 << kBits[i]));
    }
  }
  return 1;
}

// One separation of a tiled scanner file (a negative offset names its
// plate): the window moves to it and its extension joins the name.
int ImageDataLocator::SelectTiledSeparation() {
  EPSReader* eps = c.eps;
  IIS* iis = eps->iis;
  // A negative offset names a plate by its offset. For example, -40000 selects the separation
  // whose plateOffset is 40000. When several match, the last one wins.
  if (c.offset < 0) {
    int found = -1;
    for (int i = 0; i < eps->sepCount; ++i) {
      if (eps->seps[i]->plateOffset == -c.offset) found = i;
    }
    if (found < 0) {
      ErrorLog("OpenReadEPS: unable to identify separation from offset in %s\n", c.path);
      return 0;
    }
    // currentSep is 1-based; 0 means no separation was chosen.
    eps->currentSep = static_cast<int16_t>(found + 1);
    int64_t first = eps->seps[found]->plateOffset;
    // The window starts 100 bytes before the plate, or at 0 if the plate is nearer the start, so
    // the procedure and the count are searched from there.
    if (c.ReadWindow(std::max<int64_t>(0, first - 100)) < 0) {
      ErrorLog("OpenReadEPS: unable to seek start of image data in %s (%ld)\n", c.path,
               static_cast<long>(first - 100));
      return 0;
    }
    stripExtension(iis->name);
    SafeStrNCat(iis->name, eps->seps[found]->plateExt, sizeof iis->name);
    cursor = c.win;
  }
  return 1;
}

// The byte count of %%BeginBinary: or %%BeginData: (-1 when absent or
// unreadable; logged, not a failure: the data then run to the end).
void ImageDataLocator::ReadByteCount() {
  EPSReader* eps = c.eps;
  // %%BeginBinary: is preferred; %%BeginData: is used only when it is absent.
  const char* countAt = c.Find("%%BeginBinary:");
  countKey = "%%BeginBinary:";
  if (!countAt) {
    countAt = c.Find("%%BeginData:");
    countKey = "%%BeginData:";
  }
  if (countAt) {
    char value[256];
    afterCount = FindKeywordValue(countAt, countKey, kStops, value, sizeof value);
    // A count that is unreadable, negative or above INT32_MAX is logged and treated as absent.
    if (std::sscanf(value, "%ld", &count) != 1 || count < 0 || count > INT32_MAX) {
      ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", countKey, c.path);
      count = -1;
    }
  } else {
    // A missing count is logged but is not a failure.
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", "%%BeginBinary:", c.path);
  }
  if (count >= 0 && eps->producer == kEPSSmartScanner) count += 20;
}

// The line-end type of the data (unless the EPSI preview gave it).
int ImageDataLocator::ReadLineEnds() {
  EPSReader* eps = c.eps;
  // A line-end type already taken from the EPSI preview is kept.
  if (!c.previewEol) {
    // Binary data, or data without a count comment, get type 2, which is CRLF in kEols.
    if (eps->encoding != kEPSBinary && afterCount) {
      int type = eolTypeAt(afterCount);
      if (type < 0) {
        ErrorLog("EndOfLineType: illegal input data in %s\n", c.path);
        return 0;
      }
      eps->eolType = static_cast<int16_t>(type);
    } else {
      eps->eolType = 2;
    }
  }
  static const char* const kEols[] = {"\r", "\n", "\r\n", "\n\r"};
  // Masking with 3 keeps the index inside the four-entry table.
  SafeStrNCopy(eps->eol, kEols[eps->eolType & 3], sizeof eps->eol);
  return 1;
}

// The data start after the procedure's name and its line end, and the
// data size (from the byte count, else to the end of the file; a count
// past the end is cut to it).
int ImageDataLocator::FindDataStart() {
  EPSReader* eps = c.eps;
  // The name is searched from after the count comment when there is one, else from cursor.
  const char* lineAfter = afterCount ? afterCount : cursor;
  while (afterCount && (*lineAfter == '\r' || *lineAfter == '\n')) ++lineAfter;
  if (!afterCount) {
    // Without a byte count the name is looked for after the %ImageData:
    // comment, whose last value quotes it (tiff2ps -e writes no count).
    if (const char* comment = std::strstr(lineAfter, "%ImageData:")) {
      lineAfter = comment + std::strcspn(comment, "\r\n");
    }
  }
  const char* at = std::strstr(lineAfter, name);
  if (!at) {
    ErrorLog("OpenReadEPS: unable to locate \"%s\" string in %s\n", name, c.path);
    return 0;
  }
  const char* p = at + std::strlen(name);
  // At most two rounds. In the first, stray characters after the name are skipped to the line end,
  // and the second round then consumes that line end. In the second round, characters other than a
  // line end leave p where it is.
  for (int round = 0; round < 2; ++round) {
    if (p[0] == '\n' && p[1] == '\r') {
      DebugLog("OpenReadEPS: unexpected CR character before data in %s\n", c.path);
      p += 2;
    } else if (p[0] == '\r' && p[1] == '\n') {
      DebugLog("OpenReadEPS: unexpected NL character before data in %s\n", c.path);
      if (eps->producer == kEPSQeloScan) {
        // For QeloScan "\r\n\n", two characters are skipped; any other "\r\n" skips only the CR.
        p += p[2] == '\n' ? 2 : 1;
      } else {
        p += 2;
      }
    } else if (p[0] == '\n' || p[0] == '\r') {
      p += 1;
    } else if (round == 0) {
      DebugLog("OpenReadEPS: unexpected characters between \"%s\" and CR/NL in %s\n", name, c.path);
      while (*p && *p != '\r' && *p != '\n') ++p;
      continue;
    }
    break;
  }
  dataStart = c.FilePos(p);
  int64_t dataSize;
  // Without a count, or for tiled CreoScanner files, the data run to the end of the file.
  if (count < 0 || (eps->tiled && eps->producer == kEPSCreoScanner)) {
    dataSize = static_cast<int64_t>(c.fileSize) - dataStart;
  } else {
    // The count is measured from lineAfter. For example, count 10000, lineAfter at 5000 and
    // dataStart at 5012 give 9988.
    dataSize = count - (dataStart - c.FilePos(lineAfter));
  }
  if (dataStart > c.fileSize || dataSize < 0 || dataStart + dataSize > c.fileSize) {
    // A start inside the file with a size that runs past its end is cut to the end. A start past
    // the end, or a negative size, fails.
    if (dataStart <= c.fileSize && dataSize >= 0) {
      dataSize = c.fileSize - dataStart;  // a count past the end: the data run to the end
    } else {
      ErrorLog("OpenReadEPS: unable to read parameters in \"%s\" in %s\n", countKey, c.path);
      return 0;
    }
  }
  eps->dataStart = static_cast<int32_t>(dataStart);
  eps->dataSize = static_cast<int32_t>(dataSize);
  return 1;
}

// The colour table in front of indexed data: three ASCIIHex tables of 256
// entries, passed over in the data.
int ImageDataLocator::ReadColourTable() {
  EPSReader* eps = c.eps;
  IIS* iis = eps->iis;
  if (iis->table) {
    int eolChars = static_cast<int>(std::strlen(eps->eol));
    // 1536 characters for the hex digits plus the line ends. For example, with CRLF this is 1536 +
    // 46 = 1582 bytes.
    int size = 1536 + 23 * eolChars;
    std::vector<uint8_t> block(static_cast<size_t>(size));
    int64_t got = -1;
    if (platform::SeekFile(eps->file, dataStart, 0) >= 0)
      got = platform::ReadFile(eps->file, block.data(), block.size());
    if (got < 0) got = 0;
    int inPos = 0;
    // inPos carries over between columns, so each table is decoded right after the one before it.
    for (int col = 0; col < 3; ++col) {
      // The tables are kept in eps->lut, so any allocated before a failure stay with the reader.
      eps->lut[col] = static_cast<uint8_t*>(std::calloc(256, 1));
      if (!eps->lut[col]) {
        ErrorLog("OpenReadEPS: error allocating LUT data col %d\n", col);
        return 0;
      }
      int outPos = 0, eod = 0, nibble = -1;
      if (!AsciiFromBuf(block.data(), static_cast<int>(got), &inPos, eps->lut[col], 256, &outPos,
                        &eod, false, &nibble) ||
          outPos < 256) {
        // The first 20 bytes are logged to show what was found.
        for (int i = 0; i < 20 && i < got; ++i) ErrorLog("%d (%c)\n", block[i], block[i]);
        ErrorLog("OpenReadEPS: warning: unable to extract lut data %d from %s\n", col, c.path);
        return 0;
      }
    }
    // The data start moves past the table, and the size shrinks by the same amount but never below
    // zero.
    eps->dataStart += size;
    eps->dataSize = std::max<int32_t>(0, eps->dataSize - size);
  }
  return 1;
}

// The bytes per line of one sample, the tile table (read now when the
// header did not), and every line of the image having its tiles.
int ImageDataLocator::CheckTiles() {
  EPSReader* eps = c.eps;
  IIS* iis = eps->iis;
  // From here on bytesPerLine covers one sample: bits times width, rounded up to whole bytes. For
  // example, 1 bit at 601 pixels gives 76.
  iis->bytesPerLine =
      static_cast<uint32_t>((static_cast<uint64_t>(iis->bits) * iis->width + 7) / 8);
  // Unit 2 is logged as lines/inch; FinishOpen prints lines/cm only for unit 3.
  iis->unit = 2;
  // Reads the table now, from the offset the header recorded, when the header did not already read
  // it.
  if (eps->tiled && !c.tileTableRead) {
    int32_t position = static_cast<int32_t>(c.tileOffsetsPos);
    if (!EPSReadTileTable(eps, eps->file, c.path, &position)) {
      ErrorLog("OpenReadEPS: error: failed to read tile table in %s\n", c.path);
      return 0;
    }
  }
  if (eps->tiled && eps->tileTable) {
    // Every line of the image must have its tiles.
    int64_t across = (static_cast<int64_t>(iis->width) + eps->tileWidth - 1) / eps->tileWidth;
    int64_t down = (static_cast<int64_t>(iis->height) + eps->tileHeight - 1) / eps->tileHeight;
    // The tile count needed, in row-major order, to cover every line. For example, width 1000 with
    // tiles 256 wide gives across 4, and height 600 with tiles 256 high gives down 3; with 4
    // columns, needed is 4*2+4 = 12.
    int64_t needed = static_cast<int64_t>(eps->tileColumns) * (down - 1) + across;
    // For Creo files, the current separation's tiles start at sepIndex*tilesPerSep in the table.
    int sepIndex =
        (eps->producer == kEPSCreo || eps->producer == kEPSCreoScanner) && eps->currentSep > 0
            ? eps->currentSep - 1
            : 0;
    if (across > eps->tileColumns || down > eps->tileRows ||
        static_cast<int64_t>(sepIndex) * eps->tilesPerSep + needed > eps->tileTableCount) {
      ErrorLog("OpenReadEPS: error: failed to read tile table in %s\n", c.path);
      return 0;
    }
  }
  return 1;
}

}  // namespace

namespace epsdetail {

// Runs the steps on a new locator over c and returns 1 or 0 as Run does.
int LocateImageData(OpenContext& c) { return ImageDataLocator(c).Run(); }

// Closes the reader's file and records the local time of the open as "YYYY:MM:DD:HH:MM:SS". Only
// when verbose is set does it then log a summary of what was found.
void FinishOpen(OpenContext& c) {
  EPSReader* eps = c.eps;
  // The handle is reset after closing, so the file is never closed twice.
  if (eps->file != platform::kInvalidFile) {
    platform::CloseFile(eps->file);
    eps->file = platform::kInvalidFile;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX reentrant form and fills the caller's tm.
  localtime_r(&now, &local);
  std::strftime(eps->openTime, sizeof eps->openTime, "%Y:%m:%d:%H:%M:%S", &local);
  if (!c.verbose) return;
  IIS* iis = eps->iis;
  static const char* const kEnc[] = {"BINARY", "ASCII", "ASCII85"};
  static const char* const kComp[] = {"NOCOMPRESSION", "PACKBITS", "GROUP31D", "GROUP32D",
                                      "GROUP4",        "LZW",      "UNKNOWN",  "FLATE"};
  static const char* const kEol[] = {"CR", "LF", "CRLF", "LFCR"};
  static const char* const kCmd[] = {"CURRENTIMAGEMASK", "SYSTEMIMAGEMASK", "CURRENTIMAGE",
                                     "SYSTEMIMAGE"};
  DebugLog("OpenReadEPS: Reading from file : \"%s\"; offset: %ld\n", c.path,
           static_cast<long>(c.offset));
  DebugLog("OpenReadEPS: Title             : \"%s\"\n", iis->name);
  DebugLog("OpenReadEPS: Creator           : \"%s\"\n", eps->creator);
  DebugLog("OpenReadEPS: Image Size (x,y)  : (%.6f,%.6f) [inches]\n", c.widthInches,
           c.heightInches);
  if (eps->hasImage) {
    DebugLog("OpenReadEPS: Image Size (x,y)  : (%d,%d) [pixels]\n", static_cast<int>(iis->width),
             static_cast<int>(iis->height));
    DebugLog("OpenReadEPS: Image LineLen     : %d [bytes]\n", static_cast<int>(iis->bytesPerLine));
    DebugLog("OpenReadEPS: Bits per sample   : %d\n", iis->bits);
    DebugLog("OpenReadEPS: Samples per pixel : %d\n", iis->samples);
    // Names turns an out-of-range enum into "UNKNOWN" instead of indexing past the table.
    DebugLog("OpenReadEPS: Encoding          : %s\n", Names(eps->encoding, kEnc, 3));
    DebugLog("OpenReadEPS: Compression       : %s\n", Names(eps->compression, kComp, 8));
    if (eps->ccitt) DebugLog("OpenReadEPS: CCITT k-factor    : %d\n", eps->ccitt->K);
    DebugLog("OpenReadEPS: Image start name  : %s\n", eps->imageStart);
    DebugLog("OpenReadEPS: Resolution (x,y)  : (%.2f,%.2f) [%s]\n", iis->xRes, iis->yRes,
             iis->unit == 3 ? "lines/cm" : "lines/inch");
    DebugLog("OpenReadEPS: Has gray band     : %s\n", eps->padChannels ? "TRUE" : "FALSE");
    DebugLog("OpenReadEPS: EndOfLine         : %s\n", Names(eps->eolType, kEol, 4));
    if (eps->producer == kEPSQeloScan) {
      DebugLog(
          "OpenReadEPS: ImageCommand      : %s\n",
          eps->imageCommand >= 0 && eps->imageCommand < 4 ? kCmd[eps->imageCommand] : "UNKNOWN!!");
      DebugLog("OpenReadEPS: TranslateUL       : %s\n", eps->translateUL ? "TRUE" : "FALSE");
    }
    // Level 0 is reported as usable with both levels.
    DebugLog("OpenReadEPS: Language Level    : %s\n",
             eps->languageLevel == 0 ? "1&2" : (eps->languageLevel == 1 ? "1" : "2"));
    DebugLog("OpenReadEPS: Data Start        : %ld\n", static_cast<long>(eps->dataStart));
    DebugLog("OpenReadEPS: Data Size         : %ld\n", static_cast<long>(eps->dataSize));
    DebugLog("OpenReadEPS: Tiled             : %s\n", eps->tiled ? "TRUE" : "FALSE");
    if (eps->tiled) {
      DebugLog("OpenReadEPS: Tile count (x,y)  : (%d x %d)\n", eps->tileColumns, eps->tileRows);
      DebugLog("OpenReadEPS: Tile size (x,y)   : (%d x %d)\n", eps->tileWidth, eps->tileHeight);
    }
  }
  DebugLog("OpenReadEPS: EPS Verbose       : %s\n", eps->verboseFile ? "TRUE" : "FALSE");
  // dcsKind selects the form: 0 with separations lists the chosen one, 1 lists the four DCS 1.0
  // plates, and 2 or 3 list every plate with its offset and size.
  if (eps->dcsKind == 0 && eps->sepCount > 0) {
    // A currentSep outside 1 to sepCount is reported as "Color Undefined".
    const char* sepName = eps->currentSep > 0 && eps->currentSep <= eps->sepCount
                              ? eps->seps[eps->currentSep - 1]->colourName
                              : "Color Undefined";
    DebugLog("OpenReadEPS: Separation        : %d of %d (%s)\n", eps->currentSep, eps->sepCount,
             sepName);
  } else if (eps->dcsKind == 1) {
    static const char* const kNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
    DebugLog("OpenReadEPS: DCS 1.0 Info      :\n");
    for (int i = 0; i < 4; ++i)
      DebugLog("OpenReadEPS: Plate %-7s     : %s\n", kNames[i],
               eps->dcs1Plates[i] ? eps->dcs1Plates[i] : "");
  } else if (eps->dcsKind == 2 || eps->dcsKind == 3) {
    DebugLog(eps->dcsKind == 2 ? "OpenReadEPS: DCS 2.0 Info      :\n"
                               : "OpenReadEPS: EPS Composite Info:\n");
    for (int i = 0; i < eps->sepCount; ++i) {
      DebugLog("OpenReadEPS: Plate %-12s: \"%s\" (offset=%ld,size=%ld)\n", eps->seps[i]->colourName,
               eps->seps[i]->plateFile, static_cast<long>(eps->seps[i]->plateOffset),
               static_cast<long>(eps->seps[i]->plateSize));
    }
  }
  // The LUT is dumped only at a verbose level above 1, and only for indexed data whose tables were
  // read.
  if (c.verbose > 1 && iis->table && eps->lut[0]) {
    DebugLog("OpenReadEPS: LUT data          :\n");
    for (int i = 0; i < 256; ++i) {
      DebugLog("             %3d: %5d %5d %5d\n", i, eps->lut[0][i], eps->lut[1][i],
               eps->lut[2][i]);
    }
  }
}

}  // namespace epsdetail
