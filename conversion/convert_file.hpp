#pragma once
// One file's conversion, from opening it to its outcome, and the words of a failure.

#include "backup.hpp"
#include "file_error.hpp"
#include "file_system.hpp"
#include "run_records.hpp"
#include "texture_refs.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

class Journal;

// What a failed run left the file as, so the user is told only what is true.
enum class FileState {
    Unchanged,         // nothing reached the file
    Recoverable,       // may be partly converted; converting it again finishes it
    Unrecoverable,     // may be partly converted, and what reached storage cannot be told
    ChangedElsewhere,  // another program changed the file during the run
    // Another program put a file of its own under the name, or removed it,
    // during the run: what is under the name now was not changed, but the
    // file the run converted was, and may still be reached by another name
    // (a hard link, the target of a link).
    NameMoved,
};

struct ConversionOutcome {
    // Stopped: asked to stop (ConversionOptions::stopAsked) before its
    // end; what it wrote was put back, so the file is as it was.
    enum class Result { Converted, NothingFound, Failed, Stopped };

    std::string path;
    Result result = Result::Failed;
    std::uint64_t references = 0;  // rewritten, or found in a dry run
    bool resumed = false;          // an interrupted run of this file was finished first
    std::optional<FileError> error;
    FileState fileState = FileState::Unchanged;
    bool wrote = false;  // some bytes of this run reached the file
    // Journals by the file's names that this user did not write: not used,
    // not removed.
    std::vector<std::string> untrustedJournals;
    // Records of a file that no longer exists, whose number this file took:
    // removed.
    std::vector<std::string> removedRecords;
};

// How a conversion runs: how the rewriter reads (the block size, a dry
// run, which opens the file for reading only and changes nothing, the
// progress call), and where its record goes. The rewriter's guard is the
// conversion's own: its journal, or the backup before it.
struct ConversionOptions : ScanOptions {
    // The records of a run of many conversions, one per folder, which also
    // tell the next run which files this one finished; without, the
    // conversion keeps a journal of its own.
    RunRecords* journals = nullptr;
    // Keep the original, named as the plan says, before the first change
    // (backup.hpp); none without.
    std::optional<BackupPlan> backup;
    // The file the path named when the run gathered it: one the name leads
    // to now (a folder on the way swapped for a link, the file replaced) is
    // not converted.
    std::optional<FileIdentity> expected;
    // Asked after each block read and before each write (a plain function,
    // so a signal's flag can answer it). Once it says yes, the conversion
    // ends there unless what is left of it is less than putting back what
    // it wrote: its record undoes every change it made, as an interrupted
    // run's is undone, the file is made durable, and only then does the
    // record go. A kill meanwhile leaves the record for the next run.
    bool (*stopAsked)() = nullptr;
};

// One file's conversion in its two steps, so a front end can put up its
// wait notice between opening the file and scanning it.
class FileConversion {
public:
    FileConversion(FileSystem& system, std::string path, ConversionOptions options = {});
    ~FileConversion();
    FileConversion(const FileConversion&) = delete;
    FileConversion& operator=(const FileConversion&) = delete;

    // Opens the file. False when it cannot be opened; outcome() says why.
    bool Open();
    // Scans and rewrites, makes the changes durable and closes the file.
    // Call once, after Open succeeded. Touches nothing but the file, so it
    // may run on another thread.
    void Run();

    const ConversionOutcome& outcome() const { return outcome_; }

private:
    // How far a run got, which tells what a failure left the file as.
    struct Stage {
        bool undoing = false;   // putting back an interrupted run's bytes
        bool restoring = false;  // and some of them may have reached the file
        bool finished = false;   // synced, the record gone
    };

    void FinishInterruptedRun(bool& restoring);
    void PutBack(const RewriteStats& stats, Journal& journal);
    void Failed(const FileError& error, const RewriteStats& stats, const Stage& stage, Journal& journal);
    void TellIfReplaced(const FileIdentity& converted);

    FileSystem& system_;
    ConversionOptions options_;
    std::unique_ptr<RandomAccessFile> file_;
    ConversionOutcome outcome_;
};

ConversionOutcome ConvertFile(FileSystem& system, const std::string& path, const ConversionOptions& options = {});

// The words that tell the user about a failed run: the file, what failed
// and why, and what state the file is left in.
struct FailureReport {
    std::string headline;  // "The file could not be converted."
    std::string path;
    std::string problem;   // "Could not open the file: Permission denied."
    std::string state;     // what the file is left as and what to do
    std::string Text() const;
};

FailureReport DescribeFailure(const ConversionOutcome& outcome);

}  // namespace blevox
