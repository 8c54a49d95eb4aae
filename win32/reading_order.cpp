#include "reading_order.hpp"

#include "utf16.hpp"

#include <windows.h>

#include <algorithm>
#include <numeric>

namespace blevox {

bool ReadsBefore(const std::wstring& a, const std::wstring& b)
{
    const int by = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE | SORT_DIGITSASNUMBERS, a.c_str(),
                                   int(a.size()), b.c_str(), int(b.size()), nullptr, nullptr, 0);
    if (by == CSTR_LESS_THAN) return true;
    if (by == CSTR_GREATER_THAN) return false;
    return a < b;
}

void InReadingOrder(std::vector<std::string>& names)
{
    // Widened once each, not at every comparison.
    std::vector<std::wstring> wide;
    wide.reserve(names.size());
    for (const std::string& name : names) wide.push_back(Widen(name));
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ReadsBefore(wide[a], wide[b]); });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (std::size_t i : order) sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

}  // namespace blevox
