#include "texture_refs.hpp"

#include "aligned_buffer.hpp"
#include "file_error.hpp"
#include "write_plan.hpp"

#include <algorithm>
#include <cstring>

namespace blevox {
namespace {

constexpr std::size_t kLookBehind = 3;           // k-3 is the first byte a rewrite touches
constexpr std::size_t kCarry = kLookBehind + 1;  // plus a last byte still waiting for its partner
constexpr std::size_t kPage = 4096;
constexpr std::size_t kFront = kPage;  // room in front of a block for the carried bytes
constexpr std::size_t kWindow = 5;     // a rewrite changes bytes k-3 and k-1..k+1

}  // namespace

bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, const RewriteOptions& options)
{
    const std::size_t blockSize = std::max<std::size_t>(options.blockSize, 1);
    const std::uint64_t length = file.Size();

    // The block is read to a page-aligned place, which some kernels copy to
    // markedly faster; the last kCarry bytes of one block are moved in front
    // of the next so references across the edge are seen like any other.
    // Index 0 of `buf` is at file offset bufStart.
    AlignedBuffer storage(kPage, kFront + ((blockSize + kPage - 1) / kPage) * kPage);
    unsigned char* const buf = storage.data() + kFront - kCarry;

    BufferRewriter rewriter;
    std::vector<FileChange> changes;
    std::vector<FileSpan> changed, writes;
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
            if (!options.dryRun && !rewriter.rewritten().empty()) {
                changes.clear();
                changed.clear();
                for (const Rewritten& r : rewriter.rewritten()) {
                    FileChange c{bufStart + r.marker - kLookBehind, {}};
                    std::memcpy(c.before, r.before, kWindow);
                    changes.push_back(c);
                    changed.push_back({c.offset, c.offset + kWindow});
                }
                if (options.guard) options.guard->BeforeWrite(changes);
                // Another program that cut the file short or replaced it since
                // it was read would get its file extended with stale bytes.
                if (file.Size() != length)
                    throw FileError(file.path(), FileOperation::Write,
                                    "Another program changed the file while it was being converted",
                                    FileProblem::ChangedElsewhere);
                // Within one write the bytes go out in increasing order, so a
                // copied variant character lands before the "BMP" that
                // overwrites its old place.
                PlanWrites(file, changed, writes);
                for (const FileSpan& w : writes) {
                    try {
                        file.WriteAt(w.begin, reinterpret_cast<const char*>(buf + (w.begin - bufStart)),
                                     static_cast<std::size_t>(w.end - w.begin));
                    } catch (const FileError& e) {
                        if (e.partlyWritten()) stats.wroteAny = true;
                        throw;
                    }
                    stats.wroteAny = true;
                }
            }
        }

        if (valid > kCarry) {
            std::size_t drop = valid - kCarry;
            std::memmove(buf, buf + drop, kCarry);
            valid = kCarry;
            nextMarker -= drop;
            bufStart += drop;
        }
        if (options.progress) options.progress(options.progressContext, nextRead, length);
    }
    return stats.references > 0;
}

bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, std::size_t blockSize)
{
    RewriteOptions options;
    options.blockSize = blockSize;
    return RewriteTextureRefs(file, stats, options);
}

bool RewriteTextureRefs(RandomAccessFile& file, std::size_t blockSize)
{
    RewriteStats stats;
    return RewriteTextureRefs(file, stats, blockSize);
}

}  // namespace blevox
