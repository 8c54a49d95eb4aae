#include "crc32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace blevox {
namespace {

// Every length that the processor's folding path takes in its own ways
// (64 bytes at a time, then 16, then what is left to the tables), at an
// odd start too, against the polynomial a bit at a time: records written
// by any earlier version must still check out.
TEST(Crc32, FoldsGiveTheCommonCrcAtEveryLength)
{
    EXPECT_EQ(Crc32(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    const auto plain = [](const unsigned char* p, std::size_t n, std::uint32_t crc) {
        crc = ~crc;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    std::vector<unsigned char> bytes(1100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 151 + 7 + (i >> 8));
    for (std::uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u})
        for (std::size_t from : {0u, 5u})
            for (std::size_t n = 0; from + n <= bytes.size(); ++n)
                ASSERT_EQ(Crc32(bytes.data() + from, n, seed), plain(bytes.data() + from, n, seed)) << from << " " << n;
    // A CRC taken in two pieces is the CRC of the whole.
    const std::uint32_t whole = Crc32(bytes.data(), bytes.size());
    EXPECT_EQ(Crc32(bytes.data() + 700, 400, Crc32(bytes.data(), 700)), whole);
}

}  // namespace
}  // namespace blevox
