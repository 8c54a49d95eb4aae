#pragma once
// The threads of a batch run that convert its files, and each entry's place in the run.
//
// Each file is claimed by exactly one worker, in the order of the list.
// Once a stop is asked for no file is claimed, and the ones being
// converted end at their next block or write: near their end they finish,
// otherwise their changes are put back (ConversionOptions::stopAsked). So
// the run ends about as soon as the slowest of them reaches its next
// write, whatever the files' sizes. Every file not yet claimed is left as
// it is. The printer
// reads an entry only once WaitForFinished has let it past, and its worker
// never touches it again.

#include "batch_folders.hpp"
#include "batch_run.hpp"
#include "big_read_limit.hpp"
#include "convert_file.hpp"
#include "file_set.hpp"
#include "reference_list.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace blevox::batch {

// One entry's place in the run: its worker fills it, the printer empties it.
struct EntryRun {
    const Entry* entry = nullptr;
    BatchFolders::FileResult result;
    ReferenceList references;  // with -l or --json, filled by its worker
    // How far its worker is into the file; read by the progress line while
    // the worker writes.
    std::atomic<std::uint64_t> done{0}, size{0};
    bool finished = false;  // guarded by the workers' mutex
};

class RunWorkers {
public:
    // Starts the workers, no more than there are files. A system short of
    // threads gets the run with fewer; with none at all, every file is
    // converted here before this returns.
    RunWorkers(const std::vector<Entry>& entries, BatchFolders& folders, const RunSettings& settings);
    // Left before the end: no further file is started, and the ones being
    // converted finish first.
    ~RunWorkers();
    RunWorkers(const RunWorkers&) = delete;
    RunWorkers& operator=(const RunWorkers&) = delete;

    std::size_t files() const { return files_; }
    EntryRun& run(std::size_t index) { return runs_[index]; }

    // Waits up to `wait` for the entry at `front`, unless it has finished.
    // Returns where the entries that can be told from `front` on end: those
    // finished, or all of them once no worker is left (one not finished by
    // then was never started).
    std::size_t WaitForFinished(std::size_t front, std::chrono::milliseconds wait);
    void Join();

private:
    void Start(unsigned workers);
    void Work();
    BatchFolders::FileResult Convert(std::size_t index);

    const std::vector<Entry>& entries_;
    BatchFolders& folders_;
    ConversionOptions options_;
    bool listed_;
    std::size_t files_;
    std::unique_ptr<EntryRun[]> runs_;
    BigReadLimit bigReads_;
    std::atomic<std::size_t> next_{0};  // the next entry to claim
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t working_ = 0;  // workers still claiming; guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace blevox::batch
