// One halftoned 1-bit plate at 2400 dpi (a clustered-dot screen of about
// 150 lpi over a smooth picture, with paper margins and a solid band)
// written as ZRL (ZRL writer) and as TIFF G4 (libtiff, strips of 512 rows);
// prints both sizes, checks that ZRLIMAGEFILE and TIFFIMAGEFILE give the
// same picture, and times reading every line through each (ReadBlock +
// UnpackBlock into a line table), and libtiff's own G4 decoding.
//
//   imagefiles_zrl_bench [width height]      (default 20000 x 28000)
// The files are written into a temporary folder and removed at the end.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagefiles/tiff/tiff_image_file.h"
#include "imagefiles/zrl/zrl_image_file.h"

namespace {

// Seconds on the steady clock; its epoch is arbitrary, so only the difference between two calls
// means anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Folds the bytes in one at a time (xor, then multiply), so the result depends on byte order as
// well as content. With invert set, each byte is complemented first, which lets ZRL lines (paper
// as 1) hash like TIFF lines (ink as 1).
uint64_t Mix(uint64_t h, const uint8_t* p, size_t n, bool invert) {
  for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(invert ? ~p[i] : p[i])) * 0x100000001B3ull;
  return h;
}

// Row y of the plate, 1 = ink.
class Plate {
 public:
  // The threshold grows with squared distance from the cell centre. With kCell 22 the half-size r
  // is 10.5, so the centre pixels (du = dv = 0.5) get int(255 * 0.5 / 220.5) = 0 and the corners
  // get 255; dots grow out from the middle as tone rises.
  Plate(int width, int height) : width_(width), height_(height), tone_(size_t(width)) {
    for (int u = 0; u < kCell; ++u) {
      for (int v = 0; v < kCell; ++v) {
        double du = u - (kCell - 1) / 2.0, dv = v - (kCell - 1) / 2.0, r = (kCell - 1) / 2.0;
        threshold_[u][v] = int(255.0 * (du * du + dv * dv) / (2 * r * r));
      }
    }
    // A horizontal swing of -90..90 with a period of about 6981 pixels.
    for (int x = 0; x < width; ++x) tone_[size_t(x)] = int(90 * std::sin(x * 0.0009));
  }
  // Writes rowBytes bytes, most significant bit first (x = 0 is bit 0x80), and clears them first
  // so paper and padding bits are 0. At the default 20000 x 28000 the margins are 1666 columns and
  // 2333 rows.
  void Row(int y, uint8_t* row) const {
    const int rowBytes = (width_ + 7) / 8;
    std::fill(row, row + rowBytes, 0);
    const int marginX = width_ / 12, marginY = height_ / 12;
    if (y < marginY || y >= height_ - marginY) return;  // paper
    // Rows 0..299 of every 4000 inside the margins are solid, with no tone or threshold.
    if (y % 4000 < 300) {                               // a solid band across the print
      for (int x = marginX; x < width_ - marginX; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      return;
    }
    // rowTone runs 88..168, and adding tone_ gives -2..258, so the test below is never true at the
    // lowest sum and always true at the highest.
    int rowTone = 128 + int(40 * std::cos(y * 0.0006));
    // u follows x + y and v follows x - y, both modulo kCell, so the cells lie at 45 degrees.
    // Their repeat along the diagonal is 22 / sqrt(2), about 15.6 pixels, roughly 154 lines per
    // inch at 2400 dpi.
    int u = (y + marginX) % kCell, v = (kCell - (y % kCell) + marginX) % kCell;
    for (int x = marginX; x < width_ - marginX; ++x) {
      if (rowTone + tone_[size_t(x)] > threshold_[u][v]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      if (++u == kCell) u = 0;
      if (++v == kCell) v = 0;
    }
  }

 private:
  static constexpr int kCell = 22;
  int width_, height_;
  int threshold_[kCell][kCell];
  std::vector<int> tone_;
};

void WriteBoth(const Plate& plate, int width, int height, const std::string& zrl,
               const std::string& tiff) {
  // The same ink rows go to both files. ZRL gets each row as soon as it is made, and TIFF gets a
  // strip at a time, so the buffer holds up to 512 rows.
  const int rowBytes = (width + 7) / 8, rowsPerStrip = 512;
  ZvHeader h{};
  h.width = width;
  h.height = height;
  // The ZRL header takes dots per millimetre (2400 dpi is about 94.49); the TIFF tags below take
  // dots per inch, libtiff's default unit.
  h.xres = h.yres = 2400 / 25.4;
  h.bitsPerPixel = 1;
  h.samples = 1;
  ZwWriter* w = zwcreate(zrl.c_str(), &h);
  TIFF* tif = TIFFOpen(tiff.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  // With min-is-white a 1 bit is black, so the ink rows from Plate go into the TIFF as they are.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  std::vector<uint8_t> strip(size_t(rowBytes) * rowsPerStrip);
  // The last strip may be short: 28000 rows make 54 strips of 512 and one of 352, and that strip
  // is written with only its own rows' bytes.
  for (int s = 0; s * rowsPerStrip < height; ++s) {
    int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = strip.data() + size_t(r) * size_t(rowBytes);
      plate.Row(s * rowsPerStrip + r, row);
      // A failed ZRL row ends the program at once, before either file is closed.
      if (zwline(w, row) != 0) std::exit(1);
    }
    TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(),
                          tmsize_t(size_t(rowBytes) * size_t(rows)));
  }
  TIFFClose(tif);
  if (zwclose(w) != 0) std::exit(1);
}

// Every block through the image file; returns seconds. ZRL lines hold paper
// as 1 bits, TIFF (min-is-white) lines ink as 1 bits: the hash of ZRL lines
// is taken inverted.
double ReadAll(IMAGEFILE& file, uint64_t* hash, bool invert) {
  // Each line of a block gets one LineRecord, all pointing into one contiguous buffer, so the
  // block can be hashed in a single pass in row order.
  double start = Now();
  const int lineBytes = file.BytesPerBlockLine();
  const int lines = file.Layout().linesPerBlock;
  std::vector<uint8_t> storage(size_t(lineBytes) * size_t(lines));
  std::vector<LineRecord> records(static_cast<size_t>(lines));
  for (int k = 0; k < lines; ++k)
    records[size_t(k)].buffer = storage.data() + size_t(k) * size_t(lineBytes);
  BYTE_BUFFER data;
  for (int n = 0; n < file.TotalBlocks(); ++n) {
    file.ReadBlock(n, data);
    int count = file.BlockLines(n);
    file.UnpackBlock(ImageBlockView{n, data.Data(), data.Size()},
                     LineTable{records.data(), count, lineBytes}, 0, false);
    // Only the count lines just unpacked are hashed, so a short last block adds no stale lines.
    if (hash != nullptr)
      *hash = Mix(*hash, storage.data(), size_t(count) * size_t(lineBytes), invert);
  }
  return Now() - start;
}

double ReadZrl(const std::string& path, uint64_t* hash) {
  // Times the open and the full read together; the time ReadAll returns is not used.
  double start = Now();
  ZRLIMAGEFILE file(AnsiToWide(path).c_str(), nullptr);
  ReadAll(file, hash, true);
  return Now() - start;
}

double ReadTiff(const std::string& path, uint64_t* hash) {
  double start = Now();
  TIFFIMAGEFILE file(AnsiToWide(path).c_str(), nullptr);
  ReadAll(file, hash, false);
  return Now() - start;
}

// Decodes every strip with libtiff into one buffer, with no line table or hash, to time G4
// decoding alone. TIFFStripSize is the size of a full strip, enough for the short last one.
double ReadLibtiff(const std::string& path) {
  double start = Now();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    if (TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())) < 0) std::exit(1);
  }
  TIFFClose(tif);
  return Now() - start;
}

