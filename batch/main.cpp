// blevox-convert: converts model files named on the command line, for
// batch use and scripts. Everything but the operating system's entry point
// lives in the blevox_batch library, where the tests reach it.
#include "batch_run.hpp"
#include "standard_streams.hpp"
#include "stop_request.hpp"

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#ifdef _WIN32
#include "utf16.hpp"

#include <cstdio>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Names are passed on as bytes; on Windows those are UTF-8, taken from the
// wide command line because the narrow one loses what the code page lacks.
std::vector<std::string> Arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return blevox::CommandLineArguments();
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

bool StandardErrorIsTerminal()
{
#ifdef _WIN32
    return ::_isatty(::_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

#ifndef _WIN32
// Up to what the system allows this process: the soft limit is only a
// default, often 1,024.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
#endif

// Where the lines go. A run takes an output that fails as lines lost, and
// stops. Started without a standard output handle at all (on Windows, a
// launcher or a scheduled task), there is nobody to lose them: they go
// nowhere, as they do on POSIX, where a closed descriptor is the null
// device by now.
std::ostream& StandardOutput()
{
#ifdef _WIN32
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        struct Nowhere final : std::streambuf {
            int overflow(int c) override { return c == EOF ? 0 : c; }
            std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
        };
        static Nowhere nowhere;
        static std::ostream out(&nowhere);
        return out;
    }
#endif
    return std::cout;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a closed standard stream would otherwise
    // be the next file opened, and the lines below would go into it.
    if (!blevox::KeepStandardStreamsOpen()) return 1;
#ifdef _WIN32
    ::SetConsoleOutputCP(CP_UTF8);
#else
    // A reader that goes away (`| head`) must not kill the run in the
    // middle of a file; the lines are simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    // A run holds two descriptors for each folder it converts in, for the
    // whole run: a library of many folders must not run out of them.
    RaiseDescriptorLimit();
#endif
#ifdef __GLIBC__
    // Each conversion maps a block buffer of a few hundred KiB and gives
    // it back. Left to itself, the C library takes the first such buffer
    // given back as a reason to let every heap keep twice that much freed
    // memory, and each of the 64 workers' heaps then keeps pages it once
    // touched: about 19 MiB more over 100,000 files. Held at its default,
    // each heap gives back what it no longer uses.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
    // Ctrl-C and the like stop the run within about a second: no file is
    // started, and the ones being converted finish or are put back.
    blevox::batch::InstallStopHandlers();
    std::ios::sync_with_stdio(false);
    // A small file's time is almost all waiting for its syncs (the file's
    // and its record's), and the disk takes many waiting syncs together:
    // batch_bench still gains from 32 to 64 files at once. The threads
    // mostly sleep; big files are read a few at a time (unless -j says).
    const unsigned workers = 64;
    const int status = blevox::batch::Main(blevox::SystemFileSystem(), Arguments(argc, argv), StandardOutput(),
                                           std::cerr, StandardErrorIsTerminal(), workers);
#ifdef _WIN32
    blevox::batch::RunEnded();
#endif
    return status;
}
