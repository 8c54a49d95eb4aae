#pragma once
// The file's blocks in order, read and their references located, on two
// threads in turn where the file allows it.
//
// Guarantees: blocks come in file order, each read once, each located on
// its bytes as read; the file is read from two threads at once, and is
// otherwise the caller's alone once it asks (HoldFile), so that every
// other call on it is made one at a time; a
// read's failure is thrown where its block would have come, so the caller
// sees the same order of events as with one thread; no call on the file
// is made once the reader is destroyed. Refuses nothing: where a second
// thread would not pay, or the file may not be read from one, the blocks
// are read on the caller's thread, and a block the helper has not begun
// when the caller needs it the caller reads itself; a helper that keeps
// the caller waiting long (a loaded machine, a disk) is let go.

#include "aligned_buffer.hpp"
#include "file_system.hpp"
#include "reference_scan.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace blevox {

// Room in front of a block for the bytes carried from the one before; the
// block itself starts on a page boundary, which some kernels copy to
// markedly faster.
constexpr std::size_t kBlockFront = 4096;

// One block of the file: its bytes, with kBlockFront bytes of room in
// front, and its references whose marker and every byte a marker needs
// (the dot two before it, the byte after it) lie inside the block, at file
// offsets from locatedFrom on. Indices of `located` count from
// data() - CarriedBefore(start).
struct Block {
    explicit Block(std::size_t blockSize);

    unsigned char* data() { return storage.data() + kBlockFront; }

    AlignedBuffer storage;
    std::size_t capacity;     // bytes it can hold
    std::uint64_t start = 0;  // file offset of data()[0]
    std::size_t size = 0;
    std::uint64_t locatedFrom = 0;
    ReferenceSet located;
};

// How many bytes before a block are carried in front of it: those a
// reference across its first bytes needs (three before the marker and the
// marker's last byte), or fewer at the start of the file.
std::size_t CarriedBefore(std::uint64_t start);

class BlockReader {
public:
    // Reads `file`, of `length` bytes, in blocks of `blockSize`. A second
    // thread reads every other block only where the file says nobody else
    // can have opened it (RandomAccessFile::OthersKeptOut: the system's own
    // file, or a wrapper that vouches for it, and then must take two reads
    // at once) and the file is long enough to pay for a thread.
    // With `kept`, a file read on one thread is read into the block there
    // where it is long enough, and its block is left there for the next.
    BlockReader(RandomAccessFile& file, std::uint64_t length, std::size_t blockSize,
                std::unique_ptr<Block>* kept = nullptr);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block, or nullptr after the last; valid until the next call.
    Block* Next();
    // Between calls of Next the caller may use the file once it has called
    // this, and only then: the helper may be reading it meanwhile.
    void HoldFile();

    bool threaded() const { return helper_.joinable(); }

private:
    static constexpr std::size_t kSlots = 4;  // two for each thread: one read ahead
    // A slot of the helper's is for one block at a time, in turn: free to
    // be read, claimed by the thread reading it, filled. The turns only
    // grow, so a thread that finds a later one knows its block was taken.
    static constexpr std::uint64_t kFree = 0, kClaimed = 1, kFilled = 2;
    static constexpr std::uint64_t Turn(std::uint64_t index, std::uint64_t phase) { return index * 4 + phase; }

    void Read(Block& block, std::uint64_t index);
    static void Locate(Block& block);
    void ReadOwn(std::uint64_t index);
    void Helper();
    void TakeFile();
    void GiveFile();
    template <class Ready> void WaitFor(Ready ready);
    void Wake();

    RandomAccessFile& file_;
    const std::uint64_t length_;
    const std::size_t blockSize_;
    const std::uint64_t blocks_;
    std::uint64_t next_ = 0;  // the index of the block Next() returns
    std::vector<std::unique_ptr<Block>> slots_;
    std::unique_ptr<Block>* kept_;

    // Shared with the helper: whether the caller has the file to itself,
    // whether the helper is reading it, each slot's turn and the failure
    // of the read that filled it, and whether to stop. A wait spins first,
    // since the other thread is usually a read of a block away, and then
    // sleeps.
    std::atomic<bool> mainHolds_{false};
    std::atomic<bool> helperReads_{false};
    std::atomic<std::uint64_t> state_[kSlots];
    std::exception_ptr failure_[kSlots];
    std::atomic<bool> stop_{false};
    std::atomic<int> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread helper_;
};

}  // namespace blevox
