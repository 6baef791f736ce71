#include "journal/checksum.h"

#include <array>
#include <cstddef>

namespace tierling {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // Castagnoli's, reflected

// Eight tables, so that eight bytes are taken at a time ("slicing by 8"):
// table k gives the CRC of a byte followed by k zero bytes. A journal's
// checksums cover about as many bytes as the run writes into the message
// base, so the time they take shows in a run's.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1u) ? kPolynomial ^ (value >> 1) : value >> 1;
    tables[0][n] = value;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFFu];
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

std::uint32_t byteAt(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous) {
  std::uint32_t value = ~previous;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    const std::uint32_t low = value ^ (byteAt(bytes, at) | byteAt(bytes, at + 1) << 8 |
                                       byteAt(bytes, at + 2) << 16 | byteAt(bytes, at + 3) << 24);
    value = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^
            kTables[5][(low >> 16) & 0xFFu] ^ kTables[4][low >> 24] ^
            kTables[3][byteAt(bytes, at + 4)] ^ kTables[2][byteAt(bytes, at + 5)] ^
            kTables[1][byteAt(bytes, at + 6)] ^ kTables[0][byteAt(bytes, at + 7)];
  }
  for (; at < bytes.size(); ++at) {
    value = kTables[0][(value ^ byteAt(bytes, at)) & 0xFFu] ^ (value >> 8);
  }
  return ~value;
}

}  // namespace tierling
