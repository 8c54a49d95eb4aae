#include "texture_refs.hpp"

#include "block_reader.hpp"
#include "file_error.hpp"
#include "rewrite_model.hpp"
#include "write_plan.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace blevox {
namespace {

constexpr std::size_t kLookBehind = ReferenceWindow::kLookBehind;
constexpr std::size_t kCarry = kLookBehind + 1;  // plus a last byte still waiting for its partner
constexpr std::size_t kWindow = ReferenceWindow::kSize;

// Changes wait here for their guard and their writes. Each sync of the
// journal costs about as much as reading a few megabytes, so the changes
// of several blocks (up to 2 MiB of writes, or 128 Ki changes) are
// recorded with one sync and written after it.
//
// Meanwhile another program may write to the same bytes in place. So no
// byte goes out on the strength of the block read alone: each write is
// preceded by a read of the same bytes, which must still be what this run
// read (or what its own earlier writes left); the bytes a change replaces
// come back from its record of them. Anything else is another program's
// data, and the run stops rather than write over it. The read and the
// write go in small pieces, so the moment between them stays short.
//
// Where the file says nobody else can have opened it (a Linux write lease
// held, its break not begun), nobody can have changed a byte since the
// scan read it, and the read before a write guards nothing: it is left
// out. The file is asked before each piece, so from the moment another
// program first tries the file every later piece is read and compared
// again. A piece asked about just before a break began still goes out
// while the other program waits for the lease, which it does for the
// system's lease break time (45 s) at least.
class PendingWrites {
public:
    PendingWrites(RandomAccessFile& file, RewriteStats& stats, ChangeGuard* guard, std::uint64_t length)
        : file_(file), stats_(stats), guard_(guard), length_(length)
    {
    }

    // The changes of one block, whose bytes are at buf (file offset
    // bufStart). Without a guard nothing is gained by waiting: they go out
    // at once, straight from the block.
    void Add(const FileChange* found, std::size_t n, const unsigned char* buf, std::uint64_t bufStart)
    {
        // Changes that overlap or touch (four bytes apart, or closer) make
        // one range before the plan, which would join them anyway.
        changed_.clear();
        for (const FileChange* c = found; c != found + n; ++c) {
            if (!changed_.empty() && c->offset <= changed_.back().end)
                changed_.back().end = c->offset + kWindow;
            else
                changed_.push_back({c->offset, c->offset + kWindow});
        }
        std::size_t change = changes_.size();
        changes_.insert(changes_.end(), found, found + n);
        PlanWrites(file_, changed_, planned_);
        for (const FileSpan& w : planned_) {
            const std::size_t first = change;
            while (change < changes_.size() && changes_[change].offset < w.end) ++change;
            const unsigned char* from = buf + (w.begin - bufStart);
            if (guard_) {
                writes_.push_back({w, bytes_.size(), first, change});
                bytes_.insert(bytes_.end(), from, from + (w.end - w.begin));
            } else {
                writes_.push_back({w, 0, first, change});
            }
        }
        if (!guard_) {
            CheckLength();
            for (const Pending& w : writes_) Write(w, buf + (w.span.begin - bufStart));
            Clear();
            return;
        }
        ++blocks_;
        if (bytes_.size() >= kBatchBytes || blocks_ >= kBatchBlocks || changes_.size() >= kBatchChanges) Commit();
    }

    void Commit()
    {
        if (changes_.empty()) return;
        guard_->BeforeWrite(changes_);
        CheckLength();
        // Writes go out in file order, each in increasing order: a copied
        // variant character lands before the "BMP" that overwrites its old
        // place, and where two blocks' writes overlap the later one wins.
        for (const Pending& w : writes_) Write(w, bytes_.data() + w.bytesAt);
        Clear();
    }

private:
    static constexpr std::size_t kBatchBytes = 2 << 20;
    static constexpr std::size_t kBatchBlocks = 8;
    // Where changes are dense (a reference every four bytes) the changes
    // themselves outweigh the bytes: 16 bytes each here, and about 5 in the
    // record. So a batch also ends at this many (2 MiB of them), which
    // keeps a run's memory the same whatever the file holds; it costs such
    // a file a journal sync per 512 KiB instead of per 2 MiB, about 0.2 ms
    // each on the development machine.
    static constexpr std::size_t kBatchChanges = 1 << 17;
    // How much is read back and written in one go. Another program's
    // write that lands between the two is lost, so the piece is kept to
    // about 10 microseconds of copying; smaller ones cost a system call
    // pair per piece (at 4 KiB, a conversion takes three times as long).
    static constexpr std::size_t kPiece = 65536;

