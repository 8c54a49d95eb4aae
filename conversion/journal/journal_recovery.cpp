#include "journal_recovery.hpp"

#include "file_error.hpp"
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "paths.hpp"
#include "run_records.hpp"
#include "write_plan.hpp"
#include "record_windows.hpp"
#include "reference_window.hpp"
#include "written_changes.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace blevox {
namespace {

using journal::Header;
using journal::RecordPlace;

// A journal failure is told as what it is, not as a failure of the model.
FileError RecordError(const std::string& journalPath, const FileError& e)
{
    return FileError(journalPath, FileOperation::Record, e.reason(), e.problem());
}

// A record that may be of this file: its journal, and where in the journal
// it starts.
struct Candidate {
    OwnPath path;
    std::shared_ptr<RandomAccessFile> journal;
    bool pooled;  // one of the reused journals, found by its header
    std::uint64_t at;
    // An entry of a run's record: the record's writer (the run's own, or
    // this conversion's, taking it up), the file's number and its records.
    std::shared_ptr<RunRecord> record;
    std::uint32_t number = 0;
    std::vector<RecordPlace> places;
    // The folder its journal was opened in, held to remove it from there.
    std::shared_ptr<OwnFolder> folder = nullptr;
};

enum class Intent { Look, Undo };

// The program's own folder at `folder`: held for the whole run where a run
// is given, so that its files' look-ups do not check the folders above
// again; else opened for this conversion.
std::shared_ptr<OwnFolder> FolderFor(FileSystem& system, RunRecords* records, const OwnPath& folder,
                                     RandomAccessFile* file)
{
    if (records) return records->Folder(folder, file);
    return system.OpenOwnFolder(folder, file);
}

void RemoveFolder(FileSystem& system, RunRecords* records, const OwnPath& folder, RandomAccessFile* file)
{
    if (records) records->RemoveFolder(folder);
    else system.OpenOwnFolder(folder.Parent(), file)->RemoveFolder(folder.Name());
}

// Null when it is not there, or not the program's own (then named in
// `leftAlone`). Opened in `folder`, which is opened first where not given.
std::unique_ptr<RandomAccessFile> OpenRecord(FileSystem& system, RunRecords* records, const OwnPath& path,
                                             Lock access, RandomAccessFile& file, std::vector<std::string>& leftAlone,
                                             std::shared_ptr<OwnFolder>& folder)
{
    try {
        if (!folder) folder = FolderFor(system, records, path.Parent(), &file);
        return folder->Open(path.Name(), access);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Missing) return nullptr;
        if (e.problem() == FileProblem::Untrusted) {
            leftAlone.push_back(e.path());
            return nullptr;
        }
        throw RecordError(path.Full(), e);
    }
}

