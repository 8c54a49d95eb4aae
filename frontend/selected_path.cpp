#include "selected_path.hpp"

namespace blevox {

std::string SelectedFilePath(const std::string& folder, const std::string& name, char separator)
{
    if (!folder.empty() && folder.back() == separator) return folder + name;
    return folder + separator + name;
}

}  // namespace blevox
