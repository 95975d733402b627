// Decodes a large halftoned 1-bit plate coded as T.6 (G4) and a large 8-bit
// image coded as LZW with the horizontal predictor, through our decoders and
// through libtiff in the same run, the two sides interleaved run by run, and
// prints the medians in megapixels per second with their ratio.
//
//   imagefiles_codecs_bench [plateWidth plateHeight [greyWidth greyHeight]]
// Defaults: a 20000 x 28000 plate (about 2400 dpi) and a 10000 x 8000 image.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"

namespace {

// --- an in-memory TIFF for libtiff, so that neither side reads a file ---
struct MemFile {
  // The whole TIFF and the current position; pos may pass the end of data after a seek, and reads
  // then return nothing.
  std::vector<uint8_t> data;
  uint64_t pos = 0;
};
// Copies at most the bytes left after pos; the inner min keeps the subtraction from wrapping when
// pos lies beyond the end. For example, with 100 bytes of data, pos 90 and size 20, n is 10 and
// pos becomes 100.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  tmsize_t n = std::min<tmsize_t>(
      size, tmsize_t(f->data.size() - std::min<uint64_t>(f->pos, f->data.size())));
  if (n > 0) std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return n;
}
// A write past the end grows the vector first, so the file can be built from nothing; a gap left
// by an earlier seek beyond the end is filled with zero bytes.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos + size > f->data.size()) f->data.resize(f->pos + size);
  std::memcpy(f->data.data() + f->pos, buf, size);
  f->pos += size;
  return size;
}
// Any whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET)
    f->pos = off;
  else if (whence == SEEK_CUR)
    f->pos += off;
  else
    f->pos = f->data.size() + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 declines mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// Rewinds on every open, so one MemFile can be written once and then read again and again by the
