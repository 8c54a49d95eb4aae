#include "run_record.hpp"

#include "crc32.hpp"
#include "record_bytes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <cstring>

namespace blevox {
namespace {

using journal::CrcHolds;
using journal::Get;
using journal::Put32;
using journal::Put64;
using journal::PutCrc;

constexpr char kMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'R', '1'};
constexpr std::size_t kHeader = 8 + 8 + 4;
constexpr char kBegin[4] = {'B', 'E', 'G', 'N'};
constexpr char kUndo[4] = {'U', 'N', 'D', 'O'};
constexpr char kDone[4] = {'D', 'O', 'N', 'E'};
constexpr char kGone[4] = {'G', 'O', 'N', 'E'};
constexpr char kSession[4] = {'S', 'E', 'S', 'S'};
// A journal header is never longer: its fixed part, 64 start bytes, a CRC.
constexpr std::uint32_t kMostHeader = 256;
// The record grows by at least this much at a time, and by what it holds
// already up to kMostGrowth: zeros written ahead, so that the sync of a
// small entry changes nothing of the file system's own records.
constexpr std::uint64_t kLeastGrowth = 64 * 1024;
constexpr std::uint64_t kMostGrowth = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 256 * 1024;



// Reads the record through a window of kReadChunk, so that a record of many
// small entries costs a read per chunk, not per entry.
class Reader {
public:
    Reader(RandomAccessFile& file, std::uint64_t size) : file_(file), size_(size) {}
    // The `n` bytes at `at`, or null past the end.
    const unsigned char* At(std::uint64_t at, std::size_t n)
    {
        if (at > size_ || size_ - at < n) return nullptr;
        if (at < from_ || at + n > from_ + bytes_.size()) {
            from_ = at;
            bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kReadChunk), size_ - at)));
            file_.ReadAt(at, reinterpret_cast<char*>(bytes_.data()), bytes_.size());
        }
        return bytes_.data() + (at - from_);
    }

private:
    RandomAccessFile& file_;
    std::uint64_t size_;
    std::uint64_t from_ = 0;
    std::vector<unsigned char> bytes_;
};

std::uint64_t Mix(std::uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

std::uint64_t TagSeed()
{
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // The clock alone still tells runs apart well enough.
    }
    return Mix(seed);
}

void EncodeBegin(std::uint32_t seed, std::uint32_t number, const std::vector<unsigned char>& header,
                            std::vector<unsigned char>& out)
{
    const std::size_t from = out.size();
    out.insert(out.end(), kBegin, kBegin + 4);
    Put32(out, number);
    Put32(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    PutCrc(out, from, seed);
}

void EncodeUndo(std::uint32_t seed, std::uint32_t number, const std::vector<FileChange>& changes,
                           std::vector<unsigned char>& out, std::vector<journal::RecordPlace>& places)
{
    // One record per UNDO.
    std::vector<unsigned char> prefix;
    prefix.reserve(8);
    prefix.insert(prefix.end(), kUndo, kUndo + 4);
    Put32(prefix, number);
    journal::EncodeRecords(changes, FileSeed(seed, number), out, &places, prefix);
}

void EncodeDone(std::uint32_t seed, std::uint32_t number, std::uint64_t size, std::uint64_t digest,
                           std::vector<unsigned char>& out)
{
    const std::size_t from = out.size();
    out.insert(out.end(), kDone, kDone + 4);
    Put32(out, number);
    Put64(out, size);
    Put64(out, digest);
    PutCrc(out, from, seed);
}

void EncodeGone(std::uint32_t seed, std::uint32_t number, std::vector<unsigned char>& out)
{
    const std::size_t from = out.size();
    out.insert(out.end(), kGone, kGone + 4);
    Put32(out, number);
    PutCrc(out, from, seed);
}

}  // namespace

std::uint64_t NewRunTag()
{
    static const std::uint64_t seed = TagSeed();
    static std::atomic<std::uint64_t> serial{0};
    return Mix(seed + serial.fetch_add(1));
}

std::uint32_t FileSeed(std::uint32_t sessionSeed, std::uint32_t number)
{
    std::vector<unsigned char> bytes;
    Put32(bytes, number);
    return Crc32(bytes.data(), bytes.size(), sessionSeed);
}

