// The alignment wrapper: loading rules of the library, the factor and
// scale arithmetic, the request's flags, and real files aligned through our
// own tovrin.so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_output.h"
#include "foundation/worker_thread.h"
#include "imagecache/align/align_offset.h"
#include "imagecache/align/tovrin_loader.h"

namespace {

// A fake clock read through TestTicks; it is atomic because ThreadsAlignAtOnce reads it from
// several threads. Tests move it by assigning offsets from its current value.
std::atomic<uint32_t> g_Now{100000};
uint32_t TestTicks() { return g_Now.load(); }

// Collects log lines.
class LogLines : public TEXT_OUTPUT {
 public:
  // Receives each line LogPrintf writes; Has compares whole lines, so expected strings must match
  // the format exactly, such as %.3f.
  void WriteA(const char* text) override { lines.push_back(text); }
  bool Has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// A subfolder of ALIGN_LIBS_DIR named as the test asks, ending in '/'.
std::string FakeFolder(const char* name) { return std::string(ALIGN_LIBS_DIR) + "/" + name + "/"; }

// A private folder with nothing in it (removed when every test has run).
bool s_EmptyFolderMade = false;
// The static initializer runs once, so every test shares one folder; mkdtemp replaces the XXXXXX
// in place. Later tests put a cwd subfolder and picture files there, but never a tovrin.so at its
// top level, which is the only place a loader looks.
std::string EmptyFolder() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velqor-align-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    s_EmptyFolderMade = true;
    return pattern + "/";
  }();
  return dir;
}

class EmptyFolderEnvironment : public ::testing::Environment {
 public:
  // The flag keeps TearDown from creating the folder just to delete it; the error_code overload
  // keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code error;
    if (s_EmptyFolderMade) std::filesystem::remove_all(EmptyFolder(), error);
  }
};
// Registered during static initialization, so gtest runs TearDown once after all tests.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EmptyFolderEnvironment);

// The fake libraries ignore pixels, so the strips only need to be usable; scales of 1 leave the
// library value divided by the factor.
struct Strips {
  int width = 64, height = 16;
  std::vector<uint8_t> first = std::vector<uint8_t>(64 * 16, 1);
  std::vector<uint8_t> second = std::vector<uint8_t>(64 * 16, 2);
  void Fill(AlignRequest& r) {
    r.width = width;
    r.height = height;
    r.firstStrip = first.data();
    r.secondStrip = second.data();
    r.scaleX = 1.0;
    r.scaleY = 1.0;
  }
};

TEST(AlignOffset, RequestStartsWithFlagsNine) {
  AlignRequest r;
  EXPECT_EQ(r.flags, 9u);
  EXPECT_EQ(r.dx, 0.0);
  EXPECT_EQ(r.event, nullptr);
  EXPECT_EQ(r.width, 0);
}

TEST(AlignOffset, FactorAndScalesOfTheOlderEntryPoint) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(FakeFolder("old"));
  struct Case {
    int mode;
    AlignSettings settings;
    double scaleX, scaleY;
    double dx, dy;
  };
  // Traces: 12/8 = 1.5 and -4/8 = -0.5; divided by scales 2 and 0.5 that is 0.75 and -1.0; mode 1
  // uses FactorID 4, giving 3 and -1; factor 3 gives 4 and -4/3.
  const Case cases[] = {
      {0, {8, 8}, 1.0, 1.0, 1.5, -0.5},   // (12, -4) / 8
      {0, {8, 8}, 2.0, 0.5, 0.75, -1.0},  // then divided by the scales
      {1, {8, 4}, 1.0, 1.0, 3.0, -1.0},   // mode 1 takes FactorID
      {0, {3, 4}, 1.0, 1.0, 4.0, -4.0 / 3},
  };
  Strips strips;
  for (const Case& c : cases) {
    AlignRequest r;
    strips.Fill(r);
    r.scaleX = c.scaleX;
    r.scaleY = c.scaleY;
    r.CreateEvent();
    EXPECT_TRUE(computeAlignOffset(r, c.mode, loader, c.settings, log));
    EXPECT_DOUBLE_EQ(r.dx, c.dx);
    EXPECT_DOUBLE_EQ(r.dy, c.dy);
    EXPECT_DOUBLE_EQ(r.resultDx, c.dx);
    EXPECT_DOUBLE_EQ(r.resultDy, c.dy);
    // 9 already holds bit 8 and lacks bit 2, so a success leaves the flags unchanged.
    EXPECT_EQ(r.flags, 9u);  // 2 cleared, 8 set
    // The event was set before computeAlignOffset returned, so a wait with no timeout succeeds.
    EXPECT_TRUE(r.event->Wait(0u));
  }
  EXPECT_TRUE(log.Has("DRIVER: loading Tovrin.dll"));
  // The fake clock never moves here, so the measured time is 0.
  EXPECT_TRUE(log.Has("CalculateOffset used 0 milliseconds"));
  EXPECT_TRUE(log.Has("CalculateOffset result: 1.500, -0.500"));
  // The library is loaded by the first case and reused by the other three.
  EXPECT_EQ(loader.AttemptCount(), 1);
}

