#include "convert_file.hpp"

#include "backup.hpp"
#include "journal.hpp"
#include "journal_recovery.hpp"

#include <utility>

namespace blevox {

FileConversion::FileConversion(FileSystem& system, std::string path, ConversionOptions options)
    : system_(system), options_(options)
{
    outcome_.path = std::move(path);
}

FileConversion::~FileConversion() = default;

bool FileConversion::Open()
{
    try {
        file_ = system_.OpenExisting(outcome_.path, options_.dryRun ? Access::ReadOnly : Access::ReadWrite);
        return true;
    } catch (const FileError& e) {
        outcome_.result = ConversionOutcome::Result::Failed;
        outcome_.error = e;
        outcome_.fileState = FileState::Unchanged;
        return false;
    }
}

void FileConversion::Run()
{
    RewriteOptions rewrite;
    rewrite.blockSize = options_.blockSize;
    rewrite.dryRun = options_.dryRun;
    rewrite.progress = options_.progress;
    rewrite.progressContext = options_.progressContext;
    RewriteStats stats;
    Journal journal(system_, *file_, outcome_.path, options_.journals);
    std::optional<BackupGuard> backup;
    if (options_.backupSuffix) backup.emplace(system_, *file_, outcome_.path, *options_.backupSuffix, journal);
    if (!options_.dryRun) rewrite.guard = backup ? static_cast<ChangeGuard*>(&*backup) : &journal;
    bool undoing = false, restoring = false, finished = false;
    try {
        if (options_.dryRun) {
            const Recovery recovery = HasInterruptedRun(system_, *file_, outcome_.path, options_.journals);
            outcome_.untrustedJournals = recovery.leftAlone;
            // Counting a half-converted file would tell the user nothing true.
            if (recovery.finished)
                throw FileError(outcome_.path, FileOperation::Read,
                                "An interrupted conversion of this file is not finished; converting it "
                                "finishes it");
        } else {
            undoing = true;
            const Recovery recovery = UndoInterruptedRun(system_, *file_, outcome_.path, restoring, options_.journals);
            outcome_.untrustedJournals = recovery.leftAlone;
            outcome_.resumed = recovery.finished;
            undoing = false;
        }
        bool found = RewriteTextureRefs(*file_, stats, rewrite);
        // The outcome is only claimed once the changes are on storage. The
        // record goes before the file is closed: the file's lock keeps
        // another conversion from finding the record of this finished run
        // and undoing it.
        if (stats.wroteAny) file_->Flush();
        journal.Finish();
        finished = true;
        file_->Close();
        file_.reset();
        outcome_.references = stats.references;
        outcome_.result = found ? ConversionOutcome::Result::Converted : ConversionOutcome::Result::NothingFound;
    } catch (const FileError& e) {
        file_.reset();
        outcome_.result = ConversionOutcome::Result::Failed;
        outcome_.references = 0;
        outcome_.error = e;
        outcome_.wrote = stats.wroteAny || outcome_.resumed || restoring;
        if (e.problem() == FileProblem::ChangedElsewhere) {
            // The file now holds another program's data: putting our old
            // bytes back over it would damage that too.
            journal.Discard();
            outcome_.fileState = FileState::ChangedElsewhere;
        } else if (!outcome_.wrote) {
            // Nothing of this run reached the file (an old record that could
            // not be read, or one of another file, is left as it was).
            journal.Discard();
            outcome_.fileState = FileState::Unchanged;
        } else if (undoing) {
            outcome_.fileState = FileState::Recoverable;  // the old record stays until an undo ends
        } else if (finished) {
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
