// The byte layouts of the plug-in records: the documented 32-bit offsets
// (pointer size 4) and the layout the running process uses.
#include <cstddef>

#include <gtest/gtest.h>

#include "drivers/driver_abi.h"

namespace L = DriverImageInfoLayout;

// Each named field is checked at its expected byte offset when addresses are 4 bytes, then the
// record size with 4- and 8-byte addresses. The offsets rise in table order, so a field that is
// resized or inserted shifts every later entry and fails as a run here.
TEST(DriverLayout, ImageInfoOffsetsWithFourByteAddresses) {
  struct Case {
    int field;
    int offset;
  };
  const Case cases[] = {
      {L::kVersion, 0},        {L::kHeight16, 2},      {L::kWidth16, 4},
      {L::kDataMode, 6},       {L::kZero8, 8},         {L::kShortName, 12},
      {L::kConstant22, 22},    {L::kConstant24, 24},   {L::kResWordX, 26},
      {L::kResWordY, 28},      {L::kBlockCount16, 30}, {L::kBlockHeight, 32},
      {L::kLineLen16, 34},     {L::kZero36, 36},       {L::kZero38, 38},
      {L::kDriverData, 44},    {L::kOutputName, 48},   {L::kOutResX, 52},
      {L::kOutResY, 56},       {L::kInterleave, 60},   {L::kIWidth16, 62},
      {L::kILineLen16, 64},    {L::kZero72, 72},       {L::kCurrentSeparation, 74},
      {L::kZero76, 76},        {L::kZero78, 78},       {L::kZero86, 86},
      {L::kZero90, 90},        {L::kLowResInfo, 94},   {L::kWidthUnits, 98},
      {L::kHeightUnits, 102},  {L::kZero106, 106},     {L::kZero110, 110},
      {L::kZero114, 114},      {L::kHeight, 120},      {L::kWidth, 124},
      {L::kIWidth, 128},       {L::kBlockCount, 132},  {L::kSeparationCount, 136},
      {L::kChannelTable, 138}, {L::kZero142, 142},     {L::kZero146, 146},
      {L::kConstant162, 162},  {L::kZero164, 164},     {L::kZero168, 168},
      {L::kConstant172, 172},  {L::kZero176, 176},     {L::kZero180, 180},
      {L::kLineLen, 184},      {L::kILineLen, 188},    {L::kZero224, 224},
      {L::kConstant244, 244},
  };
  for (const Case& c : cases) {
    // The field id is streamed so a failure names the table entry that disagrees.
    EXPECT_EQ(L::Offset(c.field, 4), c.offset) << "field " << c.field;
  }
  EXPECT_EQ(L::RecordSize(4), 248);
  // The four address slots are what widens the record with 8-byte addresses.
  EXPECT_EQ(L::RecordSize(8), 248 + 4 * 4);
  // With 8-byte addresses kOutResX moves from 52 to 60, so two of the four widened slots lie
  // before it (52 + 2 * 4), and all four lie before kConstant244 (244 + 16 = 260).
  EXPECT_EQ(L::Offset(L::kOutResX, 8), 60);
  EXPECT_EQ(L::Offset(L::kConstant244, 8), 260);
}

// The computed table is held against the compiler's own offsetof and sizeof for DriverImageInfo at
// this build's pointer size, so the struct declaration and Offset/RecordSize cannot drift apart. A
// 64-bit build checks the 8-byte column and a 32-bit build the 4-byte one.
TEST(DriverLayout, RunningLayoutMatchesTheTable) {
  const int p = sizeof(void*);
  struct Case {
    int field;
    size_t offset;
  };
  const Case cases[] = {
      {L::kVersion, offsetof(DriverImageInfo, version)},
      {L::kShortName, offsetof(DriverImageInfo, shortName)},
      {L::kResWordX, offsetof(DriverImageInfo, resWordX)},
      {L::kDriverData, offsetof(DriverImageInfo, driverData)},
      {L::kOutputName, offsetof(DriverImageInfo, outputName)},
      {L::kOutResX, offsetof(DriverImageInfo, outResX)},
      {L::kInterleave, offsetof(DriverImageInfo, interleave)},
      {L::kCurrentSeparation, offsetof(DriverImageInfo, currentSeparation)},
      {L::kLowResInfo, offsetof(DriverImageInfo, lowResInfo)},
      {L::kWidthUnits, offsetof(DriverImageInfo, widthUnits)},
      {L::kHeight, offsetof(DriverImageInfo, height)},
      {L::kSeparationCount, offsetof(DriverImageInfo, separationCount)},
      {L::kChannelTable, offsetof(DriverImageInfo, channelTable)},
      {L::kConstant162, offsetof(DriverImageInfo, constant162)},
      {L::kLineLen, offsetof(DriverImageInfo, lineLen)},
      {L::kILineLen, offsetof(DriverImageInfo, iLineLen)},
      {L::kConstant244, offsetof(DriverImageInfo, constant244)},
  };
  for (const Case& c : cases) {
    // Offset returns int while offsetof yields size_t, hence the cast before comparing.
    EXPECT_EQ(static_cast<size_t>(L::Offset(c.field, p)), c.offset) << "field " << c.field;
  }
  // Comparing the whole size also catches any trailing padding the compiler adds after the last
  // field.
  EXPECT_EQ(sizeof(DriverImageInfo), static_cast<size_t>(L::RecordSize(p)));
}

TEST(DriverLayout, DriverInfoAndChannelRecord) {
  // These two records have fixed expected offsets with no pointer-size term, so the same numbers
  // hold in 32- and 64-bit builds. The 66-byte DriverInfo leaves 20 bytes from name at 2 to
  // dataSize at 22.
  EXPECT_EQ(sizeof(DriverInfo), 66u);
  EXPECT_EQ(offsetof(DriverInfo, name), 2u);
  EXPECT_EQ(offsetof(DriverInfo, dataSize), 22u);
  EXPECT_EQ(offsetof(DriverInfo, oldKind2), 28u);
  EXPECT_EQ(offsetof(DriverInfo, word30), 30u);
  EXPECT_EQ(offsetof(DriverInfo, type), 32u);
  EXPECT_EQ(offsetof(DriverInfo, word36), 36u);
  EXPECT_EQ(offsetof(DriverInfo, polarity), 42u);
  EXPECT_EQ(offsetof(DriverInfo, oldKind4), 48u);
  EXPECT_EQ(offsetof(DriverInfo, accept), 50u);
  EXPECT_EQ(offsetof(DriverInfo, flags), 52u);
  EXPECT_EQ(offsetof(DriverInfo, kind2), 58u);
  EXPECT_EQ(offsetof(DriverInfo, kind4), 60u);
  EXPECT_EQ(offsetof(DriverInfo, sheetDataSize), 62u);
  EXPECT_EQ(offsetof(DriverInfo, kind3), 64u);

  EXPECT_EQ(sizeof(DriverChannelRecord), 148u);
  // The four colour fields sit 4 bytes apart from offset 2, and name runs from 20 to the end of
  // the 148-byte record, 128 bytes.
  EXPECT_EQ(offsetof(DriverChannelRecord, cyan), 2u);
  EXPECT_EQ(offsetof(DriverChannelRecord, magenta), 6u);
  EXPECT_EQ(offsetof(DriverChannelRecord, yellow), 10u);
  EXPECT_EQ(offsetof(DriverChannelRecord, black), 14u);
  EXPECT_EQ(offsetof(DriverChannelRecord, mixMode), 18u);
  EXPECT_EQ(offsetof(DriverChannelRecord, name), 20u);
}
