// Fuzz target: the QZF decoding-table text ("__QZF_tables.ini" in the
// current folder, which the loader prefers to its built-in text). Each
// input is written there and the tables are built anew. Checks: a load
// either builds tables or says why not, never both and never neither.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_files.h"
#include "pressjob/codec/qzf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader looks in the current folder: a private one while it runs.
  static fuzzfiles::PRIVATE_FOLDER folder("qzf-tables-fuzz-");
  fuzzfiles::PRIVATE_FOLDER::INSIDE inside;
  FILE* file = std::fopen(kQzfTableFileName, "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  qzfInFreeTables();
  int result = qzfInLoadTables();
  const bool built = qzfInGetTables() != nullptr;
  const bool told = qzfInTablesError()[0] != '\0';
  if ((result == 0) != built || built == told) std::abort();
  qzfInFreeTables();
  return 0;
}
