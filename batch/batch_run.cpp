#include "batch_run.hpp"

#include "arguments.hpp"
#include "batch_folders.hpp"
#include "convert_file.hpp"
#include "file_set.hpp"
#include "json_lines.hpp"
#include "progress.hpp"
#include "report_lines.hpp"
#include "stop_request.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <ostream>
#include <thread>

namespace blevox::batch {
namespace {

// Many files at once pay off while each waits for its syncs; for big files
// the time is the reading, and a disk that seeks reads a few streams
// faster than many. So only this many files of at least kBigRead are read
// at once; the rest wait after their first block.
constexpr unsigned kBigReadsAtOnce = 2;
constexpr std::uint64_t kBigRead = 16ull << 20;

class Gate {
public:
    explicit Gate(unsigned places) : free_(places) {}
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

// One entry's place in the run; a worker fills it, the printer empties it.
struct Slot {
    const Entry* entry = nullptr;
    BatchFolders::FileResult result;
    bool finished = false;  // guarded by the run's mutex
    std::atomic<std::uint64_t> done{0}, size{0};
    Gate* bigReads = nullptr;
    bool inGate = false;  // only its worker touches it
    ReferenceList references;  // with -l or --json, filled by its worker
};

void OnProgress(void* context, std::uint64_t done, std::uint64_t total)
{
    auto* slot = static_cast<Slot*>(context);
    slot->size.store(total, std::memory_order_relaxed);
    slot->done.store(done, std::memory_order_relaxed);
    if (!slot->inGate && total >= kBigRead && done < total) {
        slot->bigReads->Enter();
        slot->inGate = true;
    }
}

// The progress line on a terminal: drawn over itself with carriage
// returns, and wiped before any other line is written.
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::ostream& err) : err_(err) {}

    void Draw(const std::string& text)
    {
        std::string line = "\r" + text;
        const std::size_t columns = Columns(text);
        if (columns < shown_) line += std::string(shown_ - columns, ' ') + "\r" + text;
        err_ << line << std::flush;
        shown_ = columns;
    }

    void Wipe()
    {
        if (shown_ == 0) return;
        err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
        shown_ = 0;
    }

private:
    std::ostream& err_;
    std::size_t shown_ = 0;
};

// Adds an entry's line to the output or the failures, and counts it. A
// folder left alone is told once, at its first file. In JSON everything
// goes to the output, so a script reads one stream.
void Tell(const Slot& slot, const BatchFolders& folders, const RunSettings& settings,
          std::set<std::size_t>& toldFolders, Tally& tally, std::string& lines, std::string& failures)
{
    const Entry& entry = *slot.entry;
    const BatchFolders::FileResult& result = slot.result;
    const ConversionOutcome& converted = result.outcome;
    const bool json = settings.json, quiet = settings.quiet;
    std::string& failed = json ? lines : failures;
    auto line = [&](const std::string& text) {
        if (!quiet) lines += text + "\n";
    };
    switch (entry.kind) {
    case Entry::Kind::File:
        if (!json)
            for (const std::string& journal : converted.untrustedJournals)
                failures += UntrustedJournalLine(converted.path, journal) + "\n";
        if (result.verdict == BatchFolders::Verdict::FinishedEarlier) {
            ++tally.earlier;
            line(json ? JsonFinishedEarlier(entry.path) : FinishedEarlierLine(entry.path));
        } else if (result.verdict == BatchFolders::Verdict::LeftAlone) {
            ++tally.failed;
            if (toldFolders.insert(result.folder).second) {
                const BatchFolders::Folder& folder = folders.folder(result.folder);
                const FileError* problem = folder.problem ? &*folder.problem : nullptr;
                failed += (json ? JsonLeftAlone(folder.shown, folder.files, problem)
                                : LeftAloneLine(folder.shown, folder.files, problem)) + "\n";
            }
        } else if (converted.result == ConversionOutcome::Result::Failed) {
            ++tally.failed;
            failed += (json ? JsonFailure(converted) : FailureLine(converted)) + "\n";
        } else {
            ++(converted.result == ConversionOutcome::Result::Converted ? tally.converted : tally.unchanged);
            if (json) {
                line(JsonOutcome(converted, settings.dryRun, settings.listed ? &slot.references : nullptr));
            } else {
                line(OutcomeLine(converted, settings.dryRun));
                if (settings.listed && !quiet) {
                    for (const ListedReference& r : slot.references.kept())
                        lines += ReferenceLine(r.offset, r.before, r.after) + "\n";
                    const std::uint64_t more = slot.references.notKept();
                    if (more > 0) lines += MoreReferencesLine(more, settings.listed > kListShown) + "\n";
                }
            }
        }
        break;
    case Entry::Kind::SameFile:
        line(json ? JsonSameFile(entry.path, entry.first) : SameFileLine(entry.path, entry.first));
        break;
    case Entry::Kind::Missing: {
        ++tally.failed;
        ConversionOutcome outcome;
        outcome.path = entry.path;
        outcome.error = entry.error;
        failed += (json ? JsonFailure(outcome) : FailureLine(outcome)) + "\n";
        break;
    }
    case Entry::Kind::FolderFailure:
        ++tally.failed;
        failed += (json ? JsonFolderFailure(*entry.error) : FolderFailureLine(*entry.error)) + "\n";
        break;
    }
}

}  // namespace

