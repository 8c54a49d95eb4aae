#include "batch_run.hpp"

#include "arguments.hpp"
#include "batch_folders.hpp"
#include "file_set.hpp"
#include "json_lines.hpp"
#include "name_list.hpp"
#include "ordered_printer.hpp"
#include "progress.hpp"
#include "report_lines.hpp"
#include "run_workers.hpp"
#include "stop_request.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ostream>

namespace blevox::batch {
namespace {

// The folder of each regular file, a few thousand files at a time, so that
// no second list of every file is made.
void TakeFolders(BatchFolders& folders, const EntryList& entries)
{
    constexpr std::size_t kAtOnce = 4096;
    std::vector<BatchFolders::FileFound> some;
    some.reserve(std::min(kAtOnce, entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries.kind(i) != Entry::Kind::File || !entries.regular(i)) continue;
        some.push_back({std::string(entries.path(i)), entries.identity(i)});
        if (some.size() == kAtOnce) {
            folders.Take(some);
            some.clear();
        }
    }
    folders.Take(some);
}

}  // namespace

int RunBatch(FileSystem& system, const std::vector<std::string>& paths, const RunSettings& settings,
             std::ostream& out, std::ostream& err)
{
    const EntryList entries = GatherFiles(system, paths, settings.recursive, settings.namesFrom);
    // One record per folder for the whole run: a journal of its own per
    // file would cost more than the file's own conversion. Every folder is
    // held for the whole run before any file in it is touched, so that a
    // stopped run started again, or a second run at the same time,
    // converts no file twice.
    RunRecords journals(system);
    BatchFolders folders(system, journals, settings.dryRun);
    TakeFolders(folders, entries);

    RunWorkers workers(entries, folders, settings);
    ProgressLine progress(err, workers.files(), settings.showProgress);
    OrderedPrinter printer(out, err, progress, folders, settings);
    progress.Begin();
    // Whatever has finished from the front of the run goes out together;
    // between files, the progress line shows the one waited for.
    // Each entry is let go once told: the run keeps only counts.
    for (std::size_t printed = 0; printed < entries.size();) {
        const std::size_t ready = workers.WaitForFinished(kRedrawInterval);
        for (; printed < ready; ++printed) printer.Print(entries[printed], workers.run(printed));
        workers.Told(printed);
        printer.Flush();
        if (printed < entries.size()) {
            const EntryRun& current = workers.run(printed);
            const std::uint64_t size = current.size.load(std::memory_order_relaxed);
            progress.Update(printer.filesDone(), std::string(entries.path(printed)),
                            current.done.load(std::memory_order_relaxed), size);
        }
    }
    workers.Join();
    progress.Wipe();

    Tally tally = printer.tally();
    // A stop asked for before the summary is a stop, however many files
    // it left: the status sends the user to run the same command again,
    // which passes over what this run finished, since the lists stay.
    const StopCause stop = StopRequested();
    if (stop != StopCause::None) tally.stoppedBy = StopCauseName(stop);
    out << (settings.json ? JsonSummary(tally, settings.dryRun) : SummaryLine(tally, settings.dryRun)) << "\n"
        << std::flush;
    const bool told = static_cast<bool>(out);
    // Lines lost are a stop of their own (141 for a closed pipe): the user
    // runs the command again, which then passes over what was finished.
    if (!told) {
        RequestStop(errno == EPIPE ? StopCause::OutputClosed : StopCause::OutputFailed);
        err << "blevox-convert: could not write the list of files to standard output\n" << std::flush;
    }
    const StopCause ended = StopRequested();
    const int status = ended != StopCause::None ? StopExitStatus(ended) : tally.failed > 0 ? 1 : 0;
    SettleExitStatus(status);
    // The list of finished files goes only after the summary, and only
    // where every file was converted or found unchanged: after anything
    // else (a failure, a folder left alone, a stop, a standard output that
    // took not all of the lines) the user runs the same command again, and
    // it must then pass over what this run finished.
    const bool complete = stop == StopCause::None && told && tally.failed == 0 && tally.notStarted == 0;
    for (const BatchFolders::KeptRecord& kept : folders.Close(!complete))
        err << KeptRecordLine(kept.folder, kept.record, kept.files) << "\n";
    err << std::flush;
    journals.Close();
    return status;
}

int Main(FileSystem& system, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool errIsTerminal, unsigned workers)
{
    const ParsedArguments parsed = ParseArguments(args, ProcessBackupEnvironment());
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
    settings.backup = a.backup;
    settings.workers = a.jobs.value_or(workers);
    if (a.jobs) settings.bigReads = *a.jobs;
    settings.showProgress = errIsTerminal && !a.quiet;
    settings.quiet = a.quiet;
    settings.json = a.json;
    settings.listed = a.list == Arguments::List::None ? 0 : a.list == Arguments::List::All ? kListKept : kListShown;
    if (!a.namesFrom) return RunBatch(system, a.paths, settings, out, err);
    const NameList list = ReadNameList(*a.namesFrom);
    if (!list.error.empty()) {
        err << NameListFailureLine(*a.namesFrom, list.error) << "\n" << std::flush;
        return 1;
    }
    settings.namesFrom = *a.namesFrom;
    return RunBatch(system, list.names, settings, out, err);
}

}  // namespace blevox::batch
