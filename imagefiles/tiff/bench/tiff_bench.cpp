// Reads TIFF files of every compression and layout block by block through
// TIFFIMAGEFILE (ReadBlock + UnpackBlock into a line table) and through
// libtiff (TIFFReadEncodedStrip / TIFFReadEncodedTile) in the same run,
// checks that both give the same lines, and prints the median times of both
// sides and their ratio (libtiff's time over ours: above 1 means we are
// faster).
//
// The two sides are interleaved: every run reads each file once through each
// side, alternating which side goes first, so that the machine's load and
// the page cache weigh on both alike. Both sides decode into buffers of the
// same size: libtiff into one strip or tile, TIFFIMAGEFILE into a line table
// over a buffer of one strip or tile (files read one line per block fill its
// lines in turn). Times are the reading thread's CPU time (user and system,
// file opening included), so that other load on the machine stretches
// neither side.
//
//   imagefiles_tiff_bench [--runs N] [--plate W H] [--grey W H] [--only TEXT]
//                         [--keep FOLDER] [--side ours|libtiff]
// Defaults: 7 runs, an A4 plate at 2400 dpi (19843 x 28063, 1-bit,
// a clustered-dot halftone) and a 6000 x 6000 8-bit contone picture.
// --only runs the cases whose name contains TEXT; --keep writes the files
// into FOLDER and keeps them (and reuses them when they are already there),
// otherwise they go into a temporary folder that is removed at the end.
// --side times one side only and skips the check that both sides give the
// same lines (for a profiler or a cycle count of that side; the other
// column then shows 0).
#include <tiffio.h>
#include <time.h>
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

// The CPU time of this thread (user and system): the decoding's own cost,
// which the other processes of a shared machine do not stretch the way they
// stretch wall time.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint64_t Mix(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// One picture in memory, one byte per pixel or packed 1-bit rows.
struct Picture {
  int width = 0, height = 0, bits = 1;
  size_t rowBytes = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * rowBytes; }
};

// A clustered-dot halftone at 45 degrees (22-pixel cells, about 150 lpi at
// 2400 dpi) of a smooth picture.
Picture MakePlate(int width, int height) {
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
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = 1;
  p.rowBytes = size_t(width + 7) / 8;
  p.pixels.assign(p.rowBytes * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    int rowTone = 128 + int(40 * std::cos(y * 0.0006));
    uint8_t* row = p.pixels.data() + size_t(y) * p.rowBytes;
    int u = y % cell, v = (cell - y % cell) % cell;
    for (int x = 0; x < width; ++x) {
      if (rowTone + columnTone[size_t(x)] > threshold[u][v])
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      if (++u == cell) u = 0;
      if (++v == cell) v = 0;
    }
  }
  return p;
}

// A smooth 8-bit picture with some noise (a scanned contone).
Picture MakeGrey(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = 8;
  p.rowBytes = size_t(width);
  p.pixels.resize(p.rowBytes * size_t(height));
  std::mt19937 rng(1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v =
          128 + 60 * std::sin(x * 0.003) * std::cos(y * 0.002) + 30 * std::sin((x + y) * 0.0005);
      p.pixels[size_t(y) * p.rowBytes + size_t(x)] = uint8_t(int(v) + int(rng() % 5) - 2);
    }
  }
  return p;
}

struct Layout {
  int compression;
  int predictor;  // 1 or 2
  uint32_t t4Options;
  int tile;          // 0: strips
  int rowsPerStrip;  // 0: libtiff's default (strips of about 8 KB, as tiffcp writes)
};

void WriteFile(const std::string& path, const Picture& p, const Layout& l) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) std::exit(2);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               p.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (l.predictor == 2) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (l.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, l.t4Options);
  if (l.tile > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    const size_t tileRowBytes = p.bits == 1 ? size_t(l.tile) / 8 : size_t(l.tile);
    std::vector<uint8_t> tile(tileRowBytes * size_t(l.tile));
    for (int ty = 0; ty < p.height; ty += l.tile) {
      for (int tx = 0; tx < p.width; tx += l.tile) {
        std::fill(tile.begin(), tile.end(), 0);
        const size_t x0 = p.bits == 1 ? size_t(tx) / 8 : size_t(tx);
        const size_t n = std::min(tileRowBytes, p.rowBytes - x0);
        for (int r = 0; r < l.tile && ty + r < p.height; ++r) {
          std::memcpy(tile.data() + size_t(r) * tileRowBytes, p.Row(ty + r) + x0, n);
        }
        TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
      }
    }
  } else {
    uint32_t rows = l.rowsPerStrip > 0 ? uint32_t(l.rowsPerStrip) : TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint8_t> row(p.rowBytes);
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(row.data(), p.Row(y), p.rowBytes);  // the encoder may change its input
      if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) std::exit(2);
    }
  }
  TIFFClose(tif);
}

