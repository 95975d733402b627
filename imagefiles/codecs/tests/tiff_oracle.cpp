/*
 * Supports the codec tests: it builds synthetic 1-bit and 8-bit images, writes them to TIFF with
 * libtiff (uncompressed, or as one raw strip with chosen compression tags), reads them back either
 * as raw strip bytes or as decoded scanlines, runs shell tools, and collects the codecs' error
 * lines. WorkDir does one-time setup on its first call: it creates a temporary folder, makes it
 * the current folder, installs the error and debug callbacks and silences libtiff warnings. A
 * global test environment forces that setup before any test and deletes the folder afterwards.
 * RecordError fills a mutex-guarded vector that TakeErrors drains.
 */
#include "imagefiles/codecs/tests/tiff_oracle.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/diag_log.h"
#include "foundation/locks.h"

namespace codectest {
namespace {

// The lock lets RecordError append while TakeErrors swaps out the vector from another thread.
constinit MUTEX g_errorsLock;
std::vector<std::string> g_errors VQ_GUARDED_BY(g_errorsLock);

// WorkDir installs this as g_ErrorCallback, so each reported line lands here for TakeErrors to
// collect.
int RecordError(const char* text) {
  MUTEX_LOCK guard(g_errorsLock);
  g_errors.emplace_back(text);
  return 0;
}

// Installed as the debug callback so debug text is dropped rather than printed.
int QuietDebug(const char*) { return 0; }

void Quiet(const char*, const char*, va_list) {}

}  // namespace

const std::string& WorkDir() {
  // A function-local static is initialized once, so the folder is created and the callbacks
  // installed only on the first call. mkdtemp rewrites the XXXXXX in place, which needs the
  // writable buffer from pattern.data(). Without a folder every later path is meaningless, hence
  // the abort.
  static std::string dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velqor-codecs-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    std::filesystem::current_path(made);
    g_ErrorCallback = RecordError;
    g_DebugCallback = QuietDebug;
    TIFFSetWarningHandler(Quiet);
    return std::string(made);
  }();
  return dir;
}

// Goes through WorkDir, so the folder exists even when this is called before the environment's
// SetUp.
std::string WorkPath(const std::string& name) { return WorkDir() + "/" + name; }

std::vector<std::string> TakeErrors() {
  MUTEX_LOCK guard(g_errorsLock);
  std::vector<std::string> out;
  // The swap leaves g_errors empty, so the next call returns only lines recorded after this one.
  out.swap(g_errors);
  return out;
}

// Matches whole lines exactly, so the expected text must include any trailing newline.
bool ErrorsContain(const std::vector<std::string>& errors, const std::string& text) {
  for (const auto& e : errors) {
    if (e == text) return true;
  }
  return false;
}

Image MakeBilevel(int width, int height, unsigned seed) {
  Image im;
  im.width = width;
  im.height = height;
  im.bitsPerSample = 1;
  // Rounds up to whole bytes: width 10 gives 2 bytes, and the 6 padding bits stay 0 (white).
  im.rowBytes = (width + 7) / 8;
  im.pixels.assign(size_t(im.rowBytes) * height, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = im.Row(y);
    // MSB first: x = 9 sets bit 0x40 of byte 1.
    auto set = [&](int x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); };
    // The pattern repeats every 16 rows, so any height of 16 or more shows every band.
    int band = y % 16;
    for (int x = 0; x < width; ++x) {
      bool black = false;
      if (band < 6) {  // halftone dots of varying size
        double cx = (x % 12) - 5.5, cy = (y % 12) - 5.5;
        // The dot radius grows from 1 at the left edge to almost 6 at the right.
        double r = 1.0 + 5.0 * x / width;
        black = cx * cx + cy * cy < r * r;
      } else if (band == 6) {
        black = ((x + y) & 1) != 0;  // a change at every pixel
      } else if (band == 7) {
        black = x >= width / 3 && x < width - 7;  // long black run
      } else if (band == 8) {
        black = x < 3 || x == width - 1;  // long white run between short ones
      } else if (band == 9 || band == 10) {
        black = (rng() & 7) == 0;  // noise
      } else if (band == 11) {
        black = true;  // all black
      } else if (band == 12) {
        black = (x / 64) % 2 == 1;  // runs of exactly 64
      } else if (band == 13) {
        // The black run from 2601 to 2609 appears only when the width exceeds 2601.
        black = x == 0 || (x > 2600 && x < 2610);  // pixel 0 black, long runs
      }
      // bands 14, 15: white
      if (black) set(x);
    }
  }
  return im;
}

