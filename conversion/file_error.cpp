#include "file_error.hpp"

#include <system_error>
#include <utility>

namespace blevox {

const char* Describe(FileOperation op)
{
    switch (op) {
    case FileOperation::Open: return "open the file";
    case FileOperation::Size: return "find the size of the file";
    case FileOperation::Read: return "read the file";
    case FileOperation::Write: return "write to the file";
    case FileOperation::Flush: return "save the changes to disk";
    case FileOperation::Close: return "close the file";
    }
    return "use the file";
}

FileError::FileError(std::string path, FileOperation op, std::string reason)
    : std::runtime_error(path + ": could not " + Describe(op) + ": " + reason),
      path_(std::move(path)), op_(op), reason_(std::move(reason))
{
}

FileError FileError::FromErrno(std::string path, FileOperation op, int err)
{
    return FileError(std::move(path), op, std::generic_category().message(err));
}

}  // namespace blevox
