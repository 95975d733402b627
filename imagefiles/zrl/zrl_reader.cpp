#include "imagefiles/zrl/zrl_reader.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/colours.h"
#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagefiles/core/file_xmp.h"
#include "metadata/merinth_flat.h"

const char* const kZrlCadItems[8] = {"_KTM_STAGGEREDCUT",    "_KTM_GSTAGGER",
                                     "_KTM_STAGGER",         "_KTM_TRANSFORMATION",
                                     "_KTM_CAD_Mendova Cut", "_KTM_CAD_Mendova Crease",
                                     "_KTM_CAD_Quarn Cut",   "_KTM_CAD_Quarn Crease"};

const char kZrlAutoloadWarning[] =
    "KTM_NO_AUTOLOAD not defined - can lead to problems in zrl-6.0 library!";

namespace {
// Constant-initialised (exists before any code runs) and never destroyed.
constinit CRIT_SECTION s_ZrlLibraryLock;
}  // namespace

CRIT_SECTION& ZrlLibraryLock() { return s_ZrlLibraryLock; }

namespace {

// A found item's record (head and data) and its data length; false when the
// item is missing or its record is not what the head says.
bool FindItem(ZvFile* file, const char* name, const uint8_t** record, int32_t* length,
              const char* path) {
  ZvSpecialQuery query{name, nullptr, 0};
  if (zvspecial(file, ZV_SPECIAL_FIND, &query) != 0 || query.record == nullptr) return false;
  const uint8_t* r = static_cast<const uint8_t*>(query.record);
  int32_t n;
  std::memcpy(&n, r, 4);
  // The library checks the length against the record; a record that still
  // disagrees is not used.
  if (n < 0 || query.size < ZV_ITEM_HEAD_SIZE || n != query.size - ZV_ITEM_HEAD_SIZE) {
    ErrorLog("ZrlReader: special item %s has a bad length %d in %s\n", name, n, path);
    return false;
  }
  *record = r;
  *length = n;
  return true;
}

// The display colour 0xBBGGRR of a separation record.
int DisplayColour(const SeparationInfo& info) {
  if (info.kindFlags & 2) {
    int rgb = 0;
    for (int i = 0; i < 3; ++i) {
      double v = (1.0 - double(info.ink[i])) * 255.0;
      int byte = v <= 0.0 ? 0 : v >= 255.0 ? 255 : int(std::trunc(v));
      rgb |= byte << (8 * i);
    }
    return rgb;
  }
  INK_COLOURS inks;
  inks.LoadPreset(1);
  auto amount = [](float v) { return int(double(v) * 255.0 + 0.5); };
  return int(inks.CmykToDisplay(amount(info.ink[0]), amount(info.ink[1]), amount(info.ink[2]),
                                amount(info.ink[3])));
}

// Writes one-bit runs across a packed line (most significant bit first) in
// one pass: 1 bits for paper (value 0), 0 bits for ink; every byte of the
// line is written once, bits past the last run are 0. The runs must cover
// at most the line (checked by the caller).
void WriteBitRuns(uint8_t* line, const ZvRun* runs, int count) {
  uint8_t* p = line;
  unsigned acc = 0;
  int used = 0;  // bits of acc already placed
  for (int i = 0; i < count; ++i) {
    int n = runs[i].length;
    const bool paper = runs[i].value == 0;
    if (used != 0) {
      int take = n < 8 - used ? n : 8 - used;
      if (paper) acc |= (0xFFu >> used) & ~(0xFFu >> (used + take));
      used += take;
      n -= take;
      if (used == 8) {
        *p++ = uint8_t(acc);
        acc = 0;
        used = 0;
      }
    }
    if (n >= 8) {
      int bytes = n >> 3;
      const uint8_t fill = paper ? 0xFF : 0x00;
      if (bytes <= 8) {
        for (int k = 0; k < bytes; ++k) p[k] = fill;
      } else {
        std::memset(p, fill, size_t(bytes));
      }
      p += bytes;
      n &= 7;
    }
    if (n != 0) {
      acc = paper ? (0xFF00u >> n) & 0xFFu : 0u;
      used = n;
    }
  }
  if (used != 0) *p = uint8_t(acc);
}

}  // namespace

void WarnWithoutAutoloadOnce() {
  static std::atomic<bool> s_Warned{false};
  if (std::getenv("KTM_NO_AUTOLOAD") != nullptr || s_Warned.exchange(true)) return;
  // About the process, not a plate: no plate named.
  DiagPlateScope none(nullptr);
  ErrorLog("%s\n", kZrlAutoloadWarning);
}

std::unique_ptr<ZrlReader> ZrlReader::Create(const char16_t* path, int setFlag,
                                             const char* openName) {
  WarnWithoutAutoloadOnce();
  std::unique_ptr<ZrlReader> reader(new ZrlReader);
  // The library's reason (or the reader's own) is the failure's cause.
  DiagCauseScope cause;
  if (!reader->Open(path, setFlag, openName)) {
    reader.reset();
    const std::string text =
        cause.FailureText("Cannot open file", WideToAnsi(path != nullptr ? path : u""));
    throw ERROR_STRING("%s", text.c_str());
  }
  return reader;
}

ZrlReader::~ZrlReader() {
  if (m_Xmp != nullptr) XMPDelete(m_Xmp);
  if (m_Grown) gtfree(&m_Rows);
  if (m_File != nullptr) zvclose(m_File);
}

