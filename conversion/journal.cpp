#include "journal.hpp"

#include "crc32.hpp"
#include "write_plan.hpp"

#include <algorithm>
#include <cstring>

namespace blevox {
namespace {

// Layout, all numbers little-endian:
//   header  "BLEVOXJ1", u64 file index, u64 size, u32 n, n start bytes, u32 CRC
//   record  "REC2", u32 body length, u32 count, u64 first offset, body, u32 CRC
//   body    per change: its offset's distance from the one before (the
//           first: from the first offset) in 7-bit groups, low first, then
//           the four bytes it replaced (the dot between them never changes)
// A record is made durable before any of its changes is written, so only
// the last record can be torn by a crash, and its changes never reached
// the file: reading stops at the first record that does not check out.
// Dense data holds a reference every few bytes, so the record of a change
// is kept to about five bytes.
constexpr char kHeaderMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '1'};
constexpr char kRecordMagic[4] = {'R', 'E', 'C', '2'};
constexpr std::size_t kStartBytes = 64;
constexpr std::size_t kFixedHeader = 8 + 8 + 8 + 4;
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

void PutCrc(std::vector<unsigned char>& out, std::size_t from)
{
    Put32(out, Crc32(out.data() + from, out.size() - from));
}

bool CrcHolds(const std::vector<unsigned char>& bytes)
{
    std::size_t n = bytes.size() - 4;
    return Crc32(bytes.data(), n) == static_cast<std::uint32_t>(Get(bytes.data() + n, 4));
}

std::string Folder(const std::string& path, std::string& name)
{
#ifdef _WIN32
    auto slash = path.find_last_of("/\\");
#else
    auto slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) {
        name = path;
        return "";
    }
    name = path.substr(slash + 1);
    return path.substr(0, slash + 1);
}

// A journal failure is told as what it is, not as a failure of the model.
FileError RecordError(const std::string& journalPath, const FileError& e)
{
    return FileError(journalPath, FileOperation::Record, e.reason(), e.problem());
}

struct Header {
    std::uint64_t index = 0, size = 0;
    std::vector<unsigned char> start;
    std::size_t length = 0;  // bytes of the journal it takes
};

