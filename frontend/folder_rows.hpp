#pragma once
// The folder list's rows, the same in both windows: a folder with its
// parents above it and its subfolders below, read through the file
// contract and in the order of the file lists.

#include "file_system.hpp"

#include <string>
#include <vector>

namespace blevox {

struct FolderRow {
    std::string path;  // as the file system names it
    std::string name;  // as the list shows it: the bare name, a root whole
    int depth;
    bool open;  // the folder shown or one of its parents
};

// The rows for an absolute folder: its root, each parent and the folder
// itself, then its subfolders one level deeper. A path without a root of
// its own is one row.
std::vector<FolderRow> FolderRows(const std::string& folder, const std::vector<std::string>& subfolders);

// The folders in a folder (links to folders among them), hidden ones left
// out, in list order. Throws FileError, with the system's reason.
std::vector<std::string> SubfoldersIn(FileSystem& system, const std::string& folder);

// Sorts names the way the user's desktop lists them; each window brings
// its own, from its toolkit or system.
using NameOrder = void (*)(std::vector<std::string>& names);

// The rows of a folder as the file system has it, its subfolders in the
// given order (else in list order). Throws FileError.
std::vector<FolderRow> FolderRowsOf(FileSystem& system, const std::string& folder, NameOrder order = nullptr);

}  // namespace blevox