// Every block through TIFFIMAGEFILE into a line table over a buffer of one
// libtiff block; returns seconds.
double ReadOurs(const std::string& path, size_t bufferBytes, uint64_t* hash) {
  double start = CpuNow();
  TIFFIMAGEFILE file(AnsiToWide(path).c_str(), nullptr);
  const int lineBytes = file.BytesPerBlockLine();
  const int lines = std::max<int>(1, int(bufferBytes / size_t(lineBytes)));
  std::vector<uint8_t> storage(size_t(lineBytes) * size_t(lines));
  std::vector<LineRecord> records(static_cast<size_t>(lines));
  for (int k = 0; k < lines; ++k)
    records[size_t(k)].buffer = storage.data() + size_t(k) * size_t(lineBytes);
  const int perBlock = file.Layout().linesPerBlock;
  BYTE_BUFFER data;
  int next = 0;  // record the next block starts at
  for (int n = 0; n < file.TotalBlocks(); ++n) {
    file.ReadBlock(n, data);
    int count = file.BlockLines(n);
    if (next + perBlock > lines) next = 0;
    file.UnpackBlock(ImageBlockView{n, data.Data(), data.Size()},
                     LineTable{records.data() + next, count, lineBytes}, 0, false);
    if (hash != nullptr) {
      for (int k = 0; k < count; ++k)
        *hash = Mix(*hash, records[size_t(next + k)].buffer, size_t(lineBytes));
    }
    next += perBlock;
  }
  file.Close();
  return CpuNow() - start;
}

size_t LibtiffBlockBytes(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  size_t n = size_t(TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif));
  TIFFClose(tif);
  return n;
}

