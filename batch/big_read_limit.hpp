#pragma once
// How many big files a batch run reads at once, whatever its number of workers.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace blevox::batch {

// Many files at once pay off while each waits for its syncs; for big files
// the time is the reading, and a disk that seeks reads a few streams
// faster than many. So only this many files of at least kBigRead are read
// at once; the rest wait after their first block.
constexpr unsigned kBigReadsAtOnce = 2;
constexpr std::uint64_t kBigRead = 16ull << 20;

// A counting semaphore: Enter waits for a free place.
class BigReadLimit {
public:
    explicit BigReadLimit(unsigned places) : free_(places) {}
    void Enter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        opened_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    unsigned free_;
};

// One file's place under the limit. A file is known to be big only once
// its reading has begun, so the place is taken then, from its progress,
// and given back when the file is done, however it ended.
class BigReadTurn {
public:
    explicit BigReadTurn(BigReadLimit& limit) : limit_(limit) {}
    ~BigReadTurn()
    {
        if (holding_) limit_.Leave();
    }
    BigReadTurn(const BigReadTurn&) = delete;
    BigReadTurn& operator=(const BigReadTurn&) = delete;

    void Reached(std::uint64_t done, std::uint64_t total)
    {
        if (!holding_ && total >= kBigRead && done < total) {
            limit_.Enter();
            holding_ = true;
        }
    }

private:
    BigReadLimit& limit_;
    bool holding_ = false;
};

}  // namespace blevox::batch
