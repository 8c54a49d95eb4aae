// Copies of a user's file on POSIX (the backup a conversion keeps): holes
// found and made, the copy made, judged and named. Keeps rules 6 and 13
// (conversion/safety_rules.hpp).
//
// Guarantees: every name of a copy is reached with the *at() calls from a
// descriptor of the original's folder, opened by the original's path and
// checked to hold the original under its name; a folder renamed away or
// swapped for a link since the original was opened is refused, so nothing
// is made, named or timed anywhere else. The copy is made with O_EXCL and
// no link followed, private until its permission bits are set from the
// original's (the set-id bits left out, and the group's bits too when the
// copy cannot have the original's group, which would hand them to another
// group); a copy made by root is given to the original's owner and group,
// as the original is. It gets the original's times, and, only while the
// temporary name still holds this very copy, is named with
// renameat2(RENAME_NOREPLACE), or, where the file system lacks that, with a
// hard link that fails on a taken name and then the removal of the
// temporary name: never by a rename that could replace a file. The folder
// is synced through the same descriptor.
//
// Refuses: to name the copy on a file system that has neither; to take a
// file at a copy's name that another user could have put there (a link, a
// second name, another owner, write bits the original does not have).
#include "posix_file.hpp"

#include "file_error.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace blevox {
namespace {

// The original's owner and permissions, from its descriptor where this
// layer made it, else by its name, which must still be the open file.
struct stat StatusOf(RandomAccessFile& original)
{
    struct stat st {};
    if (const std::intptr_t fd = original.SystemHandle(); fd >= 0) {
        if (::fstat(static_cast<int>(fd), &st) != 0)
            throw FileError::FromErrno(original.path(), FileOperation::Size, errno);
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

FileError Untrusted(const std::string& path, const char* why)
{
    return FileError(path, FileOperation::Backup, why, FileProblem::Untrusted);
}

// The folder that holds `original`, which a copy's name at `path` must be
// in, opened and checked to hold it still by the name it was opened by.
// Root converting in a folder another user can write must not follow a
// swap of that folder (or of one above it) into a folder of root's own.
Descriptor OpenFolderHolding(const std::string& path, RandomAccessFile& original, const struct stat& held)
{
    const std::string folder = FolderPart(original.path());
    if (FolderPart(path) != folder)
        throw FileError(path, FileOperation::Backup, "A copy is made only beside its original");
    Descriptor dir(AboveStandard(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (dir.get() < 0) throw FileError::FromErrno(folder.empty() ? "." : folder, FileOperation::Backup, errno);
    // A model named by the user's own link is held by the folder of the
    // link, as the user's path was followed when the file was opened.
    if (!HoldsByName(dir.get(), NamePart(original.path()), held.st_dev, held.st_ino))
        throw FileError(path, FileOperation::Backup,
                        "The folder no longer holds the file: it was moved or replaced during the run");
    return dir;
}

// Why what is at a copy's name cannot be the original's copy, or nothing.
const char* Distrust(const struct stat& st, const struct stat& original)
{
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_nlink != 1) return "a file with more than one name";
    if (st.st_uid != ::geteuid() && st.st_uid != original.st_uid) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH) & ~original.st_mode) return "writable by users who may not write the file";
    return nullptr;
}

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
    const Descriptor dir = OpenFolderHolding(path, original, from);
    const int fd = AboveStandard(::openat(dir.get(), NamePart(path).c_str(),
                                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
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

std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenCopyOf(const std::string& path, RandomAccessFile& original)
{
    const struct stat from = StatusOf(original);
    const Descriptor dir = OpenFolderHolding(path, original, from);
    const std::string name = NamePart(path);
    // Looked at first, so that a file this user may not read is refused as
    // what it is; checked again once open, in case the name changed.
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (const char* why = Distrust(named, from)) throw Untrusted(path, why);
    // O_NONBLOCK: a named pipe put there since must not hang the open.
    const int fd = AboveStandard(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) {
        if (errno == ELOOP) throw Untrusted(path, "a link");
        throw FileError::FromErrno(path, FileOperation::Open, errno);
    }
    auto copy = std::make_unique<PosixFile>(path, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (const char* why = Distrust(st, from)) throw Untrusted(path, why);
    return copy;
}

void PosixFileSystem::NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy)
{
    const struct stat status = StatusOf(original);
    const Descriptor dir = OpenFolderHolding(to, original, status);
    const std::string fromName = NamePart(from), toName = NamePart(to);
    if (FolderPart(from) != FolderPart(to))
        throw FileError(to, FileOperation::Backup, "A copy is named only in the folder it was made in");
    // Only the copy this run made and filled: in a folder another user may
    // write, anything can be put at the temporary name while it is filled.
    struct stat made {};
    if (::fstatat(dir.get(), fromName.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::FromErrno(from, FileOperation::Write, errno);
    if (static_cast<std::uint64_t>(made.st_dev) != copy.device || static_cast<std::uint64_t>(made.st_ino) != copy.index)
        throw FileError(from, FileOperation::Backup, "Another file was put in place of the copy while it was made");
    // The original's times, as its reads during the copy left them: a
    // backup says when the model was last changed, not when it was copied.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::utimensat(dir.get(), fromName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::FromErrno(from, FileOperation::Write, errno);
    bool named = false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir.get(), fromName.c_str(), dir.get(), toName.c_str(), RENAME_NOREPLACE) == 0) named = true;
    else if (!Unsupported(errno)) throw FileError::FromErrno(to, FileOperation::Write, errno);
#endif
    if (!named) {
        if (::linkat(dir.get(), fromName.c_str(), dir.get(), toName.c_str(), 0) != 0) {
            const int err = errno;
            if (Unsupported(err) || err == EPERM)
                throw FileError(to, FileOperation::Write,
                                "This file system cannot name the copy without the risk of replacing a file");
            throw FileError::FromErrno(to, FileOperation::Write, err);
        }
        // The copy is named; a temporary name left over is a second name
        // of it, which the next copy of this file removes.
        ::unlinkat(dir.get(), fromName.c_str(), 0);
    }
    if (::fsync(dir.get()) != 0) throw FileError::FromErrno(to, FileOperation::Flush, errno);
}

}  // namespace blevox
