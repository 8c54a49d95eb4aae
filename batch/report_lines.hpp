#pragma once
// Every text the command prints, so each format exists once and the tests
// can hold it to its exact bytes.

#include "convert_file.hpp"
#include "file_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace blevox::batch {

// The program's name as its lines give it, on Windows too (not "blevox-convert.exe").
extern const char kProgramName[];
extern const char kUsage[];  // four lines, no newline at the end
// A line of standard error in text output: the program's name first, as
// other commands' error lines begin.
std::string ErrorLine(const std::string& line);

// A name as it can be shown: bytes that are not valid UTF-8, and control
// characters (a newline in a name would split its line in two, an escape
// could reprogram the terminal), each become U+FFFD. Only for showing: the
// file is always reached through its real bytes.
std::string DisplayName(const std::string& bytes);
bool IsUtf8(const std::string& bytes);  // valid UTF-8 throughout

// Each of these is one line without its newline; those of standard error
// begin with the program's name.
std::string OutcomeLine(const ConversionOutcome& outcome, bool dryRun);  // a file that did not fail
std::string FailureLine(const ConversionOutcome& outcome);              // a file that failed
// A journal by the file's names that someone else may have planted: it was
// not used, and not removed.
std::string UntrustedJournalLine(const std::string& path, const std::string& journal);
// A record left by a stopped conversion of a deleted file whose number the
// file now has, removed before it was converted.
std::string RemovedRecordLine(const std::string& path, const std::string& record);

// A run's record kept for files a stopped run was converting that are no
// longer in the folder: where one was moved away, only the record can
// still make it one conversion.
std::string KeptRecordLine(const std::string& folder, const std::string& record, std::size_t files);

// A reference under its file's line with -l, and the count of those not shown.
std::string ReferenceLine(std::uint64_t offset, const std::string& before, const std::string& after);
std::string MoreReferencesLine(std::uint64_t more, bool notKept);
std::string FolderFailureLine(const FileError& error);                  // a folder that could not be listed
// A folder whose subfolders were passed over, for want of -r.
std::string SubfoldersNotEnteredLine(const std::string& folder);
// The list of --files0-from could not be read: nothing is converted.
std::string NameListFailureLine(const std::string& list, const std::string& reason);
std::string SameFileLine(const std::string& path, const std::string& first);
// A file a stop request ended before its end, its changes put back.
std::string StoppedLine(const std::string& path);
// A file a stopped run had finished, still as that run left it.
std::string FinishedEarlierLine(const std::string& path);
// A folder whose files were left alone: another run is working in it, or
// (with `problem`) the list of finished files could not be kept there.
std::string LeftAloneLine(const std::string& folder, std::size_t files, const FileError* problem);

struct Tally {
    std::size_t converted = 0;  // references rewritten (with --dry-run: found)
    std::size_t unchanged = 0;  // no reference found
    std::size_t failed = 0;     // files and folders that failed
    std::size_t earlier = 0;    // finished by a run that did not finish them all, not converted again
    std::size_t notStarted = 0;   // files a stop request left for the next run
    const char* stoppedBy = nullptr;  // what stopped this run ("SIGINT"), if anything did
};
std::string SummaryLine(const Tally& tally, bool dryRun);

std::string HelpText();      // whole lines, each with its newline
std::string VersionLine();   // no newline
// The lines for standard error, with newlines: the problem, the usage, where to learn more.
std::string UsageError(const std::string& problem);

}  // namespace blevox::batch
