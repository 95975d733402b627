// Reads a large halftoned 1-bit G4 plate (strips) and a large 8-bit LZW
// image with the predictor (tiles) block by block through TIFFIMAGEFILE
// (ReadBlock + UnpackBlock into a line table) and, in the same run, through
// libtiff's TIFFReadEncodedStrip / TIFFReadEncodedTile, checks that both give
// the same lines and prints megapixels per second and the ratio.
//
//   imagefiles_tiff_bench [plateWidth plateHeight [greyWidth greyHeight]]
// Defaults: a 20000 x 28000 plate (about 2400 dpi) and a 10000 x 8000 image.
// The files are written into a temporary folder and removed at the end.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t Mix(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// A clustered-dot halftone at 45 degrees (22-pixel cells, about 150 lpi at
// 2400 dpi) of a smooth picture, written as G4 strips.
void WritePlate(const std::string& path, int width, int height, int rowsPerStrip) {
  const int cell = 22;
  int threshold[cell][cell];
  for (int u = 0; u < cell; ++u) {
    for (int v = 0; v < cell; ++v) {
      double du = u - (cell - 1) / 2.0, dv = v - (cell - 1) / 2.0, r = (cell - 1) / 2.0;
      threshold[u][v] = int(255.0 * (du * du + dv * dv) / (2 * r * r));
    }
  }
  std::vector<int> columnTone(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columnTone[size_t(x)] = int(90 * std::sin(x * 0.0009));
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> strip(size_t(rowBytes) * size_t(rowsPerStrip));
  for (int s = 0; s * rowsPerStrip < height; ++s) {
    int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    std::fill(strip.begin(), strip.end(), 0);
    for (int r = 0; r < rows; ++r) {
      int y = s * rowsPerStrip + r;
      int rowTone = 128 + int(40 * std::cos(y * 0.0006));
      uint8_t* row = strip.data() + size_t(r) * size_t(rowBytes);
      int u = y % cell, v = (cell - y % cell) % cell;
      for (int x = 0; x < width; ++x) {
        if (rowTone + columnTone[size_t(x)] > threshold[u][v]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        if (++u == cell) u = 0;
        if (++v == cell) v = 0;
      }
    }
    TIFFWriteEncodedStrip(tif, uint32_t(s), strip.data(), tmsize_t(size_t(rowBytes) * size_t(rows)));
  }
  TIFFClose(tif);
}

// A smooth 8-bit picture with some noise, LZW with the predictor, in tiles.
void WriteGrey(const std::string& path, int width, int height, int tile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
  std::mt19937 rng(1);
  std::vector<uint8_t> buffer(size_t(tile) * size_t(tile));
  for (int ty = 0; ty < height; ty += tile) {
    for (int tx = 0; tx < width; tx += tile) {
      for (int r = 0; r < tile; ++r) {
        for (int c = 0; c < tile; ++c) {
          int x = tx + c, y = ty + r;
          double v = 128 + 60 * std::sin(x * 0.003) * std::cos(y * 0.002) + 30 * std::sin((x + y) * 0.0005);
          buffer[size_t(r) * size_t(tile) + size_t(c)] = uint8_t(int(v) + int(rng() % 5) - 2);
        }
      }
      TIFFWriteTile(tif, buffer.data(), uint32_t(tx), uint32_t(ty), 0, 0);
    }
  }
  TIFFClose(tif);
}

// Every block through TIFFIMAGEFILE; returns seconds.
double ReadOurs(const std::string& path, uint64_t* hash) {
  double start = Now();
  TIFFIMAGEFILE file(AnsiToWide(path).c_str(), nullptr);
  const int lineBytes = file.BytesPerBlockLine();
  const int lines = file.Layout().linesPerBlock;
  std::vector<uint8_t> storage(size_t(lineBytes) * size_t(lines));
  std::vector<LineRecord> records(static_cast<size_t>(lines));
  for (int k = 0; k < lines; ++k) records[size_t(k)].buffer = storage.data() + size_t(k) * size_t(lineBytes);
  BYTE_BUFFER data;
  for (int n = 0; n < file.TotalBlocks(); ++n) {
    file.ReadBlock(n, data);
    int count = file.BlockLines(n);
    file.UnpackBlock(ImageBlockView{n, data.Data(), data.Size()}, LineTable{records.data(), count, lineBytes},
                     0, false);
    if (hash != nullptr) *hash = Mix(*hash, storage.data(), size_t(count) * size_t(lineBytes));
  }
  file.Close();
  return Now() - start;
}

// Every strip or tile through libtiff; returns seconds.
double ReadLibtiff(const std::string& path, uint64_t* hash) {
  double start = Now();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (TIFFIsTiled(tif)) {
    uint32_t tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    tmsize_t rowBytes = TIFFTileRowSize(tif);
    uint32_t across = TIFFNumberOfTiles(tif) / ((height + tileLength - 1) / tileLength);
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
      if (TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) < 0) std::exit(1);
      uint32_t row0 = (t / across) * tileLength;
      uint32_t rows = std::min(tileLength, height - row0);
      if (hash != nullptr) *hash = Mix(*hash, tile.data(), size_t(rows) * size_t(rowBytes));
    }
  } else {
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
      if (n < 0) std::exit(1);
      if (hash != nullptr) *hash = Mix(*hash, strip.data(), size_t(n));
    }
  }
  TIFFClose(tif);
  return Now() - start;
}

template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

bool Compare(const char* what, const std::string& path, double megapixels) {
  uint64_t ours = 0xcbf29ce484222325ull, theirs = ours;
  ReadOurs(path, &ours);
  ReadLibtiff(path, &theirs);
  if (ours != theirs) {
    std::fprintf(stderr, "%s: TIFFIMAGEFILE's lines differ from libtiff's\n", what);
    return false;
  }
  double tOurs = Best(3, [&] { return ReadOurs(path, nullptr); });
  double tLib = Best(3, [&] { return ReadLibtiff(path, nullptr); });
  std::printf("%-30s TIFFIMAGEFILE %8.1f Mpx/s   libtiff %8.1f Mpx/s   ratio %.2f\n", what,
              megapixels / tOurs, megapixels / tLib, tLib / tOurs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int plateW = argc > 2 ? std::atoi(argv[1]) : 20000;
  int plateH = argc > 2 ? std::atoi(argv[2]) : 28000;
  int greyW = argc > 4 ? std::atoi(argv[3]) : 10000;
  int greyH = argc > 4 ? std::atoi(argv[4]) : 8000;
  TIFFSetWarningHandler(nullptr);
  std::string folder = (std::filesystem::temp_directory_path() / "velqor-tiff-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  std::string plate = folder + "/plate.tif", grey = folder + "/grey.tif";

  double t0 = Now();
  WritePlate(plate, plateW, plateH, 512);
  std::printf("G4 plate %d x %d, strips of 512 rows: %.1f MB (made in %.1f s)\n", plateW, plateH,
              double(std::filesystem::file_size(plate)) / 1e6, Now() - t0);
  t0 = Now();
  WriteGrey(grey, greyW, greyH, 512);
  std::printf("LZW+predictor image %d x %d, tiles of 512: %.1f MB (made in %.1f s)\n", greyW, greyH,
              double(std::filesystem::file_size(grey)) / 1e6, Now() - t0);

  bool ok = Compare("G4 1-bit plate (strips)", plate, double(plateW) * plateH / 1e6) &&
            Compare("LZW+predictor 8-bit (tiles)", grey, double(greyW) * greyH / 1e6);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return ok ? 0 : 1;
}
