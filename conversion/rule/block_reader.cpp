#include "block_reader.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace blevox {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kCarry = 4;  // three bytes before a marker, and the marker's last byte
// A file of fewer blocks is read on one thread: starting and ending a
// thread costs about as much as reading a block or two.
constexpr std::uint64_t kThreadedFrom = 8;
// About the time a block takes to read: the other thread is usually
// that far from handing over, and sleeping and waking would cost more.
constexpr std::chrono::microseconds kSpin{30};
// Some fifty times that.
constexpr std::chrono::milliseconds kLate{1};
using Clock = std::chrono::steady_clock;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::uint64_t BlockCount(std::uint64_t length, std::size_t blockSize) { return (length + blockSize - 1) / blockSize; }

}  // namespace

Block::Block(std::size_t blockSize)
    : storage(kPage, kBlockFront + (blockSize + kPage - 1) / kPage * kPage), capacity(blockSize)
{
}

std::size_t CarriedBefore(std::uint64_t start) { return static_cast<std::size_t>(std::min<std::uint64_t>(start, kCarry)); }

BlockReader::BlockReader(RandomAccessFile& file, std::uint64_t length, std::size_t blockSize,
                         std::unique_ptr<Block>* kept)
    : file_(file), length_(length), blockSize_(blockSize), blocks_(BlockCount(length, blockSize)), kept_(kept)
{
    // Only while nobody else can open the file is its order of calls the
    // run's alone to choose; elsewhere (and in the files tests wrap to
    // count calls, fail one or simulate a crash) it stays the one order of
    // a single thread.
    const bool threaded = blocks_ >= kThreadedFrom && file_.OthersKeptOut();
    if (threaded) {
        for (std::size_t i = 0; i < kSlots; ++i) slots_.push_back(std::make_unique<Block>(blockSize_));
    } else {
        // A block no longer than the file, and the caller's from its file
        // before where that one is long enough: the C library maps a
        // whole block afresh for each file and unmaps it after, and the 64
        // workers of a batch run of small files then waited for each
        // other's maps in every page fault (three quarters of their waits,
        // ahead of the syncs: docs/performance.md); and blocks of each
        // file's own size, taken from the workers' heaps, left each heap
        // scattered with freed ones.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, length_));
        slots_.push_back(kept_ && *kept_ && (*kept_)->capacity >= size ? std::move(*kept_)
                                                                       : std::make_unique<Block>(size));
    }
    for (std::size_t i = 0; i < kSlots; ++i) state_[i] = Turn(i, kFree);
    // A system out of threads reads on one, as a short file does.
    if (threaded) {
        try {
            helper_ = std::thread([this] { Helper(); });
        } catch (const std::system_error&) {
        }
    }
}

BlockReader::~BlockReader()
{
    stop_ = true;
    if (mainHolds_) GiveFile();
    Wake();
    if (helper_.joinable()) helper_.join();
    else if (kept_ && slots_.size() == 1) *kept_ = std::move(slots_[0]);
}

void BlockReader::Read(Block& block, std::uint64_t index)
{
    block.start = index * blockSize_;
    block.size = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, length_ - block.start));
    file_.ReadAt(block.start, reinterpret_cast<char*>(block.data()), block.size);
}

void BlockReader::Locate(Block& block)
{
    // A marker needs the dot two before it and the byte after it; those
    // near the block's first bytes are the caller's, with the bytes carried.
    const std::uint64_t bufStart = block.start - CarriedBefore(block.start);
    const std::uint64_t end = block.start + block.size;
    block.locatedFrom = std::max<std::uint64_t>(block.start + 2, 3);
    const std::uint64_t to = std::max(block.locatedFrom, end - 1);
    block.located.Locate(block.data() - CarriedBefore(block.start), block.locatedFrom - bufStart, to - bufStart);
}