// Every strip or tile through libtiff; returns seconds. The hash takes the
// lines in the order TIFFIMAGEFILE gives them (tile lines across the tile
// columns for uncompressed tiles, tile by tile otherwise).
double ReadLibtiff(const std::string& path, bool lineOrder, uint64_t* hash) {
  double start = CpuNow();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (TIFFIsTiled(tif)) {
    uint32_t tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    const size_t rowBytes = size_t(TIFFTileRowSize(tif));
    const uint32_t down = (height + tileLength - 1) / tileLength;
    const uint32_t across = TIFFNumberOfTiles(tif) / down;
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    if (hash != nullptr && lineOrder) {
      // Checking only: a tile row at a time, then its lines across.
      std::vector<uint8_t> band(tile.size() * across);
      for (uint32_t r = 0; r < down; ++r) {
        for (uint32_t c = 0; c < across; ++c) {
          if (TIFFReadEncodedTile(tif, r * across + c, band.data() + c * tile.size(),
                                  tmsize_t(tile.size())) < 0)
            std::exit(1);
        }
        uint32_t rows = std::min(tileLength, height - r * tileLength);
        for (uint32_t y = 0; y < rows; ++y) {
          for (uint32_t c = 0; c < across; ++c)
            *hash = Mix(*hash, band.data() + c * tile.size() + y * rowBytes, rowBytes);
        }
      }
    } else {
      for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
        if (TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) < 0) std::exit(1);
        uint32_t rows = std::min(tileLength, height - (t / across) * tileLength);
        if (hash != nullptr) *hash = Mix(*hash, tile.data(), size_t(rows) * rowBytes);
      }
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
  return CpuNow() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Case {
  std::string name;
  bool plate;
  Layout layout;
  std::string path;
  double megapixels = 0;
  size_t bufferBytes = 0;
  std::vector<double> ours, theirs;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int plateW = 19843, plateH = 28063, greyW = 6000, greyH = 6000;
  std::string only, keep, side;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--plate" && i + 2 < argc) {
      plateW = std::atoi(argv[++i]);
      plateH = std::atoi(argv[++i]);
    } else if (a == "--grey" && i + 2 < argc) {
      greyW = std::atoi(argv[++i]);
      greyH = std::atoi(argv[++i]);
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--side" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "ours" || std::string(argv[i + 1]) == "libtiff")) {
      side = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--plate W H] [--grey W H] [--only TEXT] [--keep FOLDER]"
                   " [--side ours|libtiff]\n",
                   argv[0]);
      return 2;
    }
  }
  TIFFSetWarningHandler(nullptr);
  std::string folder = keep;
  if (folder.empty()) {
    folder = (std::filesystem::temp_directory_path() / "velqor-tiff-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
  } else {
    std::filesystem::create_directories(folder);
  }

  std::vector<Case> cases = {
      {"1-bit none strips", true, {COMPRESSION_NONE, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit none tiles 256", true, {COMPRESSION_NONE, 1, 0, 256, 0}, "", 0, 0, {}, {}},
      {"1-bit PackBits strips", true, {COMPRESSION_PACKBITS, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit LZW strips", true, {COMPRESSION_LZW, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit G3 1D strips", true, {COMPRESSION_CCITTFAX3, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit G3 2D strips", true, {COMPRESSION_CCITTFAX3, 1, 1, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit G4 strips", true, {COMPRESSION_CCITTFAX4, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"1-bit G4 strips 512", true, {COMPRESSION_CCITTFAX4, 1, 0, 0, 512}, "", 0, 0, {}, {}},
      {"1-bit G4 tiles 256", true, {COMPRESSION_CCITTFAX4, 1, 0, 256, 0}, "", 0, 0, {}, {}},
      {"8-bit none strips", false, {COMPRESSION_NONE, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"8-bit none tiles 256", false, {COMPRESSION_NONE, 1, 0, 256, 0}, "", 0, 0, {}, {}},
      {"8-bit PackBits strips", false, {COMPRESSION_PACKBITS, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"8-bit LZW strips", false, {COMPRESSION_LZW, 1, 0, 0, 0}, "", 0, 0, {}, {}},
      {"8-bit LZW+predictor strips", false, {COMPRESSION_LZW, 2, 0, 0, 0}, "", 0, 0, {}, {}},
      {"8-bit LZW+predictor tiles 256", false, {COMPRESSION_LZW, 2, 0, 256, 0}, "", 0, 0, {}, {}},
  };
  if (!only.empty()) {
    std::erase_if(cases, [&](const Case& c) { return c.name.find(only) == std::string::npos; });
  }

  Picture plate, grey;
  for (size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    std::string file = c.name;
    std::replace(file.begin(), file.end(), ' ', '_');
    std::replace(file.begin(), file.end(), '+', '_');
    c.path = folder + "/" + file +
             (c.plate ? "_" + std::to_string(plateW) + "x" + std::to_string(plateH)
                      : "_" + std::to_string(greyW) + "x" + std::to_string(greyH)) +
             ".tif";
    c.megapixels = c.plate ? double(plateW) * plateH / 1e6 : double(greyW) * greyH / 1e6;
    if (!std::filesystem::exists(c.path)) {
      double t0 = Now();
      if (c.plate && plate.pixels.empty()) plate = MakePlate(plateW, plateH);
      if (!c.plate && grey.pixels.empty()) grey = MakeGrey(greyW, greyH);
      WriteFile(c.path, c.plate ? plate : grey, c.layout);
      std::printf("wrote %-32s %8.1f MB in %.1f s\n", c.name.c_str(),
                  double(std::filesystem::file_size(c.path)) / 1e6, Now() - t0);
      std::fflush(stdout);
    }
    c.bufferBytes = LibtiffBlockBytes(c.path);
    if (!side.empty()) continue;
    uint64_t ours = 0xcbf29ce484222325ull, theirs = ours;
    ReadOurs(c.path, c.bufferBytes, &ours);
    ReadLibtiff(c.path, c.layout.compression == COMPRESSION_NONE && c.layout.tile > 0, &theirs);
    if (ours != theirs) {
      std::fprintf(stderr, "%s: TIFFIMAGEFILE's lines differ from libtiff's\n", c.name.c_str());
      return 1;
    }
  }
  plate = Picture();
  grey = Picture();

  for (int r = 0; r < runs; ++r) {
    for (Case& c : cases) {
      if (!side.empty()) {
        c.ours.push_back(side == "ours" ? ReadOurs(c.path, c.bufferBytes, nullptr) : 0.0);
        c.theirs.push_back(side == "libtiff" ? ReadLibtiff(c.path, false, nullptr) : 0.0);
      } else if (r % 2 == 0) {
        c.ours.push_back(ReadOurs(c.path, c.bufferBytes, nullptr));
        c.theirs.push_back(ReadLibtiff(c.path, false, nullptr));
      } else {
        c.theirs.push_back(ReadLibtiff(c.path, false, nullptr));
        c.ours.push_back(ReadOurs(c.path, c.bufferBytes, nullptr));
      }
    }
  }
  std::printf(
      "%d runs, medians of thread CPU time; ratio = libtiff time / TIFFIMAGEFILE time (above 1: "
      "ours faster)\n",
      runs);
  std::printf("%-30s %12s %12s %10s %10s %7s\n", "case", "ours ms", "libtiff ms", "ours Mpx/s",
              "lib Mpx/s", "ratio");
  for (const Case& c : cases) {
    double o = Median(c.ours), t = Median(c.theirs);
    std::printf("%-30s %12.1f %12.1f %10.1f %10.1f %7.2f\n", c.name.c_str(), o * 1e3, t * 1e3,
                c.megapixels / o, c.megapixels / t, t / o);
  }
  if (keep.empty()) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  return 0;
}
