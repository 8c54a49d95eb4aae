#include "reference_scan.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace blevox {
namespace {

// A reference is a marker at k, "AF" or "af" (never mixed case), with a dot
// at k-2. Rewriting it touches k-3 and k-1..k+1 only, and none of those
// bytes can make or break a marker or dot at a later offset, so the
// references of a buffer can all be located first and rewritten afterwards,
// in increasing order, with the same result as rewriting while scanning.
inline bool IsReference(const unsigned char* p)
{
    return ReferenceWindow::IsMarker(p);
}

// For every whole group of 64 marker positions in [from, to) that holds a
// reference, appends the group and a bit per reference (bit i: position
// from + 64g + i) to `found`, which has room for every group; returns how
// many it appended. Most groups hold none, and a list of the few that do
// costs nothing for the rest, where a word per group would be cleared and
// stored for each.
using LocateFn = std::size_t (*)(const unsigned char*, std::size_t, std::size_t, ReferenceGroup*);

#if defined(__x86_64__)
// Two tests of each 64 positions. The rough one asks only whether a dot
// and an "F" or "f" stand where a reference needs them, which ordinary data
// almost never has, so most of a file costs a few instructions per 64
// bytes; only groups that pass get the exact test. A group's entry is
// stored either way and kept only if it holds a reference: on dense data a
// branch there would go wrong every other time.
#define BLEVOX_LOCATE_KERNEL(NAME, ATTR, VEC, W, LOAD, SET1, CMPEQ, AND, OR, MOVEMASK)         \
    ATTR inline VEC NAME##Rough(const unsigned char* p)                                        \
    {                                                                                          \
        VEC dot = CMPEQ(LOAD(reinterpret_cast<const VEC*>(p - 2)), SET1('.'));                 \
        VEC f = CMPEQ(OR(LOAD(reinterpret_cast<const VEC*>(p + 1)), SET1(0x20)), SET1('f'));   \
        return AND(dot, f);                                                                    \
    }                                                                                          \
    ATTR inline std::uint64_t NAME##Exact(const unsigned char* p)                              \
    {                                                                                          \
        VEC first = LOAD(reinterpret_cast<const VEC*>(p));                                     \
        VEC second = LOAD(reinterpret_cast<const VEC*>(p + 1));                                \
        VEC dot = CMPEQ(LOAD(reinterpret_cast<const VEC*>(p - 2)), SET1('.'));                 \
        VEC upper = AND(CMPEQ(first, SET1('A')), CMPEQ(second, SET1('F')));                    \
        VEC lower = AND(CMPEQ(first, SET1('a')), CMPEQ(second, SET1('f')));                    \
        return static_cast<std::uint32_t>(MOVEMASK(AND(dot, OR(upper, lower))));               \
    }                                                                                          \
    ATTR std::size_t NAME(const unsigned char* buf, std::size_t from, std::size_t to,          \
                          ReferenceGroup* found)                                               \
    {                                                                                          \
        std::size_t groups = (to - from) / 64, n = 0;                                          \
        for (std::size_t g = 0; g < groups; ++g) {                                             \
            const unsigned char* p = buf + from + 64 * g;                                      \
            VEC any = NAME##Rough(p);                                                          \
            for (int i = W; i < 64; i += W) any = OR(any, NAME##Rough(p + i));                 \
            if (__builtin_expect(MOVEMASK(any) == 0, 1)) continue;                             \
            std::uint64_t m = 0;                                                               \
            for (int i = 0; i < 64; i += W) m |= NAME##Exact(p + i) << i;                      \
            found[n] = {g, m};                                                                 \
            n += m != 0;                                                                       \
        }                                                                                      \
        return n;                                                                              \
    }

BLEVOX_LOCATE_KERNEL(LocateSse2, , __m128i, 16, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8,
                     _mm_and_si128, _mm_or_si128, _mm_movemask_epi8)
BLEVOX_LOCATE_KERNEL(LocateAvx2, __attribute__((target("avx2"))), __m256i, 32, _mm256_loadu_si256,
                     _mm256_set1_epi8, _mm256_cmpeq_epi8, _mm256_and_si256, _mm256_or_si256,
                     _mm256_movemask_epi8)
#undef BLEVOX_LOCATE_KERNEL

#endif

// Elsewhere the compiler's own vectoriser has to do.
std::size_t LocatePortable(const unsigned char* buf, std::size_t from, std::size_t to, ReferenceGroup* found)
{
    std::size_t groups = (to - from) / 64, n = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < 64; ++i) m |= std::uint64_t{IsReference(buf + from + 64 * g + i)} << i;
        if (m != 0) found[n++] = {g, m};
    }
    return n;
}

