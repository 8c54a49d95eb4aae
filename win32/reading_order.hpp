#pragma once
// The order the lists show names in on Windows: the user's language,
// digits by their value, as the shell lists them.

#include <string>
#include <vector>

namespace blevox {

// Whether a comes before b for the user's locale, case aside and numbers
// by value ("wing2" before "wing10"); names the locale holds equal go by
// their code units, so the order is total.
bool ReadsBefore(const std::wstring& a, const std::wstring& b);

// Sorts UTF-8 names that way, in place.
void InReadingOrder(std::vector<std::string>& names);

}  // namespace blevox
