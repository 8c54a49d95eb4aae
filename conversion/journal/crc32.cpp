/*
 * Checksums bytes one at a time through a lookup table that the first call builds.
 */
#include "crc32.hpp"

#include <array>

namespace blevox {
namespace {

std::array<std::uint32_t, 256> MakeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Works low bit first, to match the right shift in Crc32.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc)
{
    static const std::array<std::uint32_t, 256> table = MakeTable();
    // Undoes the closing inversion, so an earlier result passed as crc continues that checksum.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace blevox
