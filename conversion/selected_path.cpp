#include "selected_path.hpp"

namespace blevox {

std::string SelectedFilePath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == kPathSeparator) return folder + name;
    return folder + kPathSeparator + name;
}

}  // namespace blevox