// A reused journal whose header names the file, for undoing it. No running
// conversion can be writing it (it would hold the file's lock, which this
// one holds), so one that is in use is held for a moment by another
// conversion's undo or removal of the journal's other record: it is waited
// for, never passed over.
std::unique_ptr<RandomAccessFile> ClaimRecord(OwnFolder& folder, const OwnPath& path, Lock access = Lock::Exclusive)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            return folder.Open(path.Name(), access);
        } catch (const FileError& e) {
            if (e.problem() != FileProblem::InUse || std::chrono::steady_clock::now() > giveUp)
                throw RecordError(path.Full(), e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A reused journal that holds no record and that no run holds open was
// left by a run that was stopped before it could remove it; every later
// look through the folder would read it again. It is claimed, so a journal
// a running conversion holds is never taken, and removed while still
// claimed, through its folder and only while its name is still the file
// claimed: a journal being made is only used once its maker holds the lock
// and has checked that the name is still its file's. Only a journal with
// the program's mark is removed. (Win32 does not remove a file this handle
// has open without sharing removal; there a journal is locked from the
// moment it is made, so it goes once closed.)
bool RemoveAbandoned(OwnFolder& folder, const std::string& name)
{
    try {
        std::unique_ptr<RandomAccessFile> journal = folder.Open(name, Lock::Claim);
        Header h;
        const std::uint64_t size = journal->Size();
        if (journal::ReadHeader(*journal, size, h, 0) || journal::ReadHeader(*journal, size, h, journal::kSecondStart) ||
            !journal::CarriesClearedMark(*journal, size))
            return false;
        const FileIdentity identity = journal->Identity();
        try {
            folder.Remove(name, identity);
        } catch (const FileError& e) {
            // Never after letting go of it elsewhere: by then the name may
            // be a new journal's.
            if (e.problem() != FileProblem::InUse) throw;
            journal->Close();
            folder.Remove(name, identity);
        }
        return true;
    } catch (const FileError&) {
        return false;  // in use, not ours, or left for the next look: it holds nothing
    }
}

// The places of a reused journal whose header names the file.
std::vector<std::uint64_t> PlacesNaming(RandomAccessFile& journal, const std::string& journalPath,
                                        const FileIdentity& identity, bool& holdsRecord)
{
    std::vector<std::uint64_t> places;
    holdsRecord = false;
    try {
        const std::uint64_t size = journal.Size();
        for (std::uint64_t at : {std::uint64_t{0}, journal::kSecondStart}) {
            Header h;
            if (!journal::ReadHeader(journal, size, h, at)) continue;
            holdsRecord = true;
            if (h.index == identity.index) places.push_back(at);
        }
    } catch (const FileError& e) {
        throw RecordError(journalPath, e);
    }
    return places;
}

// The reused journals of the release before in the folder beside the file
// whose header names it. They are looked at without a lock, so
// that looks by conversions of other files never make one another's
// journals seem in use; one to undo is then claimed.
void FindInPool(FileSystem& system, RandomAccessFile& file, const std::string& path, Intent intent,
                RunRecords* records, std::vector<Candidate>& found, std::vector<std::string>& leftAlone)
{
    const FileIdentity identity = file.Identity();
    const OwnPath folder = ReusedJournalsFolder(path);
    // This release makes no journal there, so a folder a run found free of
    // them stays free for the run: one listing per folder, not per file.
    if (records && records->FreeOfOldJournals(folder.Full())) return;
    std::vector<FolderEntry> entries;
    std::shared_ptr<OwnFolder> pool;
    try {
        pool = FolderFor(system, records, folder, &file);
        entries = pool->List();
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Untrusted) leftAlone.push_back(e.path());
        if (e.problem() == FileProblem::Missing || e.problem() == FileProblem::Untrusted) return;
        throw RecordError(folder.Full(), e);
    }
    bool removed = false;
    if (records && std::none_of(entries.begin(), entries.end(), [](const FolderEntry& e) {
            return e.kind == FolderEntry::Kind::File || e.kind == FolderEntry::Kind::Link;
        }))
        records->SawFreeOfOldJournals(folder.Full());
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FolderEntry::Kind::File && entry.kind != FolderEntry::Kind::Link) continue;
        const OwnPath journalPath = folder.Child(entry.name);
        std::shared_ptr<RandomAccessFile> look = OpenRecord(system, records, journalPath, Lock::None, file, leftAlone, pool);
        if (!look) continue;
        bool holdsRecord = false;
        const std::vector<std::uint64_t> ours = PlacesNaming(*look, journalPath.Full(), identity, holdsRecord);
        if (!holdsRecord) {
            look.reset();
            if (intent == Intent::Undo && IsReusedJournalName(entry.name))
                removed = RemoveAbandoned(*pool, entry.name) || removed;
            continue;
        }
        if (ours.empty()) continue;
        // A dry run reads through the look; an undo writes, and claims it.
        std::shared_ptr<RandomAccessFile> journal = look;
        if (intent == Intent::Undo) {
            look.reset();
            journal = ClaimRecord(*pool, journalPath);
        }
        for (std::uint64_t at : ours) found.push_back({journalPath, journal, true, at, {}, 0, {}, pool});
    }
    // Also one a run that was killed while ending left empty. A run that is
    // working keeps its list in it, so its folder is never empty for long;
    // one just made and removed here is made again.
    if (removed || (entries.empty() && intent == Intent::Undo)) {
        pool.reset();  // a folder held open is not removed on Win32
        try {
            RemoveFolder(system, records, folder, &file);  // once nothing else is in it
        } catch (const FileError&) {
        }
    }
}