// False when the header never became whole: then no change was written.
bool ReadHeader(RandomAccessFile& journal, std::uint64_t journalSize, Header& h)
{
    if (journalSize < kFixedHeader + 4) return false;
    std::vector<unsigned char> bytes(kFixedHeader);
    journal.ReadAt(0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (std::memcmp(bytes.data(), kHeaderMagic, 8) != 0) return false;
    std::uint64_t n = Get(bytes.data() + 24, 4);
    if (n > kStartBytes || journalSize < kFixedHeader + n + 4) return false;
    bytes.resize(kFixedHeader + n + 4);
    journal.ReadAt(kFixedHeader, reinterpret_cast<char*>(bytes.data() + kFixedHeader), n + 4);
    if (!CrcHolds(bytes)) return false;
    h.index = Get(bytes.data() + 8, 8);
    h.size = Get(bytes.data() + 16, 8);
    h.start.assign(bytes.begin() + kFixedHeader, bytes.begin() + kFixedHeader + static_cast<std::ptrdiff_t>(n));
    h.length = bytes.size();
    return true;
}

struct RecordPlace {
    std::uint64_t at;
    std::uint32_t length;  // of the body
    std::uint32_t count;
    std::uint64_t first;
};

void Encode(const std::vector<FileChange>& changes, std::vector<unsigned char>& record)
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
    PutCrc(record, 0);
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
    for (std::uint64_t at = h.length; journalSize - at >= kRecordHead + 4;) {
        bytes.resize(kRecordHead);
        journal.ReadAt(at, reinterpret_cast<char*>(bytes.data()), kRecordHead);
        if (std::memcmp(bytes.data(), kRecordMagic, 4) != 0) break;
        RecordPlace place{at, static_cast<std::uint32_t>(Get(bytes.data() + 4, 4)),
                          static_cast<std::uint32_t>(Get(bytes.data() + 8, 4)), Get(bytes.data() + 12, 8)};
        if (place.count == 0 || place.length > journalSize - at - kRecordHead - 4) break;
        bytes.resize(kRecordHead + place.length + 4);
        journal.ReadAt(at + kRecordHead, reinterpret_cast<char*>(bytes.data() + kRecordHead), place.length + 4);
        if (!CrcHolds(bytes) || !Decode(bytes.data() + kRecordHead, place, changes)) break;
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

std::string JournalPathFor(const std::string& path, const FileIdentity& file)
{
    std::string name;
    std::string folder = Folder(path, name);
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15, n = 0; i >= 0; --i, ++n) hex[i] = digits[(file.index >> (4 * n)) & 0xF];
    return folder + ".blevox-journal-" + hex;
}

Journal::Journal(FileSystem& system, RandomAccessFile& file, std::string path)
    : system_(system), file_(file), path_(std::move(path))
{
}

Journal::~Journal() = default;

void Journal::Create(const std::vector<unsigned char>& start)
{
    // The header goes out with the first record: one sync, not two.
    journal_ = system_.CreateNew(journalPath_);
    journal_->WriteAt(0, reinterpret_cast<const char*>(start.data()), start.size());
    journal_->Flush();
    // The record only counts once its name survives a power cut as well.
    system_.SyncFolderOf(journalPath_);
    end_ = start.size();
}

void Journal::BeforeWrite(const std::vector<FileChange>& changes)
{
    if (changes.empty()) return;
    std::vector<unsigned char> record;
    Encode(changes, record);
    if (!tried_) {
        tried_ = true;
        // What identifies the file is read first: a failure here is the
        // model's, not the journal's.
        const std::uint64_t size = file_.Size();
        const FileIdentity identity = file_.Identity();
        journalPath_ = JournalPathFor(path_, identity);
        std::vector<unsigned char> header(kHeaderMagic, kHeaderMagic + 8);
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
            bool created = journal_ != nullptr;
            journal_.reset();
            // Nothing of this run is written yet; only one conversion may
            // keep a record, so a journal that appeared since the run began
            // belongs to another one.
            if (e.problem() == FileProblem::AlreadyExists)
                throw FileError(path_, FileOperation::Open, "Another conversion of this file is running",
                                FileProblem::InUse);
            if (created) {
                try {
                    system_.Remove(journalPath_);
                } catch (const FileError&) {
                }
            }
            problem_ = RecordError(journalPath_, e);
        }
    }
    if (!journal_) return;  // the run goes on without a record; the notice will say so
    try {
        journal_->WriteAt(end_, reinterpret_cast<const char*>(record.data()), record.size());
        journal_->Flush();
    } catch (const FileError& e) {
        throw RecordError(journalPath_, e);
    }
    end_ += record.size();
}

void Journal::Finish()
{
    if (!journal_) return;
    try {
        journal_->Close();
        journal_.reset();
        system_.Remove(journalPath_);
    } catch (const FileError& e) {
        // The journal is still there, so a second run undoes this finished
        // one and converts again: the same bytes.
        throw RecordError(journalPath_, e);
    }
    kept_ = false;
    // The removal is not synced: a journal that comes back after a power
    // cut matches the finished file byte for byte, and undoing it and
    // converting again gives the same bytes; one over bytes it did not
    // write is refused. A sync here would cost each small file a fifth of
    // its time.
}

void Journal::Discard()
{
    if (!kept_) return;
    kept_ = false;
    journal_.reset();
    try {
        system_.Remove(journalPath_);
        system_.SyncFolderOf(journalPath_);
    } catch (const FileError&) {
    }
}

namespace {

// Finds the file's journal and checks that it belongs to the file; with
// `undo`, then puts the recorded bytes back and removes it.
bool Interrupted(FileSystem& system, RandomAccessFile& file, const std::string& path, bool undo, bool& restoring)
{
    const std::string journalPath = JournalPathFor(path, file.Identity());
    std::unique_ptr<RandomAccessFile> journal;
    try {
        journal = system.OpenExisting(journalPath, undo ? Access::ReadWrite : Access::ReadOnly);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Missing) return false;
        throw RecordError(journalPath, e);
    }

    try {
        const std::uint64_t journalSize = journal->Size();
        Header h;
        if (ReadHeader(*journal, journalSize, h)) {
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
        // A header that never became whole means no change was ever written.
        journal->Close();
        journal.reset();
        system.Remove(journalPath);
        system.SyncFolderOf(journalPath);
    } catch (const FileError& e) {
        if (e.operation() == FileOperation::Record) throw;
        throw RecordError(journalPath, e);
    }
    return true;
}

}  // namespace

bool UndoInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, bool& restoring)
{
    return Interrupted(system, file, path, true, restoring);
}

bool HasInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path)
{
    bool restoring = false;
    return Interrupted(system, file, path, false, restoring);
}

}  // namespace blevox
