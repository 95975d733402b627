/*
 * Reads TIFF headers, directory chains and the bytes of strips and tiles for the TIFF reader. The
 * TIFFFile constructor checks the byte-order header, walks the directory chain parsing each
 * directory, then picks a main directory by resolution and looks for its separations. A
 * TIFFDirectory reads its entries, applies each tag it knows, and Finish derives block sizes, line
 * counts, resolutions per millimetre and the raster layout, while CheckImage refuses what cannot
 * be read. Strip and line reads go through ReadAt, which checks ranges against the size found at
 * open and serialises pread under a lock, with windows of read-ahead bytes kept between calls.
 */
#include "imagefiles/tiff/tiff_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <unistd.h>

#include "foundation/colours.h"
#include "foundation/errors.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/unicode.h"
#include "foundation/wide_format.h"
#include "imagefiles/core/file_xmp.h"
#include "imagefiles/sepsets/separation_set.h"
#include "metadata/merinth_flat.h"

namespace {

// TIFF tags this reader uses.
enum TiffTag : uint16_t {
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagDocumentName = 269,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfiguration = 284,
  kTagT4Options = 292,
  kTagResolutionUnit = 296,
  kTagPredictor = 317,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagTileOffsets = 324,
  kTagTileByteCounts = 325,
  kTagXmp = 700
};

// Saturates to the int range: 3,000,000,000 gives INT_MAX.
int ClampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// NaN gives 0 and values beyond int saturate; the rest truncate toward zero, so -2.7 gives -2.
int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(v);
}

// The DocumentName text reader: words as the tokenizer reads them (runs of
// bytes from '!' upward; every other byte, 0x80 and above too, separates)
// and pieces up to a delimiter.
class ListReader {
 public:
  // Only a reference is held, so the text must outlive the reader.
  explicit ListReader(const std::string& text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Skips bytes at or below space, then takes bytes above it; as signed char, 0x80 and above are
  // negative and so separate words. At the end of the text the word is empty.
  std::string Word() {
    while (pos_ < text_.size() && static_cast<signed char>(text_[pos_]) <= ' ') ++pos_;
    size_t start = pos_;
    while (pos_ < text_.size() && static_cast<signed char>(text_[pos_]) > ' ') ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // The text up to the delimiter; false when the text ended first.
  bool Until(char delimiter, std::string* out) {
    size_t at = text_.find(delimiter, pos_);
    // Without the delimiter the rest of the text is taken and the reader is at its end.
    if (at == std::string::npos) {
      if (out != nullptr) *out = text_.substr(pos_);
      pos_ = text_.size();
      return false;
    }
    if (out != nullptr) *out = text_.substr(pos_, at - pos_);
    // The delimiter itself is consumed.
    pos_ = at + 1;
    return true;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

double ParseNumber(const std::string& word) {
  const char* first = word.data();
  const char* last = word.data() + word.size();
  // A leading '+' is skipped since from_chars does not accept it; an empty word or one not
  // starting with a number leaves 0, and trailing text is ignored, so "12abc" gives 12.
  if (first < last && *first == '+') ++first;
  double value = 0.0;
  std::from_chars(first, last, value);
  return value;
}

std::string ListText(std::string text) {
  // Only spaces are trimmed, not tabs, and every "&rbr;" becomes ')', a character that would
  // otherwise end the bracketed piece: "  A&rbr;B " gives "A)B".
  size_t a = text.find_first_not_of(' ');
  size_t b = text.find_last_not_of(' ');
  text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  for (size_t at = text.find("&rbr;"); at != std::string::npos; at = text.find("&rbr;", at + 1)) {
    text.replace(at, 5, ")");
  }
  return text;
}

// Reads count bytes at offset of an open file descriptor, raising what
// DISK_FILE::ReadExact raises for a short read.
void PreadExact(int handle, uint64_t offset, void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    // pread takes the offset itself and leaves the descriptor's position alone, so reads need no
    // seek.
    ssize_t got = ::pread(handle, out + done, size_t(count - done), off_t(offset + done));
    // An interrupted call is retried; any other error or end of file stops with what was read so
    // far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  // Nothing read and a short read raise different messages.
  if (done == 0 && count > 0) throw ERROR_RES(IDS_NO_DATA);
  if (done < count) throw ERROR_RES(IDS_NOT_ENOUGH_DATA);
}

const uint8_t* BitReversal() {
  // Built once, on first use, even with concurrent callers; entry i is i with its 8 bits reversed,
  // so 0x01 gives 0x80 and 0x06 gives 0x60.
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b) {
        if (i & (1 << b)) r |= 0x80 >> b;
      }
      t[size_t(i)] = uint8_t(r);
    }
    return t;
  }();
  return table.data();
}

// The photometric interpretations TIFF 6.0 and its supplements define:
// white or black is zero, RGB, palette, mask, separated, YCbCr, the three
// L*a*b* forms, colour filter array and the two LogLuv forms.
bool IsDefinedPhotometric(int value) {
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 32803:
    case 32844:
    case 32845:
      return true;
    default:
      return false;
  }
}

}  // namespace

int TiffTypeSize(int type) {
  // LONG, SLONG, FLOAT and any unknown type count as 4 bytes per item.
  switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
      return 1;
    case kTiffShort:
    case kTiffSShort:
      return 2;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
      return 8;
    default:
      return 4;
  }
}

// Reverses the bit order of every byte in place, as FillOrder 2 needs, and returns the length.
int mapBytes(uint8_t* buffer, int length) {
  const uint8_t* table = BitReversal();
  for (int i = 0; i < length; ++i) buffer[i] = table[buffer[i]];
  return length;
}

// ---------------------------------------------------------------------------
// TIFFDirectory