TEST(AlignOffset, TheNewerEntryPointIsPreferredAndGetsTheMode) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(FakeFolder("both"));
  Strips strips;
  AlignRequest r;
  strips.Fill(r);
  // CalculateOffset2 is chosen: x = 5 * 2 = 10 and y = mode 1, each divided by factor 5.
  EXPECT_TRUE(computeAlignOffset(r, 1, loader, AlignSettings{8, 5}, log));
  EXPECT_DOUBLE_EQ(r.dx, 2.0);  // factor 5 * 2 / 5
  EXPECT_DOUBLE_EQ(r.dy, 0.2);  // mode 1 / 5
}

TEST(AlignOffset, LibraryFailureSetsFlagSixteen) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(FakeFolder("failing"));
  Strips strips;
  AlignRequest r;
  strips.Fill(r);
  // The failing entry point writes 40, 40 and returns 0: the flags become 9 | 16 = 25 and the
  // offset is zeroed.
  EXPECT_FALSE(computeAlignOffset(r, 0, loader, AlignSettings{}, log));
  EXPECT_EQ(r.flags, 25u);
  // What a failing library wrote is not used.
  EXPECT_EQ(r.dx, 0.0);
  EXPECT_EQ(r.dy, 0.0);
}

// No tovrin.so exists, so every attempt fails at stat. An attempt is made at 0; 1000 and 1999 fall
// within 2000 ms of it; 2000 retries; 3000 is 1000 after that; 4100 is 2100 after, the third
// attempt. scaleX 2 shows that 0 stays 0.
TEST(AlignOffset, MissingLibraryIsRetriedAtMostEvery2000Ms) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(EmptyFolder());
  Strips strips;
  const uint32_t start = g_Now.load();
  const struct {
    uint32_t at;
    int attempts;
  } steps[] = {{0, 1}, {1000, 1}, {1999, 1}, {2000, 2}, {3000, 2}, {4100, 3}};
  for (const auto& s : steps) {
    g_Now = start + s.at;
    AlignRequest r;
    strips.Fill(r);
    r.scaleX = 2.0;
    EXPECT_FALSE(computeAlignOffset(r, 0, loader, AlignSettings{}, log));
    EXPECT_EQ(r.dx, 0.0);
    EXPECT_EQ(r.dy, 0.0);
    EXPECT_EQ(r.flags, 9u);  // not a library failure: no 16
    EXPECT_EQ(loader.AttemptCount(), s.attempts) << "at " << s.at;
  }
  // stat fails before the loading line is logged.
  EXPECT_FALSE(log.Has("DRIVER: loading Tovrin.dll"));
  EXPECT_TRUE(log.Has("CalculateOffset result: 0.000, 0.000"));
}

// dlopen succeeds, but neither entry point is found, so the library is closed again and nothing
// stays loaded.
TEST(AlignOffset, ALibraryWithoutEntryPointsIsFreed) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(FakeFolder("none"));
  Strips strips;
  AlignRequest r;
  strips.Fill(r);
  EXPECT_FALSE(computeAlignOffset(r, 0, loader, AlignSettings{}, log));
  EXPECT_TRUE(log.Has("DRIVER: loading Tovrin.dll"));
  EXPECT_TRUE(log.Has("DRIVER: freeing TOVRIN.DLL"));
  EXPECT_FALSE(loader.Loaded());
}

