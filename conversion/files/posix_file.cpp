// Opening a user's file, on POSIX (rules 8 and 11, conversion/safety_rules.hpp).
// Guarantees: nothing but a regular file
// is ever opened (a FIFO or device is looked at, not opened); no file lands
// on descriptors 0 to 2; a file opened for a conversion is locked against a
// second one and, where Linux grants a lease, held against every other
// program's open until it is closed, and the file says whether that still
// holds with no other program's try since (OthersKeptOut). Refuses a file
// for a conversion while another program has it open for writing, and
// never creates, truncates or retries a close.
#include "posix_file.hpp"

#include "file_error.hpp"
#include "linux_calls.hpp"
#include "lock_file.hpp"
#include "model_files.hpp"
#include "paths.hpp"
#include "posix_locks.hpp"

#include <cerrno>
#include <dirent.h>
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

constexpr const char* kRunning = "Another conversion of this file is running";
constexpr const char* kUsing = "Another program is using the file";

// Who holds a file, as the system's table of locks (and the lock files)
// say: whether a conversion has it (it holds the whole file's exclusive
// lock beside its lease, or, where the file system has no locks, a lock
// file), and whether anyone holds a lease on it or is giving one up.
struct Holders {
    bool conversion = false;
    bool lease = false;
};

Holders WhoHolds(const std::string& path, const struct stat& st)
{
    const linux_calls::LockTable table = linux_calls::InLockTable(st.st_dev, st.st_ino);
    return {table.exclusiveLock || ::access(LockFileFor(path, st.st_ino).c_str(), F_OK) == 0, table.lease};
}

// An open that does not wait is told "would block" while another holds a
// lease on the file: a conversion (see KeepOthersOut), or a program that
// shares files with others, as a file server may.
FileError OpenFailure(const std::string& path, int error, const struct stat& st)
{
    if (error != EWOULDBLOCK) return FileError::FromErrno(path, FileOperation::Open, error);
    return FileError(path, FileOperation::Open, WhoHolds(path, st).conversion ? kRunning : kUsing,
                     FileProblem::InUse);
}

// A lease's break is told with a signal that would end the program unless
// told otherwise (see linux_calls.hpp). Whether a break has begun is asked
// of the system instead (PosixFile::OthersKeptOut): a signal arrives late,
// and to any thread.
bool LeaseSignalUnheard(int fd) { return linux_calls::LeaseBreakUnheard(fd); }

// Nothing on POSIX checks bytes and writes them in one step: whatever the
// checks before a write, another program's write can land between the
// last read and the write, and be undone. A program that has the file open
// for writing when the conversion begins could write at any moment, so the
// file is refused as in use, as Windows refuses it. The look goes through
// a descriptor of its own, opened for reading: one of this conversion's,
// open for writing, would itself count. Where the system will not say
// (another user's file, a file system without leases) nothing is refused.
void RefuseWhileOpenForWriting(const std::string& path, const struct stat& st)
{
    Descriptor look(AboveStandard(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)));
    if (look.get() < 0) {
        if (errno == EWOULDBLOCK) throw OpenFailure(path, errno, st);
        return;  // the open for writing says why
    }
    // Another conversion without a lease (a reader had the file open when it
    // began) holds the file's lock: that is what to say, not "a program".
    if (ConversionHolds(look.get()))
        throw FileError(path, FileOperation::Open, kRunning, FileProblem::InUse);
    // A read lease is granted only while nobody has the file open for writing.
    if (!LeaseSignalUnheard(look.get())) return;
    if (LeaseWholeFile(look.get(), F_RDLCK) == 0) {
        LeaseWholeFile(look.get(), F_UNLCK);
        return;
    }
    // It is also refused while another's lease on the file is being given
    // up, and (where the file system has no locks, so the look's lock told
    // nothing) while another conversion has the file.
    if (errno == EAGAIN) {
        const Holders holders = WhoHolds(path, st);
        throw FileError(path, FileOperation::Open,
                        holders.conversion ? kRunning
                        : holders.lease    ? kUsing
                                           : "Another program has the file open for writing",
                        FileProblem::InUse);
    }
}

// A write lease, granted only while no other program has the file open,
// makes every other program's open of it (and a truncation by name) wait
// until this conversion closes it, or at most the system's lease break
// time (45 s unless set otherwise) from its attempt; then the system takes
// the lease away (for a reader's open it only lowers it to a read lease,
// which still holds writers off). Every attempt starts that clock, also one
// that does not wait, as another conversion's look does. So while a
// conversion takes less than that, nobody else can write a byte of the
// file, and the run's checks of its bytes guard nothing while the lease
// holds unbroken (OthersKeptOut). Where no lease is granted (a reader has
// the file open, another user's file, a file system without leases) the
// checks before each write and after the sync are all there is.
void KeepOthersOut(int fd)
{
    if (LeaseSignalUnheard(fd)) LeaseWholeFile(fd, F_WRLCK);
}

}  // namespace