uint16_t TIFFDirectory::U16(const uint8_t* p) const {
  // Bytes 0x12 0x34 give 0x1234 in a big-endian directory and 0x3412 in a little-endian one.
  return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t TIFFDirectory::U32(const uint8_t* p) const {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

std::vector<uint8_t> TIFFDirectory::ValueBytes(const TiffEntry& entry, uint64_t bytes) const {
  // Values up to 4 bytes come from the entry's inline field; longer ones are read at the entry's
  // offset.
  if (bytes <= 4) return std::vector<uint8_t>(entry.value, entry.value + bytes);
  // A count larger than the whole file fails before anything is allocated; ReadAt then checks the
  // offset range itself.
  if (bytes > owner->FileSize()) {
    owner->Fail("TIFF tag %d holds %llu bytes, more than the file", entry.tag,
                static_cast<unsigned long long>(bytes));
  }
  std::vector<uint8_t> data(bytes);
  owner->ReadAt(entry.offset, data.data(), bytes);
  return data;
}

// One item only; BYTE and UNDEFINED read unsigned, ASCII and SBYTE signed, and a LONG goes through
// int32_t, so 0xFFFFFFFF gives -1. Fractional types truncate through GetDouble, unknown types give
// 0.
int TIFFDirectory::GetInt(const TiffEntry& entry) const {
  if (entry.count > 1) owner->Fail("Only one item expected in this TIFF tag");
  switch (entry.type) {
    case kTiffByte:
    case kTiffUndefined:
      return entry.value[0];
    case kTiffAscii:
    case kTiffSByte:
      return static_cast<int8_t>(entry.value[0]);
    case kTiffShort:
      return U16(entry.value);
    case kTiffSShort:
      return static_cast<int16_t>(U16(entry.value));
    case kTiffLong:
    case kTiffSLong:
      return static_cast<int32_t>(U32(entry.value));
    case kTiffRational:
    case kTiffSRational:
    case kTiffFloat:
    case kTiffDouble:
      return TruncateToInt(GetDouble(entry));
    default:
      return 0;
  }
}

double TIFFDirectory::GetDouble(const TiffEntry& entry) const {
  if (entry.count > 1) owner->Fail("Only one item expected in this TIFF tag");
  switch (entry.type) {
    case kTiffRational:
    case kTiffSRational: {
      std::vector<uint8_t> v = ValueBytes(entry, 8);
      uint32_t n = U32(v.data()), d = U32(v.data() + 4);
      // A zero denominator reads as 0, so the default resolution applies.
      if (d == 0) return 0.0;
      // RATIONAL divides as unsigned, SRATIONAL as signed: 0xFFFFFFFF over 2 gives 2147483647.5 or
      // -0.5.
      if (entry.type == kTiffRational) return double(n) / double(d);
      return double(int32_t(n)) / double(int32_t(d));
    }
    case kTiffFloat: {
      // FLOAT is inline; its 4 bytes are read in the file's order and their bits reinterpreted.
      uint32_t bits = U32(entry.value);
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      return f;
    }
    case kTiffDouble: {
      std::vector<uint8_t> v = ValueBytes(entry, 8);
      uint64_t bits = 0;
      // Byte i lands at shift 8*i for little-endian files and byte 7-i for big-endian ones, giving
      // the double's bits as a native integer.
      for (int i = 0; i < 8; ++i) bits |= uint64_t(v[size_t(bigEndian ? 7 - i : i)]) << (8 * i);
      double d;
      std::memcpy(&d, &bits, sizeof(d));
      return d;
    }
    default:
      // Unknown types read as 0; the remaining integer types go through GetInt.
      if (entry.type < 1 || entry.type > 12) return 0.0;
      return GetInt(entry);
  }
}

std::string TIFFDirectory::GetString(const TiffEntry& entry) const {
  // Only byte-sized types qualify; the text stops at the first NUL, so "AB\0CD" gives "AB", and a
  // count of 0 gives an empty string.
  if (entry.type != kTiffByte && entry.type != kTiffAscii && entry.type != kTiffSByte &&
      entry.type != kTiffUndefined) {
    owner->Fail("String type expected in this TIFF tag");
  }
  std::vector<uint8_t> bytes = ValueBytes(entry, entry.count);
  std::string text(bytes.begin(), bytes.end());
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void TIFFDirectory::ReadArray(const TiffEntry& entry, std::vector<uint32_t>* out) const {
  out->clear();
  if (entry.count == 1) {
    // A single item is read from the inline field, SHORT as 16 bits and every other type as 32
    // bits.
    out->push_back(entry.type == kTiffShort ? U16(entry.value) : U32(entry.value));
    return;
  }
  // SHORT arrays are read as 16-bit values, every other type as 32-bit ones.
  int itemSize = entry.type == kTiffShort ? 2 : 4;
  // Two SHORTs still fit the 4-byte field and are read inline by ValueBytes; three are read at the
  // entry's offset.
  uint64_t bytes = uint64_t(entry.count) * itemSize;
  std::vector<uint8_t> data = ValueBytes(entry, bytes);
  out->resize(entry.count);
  for (uint32_t i = 0; i < entry.count; ++i) {
    (*out)[i] = itemSize == 2 ? U16(&data[size_t(i) * 2]) : U32(&data[size_t(i) * 4]);
  }
}

void TIFFDirectory::ReadEntries(uint32_t offset, uint32_t* next) {
  uint8_t head[2];
  // The 2-byte entry count comes first, then one read takes the 12-byte entries and the 4-byte
  // next offset; ReadAt refuses a directory that runs past the file.
  owner->ReadAt(offset, head, 2);
  int count = U16(head);
  std::vector<uint8_t> raw(size_t(count) * 12 + 4);
  owner->ReadAt(uint64_t(offset) + 2, raw.data(), raw.size());
  entries.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = &raw[size_t(i) * 12];
    TiffEntry& e = entries[size_t(i)];
    e.tag = U16(p);
    e.type = U16(p + 2);
    e.count = U32(p + 4);
    // The value field is kept both as raw bytes and as an offset, since which one applies depends
    // on the type and count.
    std::memcpy(e.value, p + 8, 4);
    e.offset = U32(p + 8);
  }
  *next = U32(&raw[size_t(count) * 12]);
}

uint32_t TIFFDirectory::Parse(uint32_t offset) {
  uint32_t next = 0;
  // Entries apply in file order, so a later duplicate tag overwrites an earlier one; Finish must
  // come last because it derives values from several tags together. The return is the next
  // directory's offset, 0 ending the chain.
  ReadEntries(offset, &next);
  for (const TiffEntry& e : entries) ApplyEntry(e);
  Finish();
  return next;
}

void TIFFDirectory::ApplyEntry(const TiffEntry& e) {
  switch (e.tag) {
    case kTagImageWidth:
      imageWidth = GetInt(e);
      break;
    case kTagImageLength:
      imageLength = GetInt(e);
      break;
    case kTagBitsPerSample:
      ReadBitsPerSample(e);
      break;
    case kTagCompression:
      compression = GetInt(e);
      break;
    case kTagPhotometric:
      photometric = GetInt(e);
      break;
    case kTagFillOrder:
      fillOrder = GetInt(e);
      break;
    case kTagDocumentName:
      ParseSeparationList(GetString(e), this);
      break;
    case kTagStripOffsets:
      // StripOffsets marks the directory stripped; TileOffsets fills the same list, and whichever
      // comes later wins.
      stripped = true;
      ReadArray(e, &blockOffsets);
      break;
    case kTagTileOffsets:
      ReadArray(e, &blockOffsets);
      break;
    case kTagSamplesPerPixel:
      samplesPerPixel = GetInt(e);
      break;
    case kTagRowsPerStrip: {
      // RowsPerStrip is unsigned; 2^32 - 1 (and anything above the image)
      // means one strip.
      uint32_t rows = e.type == kTiffShort ? U16(e.value) : U32(e.value);
      if (e.count > 1) owner->Fail("Only one item expected in this TIFF tag");
      // 0xFFFFFFFF becomes INT_MAX here, which Finish then cuts to the image length for a stripped
      // image.
      blockHeight = rows > uint32_t(INT_MAX) ? INT_MAX : int(rows);
      break;
    }
    case kTagStripByteCounts:
    case kTagTileByteCounts:
      ReadArray(e, &blockByteCounts);
      break;
    case kTagXResolution:
      resolution[0] = GetDouble(e);
      break;
    case kTagYResolution:
      resolution[1] = GetDouble(e);
      break;
    case kTagPlanarConfiguration:
      planarConfiguration = GetInt(e);
      break;
    case kTagT4Options:
      // A negative result of GetInt turns back into its unsigned bits.
      t4Options = uint32_t(GetInt(e));
      break;
    case kTagResolutionUnit:
      resolutionUnit = GetInt(e);
      break;
    case kTagPredictor:
      predictor = GetInt(e);
      break;
    case kTagTileWidth:
      // Marking the directory tiled keeps Finish from replacing the block width with the image
      // width.
      tiled = true;
      blockWidth = GetInt(e);
      break;
    case kTagTileLength:
      blockHeight = GetInt(e);
      break;
    case kTagXmp: {
      // XMP is kept as text up to any NUL.
      std::vector<uint8_t> bytes = ValueBytes(e, e.count);
      xmp.assign(bytes.begin(), bytes.end());
      size_t nul = xmp.find('\0');
      if (nul != std::string::npos) xmp.resize(nul);
      break;
    }
    default:
      break;
  }
}

// BitsPerSample is read as libtiff reads it, so that a file libtiff refuses
// is refused here too: integer types only, at least one value, every value
// within 16 bits, and (checked in Finish, once the samples are known) a
// per-sample list with a value for each sample, all the same. The depth is
// the first value.
void TIFFDirectory::ReadBitsPerSample(const TiffEntry& e) {
  // The count sets the sample count for now; a SamplesPerPixel entry applied later replaces it,
  // and Finish compares the two.
  samplesPerPixel = ClampToInt(e.count);
  bitsPerSample = 0;
  bitsPerSampleItems.clear();
  bitsPerSampleFault.clear();
  char text[128];
  switch (e.type) {
    case kTiffByte:
    case kTiffSByte:
    case kTiffShort:
    case kTiffSShort:
    case kTiffLong:
    case kTiffSLong:
      break;
    default:
      std::snprintf(text, sizeof text, "TIFF BitsPerSample of type %d is not an integer",
                    int(e.type));
      // Faults are stored, not raised: the directory still parses, and CheckImage raises this
      // text, which already names the plate.
      bitsPerSampleFault = owner->InPlate(text);
      return;
  }
  // No image has more samples than a SHORT SamplesPerPixel can count.
  if (e.count == 0 || e.count > 65535) {
    std::snprintf(text, sizeof text, "TIFF BitsPerSample has %u values", unsigned(e.count));
    bitsPerSampleFault = owner->InPlate(text);
    return;
  }
  const int size = TiffTypeSize(e.type);
  std::vector<uint8_t> bytes;
  try {
    bytes = ValueBytes(e, uint64_t(e.count) * uint64_t(size));
  } catch (const ERROR_STRING& error) {
    bitsPerSampleFault = error.what();  // the main directory's failure only; names the plate
    return;
  }
  std::vector<int> items(e.count);
  for (uint32_t i = 0; i < e.count; ++i) {
    const uint8_t* p = &bytes[size_t(i) * size_t(size)];
    int64_t v = 0;
    switch (e.type) {
      case kTiffByte:
        v = p[0];
        break;
      case kTiffSByte:
        v = int8_t(p[0]);
        break;
      case kTiffShort:
        v = U16(p);
        break;
      case kTiffSShort:
        v = int16_t(U16(p));
        break;
      case kTiffLong:
        v = U32(p);
        break;
      default:
        v = int32_t(U32(p));
        break;
    }
    if (v < 0 || v > 65535) {
      std::snprintf(text, sizeof text, "TIFF BitsPerSample %lld is out of range",
                    static_cast<long long>(v));
      bitsPerSampleFault = owner->InPlate(text);
      return;
    }
    items[i] = int(v);
  }
  // A single value leaves the item list empty, so Finish has nothing to compare.
  bitsPerSample = items[0];
  if (items.size() > 1) bitsPerSampleItems = std::move(items);
}

void TIFFDirectory::Finish() {
  if (bitsPerSampleFault.empty() && !bitsPerSampleItems.empty()) {
    char text[128];
    // Fewer values than samples fail, as 3 values for 4 samples do; extra values are allowed, and
    // only the first samplesPerPixel are compared with the first value.
    if (samplesPerPixel > int(bitsPerSampleItems.size())) {
      std::snprintf(text, sizeof text, "TIFF BitsPerSample has %d values for %d samples",
                    int(bitsPerSampleItems.size()), samplesPerPixel);
      bitsPerSampleFault = owner->InPlate(text);
    } else {
      for (int i = 1; i < samplesPerPixel; ++i) {
        if (bitsPerSampleItems[size_t(i)] != bitsPerSample) {
          std::snprintf(text, sizeof text, "TIFF BitsPerSample differs between samples (%d, %d)",
                        bitsPerSample, bitsPerSampleItems[size_t(i)]);
          bitsPerSampleFault = owner->InPlate(text);
          break;
        }
      }
    }
  }
  if (stripped && !tiled) {
    // Strips span the whole width; a tiled directory keeps its TileWidth.
    blockWidth = imageWidth;
    // Strips never hold more rows than the image.
    if (blockHeight > imageLength && imageLength > 0) blockHeight = imageLength;
  }
  bool heightGiven = false;
  for (const TiffEntry& e : entries) {
    if (e.tag == kTagRowsPerStrip || e.tag == kTagTileLength) heightGiven = true;
  }
  // With neither RowsPerStrip nor TileLength present, the whole image is one block row.
  if (!heightGiven) blockHeight = imageLength;
  if (blockWidth > 0 && blockHeight > 0 && imageWidth > 0 && imageLength > 0) {
    // Ceiling division: width 100 in tiles of 32 gives 99 / 32 + 1 = 4 across.
    blocksAcross = ClampToInt((int64_t(imageWidth) - 1) / blockWidth + 1);
    blocksDown = ClampToInt((int64_t(imageLength) - 1) / blockHeight + 1);
  }
  // A missing or zero Y resolution takes X's.
  if (resolution[1] == 0.0) resolution[1] = resolution[0];
  const double sides[2] = {double(imageWidth), double(imageLength)};
  for (int k = 0; k < 2; ++k) {
    double& r = resolution[k];
    // Unit 3 is centimetres and anything else counts as inches, both turned into per millimetre:
    // 300 per inch gives about 11.81.
    r = resolutionUnit == 3 ? r / 10.0 : r / 25.4;
    // A negative or non-finite resolution (SRATIONAL, FLOAT, DOUBLE), or one
    // so small that the image's side has no finite size in millimetres,
    // means as little as none: the default, never a negative or endless size.
    if (!(r > 0.0) || !std::isfinite(r) || !std::isfinite(sides[k] / r)) r = kTiffDefaultResolution;
  }
  if (blockHeight > 0 && imageLength > 0) {
    // Only strips are short at the bottom: 100 lines in blocks of 32 leave a last strip of 4
    // stored lines, while a tile stores all 32; both deliver 4 valid lines.
    int rest = imageLength % blockHeight;
    storedLinesLast = tiled ? blockHeight : (rest == 0 ? blockHeight : rest);
    validLinesLast = rest == 0 ? blockHeight : rest;
  }
  int64_t lineBytes;
  // One-bit single-sample lines pack 8 pixels per byte and default to planar; otherwise one byte
  // per sample, times the samples when interleaved, so width 10 gives 2 bytes, or 30 as three
  // interleaved samples.
  if (samplesPerPixel == 1 && bitsPerSample == 1) {
    lineBytes = (int64_t(blockWidth) + 7) / 8;
    if (planarConfiguration == -1) planarConfiguration = 2;
  } else {
    lineBytes = blockWidth;
    if (planarConfiguration == -1) planarConfiguration = 1;
    if (planarConfiguration == 1) lineBytes *= samplesPerPixel;
  }
  // -1 marks a line too long for an int; CheckImage refuses it.
  bytesPerBlockLine = lineBytes > INT_MAX || lineBytes < 0 ? -1 : int(lineBytes);

  layout.width = imageWidth;
  layout.height = imageLength;
  // A tile may be longer than the image; the image's blocks then hold the
  // image's lines only.
  layout.linesPerBlock = blockHeight > imageLength ? imageLength : blockHeight;
  layout.samples = samplesPerPixel;
  layout.interleave = planarConfiguration == 2 ? kInterleavePlanar : kInterleavePixels;
  if (samplesPerPixel == 1) {
    layout.depth = bitsPerSample == 1 ? kDepthOneBit : kDepthGrey;
    // A one-bit image is always laid out planar, whatever the tag says.
    if (bitsPerSample == 1) layout.interleave = kInterleavePlanar;
  } else if (samplesPerPixel == 3) {
    layout.depth = kDepthRGB;
  } else if (samplesPerPixel == 4) {
    layout.depth = kDepthFourSample;
  }
  try {
    layout.AlignLineBytes(0);
    // A tiled image's layout line covers every tile across: 4 tiles of 4 bytes per block line give
    // 16.
    if (tiled && bytesPerBlockLine > 0) {
      layout.bytesPerLine = ClampToInt(int64_t(bytesPerBlockLine) * blocksAcross);
    }
  } catch (const ERROR_STRING&) {
    layout.bytesPerLine = 0;  // CheckImage refuses such a directory
  }
}

int64_t TIFFDirectory::BlockCount() const {
  int64_t n = int64_t(blocksAcross) * blocksDown;
  // Planar images with several samples store one set of blocks per sample: 4 across, 3 down and 3
  // samples give 36.
  if (planarConfiguration == 2 && samplesPerPixel > 1) n *= samplesPerPixel;
  return n;
}

void TIFFDirectory::CheckImage() const {
  if (imageWidth < 1 || imageLength < 1 || imageWidth > kMaxRasterSide ||
      imageLength > kMaxRasterSide) {
    // The tags are unsigned: a width of 4,000,000,000 is said as such.
    owner->Fail("Unsupported image size %ux%u", static_cast<unsigned>(imageWidth),
                static_cast<unsigned>(imageLength));
  }
  if (blockWidth < 1 || blockHeight < 1 || blockWidth > kMaxRasterSide ||
      blockHeight > kMaxRasterSide) {
    owner->Fail("Unsupported TIFF block size %dx%d", blockWidth, blockHeight);
  }
  // The stored BitsPerSample text is raised as it is.
  if (!bitsPerSampleFault.empty()) throw ERROR_STRING("%s", bitsPerSampleFault.c_str());
  // A value the format does not define would be read as white-is-zero: an
  // inverted picture for what may have been meant.
  for (const TiffEntry& e : entries) {
    // Only a Photometric entry that is present is checked; without one nothing is refused here.
    if (e.tag == kTagPhotometric && !IsDefinedPhotometric(photometric)) {
      owner->Fail("TIFF photometric interpretation %d is not defined", photometric);
    }
  }
  // Lines are laid out for 1 or 8 bits per sample; any other depth would be
  // read as one of those and give a garbled image.
  if (samplesPerPixel == 1 && bitsPerSample != 1 && bitsPerSample != 8) {
    owner->Fail("Unsupported TIFF bit depth %d", bitsPerSample);
  }
  // A block's bytes, lines times line bytes, must fit an int as well.
  if (samplesPerPixel < 1 || bytesPerBlockLine < 1 || layout.bytesPerLine < 1 ||
      int64_t(bytesPerBlockLine) * blockHeight > INT_MAX) {
    owner->Fail("Unsupported TIFF block of %d lines of %d pixels", blockHeight, blockWidth);
  }
  int64_t blocks = BlockCount();
  // Extra offsets or byte counts are allowed; fewer than the blocks fail.
  if (int64_t(blockOffsets.size()) < blocks || int64_t(blockByteCounts.size()) < blocks) {
    owner->Fail("TIFF image of %lld blocks has %d block offsets and %d byte counts",
                static_cast<long long>(blocks), int(blockOffsets.size()),
                int(blockByteCounts.size()));
  }
}

bool TIFFDirectory::IsLastBlockRow(int block) const {
  // In each plane the last row starts at (blocksDown - 1) * blocksAcross: with 4 across and 3 down
  // that is blocks 8 to 11, and 20 to 23 in the second plane.
  int64_t perPlane = int64_t(blocksAcross) * blocksDown;
  if (perPlane < 1 || block < 0) return false;
  return block % perPlane >= int64_t(blocksDown - 1) * blocksAcross;
}

int TIFFDirectory::StoredLines(int block) const {
  // Stored lines exceed valid ones only in a tiled image's last row, where the tile keeps its full
  // height.
  return IsLastBlockRow(block) ? storedLinesLast : blockHeight;
}

int TIFFDirectory::ValidLines(int block) const {
  return IsLastBlockRow(block) ? validLinesLast : blockHeight;
}

void ParseSeparationList(const std::string& text, TIFFDirectory* directory) {
  // The text holds the master number and the count, then per separation a bracketed name, four ink
  // amounts, mix mode, flags and a bracketed file name.
  ListReader reader(text);
  int master = TruncateToInt(ParseNumber(reader.Word()));
  int count = TruncateToInt(ParseNumber(reader.Word()));
  // A count out of range reads as 0, leaving no list.
  if (count < 0 || count > kTiffMaxListSeparations) count = 0;
  // The list is cleared first, so a text that ends early leaves none.
  directory->separations.reset();
  directory->separationCount = 0;
  directory->masterSeparation = -1;
  if (count == 0) return;
  std::unique_ptr<SeparationRecord[]> list(new SeparationRecord[size_t(count)]);
  for (int i = 0; i < count; ++i) {
    SeparationRecord& s = list[size_t(i)];
    std::string piece;
    // Anything before the opening bracket is skipped.
    reader.Until('(', nullptr);
    reader.Until(')', &piece);
    s.SetNameA(ListText(piece).c_str());
    s.cyan = ParseNumber(reader.Word());
    s.magenta = ParseNumber(reader.Word());
    s.yellow = ParseNumber(reader.Word());
    s.black = ParseNumber(reader.Word());
    s.mixMode = TruncateToInt(ParseNumber(reader.Word()));
    s.flags = TruncateToInt(ParseNumber(reader.Word()));
    if (s.flags == 2) s.flags = 3;
    if (!reader.Until('(', nullptr)) return;  // no file name: no list at all
    reader.Until(')', &piece);
    s.SetFileName(AnsiToWide(ListText(piece)).c_str());
  }
  directory->separations = std::move(list);
  directory->separationCount = count;
  // A master number outside the list names the first separation.
  directory->masterSeparation = master >= 1 && master <= count ? master - 1 : 0;
}

// ---------------------------------------------------------------------------
// TIFFFile

TIFFFile::TIFFFile(const char16_t* path, const char* openName)
    : m_Path(path != nullptr ? path : u"") {
  int64_t size = 0;
  try {
    if (openName != nullptr) {
      // openName, when given, opens by that narrow name; m_Path still names the file in messages.
      m_File.Open(openName, 0);
    } else {
      m_File.OpenW(m_Path.c_str(), 0);
    }
    size = m_File.Seek64(0, 2);
  } catch (const ERROR_OS& error) {
    // Opened (and sized) through the descriptor's name, or a seek error
    // that names nothing: the text names the plate (a file that opens but
    // cannot be sized, /proc/self/mem, says so with its path).
    throw ERROR_OS(error.Code(), WideToAnsi(m_Path).c_str(), OS_OPERATION::kOpenForReading);
  }
  // Marks the file open for the reads that check m_Open without taking the lock.
  m_Open.store(true, std::memory_order_relaxed);
  m_FileSize = size > 0 ? uint64_t(size) : 0;
  uint8_t header[8];
  // Under 8 bytes there is no header, so the file is taken as another format.
  if (m_FileSize < 8) throw UNKNOWNFORMAT();
  ReadAt(0, header, 8);
  // II followed by 42 little-endian, or MM followed by 42 big-endian; anything else is another
  // format.
  if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0) {
    m_BigEndian = false;
  } else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42) {
    m_BigEndian = true;
  } else {
    throw UNKNOWNFORMAT();
  }
  const uint8_t* first = header + 4;
  uint32_t offset = m_BigEndian ? uint32_t(first[0]) << 24 | uint32_t(first[1]) << 16 |
                                      uint32_t(first[2]) << 8 | first[3]
                                : uint32_t(first[3]) << 24 | uint32_t(first[2]) << 16 |
                                      uint32_t(first[1]) << 8 | first[0];
  std::unordered_set<uint32_t> seen;
  while (offset != 0) {
    // An offset seen before ends the walk with a loop error, so a next offset pointing back cannot
    // repeat forever.
    if (!seen.insert(offset).second) {
      throw ERROR_STRING(u"TIFF file %s: the directory chain loops", m_Path.c_str());
    }
    // The directory cap bounds a long chain that never loops.
    if (int(m_Directories.size()) >= kTiffMaxDirectories) {
      throw ERROR_STRING(u"TIFF file %s has more than 4096 directories", m_Path.c_str());
    }
    m_Directories.push_back(std::make_unique<TIFFDirectory>(this, m_BigEndian));
    offset = m_Directories.back()->Parse(offset);
  }
  if (m_Directories.empty()) {
    throw ERROR_STRING(u"TIFF file %s holds no image", m_Path.c_str());
  }
  // The main directory is the last one to raise either the best X or the best Y resolution: X 10 Y
  // 10 then X 12 Y 8 picks the second, and a third with X 11 Y 11 would win by Y; ties keep the
  // earlier.
  double bestX = 0.0, bestY = 0.0;
  for (auto& d : m_Directories) {
    if (d->resolution[0] > bestX) {
      m_Main = d.get();
      bestX = d->resolution[0];
    }
    if (d->resolution[1] > bestY) {
      m_Main = d.get();
      bestY = d->resolution[1];
    }
  }
  // When no resolution is above 0, the first directory is main.
  if (m_Main == nullptr) m_Main = m_Directories.front().get();
  FindSeparations();
}

