#include "finished_list.hpp"

#include "crc32.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace blevox {
namespace {

// Slot layout, numbers little-endian:
//   "BLVXDONE", u64 device, u64 index, u64 size, u64 digest, 20 zero
//   bytes, u32 CRC of all that.
// 64 bytes divide a sector, so a crash tears a slot only within itself,
// and its CRC then fails: a slot is read whole or not at all. Zeros (the
// grown part) and torn slots are passed over, so entries written at once
// by many conversions may reach storage in any order.
constexpr std::size_t kSlot = 64;
constexpr char kMagic[8] = {'B', 'L', 'V', 'X', 'D', 'O', 'N', 'E'};
constexpr std::size_t kCrcAt = kSlot - 4;
// The list grows by at least this much at a time, and by what it holds
// already up to kMostGrowth, so that growing stays rare.
constexpr std::uint64_t kLeastGrowth = 16 * 1024;
constexpr std::uint64_t kMostGrowth = 1024 * 1024;
constexpr std::size_t kReadChunk = 256 * 1024;

void Put64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t Get64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void Encode(const FinishedEntry& e, unsigned char* slot)
{
    std::memset(slot, 0, kSlot);
    std::memcpy(slot, kMagic, 8);
    Put64(slot + 8, e.identity.device);
    Put64(slot + 16, e.identity.index);
    Put64(slot + 24, e.size);
    Put64(slot + 32, e.digest);
    const std::uint32_t crc = Crc32(slot, kCrcAt);
    for (int i = 0; i < 4; ++i) slot[kCrcAt + i] = static_cast<unsigned char>(crc >> (8 * i));
}

bool Decode(const unsigned char* slot, FinishedEntry& e)
{
    if (std::memcmp(slot, kMagic, 8) != 0) return false;
    std::uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | slot[kCrcAt + i];
    if (Crc32(slot, kCrcAt) != crc) return false;
    e.identity = {Get64(slot + 8), Get64(slot + 16)};
    e.size = Get64(slot + 24);
    e.digest = Get64(slot + 32);
    return true;
}

// The entries, and the slot after the last one.
std::vector<FinishedEntry> ReadSlots(RandomAccessFile& file, std::uint64_t size, std::uint64_t& next)
{
    std::vector<FinishedEntry> entries;
    std::vector<unsigned char> bytes;
    next = 0;
    const std::uint64_t slots = size / kSlot;
    for (std::uint64_t first = 0; first < slots;) {
        const std::uint64_t count = std::min<std::uint64_t>(slots - first, kReadChunk / kSlot);
        bytes.resize(static_cast<std::size_t>(count * kSlot));
        file.ReadAt(first * kSlot, reinterpret_cast<char*>(bytes.data()), bytes.size());
        for (std::uint64_t i = 0; i < count; ++i) {
            FinishedEntry e;
            if (!Decode(bytes.data() + i * kSlot, e)) continue;
            entries.push_back(e);
            next = first + i + 1;
        }
        first += count;
    }
    return entries;
}

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

std::uint64_t Rotate(std::uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }

std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

std::uint64_t Avalanche(std::uint64_t v)
{
    v = (v ^ (v >> 33)) * kPrime2;
    v = (v ^ (v >> 29)) * kPrime3;
    return v ^ (v >> 32);
}

}  // namespace

// Four independent lanes over 32-byte stripes keep the multiplier busy, so
// the digest costs far less than reading the bytes did; it only has to
// tell the bytes a run left from bytes written since, not resist anyone.
std::uint64_t ContentDigest(RandomAccessFile& file, std::uint64_t size)
{
    std::uint64_t lane[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::uint64_t tail = kPrime3 ^ size;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadChunk)));
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        file.ReadAt(at, reinterpret_cast<char*>(buffer.data()), n);
        // Chunks are whole stripes; only the last one can end in a part.
        const std::size_t whole = n / 32 * 32;
        const unsigned char* p = buffer.data();
        for (std::size_t i = 0; i < whole; i += 32)
            for (int k = 0; k < 4; ++k) lane[k] = Rotate(lane[k] + Load64(p + i + 8 * k) * kPrime2, 31) * kPrime1;
        for (std::size_t i = whole; i < n; ++i) tail = Rotate(tail ^ (p[i] * kPrime3), 11) * kPrime1;
        at += n;
    }
    std::uint64_t h = Rotate(lane[0], 1) + Rotate(lane[1], 7) + Rotate(lane[2], 12) + Rotate(lane[3], 18);
    return Avalanche(h ^ Avalanche(tail));
}

std::vector<FinishedEntry> ReadFinished(RandomAccessFile& file)
{
    std::uint64_t next = 0;
    return ReadSlots(file, file.Size(), next);
}

FinishedList::FinishedList(FileSystem& system, std::unique_ptr<RandomAccessFile> file, std::string path,
                           std::vector<std::string> names)
    : system_(system), file_(std::move(file)), path_(std::move(path)), names_(std::move(names))
{
    allocated_ = file_->Size();
    earlier_ = ReadSlots(*file_, allocated_, nextSlot_);
}

