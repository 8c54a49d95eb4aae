// How long blevox-convert takes to end after a stop signal: over big sparse
// models (the run reads them a few at a time), over one big model dense
// with references (whose changes must be put back, or which finishes), and
// over many small files; each at several moments of the run.
//
//   stop_bench [--dir DIR] [--rounds N] [--small N]
//
// DIR must be on a disk (not tmpfs): the big models are sparse, 2 GiB each
// but only a few KiB stored, and the dense one takes 256 MiB. Default:
// ./stop-bench-data, removed afterwards.
#include "standard_streams.hpp"
#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "stop_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string Repeat(const std::string& part, std::size_t times)
{
    std::string whole;
    whole.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) whole += part;
    return whole;
}

void Write(const std::string& path, const std::string& bytes, std::uint64_t size = 0, std::uint64_t every = 0)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("cannot write " + path);
    for (std::uint64_t at = 0; at == 0 || (every > 0 && at < size); at += every ? every : 1) {
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
            Fail("cannot write " + path);
        if (!every) break;
    }
    if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("cannot size " + path);
    ::close(fd);
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

struct Ended {
    double total = 0;        // from the start to the end
    double afterSignal = 0;  // from the signal to the end
    int status = -1;
    bool signalled = false;  // false: it ended before the moment came
    std::string summary;  // the last line
};

// The command over `folder` in `dir`, its own HOME and state folder there;
// SIGINT `at` seconds after the start (never, if negative).
Ended Convert(const std::string& dir, const std::string& folder, double at)
{
    int out[2];
    if (::pipe(out) != 0) Fail("no pipe");
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execl(BLEVOX_CONVERT, BLEVOX_CONVERT, "-q", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    Ended ended;
    std::string text;
    auto signalled = start;
    bool sent = at < 0;
    for (;;) {
        const auto now = Clock::now();
        if (!sent && now >= start + std::chrono::duration<double>(at)) {
            ::kill(pid, SIGINT);
            signalled = now;
            sent = true;
        }
        pollfd fd = {out[0], POLLIN, 0};
        const int wait = sent ? 1000 : 1;
        if (::poll(&fd, 1, wait) < 0) continue;
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
        else break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    ended.total = std::chrono::duration<double>(end - start).count();
    ended.signalled = at >= 0 && sent;
    ended.afterSignal = ended.signalled ? std::chrono::duration<double>(end - signalled).count() : 0;
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    ended.summary = text.substr(last == std::string::npos ? 0 : last + 1);
    if (!ended.summary.empty() && ended.summary.back() == '\n') ended.summary.pop_back();
    return ended;
}

struct Case {
    std::string what;
    std::function<void()> make;  // the folder "m", afresh
};

void Measure(const std::string& dir, const Case& c, const std::vector<double>& moments, int rounds)
{
    c.make();
    const Ended whole = Convert(dir, "m", -1);
    std::printf("%s: a whole run takes %.2f s (%s)\n", c.what.c_str(), whole.total, whole.summary.c_str());
    for (double fraction : moments) {
        const double at = fraction * whole.total;
        std::vector<double> after;
        Ended last;
        int early = 0;
        for (int r = 0; r < rounds; ++r) {
            c.make();
            const Ended ended = Convert(dir, "m", at);
            if (!ended.signalled) {
                ++early;
                continue;
            }
            last = ended;
            after.push_back(ended.afterSignal);
        }
        if (after.empty()) {
            std::printf("  SIGINT at %3.0f%% (%.2f s): every run had ended before it\n", fraction * 100, at);
            continue;
        }
        std::sort(after.begin(), after.end());
        if (early > 0) std::printf("  (%d of %d runs had ended before the signal)\n", early, rounds);
        std::printf("  SIGINT at %3.0f%% (%.2f s): ended %.3f s after it (median of %d; most %.3f); status %d; %s\n",
                    fraction * 100, at, blevox::bench::Median(after), static_cast<int>(after.size()), after.back(),
                    last.status,
                    last.summary.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
    std::string dir = "stop-bench-data";
    int rounds = 3, small = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--small") small = std::max(1, std::atoi(argv[i + 1]));
        else Fail("unknown option " + a);
    }
    ::mkdir(dir.c_str(), 0755);
    char real[4096];
    if (!::realpath(dir.c_str(), real)) Fail("no folder " + dir);
    dir = real;
    struct statvfs fs = {};
    if (::statvfs(dir.c_str(), &fs) != 0) Fail("cannot look at " + dir);
    const double freeGiB = static_cast<double>(fs.f_bavail) * fs.f_frsize / (1 << 30);
    if (freeGiB < 2) Fail("less than 2 GiB free in " + dir);
    std::printf("stop_bench in %s (%.0f GiB free), %d rounds\n", dir.c_str(), freeGiB, rounds);

    const std::string models = dir + "/m";
    const auto afresh = [&] { Run("rm -rf '" + models + "' '" + dir + "/state' && mkdir '" + models + "'"); };
    const std::string run = Repeat("Z.qAe.FAF-", 400);
    const std::vector<Case> cases = {
        {"8 sparse models of 2 GiB, a run of references every 64 MiB",
         [&] {
             afresh();
             for (int i = 0; i < 8; ++i)
                 Write(models + "/big" + std::to_string(i) + ".mdl", run, 2ull << 30, 64ull << 20);
         }},
        {"1 model of 256 MiB, a chained reference every 10 bytes",
         [&] {
             afresh();
             Write(models + "/dense.mdl", Repeat("Z.qAe.FAF-", (256 << 20) / 10));
         }},
        {std::to_string(small) + " small models of 4 KiB",
         [&] {
             afresh();
             const std::string bytes = Repeat("Z.qAe.FAF-", 410);
             for (int i = 0; i < small; ++i) Write(models + "/f" + std::to_string(i) + ".mdl", bytes);
         }},
    };
    for (const Case& c : cases) Measure(dir, c, {0.1, 0.3, 0.5, 0.8}, rounds);
    Run("rm -rf '" + models + "' '" + dir + "/state'");
    if (dir.find("stop-bench-data") != std::string::npos) ::rmdir(dir.c_str());
    return 0;
}