TIFFFile::~TIFFFile() = default;

void TIFFFile::FindSeparations() {
  TIFFDirectory& main = *m_Main;
  // A list read from DocumentName comes first; otherwise a set of .tif plates found from the path,
  // then a set of four CMYK plates.
  if (main.separationCount > 0) return;
  SeparationSet set(u".tif");
  if (set.Collect(m_Path.c_str(), true, true, false) && set.Count() > 0) {
    std::unique_ptr<SeparationRecord[]> list(new SeparationRecord[size_t(set.Count())]);
    for (int i = 0; i < set.Count(); ++i) {
      const SeparationInfo* info = set.Record(i);
      SeparationRecord& s = list[size_t(i)];
      s.SetNameA(info->colourName);
      s.cyan = info->ink[0];
      s.magenta = info->ink[1];
      s.yellow = info->ink[2];
      s.black = info->ink[3];
      s.mixMode = info->opaque;
      s.flags = info->kindFlags;
      s.SetFileName(set.PlatePath(i).c_str());
    }
    main.separations = std::move(list);
    main.separationCount = set.Count();
    // masterSeparation counts from 0, so the set's Current() is lowered by one.
    main.masterSeparation = set.Current() - 1;
    return;
  }
  CmykFileSet cmyk(m_Path.c_str());
  if (!cmyk.Find()) return;
  static const char* const kNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  std::unique_ptr<SeparationRecord[]> list(new SeparationRecord[4]);
  for (int c = 0; c < 4; ++c) {
    SeparationRecord& s = list[size_t(c)];
    s.SetNameA(kNames[c]);
    // Each plate is full strength of its own ink and none of the others.
    s.cyan = c == 0 ? 1.0 : 0.0;
    s.magenta = c == 1 ? 1.0 : 0.0;
    s.yellow = c == 2 ? 1.0 : 0.0;
    s.black = c == 3 ? 1.0 : 0.0;
    s.mixMode = 0;
    s.flags = 1;
    s.SetFileName(cmyk.PlatePath(c).c_str());
  }
  main.separations = std::move(list);
  main.separationCount = 4;
  main.masterSeparation = cmyk.Colour();
}

