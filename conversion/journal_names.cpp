#include "journal_names.hpp"

namespace blevox {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string::size_type LastSeparator(const std::string& path)
{
#ifdef _WIN32
    return path.find_last_of("/\\");
#else
    return path.find_last_of('/');
#endif
}

// The folder part of a path, its separator included; nothing for a bare name.
std::string FolderPart(const std::string& path)
{
    const auto slash = LastSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string HexName(std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) hex[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return hex;
}

std::string JournalPathFor(const std::string& path, const FileIdentity& file)
{
    return FolderPart(path) + ".blevox-journal-" + HexName(file.index);
}

std::string JournalFolderFor(const std::string& path) { return FolderPart(path) + ".blevox-journals"; }

std::string JournalInFolder(const std::string& folder, const std::string& name)
{
    // The separator the path already uses, so that messages show one kind.
    const auto slash = LastSeparator(folder);
    const char separator = slash == std::string::npos ? kSeparator : folder[slash];
    return folder + separator + name;
}

}  // namespace blevox
