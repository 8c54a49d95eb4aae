#include "journal.hpp"

#include "crc32.hpp"
#include "journal_pool.hpp"
#include "write_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace blevox {
namespace {

// Layout, all numbers little-endian:
//   header  "BLEVOXJ2", u64 tag, u64 file index, u64 size, u32 n, n start
//           bytes, u32 CRC
//   record  "REC2", u32 body length, u32 count, u64 first offset, body, u32
//           CRC (of the tag, then the record)
//   body    per change: its offset's distance from the one before (the
//           first: from the first offset) in 7-bit groups, low first, then
//           the four bytes it replaced (the dot between them never changes)
// A record is made durable before any of its changes is written, so only
// the last record can be torn by a crash, and its changes never reached
// the file: reading stops at the first record that does not check out.
// Dense data holds a reference every few bytes, so the record of a change
// is kept to about five bytes. A reused journal still holds, past the end
// of its newest record, whole records of earlier files; the tag, new for
// every conversion, is what makes them fail their CRC.
//
// Journals written before the tag ("BLEVOXJ1", without it, the records'
// CRC of the record alone) are still read and undone.
constexpr char kHeaderMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '2'};
constexpr char kUntaggedMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '1'};
constexpr char kRecordMagic[4] = {'R', 'E', 'C', '2'};
constexpr std::size_t kStartBytes = 64;
constexpr std::size_t kFixedHeader = 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kUntaggedFixedHeader = 8 + 8 + 8 + 4;
// A reused journal takes turns between two places for its record, so that
// a new record is not written over the last one before that one's clearing
// is on storage: a crash then could leave the last file's header whole and
// some of its records gone, and undoing only the rest would convert the
// file twice where they were. The new record's first sync stores the last
// one's clearing with it.
constexpr std::uint64_t kSecondStart = 2048;
constexpr std::size_t kRecordHead = 4 + 4 + 4 + 8;
constexpr std::size_t kWindow = 5;
constexpr std::size_t kDot = 1;  // the window's byte that a rewrite leaves alone

void Put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void Put64(std::vector<unsigned char>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint64_t Get(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void PutCrc(std::vector<unsigned char>& out, std::size_t from, std::uint32_t seed = 0)
{
    Put32(out, Crc32(out.data() + from, out.size() - from, seed));
}

bool CrcHolds(const std::vector<unsigned char>& bytes, std::uint32_t seed = 0)
{
    std::size_t n = bytes.size() - 4;
    return Crc32(bytes.data(), n, seed) == static_cast<std::uint32_t>(Get(bytes.data() + n, 4));
}

// Where a tag starts every record's CRC.
std::uint32_t SeedOf(std::uint64_t tag)
{
    std::vector<unsigned char> bytes;
    Put64(bytes, tag);
    return Crc32(bytes.data(), bytes.size());
}

// A journal failure is told as what it is, not as a failure of the model.
FileError RecordError(const std::string& journalPath, const FileError& e)
{
    return FileError(journalPath, FileOperation::Record, e.reason(), e.problem());
}

struct Header {
    std::uint64_t at = 0;  // where in the journal it starts
    std::uint64_t index = 0, size = 0;
    std::vector<unsigned char> start;
    std::size_t length = 0;  // bytes of the journal it takes
    std::uint32_t seed = 0;  // the records' CRC starts here
};

// False when the header never became whole (then no change was written),
// or was cleared once its run was done.
bool ReadHeader(RandomAccessFile& journal, std::uint64_t journalSize, Header& h, std::uint64_t at = 0)
{
    if (journalSize < at) return false;
    // One read of as much as the longest header takes.
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(journalSize - at, kFixedHeader + kStartBytes + 4)));
    if (bytes.size() < 8) return false;
    journal.ReadAt(at, reinterpret_cast<char*>(bytes.data()), bytes.size());
    const bool tagged = std::memcmp(bytes.data(), kHeaderMagic, 8) == 0;
    if (!tagged && std::memcmp(bytes.data(), kUntaggedMagic, 8) != 0) return false;
    const std::size_t fixed = tagged ? kFixedHeader : kUntaggedFixedHeader;
    if (bytes.size() < fixed + 4) return false;
    const std::size_t fields = tagged ? 16 : 8;
    const std::uint64_t n = Get(bytes.data() + fields + 16, 4);
    if (n > kStartBytes || bytes.size() < fixed + n + 4) return false;
    bytes.resize(static_cast<std::size_t>(fixed + n + 4));
    if (!CrcHolds(bytes)) return false;
    h.at = at;
    h.index = Get(bytes.data() + fields, 8);
    h.size = Get(bytes.data() + fields + 8, 8);
    h.start.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fixed),
                   bytes.begin() + static_cast<std::ptrdiff_t>(fixed + n));
    h.length = bytes.size();
    h.seed = tagged ? SeedOf(Get(bytes.data() + 8, 8)) : 0;
    return true;
}

