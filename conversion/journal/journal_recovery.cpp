#include "journal_recovery.hpp"

#include "file_error.hpp"
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "write_plan.hpp"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace blevox {
namespace {

using journal::Header;
using journal::RecordPlace;

constexpr std::size_t kWindow = 5;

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
};

enum class Intent { Look, Undo };

// Null when it is not there, or not the program's own (then named in
// `leftAlone`).
std::unique_ptr<RandomAccessFile> OpenRecord(FileSystem& system, const OwnPath& path, Lock access,
                                             RandomAccessFile& file, std::vector<std::string>& leftAlone)
{
    try {
        return system.OpenOwn(path, access, &file);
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
std::unique_ptr<RandomAccessFile> ClaimRecord(FileSystem& system, const OwnPath& path, RandomAccessFile& file)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            return system.OpenOwn(path, Lock::Exclusive, &file);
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
bool RemoveAbandoned(FileSystem& system, const OwnPath& path, RandomAccessFile* file)
{
    try {
        std::unique_ptr<RandomAccessFile> journal = system.OpenOwn(path, Lock::Claim, file);
        Header h;
        const std::uint64_t size = journal->Size();
        if (journal::ReadHeader(*journal, size, h, 0) || journal::ReadHeader(*journal, size, h, journal::kSecondStart) ||
            !journal::CarriesClearedMark(*journal, size))
            return false;
        const FileIdentity identity = journal->Identity();
        try {
            system.RemoveOwn(path, identity);
        } catch (const FileError& e) {
            // Never after letting go of it elsewhere: by then the name may
            // be a new journal's.
            if (e.problem() != FileProblem::InUse) throw;
            journal->Close();
            system.RemoveOwn(path, identity);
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

// The reused journals of the folder beside the file whose header names it,
// except those of `pool`'s own run. They are looked at without a lock, so
// that looks by conversions of other files never make one another's
// journals seem in use; one to undo is then claimed.
void FindInPool(FileSystem& system, RandomAccessFile& file, const std::string& path, Intent intent,
                const JournalPool* pool, std::vector<Candidate>& found, std::vector<std::string>& leftAlone)
{
    const FileIdentity identity = file.Identity();
    const OwnPath folder = ReusedJournalsFolder(path);
    std::vector<FolderEntry> entries;
    try {
        entries = system.ListOwnFolder(folder, &file);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Untrusted) leftAlone.push_back(e.path());
        if (e.problem() == FileProblem::Missing || e.problem() == FileProblem::Untrusted) return;
        throw RecordError(folder.Full(), e);
    }
    bool removed = false;
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FolderEntry::Kind::File && entry.kind != FolderEntry::Kind::Link) continue;
        const OwnPath journalPath = folder.Child(entry.name);
        if (pool && pool->Made(journalPath.Full())) continue;
        std::shared_ptr<RandomAccessFile> look = OpenRecord(system, journalPath, Lock::None, file, leftAlone);
        if (!look) continue;
        bool holdsRecord = false;
        const std::vector<std::uint64_t> ours = PlacesNaming(*look, journalPath.Full(), identity, holdsRecord);
        if (!holdsRecord) {
            look.reset();
            if (intent == Intent::Undo && IsReusedJournalName(entry.name))
                removed = RemoveAbandoned(system, journalPath, &file) || removed;
            continue;
        }
        if (ours.empty()) continue;
        // A dry run reads through the look; an undo writes, and claims it.
        std::shared_ptr<RandomAccessFile> journal = look;
        if (intent == Intent::Undo) {
            look.reset();
            journal = ClaimRecord(system, journalPath, file);
        }
        for (std::uint64_t at : ours) found.push_back({journalPath, journal, true, at});
    }
    // Also one a run that was killed while ending left empty. A run that is
    // working keeps its list in it, so its folder is never empty for long;
    // one just made and removed here is made again.
    if (removed || (entries.empty() && intent == Intent::Undo)) {
        try {
            system.RemoveOwnFolder(folder);  // once nothing else is in it
        } catch (const FileError&) {
        }
    }
}

// Every record that may be of this file: its own journal beside it or in
// the user's state folder, and the reused journals whose header names it.
std::vector<Candidate> FindJournals(FileSystem& system, RandomAccessFile& file, const std::string& path, Intent intent,
                                const JournalPool* pool, std::vector<std::string>& leftAlone)
{
    std::vector<Candidate> found;
    const FileIdentity identity = file.Identity();
    const Lock access = intent == Intent::Undo ? Lock::Exclusive : Lock::Shared;
    const OwnPath beside = BesideJournalPath(path, identity);
    if (auto journal = OpenRecord(system, beside, access, file, leftAlone))
        found.push_back({beside, std::move(journal), false, 0});
    if (std::optional<OwnPath> state = system.UserStateFolder()) {
        // A state folder this user cannot reach holds no record of theirs.
        const OwnPath inState = StateJournalPath(*state, identity);
        try {
            if (auto journal = OpenRecord(system, inState, access, file, leftAlone))
                found.push_back({inState, std::move(journal), false, 0});
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::InUse) throw;
        }
    }
    FindInPool(system, file, path, intent, pool, found, leftAlone);
    return found;
}

// What a change leaves in its window: the variant character moved over
// the byte before the dot, then "BMP".
unsigned char Written(const FileChange& c, std::size_t i)
{
    static const unsigned char rest[] = {'.', 'B', 'M', 'P'};
    return i == 0 ? c.before[2] : rest[i - 1];
}

bool EitherSide(const FileChange* c, std::size_t i, unsigned char v)
{
    return c && (v == c->before[i] || v == Written(*c, i));
}

// A reference four bytes after another shares a byte with it: the first
// one's last is the second one's first.
struct Neighbours {
    const FileChange* left = nullptr;   // the change whose last byte is this one's first
    const FileChange* right = nullptr;  // the change whose first byte is this one's last
};

// How much of the file is read at once: a put back writes a piece right
// after reading it, and another program's write between the two is lost.
constexpr std::size_t kPiece = 65536;

// Goes through the windows of `records` in file order, one record in memory
// at a time (and the changes on either side of it, for the neighbours a
// window has across a record's edge), reading the file's bytes under them
// in merged reads of about kPiece at most, cut only between windows that
// share no byte. `visit(change, neighbours, bytes)` is given each window's
// five bytes as read, or null for a window that reaches past `size`, and
// returns false to stop the walk, which then returns false. `read(begin,
// bytes)` is given each read once its windows were visited.
template <typename Visit, typename Read>
bool WalkWindows(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<RecordPlace>& records,
                 std::uint64_t size, Visit visit, Read read)
{
    std::vector<FileChange> previous, current, next;
    std::vector<FileSpan> windows, spans;
    std::vector<unsigned char> bytes;
    if (!records.empty()) current = journal::ReadRecord(journal, records[0]);
    for (std::size_t r = 0; r < records.size(); ++r) {
        next = r + 1 < records.size() ? journal::ReadRecord(journal, records[r + 1]) : std::vector<FileChange>();
        auto neighbours = [&](std::size_t j) {
            const FileChange& c = current[j];
            Neighbours n;
            n.left = j > 0 ? &current[j - 1] : previous.empty() ? nullptr : &previous.back();
            n.right = j + 1 < current.size() ? &current[j + 1] : next.empty() ? nullptr : &next.front();
            if (n.left && n.left->offset + 4 != c.offset) n.left = nullptr;
            if (n.right && n.right->offset != c.offset + 4) n.right = nullptr;
            return n;
        };
        // A record's offsets never decrease, so the windows past the end
        // are its last ones.
        std::size_t inside = 0;
        windows.clear();
        for (const FileChange& c : current) {
            if (size < kWindow || c.offset > size - kWindow) break;
            windows.push_back({c.offset, c.offset + kWindow});
            ++inside;
        }
        PlanWrites(file, windows, spans);
        std::size_t j = 0;
        for (const FileSpan& span : spans) {
            while (j < inside && current[j].offset < span.end) {
                const std::uint64_t begin = current[j].offset;
                std::uint64_t end = begin + kWindow;
                std::size_t last = j + 1;
                for (; last < inside && current[last].offset < span.end; ++last) {
                    const std::uint64_t o = current[last].offset;
                    if (o >= end && o + kWindow - begin > kPiece) break;
                    end = std::max(end, o + kWindow);
                }
                bytes.resize(static_cast<std::size_t>(end - begin));
                file.ReadAt(begin, reinterpret_cast<char*>(bytes.data()), bytes.size());
                for (; j < last; ++j)
                    if (!visit(current[j], neighbours(j), bytes.data() + (current[j].offset - begin))) return false;
                read(begin, bytes);
            }
        }
        for (; j < current.size(); ++j)
            if (!visit(current[j], neighbours(j), nullptr)) return false;
        previous = std::move(current);
        current = std::move(next);
    }
    return true;
}

// Whether every byte of a window is as the run found it or as it wrote it
// (a byte shared with a neighbour: as either one found it or wrote it).
bool OnEitherSide(const FileChange& c, const Neighbours& n, const unsigned char* bytes)
{
    for (std::size_t i = 0; i < kWindow; ++i) {
        const unsigned char v = bytes[i];
        if (!EitherSide(&c, i, v) && !(i == 0 && EitherSide(n.left, 4, v)) && !(i == 4 && EitherSide(n.right, 0, v)))
            return false;
    }
    return true;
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
    const bool matches = WalkWindows(
        file, journal, records, size,
        [&](const FileChange& c, const Neighbours& n, const unsigned char* bytes) {
            if (!bytes || !OnEitherSide(c, n, bytes)) return false;
            if (c.offset < start.size()) atStart.push_back(c);
            return true;
        },
        [](std::uint64_t, const std::vector<unsigned char>&) {});
    if (!matches) return false;
    for (auto c = atStart.rbegin(); c != atStart.rend(); ++c)
        for (std::size_t i = 0; i < kWindow; ++i)
            if (c->offset + i < start.size()) start[c->offset + i] = c->before[i];
    return true;
}

// Whether a window holds what the run left there: its own bytes, and where
// the next change shares its last byte, the one that change wrote later.
bool AsWritten(const FileChange& c, const Neighbours& n, const unsigned char* bytes)
{
    const unsigned char written[kWindow] = {Written(c, 0), Written(c, 1), Written(c, 2), Written(c, 3),
                                            n.right ? Written(*n.right, 0) : Written(c, 4)};
    return std::memcmp(bytes, written, kWindow) == 0;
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
        records = journal::FindRecords(journal, journalSize, h);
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
        throw FileError(path, FileOperation::Record,
                        Whose(h, identity) == Births::SameFile
                            ? "An unfinished conversion's record, " + journalPath +
                                  ", does not match this file and was left alone (remove it if the file was "
                                  "replaced on purpose)"
                            : "An unfinished conversion's record, " + journalPath +
                                  ", does not match this file and was left alone. It may be the record of a "
                                  "deleted file whose number this file now has: if this file is new since that "
                                  "conversion was stopped, delete " + journalPath +
                                  " and convert it again; if not, put back your copy of this file first",
                        FileProblem::Foreign);
    }
    return records;
}

// Puts one record's bytes back, the later changes first, since a
// reference four bytes after another recorded the first one's result.
void Restore(RandomAccessFile& file, const std::vector<FileChange>& changes)
{
    std::vector<FileSpan> windows, writes;
    for (const FileChange& c : changes) windows.push_back({c.offset, c.offset + kWindow});
    PlanWrites(file, windows, writes);
    std::vector<char> buf;
    auto change = changes.rbegin();
    for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
        buf.resize(static_cast<std::size_t>(w->end - w->begin));
        file.ReadAt(w->begin, buf.data(), buf.size());
        for (; change != changes.rend() && change->offset >= w->begin; ++change)
            std::memcpy(buf.data() + (change->offset - w->begin), change->before, kWindow);
        file.WriteAt(w->begin, buf.data(), buf.size());
    }
}