int ZrlReader::BytesPerLine() const {
  int64_t bytes = int64_t(m_Header.samples) * ((int64_t(BitsPerSample()) * m_Header.width + 7) / 8);
  return bytes > INT32_MAX ? 0 : int(bytes);
}

bool ZrlReader::Open(const char16_t* path, int setFlag, const char* openName) {
  // There are no short names here: the path is used as it is, in UTF-8.
  m_Path = WideToAnsi(path != nullptr ? path : u"");
  const std::string& file = m_Path;
  SCOPED_LOCK guard(ZrlLibraryLock());

  // Opened by openName when given; the library's reports name the path.
  m_File = zvopenas(openName != nullptr ? openName : file.c_str(), file.c_str(), 0, 0, &m_Header);
  if (m_File == nullptr) return false;
  if (gtgrow(&m_Rows, m_Header.width, 1, 0) < 0) return false;
  m_Grown = true;
  if (zvcheck(m_File) < 0) return false;

  const uint8_t* record;
  int32_t length;
  if (FindItem(m_File, "MD5", &record, &length, file.c_str())) {
    int32_t version = 0;
    if (length >= 4) std::memcpy(&version, record + ZV_ITEM_HEAD_SIZE, 4);
    if (version < 1) {
      ErrorLog("ZrlReader: MD5 version %d below 1 in %s\n", int(version), file.c_str());
      return false;
    }
  }
  if (!ReadCadItems()) return false;
  if (!Collect(path, setFlag != 0, true, true) || count < 1) return false;

  std::string packet;
  bool hasPacket = FindItem(m_File, "_KTM_XMP", &record, &length, file.c_str());
  if (hasPacket)
    packet.assign(reinterpret_cast<const char*>(record + ZV_ITEM_HEAD_SIZE), size_t(length));
  m_Xmp = createFileXmp(path, hasPacket ? packet.c_str() : nullptr);
  if (m_Xmp != nullptr && !hasPacket) {
    XMPSetSize(m_Xmp, m_Header.width / m_Header.xres, m_Header.height / m_Header.yres);
    XMPSetResolution(m_Xmp, m_Header.xres * 25.4, m_Header.yres * 25.4, 1);
    const SeparationInfo* master = Record(current - 1);
    if (master == nullptr) master = Record(0);
    // The whole colour name (a palette plate's name may take 127 bytes).
    XMPSetDigitalColor(m_Xmp, master->colourName, DisplayColour(*master), master->opaque, 0,
                       ((master->kindFlags >> 2) & 3) - 1);
  }
  return true;
}

bool ZrlReader::ReadCadItems() {
  struct Found {
    const uint8_t* record;
    int32_t length;
  };
  std::vector<Found> found;
  int64_t total = 8;
  for (const char* name : kZrlCadItems) {
    const uint8_t* record;
    int32_t length;
    if (!FindItem(m_File, name, &record, &length, m_Path.c_str())) continue;
    found.push_back({record, length});
    total += ZV_ITEM_HEAD_SIZE + int64_t(length);
  }
  if (found.empty()) return true;
  if (total > INT32_MAX) {
    ErrorLog("ZrlReader: CAD items of %lld bytes in %s\n", static_cast<long long>(total),
             m_Path.c_str());
    return false;
  }
  m_Cad.reset(new uint8_t[size_t(total)]);
  int32_t count32 = int32_t(found.size()), total32 = int32_t(total);
  std::memcpy(m_Cad.get(), &count32, 4);
  std::memcpy(m_Cad.get() + 4, &total32, 4);
  size_t at = 8;
  for (const Found& f : found) {
    size_t n = size_t(ZV_ITEM_HEAD_SIZE) + size_t(f.length);
    std::memcpy(m_Cad.get() + at, f.record, n);
    at += n;
  }
  return true;
}

bool ZrlReader::ReadRow(uint8_t* line, int row) {
  if (m_File == nullptr || line == nullptr) return false;
  if (zvread(m_File, &m_Rows, row) < 0) return false;
  const int width = m_Header.width;
  const int bits = BitsPerSample();
  const int bytes = BytesPerLine();
  if (m_Rows.count < 0 || m_Rows.count > m_Rows.capacity) return false;
  // Runs are checked against the width before anything is written, so a
  // library that hands out too long a row cannot overrun the line.
  int64_t covered = 0;
  for (int i = 0; i < m_Rows.count; ++i) {
    int32_t length = m_Rows.runs[i].length;
    if (length < 1) {
      ErrorLog("ZrlReader: run %d of row %d has length %d in %s\n", i, row, length, m_Path.c_str());
      return false;
    }
    covered += length;
  }
  if (covered != width) {
    ErrorLog("ZrlReader: the runs of row %d cover %lld of %d pixels in %s\n", row,
             static_cast<long long>(covered), width, m_Path.c_str());
    return false;
  }
  if (bits == 1) {
    WriteBitRuns(line, m_Rows.runs, m_Rows.count);
    const int written = (width + 7) / 8;
    if (bytes > written) std::memset(line + written, 0, size_t(bytes - written));
  } else if (bits == 8) {
    int x = 0;
    for (int i = 0; i < m_Rows.count; ++i) {
      const ZvRun& run = m_Rows.runs[i];
      std::memset(line + x, 255 - (run.value & 0xFF), size_t(run.length));
      x += run.length;
    }
  } else {
    return false;
  }
  return true;
}

XMPHandle* ZrlReader::TakeXmp() {
  XMPHandle* handle = m_Xmp;
  m_Xmp = nullptr;
  return handle;
}

std::unique_ptr<uint8_t[]> ZrlReader::TakeCadBlock() { return std::move(m_Cad); }