// timed libtiff runs.
TIFF* OpenMem(MemFile& f, const char* mode) {
  f.pos = 0;
  return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

// Seconds on the steady clock; only differences of two calls are used.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- test images ---

// A clustered-dot halftone screened at 45 degrees (cells of 22 pixels along
// the diagonals: about 150 lpi at 2400 dpi) of a smooth picture, written
// strip by strip into a G4 TIFF by libtiff.
void MakePlate(MemFile& file, int width, int height, int rowsPerStrip) {
  // Threshold of each cell position: the squared distance from the cell centre, scaled so that a
  // corner gives 255 and the centre about 0. For example, u = v = 0 gives du = dv = -10.5 and r =
  // 10.5, so 255 * 220.5 / 220.5 = 255; u = v = 10 gives 0.
  const int cell = 22;
  int threshold[cell][cell];
  for (int u = 0; u < cell; ++u) {
    for (int v = 0; v < cell; ++v) {
      double du = u - (cell - 1) / 2.0, dv = v - (cell - 1) / 2.0;
      double r = (cell - 1) / 2.0;
      threshold[u][v] = int(255.0 * (du * du + dv * dv) / (2 * r * r));
    }
  }
  std::vector<int> columnTone(width);
  // The column part of the tone lies within -90..90. Added to the row part (88..168), the tone
  // ranges over about -2..258, so both all-white and all-black areas occur.
  for (int x = 0; x < width; ++x) columnTone[x] = int(90 * std::sin(x * 0.0009));
  TIFF* tif = OpenMem(file, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> strip(size_t(rowBytes) * rowsPerStrip);
  for (int s = 0; s * rowsPerStrip < height; ++s) {
    int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    // Bits are only ever set with |=, so each strip must start cleared.
    std::memset(strip.data(), 0, strip.size());
    for (int r = 0; r < rows; ++r) {
      int y = s * rowsPerStrip + r;
      int rowTone = 128 + int(40 * std::cos(y * 0.0006));
      uint8_t* row = strip.data() + size_t(r) * rowBytes;
      // At pixel x these become (x + y) mod cell and (x - y) mod cell, since both step by one per
      // column; indexing the threshold by them turns the dot grid by 45 degrees.
      int u = y % cell, v = (cell - y % cell) % cell;  // (x + y) and (x - y) modulo the cell
      for (int x = 0; x < width; ++x) {
        int tone = rowTone + columnTone[x];
        // With PHOTOMETRIC_MINISWHITE a 1 bit is black, the same sense as the CCITT decoders'
        // output, so the hashes can match.
        if (tone > threshold[u][v]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        if (++u == cell) u = 0;
        if (++v == cell) v = 0;
      }
    }
    // The last strip may hold fewer rows, so only rows * rowBytes bytes are written.
    TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(size_t(rowBytes) * rows));
  }
  TIFFClose(tif);
}

// A smooth 8-bit picture with some noise, LZW with the predictor.
void MakeGrey(MemFile& file, int width, int height, int rowsPerStrip) {
  TIFF* tif = OpenMem(file, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // A fixed seed gives the same image and the same coded size on every run.
  std::mt19937 rng(1);
  std::vector<uint8_t> strip(size_t(width) * rowsPerStrip);
  for (int s = 0; s * rowsPerStrip < height; ++s) {
    int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    for (int r = 0; r < rows; ++r) {
      int y = s * rowsPerStrip + r;
      uint8_t* row = strip.data() + size_t(r) * width;
      for (int x = 0; x < width; ++x) {
        double v =
            128 + 60 * std::sin(x * 0.003) * std::cos(y * 0.002) + 30 * std::sin((x + y) * 0.0005);
        // v stays within about 38..218, so the noise of -2..+2 never wraps in uint8_t.
        row[x] = uint8_t(int(v) + int(rng() % 5) - 2);
      }
    }
    TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(size_t(width) * rows));
  }
  TIFFClose(tif);
}

struct Strips {
  int width = 0, height = 0, rowsPerStrip = 0;
  std::vector<std::vector<uint8_t>> raw;
};

// Reads the strips still coded, so that our decoders and libtiff start from the same bytes; the
// counts array belongs to libtiff and is used before TIFFClose.
Strips ReadStrips(MemFile& file) {
  Strips s;
  TIFF* tif = OpenMem(file, "r");
  uint32_t v = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &v);
  s.width = int(v);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &v);
  s.height = int(v);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &v);
  s.rowsPerStrip = int(v);
  uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrip_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
    std::vector<uint8_t> bytes(counts[i]);
    TIFFReadRawStrip(tif, i, bytes.data(), tmsize_t(bytes.size()));
    s.raw.push_back(std::move(bytes));
  }
  TIFFClose(tif);
  return s;
}

