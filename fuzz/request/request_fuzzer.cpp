// Feeds random request strings to the request parser, with and without the
// allow-any-character flag, and reads every channel colour back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "service/request/image_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const REQUEST_PATHS kPaths = [] {
    REQUEST_PATHS paths;
    paths.highresPath = u"/images/";
    paths.annotationPath = u"/notes/";
    paths.cadPath = u"/cad/";
    return paths;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int allowAny = 0; allowAny <= 1; ++allowAny) {
    ImageRequest request(allowAny, kPaths);
    bool parsed = true;
    try {
      request.Parse(text);
    } catch (const std::exception&) {
      parsed = false;  // an overlong userid is refused with ERROR_OS
    }
    COLOUR_ENTRY own;
    for (int channel = -1; channel <= ImageRequest::kMaxChannels; ++channel) {
      const COLOUR_ENTRY* colour = request.ChannelColor(channel, &own);
      if (colour != &own && (channel < 0 || channel >= ImageRequest::kMaxChannels))
        __builtin_trap();
    }
    if (parsed && request.diffpageno == -1) __builtin_trap();
  }
  return 0;
}
