// Header parsing over a fuzzed file (verbose, so the Photoshop and shapes
// resources are parsed too), and the resource parsers over the raw bytes.
#include "fuzz/eps/fuzz_eps.h"
#include "imagefiles/eps/eps_reader.h"
#include "imagefiles/eps/eps_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzeps::WriteInput(data, size);
  CCITTParams* params = nullptr;
  EPSReader* eps = OpenReadEPS(fuzzeps::InputPath(), &params, 0, 2);
  delete params;
  if (eps) {
    int32_t offsets[kEPSMaxSeparations];
    int n = eps->sepCount;
    for (int i = 0; i < n; ++i) offsets[i] = eps->seps[i]->plateOffset;
    CloseReadEPS(eps);
    for (int i = 0; i < n && i < 4; ++i) {
      if (offsets[i] != 0) CloseReadEPS(OpenReadEPS(fuzzeps::InputPath(), nullptr, offsets[i], 1));
    }
  }
  int len = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
  PathCollection* paths = nullptr;
  if (PSResource(data, len, 1, &paths, fuzzeps::InputPath())) freePathCollection(paths);
  if (KHSResource(data, len, size % 5 == 0 ? -1 : static_cast<int>(size % 5), 1, &paths,
                  fuzzeps::InputPath()))
    freePathCollection(paths);
  return 0;
}
