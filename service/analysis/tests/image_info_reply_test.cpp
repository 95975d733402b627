/*
 * Checks the XML text of image info replies: dot percentages with a sample colour, screens found
 * and not, alignment offsets, other kinds, and escaping. It also checks how the sample colour
 * mixes the selected channels and the fixed six-decimal format of numbers.
 */
#include "service/analysis/image_info_reply.h"

#include <gtest/gtest.h>

#include "foundation/colours.h"

namespace {

TEST(ImageInfoReply, DotPercentagesWithSampleColour) {
  ImageInfoResult result;
  result.kind = kInfoDots;
  // Each entry is a name, a found flag and two values. For dots only the first value is written,
  // as dotvalue.
  result.entries = {{u"0", 1, 12.5, 0}, {u"3", 1, 100, 0}};
  // The sample 0x0000FF is written as 16711680, which is 0xFF0000, so the reply reverses the
  // colour's byte order.
  EXPECT_EQ(imageInfoReply(result, 0x0000FF),
            "<status><value>0</value><info>"
            "<dotpercentage><color>0</color><dotvalue>12.500000</dotvalue></dotpercentage>"
            "<dotpercentage><color>3</color><dotvalue>100.000000</dotvalue></dotpercentage>"
            "<samplergb>16711680</samplergb></info></status>");
}

TEST(ImageInfoReply, ScreensFoundAndNot) {
  ImageInfoResult result;
  result.kind = kInfoScreen;
  // A screen that is not found writes only its colour and found 0, with no angle or ruling.
  result.entries = {{u"1", 1, 45, 5.905512}, {u"2", 0, 0, -1}};
  EXPECT_EQ(imageInfoReply(result, std::nullopt),
            "<status><value>0</value><info>"
            "<screen><color>1</color><found>1</found><angle>45.000000</angle>"
            "<ruling>5.905512</ruling></screen>"
            "<screen><color>2</color><found>0</found></screen></info></status>");
}

TEST(ImageInfoReply, AlignmentAndOtherKinds) {
  ImageInfoResult result;
  result.kind = kInfoAlign;
  EXPECT_EQ(imageInfoReply(result, std::nullopt), "<status><value>0</value><info></info></status>");
  result.entries = {{u"Cyan", 1, -0.25, 1.5}};
  EXPECT_EQ(imageInfoReply(result, std::nullopt),
            "<status><value>0</value><info><autoalign><found>1</found><dx>-0.250000</dx>"
            "<dy>1.500000</dy></autoalign></info></status>");
  // A kind the reply does not know, 7 here, writes an empty info element even with an entry set.
  result.kind = 7;
  EXPECT_EQ(imageInfoReply(result, std::nullopt), "<status><value>0</value><info></info></status>");
}

TEST(ImageInfoReply, NamesAndErrorsAreEscaped) {
  ImageInfoResult result;
  result.kind = kInfoScreen;
  result.entries = {{u"<b&", 0, 0, -1}};
  EXPECT_EQ(imageInfoReply(result, std::nullopt),
            "<status><value>0</value><info><screen><color>&lt;b&amp;</color><found>0</found>"
            "</screen></info></status>");
  // A failure answers value -1 with "Error: " before the message, escaped as names are.
  EXPECT_EQ(imageInfoFailure("Can not find file: <x>"),
            "<status><value>-1</value><message>Error: Can not find file: &lt;x&gt;</message>"
            "</status>");
}

TEST(SampleColour, MixesSelectedChannelsInOrder) {
  INK_COLOURS inks;
  ImageInfoResult result;
  result.kind = kInfoDots;
  result.entries = {{u"0", 1, 0.4, 0}, {u"2", 1, 100, 0}};
  std::vector<SampleChannel> channels(3);
  channels[0] = {true, nullptr, 0x00FFFF00, 0};
  channels[1] = {false, nullptr, 0x000000FF, 0};
  channels[2] = {true, nullptr, 0x000000FF, 0};
  // The two entries pair with the selected channels 0 and 2 in order, and unselected channel 1 is
  // skipped. The expectation mixes 0.4 percent in as 0 and 100 as 100.
  uint32_t expected = INK_COLOURS::MixColour(INK_COLOURS::MixColour(0xFFFFFF, 0x00FFFF00, 0, 0),
                                             0x000000FF, 0, 100);
  EXPECT_EQ(sampleColour(channels, result, inks), expected);
}

TEST(FormatFixed6, IndependentOfLocale) {
  EXPECT_EQ(formatFixed6(0.5), "0.500000");
  EXPECT_EQ(formatFixed6(-1.0), "-1.000000");
  // 1e-7 rounds to zero at six decimals and is written without a sign or exponent.
  EXPECT_EQ(formatFixed6(1e-7), "0.000000");
}

}  // namespace