std::string TIFFFile::InPlate(const char* text) const { return inPlateText(text, m_Path.c_str()); }

void TIFFFile::Fail(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  // The message is formatted first, then raised through throwErrorInPlate with the file's path.
  const std::string text = FormatNarrowTextV(format, args);
  va_end(args);
  throwErrorInPlate(m_Path.c_str(), "%s", text.c_str());
}

void TIFFFile::ThrowOutside(uint64_t count, uint64_t offset) const {
  Fail("TIFF data of %llu bytes at offset %llu lies outside the file",
       static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset));
}

void TIFFFile::ReadAt(uint64_t offset, void* buffer, uint64_t count) {
  // The check compares count with what is left after offset, so offset plus count is never summed
  // and cannot overflow; a zero count at the very end passes.
  if (offset > m_FileSize || count > m_FileSize - offset) ThrowOutside(count, offset);
  if (count == 0) return;
  // The lock serialises reads with Close, so the handle is not closed during a pread.
  MUTEX_LOCK guard(m_FileLock);
  if (!m_File.IsOpen()) throw ERROR_STRING(u"TIFF file %s is closed", m_Path.c_str());
  try {
    PreadExact(m_File.Handle(), offset, buffer, count);
  } catch (const ERROR_RES& error) {
    Fail("%s", error.what());  // the file shrank since it was opened
  }
}

