#include "texture_refs.hpp"

#include "reference_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstring>

namespace blevox {
namespace {

constexpr std::size_t kLookBehind = 3;           // k-3 is the first byte a rewrite touches
constexpr std::size_t kCarry = kLookBehind + 1;  // plus a last byte still waiting for its partner
constexpr std::size_t kPage = 4096;
constexpr std::size_t kFront = kPage;  // room in front of a block for the carried bytes

// A write call costs about as much as copying tens of kilobytes, so changes
// closer than this go out in one write, the unchanged bytes between them
// written back with the values just read. Within one write the bytes go out
// in increasing order, so the copied variant character still lands before
// the "BMP" that overwrites it.
constexpr std::size_t kMergeGap = 65536;

}  // namespace

bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, std::size_t blockSize)
{
    blockSize = std::max<std::size_t>(blockSize, 1);
    const std::uint64_t length = file.Size();

    // The block is read to a page-aligned place, which some kernels copy to
    // markedly faster; the last kCarry bytes of one block are moved in front
    // of the next so references across the edge are seen like any other.
    // Index 0 of `buf` is at file offset bufStart.
    const std::size_t capacity = kFront + ((blockSize + kPage - 1) / kPage) * kPage;
    std::unique_ptr<unsigned char, decltype(&std::free)> storage(
        static_cast<unsigned char*>(std::aligned_alloc(kPage, capacity)), &std::free);
    if (!storage) throw std::bad_alloc();
    unsigned char* const buf = storage.get() + kFront - kCarry;

    BufferRewriter rewriter(kMergeGap);
    std::uint64_t bufStart = 0, nextRead = 0;
    std::size_t valid = 0;  // bytes of buf that hold file data
    std::size_t nextMarker = kLookBehind;  // no reference can begin before the file does

    while (nextRead < length) {
        // Once kCarry bytes are carried, buf + valid is the page boundary.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - nextRead));
        file.ReadAt(nextRead, reinterpret_cast<char*>(buf + valid), n);
        nextRead += n;
        valid += n;

        // A marker needs the byte after it, so the last byte waits for the next block.
        if (valid >= 2 && nextMarker < valid - 1) {
            stats.references += rewriter.Rewrite(buf, nextMarker, valid - 1);
            nextMarker = valid - 1;
            for (const ChangedSpan& s : rewriter.spans()) {
                stats.wroteAny = true;
                file.WriteAt(bufStart + s.begin, reinterpret_cast<const char*>(buf + s.begin), s.end - s.begin);
            }
        }

        if (valid > kCarry) {
            std::size_t drop = valid - kCarry;
            std::memmove(buf, buf + drop, kCarry);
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
