// Lock files stand in for flock where a file system has none (some network
// file systems answer ENOLCK; posix_locks finds that out), so that two
// conversions of one file still cannot run at once.
//
// Guarantees:
// - A lock is taken only by creating its lock file exclusively (O_EXCL,
//   O_NOFOLLOW, mode 0600), beside the file and named for its number in the
//   file system; it holds "pid host boot-id start-time", which is what
//   tells whether its holder is gone, told before the file is made so that
//   nothing comes between making it and writing it. Whoever made it
//   holds the lock until the locked file is closed, and then removes it, if
//   the name still holds that very lock file.
// - A lock file of this host whose process has ended (kill(pid, 0) fails
//   with ESRCH; or its process id now belongs to a process started later,
//   or it dates from before the machine last started) is stale, and taken
//   over: removed, and a new one made exclusively like any other. Of
//   several processes taking over one stale lock file at once, only the one
//   that exclusively makes a ticket named for that very file removes it;
//   the others look again and find the new lock file, or no lock file.
// - A lock file with no readable contents, whose maker died before writing
//   them (it writes them at once after making it), is stale once it is two
//   seconds old; so is a ticket whose maker died while holding it. Until
//   then the file counts as in use, and the notice says that the lock file
//   may be one left by a stopped conversion. A maker held up longer than
//   that between making and writing finds its lock file taken over once it
//   has written it, and looks again.
// Refuses:
// - to remove or take over a lock file that is a link, is not a regular
//   file, is writable by group or others, or belongs to someone other than
//   the locked file's owner and the running user: the file counts as in use.
// - to judge a lock file of another host: the file counts as in use.
// What remains: after a taker died holding its ticket, three processes
// clearing that ticket within the same microseconds could end with two of
// them taking over the lock file; and a maker held up for two seconds
// between making its lock file and writing it, that writes it and looks
// at it again in the microseconds in which a taker that read it empty
// removes it, holds the file at the same time as that taker.
#include "lock_file.hpp"

#include "file_error.hpp"
#include "forwarding_file.hpp"
#include "linux_calls.hpp"
#include "paths.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <signal.h>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace blevox {
namespace {

constexpr char kPrefix[] = ".blevox-lock-";
constexpr int kUnreadableStaleSeconds = 2;
constexpr auto kWaitForALook = std::chrono::seconds(10);

const char kRunning[] = "Another conversion of this file is running";

// A word with no spaces, or "-" where there is nothing to say.
std::string Word(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.find_first_of(" \n\t") != std::string::npos) return "-";
    return text;
}

std::string BootId() { return Word(linux_calls::BootId()); }

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "-";
    return Word(name);
}

// When the process started, in clock ticks since the machine did; "-" if
// that cannot be told or the process is gone.
std::string StartTime(long pid) { return Word(linux_calls::ProcessStart(pid)); }

struct Maker {
    long pid = 0;
    std::string host, boot, start;
};

std::string Describe(const Maker& m)
{
    return std::to_string(m.pid) + " " + m.host + " " + m.boot + " " + m.start + "\n";
}

bool Parse(const std::string& text, Maker& m)
{
    if (text.empty() || text.back() != '\n') return false;
    std::string words[4];
    std::size_t at = 0;
    for (std::string& word : words) {
        const auto end = text.find_first_of(" \n", at);
        if (end == std::string::npos || end == at) return false;
        word = text.substr(at, end - at);
        at = end + 1;
    }
    if (at != text.size()) return false;
    if (words[0].size() > 9 || words[0].find_first_not_of("0123456789") != std::string::npos) return false;
    m.pid = std::stol(words[0]);
    m.host = words[1];
    m.boot = words[2];
    m.start = words[3];
    return m.pid > 0;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Outcome {
    enum Kind { Held, Busy, Untrusted, CannotMake } kind;
    struct stat made {};  // the lock file, when held
    std::string reason;   // why the file counts as in use
    int err = 0;          // why no lock file could be made
    int fd = -1;          // the lock file, open, when held
};

Outcome Busy(std::string reason) { return {Outcome::Busy, {}, std::move(reason), 0, -1}; }

// Whether the lock file open as `fd` (found at `lockPath`) is to be taken
// over; otherwise `busy` says why the file is in use.
bool IsStale(int fd, const struct stat& st, const std::string& lockPath, Outcome& busy)
{
    Maker maker;
    std::string text(256, '\0');
    ssize_t n;
    while ((n = ::pread(fd, &text[0], text.size(), 0)) < 0 && errno == EINTR) {
    }
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!Parse(text, maker)) {
        // Made but never written: its maker died at once, or is about to
        // write, which nothing here can tell apart.
        if (std::time(nullptr) - st.st_mtime >= kUnreadableStaleSeconds) return true;
        busy = Busy(std::string(kRunning) + ", or " + NamePart(lockPath) +
                    " is a lock file left by a stopped conversion: converting the file again in two seconds "
                    "takes it over");
        return false;
    }
    if (maker.host != HostName()) {
        busy = Busy(std::string(kRunning) + " on " + maker.host + " (if none is, remove " + lockPath + ")");
        return false;
    }
    const std::string boot = BootId();
    if (maker.boot != "-" && boot != "-" && maker.boot != boot) return true;  // from before the machine started
    if (::kill(static_cast<pid_t>(maker.pid), 0) != 0 && errno == ESRCH) return true;
    if (maker.start != "-") {
        const std::string now = StartTime(maker.pid);
        if (now != "-" && now != maker.start) return true;  // its id was given to a later process
    }
    busy = Busy(kRunning);
    return false;
}

