#include "ordered_printer.hpp"

#include "json_lines.hpp"
#include "progress.hpp"
#include "stop_request.hpp"

#include <cerrno>
#include <ostream>

namespace blevox::batch {

// Only references are kept, so all five objects must outlive the printer.
OrderedPrinter::OrderedPrinter(std::ostream& out, std::ostream& err, ProgressLine& progress,
                               const BatchFolders& folders, const RunSettings& settings)
    : out_(out), err_(err), progress_(progress), folders_(folders), settings_(settings)
{
}

void OrderedPrinter::Print(const Entry& entry, const EntryRun& run)
{
    if (entry.kind == Entry::Kind::File) {
        if (!run.finished) {
            ++tally_.notStarted;
            return;
        }
        ++filesDone_;
    }
    ReportEntry(entry, run);
    if (!failures_.empty()) {
        progress_.Wipe();
        Tell(lines_);
        err_ << failures_ << std::flush;
        lines_.clear();
        failures_.clear();
    }
}

void OrderedPrinter::Flush()
{
    // One write per wake-up of the run costs next to nothing.
    if (!lines_.empty()) {
        progress_.Wipe();
        Tell(lines_);
        lines_.clear();
    }
}

void OrderedPrinter::Tell(const std::string& lines)
{
    out_ << lines << std::flush;
    // The first failure stops the run; the summary's failure says so once.
    if (!out_) RequestStop(errno == EPIPE ? StopCause::OutputClosed : StopCause::OutputFailed);
}

void OrderedPrinter::ReportEntry(const Entry& entry, const EntryRun& run)
{
    const BatchFolders::FileResult& result = run.result;
    const ConversionOutcome& converted = result.outcome;
    const bool json = settings_.json, quiet = settings_.quiet;
    std::string& failed = json ? lines_ : failures_;
    auto line = [&](const std::string& text) {
        if (!quiet) lines_ += text + "\n";
    };
    switch (entry.kind) {
    case Entry::Kind::File:
        // Another user's journals folder is met by every file of its folder:
        // it is named once, at the first.
        if (!json)
            for (const std::string& journal : converted.untrustedJournals)
                if (toldJournals_.insert(journal).second)
                    failures_ += UntrustedJournalLine(converted.path, journal) + "\n";
        if (!json)
            for (const std::string& record : converted.removedRecords)
                failures_ += RemovedRecordLine(converted.path, record) + "\n";
        if (result.verdict == BatchFolders::Verdict::FinishedEarlier) {
            ++tally_.earlier;
            line(json ? JsonFinishedEarlier(entry.path) : FinishedEarlierLine(entry.path));
        } else if (result.verdict == BatchFolders::Verdict::LeftAlone) {
            ++tally_.failed;
            if (toldFolders_.insert(result.folder).second) {
                const BatchFolders::Folder& folder = folders_.folder(result.folder);
                const FileError* problem = folder.problem ? &*folder.problem : nullptr;
                failed += (json ? JsonLeftAlone(folder.shown, folder.files, problem)
                                : LeftAloneLine(folder.shown, folder.files, problem)) + "\n";
            }
        } else if (converted.result == ConversionOutcome::Result::Stopped) {
            // Left for the next run as it was, like the files never started.
            ++tally_.notStarted;
            line(json ? JsonStopped(entry.path) : StoppedLine(entry.path));
        } else if (converted.result == ConversionOutcome::Result::Failed) {
            ++tally_.failed;
            failed += (json ? JsonFailure(converted) : FailureLine(converted)) + "\n";
        } else {
            ++(converted.result == ConversionOutcome::Result::Converted ? tally_.converted : tally_.unchanged);
            if (json) {
                line(JsonOutcome(converted, settings_.dryRun, settings_.listed ? &run.references : nullptr));
            } else {
                line(OutcomeLine(converted, settings_.dryRun));
                if (settings_.listed && !quiet) {
                    for (const ListedReference& r : run.references.kept())
                        lines_ += ReferenceLine(r.offset, r.before, r.after) + "\n";
                    const std::uint64_t more = run.references.notKept();
                    if (more > 0) lines_ += MoreReferencesLine(more, settings_.listed > kListShown) + "\n";
                }
            }
        }
        break;
    case Entry::Kind::SameFile:
        line(json ? JsonSameFile(entry.path, entry.first) : SameFileLine(entry.path, entry.first));
        break;
    case Entry::Kind::Missing: {
        ++tally_.failed;
        ConversionOutcome outcome;
        outcome.path = entry.path;
        outcome.error = entry.error;
        failed += (json ? JsonFailure(outcome) : FailureLine(outcome)) + "\n";
        break;
    }
    case Entry::Kind::SubfoldersNotEntered:
        // Advice for a person at a terminal; not a failure.
        if (!json) failures_ += SubfoldersNotEnteredLine(entry.path) + "\n";
        break;
    case Entry::Kind::FolderFailure:
        ++tally_.failed;
        failed += (json ? JsonFolderFailure(*entry.error) : FolderFailureLine(*entry.error)) + "\n";
        break;
    }
}

}  // namespace blevox::batch
