#pragma once
// The few calls of the POSIX file layer that only Linux has: leases, the
// system's table of locks, the id of the boot, when a process started, and
// a file's birth. Built from linux_calls.cpp where BLEVOX_LINUX_CALLS is on
// (the default on Linux), else from posix_fallback_calls.cpp, the plain
// POSIX fallback, where a conversion keeps its checks before each write and
// at the end and loses only what these calls add: no lease ever holds other
// programs off, no lock table says who holds a file (a held one is still
// refused, as "Another program is using the file" rather than as another
// conversion), a lock file's holder is told by its process id alone, and a
// record is told from one of a deleted file only by its bytes.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace blevox::linux_calls {

// fcntl(F_SETLEASE) with F_RDLCK, F_WRLCK or F_UNLCK; -1 with errno EINVAL
// where there are no leases.
int SetLease(int fd, int type);

// Whether the file's write lease is still whole: nobody else has tried to
// open or truncate the file since it was granted. False where there are no
// leases.
bool WriteLeaseWhole(int fd);

// Has a break of the file's lease told with SIGURG, which is ignored unless
// asked for, instead of the fatal SIGIO; false where there are no leases.
bool LeaseBreakUnheard(int fd);

// What the system's table of locks says of the file `device`:`inode`:
// whether someone holds the whole file's exclusive flock, and whether
// someone holds a lease on it or is giving one up. Nothing where there is
// no such table.
struct LockTable {
    bool exclusiveLock = false;
    bool lease = false;
};
LockTable InLockTable(dev_t device, ino_t inode);

// The id of this boot of the machine; "-" where none is known.
std::string BootId();

// When process `pid` started, in clock ticks since the boot; "-" where it
// cannot be told or the process is gone.
std::string ProcessStart(long pid);

// What tells the open file `fd` from an earlier one with its number (see
// FileIdentity::birth); 0 where the file system gives nothing.
std::uint64_t BirthOf(int fd);

}  // namespace blevox::linux_calls
