// Copies of a user's file on POSIX (the backup a conversion keeps): holes
// found and made, the copy made and named.
//
// Guarantees: the copy is made with O_EXCL and no link followed, private
// until its permission bits are set from the original's (the set-id bits
// left out, and the group's bits too when the copy cannot have the
// original's group, which would hand them to another group); a copy made
// by root is given to the original's owner and group, as the original
// is. It is named with renameat2(RENAME_NOREPLACE), or, where the file
// system lacks that, with a hard link that fails on a taken name and then
// the removal of the temporary name: never by a rename that could replace
// a file.
//
// Refuses: to name the copy on a file system that has neither.
#include "posix_file.hpp"

#include "file_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blevox {
namespace {

// The original's owner and permissions, from its descriptor where this
// layer made it, else by its name, which must still be the open file.
struct stat StatusOf(RandomAccessFile& original)
{
    struct stat st {};
    if (auto* file = dynamic_cast<PosixFile*>(&original.Unwrapped())) {
        if (::fstat(file->descriptor(), &st) != 0) throw FileError::FromErrno(original.path(), FileOperation::Size, errno);
        return st;
    }
    if (::stat(original.path().c_str(), &st) != 0)
        throw FileError::FromErrno(original.path(), FileOperation::Size, errno);
    const FileIdentity named{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (named != original.Identity())
        throw FileError(original.path(), FileOperation::Size, "The name is another file's by now");
    return st;
}

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

std::uint64_t PosixFile::StoredFrom(std::uint64_t offset)
{
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0) return static_cast<std::uint64_t>(data);
    // No data after the offset: the rest is a hole. Any other answer is a
    // file system that cannot tell, where everything counts as data.
    return errno == ENXIO ? std::max(offset, Size()) : offset;
}

void PosixFile::Extend(std::uint64_t size)
{
    if (Size() >= size) return;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw FileError::FromErrno(path_, FileOperation::Write, errno);
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::CreateCopyOf(const std::string& path, RandomAccessFile& original)
{
    const struct stat from = StatusOf(original);
    const int fd = AboveStandard(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd < 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    auto copy = std::make_unique<PosixFile>(path, fd);
    // Where the owner cannot be given, the file stays this user's; the
    // group is kept where this user is in it.
    bool given = ::geteuid() == 0 && ::fchown(fd, from.st_uid, from.st_gid) == 0;
    if (!given) given = ::fchown(fd, static_cast<uid_t>(-1), from.st_gid) == 0;
    (void)given;  // what the copy got is read back
    struct stat made {};
    if (::fstat(fd, &made) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    mode_t mode = from.st_mode & 0777;
    if (made.st_gid != from.st_gid) mode &= ~static_cast<mode_t>(070);
    if (::fchmod(fd, mode) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    return copy;
}

void PosixFileSystem::NameCopy(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (!Unsupported(errno)) throw FileError::FromErrno(to, FileOperation::Write, errno);
#endif
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        if (Unsupported(err) || err == EPERM)
            throw FileError(to, FileOperation::Write,
                            "This file system cannot name the copy without the risk of replacing a file");
        throw FileError::FromErrno(to, FileOperation::Write, err);
    }
    // The copy is named; a temporary name left over is a second name of it,
    // which the next copy of this file removes.
    ::unlink(from.c_str());
}

}  // namespace blevox
