#pragma once
// The names of --files0-from: a list of paths, each ended by a NUL byte,
// as `find -print0` writes them; the last NUL may be left out.

#include <string>
#include <vector>

namespace blevox::batch {

struct NameList {
    std::vector<std::string> names;  // as they stand, bytes, in order; an empty one kept in its place
    std::string error;               // the system's reason the list could not be read, else empty
};

// Reads the whole list from the file `list`, or from standard input for
// "-", which may be a pipe or a terminal as well as a file.
NameList ReadNameList(const std::string& list);

// The names that `bytes` holds.
std::vector<std::string> SplitNames(const std::string& bytes);

}  // namespace blevox::batch