// FNV-1a over the bytes in order; only the byte sequence counts, so hashing line by line or by
// whole strips gives the same value.
uint64_t Mix(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Our T.6 decoder over every strip; returns seconds, and a hash when asked.
double DecodeT6Ours(const Strips& s, uint64_t* hash) {
  int rowBytes = (s.width + 7) / 8;
  std::vector<uint8_t> line(rowBytes);
  double start = Now();
  for (size_t i = 0; i < s.raw.size(); ++i) {
    // The last strip holds the remainder: with 28000 lines and 1024 rows per strip, 27 full strips
    // and a last one of 352 rows.
    int rows = std::min(s.rowsPerStrip, s.height - int(i) * s.rowsPerStrip);
    CCITTState* state = nullptr;
    int pos = 0;
    for (int r = 0; r < rows; ++r) {
      // Each strip is its own block: row 0 makes a fresh state with an all-white reference line,
      // the last row ends the block and frees the state, and noEOFB means no end code is read
      // after it.
      if (!T6DecodeLine(&state, line.data(), s.width, s.raw[i].data(), &pos, int(s.raw[i].size()),
                        r == 0, r == rows - 1, false, true, false, false, false)) {
        std::fprintf(stderr, "T6DecodeLine failed: strip %zu line %d\n", i, r);
        std::exit(1);
      }
      if (hash) *hash = Mix(*hash, line.data(), rowBytes);
    }
    // The state is already null after a successful last line, and null is ignored.
    CCITTFree(state);
  }
  return Now() - start;
}

double DecodeLZWOurs(const Strips& s, uint64_t* hash) {
  std::vector<uint8_t> line(s.width);
  double start = Now();
  for (size_t i = 0; i < s.raw.size(); ++i) {
    int rows = std::min(s.rowsPerStrip, s.height - int(i) * s.rowsPerStrip);
    // Each strip is an independent LZW code, so a new decoder is made for each.
    auto* lzw = new LZWDecodeStream(new MemoryStream(s.raw[i].data(), int(s.raw[i].size())), true);
    lzw->Reset(int(s.raw[i].size()), 1);
    PredictorStream predictor(lzw, true, s.width);
    for (int r = 0; r < rows; ++r) {
      int length = s.width;
      if (!predictor.Read(line.data(), length)) {
        std::fprintf(stderr, "LZW decode failed: strip %zu line %d\n", i, r);
        std::exit(1);
      }
      if (hash) *hash = Mix(*hash, line.data(), s.width);
    }
  }
  return Now() - start;
}

// libtiff decoding the same strips, strip by strip from memory.
double DecodeLibtiff(MemFile& file, uint64_t* hash) {
  TIFF* tif = OpenMem(file, "r");
  // The buffer holds a full strip; TIFFReadEncodedStrip returns the decoded byte count, which is
  // smaller for the last strip.
  std::vector<uint8_t> strip(TIFFStripSize(tif));
  tmsize_t lineBytes = TIFFScanlineSize(tif);
  double start = Now();
  for (tstrip_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
    tmsize_t n = TIFFReadEncodedStrip(tif, i, strip.data(), tmsize_t(strip.size()));
    if (n < 0) {
      std::fprintf(stderr, "libtiff failed on strip %u\n", i);
      std::exit(1);
    }
    if (hash) {
      for (tmsize_t off = 0; off < n; off += lineBytes)
        *hash = Mix(*hash, strip.data() + off, size_t(lineBytes));
    }
  }
  // Opening and closing the file are kept outside the timed span.
  double t = Now() - start;
  TIFFClose(tif);
  return t;
}

// The whole-block LZW decoder of TIFF blocks (LZWDecodeBlock) with the
// predictor applied row by row, as TIFFFile::DecodeBlock uses it.
double DecodeLZWBlockOurs(const Strips& s, uint64_t* hash) {
  // Room for a full strip plus kLZWBlockSlack bytes.
  std::vector<uint8_t> block(size_t(s.width) * s.rowsPerStrip + kLZWBlockSlack);
  double start = Now();
  for (size_t i = 0; i < s.raw.size(); ++i) {
    int rows = std::min(s.rowsPerStrip, s.height - int(i) * s.rowsPerStrip);
    int want = rows * s.width;
    // The strip must decode to exactly rows * width bytes; any other count ends the program.
    if (LZWDecodeBlock(s.raw[i].data(), int(s.raw[i].size()), block.data(), want) != want) {
      std::fprintf(stderr, "LZW block decode failed: strip %zu\n", i);
      std::exit(1);
    }
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = block.data() + size_t(r) * s.width;
      uint8_t sum = 0;
      // Undoes the horizontal predictor: each byte becomes the running sum, modulo 256, of its
      // row's differences, starting again from 0 on each row. For example, 10, 5, 250 become 10,
      // 15, 9.
      for (int x = 0; x < s.width; ++x) row[x] = sum = uint8_t(sum + row[x]);
      if (hash) *hash = Mix(*hash, row, s.width);
    }
  }
  return Now() - start;
}

