#pragma once
// How the journal and the run's record write their numbers (little-endian,
// whatever the machine) and check their entries: one CRC at an entry's end,
// over everything before it, from a seed that tells one writer's entries
// from another's.

#include "crc32.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox::journal {

inline void Put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline void Put64(std::vector<unsigned char>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline std::uint64_t Get(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The CRC of out[from..], appended.
inline void PutCrc(std::vector<unsigned char>& out, std::size_t from, std::uint32_t seed = 0)
{
    Put32(out, Crc32(out.data() + from, out.size() - from, seed));
}

// Whether the last four of `size` bytes are the CRC of the rest.
inline bool CrcHolds(const unsigned char* bytes, std::size_t size, std::uint32_t seed = 0)
{
    const std::size_t n = size - 4;
    return Crc32(bytes, n, seed) == static_cast<std::uint32_t>(Get(bytes + n, 4));
}

}  // namespace blevox::journal