// This process's line, told before any lock file is made: telling it takes
// several calls, and a kill among them, after the lock file was made and
// before it was written, would leave a lock file whose holder cannot be
// told. Told once per thread, and again in a forked child, whose id is
// another.
const std::string& OwnLine()
{
    thread_local long pid = 0;
    thread_local std::string line;
    const long now = static_cast<long>(::getpid());
    if (pid != now) {
        line = Describe({now, HostName(), BootId(), StartTime(now)});
        pid = now;
    }
    return line;
}

// Creates a file that must not exist yet, holding this process's line;
// its descriptor, or -1 with errno set.
int MakeExclusive(const std::string& path)
{
    const std::string& line = OwnLine();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::unlink(path.c_str());  // ours, and young: no one else removes it
            ::close(fd);
            errno = err;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// Moves `path` aside under a name of its own and removes it, if it is still
// the file `was` (which the caller holds open, so that its number cannot
// pass to another file meanwhile). Another file found there instead is put
// back, unless a newer one has taken its name.
void RemoveIfStill(const std::string& path, const struct stat& was)
{
    static std::atomic<unsigned> serial{0};
    const std::string aside = path + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (::rename(path.c_str(), aside.c_str()) != 0) return;
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) == 0 && Same(moved, was)) {
        ::unlink(aside.c_str());
    } else if (::link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST) {
        ::unlink(aside.c_str());
    } else {
        ::rename(aside.c_str(), path.c_str());
    }
}

// A taker holds a ticket named for the stale lock file only for a moment.
// One left after that lock file has gone from its name is of no use to
// anyone; one whose maker has died, from a taker that died taking over,
// would keep the lock file from ever being taken over. Either goes.
void ClearTicket(const std::string& ticket, const std::string& lockPath, const struct stat& stale)
{
    struct stat now {};
    if (::lstat(lockPath.c_str(), &now) != 0 || !Same(now, stale)) {
        ::unlink(ticket.c_str());
        return;
    }
    int fd = ::open(ticket.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    Outcome unused = Busy("");
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && IsStale(fd, st, lockPath, unused))
        RemoveIfStill(ticket, st);
    ::close(fd);
}

// Removes the stale lock file `stale` (which the caller holds open, as
// `staleFd`) from its name. Of several processes doing this at once, only
// the one that makes the ticket named for that very file removes it; the
// others look again. Meanwhile nothing else can change the name: other
// takers need the ticket, and no lock file is made under a name that is
// taken.
void TakeOver(const std::string& lockPath, const struct stat& stale, int staleFd)
{
    const std::string ticket = lockPath + ".taking-" + HexName(static_cast<std::uint64_t>(stale.st_ino));
    int fd = MakeExclusive(ticket);
    if (fd < 0) {
        if (errno == EEXIST) ClearTicket(ticket, lockPath, stale);
        return;
    }
    // Judged once more just before: one read empty may have been written
    // by a maker held up since.
    struct stat now {};
    Outcome unused = Busy("");
    if (::lstat(lockPath.c_str(), &now) == 0 && Same(now, stale) && IsStale(staleFd, stale, lockPath, unused))
        ::unlink(lockPath.c_str());
    ::unlink(ticket.c_str());
    ::close(fd);
}

