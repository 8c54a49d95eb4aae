#pragma once
// For the tests: a file in memory that says nobody else can open it, so
// that the rewriter reads it on two threads, and that notes every call
// made at a moment the block reader's guarantees rule out.

#include "file_error.hpp"
#include "file_system.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace blevox::testing {

class KeptOutFile final : public RandomAccessFile {
public:
    // keptOut false: the same file, read on one thread, for comparison.
    // A read of the block that holds `failAt` fails.
    explicit KeptOutFile(std::string bytes, bool keptOut = true, std::uint64_t failAt = ~std::uint64_t{0})
        : bytes(std::move(bytes)), keptOut_(keptOut), failAt_(failAt)
    {
    }

    std::uint64_t Size() override
    {
        const Other other(*this);
        return bytes.size();
    }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
    {
        ++reading_;
        if (others_ > 0 || ended) ++wrongMoments;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            readers_.insert(std::this_thread::get_id());
            ++reads;
        }
        // Long enough for the other thread's read to begin meanwhile.
        const auto until = std::chrono::steady_clock::now() + readPause;
        while (std::chrono::steady_clock::now() < until) {
        }
        if (offset > bytes.size() || n > bytes.size() - offset) {
            --reading_;
            throw std::logic_error("read outside the file");
        }
        bytes.copy(data, n, offset);
        --reading_;
        if (failAt_ >= offset && failAt_ < offset + n)
            throw FileError("kept.mdl", FileOperation::Read, "Input/output error");
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        const Other other(*this);
        if (offset > bytes.size() || n > bytes.size() - offset) throw std::logic_error("write outside the file");
        bytes.replace(offset, n, data, n);
        ++writes;
    }
    std::uint64_t StoredUntil(std::uint64_t offset) override
    {
        const Other other(*this);
        return offset < bytes.size() ? bytes.size() : offset;
    }
    bool OthersKeptOut() override
    {
        const Other other(*this);
        return keptOut_;
    }
    void Flush() override { const Other other(*this); }
    void Close() override { const Other other(*this); }
    FileIdentity Identity() override { return {0, 3}; }

    // How many threads read it.
    std::size_t Readers()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return readers_.size();
    }

    std::string bytes;
    int reads = 0, writes = 0;
    std::chrono::microseconds readPause{3};
    // Calls made while another call than a read was under way, or (for a
    // read) after `ended` was set.
    std::atomic<int> wrongMoments{0};
    std::atomic<bool> ended{false};

private:
    // Any call but a read: the file is the caller's alone meanwhile.
    class Other {
    public:
        explicit Other(KeptOutFile& file) : file_(file)
        {
            if (++file_.others_ > 1 || file_.reading_ > 0 || file_.ended) ++file_.wrongMoments;
        }
        ~Other() { --file_.others_; }
        Other(const Other&) = delete;
        Other& operator=(const Other&) = delete;

    private:
        KeptOutFile& file_;
    };

    bool keptOut_;
    std::uint64_t failAt_;
    std::atomic<int> reading_{0}, others_{0};
    std::mutex mutex_;
    std::set<std::thread::id> readers_;
};

}  // namespace blevox::testing
