#pragma once
// Lock files: a file's lock where its file system has no locks (POSIX),
// taken through posix_locks, which decides where they are used.
// Keeps rule 8 there (conversion/safety_rules.hpp).

#include "file_system.hpp"

#include <memory>
#include <string>

namespace blevox {

// Whether a folder entry is one of the lock files made here: the file
// layer's own, never listed as the user's or as a journal.
bool IsLockFileName(const std::string& name);

// The lock file that stands for the lock of the file `path`, number
// `index` in its file system.
std::string LockFileFor(const std::string& path, std::uint64_t index);

// Holds `file` (open as descriptor `fd`, reached by `path`) at `lock` with
// a lock file beside it, `.blevox-lock-` and its number in the file
// system, which tells who holds it; one holder at a time, readers
// included. The returned file removes the lock file once it is closed.
// Where no lock file can be made, Lock::Claim is refused and any other
// level goes on unlocked. Throws FileError (FileProblem::InUse) while
// another live process of this host holds it, a process of another host
// may, or the lock file there is not one to trust; one for a file just
// `made` is waited for a while, since only a look holds that, and lets go.
std::unique_ptr<RandomAccessFile> LockWithLockFile(std::unique_ptr<RandomAccessFile> file, int fd,
                                                   const std::string& path, Lock lock, bool made);

}  // namespace blevox
