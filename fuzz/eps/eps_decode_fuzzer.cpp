// Line decoding over a fuzzed file: opens it and reads its lines in order
// (bounded, so a huge declared image does not make the run slow).
#include <vector>

#include "fuzz/eps/fuzz_eps.h"
#include "imagefiles/eps/eps_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzeps::WriteInput(data, size);
  EPSReader* eps = OpenReadEPS(fuzzeps::InputPath(), nullptr, 0, 0);
  if (!eps) return 0;
  if (eps->hasImage && eps->lineBytes <= (1u << 20)) {
    std::vector<char> line(eps->lineBytes);
    uint32_t lines = eps->iis->height < 512 ? eps->iis->height : 512;
    for (uint32_t y = 0; y < lines; ++y) {
      if (!EPSReadLine(eps, line.data(), static_cast<int>(y), 0)) break;
    }
  }
  CloseReadEPS(eps);
  return 0;
}
