#include "report_lines.hpp"

#include "reference_list.hpp"
#include "version.hpp"

#include <cstdio>

namespace blevox::batch {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at s[i], or 0. Overlong
// forms, surrogates and values past U+10FFFF are not valid.
std::size_t ValidSequence(const std::string& s, std::size_t i)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 0;
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

std::string Count(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char kProgramName[] = "blevox-convert";

const char kUsage[] =
    "Usage: blevox-convert [-n|--dry-run] [-r|--recursive] [-b|--backup[=CONTROL]]\n"
    "                      [-S|--suffix=SUFFIX] [-j|--jobs=N] [-q|--quiet]\n"
    "                      [-l|--list[=all]] [--json] [--files0-from=FILE]\n"
    "                      [-h|--help] [--version] PATH...";

std::string ErrorLine(const std::string& line) { return std::string(kProgramName) + ": " + line; }

std::string DisplayName(const std::string& bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = ValidSequence(bytes, i);
        // C1 controls (U+0080..U+009F) are taken as escapes by some terminals too.
        const bool control = c < 0x20 || c == 0x7F ||
                             (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0);
        if (n == 0 || control) {
            shown += kReplacement;
            i += n == 0 ? 1 : n;
        } else {
            shown.append(bytes, i, n);
            i += n;
        }
    }
    return shown;
}

bool IsUtf8(const std::string& bytes)
{
    for (std::size_t i = 0, n; i < bytes.size(); i += n)
        if ((n = ValidSequence(bytes, i)) == 0) return false;
    return true;
}

std::string ReferenceLine(std::uint64_t offset, const std::string& before, const std::string& after)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%06llx", static_cast<unsigned long long>(offset));
    return std::string("  ") + hex + "  " + DisplayName(before) + " -> " + DisplayName(after);
}

std::string MoreReferencesLine(std::uint64_t more, bool notKept)
{
    return "  \xE2\x80\xA6 and " + std::to_string(more) + " more" +
           (notKept ? " (a list keeps " + std::to_string(kListKept) + " a file)" : "");
}

std::string OutcomeLine(const ConversionOutcome& outcome, bool dryRun)
{
    std::string line = DisplayName(outcome.path) + ": ";
    if (outcome.result == ConversionOutcome::Result::NothingFound) line += "no references found";
    else line += Count(outcome.references, "reference", "references") + (dryRun ? " found" : " rewritten");
    if (outcome.resumed) line += " (an interrupted conversion of this file was finished first)";
    return line;
}

std::string FailureLine(const ConversionOutcome& outcome)
{
    const FailureReport report = DescribeFailure(outcome);
    // The reason may name another file (a backup, a journal) by its bytes.
    return ErrorLine(DisplayName(outcome.path) + ": " + DisplayName(report.problem) + " " + report.state);
}

std::string UntrustedJournalLine(const std::string& path, const std::string& journal)
{
    return ErrorLine(DisplayName(path) + ": a journal " + DisplayName(journal) +
                     " that this user did not write was left alone");
}

std::string RemovedRecordLine(const std::string& path, const std::string& record)
{
    return DisplayName(path) + ": the record " + DisplayName(record) +
           " of a stopped conversion of a file that no longer exists was removed";
}

std::string KeptRecordLine(const std::string& folder, const std::string& record, std::size_t files)
{
    return ErrorLine(DisplayName(folder) + ": " +
                     Count(files, "file that a stopped run was converting is", "files that a stopped run was converting are") +
                     " no longer in this folder, so the record " + DisplayName(record) +
                     " was kept: put back a file that was moved away and run the same command again; if " +
                     (files == 1 ? "it was" : "they were") + " deleted, remove the record");
}

std::string FolderFailureLine(const FileError& error)
{
    // The same words as a file's failure, without a file state to tell.
    ConversionOutcome outcome;
    outcome.path = error.path();
    outcome.error = error;
    return ErrorLine(DisplayName(error.path()) + ": " + DescribeFailure(outcome).problem);
}

std::string SubfoldersNotEnteredLine(const std::string& folder)
{
    return ErrorLine(DisplayName(folder) + ": subfolders not entered (use -r)");
}

std::string NameListFailureLine(const std::string& list, const std::string& reason)
{
    return ErrorLine(DisplayName(list) + ": Could not read the list of names: " + DisplayName(reason) + ".");
}