// Every record that may be of this file: its own journal beside it or in
// the user's state folder, and the reused journals whose header names it.
// The file's open entry in a run's record at `recordPath`: from the run's
// own taking of it where `records` holds it, else read from the record,
// which is taken up (locked, under a session of this conversion's) to undo
// it. A record that holds no open entry of the file is let be.
void FindInRecord(FileSystem& system, RandomAccessFile& file, const OwnPath& recordPath, Intent intent,
                  RunRecords* records, std::vector<Candidate>& found, std::vector<std::string>& leftAlone)
{
    const FileIdentity identity = file.Identity();
    if (RunRecord* own = records ? records->Holding(recordPath) : nullptr) {
        const RecordedFile* entry = NewestOf(own->earlier(), identity);
        if (entry && entry->end == RecordedFile::End::Open && own->StillOpen(*entry)) {
            // Not owned here: the run's record outlives this conversion.
            std::shared_ptr<RunRecord> writer(std::shared_ptr<RunRecord>(), own);
            found.push_back({recordPath, std::shared_ptr<RandomAccessFile>(writer, &own->file()), false,
                             entry->begin.at, writer, entry->number, entry->undo});
        }
        return;
    }
    std::shared_ptr<OwnFolder> folder;
    std::unique_ptr<RandomAccessFile> look = OpenRecord(system, records, recordPath, Lock::None, file, leftAlone, folder);
    if (!look) return;
    RecordContents contents;
    try {
        contents = ReadRunRecord(*look);
    } catch (const FileError& e) {
        throw RecordError(recordPath.Full(), e);
    }
    const RecordedFile* entry = NewestOf(contents, identity);
    if (!entry || entry->end != RecordedFile::End::Open) return;
    if (intent == Intent::Look) {
        found.push_back(
            {recordPath, std::move(look), false, entry->begin.at, nullptr, entry->number, entry->undo, folder});
        return;
    }
    look.reset();
    // Held for a moment by another conversion saying it put its own file
    // back, or for a whole run by the run that keeps it: waited for a
    // while, never passed over.
    std::unique_ptr<RandomAccessFile> claimed;
    try {
        claimed = ClaimRecord(*folder, recordPath, Lock::Claim);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::InUse)
            throw FileError(FolderPart(recordPath.Full()), FileOperation::Open,
                            "another conversion run is working in this folder", FileProblem::InUse);
        throw;
    }
    try {
        // Read again, as it is taken up, now that it is held: it may have
        // changed meanwhile.
        auto writer =
            std::make_shared<RunRecord>(system, folder, std::move(claimed), recordPath, std::vector<std::string>{});
        entry = NewestOf(writer->earlier(), identity);
        if (!entry || entry->end != RecordedFile::End::Open) return;
        const std::uint32_t number = entry->number;
        const std::uint64_t at = entry->begin.at;
        std::vector<RecordPlace> places = entry->undo;
        found.push_back({recordPath, std::shared_ptr<RandomAccessFile>(writer, &writer->file()), false, at, writer,
                         number, std::move(places)});
    } catch (const FileError& e) {
        if (e.operation() == FileOperation::Record) throw;
        throw RecordError(recordPath.Full(), e);
    }
}

std::vector<Candidate> FindJournals(FileSystem& system, RandomAccessFile& file, const std::string& path, Intent intent,
                                RunRecords* records, std::vector<std::string>& leftAlone)
{
    std::vector<Candidate> found;
    const FileIdentity identity = file.Identity();
    const Lock access = intent == Intent::Undo ? Lock::Exclusive : Lock::Shared;
    const OwnPath beside = BesideJournalPath(path, identity);
    std::shared_ptr<OwnFolder> besideFolder;
    if (auto journal = OpenRecord(system, records, beside, access, file, leftAlone, besideFolder))
        found.push_back({beside, std::move(journal), false, 0, {}, 0, {}, besideFolder});
    if (std::optional<OwnPath> state = system.UserStateFolder()) {
        // A state folder this user cannot reach holds no record of theirs.
        const OwnPath inState = StateJournalPath(*state, identity);
        try {
            std::shared_ptr<OwnFolder> stateFolder;
            if (auto journal = OpenRecord(system, records, inState, access, file, leftAlone, stateFolder))
                found.push_back({inState, std::move(journal), false, 0, {}, 0, {}, stateFolder});
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::InUse) throw;
        }
    }
    FindInRecord(system, file, RecordIn(RunFolderBeside(path)), intent, records, found, leftAlone);
    if (std::optional<OwnPath> state = system.UserStateFolder()) {
        // A folder the user may not write to keeps its run's record in the
        // state folder, named for the folder.
        if (const std::optional<FileIdentity> folder = FolderIdentityOf(system, path)) {
            try {
                FindInRecord(system, file, RecordIn(StateRunFolder(*state, *folder)), intent, records, found,
                             leftAlone);
            } catch (const FileError& e) {
                if (e.problem() == FileProblem::InUse) throw;
            }
        }
    }
    FindInPool(system, file, path, intent, records, found, leftAlone);
    return found;
}

