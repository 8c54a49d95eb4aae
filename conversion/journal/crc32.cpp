#include "crc32.hpp"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace blevox {
namespace {

// Eight tables, so that eight bytes go through in one step ("slicing by
// eight"): the same CRC as a byte at a time, several times faster, which a
// record of dense changes (megabytes, each checked when written and read)
// needs. They take the bytes a fold (below) leaves, and all of them where
// the processor has none.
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

#if defined(__x86_64__)
// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// remainders, then those into one and that into the CRC (Barrett
// reduction), with the constants of this polynomial in the bit-reflected
// order it is computed in: about five times the tables' speed. `len` is a
// multiple of 16, at least 64; `crc` is taken and given inverted.
#define BLEVOX_FOLDS __attribute__((target("pclmul,sse4.1")))

BLEVOX_FOLDS inline __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x carried 128 bits on (by the distance the constants k stand for), with
// the next 16 bytes added.
BLEVOX_FOLDS inline __m128i Fold16(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

BLEVOX_FOLDS std::uint32_t Fold(const unsigned char* buf, std::size_t len, std::uint32_t crc)
{
    const __m128i by64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i by16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i to32 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(Load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(buf + 16), x3 = Load(buf + 32), x4 = Load(buf + 48);
    for (buf += 64, len -= 64; len >= 64; buf += 64, len -= 64) {
        x1 = Fold16(x1, by64, Load(buf));
        x2 = Fold16(x2, by64, Load(buf + 16));
        x3 = Fold16(x3, by64, Load(buf + 32));
        x4 = Fold16(x4, by64, Load(buf + 48));
    }
    x1 = Fold16(Fold16(Fold16(x1, by16, x2), by16, x3), by16, x4);
    for (; len >= 16; buf += 16, len -= 16) x1 = Fold16(x1, by16, Load(buf));

    // 128 bits to 64, to 32, and the remainder of that.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by16, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), to32, 0x00), _mm_srli_si128(x1, 4));
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, barrett, 0x00));
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef BLEVOX_FOLDS
#endif

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc)
{
    static const Tables t = MakeTables();
    crc = ~crc;
#if defined(__x86_64__)
    static const bool folds = [] {
        __builtin_cpu_init();  // this may run before the runtime's own constructors
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    if (folds && n >= 64) {
        const std::size_t whole = n & ~std::size_t{15};
        crc = Fold(data, whole, crc);
        data += whole;
        n -= whole;
    }
#endif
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
