#include "convert_file.hpp"

#include "backup.hpp"
#include "journal.hpp"
#include "journal_recovery.hpp"

#include <algorithm>
#include <utility>

namespace blevox {
namespace {

// Thrown through the rewriter where a conversion asked to stop ends; the
// rewriter leaves what it wrote, and its record, as they are.
struct StopAsked {};

// Where a conversion that may be asked to stop looks: after each block,
// through the progress call, and before each write, in front of the
// journal (and of the backup, which is then not made). A file finishes
// instead where what is left of it costs less than the put back, or little
// anyway. Left: the bytes still to scan and, where a run's record tells
// the next run of the file and others may have opened it, the whole file
// read once more for its digest (journal.hpp). The put back:
// per change already written, about what reading kPutBackPerChange bytes
// costs (its record read twice, to check that the changes stand and to
// undo them, and the bytes under it read and written).
class StopPoints final : public ChangeGuard {
public:
    static constexpr std::uint64_t kPutBackPerChange = 32;
    static constexpr std::uint64_t kLittle = 1 << 20;

    StopPoints(bool (*asked)(), RewriteOptions& rewrite, std::uint64_t size, bool listed)
        : asked_(asked), next_(rewrite.guard), progress_(rewrite.progress), context_(rewrite.progressContext),
          total_(size), listed_(listed)
    {
        if (!asked_) return;
        if (next_) rewrite.guard = this;
        rewrite.progress = &Progress;
        rewrite.progressContext = this;
    }

    void BeforeWrite(const std::vector<FileChange>& changes) override
    {
        Look();
        next_->BeforeWrite(changes);
        written_ += changes.size();
    }

private:
    static void Progress(void* self, std::uint64_t done, std::uint64_t total)
    {
        auto& points = *static_cast<StopPoints*>(self);
        if (points.progress_) points.progress_(points.context_, done, total);
        points.done_ = done;
        points.total_ = total;
        points.Look();
    }

    void Look() const
    {
        if (!asked_()) return;
        const std::uint64_t left = total_ - done_ + (listed_ ? total_ : 0);
        if (left > std::max(kLittle, written_ * kPutBackPerChange)) throw StopAsked{};
    }