struct RecordPlace {
    std::uint64_t at;
    std::uint32_t length;  // of the body
    std::uint32_t count;
    std::uint64_t first;
};

void Encode(const std::vector<FileChange>& changes, std::uint32_t seed, std::vector<unsigned char>& record)
{
    record.assign(kRecordMagic, kRecordMagic + 4);
    Put32(record, 0);  // the body's length, filled in below
    Put32(record, static_cast<std::uint32_t>(changes.size()));
    Put64(record, changes.front().offset);
    std::uint64_t previous = changes.front().offset;
    for (const FileChange& c : changes) {
        for (std::uint64_t d = c.offset - previous;; d >>= 7) {
            record.push_back(static_cast<unsigned char>((d & 0x7F) | (d > 0x7F ? 0x80 : 0)));
            if (d <= 0x7F) break;
        }
        previous = c.offset;
        for (std::size_t i = 0; i < kWindow; ++i)
            if (i != kDot) record.push_back(c.before[i]);
    }
    std::uint32_t body = static_cast<std::uint32_t>(record.size() - kRecordHead);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<unsigned char>(body >> (8 * i));
    PutCrc(record, 0, seed);
}

// False for a body that does not decode into exactly its changes.
bool Decode(const unsigned char* body, const RecordPlace& place, std::vector<FileChange>& changes)
{
    changes.clear();
    const unsigned char* p = body;
    const unsigned char* end = body + place.length;
    std::uint64_t offset = place.first;
    for (std::uint32_t n = 0; n < place.count; ++n) {
        std::uint64_t d = 0;
        for (int shift = 0;; shift += 7) {
            if (p == end || shift > 63) return false;
            unsigned char b = *p++;
            d |= std::uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) break;
        }
        if (end - p < 4) return false;
        offset += d;
        FileChange c{offset, {p[0], '.', p[1], p[2], p[3]}};
        p += 4;
        changes.push_back(c);
    }
    return p == end;
}

// Every whole record, in the order written.
std::vector<RecordPlace> FindRecords(RandomAccessFile& journal, std::uint64_t journalSize, const Header& h)
{
    std::vector<RecordPlace> places;
    std::vector<unsigned char> bytes;
    std::vector<FileChange> changes;
    for (std::uint64_t at = h.at + h.length; journalSize - at >= kRecordHead + 4;) {
        bytes.resize(kRecordHead);
        journal.ReadAt(at, reinterpret_cast<char*>(bytes.data()), kRecordHead);
        if (std::memcmp(bytes.data(), kRecordMagic, 4) != 0) break;
        RecordPlace place{at, static_cast<std::uint32_t>(Get(bytes.data() + 4, 4)),
                          static_cast<std::uint32_t>(Get(bytes.data() + 8, 4)), Get(bytes.data() + 12, 8)};
        if (place.count == 0 || place.length > journalSize - at - kRecordHead - 4) break;
        bytes.resize(kRecordHead + place.length + 4);
        journal.ReadAt(at + kRecordHead, reinterpret_cast<char*>(bytes.data() + kRecordHead), place.length + 4);
        if (!CrcHolds(bytes, h.seed) || !Decode(bytes.data() + kRecordHead, place, changes)) break;
        places.push_back(place);
        at += bytes.size();
    }
    return places;
}

std::vector<FileChange> ReadRecord(RandomAccessFile& journal, const RecordPlace& place)
{
    std::vector<unsigned char> body(place.length);
    journal.ReadAt(place.at + kRecordHead, reinterpret_cast<char*>(body.data()), body.size());
    std::vector<FileChange> changes;
    Decode(body.data(), place, changes);  // it decoded when it was found
    return changes;
}

