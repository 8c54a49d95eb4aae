#include "run_workers.hpp"

#include "block_reader.hpp"
#include "progress.hpp"
#include "stop_request.hpp"

#include <algorithm>
#include <system_error>

namespace blevox::batch {
namespace {

// What a file's progress reaches: the progress line, through its entry,
// and the limit on big reads.
struct FileProgress {
    FileProgress(EntryRun& run, BigReadLimit& limit, std::size_t order) : run(run), turn(limit, order) {}
    EntryRun& run;
    BigReadTurn turn;
};

void OnProgress(void* context, std::uint64_t done, std::uint64_t total)
{
    auto* file = static_cast<FileProgress*>(context);
    file->run.size.store(total, std::memory_order_relaxed);
    file->run.done.store(done, std::memory_order_relaxed);
    file->turn.Reached(done, total);
}

bool Stopping() { return StopRequested() != StopCause::None; }

}  // namespace

RunWorkers::RunWorkers(const EntryList& entries, BatchFolders& folders, const RunSettings& settings)
    : entries_(entries), folders_(folders), listed_(settings.listed > 0), files_(0),
      keep_(settings.json ? kListKept : settings.listed), places_(std::max<std::size_t>(1, std::min(kWindow, entries.size()))),
      runs_(new EntryRun[places_]), bigReads_(settings.bigReads)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries.kind(i) == Entry::Kind::File) ++files_;
    // With -l the names beyond those shown are only counted.
    if (listed_)
        for (std::size_t i = 0; i < places_; ++i) runs_[i].references = ReferenceList(keep_);
    options_.dryRun = settings.dryRun;
    options_.progress = OnProgress;
    options_.backup = settings.backup;
    options_.stopAsked = Stopping;
    if (files_ > 0) Start(std::max(1u, std::min<unsigned>(settings.workers, static_cast<unsigned>(files_))));
}

RunWorkers::~RunWorkers() { Leave(); }

void RunWorkers::Leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leaving_ = true;
        next_.store(entries_.size());
    }
    placeFreed_.notify_all();
    Join();
}

void RunWorkers::Start(unsigned workers)
{
    try {
        for (unsigned w = 0; w < workers; ++w) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++working_;
            }
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                --working_;
                throw;
            }
        }
    } catch (const std::system_error&) {
        // A system short of threads gets the run with fewer, or none.
        onCaller_ = threads_.empty();
    } catch (...) {
        Leave();
        throw;
    }
}

void RunWorkers::Work()
{
    // Each worker reads its small files into one block of its own.
    std::unique_ptr<Block> block;
    for (std::size_t i; StopRequested() == StopCause::None && (i = next_.fetch_add(1)) < entries_.size();) {
        if (entries_.kind(i) != Entry::Kind::File) continue;
        if (!WaitForPlace(i)) break;
        Convert(i, &block);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --working_;
    finished_.notify_all();
}

bool RunWorkers::WaitForPlace(std::size_t index)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The first entry not yet told always has its place, so the run goes on
    // whatever the later ones hold.
    while (!(index < told_ + places_ && (index == told_ || held_ < kReferencesHeld))) {
        // A stop is a signal's flag, not a notification: looked at as often
        // as the progress line is.
        if (leaving_ || Stopping()) return false;
        placeFreed_.wait_for(lock, kRedrawInterval);
    }
    return !leaving_ && !Stopping();
}

void RunWorkers::Convert(std::size_t index, std::unique_ptr<Block>* block)
{
    EntryRun& run = runs_[index % places_];
    FileProgress progress(run, bigReads_, index);
    ConversionOptions mine = options_;
    mine.progressContext = &progress;
    if (listed_) mine.listener = &run.references;
    mine.keptBlock = block;
    BatchFolders::FileResult result = folders_.Convert(std::string(entries_.path(index)), entries_.identity(index), mine);
    std::lock_guard<std::mutex> lock(mutex_);
    run.result = std::move(result);
    run.finished = true;
    held_ += run.references.kept().size();
    finished_.notify_all();
}

bool RunWorkers::Finished(std::size_t index) const
{
    return entries_.kind(index) != Entry::Kind::File || runs_[index % places_].finished;
}

std::size_t RunWorkers::WaitForFinished(std::chrono::milliseconds wait)
{
    if (onCaller_) {
        // The caller is the only worker: it converts the first file not yet
        // told, passing over what is not a file before it.
        while (!Stopping() && told_ < entries_.size() && !Finished(told_) && next_ < entries_.size()) {
            const std::size_t i = next_++;
            if (entries_.kind(i) == Entry::Kind::File) Convert(i, nullptr);
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!onCaller_ && told_ < entries_.size() && !Finished(told_)) finished_.wait_for(lock, wait);
    const bool allStopped = working_ == 0 && (!onCaller_ || Stopping());
    const std::size_t end = std::min(entries_.size(), told_ + places_);
    std::size_t ready = told_;
    while (ready < end && (Finished(ready) || allStopped)) ++ready;
    return ready;
}

void RunWorkers::Told(std::size_t end)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (; told_ < end; ++told_) {
            EntryRun& run = runs_[told_ % places_];
            held_ -= run.references.kept().size();
            run.result = {};
            if (listed_) run.references = ReferenceList(keep_);
            run.done.store(0, std::memory_order_relaxed);
            run.size.store(0, std::memory_order_relaxed);
            run.finished = false;
        }
    }
    placeFreed_.notify_all();
}

void RunWorkers::Join()
{
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace blevox::batch
