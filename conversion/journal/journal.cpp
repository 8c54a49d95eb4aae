#include "journal.hpp"

#include "journal_format.hpp"
#include "finished_entries.hpp"
#include "written_changes.hpp"

#include <algorithm>

namespace blevox {
namespace {

// A journal failure is told as what it is, not as a failure of the model.
FileError RecordError(const std::string& journalPath, const FileError& e)
{
    return FileError(journalPath, FileOperation::Record, e.reason(), e.problem());
}

}  // namespace

Journal::Journal(FileSystem& system, RandomAccessFile& file, std::string path, RunRecords* records)
    : system_(system), file_(file), path_(std::move(path)), records_(records), tag_(NewRunTag())
{
}

Journal::~Journal() = default;

void Journal::TryRecord(const FileIdentity& identity, const std::vector<unsigned char>& header,
                        const std::vector<FileChange>& changes)
{
    RunRecord* record = nullptr;
    try {
        record = &records_->For(path_, file_);
        number_ = record->Begin(identity, header, changes, places_, encoded_);
        record_ = record;
        out_ = &record->file();
        journalPath_ = record->path();
    } catch (const FileError& e) {
        // No journal of its own instead: the record is what tells the next
        // run which files this one finished, and one it could not enter
        // would be converted again. Whatever of the entry went out broke
        // the record for the rest of the run; nothing of the file changed.
        if (e.problem() == FileProblem::InUse) throw;
        throw RecordError(record ? record->path().Full() : JournalFolderFor(path_), e);
    }
}

bool Journal::TryJournalAt(const OwnPath& path, const std::vector<unsigned char>& first, bool beside)
{
    FileIdentity made;
    std::unique_ptr<OwnFolder> folder;
    try {
        if (!beside) {
            // The user's state folder, or the folders above it, may not be
            // there yet; their names must survive a power cut as well as
            // the journal's.
            folder = system_.OpenOwnFolder({path.base, {}, path.holds}, &file_);
            for (std::size_t n = 1; n < path.inner.size(); ++n) {
                const std::string& name = path.inner[n - 1];
                bool made = true;
                try {
                    folder->MakeFolder(name);
                } catch (const FileError& e) {
                    if (e.problem() != FileProblem::AlreadyExists) throw;
                    made = false;
                }
                if (made || n + 1 == path.inner.size()) folder->Sync();
                folder = folder->Folder(name);
            }
        } else {
            folder = system_.OpenOwnFolder(path.Parent(), &file_);
        }
        journal_ = folder->Create(path.Name());
        made = journal_->Identity();
        out_ = journal_.get();
        // The header goes out with the first record: one sync, not two.
        out_->WriteAt(0, reinterpret_cast<const char*>(first.data()), first.size());
        out_->Flush();
        // The record only counts once its name survives a power cut as well.
        folder->Sync();
        end_ = first.size();
        journalPath_ = path;
        journalFolder_ = std::move(folder);
        return true;
    } catch (const FileError& e) {
        const bool created = journal_ != nullptr;
        journal_.reset();
        out_ = nullptr;
        if (beside && e.problem() == FileProblem::AlreadyExists) {
            // Nothing of this run is written yet, and an interrupted run's
            // record was finished first; only one conversion may keep a
            // record, so one of the program's own that appeared since the
            // run began belongs to another conversion. A name someone else
            // holds is no record at all.
            try {
                if (!folder) folder = system_.OpenOwnFolder(path.Parent(), &file_);
                folder->Open(path.Name(), Lock::None);
                throw FileError(path_, FileOperation::Open, "Another conversion of this file is running",
                                FileProblem::InUse);
            } catch (const FileError& look) {
                if (look.problem() == FileProblem::InUse) throw;
            }
        }
        if (created) {
            try {
                folder->Remove(path.Name(), made);
            } catch (const FileError&) {
            }
        }
        if (!problem_) problem_ = RecordError(path.Full(), e);
        return false;
    }
}

void Journal::BeforeWrite(const std::vector<FileChange>& changes)
{
    if (changes.empty()) return;
    if (!tried_) {
        tried_ = true;
        Start(changes);
    } else {
        Append(changes);
    }
}

void Journal::Start(const std::vector<FileChange>& changes)
{
    // What identifies the file is read first: a failure here is the
    // model's, not the journal's.
    const std::uint64_t size = file_.Size();
    size_ = size;
    const FileIdentity identity = file_.Identity();
    std::vector<unsigned char> start(static_cast<std::size_t>(std::min<std::uint64_t>(size, journal::kStartBytes)));
    file_.ReadAt(0, reinterpret_cast<char*>(start.data()), start.size());
    const std::vector<unsigned char> header =
        journal::EncodeHeader(tag_, identity.index, size, start, identity.device, identity.birth);
    if (records_) {
        TryRecord(identity, header, changes);
        kept_ = true;
        return;
    }
    std::vector<unsigned char> first = header;
    std::vector<journal::RecordPlace> places;
    journal::EncodeRecords(changes, journal::SeedOf(tag_), first, &places);
    std::optional<OwnPath> state;
    kept_ = TryJournalAt(BesideJournalPath(path_, identity), first, true) ||
            ((state = system_.UserStateFolder()) && TryJournalAt(StateJournalPath(*state, identity), first, false));
    // A run that could not be finished after a crash is not started.
    if (!kept_) throw *problem_;
    places_ = std::move(places);
}

void Journal::Append(const std::vector<FileChange>& changes)
{
    if (!out_) throw FileError(path_, FileOperation::Record, "The record of the conversion is gone");
    try {
        if (record_) {
            record_->Undo(number_, changes, places_, encoded_);
            return;
        }
        std::vector<unsigned char>& records = encoded_;
        records.clear();
        std::vector<journal::RecordPlace> places;
        journal::EncodeRecords(changes, journal::SeedOf(tag_), records, &places);
        out_->WriteAt(end_, reinterpret_cast<const char*>(records.data()), records.size());
        out_->Flush();
        for (journal::RecordPlace& p : places) {
            p.at += end_;
            places_.push_back(p);
        }
        end_ += records.size();
    } catch (const FileError& e) {
        throw RecordError(journalPath_.Full(), e);
    }
}

void Journal::CheckChangesStand()
{
    if (places_.empty()) return;
    // Asked after the file's last write and its sync: nobody else has
    // opened the file since before the run's first read, so every window
    // holds what the run wrote. Once a break has begun (anywhere in the
    // run), every window is read back, those written before it too:
    // another program let in after the lease break time may have written
    // over any of them.
    if (file_.OthersKeptOut()) return;
    if (!out_) throw FileError(path_, FileOperation::Record, "The record of the conversion is gone");
    try {
        if (HoldsRecordedChanges(file_, *out_, places_, size_)) return;
    } catch (const FileError& e) {
        if (e.path() == journalPath_.Full()) throw RecordError(journalPath_.Full(), e);
        // Cut short during the walk: another program's doing, like the rest.
        if (e.problem() != FileProblem::ChangedElsewhere) throw;
    }
    throw FileError(path_, FileOperation::Write, "Another program changed the file while it was being converted",
                    FileProblem::ChangedElsewhere);
}

void Journal::PutBackWhereStillWritten()
{
    if (places_.empty() || !out_) return;
    try {
        if (PutBackRecordedBytes(file_, *out_, places_)) file_.Flush();
    } catch (const FileError&) {
        // What is left of the run's bytes stays; the notice says parts of
        // the file may be converted.
    }
}

void Journal::PutBack()
{
    if (places_.empty()) return;
    if (!out_) throw FileError(path_, FileOperation::Record, "The record of the conversion is gone");
    try {
        UndoRecords(file_, *out_, places_);
    } catch (const FileError& e) {
        if (e.path() == journalPath_.Full()) throw RecordError(journalPath_.Full(), e);
        throw;
    }
}

void Journal::Finish()
{
    if (!out_) return;
    try {
        if (record_) {
            // Its converted bytes are on storage; what they are tells the
            // next run whether the file is still as this one left it. The
            // file can hold only what the rewrite left while nobody else
            // has opened it since the run read it (asked after its sync,
            // as the read-back is); from then on only a read of it tells.
            const std::uint64_t size = file_.Size();
            const bool told = converted_.told() == size && file_.OthersKeptOut();
            record_->Done(number_, size, told ? converted_.Value(size) : ContentDigest(file_, size));
            record_ = nullptr;
            out_ = nullptr;
        } else {
            const FileIdentity identity = journal_->Identity();
            journal_->Close();
            journal_.reset();
            out_ = nullptr;
            journalFolder_->Remove(journalPath_.Name(), identity);
            journalFolder_.reset();
        }
    } catch (const FileError& e) {
        // The record is still there, so a second run undoes this finished
        // one and converts again: the same bytes.
        record_ = nullptr;
        out_ = nullptr;
        throw RecordError(journalPath_.Full(), e);
    }
    kept_ = false;
    // Neither the removal nor the DONE is synced: a record that comes back
    // after a power cut matches the finished file byte for byte, and
    // undoing it and converting again gives the same bytes; one over bytes
    // it did not write is refused. A sync here would cost each small file a
    // fifth of its time.
}

void Journal::Discard()
{
    if (!kept_) return;
    kept_ = false;
    try {
        if (record_) {
            record_->Gone(number_);
            record_ = nullptr;
            out_ = nullptr;
        } else {
            const FileIdentity identity = journal_->Identity();
            journal_.reset();
            out_ = nullptr;
            journalFolder_->Remove(journalPath_.Name(), identity);
            journalFolder_->Sync();
            journalFolder_.reset();
        }
    } catch (const FileError&) {
        record_ = nullptr;
        out_ = nullptr;
    }
}

}  // namespace blevox
