#include "journal_names.hpp"

#include "file_error.hpp"
#include "paths.hpp"

namespace blevox {

OwnPath BesideJournalPath(const std::string& path, const FileIdentity& file)
{
    return {FolderPart(path), {".blevox-journal-" + HexName(file.index)}};
}

OwnPath ReusedJournalsFolder(const std::string& path) { return {FolderPart(path), {".blevox-journals"}}; }

std::string JournalFolderFor(const std::string& path) { return ReusedJournalsFolder(path).Full(); }

bool IsReusedJournalName(const std::string& name)
{
    return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

OwnPath StateJournalPath(const OwnPath& stateFolder, const FileIdentity& file)
{
    return stateFolder.Child("journal-" + HexName(file.device) + "-" + HexName(file.index));
}

OwnPath StateRunFolder(const OwnPath& stateFolder, const FileIdentity& modelsFolder)
{
    return stateFolder.Child("run-" + HexName(modelsFolder.device) + "-" + HexName(modelsFolder.index));
}

std::optional<FileIdentity> FolderIdentityOf(FileSystem& system, const std::string& path)
{
    try {
        const std::string folder = FolderPart(path);
        return system.Inspect(folder.empty() ? "." : folder).identity;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace blevox
