// How fast the rewriter runs next to a plain sequential read of the same
// file, measured alternately in one run so machine noise hits both alike,
// and how much memory the whole process needed at its peak. A conversion
// hands its changes to a journal first, which makes them wait and go out
// in batches; "batched" is that path, with a guard that keeps nothing.
//
//   rewrite_bench [--size BYTES] [--rounds N] [--dir DIR]
//   rewrite_bench --file PATH     converts PATH in place once, then times re-scans
#include "standard_streams.hpp"
#include "bench_support.hpp"
#include "file_error.hpp"
#include "posix_file.hpp"
#include "texture_refs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace blevox;
using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;

namespace {

// What any program pays to read the file once, with the rewriter's block size.
void PlainRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::exit((std::perror(path.c_str()), 1));
    std::vector<char> buf(kDefaultBlockSize);
    volatile char sink = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) sink = sink + buf[0];
    ::close(fd);
}

// Takes every batch of changes as it comes: what is left is the cost of
// holding them back and writing them afterwards.
class AcceptAll final : public ChangeGuard {
public:
    void BeforeWrite(const std::vector<FileChange>&) override {}
};

std::uint64_t Convert(const std::string& path, bool flush, bool batched = false)
{
    auto file = PosixFileSystem().OpenExisting(path, Lock::Exclusive);
    RewriteStats stats;
    AcceptAll guard;
    RewriteOptions options;
    if (batched) options.guard = &guard;
    RewriteTextureRefs(*file, stats, options);
    if (flush && stats.wroteAny) file->Flush();
    file->Close();
    return stats.references;
}

void CopyFile(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY), out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), n) != n) std::exit((std::perror(to.c_str()), 1));
    // On disk and clean, like a user's file that was merely read recently:
    // otherwise the rewrite would wait on the copy's own writeback.
    ::fsync(out);
    ::close(in);
    ::close(out);
}

// Fills the file chunk by chunk so the generator itself stays small.
void Generate(const std::string& path, std::uint64_t size, const std::function<void(std::vector<char>&, std::mt19937_64&)>& fill)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(42);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        chunk.resize(std::min<std::uint64_t>(chunk.capacity(), size - done));
        fill(chunk, rng);
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            std::exit((std::perror(path.c_str()), 1));
        done += chunk.size();
    }
    ::close(fd);
}

struct Data {
    const char* name;
    double target;        // allowed ratio to the plain read
    bool freshCopy;       // converting changes the file, so each round gets a new copy
    std::function<void(std::vector<char>&, std::mt19937_64&)> fill;
};

// Random bytes with every chance reference broken (a dot two before a
// marker turned into a comma), so the file holds none; chunks are filled
// one after another, so a reference across two of them is broken too.
void RandomNoReferences(std::vector<char>& c, std::mt19937_64& rng)
{
    for (char& b : c) b = static_cast<char>(rng());
    for (std::size_t i = 0; i + 4 <= c.size(); ++i)
        if (c[i] == '.' && ((c[i + 2] == 'A' && c[i + 3] == 'F') || (c[i + 2] == 'a' && c[i + 3] == 'f'))) c[i] = ',';
    if (!c.empty() && c.back() == '.') c.back() = ',';
    if (c.size() >= 2 && c[c.size() - 2] == '.') c[c.size() - 2] = ',';
}

void Measure(const Data& data, const std::string& dir, std::uint64_t size, int rounds)
{
    const std::string path = dir + "/bench-source.mdl", copy = dir + "/bench-copy.mdl";
    Generate(path, size, data.fill);
    PlainRead(path);  // into the page cache
    std::vector<double> plain, rewrite, batched, flush;
    std::uint64_t refs = 0;
    for (int r = 0; r < rounds; ++r) {
        std::string target = path;
        if (data.freshCopy) {
            CopyFile(path, copy);
            PlainRead(copy);
            target = copy;
        }
        plain.push_back(Seconds([&] { PlainRead(target); }));
        rewrite.push_back(Seconds([&] { refs = Convert(target, false); }));
        if (data.freshCopy) {
            int fd = ::open(target.c_str(), O_RDWR);
            flush.push_back(Seconds([&] { ::fsync(fd); }));
            ::close(fd);
            CopyFile(path, copy);
            PlainRead(copy);
        }
        batched.push_back(Seconds([&] { Convert(target, false, true); }));
    }
    double p = Median(plain), w = Median(rewrite), b = Median(batched);
    std::printf("%-28s plain read %7.3f s  rewrite %7.3f s  ratio %5.2f (target <= %.2f) %s  batched %7.3f s  "
                "ratio %5.2f  refs %llu  %.0f MB/s",
                data.name, p, w, w / p, data.target, w / p <= data.target ? "ok  " : "OVER", b, b / p,
                static_cast<unsigned long long>(refs), size / w / 1e6);
    if (!flush.empty()) std::printf("  then fsync %.3f s", Median(flush));
    std::printf("\n");
    ::unlink(path.c_str());
    ::unlink(copy.c_str());
}

long PeakResidentKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int ConvertExisting(const std::string& path, int rounds)
{
    try {
        std::uint64_t refs = Convert(path, true);
        std::printf("converted: %d\n", refs > 0 ? 1 : 0);
        std::vector<double> plain, scan;
        for (int r = 0; r < rounds; ++r) {
            plain.push_back(Seconds([&] { PlainRead(path); }));
            scan.push_back(Seconds([&] { Convert(path, false); }));
        }
        std::printf("re-scan %.3f s, plain read %.3f s, ratio %.2f\n", Median(scan), Median(plain),
                    Median(scan) / Median(plain));
    } catch (const FileError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("peak resident memory: %.1f MiB\n", PeakResidentKiB() / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened, as in the programs themselves.
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    std::uint64_t size = std::uint64_t{1} << 30;
    int rounds = 5;
    std::string dir = "/tmp", file;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--file") file = argv[i + 1];
        else return std::fprintf(stderr, "unknown option %s\n", argv[i]), 2;
    }
    if (!file.empty()) return ConvertExisting(file, rounds);

    const std::string alphabet = ".AFafx0";
    const Data cases[] = {
        {"random bytes, no reference", 1.15, false, RandomNoReferences},
        {"every byte '.'", 2.0, false, [](std::vector<char>& c, std::mt19937_64&) { std::fill(c.begin(), c.end(), '.'); }},
        {"AFAF...", 2.0, false,
         [](std::vector<char>& c, std::mt19937_64&) {
             for (std::size_t i = 0; i < c.size(); ++i) c[i] = i % 2 ? 'F' : 'A';
         }},
        {"a reference every 4 KiB", 2.0, true,
         [](std::vector<char>& c, std::mt19937_64& rng) {
             RandomNoReferences(c, rng);
             for (std::size_t at = rng() % 8192; at + 5 <= c.size(); at += 1 + rng() % 8192)
                 std::memcpy(c.data() + at, "x.0AF", 5);
         }},
        {"dense alphabet .AFafx0", 4.0, true,
         [&](std::vector<char>& c, std::mt19937_64& rng) {
             for (char& b : c) b = alphabet[rng() % alphabet.size()];
         }},
    };
    std::printf("file size %.0f MiB, block %zu KiB, median of %d rounds, file in the page cache\n",
                size / 1048576.0, kDefaultBlockSize / 1024, rounds);
    for (const Data& d : cases) Measure(d, dir, size, rounds);
    std::printf("peak resident memory: %.1f MiB\n", PeakResidentKiB() / 1024.0);
    return 0;
}
