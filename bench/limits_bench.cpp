// blevox-convert against what the machine allows, row by row, each run
// paired with its limit in the same round so that machine noise hits both
// alike: one big file against a plain read() in 1 MiB blocks (and cat),
// big files with references against `dd conv=notrunc,fsync` over the same
// file, and folders of small files against a 64-thread
// open-read-write-fsync loop and a perl one-liner. Every command runs as a
// child; its time is measured from the fork to its end, and its peak
// memory is the child's own (wait4's maxrss, as /usr/bin/time -v gives).
//
//   limits_bench [--dir DIR] [--rounds N] [--big-mib N] [--chained-mib N] [--files N,N,...] [--file-kib N]
//                [--only ROWS] [--program PATH]
//
// --file-kib sets the size of the small files (64 unless given; a
// reference every 4 KiB): 4 measures what a great many files cost the
// program's memory without gigabytes of files.
//
// ROWS is a comma list of: plain, sparse, chained, files. DIR must be on
// the disk to be measured, not tmpfs (default ./limits-bench-data); it is
// removed at the end. Pin it for steadier figures: taskset -c 0-3 limits_bench.
#include "standard_streams.hpp"
#include "bench_support.hpp"
#include "rewrite_model.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using blevox::bench::Median;
using Clock = std::chrono::steady_clock;

namespace {

// The command measured; --program names another build (an earlier one, say).
std::string gProgram = BLEVOX_CONVERT;

using blevox::bench::Fail;
using blevox::bench::Read;
using blevox::bench::Write;

// One child's run: wall time from before the fork to its reaping, and its
// own peak resident memory.
struct Run {
    double seconds;
    double peakMiB;
};

Run Child(const std::function<int()>& body)
{
    const auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) Fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) ::_exit(body());
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) Fail(std::string("wait4: ") + std::strerror(errno));
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a command failed, or its result was wrong");
    return {s, usage.ru_maxrss / 1024.0};
}

Run Command(const std::vector<std::string>& args)
{
    return Child([&] {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        return 127;
    });
}

void Sh(const std::string& command)
{
    if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

// Written, synced and settled, so a timed run does not wait for the copy's
// own writeback; the file system's journal writes for a moment after a sync.
void Settle()
{
    ::sync();
    ::sleep(1);
}

// ---- the yardsticks

// The one-liner that follows the rule, chained references included: each
// run of references four bytes apart is taken whole, with the byte before
// it, and rewritten inside.
const char* const kPerlRule =
    "s/.((?:\\.[\\x00-\\xff](?:AF|af))+)/(my $m = $1) =~ s!\\.(.)..!$1.BM!gs; $m . \"P\"/gse";

std::vector<std::string> Perl(const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"perl", "-0777", "-pi", "-e", kPerlRule};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// Before any timing: the one-liner must give the rule's bytes, on chains,
// overlaps, both cases, newlines, bytes above 0x7f and references at both
// ends of a file.
void CheckPerlAgainstRule(const std::string& dir)
{
    std::vector<std::string> cases = {
        "", "AF", ".AF", "x.AF", "ab.cAF", "Z.qAe.FAF-", "Z.xAF.xAF.xAF.xAF", "a.b.cAF.dAF", "q.\nAF.\naf..AF",
        "x.yaf.zAf.wAF", "..AF.AF.AF", std::string("n\0.\xff" "AF.\x80" "af", 10), "wall.3AF wall.3af end.3Af",
        "filename.0AF", "x.yAF.zAF", "Z.qAe.FAF-Z.qAe.FAF-Z.qAe.FAF-",
    };
    std::mt19937_64 rng(11);
    const char alphabet[] = {'.', 'A', 'F', 'a', 'f', 'x', '\n', '\0', '\xff'};
    while (cases.size() < 200) {
        std::string s(rng() % 40, ' ');
        for (char& c : s) c = alphabet[rng() % sizeof alphabet];
        cases.push_back(s);
    }
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        files.push_back(dir + "/case" + std::to_string(i));
        Write(files.back(), cases[i]);
    }
    Command(Perl(files));
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (Read(files[i]) != blevox::model::Rewrite(cases[i])) Fail("the perl one-liner breaks the rule on " + files[i]);
    for (const std::string& f : files) ::unlink(f.c_str());
    std::printf("perl one-liner: the rule's bytes on all %zu cases (chains included)\n", cases.size());
}

// The least any program pays to read the file: read() in 1 MiB blocks.
int ReadLoop(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    std::vector<char> buf(1 << 20);
    volatile char sink = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) sink = sink + buf[0];
    ::close(fd);
    return 0;
}

