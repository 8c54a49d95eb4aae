// How fast blevox-convert converts a folder of many small files, with every
// change made durable, next to a perl one-liner over fresh copies of the
// same files (a yardstick only: it rewrites without syncing); where each file's time goes; and one big file without a
// reference next to a plain sequential read of it.
//
//   batch_bench [--dir DIR] [--files N] [--rounds N] [--big-mib N] [--baseline PROGRAM] [--steps 0]
//
// With --baseline (which may be given more than once), another build of
// blevox-convert (an earlier version, say) is timed in the same rounds, on
// fresh copies of the same files.
// --steps 0 leaves out where the time goes and the effect of converting
// several files at once.
//
// DIR must be on the disk to be measured (not tmpfs); it needs room for
// three copies of the files and the big file. Default: ./batch-bench-data.
#include "standard_streams.hpp"
#include "bench_support.hpp"
#include "batch_run.hpp"
#include "file_error.hpp"
#include "forwarding_file_system.hpp"
#include "rewrite_model.hpp"
#include "texture_refs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace blevox;
using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileSize = 64 * 1024;
constexpr std::size_t kEvery = 4096;

using blevox::bench::Fail;
using blevox::bench::Read;
using blevox::bench::Write;

// Letters and digits with a reference every 4 KiB; each file a little different.
std::string ModelBytes(std::mt19937_64& rng)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _";
    std::string s(kFileSize, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    for (std::size_t at = 100; at + 8 < kFileSize; at += kEvery) std::memcpy(&s[at], "wall.3AF", 8);
    return s;
}

std::string FileName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "m%05d.mdl", i);
    return name;
}

// A fresh folder of copies, on disk and clean like files a user merely read
// recently: otherwise each sync would also wait for the copy's own data.
void FreshCopies(const std::vector<std::string>& originals, const std::string& folder)
{
    std::system(("rm -rf '" + folder + "'").c_str());
    if (::mkdir(folder.c_str(), 0755) != 0) Fail(folder + ": " + std::strerror(errno));
    for (std::size_t i = 0; i < originals.size(); ++i) Write(folder + "/" + FileName(int(i)), originals[i]);
    ::sync();
    // The file system's own journal still writes back after the sync; each
    // timed run starts on a settled disk.
    ::sleep(2);
}

