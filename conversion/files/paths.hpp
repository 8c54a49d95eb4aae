#pragma once
// Paths as the program builds them: the separator, a folder and a name.

#include <string>

namespace blevox {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Where the last separator is (on Windows "/" counts too), or npos.
std::string::size_type LastSeparator(const std::string& path);

// The folder part of a path, its separator included; nothing for a bare name.
std::string FolderPart(const std::string& path);

// The folder that holds `path`, as a name that opens: "." for a bare name,
// the root for a file at the root.
std::string FolderOf(const std::string& path);

// `name` in `folder`, with one separator: the kind the folder already
// uses, so that messages show one kind, and none added after a root.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace blevox