// The least a conversion of many small files pays: each one opened, read,
// written back and synced, 64 at a time (files up to 256 KiB).
int SyncLoop(const std::vector<std::string>& files)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<char> buf(256 * 1024);
        for (std::size_t i; (i = next++) < files.size();) {
            int fd = ::open(files[i].c_str(), O_RDWR);
            ssize_t n = fd < 0 ? -1 : ::pread(fd, buf.data(), buf.size(), 0);
            if (n < 0 || ::pwrite(fd, buf.data(), n, 0) != n || ::fsync(fd) != 0) failed = true;
            if (fd >= 0) ::close(fd);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return failed ? 1 : 0;
}

std::vector<std::string> Dd(const std::string& path)
{
    return {"dd", "if=" + path, "of=" + path, "bs=1M", "conv=notrunc,fsync", "status=none"};
}

// ---- the data

// Letters, digits and spaces (no dot), with "wall.3AF" every `every` bytes
// (none where every is 0); `size` bytes in all.
std::string Letters(std::size_t size, std::size_t every, std::uint64_t seed)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _";
    std::mt19937_64 rng(seed);
    std::string s(size, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    if (every > 0)
        for (std::size_t at = 100; at + 8 < size; at += every) std::memcpy(&s[at], "wall.3AF", 8);
    return s;
}

// A reference every four bytes, each one's last byte the next one's first
// (`size` a multiple of 4, so repeated chunks chain on across their edges).
std::string Chained(std::size_t size)
{
    std::string s(size, ' ');
    for (std::size_t at = 0; at + 4 <= size; at += 4) std::memcpy(&s[at], ".xAF", 4);
    return s;
}

// A big file made of one chunk repeated (the chunk holds whole 4 KiB
// strides, so the pattern runs on across its edges).
void MakeBig(const std::string& path, const std::string& chunk, std::uint64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail(path + ": " + std::strerror(errno));
    for (std::uint64_t done = 0; done < size; done += chunk.size())
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) Fail(path + ": write");
    ::fsync(fd);
    ::close(fd);
}

// ---- the rows

struct Pair {
    std::vector<double> ours, limit, oursPeak, limitPeak;
    void Add(const Run& o, const Run& l)
    {
        ours.push_back(o.seconds);
        limit.push_back(l.seconds);
        oursPeak.push_back(o.peakMiB);
        limitPeak.push_back(l.peakMiB);
    }
};

void Print(const std::string& row, const std::string& limitName, const Pair& p, bool limitIsFloor, double goal)
{
    const double o = Median(p.ours), l = Median(p.limit);
    // A floor (a read, a sync loop) is to be come near; a peer is to be beaten.
    const double ratio = limitIsFloor ? o / l : l / o;
    std::printf("%-44s %8.3f s  %-30s %8.3f s  %s %5.2f  goal %s %.2f  %s  peak %.1f MiB (%s %.1f MiB)\n",
                row.c_str(), o, limitName.c_str(), l, limitIsFloor ? "ours/limit" : "peer/ours", ratio,
                limitIsFloor ? "<=" : ">=", goal, (limitIsFloor ? ratio <= goal : ratio >= goal) ? "met " : "OVER",
                *std::max_element(p.oursPeak.begin(), p.oursPeak.end()), limitName.substr(0, 8).c_str(),
                *std::max_element(p.limitPeak.begin(), p.limitPeak.end()));
    std::fflush(stdout);
}

void PrintRatio(const std::string& row, const std::string& limitName, const Pair& p, double goal)
{
    // For the files rows the figure is speed against the limit's speed.
    const double o = Median(p.ours), l = Median(p.limit);
    std::printf("%-44s %8.3f s  %-30s %8.3f s  limit/ours %5.2f  goal >= %.2f  %s  peak %.1f MiB (%s %.1f MiB)\n",
                row.c_str(), o, limitName.c_str(), l, l / o, goal, l / o >= goal ? "met " : "OVER",
                *std::max_element(p.oursPeak.begin(), p.oursPeak.end()), limitName.substr(0, 8).c_str(),
                *std::max_element(p.limitPeak.begin(), p.limitPeak.end()));
    std::fflush(stdout);
}

void PlainRow(const std::string& dir, std::uint64_t mib, int rounds)
{
    const std::string big = dir + "/plain.mdl";
    MakeBig(big, Letters(1 << 20, 0, 1), mib << 20);
    ReadLoop(big);
    Pair read, cat;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
        const Run plain = Child([&] { return ReadLoop(big); });
        const Run ours = Command({gProgram, big});
        read.Add(ours, plain);
        cat.Add(ours, Command({"cat", big}));
    }
    Print(std::to_string(mib) + " MiB, no reference: blevox-convert FILE", "read() in 1 MiB blocks", read, true, 1.10);
    Print("", "cat FILE", cat, true, 1.10);
    ::unlink(big.c_str());
}

