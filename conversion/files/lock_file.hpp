#pragma once
// Lock files: a file's lock where its file system has no locks (POSIX).
// Keeps rule 8 there (conversion/safety_rules.hpp).

#include "file_system.hpp"

#include <memory>
#include <string>

namespace blevox {

// flock(2), unless a test has made this process refuse locks as a file
// system without them does (ENOLCK); forked children inherit the refusal.
int LockWholeFile(int fd, int operation);
void RefuseFileLocksForTesting(bool refuse);
// fcntl(F_SETLEASE), refused as by a file system without leases (EINVAL)
// where a test made this process refuse locks: the network file systems
// that have no locks have no leases either.
int LeaseWholeFile(int fd, int type);

// Whether an error from flock says that the file system has no locks.
bool NoLocksOnThisFileSystem(int err);

// Whether a folder entry is one of the lock files made here: the file
// layer's own, never listed as the user's or as a journal.
bool IsLockFileName(const std::string& name);

// The lock file that stands for the lock of the file `path`, number
// `index` in its file system.
std::string LockFileFor(const std::string& path, std::uint64_t index);

// What a lock is needed for, which decides what happens without one.
enum class LockFileUse {
    Open,    // a lock if one can be made; where none can, the file is used unlocked
    Claim,   // refused (FileProblem::InUse) unless a lock file was made
    Create,  // a file just made: whoever holds its lock only looks and lets go, so it is waited for
};

// Locks `file` (open as descriptor `fd`, reached by `path`) with a lock file
// beside it, `.blevox-lock-` and its number in the file system, holding
// this process's id and host name. The returned file removes the lock file
// once it is closed. Throws FileError (FileProblem::InUse) when another
// live process of this host holds it, a process of another host may, or
// the lock file there is not one to trust.
std::unique_ptr<RandomAccessFile> LockWithLockFile(std::unique_ptr<RandomAccessFile> file, int fd,
                                                   const std::string& path, LockFileUse use);

}  // namespace blevox
