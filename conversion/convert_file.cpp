#include "convert_file.hpp"

#include "journal.hpp"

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
    Journal journal(system_, *file_, outcome_.path);
    if (!options_.dryRun) rewrite.guard = &journal;
    bool undoing = false;
    try {
        if (options_.dryRun) {
            // Counting a half-converted file would tell the user nothing true.
            if (HasInterruptedRun(system_, outcome_.path))
                throw FileError(outcome_.path, FileOperation::Read,
                                "An interrupted conversion of this file is not finished; converting it "
                                "finishes it");
        } else {
            undoing = true;
            outcome_.resumed = UndoInterruptedRun(system_, *file_, outcome_.path);
            undoing = false;
        }
        bool found = RewriteTextureRefs(*file_, stats, rewrite);
        // The outcome is only claimed once the changes are on storage and
        // the close has gone through; only then may the record go.
        if (stats.wroteAny) file_->Flush();
        file_->Close();
        file_.reset();
        journal.Finish();
        outcome_.references = stats.references;
        outcome_.result = found ? ConversionOutcome::Result::Converted : ConversionOutcome::Result::NothingFound;
    } catch (const FileError& e) {
        file_.reset();
        outcome_.result = ConversionOutcome::Result::Failed;
        outcome_.references = 0;
        outcome_.error = e;
        outcome_.wrote = stats.wroteAny || outcome_.resumed;
        outcome_.journalProblem = journal.problem();
        if (e.problem() == FileProblem::ChangedElsewhere) {
            // The file now holds another program's data: putting our old
            // bytes back over it would damage that too.
            journal.Discard();
            outcome_.fileState = FileState::ChangedElsewhere;
        } else if (undoing) {
            // The old record stays until an undo goes through to its end, and
            // one that does not match this file was not touched at all.
            outcome_.wrote = e.problem() != FileProblem::Foreign;
            outcome_.fileState = outcome_.wrote ? FileState::Recoverable : FileState::Unchanged;
        } else if (!outcome_.wrote) {
            journal.Discard();
            outcome_.fileState = FileState::Unchanged;
        } else {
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
        report.state = "The file may be partly converted, and converting it again may not finish it "
                       "correctly: no record of the conversion's progress could be kept";
        if (outcome.journalProblem) report.state += " (" + outcome.journalProblem->reason() + ")";
        report.state += ".";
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
