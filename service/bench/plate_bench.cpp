// Previews, regions and dot percentages of screened plates and contones,
// each paired with the outside tool in one run:
//   jpeg    makeJPEG (libVelqor.so's export, 1000 x 1000 box)  vipsthumbnail -s 1000
//   url     GetPreviewURL's job with hq=1 (1000 x 1000 box)     vipsthumbnail -s 1000
//   region  a cold 2000 x 2000 area at 1:1 from an image cache   vips crop
//   dots    the dot percentage of the whole plate (GetImageInfo) vips avg
// Every measurement is a process of its own (this program started again with
// --measure, or the tool), timed from the fork to its end; its peak memory is
// the kernel's maximum resident size of that process (wait4). The two sides
// alternate which runs first; the table gives medians with ranges, the worst
// of the paired ratios, time per megapixel of the plate, and the check of our
// pixels against the tool's (correlation of the previews, at least 0.95,
// differing pixels of the regions, the difference of the percentages).
//
// The plates are written by libtiff into a temporary folder (or --folder,
// kept for later runs): A5, A4, A3 and B1 at 2400 dpi from one tile of
// screened dots as Group 4 strips, A4 also as Group 4 tiles, and a
// 6000 x 6000 8-bit LZW contone with and without the predictor. Two more
// are made by the outside tools, as plates come from elsewhere: gs-A4, a
// page of text, tone patches and ramps that ghostscript screens itself
// (tiffg4 at 2400 dpi, 19843 x 28063, 64-line strips), and im-contone,
// a 6000 x 6000 picture with a scan's noise that ImageMagick writes as LZW
// with the predictor in 160-line strips (needs ghostscript and ImageMagick
// when those rows run).
//
//   velqor_plate_bench [--runs N] [--dots-runs N] [--folder DIR] [--only CASE,...]
// CASE is a row name (e.g. g4-A4/jpeg) or a prefix of one (g4-A4, contone).
// Run it under `taskset -c 0,1` for two cores; both sides inherit the set.
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "foundation/text_output.h"
#include "foundation/unicode.h"
#include "imagecache/cache/image_cache.h"
#include "imagecache/composite/composite_image.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagecache/render/image_reader.h"
#include "imagefiles/opener/image_file_opener.h"
#include "service/analysis/image_info.h"
#include "service/bench/bench_plates.h"
#include "service/drivers/driver_registry.h"
#include "service/preview_file.h"
#include "service/preview_jobs.h"
#include "service/request/image_request.h"

namespace fs = std::filesystem;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- our side

class QuietLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char*) override {}
};

ImageFileOpener Opener() {
  return [](const char16_t* name, const double distortion[2]) {
    return openImageFile(name, distortion);
  };
}

int MeasureJpeg(const std::string& plate, const std::string& out) {
  void* library = dlopen(VELQOR_OUTPUT_DIR "/libVelqor.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto makeJpeg = reinterpret_cast<int (*)(const char*, const char*, int, int, int)>(
      dlsym(library, "makeJPEG"));
  if (makeJpeg == nullptr) return 1;
  return makeJpeg(plate.c_str(), out.c_str(), 1000, 1000, 1);
}

int MeasureUrl(const std::string& plate, const std::string& folder) {
  ImageFilePool pool(Opener());
  DriverRegistry drivers(VELQOR_DRIVER_DIR);
  PreviewJobs jobs;
  PREVIEW_CONTEXT context;
  context.pool = &pool;
  context.drivers = &drivers;
  context.jobs = &jobs;
  context.previewPath = AnsiToWide(folder);
  context.makeReader = [](ImageFilePool& p, int sequence) {
    return createImageFileReader(p, sequence);
  };
  ImageRequest request(1);
  request.Parse("hq=1&px=1000&py=1000&file=" + plate);
  const std::string reply = previewUrlReply(context, request);
  if (reply.find("<file>") == std::string::npos) {
    std::fprintf(stderr, "%s\n", reply.c_str());
    return 1;
  }
  return 0;
}

