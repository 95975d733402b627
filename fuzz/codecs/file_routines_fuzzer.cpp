// File-kind sniffing and the keyword searches over arbitrary text.
#include <string>
#include <vector>

#include "fuzz/codecs/fuzz_common.h"
#include "imagefiles/codecs/file_routines.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcodecs::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is capped at 64 KB.
  if (size > 65536) size = 65536;
  std::vector<uint8_t> bytes(data, data + size);
  FileTypeFromHeader(bytes.data(), int(size));
  // c_str gives a terminated copy, so the keyword searches stop at the first zero byte in the
  // input.
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();
  char value[32];
  int number = 0;
  FindKeywordValue(t, "%%Title:", "\r\n", value, sizeof value);
  FindKeywordLine(t, "%%Pages", "\r\n", value, sizeof value);
  FindKeywordInt(t, "%%Pages:", "\r\n", value, sizeof value, &number);
  CopyToLineEnd(t, "\r\n", value, sizeof value);
  char unescaped[64];
  UnescapeRbr(t, sizeof unescaped, unescaped);
  // The path is a writable copy of at most 200 characters, so stripExtension edits that copy and
  // not text.
  std::string path = text.substr(0, 200);
  stripExtension(path.data());
  // joined already holds "ab", so SafeStrNCat appends after it. Both calls get the full 16-byte
  // size as their limit.
  char joined[16] = "ab";
  SafeStrNCat(joined, t, sizeof joined);
  SafeStrNCopy(joined, t, sizeof joined);
  return 0;
}