    bool (*asked_)();
    ChangeGuard* next_;
    void (*progress_)(void*, std::uint64_t, std::uint64_t);
    void* context_;
    std::uint64_t done_ = 0, total_, written_ = 0;
    bool listed_;
};

}  // namespace

FileConversion::FileConversion(FileSystem& system, std::string path, ConversionOptions options)
    : system_(system), options_(std::move(options))
{
    outcome_.path = std::move(path);
}

FileConversion::~FileConversion() = default;

bool FileConversion::Open()
{
    try {
        file_ = system_.OpenExisting(outcome_.path, options_.dryRun ? Lock::Shared : Lock::Exclusive);
        if (options_.expected && file_->Identity() != *options_.expected) {
            file_.reset();
            throw FileError(outcome_.path, FileOperation::Open,
                            "Another file is under this name since the run began; it was left alone",
                            FileProblem::ChangedElsewhere);
        }
        return true;
    } catch (const FileError& e) {
        outcome_.result = ConversionOutcome::Result::Failed;
        outcome_.error = e;
        outcome_.fileState = FileState::Unchanged;
        return false;
    }
}

// Before anything of this run: an interrupted run of the file is put back
// and finished, or (in a dry run) the count is refused, since counting a
// half-converted file would tell the user nothing true.
void FileConversion::FinishInterruptedRun(bool& restoring)
{
    if (options_.dryRun) {
        const Recovery recovery = HasInterruptedRun(system_, *file_, outcome_.path, options_.journals);
        outcome_.untrustedJournals = recovery.leftAlone;
        if (recovery.finished)
            throw FileError(outcome_.path, FileOperation::Read,
                            "An interrupted conversion of this file is not finished; converting it finishes it");
        return;
    }
    const Recovery recovery = UndoInterruptedRun(system_, *file_, outcome_.path, restoring, options_.journals);
    outcome_.untrustedJournals = recovery.leftAlone;
    outcome_.removedRecords = recovery.removed;
    outcome_.resumed = recovery.finished;
}

void FileConversion::Run()
{
    RewriteOptions rewrite;
    static_cast<ScanOptions&>(rewrite) = options_;
    RewriteStats stats;
    Journal journal(system_, *file_, outcome_.path, options_.journals);
    std::optional<BackupGuard> backup;
    if (options_.backup) backup.emplace(system_, *file_, outcome_.path, *options_.backup, journal);
    if (!options_.dryRun) rewrite.guard = backup ? static_cast<ChangeGuard*>(&*backup) : &journal;
    if (!options_.dryRun) rewrite.converted = journal.converted();
    Stage stage;
    try {
        stage.undoing = !options_.dryRun;
        FinishInterruptedRun(stage.restoring);
        stage.undoing = false;
        const FileIdentity identity = file_->Identity();
        bool found;
        try {
            StopPoints stops(options_.stopAsked, rewrite, file_->Size(),
                             options_.journals != nullptr && !file_->OthersKeptOut());
            found = RewriteTextureRefs(*file_, stats, rewrite);
        } catch (const StopAsked&) {
            PutBack(stats, journal);
            return;
        }
        // The outcome is only claimed once the changes are on storage, and
        // still in the file after that: a program that rewrote it in place
        // with the bytes the run had read passes every check before a
        // write. The record goes before the file is closed: the file's lock
        // keeps another conversion from finding the record of this
        // finished run and undoing it.
        if (stats.wroteAny) {
            file_->Flush();
            journal.CheckChangesStand();
        }
        journal.Finish();
        stage.finished = true;
        file_->Close();
        file_.reset();
        outcome_.references = stats.references;
        outcome_.result = found ? ConversionOutcome::Result::Converted : ConversionOutcome::Result::NothingFound;
        if (!options_.dryRun) TellIfReplaced(identity);
    } catch (const FileError& e) {
        Failed(e, stats, stage, journal);
    }
}

// Asked to stop: the changes go back from their record, as an interrupted
// run's do, and are durable before the record goes. Another program's
// writes over them since are told as such (Failed), not undone; a failure
// keeps the record, and the next run finishes the file from it.
void FileConversion::PutBack(const RewriteStats& stats, Journal& journal)
{
    if (stats.wroteAny) {
        journal.CheckChangesStand();
        journal.PutBack();
    }
    journal.Discard();
    file_->Close();
    file_.reset();
    outcome_.result = ConversionOutcome::Result::Stopped;
    outcome_.references = 0;
    outcome_.fileState = FileState::Unchanged;
}

// What the failure left the file as, so the notice tells only what is true.
void FileConversion::Failed(const FileError& error, const RewriteStats& stats, const Stage& stage,
                            Journal& journal)
{
    // The file now holds another program's data: the run's bytes go back
    // only where they still stand, since putting old bytes back over the
    // other program's would damage them too.
    if (error.problem() == FileProblem::ChangedElsewhere && stats.wroteAny && file_) journal.PutBackWhereStillWritten();
    file_.reset();
    outcome_.result = ConversionOutcome::Result::Failed;
    outcome_.references = 0;
    outcome_.error = error;
    outcome_.wrote = stats.wroteAny || outcome_.resumed || stage.restoring;
    if (error.problem() == FileProblem::ChangedElsewhere) {
        journal.Discard();
        outcome_.fileState = FileState::ChangedElsewhere;
    } else if (!outcome_.wrote) {
        // Nothing of this run reached the file (an old record that could
        // not be read, or one of another file, is left as it was).
        journal.Discard();
        outcome_.fileState = FileState::Unchanged;
    } else if (stage.undoing) {
        outcome_.fileState = FileState::Recoverable;  // the old record stays until an undo ends
    } else if (stage.finished) {
        // Synced, the record gone, and then the close failed: what reached
        // storage cannot be told, and no record is left to finish from.
        outcome_.fileState = FileState::Unrecoverable;
    } else {
        // No change is written without a record; a run that wrote none
        // after finishing an interrupted one left the original, durable.
        outcome_.fileState = journal.kept() || (outcome_.resumed && !stats.wroteAny) ? FileState::Recoverable
                                                                                   : FileState::Unrecoverable;
    }
}

void FileConversion::TellIfReplaced(const FileIdentity& converted)
{
    // A program that saves by writing a new file and renaming it over the
    // old one leaves its own file under the name, untouched: what the run
    // converted is the old file, which another name (a hard link, the
    // target of a link named on the command line) may still reach, and
    // must then not be converted again.
    std::string reason;
    try {
        if (system_.Inspect(outcome_.path).identity == converted) return;
        reason = "Another program replaced the file while it was being converted";
    } catch (const FileError& e) {
        if (e.problem() != FileProblem::Missing) return;
        reason = "Another program removed the file while it was being converted";
    }
    outcome_.result = ConversionOutcome::Result::Failed;
    outcome_.references = 0;
    outcome_.error = FileError(outcome_.path, FileOperation::Write, reason, FileProblem::ChangedElsewhere);
    outcome_.fileState = FileState::NameMoved;
}

ConversionOutcome ConvertFile(FileSystem& system, const std::string& path, const ConversionOptions& options)
{
    FileConversion conversion(system, path, options);
    if (conversion.Open()) conversion.Run();
    return conversion.outcome();
}

std::string FailureReport::Text() const { return headline + "\n\n" + path + "\n\n" + problem + "\n\n" + state; }

FailureReport DescribeFailure(const ConversionOutcome& outcome)
{
    FailureReport report;
    report.headline = "The file could not be converted.";
    report.path = outcome.path;
    if (outcome.error)
        report.problem = std::string("Could not ") + Describe(outcome.error->operation()) + ": " +
                         outcome.error->reason() + ".";
    switch (outcome.fileState) {
    case FileState::Unchanged: report.state = "The file was not changed."; break;
    case FileState::Recoverable:
        report.state = "The file may be partly converted. Converting it again once the problem is solved "
                       "finishes it.";
        break;
    case FileState::Unrecoverable:
        report.state = "The file may be partly converted, and converting it again may not finish it correctly.";
        break;
    case FileState::NameMoved:
        report.state = "What is under this name now was not changed. The file the conversion had open was "
                       "converted: if another name still leads to it, do not convert it again.";
        break;
    case FileState::ChangedElsewhere:
        report.state = outcome.wrote ? "The conversion stopped and left the other program's changes in place. "
                                       "Parts of the file may already be converted: check it before converting "
                                       "it again."
                                     : "The conversion stopped before writing anything.";
        break;
    }
    return report;
}

}  // namespace blevox
