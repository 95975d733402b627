// Fuzz target: loads a fuzzed job file into a job view, asks every query, and
// scans the first lines of up to two separations of page 0.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_files.h"
#include "pressjob/view/vorkview.h"

namespace {

fuzzfiles::MEMORY_FILE* g_file = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The view and the reader report on standard output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  g_file = new fuzzfiles::MEMORY_FILE("vorkview_fuzz.vrk");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string g_path = g_file->Write(data, size);

  CVorkView view;
  view.SetWaitLimits(50, 50);
  view.JobLoad(g_path.c_str());
  if (view.State() == 0) return 0;
  const int pages = view.PageCount();
  for (int p = 0; p < pages && p < 16; ++p) {
    view.PageSize(p);
    const int seps = view.SepCount(p);
    for (int s = 0; s < seps && s < 16; ++s) {
      view.SepColor(p, s);
      view.SepSize(p, s);
      const int chunks = view.StreamCount(p, s);
      for (int c = 0; c < chunks && c < 16; ++c) {
        view.StreamSize(p, s, c);
        view.StreamOffset(p, s, c);
      }
    }
  }
  const int colorants = view.ColorantCount();
  for (int c = 0; c < colorants && c < 16; ++c) {
    view.ColorantName(c);
    view.ColorantRGBequivalent(c);
  }
  view.JobWidthInch();
  view.JobResolution();

  int w = 0, h = 0;
  if (view.ScanInit(false, &w, &h) == 0) {
    for (int s = 0; s < 2 && s < view.SepCount(0); ++s) {
      if (view.ScanStart(0, s)) continue;
      int y = 0;
      while (y < 64 && view.ScanLine()) ++y;
      if (y < 64) view.ScanFailure();  // why the lines ran out
      view.ScanEnd();
    }
    view.ScanExit();
  }
  view.JobUnload();
  return 0;
}
