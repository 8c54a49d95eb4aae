#pragma once
// The CRC that tells a whole journal record from a torn one.

#include <cstddef>
#include <cstdint>

namespace blevox {

// The common CRC-32 (as in zip and PNG), enough to tell a record torn by a
// crash from a whole one.
std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc = 0);

}  // namespace blevox