Outcome Acquire(const std::string& lockPath, uid_t fileOwner)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = MakeExclusive(lockPath);
        if (fd >= 0) {
            Outcome held{Outcome::Held, {}, {}, 0, fd};
            if (::fstat(fd, &held.made) != 0) {
                const int err = errno;
                ::unlink(lockPath.c_str());
                ::close(fd);
                return {Outcome::CannotMake, {}, {}, err, -1};
            }
            // Held up between making it and writing it, it may have been
            // taken over as left empty: then the name is another's.
            struct stat named {};
            if (::lstat(lockPath.c_str(), &named) == 0 && Same(named, held.made)) return held;
            ::close(fd);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) return {Outcome::CannotMake, {}, {}, errno, -1};

        int existing = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (existing < 0) {
            if (errno == ENOENT) continue;  // let go of meanwhile
            return {Outcome::Untrusted, {}, "", 0, -1};
        }
        struct stat st {};
        const bool trusted = ::fstat(existing, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                             (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                             (st.st_uid == fileOwner || st.st_uid == ::geteuid());
        if (!trusted) {
            ::close(existing);
            return {Outcome::Untrusted, {}, "", 0, -1};
        }
        Outcome busy = Busy(kRunning);
        const bool stale = IsStale(existing, st, lockPath, busy);
        // Held open while it is taken over, so that its number in the file
        // system cannot pass to a new lock file meanwhile.
        if (stale) TakeOver(lockPath, st, existing);
        ::close(existing);
        if (!stale) return busy;
    }
    return Busy(kRunning);  // taken and let go again and again meanwhile
}

// A lock file this process made, until it is let go. It is held open, so
// that its number in the file system stays its own: a name that holds
// another number is another lock file, and is left.
class HeldLockFile {
public:
    HeldLockFile(std::string lockPath, const struct stat& made, int fd)
        : lockPath_(std::move(lockPath)), made_(made), fd_(fd)
    {
    }
    ~HeldLockFile() { Release(); }
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    void Release()
    {
        if (lockPath_.empty()) return;
        struct stat now {};
        if (::lstat(lockPath_.c_str(), &now) == 0 && Same(now, made_)) ::unlink(lockPath_.c_str());
        lockPath_.clear();
        ::close(fd_);
    }

private:
    std::string lockPath_;
    struct stat made_;
    int fd_;
};

// The locked file, and its lock file until it is closed. The lock is the
// base named first, so that it is built first and let go last: a file
// never closed explicitly is closed (by ForwardingFile) before its lock
// file goes.
class LockedFile final : private HeldLockFile, public ForwardingFile {
public:
    LockedFile(std::unique_ptr<RandomAccessFile> inner, std::string lockPath, const struct stat& made, int fd)
        : HeldLockFile(std::move(lockPath), made, fd), ForwardingFile(std::move(inner))
    {
    }

    void Close() override
    {
        try {
            ForwardingFile::Close();
        } catch (...) {
            Release();
            throw;
        }
        Release();
    }
};

}  // namespace

bool IsLockFileName(const std::string& name) { return name.compare(0, sizeof kPrefix - 1, kPrefix) == 0; }

std::string LockFileFor(const std::string& path, std::uint64_t index)
{
    return FolderPart(path) + kPrefix + HexName(index);
}

std::unique_ptr<RandomAccessFile> LockWithLockFile(std::unique_ptr<RandomAccessFile> file, int fd,
                                                   const std::string& path, Lock lock, bool made)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(path, FileOperation::Open, errno);
    const std::string lockPath = LockFileFor(path, static_cast<std::uint64_t>(st.st_ino));
    const auto giveUp = std::chrono::steady_clock::now() + kWaitForALook;
    for (;;) {
        Outcome got = Acquire(lockPath, st.st_uid);
        switch (got.kind) {
        case Outcome::Held: return std::make_unique<LockedFile>(std::move(file), lockPath, got.made, got.fd);
        case Outcome::CannotMake:
            // As with no locks at all: nothing says whether another
            // conversion has the file, so it is in use to whoever must know.
            if (lock == Lock::Claim)
                throw FileError(path, FileOperation::Open, "This file system cannot lock files", FileProblem::InUse);
            return file;
        case Outcome::Untrusted:
            throw FileError(path, FileOperation::Open,
                            std::string(kRunning) + ", or its lock file " + NamePart(lockPath) +
                                " was left by someone else (remove it if no conversion is running)",
                            FileProblem::InUse);
        case Outcome::Busy:
            if (made && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            throw FileError(path, FileOperation::Open, got.reason, FileProblem::InUse);
        }
    }
}

}  // namespace blevox