// Takes v by value, so the caller's order is kept; an even count averages the middle two. With 7
// runs the result is v[3].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs both sides in turn, alternating which goes first, and prints the
// medians and their ratio (libtiff's time over ours).
template <typename Ours, typename Theirs>
void Interleaved(const char* what, double megapixels, int runs, Ours ours, Theirs theirs) {
  std::vector<double> o, t;
  for (int i = 0; i < runs; ++i) {
    // Alternating which side goes first keeps either one from always running with caches warmed by
    // the other.
    if (i % 2 == 0) {
      o.push_back(ours());
      t.push_back(theirs());
    } else {
      t.push_back(theirs());
      o.push_back(ours());
    }
  }
  double mo = Median(o), mt = Median(t);
  // Megapixels divided by median seconds; a ratio above 1 means ours was faster.
  std::printf("%-34s ours %8.1f Mpx/s   libtiff %8.1f Mpx/s   ratio %.2f (%d runs, medians)\n",
              what, megapixels / mo, megapixels / mt, mt / mo, runs);
}

}  // namespace

int main(int argc, char** argv) {
  // A size pair is taken only when both of its numbers are given; otherwise the defaults apply.
  int plateW = argc > 2 ? std::atoi(argv[1]) : 20000;
  int plateH = argc > 2 ? std::atoi(argv[2]) : 28000;
  int greyW = argc > 4 ? std::atoi(argv[3]) : 10000;
  int greyH = argc > 4 ? std::atoi(argv[4]) : 8000;
  // Silences libtiff's warnings so they do not mix with the report.
  TIFFSetWarningHandler(nullptr);

  MemFile plate;
  double t0 = Now();
  MakePlate(plate, plateW, plateH, 1024);
  Strips g4 = ReadStrips(plate);
  std::printf("G4 plate %d x %d: %.1f MB coded (made in %.1f s)\n", plateW, plateH,
              plate.data.size() / 1e6, Now() - t0);
  // Both hashes start from the FNV offset basis; one untimed run per side checks that they decode
  // the same bytes before anything is timed.
  uint64_t ours = 0xcbf29ce484222325ull, theirs = ours;
  DecodeT6Ours(g4, &ours);
  DecodeLibtiff(plate, &theirs);
  if (ours != theirs) {
    std::fprintf(stderr, "T.6: our lines differ from libtiff's\n");
    return 1;
  }
  double mpx = double(plateW) * plateH / 1e6;
  const int runs = 7;
  // The timed runs pass a null hash, so hashing is not measured.
  Interleaved(
      "T.6 (G4) 1-bit plate", mpx, runs, [&] { return DecodeT6Ours(g4, nullptr); },
      [&] { return DecodeLibtiff(plate, nullptr); });

  MemFile grey;
  t0 = Now();
  MakeGrey(grey, greyW, greyH, 256);
  Strips lzw = ReadStrips(grey);
  std::printf("LZW+predictor image %d x %d: %.1f MB coded (made in %.1f s)\n", greyW, greyH,
              grey.data.size() / 1e6, Now() - t0);
  // The check is repeated for the LZW image, with a third hash for the block decoder; all three
  // must agree.
  ours = theirs = 0xcbf29ce484222325ull;
  uint64_t block = ours;
  DecodeLZWOurs(lzw, &ours);
  DecodeLZWBlockOurs(lzw, &block);
  DecodeLibtiff(grey, &theirs);
  if (ours != theirs || block != theirs) {
    std::fprintf(stderr, "LZW: our lines differ from libtiff's\n");
    return 1;
  }
  mpx = double(greyW) * greyH / 1e6;
  Interleaved(
      "LZW + predictor 8-bit (streams)", mpx, runs, [&] { return DecodeLZWOurs(lzw, nullptr); },
      [&] { return DecodeLibtiff(grey, nullptr); });
  Interleaved(
      "LZW + predictor 8-bit (block)", mpx, runs, [&] { return DecodeLZWBlockOurs(lzw, nullptr); },
      [&] { return DecodeLibtiff(grey, nullptr); });
  return 0;
}