RecordContents ReadRunRecord(RandomAccessFile& record)
{
    RecordContents contents;
    const std::uint64_t size = record.Size();
    Reader reader(record, size);
    const unsigned char* head = reader.At(0, kHeader);
    if (!head || std::memcmp(head, kMagic, 8) != 0 || !CrcHolds(head, kHeader, 0)) return contents;
    contents.whole = true;
    contents.seed = journal::SeedOf(Get(head + 8, 8));
    std::vector<std::size_t> byNumber;  // a number's index in files, +1; 0 for none
    auto fileOf = [&](std::uint32_t number) -> RecordedFile* {
        return number < byNumber.size() && byNumber[number] != 0 ? &contents.files[byNumber[number] - 1] : nullptr;
    };
    std::uint64_t at = kHeader;
    for (;;) {
        const unsigned char* p = reader.At(at, 8);
        if (!p) break;
        const std::uint32_t seed = contents.seed;
        if (std::memcmp(p, kSession, 4) == 0) {
            p = reader.At(at, 16);
            if (!p || !CrcHolds(p, 16, seed)) break;
            contents.seed = journal::SeedOf(Get(p + 4, 8));
            at += 16;
            continue;
        }
        const auto number = static_cast<std::uint32_t>(Get(p + 4, 4));
        if (std::memcmp(p, kBegin, 4) == 0) {
            p = reader.At(at, 12);
            const std::uint32_t n = p ? static_cast<std::uint32_t>(Get(p + 8, 4)) : 0;
            // Each file has a number of its own, never 0: one taken twice is
            // no writer's.
            if (!p || n > kMostHeader || number == 0 || fileOf(number)) break;
            p = reader.At(at, 12 + n + 4);
            if (!p || !CrcHolds(p, 12 + n + 4, seed)) break;
            RecordedFile file;
            file.number = number;
            if (!journal::ReadHeader(record, at + 12 + n, file.begin, at + 12)) break;
            if (byNumber.size() <= number) byNumber.resize(number + 1, 0);
            contents.files.push_back(std::move(file));
            byNumber[number] = contents.files.size();
            contents.next = std::max(contents.next, number + 1);
            at += 12 + n + 4;
        } else if (std::memcmp(p, kUndo, 4) == 0) {
            RecordedFile* file = fileOf(number);
            journal::RecordPlace place{};
            if (!file || file->end != RecordedFile::End::Open ||
                !journal::CheckRecordAt(record, size, at + 8, FileSeed(seed, number), place))
                break;
            file->undo.push_back(place);
            at += 8 + journal::RecordLength(place);
        } else if (std::memcmp(p, kDone, 4) == 0) {
            RecordedFile* file = fileOf(number);
            p = reader.At(at, 28);
            if (!file || !p || !CrcHolds(p, 28, seed)) break;
            file->end = RecordedFile::End::Done;
            file->size = Get(p + 8, 8);
            file->digest = Get(p + 16, 8);
            at += 28;
        } else if (std::memcmp(p, kGone, 4) == 0) {
            RecordedFile* file = fileOf(number);
            p = reader.At(at, 12);
            if (!file || !p || !CrcHolds(p, 12, seed)) break;
            file->end = RecordedFile::End::Gone;
            at += 12;
        } else {
            break;
        }
    }
    contents.end = at;
    return contents;
}

const RecordedFile* NewestOf(const RecordContents& contents, const FileIdentity& identity)
{
    for (auto f = contents.files.rbegin(); f != contents.files.rend(); ++f)
        if (f->begin.index == identity.index && f->begin.device == identity.device) return &*f;
    return nullptr;
}

