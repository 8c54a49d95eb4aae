/*
 * Builds the error for a failed file operation: FromErrno sorts an errno value into a FileProblem
 * and takes the system's text as the reason, and the constructor joins the path, Describe's phrase
 * and the reason into one message.
 */
#include "file_error.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace blevox {

// Each phrase has to read on after "could not ".
const char* Describe(FileOperation op)
{
    switch (op) {
    case FileOperation::Open: return "open the file";
    case FileOperation::Size: return "find the size of the file";
    case FileOperation::Read: return "read the file";
    case FileOperation::Write: return "write to the file";
    case FileOperation::Flush: return "save the changes to disk";
    case FileOperation::Close: return "close the file";
    case FileOperation::List: return "list the folder";
    case FileOperation::Record: return "keep the record of the conversion's progress";
    case FileOperation::Backup: return "make the backup copy";
    }
    return "use the file";
}

// The base class is built first, so the message still reads path and reason before they are moved
// into the fields.
FileError::FileError(std::string path, FileOperation op, std::string reason, FileProblem problem)
    : std::runtime_error(path + ": could not " + Describe(op) + ": " + reason),
      path_(std::move(path)), op_(op), reason_(std::move(reason)), problem_(problem)
{
}

FileError FileError::FromErrno(std::string path, FileOperation op, int err)
{
    FileProblem problem = err == ENOENT   ? FileProblem::Missing
                          : err == EEXIST ? FileProblem::AlreadyExists
                          : err == EWOULDBLOCK || err == EBUSY ? FileProblem::InUse
                                                               : FileProblem::Other;
    return FileError(std::move(path), op, std::generic_category().message(err), problem);
}

}  // namespace blevox
