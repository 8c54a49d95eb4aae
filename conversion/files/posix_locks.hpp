#pragma once
// The POSIX layer's locks (rule 8, conversion/safety_rules.hpp): the one
// place that takes a Lock, and the one that finds out how a file system
// locks. Every lock asked for goes through here.

#include "file_system.hpp"
#include "posix_file.hpp"

#include <memory>
#include <string>
#include <sys/types.h>

namespace blevox {

// Holds `file` at `lock` until it is closed (Lock::None: as it is): with
// flock, or with a lock file beside it (lock_file.hpp) where the file
// system refuses flock, the returned file then standing for both. `made`:
// the file was just created, so that only a look that lets go at once can
// hold it, and that is waited for rather than refused. Throws FileError,
// FileProblem::InUse while another conversion holds the file.
std::unique_ptr<RandomAccessFile> LockOpenFile(std::unique_ptr<PosixFile> file, Lock lock, bool made = false);

// Whether a conversion holds the file open here as `fd` (a descriptor of
// this look's own, which the try of a Shared lock leaves locked until it is
// closed). False where the file system has no locks: its lock file tells
// then, when the file is locked.
bool ConversionHolds(int fd);

// The folder's Exclusive lock (FileSystem::LockFolder) on the open folder
// `dir`, reached by `path`; nothing where none can be had.
std::unique_ptr<FileSystem::FolderLock> LockOpenFolder(Descriptor dir, const std::string& path);

// fcntl(F_SETLEASE) (see linux_calls.hpp), refused as by a file system
// without leases (EINVAL) while a test refuses locks: the network file
// systems that have no locks have no leases either.
int LeaseWholeFile(int fd, int type);

// For tests: makes flock answer on every file system as one without locks
// does (ENOLCK), or stops, and (unless told to keep it) forgets how each
// file system was found to lock; forked children inherit both.
void RefuseFileLocksForTesting(bool refuse, bool forget = true);
// How many times flock was refused so since (each tells a file system
// that it has no locks, which should be once for each).
int FileLocksRefusedForTesting();

}  // namespace blevox
