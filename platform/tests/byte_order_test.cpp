// Byte-order readers: each order gives the same number from mirrored bytes,
// and bytes from 0x80 up never sign-extend into the other bytes.
#include "platform/byte_order.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteOrder, Loads) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x80, 0x00, 0x01};
  EXPECT_EQ(0x1234u, platform::LoadBE16(bytes));
  EXPECT_EQ(0x3412u, platform::LoadLE16(bytes));
  EXPECT_EQ(0x12345678u, platform::LoadBE32(bytes));
  EXPECT_EQ(0x78563412u, platform::LoadLE32(bytes));
  EXPECT_EQ(0xFF80u, platform::LoadBE16(bytes + 4));
  EXPECT_EQ(0x80FFu, platform::LoadLE16(bytes + 4));
  EXPECT_EQ(0xFF800001u, platform::LoadBE32(bytes + 4));
  EXPECT_EQ(0x010080FFu, platform::LoadLE32(bytes + 4));
  EXPECT_EQ(0x78FF8000u, platform::LoadBE32(bytes + 3));
}

}  // namespace