    struct Pending {
        FileSpan span;
        std::size_t bytesAt;                  // where its new bytes are in bytes_
        std::size_t firstChange, endChange;  // the changes inside it, in changes_
    };

    RandomAccessFile& file_;
    RewriteStats& stats_;
    ChangeGuard* guard_;
    std::uint64_t length_;
    std::vector<FileChange> changes_;
    std::vector<FileSpan> changed_, planned_;
    std::vector<Pending> writes_;
    std::vector<unsigned char> bytes_, found_;
    std::size_t blocks_ = 0;

    void Clear()
    {
        changes_.clear();
        writes_.clear();
        bytes_.clear();
        blocks_ = 0;
    }

    // Another program that cut the file short or replaced it since it was
    // read would get its file stretched with stale bytes.
    void CheckLength()
    {
        if (file_.Size() != length_) throw ChangedElsewhere();
    }

    FileError ChangedElsewhere() const
    {
        return FileError(file_.path(), FileOperation::Write,
                         "Another program changed the file while it was being converted",
                         FileProblem::ChangedElsewhere);
    }

    void Write(const Pending& w, const unsigned char* bytes)
    {
        const std::uint64_t begin = w.span.begin;
        std::size_t change = w.firstChange;
        std::uint64_t checked = begin;  // bytes of the changes compared so far end here
        found_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(w.span.end - begin, kPiece)));
        for (std::uint64_t at = begin; at < w.span.end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w.span.end - at, kPiece));
            const std::uint64_t end = at + n;
            if (file_.OthersKeptOut()) {
                Put(at, bytes + (at - begin), n);
                checked = end;
                at = end;
                continue;
            }
            // The changes that end before this piece went out with pieces
            // before it; one that goes on into this piece has its rest
            // compared here.
            change = static_cast<std::size_t>(
                std::partition_point(changes_.begin() + change, changes_.begin() + w.endChange,
                                     [&](const FileChange& c) { return c.offset + kWindow <= at; }) -
                changes_.begin());
            file_.ReadAt(at, reinterpret_cast<char*>(found_.data()), n);
            // A change's bytes must be as it found them (where one change
            // starts on the byte the one before it ended on, that byte was
            // compared already). With those set to the new bytes, the piece
            // must equal the new bytes: everywhere else they are the bytes
            // the run read.
            for (std::size_t i = change; i < w.endChange && changes_[i].offset < end; ++i) {
                const FileChange& c = changes_[i];
                if (c.offset >= checked && c.offset >= at && c.offset + kWindow <= end) {  // the usual case
                    unsigned char* here = found_.data() + (c.offset - at);
                    if (std::memcmp(here, c.before, kWindow) != 0) throw ChangedElsewhere();
                    std::memcpy(here, bytes + (c.offset - begin), kWindow);
                    checked = c.offset + kWindow;
                    change = i + 1;
                    continue;
                }
                const std::uint64_t from = std::max({c.offset, checked, at});
                const std::uint64_t until = std::min<std::uint64_t>(c.offset + kWindow, end);
                for (std::uint64_t o = from; o < until; ++o)
                    if (found_[o - at] != c.before[o - c.offset]) throw ChangedElsewhere();
                checked = std::max(checked, until);
                const std::uint64_t patch = std::max(c.offset, at);
                std::memcpy(found_.data() + (patch - at), bytes + (patch - begin), until - patch);
                if (c.offset + kWindow <= end) change = i + 1;  // done with it
            }
            if (std::memcmp(found_.data(), bytes + (at - begin), n) != 0) throw ChangedElsewhere();
            Put(at, bytes + (at - begin), n);
            at = end;
        }
    }

    void Put(std::uint64_t at, const unsigned char* bytes, std::size_t n)
    {
        try {
            file_.WriteAt(at, reinterpret_cast<const char*>(bytes), n);
        } catch (const FileError& e) {
            if (e.partlyWritten()) stats_.wroteAny = true;
            throw;
        }
        stats_.wroteAny = true;
    }
};

// The names around the references for a listener: the file's bytes as read
// (`before_`) and as rewritten so far (`after_`), from a little before the
// block being scanned, so a name that began in an earlier block shows whole.
class NameWindow {
public:
    explicit NameWindow(ReferenceListener* listener) : listener_(listener) {}

    // The next bytes of the file, as read, before any of them is rewritten.
    void Read(const unsigned char* bytes, std::size_t n)
    {
        if (!listener_) return;
        before_.append(reinterpret_cast<const char*>(bytes), n);
        after_.append(reinterpret_cast<const char*>(bytes), n);
    }

