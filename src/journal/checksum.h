#ifndef TIERLING_JOURNAL_CHECKSUM_H_
#define TIERLING_JOURNAL_CHECKSUM_H_

#include <cstdint>
#include <string_view>

namespace tierling {

// The CRC-32C of `bytes` (Castagnoli's: reflected polynomial 0x82F63B78,
// starting from and finishing with all bits set, as iSCSI and ext4 have it).
// `crc32c("123456789")` is 0xE3069283. Continues from `previous`, the CRC-32C
// of the bytes before.
std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous = 0);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_CHECKSUM_H_
