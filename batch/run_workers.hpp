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
//
// A run over a great many files keeps the outcomes of only a window of
// them: a worker claims a file no further than kWindow entries past the
// first one not yet told, and, while the references kept for files still
// to be told pass kReferencesHeld, only the first one. So what the run
// holds for its outcomes stays the same however many files it has.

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

// How many entries past the first one not yet told a file may be claimed;
// and how many references (with -l or --json) finished files may hold
// while they wait to be told, before only the first one is claimed.
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kReferencesHeld = 64 * 1024;

// One entry's place in the run: its worker fills it, the printer tells it,
// and then it is the place of the entry kWindow further on.
struct EntryRun {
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
    RunWorkers(const EntryList& entries, BatchFolders& folders, const RunSettings& settings);
    // Left before the end: no further file is started, and the ones being
    // converted finish first.
    ~RunWorkers();
    RunWorkers(const RunWorkers&) = delete;
    RunWorkers& operator=(const RunWorkers&) = delete;

    std::size_t files() const { return files_; }
    // An entry from the first one not yet told, up to kWindow of them.
    const EntryRun& run(std::size_t index) const { return runs_[index % places_]; }

    // Waits up to `wait` for the first entry not yet told, unless it has
    // finished. Returns where the entries that can be told from there on
    // end: those finished, or once no worker is left all of them (one not
    // finished by then was never started); never more than kWindow.
    std::size_t WaitForFinished(std::chrono::milliseconds wait);
    // The entries before `end` are told: their places go to later ones.
    void Told(std::size_t end);
    void Join();

private:
    void Start(unsigned workers);
    void Work();
    // Waits until the entry has a place; false if the run is stopped or left first.
    bool WaitForPlace(std::size_t index);
    bool Finished(std::size_t index) const;  // guarded by mutex_
    void Convert(std::size_t index, std::unique_ptr<Block>* block);
    // Stops claiming, wakes the workers that wait for a place, and joins them.
    void Leave();

    const EntryList& entries_;
    BatchFolders& folders_;
    ConversionOptions options_;
    bool listed_;
    std::size_t files_;
    std::size_t keep_;  // references kept a file
    std::size_t places_;  // kWindow, or fewer for a run of fewer entries
    std::unique_ptr<EntryRun[]> runs_;
    BigReadLimit bigReads_;
    std::atomic<std::size_t> next_{0};  // the next entry to claim
    std::mutex mutex_;
    std::condition_variable finished_, placeFreed_;
    std::size_t working_ = 0;  // workers still claiming; guarded by mutex_
    std::size_t told_ = 0;     // entries told; guarded by mutex_
    std::size_t held_ = 0;     // references kept by finished files not yet told; guarded by mutex_
    bool leaving_ = false;     // guarded by mutex_
    // No thread could be started: the files are converted by the thread
    // that waits for them, one at a time.
    bool onCaller_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace blevox::batch