// What a change leaves in its window: the variant character moved over
// the byte before the dot, then "BMP".
unsigned char After(const FileChange& c, std::size_t i)
{
    static const unsigned char rest[] = {'.', 'B', 'M', 'P'};
    return i == 0 ? c.before[2] : rest[i - 1];
}

bool Holds(const FileChange* c, std::size_t i, unsigned char v) { return c && (v == c->before[i] || v == After(*c, i)); }

// Whether the file can be what the recorded run left, cut off anywhere:
// every recorded byte is as it was before the run or as the run wrote it
// (where a reference four bytes after another shares a byte with it,
// either one's). A journal that came back after a power cut, or the
// record of a file since replaced by another of the same size and start,
// is refused here rather than undone over bytes it never wrote. Also
// rebuilds the file's first bytes as they were before the run.
bool MatchesRecords(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<RecordPlace>& records,
                    std::uint64_t size, std::vector<unsigned char>& start)
{
    std::vector<FileChange> previous, current, next;
    std::vector<FileChange> atStart;
    std::vector<FileSpan> windows, reads;
    std::vector<unsigned char> bytes;
    if (!records.empty()) current = ReadRecord(journal, records[0]);
    for (std::size_t r = 0; r < records.size(); ++r) {
        next = r + 1 < records.size() ? ReadRecord(journal, records[r + 1]) : std::vector<FileChange>();
        windows.clear();
        for (const FileChange& c : current) {
            if (size < kWindow || c.offset > size - kWindow) return false;
            windows.push_back({c.offset, c.offset + kWindow});
            if (c.offset < start.size()) atStart.push_back(c);
        }
        PlanWrites(file, windows, reads);
        std::size_t j = 0;
        for (const FileSpan& span : reads) {
            bytes.resize(static_cast<std::size_t>(span.end - span.begin));
            file.ReadAt(span.begin, reinterpret_cast<char*>(bytes.data()), bytes.size());
            for (; j < current.size() && current[j].offset < span.end; ++j) {
                const FileChange& c = current[j];
                const FileChange* left = j > 0 ? &current[j - 1] : previous.empty() ? nullptr : &previous.back();
                const FileChange* right = j + 1 < current.size() ? &current[j + 1] : next.empty() ? nullptr : &next.front();
                if (left && left->offset + 4 != c.offset) left = nullptr;
                if (right && right->offset != c.offset + 4) right = nullptr;
                for (std::size_t i = 0; i < kWindow; ++i) {
                    unsigned char v = bytes[static_cast<std::size_t>(c.offset - span.begin) + i];
                    if (!Holds(&c, i, v) && !(i == 0 && Holds(left, 4, v)) && !(i == 4 && Holds(right, 0, v)))
                        return false;
                }
            }
        }
        previous = std::move(current);
        current = std::move(next);
    }
    for (auto c = atStart.rbegin(); c != atStart.rend(); ++c)
        for (std::size_t i = 0; i < kWindow; ++i)
            if (c->offset + i < start.size()) start[c->offset + i] = c->before[i];
    return true;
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

}  // namespace

Journal::Journal(FileSystem& system, RandomAccessFile& file, std::string path, JournalPool* pool)
    : system_(system), file_(file), path_(std::move(path)), pool_(pool), tag_(NewRunTag())
{
}

Journal::~Journal() = default;

void Journal::Create(const std::vector<unsigned char>& start)
{
    if (pool_) {
        // Already durable, name and all; the record is written over
        // whatever an earlier file left in it.
        slot_ = pool_->Take(path_);
        journalPath_ = slot_->path;
        out_ = slot_->file.get();
        start_ = slot_->lastStart == 0 && slot_->lastEnd > 0 ? kSecondStart : 0;
        const std::uint64_t end = start_ + start.size();
        // A first record too big to fit beside the last one waits for that
        // one's clearing to be stored.
        if (!slot_->clearingStored && start_ < slot_->lastEnd && slot_->lastStart < end) out_->Flush();
        end_ = end;
        out_->WriteAt(start_, reinterpret_cast<const char*>(start.data()), start.size());
        out_->Flush();
        return;
    }
    // The header goes out with the first record: one sync, not two.
    journal_ = system_.CreateNew(journalPath_);
    out_ = journal_.get();
    out_->WriteAt(0, reinterpret_cast<const char*>(start.data()), start.size());
    out_->Flush();
    // The record only counts once its name survives a power cut as well.
    system_.SyncFolderOf(journalPath_);
    end_ = start.size();
}

