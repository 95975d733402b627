// Fuzz target: reads a fuzzed C header file into the job-layout schema.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "pressjob/reader/vork_internal.h"

namespace {
int quiet(const char*, long, long, const char*, const char*, long, long, long, void*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfiles::MEMORY_FILE header("vork_schema_fuzz.h");
  const char* path = header.Write(data, size);
  VorkSchema* schema = nullptr;
  if (vorkBuildSchema(path, &schema, quiet) == 0) vorkFreeSchema(schema);
  return 0;
}
