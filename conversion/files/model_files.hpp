#pragma once
// Which files are model files, and the order the lists show names in.

#include "file_system.hpp"

#include <string>
#include <vector>

namespace blevox {

// A model file is named "*.mdl" in any case ("GEAR.MDL"), is a regular file
// (or a link to one) and is not hidden. Folders never count, even one
// named "x.mdl".
bool HasModelFileName(const std::string& name);
bool IsModelFile(const FolderEntry& entry);

// Names ordered as a person reads a list: letters without regard to case,
// ties broken by the exact bytes so the order is total.
bool ListsBefore(const std::string& a, const std::string& b);

// The model files of a folder, in list order. Throws FileError.
std::vector<std::string> ModelFilesIn(FileSystem& system, const std::string& folder);

}  // namespace blevox
