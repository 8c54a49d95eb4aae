#pragma once
// The files a run's command-line paths stand for, each distinct file once, in listing order.
// Keeps rule 7 (conversion/safety_rules.hpp).

#include "file_error.hpp"
#include "file_system.hpp"

#include <optional>
#include <string>
#include <vector>

namespace blevox::batch {

// One entry of the run, in the order it is reported.
struct Entry {
    enum class Kind {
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

// Orders paths as a person reads a listing: component by component, each
// compared in list order, so a folder's files stay together.
bool PathBefore(const std::string& a, const std::string& b);

// The files the command-line paths stand for, sorted, each distinct file
// (by device and index, links followed) once as a File. A folder stands
// for its model files; with `recursive` its subfolders too, but never
// through a link and never a hidden one, and no folder twice, so no loop
// is possible. Anything that is not a folder is left for the conversion to
// open or refuse, so a device or pipe is never opened here. Paths read
// from a list of names (`listName`, as --files0-from gives it) may hold an
// empty name, which stands for no file: it fails, told as LIST:N, N its
// place in the list from 1.
std::vector<Entry> GatherFiles(FileSystem& system, const std::vector<std::string>& paths, bool recursive,
                               const std::string& listName = {});

}  // namespace blevox::batch