// Whether the file can be what the recorded run left, cut off anywhere:
// every recorded byte is as it was before the run or as the run wrote it
// (where a reference four bytes after another shares a byte with it,
// either one's). Also rebuilds the file's first bytes as they were before
// the run.
bool MatchesRecords(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<RecordPlace>& records,
                    std::uint64_t size, std::vector<unsigned char>& start)
{
    std::vector<FileChange> atStart;
    const bool matches = journal::WalkWindows(
        file, journal, records, size,
        [&](const FileChange& c, const ReferenceWindow::Neighbours& n, const unsigned char* bytes) {
            if (!bytes || !ReferenceWindow::FoundOrWritten(c.before, n, bytes)) return false;
            if (c.offset < start.size()) atStart.push_back(c);
            return true;
        },
        [](std::uint64_t, const std::vector<unsigned char>&) {});
    if (!matches) return false;
    for (auto c = atStart.rbegin(); c != atStart.rend(); ++c)
        for (std::size_t i = 0; i < ReferenceWindow::kSize; ++i)
            if (c->offset + i < start.size()) start[c->offset + i] = c->before[i];
    return true;
}

// What a header says of whether it was kept for this very file: the same
// number and device, and a birth that is this file's (the same file) or
// not (a file that no longer exists, since two that exist never share a
// number); nothing where either has no birth.
Births Whose(const Header& h, const FileIdentity& identity)
{
    if (h.index != identity.index || h.device != identity.device) return Births::CannotTell;
    return TellApart(h.birth, identity.birth);
}

// The records of a journal that belongs to the file; nothing when its
// header never became whole or was cleared. Throws FileProblem::Foreign
// for a journal of another file.
std::optional<std::vector<RecordPlace>> Check(RandomAccessFile& file, const Candidate& found, const std::string& path)
{
    RandomAccessFile& journal = *found.journal;
    const std::uint64_t journalSize = journal.Size();
    Header h;
    if (!journal::ReadHeader(journal, journalSize, h, found.at)) return std::nullopt;
    const std::uint64_t size = file.Size();
    const FileIdentity identity = file.Identity();
    // The start is checked over as many bytes as the file has, up to the
    // most a header keeps: a header that claims fewer does not match.
    bool belongs = h.index == identity.index && h.size == size &&
                   h.start.size() == std::min<std::uint64_t>(size, journal::kStartBytes);
    std::vector<RecordPlace> records;
    if (belongs) {
        records = found.number != 0 ? found.places : journal::FindRecords(journal, journalSize, h);
        // The start as it was before the run: the file's bytes now, with
        // every recorded change put back.
        std::vector<unsigned char> start(h.start.size());
        file.ReadAt(0, reinterpret_cast<char*>(start.data()), start.size());
        belongs = MatchesRecords(file, journal, records, size, start) && start == h.start;
    }
    if (!belongs) {
        const std::string journalPath = found.path.Full();
        // Known to be this very file: another program rewrote it since.
        // Otherwise it may also be a new file that took a deleted one's
        // number, which only the user can tell.
        // A run's record also tells which of the folder's other files are
        // finished: removed before the same command has finished them, it
        // would have them converted a second time.
        const bool shared = found.number != 0;
        const std::string once = "once the same command has converted the folder's other files, remove " +
                                 journalPath + " and convert this file on its own";
        throw FileError(path, FileOperation::Record,
                        Whose(h, identity) == Births::SameFile
                            ? "An unfinished conversion's record, " + journalPath +
                                  ", does not match this file and was left alone (" +
                                  (shared ? "if the file was replaced on purpose: " + once
                                          : std::string("remove it if the file was replaced on purpose")) +
                                  ")"
                            : "An unfinished conversion's record, " + journalPath +
                                  ", does not match this file and was left alone. It may be the record of a "
                                  "deleted file whose number this file now has: if this file is new since that "
                                  "conversion was stopped, " +
                                  (shared ? once : "delete " + journalPath + " and convert it again") +
                                  "; if not, put back your copy of this file first",
                        FileProblem::Foreign);
    }
    return records;
}

// The record is done with: a journal of its own goes; a reused one is
// cleared at its place, and goes only once its other place holds no
// other file's unfinished record.
void LetGo(FileSystem& system, Candidate& found, const std::string& path)
{
    if (found.record) {
        // Its BEGN is answered; the record itself stays for its run.
        found.record->Gone(found.number);
        found.journal.reset();
        found.record.reset();
        return;
    }
    RandomAccessFile& journal = *found.journal;
    const FileIdentity identity = journal.Identity();
    const std::shared_ptr<OwnFolder> folder = std::move(found.folder);
    if (!found.pooled) {
        journal.Close();
        found.journal.reset();
        folder->Remove(found.path.Name(), identity);
        folder->Sync();
        return;
    }
    const std::uint64_t journalSize = journal.Size();
    journal.WriteAt(found.at, journal::kCleared, sizeof journal::kCleared);
    journal.Flush();
    Header other;
    const bool more =
        journal::ReadHeader(journal, journalSize, other, found.at == 0 ? journal::kSecondStart : 0);
    journal.Close();
    found.journal.reset();
    if (more) return;
    // Cleared and stored, it holds nothing: its removal may fail, or
    // another conversion's look may remove it first.
    try {
        folder->Remove(found.path.Name(), identity);
        folder->Sync();
    } catch (const FileError&) {
        return;
    }
    try {
        // The run that left it is over; its folder goes once nothing is in
        // it (and, on Win32, once no other record of it holds it open).
        const OwnPath pool = ReusedJournalsFolder(path);
        system.OpenOwnFolder(pool.Parent(), nullptr)->RemoveFolder(pool.Name());
    } catch (const FileError&) {
    }
}

