#pragma once
// Wildcards in a path's last part, expanded by the program itself on Windows, whose shells leave them.

#include "file_error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace blevox::batch {

// `*` or `?` in the part after the last separator. On Windows no name can
// hold either, so such a path is always a pattern.
bool HasWildcard(const std::string& path);

// `*` any run of characters, `?` exactly one (a surrogate pair is one);
// both strings already in one case.
bool WildcardMatches(const std::u16string& pattern, const std::u16string& name);

struct Expansion {
    std::vector<std::string> paths;  // the folder part as given, then each matching name, in listing order
    std::optional<FileError> error;  // nothing matched, or the folder could not be listed
};

#ifdef _WIN32
// The names in the pattern's folder that it matches, compared without
// regard to case as the file system does; hidden ones and "." and ".."
// are left out, as a folder's listing leaves out hidden files. Only long
// names are matched: "*.mdl" must not find "LONGNA~1.MDL" of "longname.mdlx".
Expansion ExpandWildcard(const std::string& path);
#endif

}  // namespace blevox::batch
