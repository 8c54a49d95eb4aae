// The plain POSIX fallback for the Linux-only calls (see linux_calls.hpp):
// none of them is there, and each says so the way the system would.
#include "linux_calls.hpp"

#include <cerrno>

namespace blevox::linux_calls {

int SetLease(int, int)
{
    errno = EINVAL;  // as a file system without leases answers
    return -1;
}

bool LeaseBreakUnheard(int) { return false; }

bool WriteLeaseWhole(int) { return false; }

LockTable InLockTable(dev_t, ino_t) { return {}; }

std::string BootId() { return ""; }

std::string ProcessStart(long) { return "-"; }

std::uint64_t BirthOf(int) { return 0; }

}  // namespace blevox::linux_calls