int TIFFFile::ReadStrip(int block, BYTE_BUFFER& data) {
  const TIFFDirectory& d = *m_Main;
  if (block < 0 || size_t(block) >= d.blockOffsets.size() ||
      size_t(block) >= d.blockByteCounts.size()) {
    Fail("TIFF block %d does not exist", block);
  }
  uint32_t offset = d.blockOffsets[size_t(block)];
  uint32_t count = d.blockByteCounts[size_t(block)];
  // The end is summed in 64 bits so it cannot wrap, and the count must fit the int that is
  // returned.
  if (count > uint32_t(INT_MAX) || uint64_t(offset) + count > m_FileSize) {
    Fail("TIFF block %d lies outside the file", block);
  }
  // A buffer handed in (the pool's, from an earlier block) is used when it
  // holds the block.
  data.Fit(int(count));
  // Only a block right after the last one read is sequential; m_LastBlock is updated for every
  // block.
  const bool sequential = block == m_LastBlock + 1;
  m_LastBlock = block;
  LineWindow& w = m_BlockWindow;
  // A block wholly inside the read-ahead window is copied from memory; m_Open is checked here
  // because no ReadAt is made.
  if (count > 0 && offset >= w.start && offset - w.start + count <= w.length) {
    if (!m_Open.load(std::memory_order_relaxed)) {
      throw ERROR_STRING(u"TIFF file %s is closed", m_Path.c_str());
    }
    std::memcpy(data.Data(), w.bytes.data() + (offset - w.start), count);
  } else if (count > 0 && sequential && count < kTiffReadAheadBytes / 4) {
    const uint64_t length = std::min<uint64_t>(kTiffReadAheadBytes, m_FileSize - offset);
    // The window counts as empty while it is refilled, so a failed read leaves no stale bytes
    // marked valid.
    w.length = 0;
    if (w.bytes.size() < length) w.bytes.resize(size_t(length));
    ReadAt(offset, w.bytes.data(), length);
    w.start = offset;
    w.length = length;
    std::memcpy(data.Data(), w.bytes.data(), count);
  } else {
    ReadAt(offset, data.Data(), count);
  }
  // Bits are reversed after copying, so the window keeps the file's own bytes.
  if (d.fillOrder == 2) mapBytes(data.Data(), int(count));
  return int(count);
}

