#pragma once

#include "file_system.hpp"

#include <string>

namespace blevox {

// Where the record of a conversion of the file at `path` is kept: beside
// it, on the same file system, hidden, and named for the file itself
// rather than for the name it was reached by, so that a run interrupted
// under one name is found under another (a rename, a second hard link in
// the folder).
std::string JournalPathFor(const std::string& path, const FileIdentity& file);

// The hidden folder beside the file at `path` where a run of many
// conversions keeps its reused journals.
std::string JournalFolderFor(const std::string& path);

// A journal's name in that folder.
std::string JournalInFolder(const std::string& folder, const std::string& name);

// Sixteen hex digits, as journals are named.
std::string HexName(std::uint64_t value);

}  // namespace blevox