RunRecord::RunRecord(FileSystem& system, std::shared_ptr<OwnFolder> folder, std::unique_ptr<RandomAccessFile> file,
                     OwnPath path, std::vector<std::string> names)
    : system_(system), folder_(std::move(folder)), file_(std::move(file)), path_(std::move(path)),
      names_(std::move(names))
{
    try {
        earlier_ = ReadRunRecord(*file_);
        allocated_ = file_->Size();
        const std::uint64_t tag = NewRunTag();
        std::vector<unsigned char> first;
        if (earlier_.whole) {
            // After what a stopped run left: under a seed of its own, so that
            // nothing that run's crash left past its end reads as this run's.
            first.insert(first.end(), kSession, kSession + 4);
            Put64(first, tag);
            PutCrc(first, 0, earlier_.seed);
            end_ = earlier_.end;
            next_ = earlier_.next;
        } else {
            // New, or one whose header never became whole: nothing was ever
            // entered in it.
            first.insert(first.end(), kMagic, kMagic + 8);
            Put64(first, tag);
            PutCrc(first, 0, 0);
            end_ = 0;
        }
        seed_ = journal::SeedOf(tag);
        for (const RecordedFile& f : earlier_.files) {
            const FileIdentity identity{f.begin.device, f.begin.index, f.begin.birth};
            numbers_[f.number] = identity;
            newest_[identity] = f.number;
            if (f.end == RecordedFile::End::Open) open_.insert(identity);
            else open_.erase(identity);
        }
        std::uint64_t at = 0;
        Append(first, at);
        // The first entry counts only once the record's name survives a
        // power cut as well: once per folder and run, not per file.
        file_->Flush();
        for (const std::string& name : names_) system_.SyncFolderOf(name);
        started_ = durable_ = end_;
    } catch (const FileError& e) {
        throw FileError(path_.Full(), FileOperation::Record, e.reason(), e.problem());
    }
}

RunRecord::~RunRecord()
{
    try {
        Close(false);
    } catch (...) {
    }
}

std::uint32_t RunRecord::Begin(const FileIdentity& identity, const std::vector<unsigned char>& header,
                               const std::vector<FileChange>& changes, std::vector<journal::RecordPlace>& places,
                               std::vector<unsigned char>& bytes)
{
    std::uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = next_++;
    }
    bytes.clear();
    bytes.reserve(12 + header.size() + 4);
    EncodeBegin(seed_, number, header, bytes);
    std::vector<journal::RecordPlace> mine;
    EncodeUndo(seed_, number, changes, bytes, mine);
    std::uint64_t at = 0;
    const std::uint64_t ticket = Append(bytes, at);
    Opened(number, identity);
    WaitStored(ticket);
    for (journal::RecordPlace& p : mine) {
        p.at += at;
        places.push_back(p);
    }
    return number;
}

void RunRecord::Undo(std::uint32_t number, const std::vector<FileChange>& changes,
                     std::vector<journal::RecordPlace>& places, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    std::vector<journal::RecordPlace> mine;
    EncodeUndo(seed_, number, changes, bytes, mine);
    std::uint64_t at = 0;
    WaitStored(Append(bytes, at));
    for (journal::RecordPlace& p : mine) {
        p.at += at;
        places.push_back(p);
    }
}

void RunRecord::Done(std::uint32_t number, std::uint64_t size, std::uint64_t digest)
{
    std::vector<unsigned char> bytes;
    EncodeDone(seed_, number, size, digest, bytes);
    std::uint64_t at = 0;
    Append(bytes, at);
    Ended(number);
}

void RunRecord::Gone(std::uint32_t number)
{
    std::vector<unsigned char> bytes;
    EncodeGone(seed_, number, bytes);
    std::uint64_t at = 0;
    WaitStored(Append(bytes, at));
    Ended(number);
}

void RunRecord::Opened(std::uint32_t number, const FileIdentity& identity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_[number] = identity;
    newest_[identity] = number;
    open_.insert(identity);
}

void RunRecord::Ended(std::uint32_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = numbers_.find(number);
    if (it == numbers_.end()) return;
    // An older entry of a file begun again since says nothing any more.
    auto newest = newest_.find(it->second);
    if (newest != newest_.end() && newest->second == number) open_.erase(it->second);
}

void RunRecord::Sync()
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ticket = end_;
    }
    WaitStored(ticket);
}

bool RunRecord::StillOpen(const RecordedFile& file) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const FileIdentity identity{file.begin.device, file.begin.index, file.begin.birth};
    auto newest = newest_.find(identity);
    return newest != newest_.end() && newest->second == file.number && open_.count(identity) != 0;
}

