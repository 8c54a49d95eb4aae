#pragma once
// The error every file operation throws: the file, what was being done, the system's reason.

#include <stdexcept>
#include <string>

namespace blevox {

// What the program was doing to the file when the operating system said no.
enum class FileOperation { Open, Size, Read, Write, Flush, Close, List, Record, Backup };

const char* Describe(FileOperation op);

// The few failures the program acts on rather than only reports.
enum class FileProblem {
    Other,
    Missing,        // no such file: a journal that is not there is no error
    AlreadyExists,  // an exclusive create found the name taken
    InUse,          // another program holds the file in a way that excludes us
    ChangedElsewhere,  // another program cut the file short or rewrote it during the run
    Foreign,           // a journal beside the file that belongs to another file
    Untrusted,         // a file of the program's own that someone else may have written: left alone
};

// A failed file operation, carrying the file's path and the operating
// system's own words for why, so a notice can tell the user plainly.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, FileOperation op, std::string reason, FileProblem problem = FileProblem::Other);

    // Builds the reason from an errno value ("Permission denied", ...).
    static FileError FromErrno(std::string path, FileOperation op, int err);

    const std::string& path() const { return path_; }
    FileOperation operation() const { return op_; }
    const std::string& reason() const { return reason_; }
    FileProblem problem() const { return problem_; }

    // A write that failed after part of its bytes went out: the file has
    // changed although the call did not succeed.
    bool partlyWritten() const { return partlyWritten_; }
    FileError& MarkPartlyWritten()
    {
        partlyWritten_ = true;
        return *this;
    }

private:
    std::string path_;
    FileOperation op_;
    std::string reason_;
    FileProblem problem_;
    bool partlyWritten_ = false;
};

}  // namespace blevox