bool HoldsByName(int dir, const std::string& name, dev_t device, ino_t inode)
{
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        const uid_t maker = st.st_uid;
        if (::fstatat(dir, name.c_str(), &st, 0) != 0) return false;
        if (maker != ::geteuid() && maker != st.st_uid) return false;
    }
    return st.st_dev == device && st.st_ino == inode;
}

int AboveStandard(int fd)
{
    // Only a program started with a standard stream closed is handed one of
    // these, and the program's own lines would then be written into the
    // file. Programs reopen closed streams first thing; this is for any
    // that does not.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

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
            throw FileError(path_, FileOperation::Read, "Another program changed the file while it was being converted",
                            FileProblem::ChangedElsewhere);
        data += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void PosixFile::WriteAt(std::uint64_t offset, const char* data, std::size_t n)
{
    bool some = false;
    while (n > 0) {
        ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            FileError error = FileError::FromErrno(path_, FileOperation::Write, errno);
            // A short write followed by an error still changed the file.
            if (some) error.MarkPartlyWritten();
            throw error;
        }
        some = some || put > 0;
        data += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

void PosixFile::Flush()
{
    // The data and what is needed to read it back (a grown size), not the
    // modification time: that reaches the disk with the next writeback.
    if (::fdatasync(fd_) != 0) throw FileError::FromErrno(path_, FileOperation::Flush, errno);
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

FileIdentity PosixFile::Identity()
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileError::FromErrno(path_, FileOperation::Size, errno);
    // A file's birth never changes, so it is asked for once.
    if (!birthKnown_) {
        birth_ = linux_calls::BirthOf(fd_);
        birthKnown_ = true;
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), birth_};
}

bool PosixFile::OthersKeptOut()
{
    // The system answers with the lease a break would leave (none, or one
    // for reading) from the moment another program's open or truncation
    // first tries the file, whether or not that attempt waits, until the
    // lease is gone; and a lease once gone is never taken again. So an
    // answer of a whole write lease means nobody else has opened the file
    // since the lease was granted, which was before its first read here,
    // and nobody can for the system's lease break time (45 s unless set
    // otherwise) from now: no later than that, another program's open
    // goes ahead. A lease is only ever taken right after the open
    // (KeepOthersOut), before the file is read.
    return linux_calls::WriteLeaseWhole(fd_);
}

std::uint64_t PosixFile::StoredUntil(std::uint64_t offset)
{
    // A file system that cannot tell holes from data (or an offset at the
    // end) answers with an error or the size; either way no hole is known.
    off_t hole = ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
    if (hole < 0) return Size();
    return static_cast<std::uint64_t>(hole);
}

PathInfo PosixFileSystem::Inspect(const std::string& path)
{
    struct stat st {};
    if (path.empty()) throw FileError::FromErrno(path, FileOperation::Open, ENOENT);
    // The name itself first: one call for all but a link, whose maker is
    // looked at as well as what it leads to.
    if (::lstat(path.c_str(), &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    uid_t linkOwner = 0;
    const bool link = S_ISLNK(st.st_mode);
    if (link) {
        linkOwner = st.st_uid;
        if (::stat(path.c_str(), &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    }
    FolderEntry::Kind kind = S_ISREG(st.st_mode)   ? FolderEntry::Kind::File
                             : S_ISDIR(st.st_mode) ? FolderEntry::Kind::Folder
                                                   : FolderEntry::Kind::Other;
    PathInfo info{kind, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
    info.othersLink = link && linkOwner != ::geteuid() && linkOwner != st.st_uid;
    return info;
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenExisting(const std::string& path, Lock lock)
{
    if (path.empty()) throw FileError::FromErrno(path, FileOperation::Open, ENOENT);

    // Look before opening so that a FIFO or device is never opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (!S_ISREG(st.st_mode)) throw FileError(path, FileOperation::Open, NotRegularReason(st.st_mode));

    if (lock == Lock::Exclusive) RefuseWhileOpenForWriting(path, st);

    // No O_CREAT: a file that vanished since it was chosen is reported, not
    // brought back empty. O_NONBLOCK covers a swap to a FIFO after the stat,
    // and a conversion's lease (an open that waited would wait for it).
    int mode = Writes(lock) ? O_RDWR : O_RDONLY;
    int fd = AboveStandard(::open(path.c_str(), mode | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) throw OpenFailure(path, errno, st);
    auto file = std::make_unique<PosixFile>(path, fd);

    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    if (!S_ISREG(st.st_mode)) throw FileError(path, FileOperation::Open, NotRegularReason(st.st_mode));
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError::FromErrno(path, FileOperation::Open, errno);

    std::unique_ptr<RandomAccessFile> locked = LockOpenFile(std::move(file), lock);
    if (lock == Lock::Exclusive) KeepOthersOut(fd);
    return locked;
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::CreateNew(const std::string& path)
{
    // Private to the owner: it holds bytes of the user's file.
    int fd = AboveStandard(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd < 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    // Held for as long as the file is open, so that another conversion
    // looking for an interrupted run's record passes over one still being
    // written.
    return LockOpenFile(std::make_unique<PosixFile>(path, fd), Lock::Exclusive, true);
}

void PosixFileSystem::Remove(const std::string& path)
{
    if (::unlink(path.c_str()) != 0) throw FileError::FromErrno(path, FileOperation::Write, errno);
}

void PosixFileSystem::CreateFolder(const std::string& path)
{
    // Hidden by its name, which the caller gives a leading dot.
    if (::mkdir(path.c_str(), 0700) != 0) throw FileError::FromErrno(path, FileOperation::Write, errno);
}

void PosixFileSystem::RemoveFolder(const std::string& path)
{
    if (::rmdir(path.c_str()) != 0) throw FileError::FromErrno(path, FileOperation::Write, errno);
}

void PosixFileSystem::SyncFolderOf(const std::string& path)
{
    // A new or removed name is only durable once its folder is synced.
    const std::string folder = FolderOf(path);
    Descriptor dir(AboveStandard(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (dir.get() < 0) throw FileError::FromErrno(folder, FileOperation::Flush, errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        throw FileError::FromErrno(folder, FileOperation::Flush, errno);
}

std::vector<FolderEntry> PosixFileSystem::ListFolder(const std::string& path)
{
    int fd = AboveStandard(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) throw FileError::FromErrno(path, FileOperation::List, errno);
    return ListOpenFolder(fd, path);
}

std::vector<FolderEntry> PosixFileSystem::ListSameFolder(const std::string& path, const FileIdentity& expected)
{
    int fd = AboveStandard(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) throw FileError::FromErrno(path, FileOperation::List, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != expected.device ||
        static_cast<std::uint64_t>(st.st_ino) != expected.index) {
        ::close(fd);
        throw FileError(path, FileOperation::List, "The folder was moved or replaced since the run found it",
                        FileProblem::ChangedElsewhere);
    }
    return ListOpenFolder(fd, path, true);
}

std::vector<FolderEntry> ListOpenFolder(int fd, const std::string& path, bool identities)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileError::FromErrno(path, FileOperation::List, error);
    }
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || IsLockFileName(name)) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {  // some file systems leave the type to a stat
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        FolderEntry::Kind kind = type == DT_REG   ? FolderEntry::Kind::File
                                 : type == DT_DIR ? FolderEntry::Kind::Folder
                                 : type == DT_LNK ? FolderEntry::Kind::Link
                                                  : FolderEntry::Kind::Other;
        FolderEntry::Kind target = kind;
        FileIdentity identity;
        // Only for a walk, and only where it goes on from the name: a stat
        // for every name of a big folder would cost more than the listing.
        if (identities &&
            (kind == FolderEntry::Kind::Folder || (kind == FolderEntry::Kind::File && HasModelFileName(name)))) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        }
        if (kind == FolderEntry::Kind::Link) {
            // A link another user made could lead to any file of this
            // user's, which a conversion would then rewrite: it is listed as
            // leading nowhere unless this user made it, or the owner of what
            // it leads to, who could change that file anyway.
            struct stat link {}, st {};
            const bool followed = ::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0;
            const bool trusted = ::fstatat(::dirfd(dir.get()), e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 (link.st_uid == ::geteuid() || (followed && link.st_uid == st.st_uid));
            target = !followed || !trusted ? FolderEntry::Kind::Other
                     : S_ISREG(st.st_mode) ? FolderEntry::Kind::File
                     : S_ISDIR(st.st_mode) ? FolderEntry::Kind::Folder
                                           : FolderEntry::Kind::Other;
            if (target != FolderEntry::Kind::Other)
                identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        }
        entries.push_back({name, kind, target, name[0] == '.', identity});
        errno = 0;
    }
    if (errno != 0) throw FileError::FromErrno(path, FileOperation::List, errno);
    return entries;
}

FileSystem& SystemFileSystem()
{
    static PosixFileSystem system;
    return system;
}

}  // namespace blevox
