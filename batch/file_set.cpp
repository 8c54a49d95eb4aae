#include "file_set.hpp"

#include "model_files.hpp"
#include "paths.hpp"
#include "wildcards.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace blevox::batch {

Entry EntryList::operator[](std::size_t i) const
{
    const Record& r = records_[i];
    Entry e{r.kind, std::string(path(i)), {}, std::nullopt, r.identity, r.regular};
    if (r.kind == Entry::Kind::SameFile) e.first = std::string(path(r.extra));
    if (r.kind == Entry::Kind::Missing || r.kind == Entry::Kind::FolderFailure) e.error = errors_[r.extra];
    return e;
}

std::string_view EntryList::Keep(std::string_view path)
{
    if (path.empty()) return {};
    if (path.size() > room_) {
        room_ = std::max(kPiece, path.size());
        pieces_.push_back(std::make_unique<char[]>(room_));
        next_ = pieces_.back().get();
    }
    char* place = next_;
    std::memcpy(place, path.data(), path.size());
    next_ += path.size();
    room_ -= path.size();
    return {place, path.size()};
}

// Entries as they are found, then put in order: sorted, each path told
// once, each file converted under its first name.
class EntryListBuilder {
public:
    void Add(Entry::Kind kind, std::string_view path, std::optional<FileError> error, FileIdentity identity,
             bool regular)
    {
        std::size_t extra = 0;
        if (error) {
            extra = list_.errors_.size();
            list_.errors_.push_back(std::move(*error));
        }
        const std::string_view kept = list_.Keep(path);
        list_.records_.push_back({kept.data(), identity, extra, static_cast<std::uint32_t>(kept.size()), kind, regular});
    }

    EntryList Finish()
    {
        auto& records = list_.records_;
        auto pathOf = [](const EntryList::Record& r) { return std::string_view(r.path, r.length); };
        std::stable_sort(records.begin(), records.end(), [&](const EntryList::Record& a, const EntryList::Record& b) {
            return PathBefore(pathOf(a), pathOf(b));
        });
        // Every path is told once, however often it was reached. Equal
        // paths sort next to each other's equals (the same names, with
        // separators doubled perhaps), so only those are compared.
        std::size_t kept = 0, sameFrom = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string_view p = pathOf(records[i]);
            if (kept > 0 && PathBefore(pathOf(records[kept - 1]), p)) sameFrom = kept;
            bool told = false;
            for (std::size_t k = sameFrom; k < kept && !told; ++k) told = pathOf(records[k]) == p;
            if (!told) records[kept++] = records[i];
        }
        records.resize(kept);
        // The first name in order is the one a file is converted under.
        std::vector<std::uint32_t> files;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].kind == Entry::Kind::File) files.push_back(static_cast<std::uint32_t>(i));
        std::sort(files.begin(), files.end(), [&](std::uint32_t a, std::uint32_t b) {
            const FileIdentity &x = records[a].identity, &y = records[b].identity;
            return x < y || (!(y < x) && a < b);
        });
        for (std::size_t k = 1; k < files.size(); ++k) {
            EntryList::Record& r = records[files[k]];
            const EntryList::Record& before = records[files[k - 1]];
            if (!(r.identity == before.identity)) continue;
            r.kind = Entry::Kind::SameFile;
            r.extra = before.kind == Entry::Kind::SameFile ? before.extra : files[k - 1];
        }
        return std::move(list_);
    }

private:
    EntryList list_;
};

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

    EntryList Finish() { return entries_.Finish(); }

private:
    void Add(Entry::Kind kind, const std::string& path, std::optional<FileError> error, FileIdentity identity = {},
             bool regular = false)
    {
        entries_.Add(kind, path, std::move(error), identity, regular);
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
    EntryListBuilder entries_;
};

}  // namespace

bool PathBefore(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t ie = i, je = j;
        while (ie < a.size() && !IsSeparator(a[ie])) ++ie;
        while (je < b.size() && !IsSeparator(b[je])) ++je;
        const std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
        if (x != y) {
            // A name that ends the path (a file) and one that goes on (a
            // folder) still compare by name alone.
            return ListsBefore(std::string(x), std::string(y));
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

EntryList GatherFiles(FileSystem& system, const std::vector<std::string>& paths, bool recursive,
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