void Journal::BeforeWrite(const std::vector<FileChange>& changes)
{
    if (changes.empty()) return;
    std::vector<unsigned char> record;
    Encode(changes, SeedOf(tag_), record);
    if (!tried_) {
        tried_ = true;
        // What identifies the file is read first: a failure here is the
        // model's, not the journal's.
        const std::uint64_t size = file_.Size();
        const FileIdentity identity = file_.Identity();
        journalPath_ = JournalPathFor(path_, identity);
        std::vector<unsigned char> header(kHeaderMagic, kHeaderMagic + 8);
        Put64(header, tag_);
        Put64(header, identity.index);
        Put64(header, size);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kStartBytes));
        Put32(header, static_cast<std::uint32_t>(n));
        header.resize(header.size() + n);
        file_.ReadAt(0, reinterpret_cast<char*>(header.data() + kFixedHeader), n);
        PutCrc(header, 0);
        header.insert(header.end(), record.begin(), record.end());
        try {
            Create(header);
            kept_ = true;
            return;
        } catch (const FileError& e) {
            const bool created = journal_ != nullptr;
            journal_.reset();
            // The run goes on without a record, so a reused journal must not
            // keep one that the write may have left: a later conversion would
            // undo only what it lists, and convert the rest a second time.
            // Given back only once cleared; otherwise kept aside.
            if (slot_) {
                try {
                    Clear(true);
                } catch (const FileError&) {
                    // Then at least without a name, so no later look finds it.
                    try {
                        system_.Remove(slot_->path);
                    } catch (const FileError&) {
                    }
                    slot_.reset();
                }
            }
            out_ = nullptr;
            // Nothing of this run is written yet; only one conversion may
            // keep a record, so a journal that appeared since the run began
            // belongs to another one.
            if (!pool_ && e.problem() == FileProblem::AlreadyExists)
                throw FileError(path_, FileOperation::Open, "Another conversion of this file is running",
                                FileProblem::InUse);
            if (created) {
                try {
                    system_.Remove(journalPath_);
                } catch (const FileError&) {
                }
            }
            problem_ = RecordError(e.path(), e);
        }
    }
    if (!out_) return;  // the run goes on without a record; the notice will say so
    try {
        out_->WriteAt(end_, reinterpret_cast<const char*>(record.data()), record.size());
        out_->Flush();
    } catch (const FileError& e) {
        throw RecordError(journalPath_, e);
    }
    end_ += record.size();
}

void Journal::Clear(bool sync)
{
    // Overwriting the magic is enough: without a header no record is read.
    static const char nothing[8] = {};
    out_->WriteAt(start_, nothing, sizeof nothing);
    if (sync) out_->Flush();
    out_ = nullptr;
    slot_->lastStart = start_;
    slot_->lastEnd = end_;
    slot_->clearingStored = sync;
    pool_->Give(std::move(slot_));
}

void Journal::Finish()
{
    if (!out_) return;
    try {
        if (slot_) {
            // Listed as finished first: a clearing that reached storage
            // with no entry would let the next run convert it again.
            pool_->Finished(path_, file_);
            Clear(false);
        } else {
            journal_->Close();
            journal_.reset();
            out_ = nullptr;
            system_.Remove(journalPath_);
        }
    } catch (const FileError& e) {
        // The record is still there, so a second run undoes this finished
        // one and converts again: the same bytes. A reused journal is not
        // given back then.
        slot_.reset();
        out_ = nullptr;
        throw RecordError(journalPath_, e);
    }
    kept_ = false;
    // Neither the removal nor the clearing is synced: a record that comes
    // back after a power cut matches the finished file byte for byte, and
    // undoing it and converting again gives the same bytes; one over bytes
    // it did not write is refused. A sync here would cost each small file a
    // fifth of its time.
}

void Journal::Discard()
{
    if (!kept_) return;
    kept_ = false;
    try {
        if (slot_) {
            Clear(true);
        } else {
            journal_.reset();
            out_ = nullptr;
            system_.Remove(journalPath_);
            system_.SyncFolderOf(journalPath_);
        }
    } catch (const FileError&) {
        slot_.reset();
        out_ = nullptr;
    }
}

