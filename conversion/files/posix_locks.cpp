// A conversion's lock on POSIX (rule 8, conversion/safety_rules.hpp).
//
// Guarantees:
// - Each file system (told by its device number) locks in one way for the
//   process's whole life: flock, or lock files (lock_file.cpp) where flock
//   is refused as a file system without locks refuses it (ENOLCK,
//   EOPNOTSUPP, EINVAL). The first lock asked for there decides, and flock
//   is never tried there again once refused, so no two files of one file
//   system are locked in two ways by one process.
// - A flock refused later on a file system that had granted it is an error
//   with the system's reason, never a quiet switch to lock files, which a
//   conversion holding a flock there would not see.
// - Lock levels: Shared is flock's shared lock, Exclusive and Claim its
//   exclusive one, none of them waiting, except on a file just made, whose
//   only other holder can be a look that lets go at once.
// Refuses: a lock held elsewhere (FileProblem::InUse, "Another conversion
// of this file is running"). What is left: two processes that found one
// file system to lock in two ways (flock refused to one of them for a
// while, as a network file system's lock service can be) keep nothing
// apart between them.
#include "posix_locks.hpp"

#include "file_error.hpp"
#include "linux_calls.hpp"
#include "lock_file.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace blevox {
namespace {

constexpr const char* kRunning = "Another conversion of this file is running";

std::atomic<bool> refuseLocks{false};
std::atomic<int> refused{0};

// How each file system met so far locks. A process meets a handful, so a
// list will do.
class Styles {
public:
    enum Style { Unknown, FileLocks, LockFiles };

    Style Of(dev_t device)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [known, style] : styles_)
            if (known == device) return style;
        return Unknown;
    }
    void Learn(dev_t device, Style style)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& known : styles_)
            if (known.first == device) return;  // another thread learned it first, the same way
        styles_.emplace_back(device, style);
    }
    void Forget()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        styles_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<dev_t, Style>> styles_;
};

Styles& Learned()
{
    static Styles styles;
    return styles;
}

bool NoLocksOnThisFileSystem(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

int Flock(int fd, int operation)
{
    if (refuseLocks.load()) {
        ++refused;
        errno = ENOLCK;
        return -1;
    }
    return ::flock(fd, operation);
}

// What a try of flock found: held here, held by another, or a file system
// that locks with lock files; or it failed (errno says why).
enum class Tried { Held, HeldElsewhere, LockFiles, Failed };

Tried TryLock(int fd, int operation)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Tried::Failed;
    const Styles::Style known = Learned().Of(st.st_dev);
    if (known == Styles::LockFiles) return Tried::LockFiles;
    int got;
    while ((got = Flock(fd, operation)) != 0 && errno == EINTR) {
    }
    const int error = errno;
    Tried tried = got == 0 ? Tried::Held : error == EWOULDBLOCK ? Tried::HeldElsewhere : Tried::Failed;
    if (known == Styles::Unknown) {
        if (tried != Tried::Failed) {
            Learned().Learn(st.st_dev, Styles::FileLocks);
        } else if (NoLocksOnThisFileSystem(error)) {
            Learned().Learn(st.st_dev, Styles::LockFiles);
            tried = Tried::LockFiles;
        }
    }
    errno = error;
    return tried;
}

class HeldFolder final : public FileSystem::FolderLock {
public:
    explicit HeldFolder(Descriptor folder) : folder_(std::move(folder)) {}

private:
    Descriptor folder_;  // closing it lets go of the lock
};

}  // namespace

std::unique_ptr<RandomAccessFile> LockOpenFile(std::unique_ptr<PosixFile> file, Lock lock, bool made)
{
    // Two conversions of one file at once (the window and the batch command,
    // or two windows) would each rewrite what the other already had; the
    // lock turns the second into a message. It binds only programs that ask
    // for it.
    if (lock == Lock::None) return file;
    const int fd = file->descriptor();
    const std::string path = file->path();
    const int operation = (lock == Lock::Shared ? LOCK_SH : LOCK_EX) | (made ? 0 : LOCK_NB);
    switch (TryLock(fd, operation)) {
    case Tried::Held: return file;
    case Tried::HeldElsewhere: throw FileError(path, FileOperation::Open, kRunning, FileProblem::InUse);
    case Tried::LockFiles: return LockWithLockFile(std::move(file), fd, path, lock, made);
    case Tried::Failed: break;
    }
    throw FileError::FromErrno(path, FileOperation::Open, errno);
}

bool ConversionHolds(int fd) { return TryLock(fd, LOCK_SH | LOCK_NB) == Tried::HeldElsewhere; }

std::unique_ptr<FileSystem::FolderLock> LockOpenFolder(Descriptor dir, const std::string& path)
{
    switch (TryLock(dir.get(), LOCK_EX | LOCK_NB)) {
    case Tried::Held: return std::make_unique<HeldFolder>(std::move(dir));
    case Tried::HeldElsewhere:
        throw FileError(path, FileOperation::Open, "another conversion run is working in this folder",
                        FileProblem::InUse);
    // A file system without locks has no lock files for folders: the
    // list's lock decides.
    case Tried::LockFiles: return nullptr;
    case Tried::Failed: break;
    }
    // A network file system may refuse a lock on a folder opened for
    // reading, and lock its files all the same: the list's lock decides.
    if (errno == EBADF) return nullptr;
    throw FileError::FromErrno(path, FileOperation::Open, errno);
}

int LeaseWholeFile(int fd, int type)
{
    if (refuseLocks.load()) {
        errno = EINVAL;
        return -1;
    }
    return linux_calls::SetLease(fd, type);
}

void RefuseFileLocksForTesting(bool refuse, bool forget)
{
    refuseLocks.store(refuse);
    refused.store(0);
    if (forget) Learned().Forget();
}

int FileLocksRefusedForTesting() { return refused.load(); }

}  // namespace blevox