int MeasureRegion(const std::string& plate, const std::string& out, int x, int y) {
  ImageFilePool pool(Opener());
  ImageCache cache(pool);
  SeparationDescriptor channel;
  channel.fileName = AnsiToWide(plate);
  const int image = cache.AddImage(channel, nullptr, 0, nullptr, nullptr);
  cache.SetFill(false, false, false);
  const int side = 2000, rowBytes = (side + 7) / 8;
  std::vector<uint8_t> bits(size_t(rowBytes) * side);
  if (!cache.ReadArea(image, x, y, x + side, y + side, bits.data(), false)) return 1;
  std::ofstream pgm(out, std::ios::binary);
  pgm << "P5\n" << side << " " << side << "\n255\n";
  std::vector<char> line(side);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c)
      line[size_t(c)] =
          (bits[size_t(r) * rowBytes + size_t(c >> 3)] & (0x80 >> (c & 7))) ? 0 : char(255);
    pgm.write(line.data(), side);
  }
  return pgm ? 0 : 1;
}

int MeasureDots(const std::string& plate) {
  QuietLog log;
  ImageFilePool pool(Opener());
  ImageRequest request(1);
  request.Parse("file=" + plate + "&opmask=1&color=1&x1=-1&y1=-1&x2=-1&y2=-1");
  {
    // The whole plate, as the native widens an area it was not given.
    double none[2] = {1, 1};
    auto image = GetFileFormat(pool, request.file.Text(), none, 1);
    auto [w, h] = image->SizeMm();
    request.x1 = request.y1 = 0;
    request.x2 = w;
    request.y2 = h;
  }
  ImageInfoResult result;
  result.kind = kInfoDots;
  getImageInfo(request, result, 0, pool, log);
  if (result.entries.empty()) return 1;
  std::printf("percent %.6f\n", result.entries[0].first);
  return 0;
}

// One measurement in this process; ends it without stopping the threads
// (their stopping is not part of any reply).
int Measure(int argc, char** argv) {
  const std::string kind = argv[2], plate = argv[3];
  int rc = 1;
  if (kind == "jpeg" && argc > 4) rc = MeasureJpeg(plate, argv[4]);
  if (kind == "url" && argc > 4) rc = MeasureUrl(plate, argv[4]);
  if (kind == "region" && argc > 6)
    rc = MeasureRegion(plate, argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  if (kind == "dots") rc = MeasureDots(plate);
  std::fflush(stdout);
  _exit(rc);
}

// ------------------------------------------------------------- the parent

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  bool ok = false;
  std::string output;
};