Block* BlockReader::Next()
{
    if (mainHolds_) GiveFile();
    if (threaded() && next_ % 2 == 0 && next_ > 0) {  // a helper's block, done with: its slot takes the next
        state_[(next_ - 1) % kSlots] = Turn(next_ - 1 + kSlots, kFree);
        Wake();
    }
    if (next_ == blocks_) return nullptr;
    const std::uint64_t index = next_++;
    if (!threaded()) {
        Read(*slots_[0], index);
        Locate(*slots_[0]);
        return slots_[0].get();
    }
    // The caller's own blocks are read one ahead, before it looks for the
    // helper's, so that the file is being read all the while. A block of
    // the helper's that the helper has not begun (it may have no processor
    // just then) the caller reads itself.
    const std::size_t slot = index % kSlots;
    if (index == 0) ReadOwn(0);
    if (index % 2 == 1) {
        if (index + 1 < blocks_) ReadOwn(index + 1);
        for (;;) {
            std::uint64_t turn = Turn(index, kFree);
            if (state_[slot].compare_exchange_strong(turn, Turn(index, kClaimed))) {
                ReadOwn(index);
                break;
            }
            if (turn == Turn(index, kFilled)) break;
            // A helper that keeps the caller waiting far longer than a block
            // takes has no processor of its own, or a disk to wait for: it
            // is let go, gives back a block it has not begun to read, and
            // the caller reads the rest alone.
            const Clock::time_point since = Clock::now();
            WaitFor([&] {
                const std::uint64_t now = state_[slot];
                return now == Turn(index, kFilled) || now == Turn(index, kFree);
            });
            if (Clock::now() - since > kLate) stop_ = true;
        }
    }
    if (failure_[slot]) std::rethrow_exception(failure_[slot]);
    return slots_[slot].get();
}

void BlockReader::HoldFile()
{
    if (threaded() && !mainHolds_) TakeFile();
}

void BlockReader::ReadOwn(std::uint64_t index)
{
    // A failure is kept for the block, so it comes where it would have
    // come with one thread, after the blocks before it.
    Block& block = *slots_[index % kSlots];
    try {
        Read(block, index);
        Locate(block);
    } catch (...) {
        failure_[index % kSlots] = std::current_exception();
    }
}

void BlockReader::Helper()
{
    for (std::uint64_t index = 1; index < blocks_; index += 2) {
        const std::size_t slot = index % kSlots;
        WaitFor([&] { return stop_ || state_[slot] >= Turn(index, kFree); });
        std::uint64_t free = Turn(index, kFree);
        if (stop_) return;
        if (!state_[slot].compare_exchange_strong(free, Turn(index, kClaimed))) continue;  // the caller's now
        for (;;) {
            WaitFor([&] { return stop_ || !mainHolds_; });
            if (stop_) {
                state_[slot] = Turn(index, kFree);
                Wake();
                return;
            }
            helperReads_ = true;
            if (!mainHolds_) break;
            helperReads_ = false;  // the caller took the file just now
            Wake();
        }
        // A failure stops the reading; the caller meets it at this block.
        try {
            Read(*slots_[slot], index);
        } catch (...) {
            failure_[slot] = std::current_exception();
        }
        helperReads_ = false;
        Wake();
        if (!failure_[slot]) {
            try {
                Locate(*slots_[slot]);
            } catch (...) {
                failure_[slot] = std::current_exception();
            }
        }
        state_[slot] = Turn(index, kFilled);
        Wake();
        if (failure_[slot]) return;
    }
}

void BlockReader::TakeFile()
{
    // Each side says what it does first and then looks at the other: one
    // of the two sees the other, and only the helper gives way.
    mainHolds_ = true;
    WaitFor([&] { return !helperReads_; });
}

void BlockReader::GiveFile()
{
    mainHolds_ = false;
    Wake();
}

template <class Ready> void BlockReader::WaitFor(Ready ready)
{
    const Clock::time_point until = Clock::now() + kSpin;
    for (unsigned n = 1;; ++n) {
        if (ready()) return;
        Pause();
        if (n % 64 == 0 && Clock::now() > until) break;
    }
    // Wake() looks for sleepers after its change, and a sleeper looks at
    // the state after counting itself: one of the two sees the other.
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    while (!ready()) changed_.wait(lock);
    --sleepers_;
}

void BlockReader::Wake()
{
    if (sleepers_ == 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

}  // namespace blevox