int TIFFFile::ReadLine(int index, BYTE_BUFFER& data) {
  const TIFFDirectory& d = *m_Main;
  if (index < 0 || d.blocksAcross < 1 || d.blockHeight < 1) {
    Fail("TIFF line %d does not exist", index);
  }
  // Line index runs line by line across the block columns: the column is
  // index mod across, the line of the image index / across.
  LineCursor& c = m_Cursor;
  // Sequential indexes step the cursor instead of dividing: with 3 across, index 5 after 4 moves
  // from column 1 to 2, the next returns to column 0 of the next line, and past blockHeight lines
  // moves to the next block row.
  const bool sequential = c.index >= 0 && index == c.index + 1;
  if (sequential) {
    if (++c.column == d.blocksAcross) {
      c.column = 0;
      if (++c.line == d.blockHeight) {
        c.line = 0;
        ++c.blockRow;
      }
    }
  } else {
    int row = index / d.blocksAcross;
    c.column = index % d.blocksAcross;
    c.line = row % d.blockHeight;
    c.blockRow = row / d.blockHeight;
  }
  c.index = index;
  const int64_t block64 = int64_t(c.column) + int64_t(d.blocksAcross) * c.blockRow;
  const int line = c.line;
  if (size_t(block64) >= d.blockOffsets.size() || size_t(block64) >= d.blockByteCounts.size()) {
    Fail("TIFF block %d does not exist", int(block64));
  }
  const int block = int(block64);
  const int lineBytes = d.bytesPerBlockLine;
  int64_t start = int64_t(line) * lineBytes;
  // The line must lie within the block's byte count, as it is read straight from the file.
  if (start + lineBytes > int64_t(d.blockByteCounts[size_t(block)])) {
    Fail("TIFF block %d holds %u bytes, too few for line %d", block,
         d.blockByteCounts[size_t(block)], line);
  }
  const uint64_t at = uint64_t(d.blockOffsets[size_t(block)]) + uint64_t(start);
  if (at > m_FileSize || uint64_t(lineBytes) > m_FileSize - at) ThrowOutside(lineBytes, at);
  if (!m_Open.load(std::memory_order_relaxed)) {
    throw ERROR_STRING(u"TIFF file %s is closed", m_Path.c_str());
  }
  // Column windows are used only when there is one for every column.
  const LineWindow* w =
      m_Windows.size() == size_t(d.blocksAcross) ? &m_Windows[size_t(c.column)] : nullptr;
  const LineWindow& r = m_RowWindow;
  const uint8_t* from;
  // The tile-row window is tried first, then the column's own window, and only then a refill.
  if (at >= r.start && at - r.start + uint64_t(lineBytes) <= r.length) {
    from = r.bytes.data() + (at - r.start);
  } else if (w != nullptr && at >= w->start && at - w->start + uint64_t(lineBytes) <= w->length) {
    from = w->bytes.data() + (at - w->start);
  } else {
    from = RefillWindow(c.column, block, at, lineBytes, sequential);
  }
  // The buffer is reset only when its size or storage does not match the line.
  if (data.Size() != lineBytes || data.Data() == nullptr) data.Reset(lineBytes);
  CopyLineBytes(data.Data(), from, size_t(lineBytes));
  if (d.fillOrder == 2) mapBytes(data.Data(), lineBytes);
  return lineBytes;
}

