// How long blevox-convert goes on after its summary line: the moment in
// which a kill leaves a run that said it was done but still holds its
// record (the same command again then passes over the files it finished),
// against the whole run. Run by hand:
//   build/<dir>/bench/run_end_bench [--dir DIR] [--rounds N] [--program PATH]
// DIR is where the model folders are made (a disk-backed folder, not a
// memory one: the figures are about syncs); by default the temporary one.
// PATH is another build of blevox-convert, to set beside this one.
#include "bench_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    double whole = 0, afterSummary = 0;
};

void MakeModels(const std::string& folder, int files)
{
    std::system(("rm -rf '" + folder + "'").c_str());
    ::mkdir(folder.c_str(), 0755);
    std::string bytes(64 << 10, '-');
    for (std::size_t at = 100; at + 12 < bytes.size(); at += 4096) bytes.replace(at, 12, "..wall.0AF..");
    for (int n = 0; n < files; ++n) {
        const std::string path = folder + "/m" + std::to_string(n) + ".mdl";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
        ::close(fd);
    }
    ::sync();
}

// One run over the folder; the summary is the last line of standard output.
Timing Run(const std::string& program, const std::string& folder, const std::string& state)
{
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "-q", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    Clock::time_point summary = start;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) summary = Clock::now();
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    const Clock::time_point end = Clock::now();
    return {std::chrono::duration<double>(end - start).count(), std::chrono::duration<double>(end - summary).count()};
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/var/tmp";
    int rounds = 5;
    std::string program = BLEVOX_CONVERT;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
        if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--program") program = argv[i + 1];
    }
    std::printf("%8s %12s %16s %8s\n", "files", "whole run s", "after summary s", "share");
    for (int files : {300, 10000}) {
        const std::string folder = dir + "/blevox-run-end-" + std::to_string(files);
        std::vector<double> whole, after;
        for (int round = 0; round < rounds; ++round) {
            MakeModels(folder, files);
            const Timing t = Run(program, folder, folder + ".state");
            whole.push_back(t.whole);
            after.push_back(t.afterSummary);
        }
        const double w = blevox::bench::Median(whole), a = blevox::bench::Median(after);
        std::printf("%8d %12.3f %16.4f %7.1f%%\n", files, w, a, 100 * a / w);
        std::system(("rm -rf '" + folder + "' '" + folder + ".state'").c_str());
    }
    return 0;
}