int RunBatch(FileSystem& system, const std::vector<std::string>& paths, const RunSettings& settings,
             std::ostream& out, std::ostream& err)
{
    const std::vector<Entry> entries = GatherFiles(system, paths, settings.recursive);
    const std::size_t files =
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == Entry::Kind::File; });

    std::unique_ptr<Slot[]> slots(new Slot[entries.size()]);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        slots[i].entry = &entries[i];
        slots[i].finished = entries[i].kind != Entry::Kind::File;
        // With -l the names beyond those shown are only counted.
        if (settings.listed) slots[i].references = ReferenceList(settings.json ? kListKept : settings.listed);
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    Gate bigReads(kBigReadsAtOnce);
    // The journals are reused from file to file: a new one per file would
    // cost more than the file's own conversion. Every folder is held for
    // the whole run before any file in it is touched, so that a stopped run
    // started again, or a second run at the same time, converts no file
    // twice.
    JournalPool journals(system);
    BatchFolders folders(system, journals, settings.dryRun, settings.workers > 1);
    {
        std::vector<std::string> regular;
        for (const Entry& e : entries)
            if (e.kind == Entry::Kind::File && e.regular) regular.push_back(e.path);
        folders.Take(regular);
    }
    ConversionOptions options;
    options.dryRun = settings.dryRun;
    options.progress = OnProgress;
    options.backupSuffix = settings.backupSuffix;

    // Each file is claimed by exactly one worker, through `next`. Once a
    // stop is asked for no file is claimed: the ones being converted
    // finish, and every file from `next` on is left as it is.
    std::size_t working = 0;  // workers still claiming; guarded by mutex
    auto work = [&] {
        for (std::size_t i; StopRequested() == StopCause::None && (i = next.fetch_add(1)) < entries.size();) {
            if (entries[i].kind != Entry::Kind::File) continue;
            ConversionOptions mine = options;
            mine.progressContext = &slots[i];
            if (settings.listed) mine.listener = &slots[i].references;
            slots[i].bigReads = &bigReads;
            BatchFolders::FileResult result = folders.Convert(entries[i].path, entries[i].identity, mine);
            if (slots[i].inGate) bigReads.Leave();
            std::lock_guard<std::mutex> lock(mutex);
            slots[i].result = std::move(result);
            slots[i].finished = true;
            finished.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --working;
        finished.notify_all();
    };
    const unsigned workers = std::max(1u, std::min<unsigned>(settings.workers, static_cast<unsigned>(files)));
    std::vector<std::thread> threads;
    try {
        if (files > 0)
            for (unsigned w = 0; w < workers; ++w) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++working;
                }
                try {
                    threads.emplace_back(work);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex);
                    --working;
                    throw;
                }
            }
    } catch (const std::system_error&) {
        // A system short of threads gets the run with fewer, or none.
        if (threads.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++working;
            }
            work();
        }
    }

    Tally tally;
    ProgressDisplay progress(err);
    const auto interval = std::chrono::milliseconds(100);
    auto lastDrawn = std::chrono::steady_clock::now() - interval;
    std::size_t filesDone = 0;
    std::string lines, failures;
    std::set<std::size_t> toldFolders;
    // Many files are long work even when each is quick: the line is there
    // from the start, so a run that ends fast still showed it.
    if (settings.showProgress && WorthShowing(files, 0)) {
        progress.Draw(ProgressText(0, files, {}, 0, 0));
        lastDrawn = std::chrono::steady_clock::now();
    }

    // Lines are printed in order: whatever has finished from the front of
    // the run goes out together, and the progress line is redrawn at most
    // ten times a second.
    // After a stop, once no worker is left, a file that has not finished
    // was never started: it is counted, and told nothing of.
    bool stopShown = false;
    for (std::size_t printed = 0; printed < entries.size();) {
        std::size_t ready = printed;
        bool allStopped = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!slots[printed].finished) finished.wait_for(lock, interval);
            allStopped = working == 0;
            while (ready < entries.size() && (slots[ready].finished || allStopped)) ++ready;
        }
        for (; printed < ready; ++printed) {
            Slot& slot = slots[printed];
            const Entry& entry = *slot.entry;
            if (!slot.finished) {
                ++tally.notStarted;
                continue;
            }
            if (entry.kind == Entry::Kind::File) ++filesDone;
            Tell(slot, folders, settings, toldFolders, tally, lines, failures);
            slot.result = {};  // a run over a great many files keeps only what is still to be told
            slot.references = ReferenceList();
            // A failure goes out in its place among the lines, so the lines
            // before it are written first.
            if (!failures.empty()) {
                progress.Wipe();
                out << lines << std::flush;
                err << failures << std::flush;
                lines.clear();
                failures.clear();
            }
        }
        // Out at once, so a program reading the lines as they come sees each
        // file when it is done; one write per wake-up costs next to nothing.
        if (!lines.empty()) {
            progress.Wipe();
            out << lines << std::flush;
            lines.clear();
        }

        if (settings.showProgress && printed < entries.size()) {
            const Slot& current = slots[printed];
            const std::uint64_t size = current.size.load(std::memory_order_relaxed);
            const auto now = std::chrono::steady_clock::now();
            const bool stopping = StopRequested() != StopCause::None;
            // Stopping is shown at once, even on a run too short for a
            // progress line: the wait for the files being converted must
            // not look like a hang.
            if ((stopping && !stopShown) || (WorthShowing(files, size) && now - lastDrawn >= interval)) {
                const std::string text = ProgressText(filesDone, files, current.entry->path,
                                                      current.done.load(std::memory_order_relaxed), size,
                                                      79 - (stopping ? Columns(kStoppingPrefix) : 0));
                progress.Draw(stopping ? StoppingText(text) : text);
                lastDrawn = now;
                stopShown = stopping;
            }
        }
    }
    for (std::thread& t : threads) t.join();
    progress.Wipe();

    // A stop that came after the last file was claimed stopped nothing.
    const StopCause stop = tally.notStarted > 0 ? StopRequested() : StopCause::None;
    if (stop != StopCause::None) tally.stoppedBy = StopCauseName(stop);
    out << (settings.json ? JsonSummary(tally, settings.dryRun) : SummaryLine(tally, settings.dryRun)) << "\n"
        << std::flush;
    const bool told = static_cast<bool>(out);
    if (!told) err << "blevox-convert: could not write the list of files to standard output\n" << std::flush;
    // The list of finished files goes only after the summary: a run stopped
    // before it could say it was done is started again by the user, and
    // must then pass over what it had finished.
    folders.Close(stop != StopCause::None);
    journals.Close();
    if (stop != StopCause::None) return StopExitStatus(stop);
    if (!told) return 1;
    return tally.failed > 0 ? 1 : 0;
}

int Main(FileSystem& system, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool errIsTerminal, unsigned workers)
{
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.error.empty()) {
        err << UsageError(parsed.error) << std::flush;
        return 2;
    }
    const Arguments& a = parsed.arguments;
    if (a.help) {
        out << HelpText() << std::flush;
        return 0;
    }
    if (a.version) {
        out << VersionLine() << "\n" << std::flush;
        return 0;
    }
    RunSettings settings;
    settings.dryRun = a.dryRun;
    settings.recursive = a.recursive;
    settings.backupSuffix = a.backupSuffix;
    settings.workers = workers;
    settings.showProgress = errIsTerminal;
    settings.quiet = a.quiet;
    settings.json = a.json;
    settings.listed = a.list == Arguments::List::None ? 0 : a.list == Arguments::List::All ? kListKept : kListShown;
    return RunBatch(system, a.paths, settings, out, err);
}

}  // namespace blevox::batch
