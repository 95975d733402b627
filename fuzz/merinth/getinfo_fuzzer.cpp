// A fuzzed packet made into a handle, its snapshot built in both forms, and
// the setters run over it.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "metadata/merinth_flat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string packet(reinterpret_cast<const char*>(data), size);
  XMPHandle* h = XMPCreate(packet.c_str(), 1, 2, "o", "d", "file:///f");
  if (!h) return 0;
  for (int form = 0; form < 2; ++form) {
    try {
      XMPInfo* info = form ? XMPGetInfo2(h) : XMPGetInfo3(h);
      XMPFreeInfo(info);
    } catch (const std::logic_error&) {
      // "bad extref": no snapshot is left behind
    }
  }
  XMPSetSize(h, 10, 20);
  XMPSetResolution(h, 300, 300, 4);
  XMPSetDigitalColor(h, "Cyan", 0x123456, 1, 1, 7);
  XMPSetColor(h, "Spot", 0x123456, 0, 0.5, 10);
  XMPSetDescription(h, "d", 1, "t");
  XMPGetString(h, nullptr, 0);
  XMPDelete(h);
  return 0;
}