template <typename F>
double Best(int runs, F f) {
  // Keeps the fastest of the runs; 1e30 lets the first run always set it.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Width and height must both be given; with only one argument the defaults are used.
  int width = argc > 2 ? std::atoi(argv[1]) : 20000;
  int height = argc > 2 ? std::atoi(argv[2]) : 28000;
  // Set before any ZRL file is opened: without it the ZRL image file logs an autoload warning,
  // once per process.
  setenv("KTM_NO_AUTOLOAD", "1", 1);
  // Silences libtiff warnings so they do not mix with the printed table.
  TIFFSetWarningHandler(nullptr);
  std::string folder =
      (std::filesystem::temp_directory_path() / "velqor-zrl-bench-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer.
  if (mkdtemp(folder.data()) == nullptr) return 1;
  std::string zrl = folder + "/plate.zrl", tiff = folder + "/plate.tif";
  Plate plate(width, height);
  double t0 = Now();
  WriteBoth(plate, width, height, zrl, tiff);
  // The plate at one bit per pixel, rows padded to whole bytes: 2500 x 28000 bytes, 70 MB by
  // default.
  double raw = double((width + 7) / 8) * height;
  double zrlBytes = double(std::filesystem::file_size(zrl)),
         tiffBytes = double(std::filesystem::file_size(tiff));
  std::printf("plate %d x %d at 2400 dpi (%.0f x %.0f mm), written in %.1f s\n", width, height,
              width / 2400.0 * 25.4, height / 2400.0 * 25.4, Now() - t0);
  std::printf(
      "  uncompressed %8.1f MB\n  TIFF G4      %8.1f MB (%.1f%%)\n  ZRL          %8.1f MB "
      "(%.1f%%)\n",
      raw / 1e6, tiffBytes / 1e6, 100 * tiffBytes / raw, zrlBytes / 1e6, 100 * zrlBytes / raw);

  // Both hashes start from the same seed, so equal results mean both readers gave the same bytes
  // in the same line order.
  uint64_t a = 0xcbf29ce484222325ull, b = a;
  ReadZrl(zrl, &a);
  ReadTiff(tiff, &b);
  if (a != b) {
    std::fprintf(stderr, "ZRLIMAGEFILE and TIFFIMAGEFILE give different pictures\n");
    return 1;
  }
  const double mpx = double(width) * height / 1e6;
  double tZrl = Best(7, [&] { return ReadZrl(zrl, nullptr); });
  double tTiff = Best(7, [&] { return ReadTiff(tiff, nullptr); });
  double tLib = Best(7, [&] { return ReadLibtiff(tiff); });
  std::printf("read every line (best of 7):\n");
  std::printf("  ZRLIMAGEFILE        %6.3f s  %8.1f Mpx/s\n", tZrl, mpx / tZrl);
  std::printf("  TIFFIMAGEFILE (G4)  %6.3f s  %8.1f Mpx/s\n", tTiff, mpx / tTiff);
  std::printf("  libtiff G4 strips   %6.3f s  %8.1f Mpx/s\n", tLib, mpx / tLib);
  // Above 1 means ZRLIMAGEFILE read the plate faster than TIFFIMAGEFILE.
  std::printf("  ZRL / TIFF G4 speed %.2f\n", tTiff / tZrl);
  std::filesystem::remove_all(folder);
  return 0;
}
