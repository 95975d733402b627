// Fuzz target: reads a fuzzed C header file into the job-layout schema.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pressjob/reader/vork_internal.h"

namespace {
int quiet(const char*, long, long, const char*, const char*, long, long, long, void*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process from TMPDIR, or /tmp when it is unset or empty, plus the process id, so
  // parallel fuzzer processes write separate files.
  static std::string path = [] {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vork_schema_fuzz_" + std::to_string(getpid()) + ".h";
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  VorkSchema* schema = nullptr;
  // The schema is freed only when the build returns 0.
  if (vorkBuildSchema(path.c_str(), &schema, quiet) == 0) vorkFreeSchema(schema);
  return 0;
}