// Only one conversion of a file can be unfinished at a time; two records
// cannot both be undone, and which is the later cannot be told.
void RefuseTwo(const std::vector<Candidate>& found, const std::string& path)
{
    if (found.size() > 1)
        throw FileError(path, FileOperation::Record,
                        "Two unfinished conversions' records, " + found[0].path.Full() + " and " +
                            found[1].path.Full() + ", name this file; both were left alone",
                        FileProblem::Foreign);
}

// A record kept for a file that no longer exists (a deleted file whose
// number this one took) can finish nothing, and would otherwise keep this
// file from ever being converted: it is let go of, and named in `removed`.
// A look only passes over it.
void SetAsideGone(FileSystem& system, RandomAccessFile& file, const std::string& path, Intent intent,
                  std::vector<Candidate>& found, std::vector<std::string>& removed)
{
    const FileIdentity identity = file.Identity();
    for (auto c = found.begin(); c != found.end();) {
        const std::string journalPath = c->path.Full();
        try {
            Header h;
            if (!journal::ReadHeader(*c->journal, c->journal->Size(), h, c->at) ||
                Whose(h, identity) != Births::TwoFiles) {
                ++c;
                continue;
            }
            if (intent == Intent::Undo) {
                const bool shared = !c->record && c->journal.use_count() > 1;  // both places of a reused journal
                if (shared) {
                    c->journal->WriteAt(c->at, journal::kCleared, sizeof journal::kCleared);
                    c->journal->Flush();
                } else {
                    LetGo(system, *c, path);
                }
                removed.push_back(journalPath);
            }
        } catch (const FileError& e) {
            throw RecordError(journalPath, e);
        }
        c = found.erase(c);
    }
}

}  // namespace

Recovery UndoInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, bool& restoring,
                            RunRecords* records)
{
    Recovery recovery;
    std::vector<Candidate> found = FindJournals(system, file, path, Intent::Undo, records, recovery.leftAlone);
    SetAsideGone(system, file, path, Intent::Undo, found, recovery.removed);
    if (found.empty()) return recovery;
    RefuseTwo(found, path);
    const std::string journalPath = found[0].path.Full();
    try {
        const std::optional<std::vector<RecordPlace>> records = Check(file, found[0], path);
        if (records && !records->empty()) {
            restoring = true;
            UndoRecords(file, *found[0].journal, *records);
            recovery.finished = true;
        }
        LetGo(system, found[0], path);
    } catch (const FileError& e) {
        if (e.operation() == FileOperation::Record) throw;
        throw RecordError(journalPath, e);
    }
    return recovery;
}

Recovery HasInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path,
                           RunRecords* records)
{
    Recovery recovery;
    std::vector<Candidate> found = FindJournals(system, file, path, Intent::Look, records, recovery.leftAlone);
    SetAsideGone(system, file, path, Intent::Look, found, recovery.removed);
    if (found.empty()) return recovery;
    RefuseTwo(found, path);
    try {
        const std::optional<std::vector<RecordPlace>> records = Check(file, found[0], path);
        recovery.finished = records && !records->empty();
    } catch (const FileError& e) {
        if (e.operation() == FileOperation::Record) throw;
        throw RecordError(found[0].path.Full(), e);
    }
    return recovery;
}

void RemoveAbandonedJournals(FileSystem& system, const std::string& path)
{
    const OwnPath folder = ReusedJournalsFolder(path);
    std::vector<FolderEntry> entries;
    std::unique_ptr<OwnFolder> pool;
    try {
        pool = system.OpenOwnFolder(folder, nullptr);
        entries = pool->List();
    } catch (const FileError&) {
        return;
    }
    for (const FolderEntry& entry : entries)
        if (entry.kind == FolderEntry::Kind::File && IsReusedJournalName(entry.name)) RemoveAbandoned(*pool, entry.name);
}

}  // namespace blevox
