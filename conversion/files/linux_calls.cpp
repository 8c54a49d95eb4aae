// The Linux-only calls of the POSIX file layer (see linux_calls.hpp).
#include "linux_calls.hpp"

#include "file_system.hpp"  // kBirthIsGeneration

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>  // FS_IOC_GETVERSION
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace blevox::linux_calls {
namespace {

// Reads a small file whole; empty when it cannot be read.
std::string ReadSmall(const std::string& path, std::size_t most)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return text;
    text.resize(most);
    std::size_t got = 0;
    for (ssize_t n; got < most && (n = ::read(fd, &text[got], most - got)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

}  // namespace

int SetLease(int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); }

// A lease breaks with a signal to its holder, SIGIO unless told otherwise,
// and SIGIO ends a process that has not asked for it. SIGURG is ignored
// unless asked for, so the break goes unheard, and the lease is simply held
// until the file is closed. A realtime signal would not do: where too many
// are queued the system sends SIGIO instead; a standard one never falls back.
bool LeaseBreakUnheard(int fd) { return ::fcntl(fd, F_SETSIG, SIGURG) == 0; }

bool WriteLeaseWhole(int fd) { return ::fcntl(fd, F_GETLEASE) == F_WRLCK; }

LockTable InLockTable(dev_t device, ino_t inode)
{
    LockTable on;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(device), minor(device),
                  static_cast<unsigned long long>(inode));
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string number, kind, state, mode, pid, name;
        words >> number >> kind;
        if (kind == "->") continue;  // one waiting for a lock holds none
        words >> state >> mode >> pid >> name;
        if (name != file) continue;
        on.exclusiveLock = on.exclusiveLock || (kind == "FLOCK" && mode == "WRITE");
        on.lease = on.lease || kind == "LEASE" || kind == "DELEG";
    }
    return on;
}

std::string BootId() { return ReadSmall("/proc/sys/kernel/random/boot_id", 64); }

std::string ProcessStart(long pid)
{
    const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat", 1024);
    // Its name, in parentheses, may hold spaces and parentheses of its own.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return "-";
    std::size_t at = close + 1;
    // The fields after the name start with the third; the start time is the 22nd.
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return "-";
    }
    const auto end = stat.find(' ', at + 1);
    return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

std::uint64_t BirthOf(int fd)
{
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
        const std::uint64_t ns = static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec;
        if ((ns & ~kBirthIsGeneration) != 0) return ns & ~kBirthIsGeneration;
    }
    // The kernel writes an int through the pointer, whatever the call's
    // declared type says.
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        return kBirthIsGeneration | static_cast<std::uint32_t>(generation);
    return 0;
}

}  // namespace blevox::linux_calls