LocateFn KernelFunction(ScanKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case ScanKernel::Avx2: return LocateAvx2;
    case ScanKernel::Sse2: return LocateSse2;
#endif
    default: return LocatePortable;
    }
}

ScanKernel active = SupportedScanKernels().back();
LocateFn locate = KernelFunction(active);

}  // namespace

const char* Name(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Portable: return "portable";
    case ScanKernel::Sse2: return "SSE2";
    case ScanKernel::Avx2: return "AVX2";
    }
    return "?";
}

std::vector<ScanKernel> SupportedScanKernels()
{
    std::vector<ScanKernel> kernels{ScanKernel::Portable};
#if defined(__x86_64__)
    __builtin_cpu_init();  // this may run before the runtime's own constructors
    kernels.push_back(ScanKernel::Sse2);  // every x86-64 processor has it
    if (__builtin_cpu_supports("avx2")) kernels.push_back(ScanKernel::Avx2);
#endif
    return kernels;
}

ScanKernel ActiveScanKernel() { return active; }

void UseScanKernel(ScanKernel kernel)
{
    active = kernel;
    locate = KernelFunction(kernel);
}

void ReferenceSet::Locate(const unsigned char* buf, std::size_t from, std::size_t to)
{
    from_ = from;
    count_ = 0;
    if (from >= to) return;
    const std::size_t groups = (to - from) / 64;
    if (found_.size() < groups + 1) found_.resize(groups + 1);
    count_ = locate(buf, from, to, found_.data());
    // The positions after the last whole group make one group more.
    std::uint64_t m = 0;
    for (std::size_t k = from + 64 * groups; k < to; ++k) m |= std::uint64_t{IsReference(buf + k)} << (k - from - 64 * groups);
    if (m != 0) found_[count_++] = {groups, m};
}

std::size_t ReferenceSet::Count() const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) n += static_cast<std::size_t>(__builtin_popcountll(found_[i].markers));
    return n;
}

std::size_t BufferRewriter::Rewrite(unsigned char* buf, std::uint64_t bufStart, std::size_t from, std::size_t to,
                                    const ReferenceSet& later)
{
    // Locating first and writing afterwards also keeps the vector loads clear
    // of bytes just stored, which would stall them.
    located_.Locate(buf, from, to);
    const std::size_t n = located_.Count() + later.Count();
    if (changes_.size() < n) changes_.resize(n);
    FileChange* const out = changes_.data();
    const std::size_t first = Apply(buf, bufStart, located_, out);
    Apply(buf, bufStart, later, out + first);
    return n;
}

std::size_t BufferRewriter::Apply(unsigned char* buf, std::uint64_t bufStart, const ReferenceSet& set, FileChange* out)
{
    FileChange* c = out;
    for (std::size_t i = 0; i < set.count_; ++i) {
        unsigned char* const group = buf + set.from_ + 64 * set.found_[i].group - 3;
        const std::uint64_t at = bufStart + (group - buf);
        for (std::uint64_t m = set.found_[i].markers; m != 0; m &= m - 1, ++c) {
            const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(m));
            unsigned char* const p = group + bit;  // k - 3
            // What the bytes were is kept so an interrupted run can be
            // undone; a reference four bytes after another sees the first
            // one's "P" here, and undoing in reverse order still ends at the
            // original bytes. That first byte is read apart: the reference
            // before has just stored it, and a wider load over a narrower
            // store waits for the store to reach the cache.
            c->offset = at + bit;
            c->before[0] = p[0];
            std::memcpy(c->before + 1, p + 1, ReferenceWindow::kSize - 1);
            ReferenceWindow::Rewrite(p);
        }
    }
    return static_cast<std::size_t>(c - out);
}

}  // namespace blevox