namespace {

struct Found {
    std::string path;
    std::shared_ptr<RandomAccessFile> journal;
    bool pooled;  // one of the reused journals, found by its header
    std::uint64_t at;
};

// Null when it is not there.
std::unique_ptr<RandomAccessFile> OpenJournal(FileSystem& system, const std::string& path, Access access)
{
    try {
        return system.OpenExisting(path, access);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Missing) return nullptr;
        throw RecordError(path, e);
    }
}

// A reused journal whose header names the file, for undoing it. No running
// conversion can be writing it (it would hold the file's lock, which this
// one holds), so one that is in use is held for a moment by another
// conversion's undo or removal of the journal's other record: it is waited
// for, never passed over.
std::unique_ptr<RandomAccessFile> ClaimRecord(FileSystem& system, const std::string& path)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            return system.OpenExisting(path, Access::ReadWrite);
        } catch (const FileError& e) {
            if (e.problem() != FileProblem::InUse || std::chrono::steady_clock::now() > giveUp)
                throw RecordError(path, e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A reused journal that holds no record and that no run holds open was
// left by a run that was stopped before it could remove it; every later
// look through the folder would read it again. It is claimed, so a journal
// a running conversion holds is never taken, and removed while still
// claimed: a journal being made is only used once its maker holds the lock
// and has checked that the name is still its file's. (Win32 does not
// remove a file this handle has open without sharing removal; there a
// journal is locked from the moment it is made, so it goes once closed.)
bool RemoveAbandoned(FileSystem& system, const std::string& path)
{
    try {
        std::unique_ptr<RandomAccessFile> journal = system.OpenExisting(path, Access::Claim);
        Header h;
        const std::uint64_t size = journal->Size();
        if (ReadHeader(*journal, size, h, 0) || ReadHeader(*journal, size, h, kSecondStart)) return false;
        try {
            system.Remove(path);
        } catch (const FileError& e) {
            // Never after letting go of it elsewhere: by then the name may
            // be a new journal's.
            if (e.problem() != FileProblem::InUse) throw;
            journal->Close();
            system.Remove(path);
        }
        return true;
    } catch (const FileError&) {
        return false;  // in use, or left for the next look: it holds nothing
    }
}

// Every record that may be of this file: its own journal, and the reused
// journals whose header names it, except those of `pool`'s own run. The
// reused ones are looked at without a lock, so that looks by conversions
// of other files never make one another's journals seem in use.
std::vector<Found> FindJournals(FileSystem& system, RandomAccessFile& file, const std::string& path, bool undo,
                                const JournalPool* pool)
{
    std::vector<Found> found;
    const FileIdentity identity = file.Identity();
    const std::string own = JournalPathFor(path, identity);
    if (auto journal = OpenJournal(system, own, undo ? Access::ReadWrite : Access::ReadOnly))
        found.push_back({own, std::move(journal), false, 0});

    const std::string folder = JournalFolderFor(path);
    std::vector<FolderEntry> entries;
    try {
        entries = system.ListFolder(folder);
    } catch (const FileError& e) {
        if (e.problem() != FileProblem::Missing) throw RecordError(folder, e);
    }
    bool removed = false;
    for (const FolderEntry& entry : entries) {
        if (entry.kind != FolderEntry::Kind::File) continue;
        const std::string journalPath = JournalInFolder(folder, entry.name);
        if (pool && pool->Made(journalPath)) continue;
        std::shared_ptr<RandomAccessFile> look = OpenJournal(system, journalPath, Access::Look);
        if (!look) continue;
        bool holdsRecord = false;
        std::vector<std::uint64_t> ours;
        std::uint64_t size = 0;
        try {
            size = look->Size();
        } catch (const FileError& e) {
            throw RecordError(journalPath, e);
        }
        for (std::uint64_t at : {std::uint64_t{0}, kSecondStart}) {
            Header h;
            try {
                if (!ReadHeader(*look, size, h, at)) continue;
            } catch (const FileError& e) {
                throw RecordError(journalPath, e);
            }
            holdsRecord = true;
            if (h.index == identity.index) ours.push_back(at);
        }
        if (!holdsRecord) {
            look.reset();
            if (undo) removed = RemoveAbandoned(system, journalPath) || removed;
            continue;
        }
        if (ours.empty()) continue;
        // A dry run reads through the look; an undo writes, and claims it.
        std::shared_ptr<RandomAccessFile> journal = look;
        if (undo) {
            look.reset();
            journal = ClaimRecord(system, journalPath);
        }
        for (std::uint64_t at : ours) found.push_back({journalPath, journal, true, at});
    }
    if (removed) {
        try {
            system.RemoveFolder(folder);  // once nothing else is in it
        } catch (const FileError&) {
        }
    }
    return found;
}

// Finds the file's journal and checks that it belongs to the file; with
// `undo`, then puts the recorded bytes back and removes it.
bool Interrupted(FileSystem& system, RandomAccessFile& file, const std::string& path, bool undo, bool& restoring,
                 const JournalPool* pool)
{
    std::vector<Found> found = FindJournals(system, file, path, undo, pool);
    if (found.empty()) return false;
    // Only one conversion of a file can be unfinished at a time; two
    // records cannot both be undone, and which is the later cannot be told.
    if (found.size() > 1)
        throw FileError(path, FileOperation::Record,
                        "Two unfinished conversions' records, " + found[0].path + " and " + found[1].path +
                            ", name this file; both were left alone",
                        FileProblem::Foreign);
    const std::string& journalPath = found[0].path;
    std::shared_ptr<RandomAccessFile>& journal = found[0].journal;

    try {
        const std::uint64_t journalSize = journal->Size();
        Header h;
        if (ReadHeader(*journal, journalSize, h, found[0].at)) {
            const std::uint64_t size = file.Size();
            bool belongs = h.index == file.Identity().index && h.size == size;
            std::vector<RecordPlace> records;
            if (belongs) {
                records = FindRecords(*journal, journalSize, h);
                // The start as it was before the run: the file's bytes now,
                // with every recorded change put back.
                std::vector<unsigned char> start(h.start.size());
                file.ReadAt(0, reinterpret_cast<char*>(start.data()), start.size());
                belongs = MatchesRecords(file, *journal, records, size, start) && start == h.start;
            }
            if (!belongs)
                throw FileError(path, FileOperation::Record,
                                "An unfinished conversion's record, " + journalPath +
                                    ", does not match this file and was left alone (remove it if the file was "
                                    "replaced on purpose)",
                                FileProblem::Foreign);
            if (!undo) return true;
            restoring = true;
            for (auto r = records.rbegin(); r != records.rend(); ++r) Restore(file, ReadRecord(*journal, *r));
            file.Flush();
        }
        if (!undo) return true;
        if (found[0].pooled) {
            // The other place may hold another file's unfinished record: this
            // one is cleared, and the journal goes only once neither does.
            static const char nothing[8] = {};
            journal->WriteAt(found[0].at, nothing, sizeof nothing);
            journal->Flush();
            Header other;
            const bool more = ReadHeader(*journal, journalSize, other, found[0].at == 0 ? kSecondStart : 0);
            journal->Close();
            journal.reset();
            if (more) return true;
            // Cleared and stored, it holds nothing: its removal may fail, or
            // another conversion's look may remove it first.
            try {
                system.Remove(journalPath);
            } catch (const FileError&) {
                return true;
            }
        } else {
            // A header that never became whole means no change was ever written.
            journal->Close();
            journal.reset();
        }
        if (!found[0].pooled) system.Remove(journalPath);
        system.SyncFolderOf(journalPath);
    } catch (const FileError& e) {
        if (e.operation() == FileOperation::Record) throw;
        throw RecordError(journalPath, e);
    }
    if (found[0].pooled) {
        // The run that left it is over; its folder goes once nothing is in it.
        try {
            system.RemoveFolder(JournalFolderFor(path));
        } catch (const FileError&) {
        }
    }
    return true;
}

}  // namespace

bool UndoInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, bool& restoring,
                        const JournalPool* pool)
{
    return Interrupted(system, file, path, true, restoring, pool);
}

bool HasInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, const JournalPool* pool)
{
    bool restoring = false;
    return Interrupted(system, file, path, false, restoring, pool);
}

void RemoveAbandonedJournals(FileSystem& system, const std::string& path, const JournalPool* pool)
{
    const std::string folder = JournalFolderFor(path);
    std::vector<FolderEntry> entries;
    try {
        entries = system.ListFolder(folder);
    } catch (const FileError&) {
        return;
    }
    for (const FolderEntry& entry : entries) {
        const std::string journalPath = JournalInFolder(folder, entry.name);
        if (entry.kind == FolderEntry::Kind::File && !(pool && pool->Made(journalPath)))
            RemoveAbandoned(system, journalPath);
    }
}

}  // namespace blevox
