#include "journal_names.hpp"

#include "paths.hpp"

namespace blevox {

std::string HexName(std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) hex[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return hex;
}

OwnPath OwnJournalPath(const std::string& path, const FileIdentity& file)
{
    return {FolderPart(path), {".blevox-journal-" + HexName(file.index)}};
}

std::string JournalPathFor(const std::string& path, const FileIdentity& file)
{
    return OwnJournalPath(path, file).Full();
}

OwnPath OwnJournalFolder(const std::string& path) { return {FolderPart(path), {".blevox-journals"}}; }

std::string JournalFolderFor(const std::string& path) { return OwnJournalFolder(path).Full(); }

OwnPath StateJournalPath(const OwnPath& stateFolder, const FileIdentity& file)
{
    return stateFolder.Child("journal-" + HexName(file.device) + "-" + HexName(file.index));
}

}  // namespace blevox
