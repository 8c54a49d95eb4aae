#pragma once
// Where the records of a file's conversion are kept, and their names.

#include "file_system.hpp"
#include "paths.hpp"  // HexName

#include <optional>
#include <string>

namespace blevox {

// Where the record of a conversion of the file at `path` is kept: beside
// it, on the same file system, hidden, and named for the file itself
// rather than for the name it was reached by, so that a run interrupted
// under one name is found under another (a rename, a second hard link in
// the folder).
OwnPath BesideJournalPath(const std::string& path, const FileIdentity& file);

// The hidden folder beside the file at `path` where a run of many
// conversions keeps its reused journals.
OwnPath ReusedJournalsFolder(const std::string& path);
std::string JournalFolderFor(const std::string& path);

// Whether a name in the journals folder is one a run gives its reused
// journals: only those are ever removed as abandoned, so that a file the
// user put there, empty or not, stays.
bool IsReusedJournalName(const std::string& name);

// Where the record of the file is kept when none can be kept beside it (a
// folder the user may not write to): in the user's own state folder, named
// for the file's device and number, which no other file shares while this
// one exists.
OwnPath StateJournalPath(const OwnPath& stateFolder, const FileIdentity& file);

// Where a run of many conversions keeps its own files for a folder of
// models when it can keep none beside them: in the user's state folder,
// named for that folder's device and number.
OwnPath StateRunFolder(const OwnPath& stateFolder, const FileIdentity& modelsFolder);

// The identity of the folder that holds the file at `path` (its number is
// what names that folder's place in the state folder), or none where it
// cannot be told.
std::optional<FileIdentity> FolderIdentityOf(FileSystem& system, const std::string& path);

}  // namespace blevox
