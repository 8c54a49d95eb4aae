#pragma once
// The journal's writer: the record that makes a conversion undoable.
// Keeps rules 1, 2 and 11 (conversion/safety_rules.hpp).
//
// Before a block's changes reach the file, the bytes they replace are
// appended to the journal and made durable; so after a kill, a crash or a
// power cut every byte the run may have changed can be put back, and
// converting the restored original gives exactly one conversion's bytes.
// The rule is not stable under a second pass ("Z.qAe.FAF" becomes
// "Z.qAF.BMP", then "q.BMP.BMP"), which is why a re-run must not simply
// convert again.
//
// Guarantees: no change is written before its record is on storage, and
// no conversion starts without a record that a later one will find: one of
// a batch run's reused journals beside the file, a journal of its own
// beside the file, or, where neither can be made (a folder the user may not
// write to, a name another user holds), a journal in the user's own state
// folder. Where none can be kept, the first write is refused
// (FileOperation::Record) before anything reached the file.
//
// The journal is created only when the first change is about to be
// written, so a file with nothing to rewrite costs nothing.
//
// At the end of the run the record also tells whether the run's changes
// are still in the file: a program that rewrote the file in place with the
// bytes the run had read passes every check before a write, and only shows
// in the windows the run wrote before it.

#include "file_error.hpp"
#include "file_system.hpp"
#include "finished_entries.hpp"
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "journal_recovery.hpp"
#include "run_records.hpp"
#include "texture_refs.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

class Journal final : public ChangeGuard {
public:
    // With `records`, the record goes into the run's record of the file's
    // folder where it can be kept there.
    Journal(FileSystem& system, RandomAccessFile& file, std::string path, RunRecords* records = nullptr);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void BeforeWrite(const std::vector<FileChange>& changes) override;

    // Whether the changes written so far can be undone from the journal.
    bool kept() const { return kept_; }

    // After the last write: throws FileError (FileProblem::ChangedElsewhere)
    // unless the file is as long as the run found it and every change
    // recorded is still in it as the run wrote it. Reads the records back
    // one at a time; the read failing leaves the record as it was. Reads
    // nothing where the file says nobody else can have opened it.
    void CheckChangesStand();
    // Another program changed the file during the run: the bytes the run
    // found go back in every window that still holds what it wrote, and
    // are made durable; the other program's bytes stay. As far as it gets:
    // a failure stops it quietly.
    void PutBackWhereStillWritten();

    // Asked to stop before the end, with the changes checked to stand:
    // every one goes back from the record, as an interrupted run's are
    // undone, and the file is made durable. The record stays for Discard;
    // throws FileError, and then it stays for the next run.
    void PutBack();

    // What the rewrite is to tell the converted bytes to (or null): a run's
    // record takes their digest from it for the file's DONE.
    ConvertedBytes* converted() { return records_ ? &converted_ : nullptr; }

    // Once the file's changes are durable: the record is no longer needed.
    // A run's record gets the DONE, with the digest of what the file holds:
    // the bytes the rewrite told where nobody else can have opened the file
    // since it was read, else the file read once more.
    void Finish();
    // The run ended before any change was written, or the file is no longer
    // ours to restore: the record goes, quietly.
    void Discard();

private:
    // The first changes' records, behind what names the file: in the run's
    // record of the folder where the run keeps one (and nowhere else then),
    // else in a journal of its own beside the file, else in the user's
    // state folder.
    void Start(const std::vector<FileChange>& changes);
    // The next records, after the last.
    void Append(const std::vector<FileChange>& changes);
    void TryRecord(const FileIdentity& identity, const std::vector<unsigned char>& header,
                   const std::vector<FileChange>& changes);
    bool TryJournalAt(const OwnPath& path, const std::vector<unsigned char>& first, bool beside);

    FileSystem& system_;
    RandomAccessFile& file_;
    std::string path_;
    OwnPath journalPath_;
    // The folder its own journal was made in, held for its removal.
    std::unique_ptr<OwnFolder> journalFolder_;
    RunRecords* records_;
    std::uint64_t tag_;
    std::unique_ptr<RandomAccessFile> journal_;  // a journal of its own
    RunRecord* record_ = nullptr;                // or the run's record
    std::uint32_t number_ = 0;                   // the file's in it
    RandomAccessFile* out_ = nullptr;            // where the records go
    std::uint64_t size_ = 0;   // the file's length when the record began
    std::vector<journal::RecordPlace> places_;  // every record written, 32 bytes each
    ContentDigester converted_;  // the bytes the rewrite left, for a DONE
    std::uint64_t end_ = 0;    // where the next record goes
    std::vector<unsigned char> encoded_;  // the last records, kept for the room they take
    bool tried_ = false;
    bool kept_ = false;  // a journal is on disk for this run
    std::optional<FileError> problem_;  // why the first place tried could not be used
};

}  // namespace blevox
