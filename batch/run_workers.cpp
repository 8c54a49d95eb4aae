#include "run_workers.hpp"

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

RunWorkers::RunWorkers(const std::vector<Entry>& entries, BatchFolders& folders, const RunSettings& settings)
    : entries_(entries), folders_(folders), listed_(settings.listed > 0),
      files_(std::count_if(entries.begin(), entries.end(),
                           [](const Entry& e) { return e.kind == Entry::Kind::File; })),
      runs_(new EntryRun[entries.size()]), bigReads_(settings.bigReads)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        runs_[i].entry = &entries[i];
        runs_[i].finished = entries[i].kind != Entry::Kind::File;
        // With -l the names beyond those shown are only counted.
        if (listed_) runs_[i].references = ReferenceList(settings.json ? kListKept : settings.listed);
    }
    options_.dryRun = settings.dryRun;
    options_.progress = OnProgress;
    options_.backup = settings.backup;
    options_.stopAsked = Stopping;
    if (files_ > 0) Start(std::max(1u, std::min<unsigned>(settings.workers, static_cast<unsigned>(files_))));
}

RunWorkers::~RunWorkers()
{
    next_.store(entries_.size());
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
        if (threads_.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++working_;
            }
            Work();
        }
    } catch (...) {
        next_.store(entries_.size());
        Join();
        throw;
    }
}

void RunWorkers::Work()
{
    for (std::size_t i; StopRequested() == StopCause::None && (i = next_.fetch_add(1)) < entries_.size();) {
        if (entries_[i].kind != Entry::Kind::File) continue;
        BatchFolders::FileResult result = Convert(i);
        std::lock_guard<std::mutex> lock(mutex_);
        runs_[i].result = std::move(result);
        runs_[i].finished = true;
        finished_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --working_;
    finished_.notify_all();
}

BatchFolders::FileResult RunWorkers::Convert(std::size_t index)
{
    FileProgress progress(runs_[index], bigReads_, index);
    ConversionOptions mine = options_;
    mine.progressContext = &progress;
    if (listed_) mine.listener = &runs_[index].references;
    return folders_.Convert(entries_[index].path, entries_[index].identity, mine);
}

std::size_t RunWorkers::WaitForFinished(std::size_t front, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!runs_[front].finished) finished_.wait_for(lock, wait);
    const bool allStopped = working_ == 0;
    std::size_t ready = front;
    while (ready < entries_.size() && (runs_[ready].finished || allStopped)) ++ready;
    return ready;
}

void RunWorkers::Join()
{
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace blevox::batch
