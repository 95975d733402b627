// Time to write a 1000 x 1400 RGB preview through the "jpeg" and "png"
// drivers of the output folder (one band, as previews are written), with the
// driver already loaded and parked as in repeated previews. Prints the time
// per image and the file size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "service/drivers/driver_writer.h"

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
  constexpr int kWidth = 1000, kHeight = 1400;
  // A photograph-like picture: smooth gradients with some texture.
  std::vector<unsigned char> band(static_cast<size_t>(kWidth) * 3 * kHeight);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245 + 12345;
      unsigned char* p = &band[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / kWidth);
      p[1] = static_cast<unsigned char>(y * 255 / kHeight);
      p[2] = static_cast<unsigned char>(((x / 40 + y / 40) % 2) * 96 + ((noise >> 16) & 31));
    }
  }
  RasterLayout layout;
  layout.depth = 2;
  layout.interleave = 2;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.bytesPerLine = kWidth * 3;
  layout.linesPerBlock = kHeight;
  layout.samples = 3;

  std::filesystem::path out = std::filesystem::temp_directory_path() / "velqor_driver_bench";
  std::filesystem::create_directories(out);
  std::string folder8 = out.string() + "/";
  std::u16string folder(folder8.begin(), folder8.end());
  DriverRegistry registry(VELQOR_DRIVER_DIR);
  struct Run {
    const char* driver;
    int setup;  // 0: the driver's defaults
    const char* label;
  };
  // The png driver's setup value v selects zlib level v - 1: 7 is zlib's
  // default level, shown for comparison with the preview default (level 1).
  const Run runs[] = {{"jpeg", 0, "jpeg"}, {"png", 0, "png"}, {"png", 7, "png (zlib level 6)"}};
  for (const Run& run : runs) {
    const char* driver = run.driver;
    double best = 1e30, sum = 0;
    uintmax_t size = 0;
    for (int i = 0; i <= repeats; ++i) {
      auto start = std::chrono::steady_clock::now();
      std::u16string written;
      {
        DriverWriter writer(registry, driver, run.setup, 2);
        writer.Create(folder.c_str(), u"bench", 10.0, 10.0, layout, {}, 0);
        writer.Write(band.data(), kHeight);
        writer.Close();
        written = writer.Session().GetFileName(0);
      }
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (i == 0) continue;  // the first output loads the driver
      best = std::min(best, ms);
      sum += ms;
      const std::u16string& w = written;
      size = std::filesystem::file_size(std::string(w.begin(), w.end()));
    }
    std::printf("%-18s 1000x1400 RGB preview: best %.1f ms, mean %.1f ms, %ju bytes\n", run.label,
                best, sum / repeats, size);
  }
  std::filesystem::remove_all(out);
  return 0;
}
