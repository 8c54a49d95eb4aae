#pragma once
// The files a run's command-line paths stand for, each distinct file once, in listing order.
// Keeps rule 7 (conversion/safety_rules.hpp).

#include "file_error.hpp"
#include "file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blevox::batch {

// One entry of the run, in the order it is reported.
struct Entry {
    enum class Kind : std::uint8_t {
        File,           // to be converted
        SameFile,       // a further name of a file already in the run; never converted again
        Missing,        // a path that could not be looked at; `error` says why
        FolderFailure,  // a folder that could not be listed; `error` says why
        // A folder, entered without `recursive`, that has subfolders it
        // would enter: told once, so that no one takes their files for done.
        SubfoldersNotEntered,
    };
    Kind kind;
    std::string path;   // the real bytes, as the file system is to be asked
    std::string first;  // SameFile: the name the file is converted under
    std::optional<FileError> error;
    FileIdentity identity;  // File and SameFile: which file it is
    bool regular = false;   // File: a regular file when looked at (not a device, pipe or socket)
};

// The entries of a run, kept for the whole run: a run over a great many
// files holds about 48 bytes and the path's own bytes for each. The paths
// sit in pieces that never move, so the list grows without copying itself.
class EntryList {
public:
    EntryList() = default;
    EntryList(EntryList&&) = default;
    EntryList& operator=(EntryList&&) = default;

    std::size_t size() const { return records_.size(); }
    Entry::Kind kind(std::size_t i) const { return records_[i].kind; }
    const FileIdentity& identity(std::size_t i) const { return records_[i].identity; }
    bool regular(std::size_t i) const { return records_[i].regular; }
    std::string_view path(std::size_t i) const { return {records_[i].path, records_[i].length}; }
    // The whole entry, as it is told.
    Entry operator[](std::size_t i) const;

private:
    friend class EntryListBuilder;
    struct Record {
        const char* path;
        FileIdentity identity;
        // SameFile: the entry it is a further name of; Missing and
        // FolderFailure: its error in errors_.
        std::size_t extra;
        std::uint32_t length;
        Entry::Kind kind;
        bool regular;
    };
    static constexpr std::size_t kPiece = 64 * 1024;

    std::string_view Keep(std::string_view path);

    std::vector<std::unique_ptr<char[]>> pieces_;
    char* next_ = nullptr;  // where the next path goes in the last piece
    std::size_t room_ = 0;
    std::deque<Record> records_;  // a deque, so that it never holds two copies of itself
    std::vector<FileError> errors_;
};

// Orders paths as a person reads a listing: component by component, each
// compared in list order, so a folder's files stay together.
bool PathBefore(std::string_view a, std::string_view b);

// The files the command-line paths stand for, sorted, each distinct file
// (by device and index, links followed) once as a File. A folder stands
// for its model files; with `recursive` its subfolders too, but never
// through a link and never a hidden one, and no folder twice, so no loop
// is possible. Anything that is not a folder is left for the conversion to
// open or refuse, so a device or pipe is never opened here. Paths read
// from a list of names (`listName`, as --files0-from gives it) may hold an
// empty name, which stands for no file: it fails, told as LIST:N, N its
// place in the list from 1.
EntryList GatherFiles(FileSystem& system, const std::vector<std::string>& paths, bool recursive,
                               const std::string& listName = {});

}  // namespace blevox::batch
