#include "file_set.hpp"

#include "model_files.hpp"
#include "paths.hpp"
#include "wildcards.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace blevox::batch {
namespace {

class Gatherer {
public:
    Gatherer(FileSystem& system, bool recursive) : system_(system), recursive_(recursive) {}

    void Path(const std::string& path)
    {
        PathInfo info;
        try {
            info = system_.Inspect(path);
        } catch (const FileError& e) {
            Add(Entry::Kind::Missing, path, e);
            return;
        }
        // A name another user's link stands in, leading to a file of this
        // user's: the link is theirs to point anywhere, as in a listing.
        if (info.othersLink) {
            Add(Entry::Kind::Missing, path,
                FileError(path, FileOperation::Open, "It is a link another user made; it is not followed"));
            return;
        }
        if (info.kind == FolderEntry::Kind::Folder) Folder(path, info.identity);
        else Add(Entry::Kind::File, path, std::nullopt, info.identity, info.kind == FolderEntry::Kind::File);
    }

    // A path that stands for nothing: told in its place among the files.
    void Failed(const std::string& path, const FileError& error)
    {
        Add(error.operation() == FileOperation::List ? Entry::Kind::FolderFailure : Entry::Kind::Missing, path, error);
    }

    std::vector<Entry> Finish()
    {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return PathBefore(a.path, b.path); });
        // The first name in order is the one a file is converted under.
        std::map<FileIdentity, std::string> firstName;
        std::set<std::string> told;  // every path is told once, however often it was reached
        std::vector<Entry> kept;
        for (Entry& e : entries_) {
            if (!told.insert(e.path).second) continue;
            if (e.kind == Entry::Kind::File) {
                auto [it, isNew] = firstName.emplace(e.identity, e.path);
                if (!isNew) {
                    e.kind = Entry::Kind::SameFile;
                    e.first = it->second;
                }
            }
            kept.push_back(std::move(e));
        }
        return kept;
    }

private:
    void Add(Entry::Kind kind, const std::string& path, std::optional<FileError> error, FileIdentity identity = {},
             bool regular = false)
    {
        entries_.push_back({kind, path, {}, std::move(error), identity, regular});
    }

    void Folder(const std::string& path, FileIdentity identity)
    {
        if (!listed_.insert(identity).second) return;
        std::vector<FolderEntry> listing;
        try {
            // Only the folder that was found: one another user swapped for a
            // link since is not where the files are to be taken from.
            listing = system_.ListSameFolder(path, identity);
        } catch (const FileError& e) {
            Add(Entry::Kind::FolderFailure, path, e);
            return;
        }
        bool subfoldersLeft = false;
        for (const FolderEntry& item : listing) {
            const bool model = IsModelFile(item);
            // A folder -r would enter: not through a link, not a hidden one.
            const bool subfolder = item.kind == FolderEntry::Kind::Folder && !item.hidden;
            const bool enter = subfolder && recursive_;
            subfoldersLeft = subfoldersLeft || (subfolder && !recursive_);
            if (!model && !enter) continue;
            const std::string child = JoinPath(path, item.name);
            // As the listing found it, not as a look by name would now: a
            // file or folder swapped for a link since is then told apart
            // from it when it is opened, and left alone.
            PathInfo info{item.kind == FolderEntry::Kind::Link ? item.target : item.kind, item.identity};
            if (item.identity == FileIdentity{}) {
                try {
                    info = system_.Inspect(child);
                } catch (const FileError& e) {  // gone since the listing, or out of reach
                    Add(Entry::Kind::Missing, child, e);
                    continue;
                }
            }
            if (enter && info.kind == FolderEntry::Kind::Folder) Folder(child, info.identity);
            else if (model && info.kind == FolderEntry::Kind::File)
                Add(Entry::Kind::File, child, std::nullopt, info.identity, true);
        }
        if (subfoldersLeft) Add(Entry::Kind::SubfoldersNotEntered, path, std::nullopt);
    }

    FileSystem& system_;
    bool recursive_;
    std::set<FileIdentity> listed_;
    std::vector<Entry> entries_;
};

}  // namespace

bool PathBefore(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t ie = i, je = j;
        while (ie < a.size() && !IsSeparator(a[ie])) ++ie;
        while (je < b.size() && !IsSeparator(b[je])) ++je;
        const std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
        if (x != y) {
            // A name that ends the path (a file) and one that goes on (a
            // folder) still compare by name alone.
            return ListsBefore(x, y);
        }
        // Equal so far; a path that ends here comes first.
        i = ie;
        j = je;
        const bool aEnds = i == a.size(), bEnds = j == b.size();
        if (aEnds || bEnds) return aEnds && !bEnds;
        // Runs of separators count as one.
        while (i < a.size() && IsSeparator(a[i])) ++i;
        while (j < b.size() && IsSeparator(b[j])) ++j;
    }
    return i == a.size() && j < b.size();
}

std::vector<Entry> GatherFiles(FileSystem& system, const std::vector<std::string>& paths, bool recursive,
                               const std::string& listName)
{
    Gatherer gatherer(system, recursive);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        if (path.empty() && !listName.empty()) {
            const std::string where = listName + ":" + std::to_string(k + 1);
            gatherer.Failed(where, FileError(where, FileOperation::Open, "invalid zero-length file name"));
            continue;
        }
#ifdef _WIN32
        // cmd.exe and PowerShell hand "*.mdl" over as it is.
        if (HasWildcard(path)) {
            const Expansion expansion = ExpandWildcard(path);
            if (expansion.error) gatherer.Failed(path, *expansion.error);
            for (const std::string& match : expansion.paths) gatherer.Path(match);
            continue;
        }
#endif
        gatherer.Path(path);
    }
    return gatherer.Finish();
}

}  // namespace blevox::batch
