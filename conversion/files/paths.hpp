#pragma once
// Paths as the program builds them, the one place that knows the system's
// separators and roots: a folder and a name joined, a path's folder, its
// root.

#include <cstdint>
#include <string>

namespace blevox {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Whether c separates a path's names: "/", and on Windows "\" too.
bool IsSeparator(char c);

// Where the last separator is, or npos.
std::string::size_type LastSeparator(const std::string& path);

// The folder part of a path, its separator included; nothing for a bare name.
std::string FolderPart(const std::string& path);
// The last name of a path, all after its last separator.
std::string NamePart(const std::string& path);

// The folder that holds `path`, as a name that opens: "." for a bare name,
// the root for a file at the root (and on Windows "C:" for "C:name", the
// drive's current folder).
std::string FolderOf(const std::string& path);

// `name` in `folder`, with one separator: the kind the folder already
// uses, so that messages show one kind, and none added after a root.
std::string JoinPath(const std::string& folder, const std::string& name);

// The root a path starts from, its separator included: "/" on POSIX; on
// Windows "C:\" for a drive ("c:" gives "c:\"), "\\server\share\" for a
// share. Nothing for a path without one.
std::string RootOf(const std::string& path);

// Sixteen hex digits, as the program's own files are named.
std::string HexName(std::uint64_t value);

}  // namespace blevox
