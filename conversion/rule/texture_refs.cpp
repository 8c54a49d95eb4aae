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

// Changes wait here for their guard and their writes. Each sync of the
// journal costs about as much as reading a few megabytes, so the changes
// of several blocks (up to 2 MiB of writes) are recorded with one sync and
// written after it.
class PendingWrites {
public:
    PendingWrites(RandomAccessFile& file, RewriteStats& stats, ChangeGuard* guard, std::uint64_t length)
        : file_(file), stats_(stats), guard_(guard), length_(length)
    {
    }

    // The changes of one block, whose bytes are at buf (file offset bufStart).
    // Without a guard nothing is gained by waiting: they go out at once.
    void Add(const std::vector<Rewritten>& rewritten, const unsigned char* buf, std::uint64_t bufStart)
    {
        changed_.clear();
        for (const Rewritten& r : rewritten) {
            FileChange c{bufStart + r.marker - kLookBehind, {}};
            changed_.push_back({c.offset, c.offset + kWindow});
            if (!guard_) continue;
            std::memcpy(c.before, r.before, kWindow);
            changes_.push_back(c);
        }
        PlanWrites(file_, changed_, planned_);
        if (!guard_) {
            CheckLength();
            for (const FileSpan& w : planned_) Write(w, buf + (w.begin - bufStart));
            return;
        }
        ++blocks_;
        for (const FileSpan& w : planned_) {
            writes_.push_back(w);
            const unsigned char* from = buf + (w.begin - bufStart);
            bytes_.insert(bytes_.end(), from, from + (w.end - w.begin));
        }
        if (bytes_.size() >= kBatchBytes || blocks_ >= kBatchBlocks) Commit();
    }

    void Commit()
    {
        if (changes_.empty()) return;
        guard_->BeforeWrite(changes_);
        CheckLength();
        // Writes go out in file order, each in increasing order: a copied
        // variant character lands before the "BMP" that overwrites its old
        // place, and where two blocks' writes overlap the later one wins.
        const unsigned char* from = bytes_.data();
        for (const FileSpan& w : writes_) {
            Write(w, from);
            from += w.end - w.begin;
        }
        changes_.clear();
        writes_.clear();
        bytes_.clear();
        blocks_ = 0;
    }

private:
    static constexpr std::size_t kBatchBytes = 2 << 20;
    static constexpr std::size_t kBatchBlocks = 8;

    RandomAccessFile& file_;
    RewriteStats& stats_;
    ChangeGuard* guard_;
    std::uint64_t length_;
    std::vector<FileChange> changes_;
    std::vector<FileSpan> changed_, planned_, writes_;
    std::vector<unsigned char> bytes_;
    std::size_t blocks_ = 0;

    // Another program that cut the file short or replaced it since it was
    // read would get its file stretched with stale bytes.
    void CheckLength()
    {
        if (file_.Size() != length_)
            throw FileError(file_.path(), FileOperation::Write,
                            "Another program changed the file while it was being converted",
                            FileProblem::ChangedElsewhere);
    }

    void Write(const FileSpan& w, const unsigned char* bytes)
    {
        try {
            file_.WriteAt(w.begin, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(w.end - w.begin));
        } catch (const FileError& e) {
            if (e.partlyWritten()) stats_.wroteAny = true;
            throw;
        }
        stats_.wroteAny = true;
    }
};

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
    PendingWrites pending(file, stats, options.guard, length);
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
                pending.Add(rewriter.rewritten(), buf, bufStart);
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
    pending.Commit();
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