// The loader only joins an absolute folder with the file name. An absolute path makes dlopen skip
// any search, so the copy in the current folder is never seen.
TEST(AlignOffset, NeverLoadsFromTheCurrentFolder) {
  // The real library sits in the current folder, the loader's folder is
  // empty: nothing is loaded.
  const std::string here = EmptyFolder() + "cwd";
  std::filesystem::create_directories(here);
  std::filesystem::copy_file(std::string(VELQOR_OUTPUT_DIR) + "/tovrin.so", here + "/tovrin.so",
                             std::filesystem::copy_options::overwrite_existing);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(here);
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(EmptyFolder());
  Strips strips;
  AlignRequest r;
  strips.Fill(r);
  EXPECT_FALSE(computeAlignOffset(r, 0, loader, AlignSettings{}, log));
  EXPECT_FALSE(loader.Loaded());
  // A relative folder is refused too.
  TovrinLoader relative(&TestTicks);
  relative.SetFolder("./");
  EXPECT_FALSE(computeAlignOffset(r, 0, relative, AlignSettings{}, log));
  EXPECT_FALSE(relative.Loaded());
  std::filesystem::current_path(previous);
}

TEST(AlignOffset, ReleaseFreesTheLibrary) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(FakeFolder("old"));
  Strips strips;
  AlignRequest r;
  strips.Fill(r);
  EXPECT_TRUE(computeAlignOffset(r, 0, loader, AlignSettings{}, log));
  EXPECT_TRUE(loader.Loaded());
  // The loader locks, closes the handle and clears the entry points.
  loader.Release();
  EXPECT_FALSE(loader.Loaded());
}

// An 8-bit grey picture read from a binary PGM.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Copies h rows of w bytes starting at (x0, y0); the caller keeps the area inside the picture.
  std::vector<uint8_t> Strip(int x0, int y0, int w, int h) const {
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = pixels[size_t(y0 + y) * width + x0 + x];
    return out;
  }
};

// Reads a binary PGM header with comments skipped; get consumes the single whitespace byte after
// the maximum. Width and height are set only after all pixels are read, so any mismatch or short
// read returns width 0.
Grey ReadPgm(const std::string& path) {
  Grey g;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  auto number = [&in]() {
    int value = 0;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
    return value;
  };
  const int w = number(), h = number(), max = number();
  in.get();
  if (magic != "P5" || w <= 0 || h <= 0 || max != 255) return g;
  g.pixels.resize(size_t(w) * h);
  if (!in.read(reinterpret_cast<char*>(g.pixels.data()), std::streamsize(g.pixels.size())))
    return g;
  g.width = w;
  g.height = h;
  return g;
}

// Pictures nobody here drew: ImageMagick's built-in images and a page
// rendered by ghostscript.
std::vector<std::pair<std::string, Grey>> RealPictures() {
  std::vector<std::pair<std::string, Grey>> out;
  const std::string dir = EmptyFolder();
  const std::string im[][2] = {{"logo:", "logo.pgm"}, {"wizard:", "wizard.pgm"}};
  for (const auto& p : im) {
    // system returns 0 only when the tool succeeded; a missing tool just drops that picture, and
    // the test's count assertion reports it.
    if (std::system(
            ("convert " + p[0] + " -colorspace Gray -depth 8 " + dir + p[1] + " >/dev/null 2>&1")
                .c_str()) == 0)
      out.push_back({p[0], ReadPgm(dir + p[1])});
  }
  {
    // A 200 by 150 point page rendered at 150 dpi is well over 200 pixels wide, as the test
    // requires.
    std::ofstream ps(dir + "page.ps");
    ps << "%!PS\n<< /PageSize [200 150] >> setpagedevice\n"
          "0.9 setgray 0 0 200 150 rectfill 0.2 setgray 100 75 40 0 360 arc fill\n"
          "0 setgray /Times-Roman findfont 22 scalefont setfont 12 20 moveto (Velqor 2026) show\n"
          "0.5 setgray 10 100 moveto 190 140 lineto 4 setlinewidth stroke showpage\n";
  }
  if (std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r150 -dTextAlphaBits=4 "
                   "-dGraphicsAlphaBits=4 -sOutputFile=" +
                   dir + "page.pgm " + dir + "page.ps >/dev/null 2>&1")
                      .c_str()) == 0)
    out.push_back({"ghostscript page", ReadPgm(dir + "page.pgm")});
  return out;
}

