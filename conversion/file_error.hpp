#pragma once

#include <stdexcept>
#include <string>

namespace blevox {

// What the program was doing to the file when the operating system said no.
enum class FileOperation { Open, Size, Read, Write, Flush, Close };

const char* Describe(FileOperation op);

// A failed file operation, carrying the file's path and the operating
// system's own words for why, so a notice can tell the user plainly.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, FileOperation op, std::string reason);

    // Builds the reason from an errno value ("Permission denied", ...).
    static FileError FromErrno(std::string path, FileOperation op, int err);

    const std::string& path() const { return path_; }
    FileOperation operation() const { return op_; }
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    FileOperation op_;
    std::string reason_;
};

}  // namespace blevox
