#include "journal/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace tierling {
namespace {

std::string counting(int from, int step) {
  std::string bytes;
  for (int k = 0; k < 32; ++k) bytes += static_cast<char>(from + step * k);
  return bytes;
}

// The check value, and the four 32-byte examples iSCSI's standard gives.
TEST(ChecksumTest, IsTheCrc32cOfIscsi) {
  const struct {
    std::string bytes;
    std::uint32_t crc;
  } cases[] = {
      {"", 0u},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
      {counting(0, 1), 0x46DD794Eu},
      {counting(31, -1), 0x113FDB5Cu},
  };
  for (const auto& c : cases) EXPECT_EQ(crc32c(c.bytes), c.crc) << c.bytes.size() << " bytes";
}

// Eight bytes at a time and one at a time give the same value, wherever
// the bytes are cut.
TEST(ChecksumTest, ContinuesFromAnyCut) {
  std::string bytes;
  for (int k = 0; k < 100; ++k) bytes += static_cast<char>(k * 37 + 11);
  const std::uint32_t whole = crc32c(bytes);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::string_view view(bytes);
    EXPECT_EQ(crc32c(view.substr(cut), crc32c(view.substr(0, cut))), whole) << cut;
  }
}

}  // namespace
}  // namespace tierling