Image MakeHalftone(int width, int height, int cell) {
  Image im;
  im.width = width;
  im.height = height;
  im.bitsPerSample = 1;
  im.rowBytes = (width + 7) / 8;
  im.pixels.assign(size_t(im.rowBytes) * height, 0);
  // A smooth picture of overlapping waves screened with round dots at 45 degrees.
  const double s = 0.70710678;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = im.Row(y);
    for (int x = 0; x < width; ++x) {
      double u = (x * s + y * s) / cell, v = (-x * s + y * s) / cell;
      double fu = u - std::floor(u) - 0.5, fv = v - std::floor(v) - 0.5;
      double tone = 0.5 + 0.25 * std::sin(x * 0.0011) + 0.24 * std::cos(y * 0.0007 + x * 0.0003);
      // tone stays within 0.01..0.99, and a radius of sqrt(tone/pi) gives a dot whose area is that
      // fraction of the unit cell.
      double radius = std::sqrt(tone / 3.14159265);
      if (fu * fu + fv * fv < radius * radius) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return im;
}

Image MakeGrey(int width, int height, unsigned seed) {
  Image im;
  im.width = width;
  im.height = height;
  im.bitsPerSample = 8;
  im.rowBytes = width;
  im.pixels.resize(size_t(width) * height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = im.Row(y);
    for (int x = 0; x < width; ++x) {
      int v;
      // Rows cycle in groups of 8: three gradient rows, two sine rows, one noise row and two
      // stepped rows. max(1, ...) avoids dividing by zero when the width is 1. In the stepped
      // rows, x = 280 gives 7 * 37 = 259, masked to 3.
      if (y % 8 < 3)
        v = (x * 255) / std::max(1, width - 1);
      else if (y % 8 < 5)
        v = 128 + int(60 * std::sin((x + y) * 0.05));
      else if (y % 8 == 5)
        v = int(rng() & 0xFF);
      else
        v = (x / 40) * 37 & 0xFF;
      row[x] = uint8_t(v);
    }
  }
  return im;
}

void WriteTiff(const std::string& path, const Image& image, int rowsPerStrip) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  // MinIsWhite makes a 1 bit black, which matches Image's convention for 1-bit data.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               image.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  for (int y = 0; y < image.height; ++y) {
    ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(image.Row(y)), y, 0), 1);
  }
  TIFFClose(tif);
}

void WriteRawTiff(const std::string& path, int width, int height, int bitsPerSample,
                  int compression, const std::vector<uint8_t>& strip, uint32_t t4Options,
                  int predictor) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // Group 3 options are written only for fax 3, and a predictor only when it differs from 1.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
  if (predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
  // All rows go in one strip, so the caller's buffer is written unchanged as strip 0.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()), tsize_t(strip.size())),
            tsize_t(strip.size()));
  TIFFClose(tif);
}

RawTiff ReadRawTiff(const std::string& path) {
  RawTiff raw;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (!tif) return raw;
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32);
  raw.width = int(u32);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &u32);
  raw.height = int(u32);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &u16);
  raw.bitsPerSample = u16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &u32);
  // The defaulted rows-per-strip value can exceed the image height, so it is clamped to the
  // height.
  raw.rowsPerStrip = int(std::min<uint32_t>(u32, uint32_t(raw.height)));
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &u16);
  raw.compression = u16;
  // The predictor is read only for LZW; for other compressions it keeps the default of 1.
  if (raw.compression == COMPRESSION_LZW) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &u16);
    raw.predictor = u16;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &u16);
  raw.fillOrder = u16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &u16);
  raw.photometric = u16;
  if (raw.compression == COMPRESSION_CCITTFAX3) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &raw.t4Options);
  }
  uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    std::vector<uint8_t> bytes(counts[s]);
    tmsize_t got = TIFFReadRawStrip(tif, s, bytes.data(), tmsize_t(bytes.size()));
    EXPECT_EQ(got, tmsize_t(bytes.size()));
    // Callers always receive bytes with the most significant bit first, whatever the file's fill
    // order.
    if (raw.fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(bytes.data(), tmsize_t(bytes.size()));
    raw.strips.push_back(std::move(bytes));
  }
  TIFFClose(tif);
  return raw;
}

Image ReadTiffImage(const std::string& path) {
  Image im;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (!tif) return im;
  uint32_t u32 = 0;
  uint16_t bps = 1, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32);
  im.width = int(u32);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &u32);
  im.height = int(u32);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  im.bitsPerSample = bps;
  // The row size comes from libtiff rather than being recomputed from the width and bit depth.
  im.rowBytes = int(TIFFScanlineSize(tif));
  im.pixels.resize(size_t(im.rowBytes) * im.height);
  for (int y = 0; y < im.height; ++y) {
    EXPECT_EQ(TIFFReadScanline(tif, im.Row(y), uint32_t(y), 0), 1) << path << " row " << y;
  }
  // Inverting the bytes turns MinIsBlack 1-bit data into 1 = black. Inverting also sets the
  // padding bits, so they are cleared again: width 10 gives 0xFF00 >> 2 = 0x3FC0, truncated to
  // 0xC0, which keeps the 2 real bits of the last byte.
  if (bps == 1 && photometric == PHOTOMETRIC_MINISBLACK) {
    for (auto& b : im.pixels) b = uint8_t(~b);
    if (im.width & 7) {
      for (int y = 0; y < im.height; ++y)
        im.Row(y)[im.rowBytes - 1] &= uint8_t(0xFF00 >> (im.width & 7));
    }
  }
  TIFFClose(tif);
  return im;
}

// std::system returns the raw status, and that is 0 only when the shell ran and the command exited
// with 0.
bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool HaveTool(const char* name) {
  // command -v searches the PATH from the shell; its output is discarded.
  return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1");
}

}  // namespace codectest

namespace {
// Moves into the private folder before any test runs and removes it at the end.
class WorkDirEnvironment : public ::testing::Environment {
 public:
  // Calls WorkDir only for its side effect of creating the folder before any test runs.
  void SetUp() override { codectest::WorkDir(); }
  // Moves out of the folder first so it can be removed. The error_code overloads report failures
  // instead of throwing during teardown.
  void TearDown() override {
    std::error_code error;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
    std::filesystem::remove_all(codectest::WorkDir(), error);
  }
};
// The initializer of a namespace-scope variable registers the environment before main; googletest
// takes ownership of the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);
}  // namespace
