#pragma once
// Test support: the real blevox-convert run as a child process, its
// standard streams as a test wants them, as root or as nobody.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace blevox::testing {

constexpr uid_t kNobody = 65534;

struct ProgramRun {
    std::vector<std::string> args;
    std::string cwd = ".";
    bool unprivileged = false;        // as uid and gid 65534 when run by root
    bool closed[3] = {false, false, false};  // standard streams closed at the start
    std::vector<std::string> environment;     // NAME=value added
};

struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
    bool hung = false;
    rusage usage{};  // of this run alone
};

// A copy of the program that any user can run, whatever folder the build
// tree lives in (a checkout under a home folder of mode 700 is out of
// nobody's reach): made once, in a temporary folder readable by all.
inline const std::string& RunnableCopy(const std::string& program)
{
    static const std::string copy = [&] {
        std::string folder = "/tmp/blevox-program-XXXXXX";
        if (!::mkdtemp(folder.data())) return program;
        ::chmod(folder.c_str(), 0755);
        std::string to = folder + "/blevox-convert";
        if (std::system(("cp '" + program + "' '" + to + "' && chmod 755 '" + to + "'").c_str()) != 0) return program;
        static const std::string made = folder;
        std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
        return to;
    }();
    return copy;
}

// Runs `program`; output on pipes, a stream marked closed is closed before
// the program starts. Killed and reported as hung after 60 seconds.
inline ProgramResult RunProgram(const std::string& program, const ProgramRun& run)
{
    ProgramResult result;
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return result;
    const std::string path = run.unprivileged ? RunnableCopy(program) : program;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in, out[0], out[1], err[0], err[1]})
            if (fd > 2) ::close(fd);
        for (int fd = 0; fd < 3; ++fd)
            if (run.closed[fd]) ::close(fd);
        if (::chdir(run.cwd.c_str()) != 0) ::_exit(127);
        if (run.unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
        for (const std::string& e : run.environment) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::wait4(pid, &status, 0, &result.usage);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Starts `action` as uid and gid 65534 in a child process; its result is
// the child's exit status.
inline pid_t StartAsNobody(const std::function<int()>& action)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
        ::_exit(action());
    }
    return pid;
}

// Does `action` as uid 65534 and waits; true if it returned 0.
inline bool AsNobody(const std::function<int()>& action)
{
    int status = 0;
    ::waitpid(StartAsNobody(action), &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace blevox::testing
