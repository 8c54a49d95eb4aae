#include "posix_file.hpp"

#include "file_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace blevox {
namespace {

// The user picked something that looks like a file but is not one; say
// what it is rather than opening it (a FIFO would block, a device could
// have side effects).
std::string NotRegularReason(mode_t mode)
{
    if (S_ISDIR(mode)) return std::generic_category().message(EISDIR);
    if (S_ISFIFO(mode)) return "Not a regular file (it is a named pipe)";
    if (S_ISSOCK(mode)) return "Not a regular file (it is a socket)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "Not a regular file (it is a device)";
    return "Not a regular file";
}

}  // namespace

PosixFile::PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

PosixFile::~PosixFile()
{
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t PosixFile::Size()
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileError::FromErrno(path_, FileOperation::Size, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void PosixFile::ReadAt(std::uint64_t offset, char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t got = ::pread(fd_, data, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError::FromErrno(path_, FileOperation::Read, errno);
        }
        if (got == 0)
            throw FileError(path_, FileOperation::Read, "The file became shorter while it was being converted");
        data += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void PosixFile::WriteAt(std::uint64_t offset, const char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw FileError::FromErrno(path_, FileOperation::Write, errno);
        }
        data += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

void PosixFile::Flush()
{
    if (::fsync(fd_) != 0) throw FileError::FromErrno(path_, FileOperation::Flush, errno);
}

void PosixFile::Close()
{
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close fails, so never retry;
    // but a failure here can mean lost writes, so it is reported.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw FileError::FromErrno(path_, FileOperation::Close, errno);
}

std::unique_ptr<RandomAccessFile> PosixOpener::OpenExisting(const std::string& path)
{
    if (path.empty()) throw FileError::FromErrno(path, FileOperation::Open, ENOENT);

    // Look before opening so that a FIFO or device is never opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (!S_ISREG(st.st_mode)) throw FileError(path, FileOperation::Open, NotRegularReason(st.st_mode));

    // No O_CREAT: a file that vanished since it was chosen is reported, not
    // brought back empty. O_NONBLOCK covers a swap to a FIFO after the stat.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    auto file = std::make_unique<PosixFile>(path, fd);

    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (!S_ISREG(st.st_mode)) throw FileError(path, FileOperation::Open, NotRegularReason(st.st_mode));
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError::FromErrno(path, FileOperation::Open, errno);
    return file;
}

}  // namespace blevox