// Runs args in a child process: its wall time, peak resident size, output.
Run RunChild(const std::vector<std::string>& args) {
  int pipeFd[2];
  Run run;
  if (pipe(pipeFd) != 0) return run;
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    close(pipeFd[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFd[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
  close(pipeFd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = Now() - t0;
  run.peakMiB = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok)
    std::fprintf(stderr, "%s %s failed: %s\n", args[0].c_str(), args[1].c_str(),
                 run.output.c_str());
  return run;
}

struct Gray {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

Gray ReadJpeg(const std::string& path) {
  Gray image;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return image;
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  image.width = int(info.output_width);
  image.height = int(info.output_height);
  image.pixels.resize(size_t(image.width) * size_t(image.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + size_t(info.output_scanline) * size_t(image.width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return image;
}

Gray ReadPgm(const std::string& path) {
  Gray image;
  std::ifstream in(path, std::ios::binary);
  // Header fields may be separated by comment lines ("# ...").
  auto field = [&in]() {
    std::string token;
    while (in >> token && token[0] == '#') in.ignore(1 << 20, '\n');
    return token;
  };
  const std::string magic = field();
  image.width = std::atoi(field().c_str());
  image.height = std::atoi(field().c_str());
  const int maxValue = std::atoi(field().c_str());
  in.get();
  if (magic != "P5" || maxValue != 255) return {};
  image.pixels.resize(size_t(image.width) * size_t(image.height));
  in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
  return in ? image : Gray{};
}

// Preview check: over the common area (the fitted picture, centred in
// a box) the mean
// absolute grey difference and the correlation of the two pictures (the
// library's previews may carry a tone curve of its settings, which moves
// the greys but not the picture).
std::string ComparePreviews(const std::string& ours, const std::string& theirs, bool& ok) {
  const Gray a = ReadJpeg(ours), b = ReadJpeg(theirs);
  char text[96];
  // The same size within a pixel in the direction that fills the box.
  if (a.width == 0 || b.width == 0 ||
      (std::abs(a.width - b.width) > 1 && std::abs(a.height - b.height) > 1)) {
    std::snprintf(text, sizeof text, "SIZE %dx%d/%dx%d", a.width, a.height, b.width, b.height);
    ok = false;
    return text;
  }
  const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  // A preview fitted into its box is centred in it.
  const int ax = (a.width - w) / 2, ay = (a.height - h) / 2;
  const int bx = (b.width - w) / 2, by = (b.height - h) / 2;
  double sum = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double p = a.pixels[size_t(y + ay) * size_t(a.width) + size_t(x + ax)];
      const double q = b.pixels[size_t(y + by) * size_t(b.width) + size_t(x + bx)];
      sum += std::fabs(p - q);
      sa += p;
      sb += q;
      saa += p * p;
      sbb += q * q;
      sab += p * q;
    }
  }
  const double n = double(w) * h;
  const double cov = sab / n - (sa / n) * (sb / n);
  const double va = saa / n - (sa / n) * (sa / n), vb = sbb / n - (sb / n) * (sb / n);
  const double r = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : (va == vb ? 1.0 : 0.0);
  ok = r >= 0.95;
  std::snprintf(text, sizeof text, "%s d=%.1f r=%.3f", ok ? "ok" : "DIFF", sum / n, r);
  return text;
}

std::string CompareRegions(const std::string& ours, const std::string& theirs, bool& ok) {
  const Gray a = ReadPgm(ours), b = ReadPgm(theirs);
  char text[96];
  if (a.width == 0 || a.width != b.width || a.height != b.height) {
    ok = false;
    return "SIZE";
  }
  size_t differ = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differ += (a.pixels[i] < 128) != (b.pixels[i] < 128);
  ok = differ == 0;
  std::snprintf(text, sizeof text, "%s %zu px", ok ? "ok" : "DIFF", differ);
  return text;
}

double ParseAfter(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + std::strlen(key));
}

struct Plate {
  std::string name, path;
  int width = 0, height = 0;
};

struct Row {
  std::string name;
  const Plate* plate = nullptr;
  std::string kind;  // jpeg, url, region, dots
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::printf("# %s: %d cpus usable, load average %.2f %.2f %.2f\n", when, CPU_COUNT(&set), load[0],
              load[1], load[2]);
}

void RunRow(const Row& row, int runs, const std::string& exe, const std::string& work) {
  const Plate& plate = *row.plate;
  const std::string oursOut = work + "/ours", theirsOut = work + "/theirs";
  const int rx = plate.width / 3, ry = plate.height / 3;
  std::vector<std::string> ours, theirs;
  std::string oursFile, theirsFile;
  if (row.kind == "jpeg") {
    oursFile = oursOut + ".jpg";
    theirsFile = theirsOut + ".jpg";
    ours = {exe, "--measure", "jpeg", plate.path, oursFile};
    theirs = {"vipsthumbnail", "-s", "1000", "-o", theirsFile, plate.path};
  } else if (row.kind == "url") {
    theirsFile = theirsOut + ".jpg";
    ours = {exe, "--measure", "url", plate.path, work + "/url"};
    theirs = {"vipsthumbnail", "-s", "1000", "-o", theirsFile, plate.path};
  } else if (row.kind == "region") {
    oursFile = oursOut + ".pgm";
    theirsFile = theirsOut + ".pgm";
    ours = {exe,      "--measure",        "region",          plate.path,
            oursFile, std::to_string(rx), std::to_string(ry)};
    theirs = {"vips", "crop", plate.path, theirsFile, std::to_string(rx), std::to_string(ry),
              "2000", "2000"};
  } else {
    ours = {exe, "--measure", "dots", plate.path};
    theirs = {"vips", "avg", plate.path};
  }
  std::vector<double> oursSeconds, theirsSeconds, ratios;
  double oursPeak = 0, theirsPeak = 0;
  std::string check = "-";
  bool allOk = true;
  for (int i = 0; i < runs; ++i) {
    if (row.kind == "url") {
      fs::remove_all(work + "/url");
      fs::create_directories(work + "/url");
    }
    Run a, b;
    if (i % 2 == 0) {
      a = RunChild(ours);
      b = RunChild(theirs);
    } else {
      b = RunChild(theirs);
      a = RunChild(ours);
    }
    allOk = allOk && a.ok && b.ok;
    oursSeconds.push_back(a.seconds);
    theirsSeconds.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    oursPeak = std::max(oursPeak, a.peakMiB);
    theirsPeak = std::max(theirsPeak, b.peakMiB);
    bool ok = true;
    std::string text;
    if (row.kind == "jpeg") {
      text = ComparePreviews(oursFile, theirsFile, ok);
    } else if (row.kind == "url") {
      std::string made;
      for (const auto& e : fs::directory_iterator(work + "/url")) made = e.path().string();
      text = ComparePreviews(made, theirsFile, ok);
    } else if (row.kind == "region") {
      text = CompareRegions(oursFile, theirsFile, ok);
    } else {
      // vips reads one-bit data as 0 (ink) and 255 (paper).
      const double percent = ParseAfter(a.output, "percent ");
      const double vips = 100.0 - std::atof(b.output.c_str()) * 100.0 / 255.0;
      ok = std::fabs(percent - vips) < 0.001;
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%s %.4f/%.4f", ok ? "ok" : "DIFF", percent, vips);
      text = buffer;
    }
    // The table shows the first failed check, else the last one.
    if (allOk || check == "-") check = text + (ok ? "" : " (run " + std::to_string(i + 1) + ")");
    allOk = allOk && ok;
  }
  const double megapixels =
      double(row.kind == "region" ? 4e6 : double(plate.width) * plate.height) / 1e6;
  const double oursMedian = Median(oursSeconds), theirsMedian = Median(theirsSeconds);
  std::printf(
      "%-18s %7.3f [%6.3f-%6.3f] %7.3f [%6.3f-%6.3f] %5.2f %5.2f %7.1f %7.1f %8.2f %8.2f  %s%s\n",
      row.name.c_str(), oursMedian, *std::min_element(oursSeconds.begin(), oursSeconds.end()),
      *std::max_element(oursSeconds.begin(), oursSeconds.end()), theirsMedian,
      *std::min_element(theirsSeconds.begin(), theirsSeconds.end()),
      *std::max_element(theirsSeconds.begin(), theirsSeconds.end()), Median(ratios),
      *std::max_element(ratios.begin(), ratios.end()), oursPeak, theirsPeak,
      1000.0 * oursMedian / megapixels, 1000.0 * theirsMedian / megapixels, check.c_str(),
      allOk ? "" : " FAILED");
  std::fflush(stdout);
}

// The page ghostscript screens for gs-A4 (A4 in points): a grey ramp, ten
// tone patches, a vertical ramp with discs over it, and lines of text.
constexpr const char* kScreenedPage = R"(%!PS
/Helvetica findfont 9 scalefont setfont
0 1 239 { /i exch def i 239 div setgray 30 i 2.25 mul add 560 2.3 250 rectfill } for
0 1 9 { /i exch def i 0.1 mul 0.05 add setgray 30 i 53.5 mul add 440 53.5 110 rectfill } for
0 1 99 { /i exch def i 99 div 0.8 mul 0.1 add setgray 30 420 i 1.5 mul sub 540 1.6 rectfill } for
0 1 5 { /i exch def i 0.15 mul 0.1 add setgray 70 i 90 mul add 290 38 0 360 arc fill } for
0 setgray
/y 240 def
1 1 22 { pop
  30 y moveto
  (The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghij) show
  /y y 10 sub def } for
showpage
)";

// Makes an outside tool's plate: true when the tool wrote it.
bool MakeOutsidePlate(const std::string& name, const std::string& path, const std::string& folder) {
  std::vector<std::string> args;
  if (name == "gs-A4") {
    const std::string page = folder + "/gs-A4.ps";
    std::ofstream(page) << kScreenedPage;
    // 64 lines of 2481 bytes per strip.
    args = {"gs",
            "-q",
            "-dNOPAUSE",
            "-dBATCH",
            "-dSAFER",
            "-r2400",
            "-g19843x28063",
            "-sDEVICE=tiffg4",
            "-dMaxStripSize=158784",
            "-sOutputFile=" + path,
            page};
  } else {
    args = {"convert",     "-seed",
            "7",           "-size",
            "400x400",     "plasma:grey30-grey80",
            "-colorspace", "Gray",
            "-blur",       "0x3",
            "-resize",     "6000x6000",
            "-attenuate",  "0.3",
            "+noise",      "Gaussian",
            "-depth",      "8",
            "-type",       "Grayscale",
            "-compress",   "LZW",
            "-define",     "tiff:predictor=2",
            "-define",     "tiff:rows-per-strip=160",
            path};
  }
  return RunChild(args).ok && fs::exists(path);
}

bool Wanted(const std::string& name, const std::vector<std::string>& only) {
  if (only.empty()) return true;
  for (const std::string& o : only)
    if (name.compare(0, o.size(), o) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--measure") == 0) return Measure(argc, argv);
  int runs = 5, dotsRuns = 7;
  std::string folder;
  std::vector<std::string> only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--runs") {
      runs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--dots-runs") {
      dotsRuns = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--folder") {
      folder = value;
    } else if (option == "--only") {
      for (size_t start = 0; start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        only.push_back(value.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: velqor_plate_bench [--runs N] [--dots-runs N] [--folder DIR] "
                   "[--only CASE,...]\n");
      return 2;
    }
  }
  const bool keep = !folder.empty();
  if (!keep) {
    char pattern[] = "/tmp/velqor_plate_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
  }
  fs::create_directories(folder);
  const std::string work = folder + "/work";
  fs::create_directories(work);
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return 1;
  exe[len] = 0;

  // 2400 dpi: A5 148 x 210 mm, A4 210 x 297, A3 297 x 420, B1 707 x 1000.
  auto pixels = [](double mm) { return int(std::lround(mm / 25.4 * 2400)); };
  std::vector<Plate> plates = {
      {"g4-A5", folder + "/g4-A5.tif", pixels(148), pixels(210)},
      {"g4-A4", folder + "/g4-A4.tif", pixels(210), pixels(297)},
      {"g4-A3", folder + "/g4-A3.tif", pixels(297), pixels(420)},
      {"g4-B1", folder + "/g4-B1.tif", pixels(707), pixels(1000)},
      {"g4tiles-A4", folder + "/g4tiles-A4.tif", pixels(210), pixels(297)},
      {"contone-lzw", folder + "/contone-lzw.tif", 6000, 6000},
      {"contone-lzwpred", folder + "/contone-lzwpred.tif", 6000, 6000},
      {"gs-A4", folder + "/gs-A4.tif", 19843, 28063},
      {"im-contone", folder + "/im-contone.tif", 6000, 6000},
  };
  std::vector<Row> rows;
  auto add = [&](const Plate& p, const char* kind) {
    rows.push_back({p.name + "/" + kind, &p, kind});
  };
  for (const Plate& p : plates) {
    add(p, "jpeg");
    if (p.name == "g4-A4" || p.name == "g4tiles-A4" || p.name.rfind("contone", 0) == 0 ||
        p.name == "gs-A4" || p.name == "im-contone")
      add(p, "url");
    if (p.name.rfind("g4-", 0) == 0) add(p, "region");
    if (p.name == "g4-A4") add(p, "dots");
  }
  for (const Plate& p : plates) {
    bool needed = false;
    for (const Row& r : rows) needed = needed || (r.plate == &p && Wanted(r.name, only));
    if (!needed || fs::exists(p.path)) continue;
    const double t0 = Now();
    bool ok;
    if (p.name == "gs-A4" || p.name == "im-contone")
      ok = MakeOutsidePlate(p.name, p.path, folder);
    else if (p.name.rfind("contone", 0) == 0)
      ok = benchplates::WriteContone(p.path, p.width, p.name == "contone-lzwpred");
    else
      ok = benchplates::WriteScreenedPlate(p.path, p.width, p.height, 256,
                                           p.name.rfind("g4tiles", 0) == 0 ? 512 : 0);
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", p.path.c_str());
      return 1;
    }
    std::printf("# %s: %d x %d, %.1f MB, written in %.1f s\n", p.name.c_str(), p.width, p.height,
                double(fs::file_size(p.path)) / 1e6, Now() - t0);
  }
  PrintLoad("start");
  std::printf("%-18s %-23s %-23s %5s %5s %7s %7s %8s %8s  %s\n", "case", "velqor s [range]",
              "tool s [range]", "ratio", "worst", "vq MiB", "tl MiB", "vq ms/MP", "tl ms/MP",
              "check");
  for (const Row& row : rows)
    if (Wanted(row.name, only)) RunRow(row, row.kind == "dots" ? dotsRuns : runs, exe, work);
  PrintLoad("end");
  if (!keep) fs::remove_all(folder);
  return 0;
}
