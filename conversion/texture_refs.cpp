#include "texture_refs.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace blevox {
namespace {

// A reference is found by its marker at k: "AF" or "af" (never mixed case)
// with a dot at k-2. Rewriting it touches k-3 and k-1..k+1 only, and none of
// those bytes can make or break a marker or dot at a later offset, so the
// scan may look at bytes it has already rewritten and still find exactly
// the references of the unchanged file.
constexpr std::size_t kLookBehind = 3;  // k-3 is the first byte a rewrite touches
constexpr std::size_t kCarry = kLookBehind + 1;  // plus the marker byte still waiting for its partner

// Bytes a write call costs about as much as copying: changes closer than
// this go out in one write, the unchanged bytes between them rewritten with
// the values just read.
constexpr std::size_t kMergeGap = 512;

inline bool IsMarker(const unsigned char* p)
{
    return (p[0] == 'A' && p[1] == 'F') || (p[0] == 'a' && p[1] == 'f');
}

inline bool IsReference(const unsigned char* p)  // p points at the marker
{
    return p[-2] == '.' && IsMarker(p);
}

// Whether any of the 16 marker positions starting at p may hold a
// reference. Written with vector extensions so that the common case, a
// stretch with no reference at all, costs a few instructions per 16 bytes.
#if defined(__GNUC__)
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load16(const unsigned char* p)
{
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool AnyReference16(const unsigned char* p)
{
    Bytes16 first = Load16(p), second = Load16(p + 1), dot = Load16(p - 2);
    auto upper = (first == 'A') & (second == 'F');
    auto lower = (first == 'a') & (second == 'f');
    auto hit = (upper | lower) & (dot == '.');
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#else
inline bool AnyReference16(const unsigned char* p)
{
    bool any = false;
    for (int i = 0; i < 16; ++i) any |= IsReference(p + i);
    return any;
}
#endif

struct Span {
    std::size_t begin, end;  // buffer indices, end exclusive
};

// Scans marker positions [from, to) of buf, rewriting references in place
// and collecting the byte ranges that changed.
void ScanRange(unsigned char* buf, std::size_t from, std::size_t to, std::vector<Span>& spans,
               RewriteStats& stats)
{
    auto rewrite = [&](std::size_t k) {
        buf[k - 3] = buf[k - 1];
        buf[k - 1] = 'B';
        buf[k] = 'M';
        buf[k + 1] = 'P';
        ++stats.references;
        std::size_t begin = k - 3, end = k + 2;
        if (!spans.empty() && begin <= spans.back().end + kMergeGap)
            spans.back().end = end;
        else
            spans.push_back({begin, end});
    };
    std::size_t k = from;
    for (; k + 16 <= to; k += 16) {
        if (!AnyReference16(buf + k)) continue;
        for (std::size_t j = k; j < k + 16; ++j)
            if (IsReference(buf + j)) rewrite(j);
    }
    for (; k < to; ++k)
        if (IsReference(buf + k)) rewrite(k);
}

}  // namespace

bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, std::size_t blockSize)
{
    blockSize = std::max<std::size_t>(blockSize, 1);
    const std::uint64_t length = file.Size();

    // buf[0] sits at file offset bufStart; the last kCarry bytes of one
    // block stay in front of the next so references across the edge are
    // seen like any other.
    std::vector<unsigned char> buf(kCarry + blockSize);
    std::vector<Span> spans;
    std::uint64_t bufStart = 0, nextRead = 0;
    std::size_t valid = 0;
    std::size_t nextMarker = kLookBehind;  // no reference can begin before the file does

    while (nextRead < length) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - nextRead));
        file.ReadAt(nextRead, reinterpret_cast<char*>(buf.data() + valid), n);
        nextRead += n;
        valid += n;

        // A marker needs the byte after it, so the last byte waits for the next block.
        if (valid >= 2 && nextMarker < valid - 1) {
            spans.clear();
            ScanRange(buf.data(), nextMarker, valid - 1, spans, stats);
            nextMarker = valid - 1;
            for (const Span& s : spans) {
                stats.wroteAny = true;
                file.WriteAt(bufStart + s.begin, reinterpret_cast<const char*>(buf.data() + s.begin),
                             s.end - s.begin);
            }
        }

        if (valid > kCarry) {
            std::size_t drop = valid - kCarry;
            std::memmove(buf.data(), buf.data() + drop, kCarry);
            valid = kCarry;
            nextMarker -= drop;
            bufStart += drop;
        }
    }
    return stats.references > 0;
}

bool RewriteTextureRefs(RandomAccessFile& file, std::size_t blockSize)
{
    RewriteStats stats;
    return RewriteTextureRefs(file, stats, blockSize);
}

}  // namespace blevox
