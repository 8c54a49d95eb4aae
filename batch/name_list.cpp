#include "name_list.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include "utf16.hpp"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace blevox::batch {
namespace {

#ifdef _WIN32
int OpenForReading(const std::string& path) { return ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY); }
int ReadSome(int fd, char* buffer, unsigned size) { return ::_read(fd, buffer, size); }
void Close(int fd) { ::_close(fd); }
#else
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
long ReadSome(int fd, char* buffer, unsigned size) { return ::read(fd, buffer, size); }
void Close(int fd) { ::close(fd); }
#endif

// The list's descriptor, closed at the end unless it is standard input.
struct ListFile {
    explicit ListFile(const std::string& list) : fd(list == "-" ? 0 : OpenForReading(list)), owned(list != "-") {}
    ~ListFile()
    {
        if (owned && fd >= 0) Close(fd);
    }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    const int fd;
    const bool owned;
};

}  // namespace

std::vector<std::string> SplitNames(const std::string& bytes)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        names.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

NameList ReadNameList(const std::string& list)
{
    NameList result;
#ifdef _WIN32
    // NUL bytes and "\r\n" must come through as they are.
    if (list == "-") ::_setmode(0, _O_BINARY);
#endif
    const ListFile file(list);
    const int fd = file.fd;
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto n = ReadSome(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = std::strerror(errno);
            break;
        }
    }
    if (result.error.empty()) result.names = SplitNames(bytes);
    return result;
}

}  // namespace blevox::batch