// A file that is rewritten: each round, blevox-convert and dd each get a
// fresh, settled copy of the original; blevox-convert's is checked.
void RewriteRow(const std::string& dir, const std::string& name, const std::string& row, const std::string& chunk,
                std::uint64_t size, int rounds, double goal, bool check)
{
    const std::string original = dir + "/" + name + ".orig", copy = dir + "/" + name + ".mdl";
    MakeBig(original, chunk, size);
    Pair pair;
    for (int r = 0; r < rounds; ++r) {
        Sh("cp '" + original + "' '" + copy + "'");
        Settle();
        const Run ours = Command({gProgram, copy});
        // In a child of its own, so that this process stays small; a
        // wrong file fails the benchmark there.
        if (check) Child([&] { return Read(copy) == blevox::model::Rewrite(Read(original)) ? 0 : 1; });
        Sh("cp '" + original + "' '" + copy + "'");
        Settle();
        const Run dd = Command(Dd(copy));
        pair.Add(ours, dd);
    }
    Print(row, "dd conv=notrunc,fsync", pair, true, goal);
    ::unlink(original.c_str());
    ::unlink(copy.c_str());
}

void FilesRow(const std::string& dir, int count, int rounds, std::size_t kib)
{
    // Each file is made again whenever it is needed rather than kept: a
    // child starts with this process's memory, and its peak would count it.
    const std::string base = Letters(kib * 1024, 4096, 100);
    auto original = [&](int i) {
        std::string s = base;
        const std::string name = "m" + std::to_string(i);
        s.replace(0, name.size(), name);
        return s;
    };
    const std::string folder = dir + "/files";
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/m%06d.mdl", i);
        names.push_back(folder + name);
    }
    auto fresh = [&] {
        Sh("rm -rf '" + folder + "'");
        if (::mkdir(folder.c_str(), 0755) != 0) Fail(folder + ": " + std::strerror(errno));
        for (int i = 0; i < count; ++i) Write(names[i], original(i));
        Settle();
    };
    auto check = [&](const char* who) {
        for (int i = 0; i < count; ++i)
            if (Read(names[i]) != blevox::model::Rewrite(original(i))) Fail(std::string(who) + " broke " + names[i]);
    };
    Pair limit, perl;
    for (int r = 0; r < rounds; ++r) {
        fresh();
        const Run ours = Command({gProgram, folder});
        check("blevox-convert");
        fresh();
        const Run loop = Child([&] { return SyncLoop(names); });
        fresh();
        const Run one = Command(Perl(names));
        check("the perl one-liner");
        limit.Add(ours, loop);
        perl.Add(ours, one);
    }
    const std::string row = std::to_string(count) + " files of " + std::to_string(kib) + " KiB";
    PrintRatio(row, "64-thread open-read-write-fsync", limit, 0.8);
    Print("", "perl -0777 -pi (no sync)", perl, false, 3.0);
    Sh("rm -rf '" + folder + "'");
}

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    blevox::bench::BenchName() = "limits_bench";
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    std::string dir = "limits-bench-data", only = "plain,sparse,chained,files", counts = "1000,10000";
    int rounds = 3;
    std::uint64_t bigMiB = 1024, chainedMiB = 64;
    std::size_t fileKiB = 64;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--dir") dir = v;
        else if (a == "--rounds") rounds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--big-mib") bigMiB = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--chained-mib") chainedMiB = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--files") counts = v;
        else if (a == "--file-kib") fileKiB = std::max<std::size_t>(1, std::strtoull(v.c_str(), nullptr, 10));
        else if (a == "--only") only = v;
        else if (a == "--program" && !v.empty()) gProgram = v;
        else Fail("usage: limits_bench [--dir DIR] [--rounds N] [--big-mib N] [--chained-mib N] [--files N,...] "
                  "[--file-kib N] [--only plain,sparse,chained,files] [--program PATH]");
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) Fail(dir + ": " + std::strerror(errno));
    std::printf("medians of %d rounds, each command paired with its limit in the same round\n", rounds);
    CheckPerlAgainstRule(dir);
    for (const std::string& row : Split(only)) {
        if (row == "plain") PlainRow(dir, bigMiB, rounds);
        else if (row == "sparse")
            RewriteRow(dir, "sparse", std::to_string(bigMiB) + " MiB, a reference every 4 KiB", Letters(1 << 20, 4096, 2),
                       bigMiB << 20, rounds, 1.5, false);
        else if (row == "chained")
            RewriteRow(dir, "chained", std::to_string(chainedMiB) + " MiB chained (a reference every 4 bytes)",
                       Chained(1 << 20), chainedMiB << 20, rounds, 4.0, true);
        else if (row == "files")
            for (const std::string& n : Split(counts)) FilesRow(dir, std::atoi(n.c_str()), rounds, fileKiB);
        else Fail("no such row: " + row);
    }
    Sh("rm -rf '" + dir + "'");
    return 0;
}
