#pragma once

#include "file_error.hpp"
#include "file_system.hpp"
#include "journal_names.hpp"
#include "journal_pool.hpp"
#include "texture_refs.hpp"

#include <memory>
#include <optional>
#include <string>

namespace blevox {

// The record that makes a conversion undoable whatever stops it. Before a
// block's changes reach the file, the bytes they replace are appended to
// the journal and made durable; so after a kill, a crash or a power cut
// every byte the run may have changed can be put back, and converting the
// restored original gives exactly one conversion's bytes. The rule is not
// stable under a second pass ("Z.qAe.FAF" becomes "Z.qAF.BMP", then
// "q.BMP.BMP"), which is why a re-run must not simply convert again.
//
// The journal is created only when the first change is about to be
// written, so a file with nothing to rewrite costs nothing. With a pool,
// one of the pool's reused journals is taken instead, and given back
// cleared once the run is done.
class Journal final : public ChangeGuard {
public:
    Journal(FileSystem& system, RandomAccessFile& file, std::string path, JournalPool* pool = nullptr);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void BeforeWrite(const std::vector<FileChange>& changes) override;

    // Whether the changes written so far can be undone from the journal.
    bool kept() const { return kept_; }
    // Why no journal could be kept; the run then went on without one.
    const std::optional<FileError>& problem() const { return problem_; }

    // Once the file's changes are durable: the record is no longer needed.
    void Finish();
    // The run ended before any change was written, or the file is no longer
    // ours to restore: the record goes, quietly.
    void Discard();

private:
    void Create(const std::vector<unsigned char>& start);
    void Clear(bool sync);

    FileSystem& system_;
    RandomAccessFile& file_;
    std::string path_, journalPath_;
    JournalPool* pool_;
    std::uint64_t tag_;
    std::unique_ptr<RandomAccessFile> journal_;  // a journal of its own
    std::unique_ptr<JournalPool::Slot> slot_;     // or one of the pool's
    RandomAccessFile* out_ = nullptr;            // where the records go
    std::uint64_t start_ = 0;  // where the header is
    std::uint64_t end_ = 0;    // where the next record goes
    bool tried_ = false;
    bool kept_ = false;  // a journal is on disk for this run
    std::optional<FileError> problem_;
};

// Puts back the bytes an interrupted conversion of the open file may have
// changed, if its journal is there (its own, or one of a pool's reused
// ones that names it), and removes the journal. Returns whether there was
// one. A journal that does not belong to this file (a different file, size
// or start, or bytes the run cannot have left) is left alone and reported
// as a FileError (FileProblem::Foreign). `restoring` is set once a byte of
// the file may have been written. The journals of `pool`, the caller's own
// run, are passed over.
bool UndoInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, bool& restoring,
                        const JournalPool* pool = nullptr);

// The same checks without changing anything, for runs that must not:
// whether the file has an interrupted run that converting it would finish.
bool HasInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path,
                       const JournalPool* pool = nullptr);

// Removes the reused journals beside the file at `path` that hold no
// record and that no conversion holds: left by a run that was stopped,
// they would otherwise stay until a conversion there looks for records.
// The journals of `pool` are passed over. Quiet: one that cannot be
// removed holds nothing anyway.
void RemoveAbandonedJournals(FileSystem& system, const std::string& path, const JournalPool* pool = nullptr);

}  // namespace blevox
