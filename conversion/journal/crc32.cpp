#include "crc32.hpp"

#include <array>

namespace blevox {
namespace {

// Eight tables, so that eight bytes go through in one step ("slicing by
// eight"): the same CRC as a byte at a time, several times faster, which a
// record of dense changes (megabytes, each checked when written and read)
// needs.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables MakeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc)
{
    static const Tables t = MakeTables();
    crc = ~crc;
    for (; n >= 8; n -= 8, data += 8) {
        // Byte by byte, so the order is the same on every processor.
        const std::uint32_t low = crc ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                         std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; n > 0; --n, ++data) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace blevox