    void Rewrote(const FileChange* found, std::size_t n)
    {
        if (!listener_) return;
        for (const FileChange* c = found; c != found + n; ++c) {
            const std::uint64_t offset = c->offset;
            const std::size_t at = static_cast<std::size_t>(offset - start_);
            for (std::size_t i = 0; i < kWindow; ++i)
                after_[at + i] = static_cast<char>(ReferenceWindow::Written(c->before, i));
            std::size_t from = at;
            while (from > 0 && at - from < model::kNameLookBehind && model::IsNameByte(before_[from - 1])) --from;
            listener_->Rewrote(offset, before_.substr(from, at + kWindow - from),
                               after_.substr(from, at + kWindow - from));
        }
    }

    // No reference from here on starts before `offset`.
    void Forget(std::uint64_t offset)
    {
        if (!listener_ || offset < start_ + model::kNameLookBehind) return;
        const std::size_t drop = static_cast<std::size_t>(offset - model::kNameLookBehind - start_);
        before_.erase(0, drop);
        after_.erase(0, drop);
        start_ += drop;
    }

private:
    ReferenceListener* listener_;
    std::uint64_t start_ = 0;  // file offset of before_[0] and after_[0]
    std::string before_, after_;
};

// Tells `to` the file's first `n` bytes, read again: for a prefix that no
// change touched.
void TellFromFile(RandomAccessFile& file, std::uint64_t n, ConvertedBytes& to)
{
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(n, 256u << 10)));
    for (std::uint64_t at = 0; at < n;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n - at));
        file.ReadAt(at, reinterpret_cast<char*>(piece.data()), k);
        to.Converted(piece.data(), k);
        at += k;
    }
}

}  // namespace

bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, const RewriteOptions& options)
{
    const std::size_t blockSize = std::max<std::size_t>(options.blockSize, 1);
    const std::uint64_t length = file.Size();

    // Each block comes with its references located; the last kCarry bytes
    // of one block, as rewritten, are put in front of the next, so that
    // references across the edge are rewritten like any other. Index 0 of
    // `buf` is at file offset bufStart.
    BlockReader reader(file, length, blockSize, options.keptBlock);
    BufferRewriter rewriter;
    PendingWrites pending(file, stats, options.guard, length);
    NameWindow names(options.listener);
    unsigned char carried[kCarry] = {};
    std::uint64_t nextMarker = kLookBehind;  // no reference can begin before the file does
    bool found = false;    // a reference in the file
    bool changed = false;  // `converted` has been told every byte up to the block's

    while (Block* block = reader.Next()) {
        const std::size_t carry = CarriedBefore(block->start);
        unsigned char* const buf = block->data() - carry;
        const std::uint64_t bufStart = block->start - carry, end = block->start + block->size;
        std::memcpy(buf, carried, carry);
        names.Read(block->data(), block->size);

        // A marker needs the byte after it, so the last byte waits for the
        // next block; the few before the located ones need the carried bytes.
        if (end >= 2 && nextMarker < end - 1) {
            const std::uint64_t located = std::min(block->locatedFrom, end - 1);
            const std::size_t n = rewriter.Rewrite(buf, bufStart, static_cast<std::size_t>(nextMarker - bufStart),
                                                   static_cast<std::size_t>(located - bufStart), block->located);
            stats.references += n;
            found = found || n > 0;
            nextMarker = end - 1;
            names.Rewrote(rewriter.changes(), n);
            if (!options.dryRun && n > 0) {
                reader.HoldFile();
                pending.Add(rewriter.changes(), n, buf, bufStart);
            }
        }

        // Only the carried bytes can still change, with the next block.
        const std::size_t keep = CarriedBefore(end);
        if (options.converted) {
            // Bytes are told only once the file has a change: a file without
            // one gets no DONE, and digesting it cost a file with no
            // reference 0.2 s of processor per GiB, twice its whole read.
            // Until the first change the file holds what the scan read.
            if (!changed && !options.dryRun && found) {
                changed = true;
                TellFromFile(file, bufStart, *options.converted);
            }
            if (changed) options.converted->Converted(buf, static_cast<std::size_t>(end - keep - bufStart));
        }
        std::memcpy(carried, block->data() + block->size - keep, keep);
        names.Forget(end - keep);
        if (options.progress) options.progress(options.progressContext, end, length);
    }
    if (options.converted && changed) options.converted->Converted(carried, CarriedBefore(length));
    reader.HoldFile();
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
