#include "folder_rows.hpp"

#include "model_files.hpp"
#include "paths.hpp"

#include <algorithm>

namespace blevox {

std::vector<FolderRow> FolderRows(const std::string& folder, const std::vector<std::string>& subfolders)
{
    std::string root = RootOf(folder);
    if (root.empty()) root = folder;
    std::vector<FolderRow> rows{{root, root, 0, true}};
    std::string path = root;
    for (std::size_t start = root.size(); start < folder.size();) {
        std::size_t end = start;
        while (end < folder.size() && !IsSeparator(folder[end])) ++end;
        if (end > start) {
            const std::string name = folder.substr(start, end - start);
            path = JoinPath(path, name);
            rows.push_back({path, name, int(rows.size()), true});
        }
        start = end + 1;
    }
    const int depth = int(rows.size());
    for (const std::string& name : subfolders) rows.push_back({JoinPath(path, name), name, depth, false});
    return rows;
}

std::vector<std::string> SubfoldersIn(FileSystem& system, const std::string& folder)
{
    std::vector<std::string> names;
    for (FolderEntry& entry : system.ListFolder(folder))
        if (entry.target == FolderEntry::Kind::Folder && !entry.hidden) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end(), ListsBefore);
    return names;
}

std::vector<FolderRow> FolderRowsOf(FileSystem& system, const std::string& folder, NameOrder order)
{
    std::vector<std::string> subfolders = SubfoldersIn(system, folder);
    if (order) order(subfolders);
    return FolderRows(folder, subfolders);
}

}  // namespace blevox
