#pragma once
// How many big files a batch run reads at once, whatever its number of workers.

#include "stop_request.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace blevox::batch {

// Many files at once pay off while each waits for its syncs; for big files
// the time is the reading, and a disk that seeks reads a few streams
// faster than many. So, unless the user says how many (-j), only this many
// files of at least kBigRead are read at once; the rest wait after their
// first block, nothing of them written.
constexpr unsigned kBigReadsAtOnce = 2;
constexpr std::uint64_t kBigRead = 16ull << 20;

// A counting semaphore whose places go in the order of the file list, so
// the file whose line is due next is never the one left waiting. A stop
// request ends every wait: a signal handler cannot wake a waiter, so the
// waiters look for one this often.
class BigReadLimit {
public:
    static constexpr std::chrono::milliseconds kStopLook{20};

    explicit BigReadLimit(unsigned places) : free_(places > 0 ? places : 1) {}

    // Waits for a place for the file at `order` in the list; false, without
    // one, once a stop is asked for.
    bool Enter(std::size_t order)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.insert(order);
        while (free_ == 0 || *waiting_.begin() != order) {
            if (StopRequested() != StopCause::None) {
                waiting_.erase(order);
                opened_.notify_all();
                return false;
            }
            opened_.wait_for(lock, kStopLook);
        }
        waiting_.erase(order);
        --free_;
        opened_.notify_all();  // the next in order may find a place too
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    unsigned free_;
    std::set<std::size_t> waiting_;
};

// One file's place under the limit. A file is known to be big only once
// its reading has begun, so the place is taken then, from its progress,
// and given back when the file is done, however it ended.
class BigReadTurn {
public:
    BigReadTurn(BigReadLimit& limit, std::size_t order) : limit_(limit), order_(order) {}
    ~BigReadTurn()
    {
        if (holding_) limit_.Leave();
    }
    BigReadTurn(const BigReadTurn&) = delete;
    BigReadTurn& operator=(const BigReadTurn&) = delete;

    // Without a place (a stop), the conversion's own look at the stop
    // request ends the file before it reads on.
    void Reached(std::uint64_t done, std::uint64_t total)
    {
        if (!holding_ && !asked_ && total >= kBigRead && done < total) {
            asked_ = true;
            holding_ = limit_.Enter(order_);
        }
    }

private:
    BigReadLimit& limit_;
    std::size_t order_;
    bool holding_ = false, asked_ = false;
};

}  // namespace blevox::batch