FinishedList::~FinishedList()
{
    try {
        Close(false);
    } catch (...) {
    }
}

std::uint64_t FinishedList::Write(const FinishedEntry& entry)
{
    unsigned char slot[kSlot];
    Encode(entry, slot);
    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) throw *broken_;
    if (!file_) throw FileError(path_, FileOperation::Record, "The list of finished files is closed");
    const std::uint64_t at = nextSlot_ * kSlot;
    if (at + kSlot > allocated_) {
        // Zeros first, so that the syncs of later entries change nothing of
        // the file's own records.
        const std::uint64_t growth = std::min(std::max(allocated_, kLeastGrowth), kMostGrowth);
        const std::uint64_t end = (at + kSlot + growth - 1) / growth * growth;
        const std::vector<char> zeros(static_cast<std::size_t>(end - allocated_), '\0');
        file_->WriteAt(allocated_, zeros.data(), zeros.size());
        allocated_ = end;
    }
    // A slot whose write failed is not used again: some of it may be there.
    ++nextSlot_;
    file_->WriteAt(at, reinterpret_cast<const char*>(slot), kSlot);
    const std::uint64_t ticket = ++written_;
    const bool wake = syncers_ && !queued_;
    queued_ = queued_ || wake;
    lock.unlock();
    if (wake) syncers_->Wake(*this);
    return ticket;
}

void FinishedList::SyncPending()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Cleared first, so that an entry written during this sync asks for
    // another, which may start beside this one.
    queued_ = false;
    if (broken_ || !file_ || started_ >= written_) return;
    try {
        SyncOnce(lock);
    } catch (const FileError&) {
        // Every waiter is told.
    }
}

// A waiter whose entry no started sync covers starts one itself, for every
// entry written by then; the others wait for the sync that covers theirs.
void FinishedList::WaitStored(std::uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (durable_ < ticket) {
        if (broken_) throw *broken_;
        if (started_ >= ticket) stored_.wait(lock);
        else SyncOnce(lock);
    }
}

// One sync, covering every entry written when it starts. Syncs may run at
// once and end in any order: each stores all that was written before it
// began, so the list is durable up to the highest such mark. The first one
// also stores the names of the list and its folders; until that is done no
// entry counts.
void FinishedList::SyncOnce(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t covers = written_;
    started_ = std::max(started_, covers);
    const bool naming = !namesDurable_ && !naming_;
    naming_ = naming_ || naming;
    ++inFlight_;
    lock.unlock();
    std::optional<FileError> failed;
    try {
        file_->Flush();
        if (naming)
            for (const std::string& name : names_) system_.SyncFolderOf(name);
    } catch (const FileError& e) {
        failed = e;
    } catch (...) {
        lock.lock();
        --inFlight_;
        if (naming) naming_ = false;
        started_ = durable_;
        stored_.notify_all();
        throw;
    }
    lock.lock();
    --inFlight_;
    if (naming) {
        naming_ = false;
        namesDurable_ = !failed;
    }
    if (failed) broken_ = FileError(path_, FileOperation::Record, failed->reason(), failed->problem());
    else if (namesDurable_) durable_ = std::max(durable_, covers);
    else started_ = durable_;  // the names are not stored yet: a later sync covers these
    stored_.notify_all();
    if (broken_) throw *broken_;
}

void FinishedList::Close(bool remove)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    if (remove) {
        try {
            system_.Remove(path_);
        } catch (const FileError& e) {
            // Where an open file cannot be removed (Win32 without delete
            // sharing), it goes once let go of. Another run that takes it up
            // in between finds every file it lists as finished: none is
            // converted twice.
            if (e.problem() == FileProblem::InUse) {
                try {
                    file_->Close();
                } catch (const FileError&) {
                }
                file_.reset();
                try {
                    system_.Remove(path_);
                } catch (const FileError&) {
                }
            }
        }
    }
    if (!file_) return;
    std::unique_ptr<RandomAccessFile> file = std::move(file_);
    try {
        file->Close();
    } catch (const FileError&) {
    }
}

ListSyncers::ListSyncers(unsigned threads) : threads_(threads) {}

ListSyncers::~ListSyncers() { Stop(); }

void ListSyncers::Wake(FinishedList& list)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(&list);
    // Started with the first entry, so that a run with nothing to convert
    // starts none.
    while (running_.size() < threads_) {
        try {
            running_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            break;  // a system short of threads: fewer, or the waiters sync for themselves
        }
    }
    work_.notify_one();
}

void ListSyncers::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        FinishedList* list = queue_.front();
        queue_.pop_front();
        lock.unlock();
        list->SyncPending();
        lock.lock();
    }
}

void ListSyncers::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : running_) t.join();
    running_.clear();
}

}  // namespace blevox