// Strips of real pictures cut at known offsets are aligned exactly by our
// tovrin.so, loaded from the output folder beside Velqor.
TEST(AlignOffset, FindsKnownShiftsBetweenRealFilesExactly) {
  LogLines log;
  TovrinLoader loader(&TestTicks, &log);
  loader.SetFolder(VELQOR_OUTPUT_DIR);
  const auto pictures = RealPictures();
  ASSERT_EQ(pictures.size(), 3u) << "ImageMagick or ghostscript did not make the pictures";
  const struct { int dx, dy; } shifts[] = {{0, 0}, {7, 3}, {-12, 5}, {25, -9}, {-3, -14}, {40, 0}};
  for (const auto& [name, picture] : pictures) {
    ASSERT_GT(picture.width, 200) << name;
    // The strip is half the width, starting a quarter in, and at most a third of the height,
    // starting a third down. So the largest shifts, 40 and -12 across and 5 and -14 down, keep the
    // second strip inside the picture.
    const int w = picture.width / 2, h = std::min(96, picture.height / 3);
    const int x0 = picture.width / 4, y0 = picture.height / 3;
    for (const auto& s : shifts) {
      SCOPED_TRACE(name + " shift " + std::to_string(s.dx) + "," + std::to_string(s.dy));
      const std::vector<uint8_t> first = picture.Strip(x0, y0, w, h);
      // The second strip is cut dx, dy earlier, so its content sits dx, dy later than in the
      // first. Exact equality needs the library to return exactly 8 times the shift.
      const std::vector<uint8_t> second = picture.Strip(x0 - s.dx, y0 - s.dy, w, h);
      AlignRequest r;
      r.width = w;
      r.height = h;
      r.firstStrip = first.data();
      r.secondStrip = second.data();
      r.scaleX = r.scaleY = 1.0;
      ASSERT_TRUE(computeAlignOffset(r, 0, loader, AlignSettings{8, 8}, log));
      EXPECT_EQ(r.dx, double(s.dx));
      EXPECT_EQ(r.dy, double(s.dy));
    }
  }
}

// One shared loader and a separate log per thread, because LogLines is not synchronized.
TEST(AlignOffset, ThreadsAlignAtOnce) {
  TovrinLoader loader(&TestTicks);
  loader.SetFolder(VELQOR_OUTPUT_DIR);
  LogLines logs[4];
  std::vector<uint8_t> picture(300 * 200);
  // Fills the picture with a fixed, reproducible texture.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 2654435761u) >> 24);
  auto strip = [&](int x0, int y0) {
    std::vector<uint8_t> out(128 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x)
        out[size_t(y) * 128 + x] = picture[size_t(y0 + y) * 300 + x0 + x];
    return out;
  };
  // Each thread counts only in its own slot, and the counts are read after join.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // dx is -4, -1, 2 or 5 and dy runs -2 to 2, so strips cut at 60 minus the shift stay
        // inside the 300 by 200 picture.
        const int dx = t * 3 - 4, dy = i - 2;
        const std::vector<uint8_t> first = strip(60, 60), second = strip(60 - dx, 60 - dy);
        AlignRequest r;
        r.width = 128;
        r.height = 64;
        r.firstStrip = first.data();
        r.secondStrip = second.data();
        r.scaleX = r.scaleY = 1.0;
        if (!computeAlignOffset(r, 0, loader, AlignSettings{}, logs[t]) || r.dx != dx || r.dy != dy)
          ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // The lock serializes EnsureLoaded, so only the first caller loads; later callers find the
  // handle already set.
  EXPECT_EQ(loader.AttemptCount(), 1);
}

}  // namespace
