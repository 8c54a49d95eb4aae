#pragma once
// What every benchmark here measures with.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace blevox::bench {

inline double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Which benchmark says a failure; set first thing in main.
inline const char*& BenchName()
{
    static const char* name = "bench";
    return name;
}

[[noreturn]] inline void Fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", BenchName(), what.c_str());
    std::exit(1);
}

inline void Write(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail(path + ": " + std::strerror(errno));
    ::close(fd);
}

inline std::string Read(const std::string& path)
{
    std::string bytes;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail(path + ": " + std::strerror(errno));
    std::vector<char> chunk(1 << 20);
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

}  // namespace blevox::bench
