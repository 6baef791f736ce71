#include "journal/checksum.h"

#include <gtest/gtest.h>

namespace tierling {
namespace {

TEST(ChecksumTest, IsTheCrc32OfZipAndPng) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(std::string(32, '\0')), 0x190A55ADu);
  EXPECT_EQ(crc32("56789", crc32("1234")), crc32("123456789"));
}

}  // namespace
}  // namespace tierling
