// The results of GetImageInfo and its XML reply: dot percentages with the
// colour they mix to, screen angles and rulings, or the alignment offset.
//
// Plain records and functions, used by the Java thread of one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class COLOUR_ENTRY;
class INK_COLOURS;

// Kinds of measurement (the request's "opmask").
enum ImageInfoKind : int32_t {
  kInfoScreen = 0,
  kInfoDots = 1,
  kInfoZrlExport = 2,
  kInfoAlign = 3,
};

struct ImageInfoEntry {
  std::u16string name;  // channel index as text, or the colour aligned
  int32_t found = 0;
  double first = 0.0;   // dot percentage, screen angle, or dx (mm)
  double second = 0.0;  // screen ruling (lines/mm), or dy (mm)
};

struct ImageInfoResult {
  int32_t kind = kInfoScreen;
  std::vector<ImageInfoEntry> entries;
  // Dot percentages: the colour the measured channels mix to (0x00BBGGRR).
  std::optional<uint32_t> sample;
};

// One channel of the image set for the sample colour of the dot reply.
struct SampleChannel {
  bool selected = false;                 // its bit is set in "color"
  const COLOUR_ENTRY* coldef = nullptr;  // the request's colour for it, or null
  uint32_t displayColour = 0;            // 0x00BBGGRR
  int opaque = 0;
};

// White mixed with each selected channel at its dot percentage (rounded), in
// channel order, taking the percentages of result in turn; 0x00BBGGRR.
uint32_t sampleColour(const std::vector<SampleChannel>& channels, const ImageInfoResult& result,
                      const INK_COLOURS& inks);

// "<status><value>0</value><info>" ... "</info></status>". sample: the
// colour of the dot reply (0x00BBGGRR), written as 0xRRGGBB.
std::string imageInfoReply(const ImageInfoResult& result, std::optional<uint32_t> sample);
// The reply of a ZRL export.
std::string zrlExportReply();
// "<status><value>-1</value><message>Error: " text (escaped) "</message></status>".
std::string imageInfoFailure(const char* text);

// A double as printf's "%lf" writes it in the C locale.
std::string formatFixed6(double value);
