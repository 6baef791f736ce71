#ifndef TIERLING_JOURNAL_CHECKSUM_H_
#define TIERLING_JOURNAL_CHECKSUM_H_

#include <cstdint>
#include <string_view>

namespace tierling {

// The CRC-32 of `bytes` (the one of zip and PNG: polynomial 0xEDB88320,
// reflected, starting from and finishing with all bits set). `crc32("123456789")`
// is 0xCBF43926. Continues from `previous`, the CRC of the bytes before.
std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_CHECKSUM_H_
