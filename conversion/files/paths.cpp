#include "paths.hpp"

#include "file_system.hpp"

namespace blevox {
namespace {

#ifdef _WIN32
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
#endif

}  // namespace

bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string::size_type LastSeparator(const std::string& path)
{
#ifdef _WIN32
    return path.find_last_of("/\\");
#else
    return path.find_last_of('/');
#endif
}

std::string FolderPart(const std::string& path)
{
    const auto slash = LastSeparator(path);
    // Without a separator the result is empty, where FolderOf gives a name that opens.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path)
{
    const auto slash = LastSeparator(path);
    // A path that ends in a separator has an empty last name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = LastSeparator(path);
#ifdef _WIN32
    // "C:a.mdl" has no separator, yet its folder is "C:" and not ".".
    if (slash == std::string::npos && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':')
        return path.substr(0, 2);
#endif
    if (slash == std::string::npos) return ".";
    // A file at the root is in the root, "/" (or "C:\"), not in "" (or "C:").
#ifdef _WIN32
    const bool root = slash == 0 || path[slash - 1] == ':';
#else
    const bool root = slash == 0;
#endif
    // The separator is kept only for a root: "/a.mdl" gives "/", "/m/a.mdl" gives "/m".
    return path.substr(0, slash + (root ? 1 : 0));
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    const auto slash = LastSeparator(folder);
    // The folder is not empty here, so npos cannot equal size() - 1.
    if (slash == folder.size() - 1) return folder + name;
    const char separator = slash == std::string::npos ? kPathSeparator : folder[slash];
    return folder + separator + name;
}

std::string RootOf(const std::string& path)
{
#ifdef _WIN32
    // "C:name" gets the root "C:\" too, though it is relative to the drive's current folder.
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') return path.substr(0, 2) + '\\';
    if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
        const std::size_t server = path.find('\\', 2);
        if (server == std::string::npos || server == 2) return {};
        const std::size_t share = path.find('\\', server + 1);
        if (share == server + 1) return {};
        // For "\\server\share\models" share is 14, which cuts after the share's name; when it is
        // npos, substr takes the whole path.
        return path.substr(0, share) + '\\';
    }
    return {};
#else
    return !path.empty() && path[0] == '/' ? "/" : std::string();
#endif
}

std::string HexName(std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Filled from the last digit back, so leading zeros stay: 31 ends in "1f" after fourteen
    // zeros.
    for (int i = 15; i >= 0; --i, value >>= 4) hex[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return hex;
}

std::string OwnPath::Full() const
{
    std::string full = base;
    // With no inner names the result is base as it stands.
    for (const std::string& name : inner) full = JoinPath(full, name);
    return full;
}

OwnPath OwnPath::Child(const std::string& name) const
{
    OwnPath child = *this;
    child.inner.push_back(name);
    return child;
}

OwnPath OwnPath::Parent() const
{
    OwnPath parent = *this;
    if (!parent.inner.empty()) parent.inner.pop_back();
    return parent;
}

const std::string& OwnPath::Name() const
{
    static const std::string none;
    return inner.empty() ? none : inner.back();
}

}  // namespace blevox
