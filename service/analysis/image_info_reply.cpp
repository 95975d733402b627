/*
 * Builds the XML status replies of the image-info call from an ImageInfoResult: a dot percentage
 * per channel, a screen angle and ruling per channel, or a single alignment offset. Every number
 * is written by formatFixed6. sampleColour mixes the selected channels' dot percentages into the
 * colour that the dot reply may carry after its entries. Failure replies carry value -1 and the
 * escaped text.
 */
#include "service/analysis/image_info_reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/colours.h"
#include "foundation/unicode.h"
#include "service/server_info.h"

std::string formatFixed6(double value) {
  char text[400];
  // to_chars ignores the locale, and fixed format with 6 decimals turns 1.5 into "1.500000"; 400
  // chars hold even the widest fixed double.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0.000000";
  std::string out(text, end);
  // NaN of either sign is written as "nan".
  if (out == "-nan" || out == "nan") return "nan";
  return out;
}

uint32_t sampleColour(const std::vector<SampleChannel>& channels, const ImageInfoResult& result,
                      const INK_COLOURS& inks) {
  uint32_t colour = 0xFFFFFF;
  size_t next = 0;
  for (const SampleChannel& channel : channels) {
    if (!channel.selected) continue;
    if (next >= result.entries.size()) break;
    // Each selected channel takes the next entry in turn; adding 0.5 before truncating rounds
    // non-negative percentages, e.g. 42.6 gives 43.
    double p = result.entries[next++].first + 0.5;
    // The clamp keeps the cast to int defined; NaN or infinity mixes at 0 percent.
    int percent = std::isfinite(p) ? static_cast<int>(std::clamp(p, -1e9, 1e9)) : 0;
    // A channel with a colour from the request mixes through the inks; one without uses its
    // display colour and opacity.
    if (channel.coldef != nullptr)
      colour = inks.MixEntry(colour, *channel.coldef, percent);
    else
      colour = INK_COLOURS::MixColour(colour, channel.displayColour, channel.opaque, percent);
  }
  return colour;
}

namespace {

std::string EscapedName(const std::u16string& name) {
  char16_t escaped[128];  // 256 bytes
  xmlEscape(sizeof escaped, escaped, name.c_str());
  return WideToAnsi(escaped);
}

}  // namespace

std::string imageInfoReply(const ImageInfoResult& result, std::optional<uint32_t> sample) {
  std::string reply = "<status><value>0</value><info>";
  // Kinds outside kInfoScreen..kInfoAlign leave the info element empty.
  if (result.kind >= kInfoScreen && result.kind <= kInfoAlign) {
    if (result.kind != kInfoAlign) {
      for (const ImageInfoEntry& entry : result.entries) {
        std::string colour = EscapedName(entry.name);
        if (result.kind == kInfoDots) {
          reply += "<dotpercentage><color>" + colour + "</color><dotvalue>" +
                   formatFixed6(entry.first) + "</dotvalue></dotpercentage>";
        } else if (entry.found) {
          reply += "<screen><color>" + colour + "</color><found>1</found><angle>" +
                   formatFixed6(entry.first) + "</angle><ruling>" + formatFixed6(entry.second) +
                   "</ruling></screen>";
        } else {
          reply += "<screen><color>" + colour + "</color><found>0</found></screen>";
        }
      }
      if (result.kind == kInfoDots && sample) {
        uint32_t c = *sample;
        // Swaps the red and blue bytes, so 0x00332211 becomes 0x112233, written in decimal.
        uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        reply += "<samplergb>" + std::to_string(rgb) + "</samplergb>";
      }
    } else if (!result.entries.empty()) {
      // Only the first entry of an alignment result is reported; with no entries the info element
      // stays empty.
      const ImageInfoEntry& entry = result.entries.front();
      if (entry.found)
        reply += "<autoalign><found>1</found><dx>" + formatFixed6(entry.first) + "</dx><dy>" +
                 formatFixed6(entry.second) + "</dy></autoalign>";
      else
        reply += "<autoalign><found>0</found></autoalign>";
    }
  }
  reply += "</info></status>";
  return reply;
}

std::string zrlExportReply() { return "<status><value>0</value></status>"; }

std::string imageInfoFailure(const char* text) {
  return "<status><value>-1</value><message>Error: " + EscapeForReply(text) + "</message></status>";
}