const uint8_t* TIFFFile::RefillWindow(int column, int block, uint64_t at, int length,
                                      bool sequential) {
  const TIFFDirectory& d = *m_Main;
  if (m_Windows.size() != size_t(d.blocksAcross)) m_Windows.resize(size_t(d.blocksAcross));
  // At column 0 of a sequential read, one read from this line to the end of the row's last tile
  // can serve every column, if each tile's same line lies at or after it, every tile ends within
  // the file and the span stays within kTiffLineWindowTotal.
  if (d.blocksAcross > 1 && sequential && column == 0) {
    // The tile row read in order from its first column: when the rest of
    // its tiles lies within the budget, one read serves every column.
    const int64_t first = block;
    uint64_t high = 0;
    bool fits = first + d.blocksAcross <= int64_t(d.blockOffsets.size()) &&
                first + d.blocksAcross <= int64_t(d.blockByteCounts.size());
    const uint64_t lineStart = at - uint64_t(d.blockOffsets[size_t(block)]);
    for (int64_t b = first; fits && b < first + d.blocksAcross; ++b) {
      const uint64_t offset = d.blockOffsets[size_t(b)];
      const uint64_t end = offset + d.blockByteCounts[size_t(b)];
      fits = offset + lineStart >= at && end <= m_FileSize && end - at <= kTiffLineWindowTotal;
      high = std::max(high, end);
    }
    if (fits && high - at >= uint64_t(length)) {
      LineWindow& r = m_RowWindow;
      // Marked empty while it is refilled.
      r.length = 0;
      if (r.bytes.size() < high - at) r.bytes.resize(size_t(high - at));
      ReadAt(at, r.bytes.data(), high - at);
      r.start = at;
      r.length = high - at;
      return r.bytes.data();
    }
  }
  LineWindow& w = m_Windows[size_t(column)];
  // A stripped file reads on through the strips that follow (they usually
  // lie one after the other); a tile column reads the rest of its tile.
  uint64_t end = m_FileSize;
  uint64_t budget = kTiffLineWindowBytes;
  // A sequential single-column strip read may run on to the file's end; otherwise the window stops
  // at this block's end, and multi-column or tiled reads share kTiffLineWindowTotal evenly between
  // the columns.
  if (d.blocksAcross > 1 || d.tiled || !sequential) {
    end = std::min<uint64_t>(
        end, uint64_t(d.blockOffsets[size_t(block)]) + d.blockByteCounts[size_t(block)]);
    if (d.blocksAcross > 1 || d.tiled) budget = kTiffLineWindowTotal / uint64_t(d.blocksAcross);
  }
  // At least the line itself is read even when the block ends sooner; ReadLine already checked the
  // line lies within the file.
  uint64_t length64 = std::min(std::max(budget, uint64_t(length)), end - at);
  if (length64 < uint64_t(length)) length64 = uint64_t(length);
  w.length = 0;  // nothing valid while it is refilled
  // A window too small is freed and allocated at exactly the new size rather than grown.
  if (w.bytes.size() < length64) {
    w.bytes.clear();
    w.bytes.shrink_to_fit();
    w.bytes.resize(size_t(length64));
  }
  ReadAt(at, w.bytes.data(), length64);
  w.start = at;
  w.length = length64;
  return w.bytes.data();
}

