#pragma once

#include <string>

namespace blevox {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The full path of a file chosen in the file list: its folder, one
// separator unless the folder already ends in one (a root), and the name.
std::string SelectedFilePath(const std::string& folder, const std::string& name,
                             char separator = kPathSeparator);

}  // namespace blevox