bool RunRecord::Unfinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !open_.empty();
}

std::uint64_t RunRecord::Append(const std::vector<unsigned char>& entries, std::uint64_t& at)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) throw *broken_;
    if (!file_) throw FileError(path_.Full(), FileOperation::Record, "The record of the run is closed");
    try {
        at = end_;
        if (end_ + entries.size() > allocated_ && entries.size() >= kLeastGrowth) {
            // A large entry is worth its own change of size: zeros ahead of
            // it would be written twice.
            allocated_ = end_ + entries.size();
        } else if (end_ + entries.size() > allocated_) {
            const std::uint64_t growth = std::min(std::max(allocated_, kLeastGrowth), kMostGrowth);
            const std::uint64_t end = (end_ + entries.size() + growth - 1) / growth * growth;
            const std::vector<char> zeros(static_cast<std::size_t>(end - allocated_), '\0');
            file_->WriteAt(allocated_, zeros.data(), zeros.size());
            allocated_ = end;
        }
        file_->WriteAt(at, reinterpret_cast<const char*>(entries.data()), entries.size());
    } catch (const FileError& e) {
        // Some of it may be there: nothing may follow it.
        broken_ = FileError(path_.Full(), FileOperation::Record, e.reason(), e.problem());
        throw *broken_;
    }
    end_ += entries.size();
    return end_;
}

// A waiter whose entries no started sync covers starts one itself, for
// everything written by then; the others wait for the sync that covers
// theirs. Two syncs may be under way at once: a file that comes while one
// is then waits for a sync of its own, not for the rest of that one first
// (a file's wait for the record from 1.5 syncs to about 1). Any sync that
// ends covers all it started with, in whatever order they end.
void RunRecord::WaitStored(std::uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (durable_ < ticket) {
        if (broken_) throw *broken_;
        if (started_ >= ticket || syncing_ >= kSyncsAtOnce) stored_.wait(lock);
        else SyncOnce(lock);
    }
}

void RunRecord::SyncOnce(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t covers = end_;
    started_ = covers;
    ++syncing_;
    lock.unlock();
    std::optional<FileError> failed;
    try {
        file_->Flush();
    } catch (const FileError& e) {
        failed = e;
    } catch (...) {
        // Whatever ended the sync, the waiters must not wait for it.
        lock.lock();
        --syncing_;
        broken_ = FileError(path_.Full(), FileOperation::Record, "The record's sync was cut off");
        stored_.notify_all();
        throw;
    }
    lock.lock();
    --syncing_;
    if (failed) broken_ = FileError(path_.Full(), FileOperation::Record, failed->reason(), failed->problem());
    else durable_ = std::max(durable_, covers);
    stored_.notify_all();
    if (broken_) throw *broken_;
}

bool RunRecord::closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !file_;
}

bool RunRecord::Close(bool remove)
{
    std::unique_ptr<RandomAccessFile> file;
    // Let go of with the record: on Win32 a folder held open cannot be
    // removed, and the run removes the record's folders next.
    std::shared_ptr<OwnFolder> folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file = std::move(file_);
        folder = std::move(folder_);
    }
    if (!file) return false;
    bool removed = false;
    if (remove) {
        FileIdentity identity;
        try {
            identity = file->Identity();
            folder->Remove(path_.Name(), identity);
            removed = true;
        } catch (const FileError& e) {
            // Where an open file cannot be removed (Win32 without delete
            // sharing), it goes once let go of. A run that takes it up in
            // between finds every file in it finished or put back.
            if (e.problem() == FileProblem::InUse) {
                try {
                    file->Close();
                    file.reset();
                    folder->Remove(path_.Name(), identity);
                    removed = true;
                } catch (const FileError&) {
                }
            }
        }
        if (removed) {
            try {
                folder->Sync();
            } catch (const FileError&) {
                removed = false;
            }
        }
    }
    if (file) {
        try {
            file->Close();
        } catch (const FileError&) {
        }
    }
    return removed;
}

}  // namespace blevox
