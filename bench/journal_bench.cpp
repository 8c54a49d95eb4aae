// What the journal that makes conversions crash-safe costs: the whole
// conversion call (journal, writes, syncs) against the same rewrite with
// its writes synced but no journal, on fresh copies of one file, measured
// alternately in one run.
//
//   journal_bench [--dir DIR] [--big-rounds N] [--small-rounds N]
#include "standard_streams.hpp"
#include "bench_support.hpp"
#include "convert_file.hpp"
#include "posix_file.hpp"
#include "texture_refs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace blevox;
using bench::Median;
using Clock = std::chrono::steady_clock;

namespace {

// A reference every 4 KiB, written to disk and synced, so the conversion
// does not also pay for the copy's own writeback.
void Fresh(const std::string& path, std::uint64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::exit((std::perror(path.c_str()), 1));
    std::vector<char> chunk(1 << 20, 'x');
    for (std::size_t k = 100; k + 5 < chunk.size(); k += 4096) std::memcpy(&chunk[k], "n.0AF", 5);
    for (std::uint64_t done = 0; done < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::exit((std::perror(path.c_str()), 1));
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
}

double WithJournal(const std::string& path)
{
    auto start = Clock::now();
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (outcome.result != ConversionOutcome::Result::Converted) std::exit((std::puts("conversion failed"), 1));
    return s;
}

double WithoutJournal(const std::string& path)
{
    auto start = Clock::now();
    auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
    RewriteStats stats;
    RewriteTextureRefs(*file, stats);
    file->Flush();
    file->Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Measure(const char* label, const std::string& path, std::uint64_t size, int rounds, double unit, const char* unitName)
{
    std::vector<double> with, without;
    for (int i = 0; i < rounds; ++i) {
        Fresh(path, size);
        without.push_back(WithoutJournal(path));
        Fresh(path, size);
        with.push_back(WithJournal(path));
    }
    double a = Median(without), b = Median(with);
    std::printf("%-34s without %8.3f %s   with %8.3f %s   journal costs %+8.3f %s (%.2fx)\n", label, a / unit, unitName,
                b / unit, unitName, (b - a) / unit, unitName, b / a);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, as in the programs themselves.
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    // A gibibyte left by a run cut short must not land in a source tree:
    // the disk-backed temporary folder, unless told otherwise.
    const char* temporary = std::getenv("TMPDIR");
    std::string dir = temporary && *temporary ? temporary : "/var/tmp";
    int bigRounds = 3, smallRounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
        if (!std::strcmp(argv[i], "--big-rounds")) bigRounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--small-rounds")) smallRounds = std::atoi(argv[i + 1]);
    }
    const std::string path = dir + "/journal_bench.mdl";
    std::printf("median of fresh copies, a reference every 4 KiB, changes synced to disk in both\n");
    Measure("64 KiB file (16 references)", path, 64 << 10, smallRounds, 1e-3, "ms");
    Measure("1 GiB file (262,144 references)", path, std::uint64_t{1} << 30, bigRounds, 1, "s");
    ::unlink(path.c_str());
}
