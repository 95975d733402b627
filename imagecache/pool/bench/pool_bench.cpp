// Reads a 2400 dpi halftoned G4 plate (19843 x 28063 by default, strips)
// through the image-file pool into a tile pyramid (the block-read thread
// reads, this thread unpacks rows and writes lines into the tiles, group by
// group, reads queued two groups ahead as the prefetcher does), and in the
// same run decodes the same file with libtiff (TIFFReadEncodedStrip).
// Prints megapixels per second and the peak resident memory of each.
//
//   imagecache_pool_bench [width height [rowsPerStrip]]
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/pool/bench/bench_plate.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/tiff/tiff_image_file.h"

namespace {

// Returns seconds on the steady clock; only the difference between two calls is meaningful.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory since the last reset, in MiB (VmHWM; writing 5 to
// clear_refs resets it).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Scans the status file for the line starting with "VmHWM:", whose value is in kB, so 524288 kB
// gives 512 MiB. Returns 0 if no such line is found.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Decodes every strip into one buffer sized for the largest strip and sums the middle byte of each
// strip, so the decoding produces a result that is used.
uint64_t LibtiffDecode(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::vector<uint8_t> buffer(size_t(TIFFStripSize(tif)));
  uint64_t sum = 0;
  const uint32_t strips = TIFFNumberOfStrips(tif);
  for (uint32_t s = 0; s < strips; ++s) {
    tmsize_t n = TIFFReadEncodedStrip(tif, s, buffer.data(), tmsize_t(buffer.size()));
    if (n > 0) sum += buffer[size_t(n / 2)];
  }
  TIFFClose(tif);
  return sum;
}

// Loads the entry group by group, queueing two groups ahead.
void LoadThroughPool(ImageFilePool& pool, ImageFileEntry& entry, double* unpackSeconds,
                     double* tileSeconds) {
  IMAGEFILE& reader = *entry.Reader();
  const int across = reader.BlocksAcross(), down = reader.BlocksDown();
  const int lpb = reader.Layout().linesPerBlock;
  const int joined = entry.JoinedCount();
  BlockPrefetcher& prefetcher = pool.Prefetcher();
  int queuedRows = 0;
  auto queueUpTo = [&](int rows) {
    for (; queuedRows < std::min(rows, down); ++queuedRows) {
      entry.QueueBlockRow(0, queuedRows, &prefetcher);
    }
  };
  for (int row0 = 0; row0 < down; row0 += joined) {
    const int rows = std::min(joined, down - row0);
    // Queues rows up to three groups past this group's start, which covers this group and the two
    // after it. With joined = 2 and row0 = 4, rows up to 9 are queued.
    queueUpTo(row0 + 3 * joined);
    auto loaded = [&] {
      for (int r = row0; r < row0 + rows; ++r) {
        // A row counts as loaded once its last block, the one in column across - 1, is Loaded.
        if (entry.Block(entry.BlockIndex(0, r, across - 1)).State() != BlockState::Loaded) {
          return false;
        }
      }
      return true;
    };
    while (!loaded()) prefetcher.Event().Wait(20);
    double t0 = Now();
    for (int r = row0; r < row0 + rows; ++r) {
      ImageBlock& last = entry.Block(entry.BlockIndex(0, r, across - 1));
      // Moves the row's last block to Unpacking before unpacking it; a prefetch step's claim sets
      // the same state.
      last.SetState(BlockState::Unpacking);
      entry.UnpackBlockRow(&last, false, nullptr, 0, 0);
    }
    double t1 = Now();
    entry.Pyramid(0).WriteLines(row0 * lpb, (row0 + rows) * lpb);
    *unpackSeconds += t1 - t0;
    *tileSeconds += Now() - t1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Width and height are used only when both are given; with a single argument the defaults stay.
  const int width = argc > 2 ? std::atoi(argv[1]) : 19843;
  const int height = argc > 2 ? std::atoi(argv[2]) : 28063;
  const int rowsPerStrip = argc > 3 ? std::atoi(argv[3]) : 64;
  char folder[] = "/tmp/vqpoolbenchXXXXXX";
  // mkdtemp fills in the XXXXXX suffix in place and creates the folder; if it fails, the run exits
  // with 1.
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/plate.tif";
  std::printf("writing a %d x %d G4 plate (%d rows per strip)...\n", width, height, rowsPerStrip);
  benchplate::WritePlate(path, width, height, rowsPerStrip);
  // The default size gives 19843 x 28063 / 1e6, about 556.9 megapixels, and both rates are divided
  // by this figure.
  const double megapixels = double(width) * height / 1e6;
  std::printf("file: %.1f MB, %.0f megapixels\n", double(std::filesystem::file_size(path)) / 1e6,
              megapixels);

  // Resetting the high-water mark before each run keeps the libtiff peak out of the pool's figure.
  ResetPeak();
  double t0 = Now();
  // Storing the sum in a volatile keeps the decode's result in use, so the call is not dropped.
  volatile uint64_t sink = LibtiffDecode(path);
  (void)sink;
  const double libtiffSeconds = Now() - t0;
  const double libtiffPeak = PeakMiB();

  ResetPeak();
  double unpack = 0, tiles = 0;
  double poolSeconds;
  int levels = 0;
  {
    ImageFilePool pool([](const char16_t* name, const double distortion[2]) {
      return std::unique_ptr<IMAGEFILE>(new TIFFIMAGEFILE(name, distortion));
    });
    const double origin[2] = {0.0, 0.0};
    const std::u16string name = AnsiToWide(path);
    t0 = Now();
    EntryRef entry(pool, pool.selectImageFile(name.c_str(), origin, nullptr));
    LoadThroughPool(pool, *entry.get(), &unpack, &tiles);
    poolSeconds = Now() - t0;
    levels = entry->Pyramid(0).Levels();
    if (!entry->Pyramid(0).Complete()) std::printf("pyramid not complete!\n");
    entry.Reset();
    pool.Shutdown();
  }
  const double poolPeak = PeakMiB();

  std::printf("\n%-34s %10s %12s %14s\n", "", "seconds", "Mpixel/s", "peak RSS MiB");
  std::printf("%-34s %10.2f %12.0f %14.0f\n", "libtiff TIFFReadEncodedStrip", libtiffSeconds,
              megapixels / libtiffSeconds, libtiffPeak);
  std::printf("%-34s %10.2f %12.0f %14.0f\n", "pool -> pyramid (all levels)", poolSeconds,
              megapixels / poolSeconds, poolPeak);
  std::printf("  of which unpacking %.2f s, writing tiles and levels %.2f s; %d levels\n", unpack,
              tiles, levels);
  std::filesystem::remove_all(folder);
  return 0;
}