int Spawn(const std::vector<std::string>& args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Check(const std::vector<std::string>& originals, const std::string& folder)
{
    for (std::size_t i = 0; i < originals.size(); ++i)
        if (Read(folder + "/" + FileName(int(i))) != model::Rewrite(originals[i]))
            Fail(folder + "/" + FileName(int(i)) + " is not converted exactly once");
}

// ---- where a file's time goes

enum Step { kStat, kOpen, kSize, kRead, kWrite, kSync, kClose, kJournalOpen, kJournalWrite, kJournalSync,
            kRecordWrite, kRecordSync, kFolderSync, kRemove, kList, kSteps };
const char* const kStepNames[kSteps] = {
    "stat the path", "open (stat, open, fstat, lock)", "size (fstat)", "read", "write", "sync the file",
    "close", "journal: create or look up", "journal: write", "journal: sync", "run record: write",
    "run record: sync", "folder sync (journal name)", "journal: remove", "list the folder"};
const bool kDurable[kSteps] = {false, false, false, false, false, true, false, false, false, true, false, true, true,
                               false, false};

// What a file of the run is, by its path.
enum class Kind { Model, Journal, RunRecord };

struct StepTimes {
    std::atomic<std::int64_t> ns[kSteps] = {};
    std::atomic<std::int64_t> calls[kSteps] = {};
    void Add(Step s, Clock::duration d)
    {
        ns[s] += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        ++calls[s];
    }
};

template <typename F>
auto Timed(StepTimes& times, Step step, F&& f) -> decltype(f())
{
    struct Stop {
        StepTimes& t;
        Step s;
        Clock::time_point start = Clock::now();
        ~Stop() { t.Add(s, Clock::now() - start); }
    } stop{times, step};
    return f();
}

class TimedFile final : public ForwardingFile {
public:
    TimedFile(std::unique_ptr<RandomAccessFile> file, StepTimes& times, Kind kind)
        : ForwardingFile(std::move(file)), times_(times), kind_(kind) {}
    std::uint64_t Size() override { return Timed(times_, kSize, [&] { return inner().Size(); }); }
    void ReadAt(std::uint64_t o, char* d, std::size_t n) override { Timed(times_, kRead, [&] { inner().ReadAt(o, d, n); }); }
    void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
    {
        Timed(times_, kind_ == Kind::Model ? kWrite : kind_ == Kind::Journal ? kJournalWrite : kRecordWrite,
              [&] { inner().WriteAt(o, d, n); });
    }
    void Flush() override
    {
        Timed(times_, kind_ == Kind::Model ? kSync : kind_ == Kind::Journal ? kJournalSync : kRecordSync,
              [&] { inner().Flush(); });
    }
    void Close() override { Timed(times_, kClose, [&] { inner().Close(); }); }
    FileIdentity Identity() override { return Timed(times_, kSize, [&] { return inner().Identity(); }); }
    std::uint64_t StoredUntil(std::uint64_t o) override { return Timed(times_, kSize, [&] { return inner().StoredUntil(o); }); }
    bool OthersKeptOut() override { return inner().OthersKeptOut(); }

private:
    StepTimes& times_;
    Kind kind_;
};

// The program's own files come through the plain calls, and are timed as
// those are.
class TimedFileSystem final : public testing::ForwardingFileSystem {
public:
    explicit TimedFileSystem(StepTimes& times) : times_(times) {}
    PathInfo Inspect(const std::string& p) override { return Timed(times_, kStat, [&] { return inner().Inspect(p); }); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        const Kind kind = KindOf(p);
        auto file = Timed(times_, kind == Kind::Model ? kOpen : kJournalOpen, [&] { return inner().OpenExisting(p, a); });
        return std::make_unique<TimedFile>(std::move(file), times_, kind);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& p) override
    {
        auto file = Timed(times_, kJournalOpen, [&] { return inner().CreateNew(p); });
        return std::make_unique<TimedFile>(std::move(file), times_, KindOf(p));
    }
    void Remove(const std::string& p) override { Timed(times_, kRemove, [&] { inner().Remove(p); }); }
    void CreateFolder(const std::string& p) override { Timed(times_, kJournalOpen, [&] { inner().CreateFolder(p); }); }
    void RemoveFolder(const std::string& p) override { Timed(times_, kRemove, [&] { inner().RemoveFolder(p); }); }
    void SyncFolderOf(const std::string& p) override { Timed(times_, kFolderSync, [&] { inner().SyncFolderOf(p); }); }
    std::vector<FolderEntry> ListFolder(const std::string& p) override
    {
        return Timed(times_, kList, [&] { return inner().ListFolder(p); });
    }

private:
    static Kind KindOf(const std::string& p)
    {
        if (p.find("/.blevox-journals/run/") != std::string::npos) return Kind::RunRecord;
        return p.find("/.blevox-journal") != std::string::npos ? Kind::Journal : Kind::Model;
    }
    StepTimes& times_;
};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double InProcess(FileSystem& system, const std::string& folder, unsigned workers)
{
    NullBuffer null;
    std::ostream out(&null), err(&null);
    batch::RunSettings settings;
    settings.workers = workers;
    int status = 0;
    double s = Seconds([&] { status = batch::RunBatch(system, {folder}, settings, out, err); });
    if (status != 0) Fail("the in-process run failed on " + folder);
    return s;
}

// What the files would cost with only their own sync and no record of the
// run: open, rewrite, sync, close, on the same number of threads. The
// lower bound for any conversion that makes each file durable.
double OwnSyncOnly(const std::string& folder, int files, unsigned workers)
{
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next++) < files;) {
            auto file = SystemFileSystem().OpenExisting(folder + "/" + FileName(i), Lock::Exclusive);
            RewriteStats stats;
            RewriteTextureRefs(*file, stats);
            if (stats.wroteAny) file->Flush();
            file->Close();
        }
    };
    return Seconds([&] {
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
    });
}

// ---- one big file

void PlainRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail(path + ": " + std::strerror(errno));
    std::vector<char> buf(256 * 1024);
    volatile char sink = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) sink = sink + buf[0];
    ::close(fd);
}

void MakeBigFile(const std::string& path, std::uint64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(7);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
        // Random bytes without a dot, so no reference anywhere.
        for (char& c : chunk) {
            c = static_cast<char>(rng());
            if (c == '.') c = ',';
        }
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) Fail(path + ": write");
    }
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    blevox::bench::BenchName() = "batch_bench";
    // Before anything is opened, as in the programs themselves.
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    std::string dir = "batch-bench-data";
    int files = 10000, rounds = 3;
    std::uint64_t bigMiB = 1024;
    std::vector<std::string> baselines;
    bool steps = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--baseline") baselines.push_back(argv[i + 1]);
        else if (a == "--steps") steps = std::atoi(argv[i + 1]) != 0;
        else if (a == "--files") files = std::atoi(argv[i + 1]);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (a == "--big-mib") bigMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else Fail("usage: batch_bench [--dir DIR] [--files N] [--rounds N] [--big-mib N] [--baseline PROGRAM] [--steps 0]");
    }
    ::mkdir(dir.c_str(), 0755);
    const std::string cmdDir = dir + "/convert", perlDir = dir + "/perl", big = dir + "/big.mdl";

    // First, while the disk is quiet: one big file with no reference, the
    // whole command against a plain read.
    if (bigMiB > 0) {
        MakeBigFile(big, bigMiB << 20);
        PlainRead(big);
        std::vector<double> plain, whole;
        for (int r = 0; r < std::max(2 * rounds + 1, 7); ++r) {
            plain.push_back(Seconds([&] { PlainRead(big); }));
            whole.push_back(Seconds([&] {
                if (Spawn({BLEVOX_CONVERT, big}) != 0) Fail("blevox-convert failed on the big file");
            }));
        }
        const double pr = Median(plain), w = Median(whole);
        const double prBest = *std::min_element(plain.begin(), plain.end());
        const double wBest = *std::min_element(whole.begin(), whole.end());
        std::printf("%llu MiB file, no reference (page cache): plain read %.3f s, blevox-convert %.3f s, ratio %.2f "
                    "(target <= 1.6) %s; fastest of each %.3f s and %.3f s, ratio %.2f\n\n",
                    static_cast<unsigned long long>(bigMiB), pr, w, w / pr, w / pr <= 1.6 ? "ok" : "OVER", prBest,
                    wBest, wBest / prBest);
        ::unlink(big.c_str());
    }

    std::mt19937_64 rng(42);
    std::vector<std::string> originals;
    for (int i = 0; i < files; ++i) originals.push_back(ModelBytes(rng));
    std::printf("%d files of %zu KiB, a reference every %zu KiB, %d rounds (median)\n", files, kFileSize / 1024,
                kEvery / 1024, rounds);

    // The command and the one-liner, alternately, each on fresh copies.
    std::vector<double> command, perl;
    std::vector<std::vector<double>> base(baselines.size());
    // The one-liner that follows the rule, chained references included
    // (limits_bench checks its bytes against the rule).
    std::vector<std::string> perlArgs = {
        "perl", "-0777", "-pi", "-e",
        "s/.((?:\\.[\\x00-\\xff](?:AF|af))+)/(my $m = $1) =~ s!\\.(.)..!$1.BM!gs; $m . \"P\"/gse"};
    for (int i = 0; i < files; ++i) perlArgs.push_back(perlDir + "/" + FileName(i));
    for (int r = 0; r < rounds; ++r) {
        FreshCopies(originals, cmdDir);
        command.push_back(Seconds([&] {
            if (Spawn({BLEVOX_CONVERT, cmdDir}) != 0) Fail("blevox-convert failed");
        }));
        Check(originals, cmdDir);
        FreshCopies(originals, perlDir);
        perl.push_back(Seconds([&] {
            if (Spawn(perlArgs) != 0) Fail("perl failed");
        }));
        Check(originals, perlDir);
        for (std::size_t b = 0; b < baselines.size(); ++b) {
            FreshCopies(originals, cmdDir);
            base[b].push_back(Seconds([&] {
                if (Spawn({baselines[b], cmdDir}) != 0) Fail(baselines[b] + " failed");
            }));
            Check(originals, cmdDir);
        }
        std::printf("  round %d: blevox-convert %.0f files/s, one-liner %.0f files/s", r + 1, files / command.back(),
                    files / perl.back());
        for (std::size_t b = 0; b < baselines.size(); ++b) std::printf(", baseline %zu %.0f files/s", b + 1, files / base[b].back());
        std::printf("\n");
    }
    const double c = Median(command), p = Median(perl);
    std::printf("blevox-convert (every file synced)  %8.0f files/s  %6.3f s  %.3f ms/file\n", files / c, c, c * 1e3 / files);
    std::printf("perl -0777 -pi one-liner (no sync)  %8.0f files/s  %6.3f s  %.3f ms/file\n", files / p, p, p * 1e3 / files);
    std::printf("ratio %.2f (target >= 2.5) %s\n", p / c, p / c >= 2.5 ? "ok" : "UNDER");
    for (std::size_t i = 0; i < baselines.size(); ++i) {
        const double b = Median(base[i]);
        std::printf("baseline %zu (%s)  %8.0f files/s  %6.3f s, ratio to the one-liner %.2f\n", i + 1,
                    baselines[i].c_str(), files / b, b, p / b);
    }
    std::printf("\n");

    // Where a file's time goes: the same run in this process, one file at a time.
    if (steps) {
        FreshCopies(originals, cmdDir);
        StepTimes times;
        TimedFileSystem timed(times);
        const double total = InProcess(timed, cmdDir, 1);
        Check(originals, cmdDir);
        std::int64_t measured = 0, durable = 0;
        std::printf("one file at a time, in process: %.3f ms/file; per file:\n", total * 1e3 / files);
        for (int s = 0; s < kSteps; ++s) {
            measured += times.ns[s];
            if (kDurable[s]) durable += times.ns[s];
            if (times.calls[s] == 0) continue;
            std::printf("  %-34s %8.1f us  %5.1f%%  (%.1f calls)\n", kStepNames[s], times.ns[s] / 1e3 / files,
                        100.0 * times.ns[s] / (total * 1e9), double(times.calls[s]) / files);
        }
        const double rest = total * 1e9 - measured;
        std::printf("  %-34s %8.1f us  %5.1f%%\n", "scan, journal records, the rest", rest / 1e3 / files,
                    100.0 * rest / (total * 1e9));
        std::printf("  making data durable (all syncs):   %8.1f us  %5.1f%% of the time\n\n", durable / 1e3 / files,
                    100.0 * durable / (total * 1e9));
    }

    // How the number of files converted at once changes it (the command uses 64).
    for (unsigned workers : {1u, 8u, 32u, 64u}) {
        if (!steps) break;
        FreshCopies(originals, cmdDir);
        StepTimes times;
        TimedFileSystem timed(times);
        const double s = InProcess(timed, cmdDir, workers);
        std::int64_t durable = 0;
        for (int k = 0; k < kSteps; ++k)
            if (kDurable[k]) durable += times.ns[k];
        FreshCopies(originals, cmdDir);
        const double own = OwnSyncOnly(cmdDir, files, workers);
        Check(originals, cmdDir);
        std::printf("%2u at once: %8.0f files/s; syncing %5.1f%% of the workers' time; "
                    "with only each file's own sync and no record %8.0f files/s\n",
                    workers, files / s, 100.0 * durable / (s * 1e9 * workers), files / own);
        // The steps that took most of the workers' time.
        std::vector<std::pair<std::int64_t, int>> top;
        for (int k = 0; k < kSteps; ++k) top.push_back({times.ns[k].load(), k});
        std::sort(top.rbegin(), top.rend());
        std::printf("            most of it:");
        for (int k = 0; k < 3; ++k)
            std::printf(" %s %.0f%%%s", kStepNames[top[k].second], 100.0 * top[k].first / (s * 1e9 * workers),
                        k < 2 ? "," : "\n");
    }
    std::system(("rm -rf '" + cmdDir + "' '" + perlDir + "'").c_str());

    return 0;
}