// The newest record first, so that every byte ends as the run found it.
void Undo(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<RecordPlace>& records)
{
    for (auto r = records.rbegin(); r != records.rend(); ++r) Restore(file, journal::ReadRecord(journal, *r));
    file.Flush();
}

// The record is done with: a journal of its own goes; a reused one is
// cleared at its place, and goes only once its other place holds no
// other file's unfinished record.
void LetGo(FileSystem& system, Candidate& found, const std::string& path)
{
    RandomAccessFile& journal = *found.journal;
    const FileIdentity identity = journal.Identity();
    if (!found.pooled) {
        journal.Close();
        found.journal.reset();
        system.RemoveOwn(found.path, identity);
        system.SyncFolderOf(found.path.Full());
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
        system.RemoveOwn(found.path, identity);
        system.SyncFolderOf(found.path.Full());
        // The run that left it is over; its folder goes once nothing is in it.
        system.RemoveOwnFolder(ReusedJournalsFolder(path));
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
                const bool shared = c->journal.use_count() > 1;  // both places of a reused journal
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
                            const JournalPool* pool)
{
    Recovery recovery;
    std::vector<Candidate> found = FindJournals(system, file, path, Intent::Undo, pool, recovery.leftAlone);
    SetAsideGone(system, file, path, Intent::Undo, found, recovery.removed);
    if (found.empty()) return recovery;
    RefuseTwo(found, path);
    const std::string journalPath = found[0].path.Full();
    try {
        const std::optional<std::vector<RecordPlace>> records = Check(file, found[0], path);
        if (records && !records->empty()) {
            restoring = true;
            Undo(file, *found[0].journal, *records);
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
                           const JournalPool* pool)
{
    Recovery recovery;
    std::vector<Candidate> found = FindJournals(system, file, path, Intent::Look, pool, recovery.leftAlone);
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

void RemoveAbandonedJournals(FileSystem& system, const std::string& path, const JournalPool* pool)
{
    const OwnPath folder = ReusedJournalsFolder(path);
    std::vector<FolderEntry> entries;
    try {
        entries = system.ListOwnFolder(folder, nullptr);
    } catch (const FileError&) {
        return;
    }
    for (const FolderEntry& entry : entries) {
        const OwnPath journalPath = folder.Child(entry.name);
        if (entry.kind == FolderEntry::Kind::File && IsReusedJournalName(entry.name) &&
            !(pool && pool->Made(journalPath.Full())))
            RemoveAbandoned(system, journalPath, nullptr);
    }
}

bool HoldsRecordedChanges(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records, std::uint64_t size)
{
    if (file.Size() != size) return false;
    return WalkWindows(
        file, journal, records, size,
        [](const FileChange& c, const Neighbours& n, const unsigned char* bytes) {
            return bytes && AsWritten(c, n, bytes);
        },
        [](std::uint64_t, const std::vector<unsigned char>&) {});
}

void UndoRecords(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<journal::RecordPlace>& records)
{
    Undo(file, journal, records);
}

bool PutBackRecordedBytes(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records)
{
    // A window goes back when none of its bytes is another program's: each
    // is as the run found it or wrote it, so a window the run had only
    // begun to write when it stopped goes back too. Which ones is told from
    // the bytes as read, before any of them is put back: two that share a
    // byte both look at it.
    // A shared byte was first the left one's, so its byte before the run
    // is that one's, whether or not that one goes back.
    struct Ours {
        const FileChange* change;
        unsigned char first;  // its first byte before the run
    };
    std::vector<Ours> ours;
    bool wrote = false;
    WalkWindows(
        file, journal, records, file.Size(),
        [&](const FileChange& c, const Neighbours& n, const unsigned char* bytes) {
            const unsigned char first = n.left ? n.left->before[4] : c.before[0];
            // One that holds its old bytes already is not written again.
            if (bytes && OnEitherSide(c, n, bytes) &&
                (bytes[0] != first || std::memcmp(bytes + 1, c.before + 1, kWindow - 1) != 0))
                ours.push_back({&c, first});
            return true;
        },
        [&](std::uint64_t begin, std::vector<unsigned char>& bytes) {
            if (ours.empty()) return;
            for (const Ours& o : ours) {
                unsigned char* at = bytes.data() + (o.change->offset - begin);
                std::memcpy(at, o.change->before, kWindow);
                at[0] = o.first;
            }
            // One write from the first window to the last, the bytes between
            // them as just read, as every write of the run goes: a write of
            // their own for each window (a system call per reference) would
            // stretch the moment after the read to many milliseconds, and
            // another program's writes into it would be undone. The reads
            // were planned around the file's holes, but another program may
            // have made one since: then only the windows themselves, each
            // run of touching ones in one write, so its zeros take no space.
            const std::uint64_t from = ours.front().change->offset;
            const std::uint64_t to = ours.back().change->offset + kWindow;
            const auto write = [&](std::uint64_t a, std::uint64_t b) {
                file.WriteAt(a, reinterpret_cast<const char*>(bytes.data() + (a - begin)),
                             static_cast<std::size_t>(b - a));
            };
            if (file.StoredUntil(from) >= to) {
                write(from, to);
            } else {
                for (std::size_t i = 0; i < ours.size();) {
                    const std::uint64_t a = ours[i].change->offset;
                    std::uint64_t b = a + kWindow;
                    for (++i; i < ours.size() && ours[i].change->offset <= b; ++i) b = ours[i].change->offset + kWindow;
                    write(a, b);
                }
            }
            ours.clear();
            wrote = true;
        });
    return wrote;
}

}  // namespace blevox