XMPHandle* TIFFFile::MakeXmp() const {
  const TIFFDirectory& d = *m_Main;
  // XMP stored in the file is used as it is; otherwise XMP is made from the size and resolution,
  // with the master separation's colour when there is a list.
  if (!d.xmp.empty()) return createFileXmp(m_Path.c_str(), d.xmp.c_str());
  int size[2] = {d.imageWidth, d.imageLength};
  XMPHandle* handle = createFileXmpWithSize(m_Path.c_str(), size, d.resolution);
  if (handle == nullptr || d.separationCount < 1) return handle;
  try {
    // A master outside the list falls back to the first separation.
    int master =
        d.masterSeparation >= 0 && d.masterSeparation < d.separationCount ? d.masterSeparation : 0;
    const SeparationRecord& s = d.separations[size_t(master)];
    // The whole name (a palette plate's name may take 127 bytes).
    char name[4 * sizeof(s.name) / sizeof(s.name[0])];
    WideToCodePage(name, s.name, sizeof(name), CP_ACP, true);
    INK_COLOURS inks;
    inks.LoadPreset(1);
    // The separation number passed counts from 1; bits 2 and 3 of the flags minus one give the
    // last argument, so flags 3 gives -1 and flags 4 gives 0.
    XMPSetDigitalColor(handle, name, int(inks.EntryToDisplay(s)), s.mixMode, master + 1,
                       ((s.flags >> 2) & 3) - 1);
  } catch (...) {
    // The handle is deleted before rethrowing, so a failure hands the caller nothing to free.
    XMPDelete(handle);
    throw;
  }
  return handle;
}

void TIFFFile::Close() {
  // Under the file lock no ReadAt is mid-read; clearing m_Open makes the window copies, which skip
  // ReadAt, see the file as closed too.
  MUTEX_LOCK guard(m_FileLock);
  m_Open.store(false, std::memory_order_relaxed);
  if (m_File.IsOpen()) m_File.Close();
}