std::string SameFileLine(const std::string& path, const std::string& first)
{
    return DisplayName(path) + ": the same file as " + DisplayName(first) + ", not converted twice";
}

std::string StoppedLine(const std::string& path)
{
    return DisplayName(path) + ": stopped; the file was not changed";
}

std::string FinishedEarlierLine(const std::string& path)
{
    return DisplayName(path) + ": converted by an earlier run that did not finish; not converted again";
}

std::string LeftAloneLine(const std::string& folder, std::size_t files, const FileError* problem)
{
    const std::string why = problem ? std::string("Could not ") + Describe(problem->operation()) + ": " +
                                          problem->reason() + "."
                                    : "another conversion run is working in this folder;";
    // The other run converts them: the same command again once it has
    // ended would convert them a second time.
    return ErrorLine(DisplayName(folder) + ": " + why + " " + Count(files, "file in it was", "files in it were") +
                     (problem                  ? " left alone."
                      : files == 1             ? " left to that run, and needs no second run."
                                               : " left to that run, and need no second run."));
}

std::string SummaryLine(const Tally& tally, bool dryRun)
{
    return Count(tally.converted, "file", "files") + (dryRun ? " to convert, " : " converted, ") +
           std::to_string(tally.unchanged) + " unchanged, " + std::to_string(tally.failed) + " failed" +
           (tally.earlier > 0 ? ", " + std::to_string(tally.earlier) + " converted by an earlier run" : "") +
           (tally.stoppedBy ? ", " + std::to_string(tally.notStarted) + " not started (stopped by " +
                                  tally.stoppedBy + ")"
                            : "") +
           (dryRun ? " (dry run: nothing was changed)" : "");
}

std::string HelpText()
{
    return std::string(kUsage) +
           "\n"
           "Rewrites each texture reference \"name.0AF\" in MDL model files to \"nam0.BMP\",\n"
           "in place, length unchanged. This cannot be undone: -b keeps each original.\n"
           "\n"
           "A PATH that is a file is converted whatever its name. A folder stands for\n"
           "its model files: \"*.mdl\" in any case, hidden ones left out. Each file is\n"
           "converted once, however many names it is given by.\n"
           "\n"
           "  -n, --dry-run    count the references in each file; change nothing\n"
           "  -r, --recursive  include subfolders (not linked or hidden ones)\n"
           "  -b, --backup[=CONTROL]  keep each file's original first: FILE~, or as CONTROL\n"
           "                   says: numbered (FILE.~N~), existing (numbered where some\n"
           "                   are, else FILE~), simple (FILE~), none\n"
           "  -S, --suffix=SUFFIX  FILE + SUFFIX instead of FILE~ (implies -b)\n"
           "  -j, --jobs=N     convert up to N files at once (1: one after another)\n"
           "  -q, --quiet      print only failures and the summary, no progress line\n"
           "  -l, --list[=all] also each reference: OFFSET OLD -> NEW (20 a file, or all)\n"
           "      --json       one JSON object per line on standard output, failures too\n"
           "      --files0-from=FILE  convert the NUL-separated names in FILE (- for\n"
           "                   standard input), as find -print0 writes them, not PATHs\n"
           "  -h, --help       show this help and exit\n"
           "      --version    show the version and exit\n"
           "      --           end of options: what follows is a PATH, even \"-x.mdl\"\n"
           "\n"
           "One line per file on standard output, failures on standard error, then a\n"
           "summary. Exit status: 0 when no file failed, 1 when any failed, 2 for a\n"
           "usage error, 128+N when stopped by signal N, 141 when standard output was\n"
           "closed. After anything but 0 the same command again converts only the rest.\n"
           "\n"
           "$VERSION_CONTROL is the CONTROL of -b and --backup alone, and\n"
           "$SIMPLE_BACKUP_SUFFIX the SUFFIX; t, nil, never and off stand for numbered,\n"
           "existing, simple and none.\n";
}

std::string VersionLine() { return std::string(kProgramName) + " " + kVersion; }

std::string UsageError(const std::string& problem)
{
    return ErrorLine(problem) + "\n" + kUsage + "\nTry '" + kProgramName + " --help' for more information.\n";
}

}  // namespace blevox::batch
