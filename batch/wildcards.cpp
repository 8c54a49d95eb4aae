/*
 * Finds wildcards in the last part of a path, matches names against them and, on Windows, lists
 * the folder to turn a pattern into paths. The expansion cuts the path after its last separator,
 * puts pattern and names in upper case and keeps the names that match. Its result holds either
 * paths or an error, never both.
 */
#include "wildcards.hpp"

#ifdef _WIN32
#include "utf16.hpp"

#include <windows.h>
#endif

namespace blevox::batch {
namespace {

bool IsSeparator(char c)
{
#ifdef _WIN32
    // The colon counts too, so "C:*.mdl" splits into the folder "C:" and the pattern "*.mdl".
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

std::size_t LastPartStart(const std::string& path)
{
    std::size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    return start;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

bool HasWildcard(const std::string& path)
{
    return path.find_first_of("*?", LastPartStart(path)) != std::string::npos;
}

bool WildcardMatches(const std::u16string& pattern, const std::u16string& name)
{
    // Greedy with one step back to the last star: linear enough for names.
    std::size_t p = 0, n = 0, star = std::u16string::npos, starName = 0;
    // The bound keeps a high surrogate at the very end one unit long, so n cannot pass the end of
    // the name.
    auto unit = [&](std::size_t at) { return at + 1 < name.size() && IsHighSurrogate(name[at]) ? 2u : 1u; };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = ++p;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == u'?') {
            ++p;
            n += unit(n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::u16string::npos) {
            // The last star takes one more character and the rest is tried again: for "*AB" on
            // "AAB", B fails against the second A, so the star takes the first A and "AB" then
            // matches.
            p = star;
            n = starName += unit(starName);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

#ifdef _WIN32

namespace {

std::u16string Upper(const std::wstring& text)
{
    std::wstring upper = text;
    // LCMapStringEx fails on a length of zero, so empty text skips it.
    if (!upper.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                        upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return std::u16string(upper.begin(), upper.end());
}

}  // namespace

Expansion ExpandWildcard(const std::string& path)
{
    Expansion expansion;
    const std::size_t start = LastPartStart(path);
    const std::string folder = path.substr(0, start);
    const std::u16string pattern = Upper(Widen(path.substr(start)));
    WIN32_FIND_DATAW found;
    // Lists everything and leaves the matching to WildcardMatches, because the system's own would
    // also try short names.
    const std::wstring listing = Widen(folder.empty() ? std::string("*") : folder + "*");
    HANDLE find = ::FindFirstFileExW(listing.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty listing is no failure here; it falls through to the "no file matches" error
        // below.
        if (error != ERROR_FILE_NOT_FOUND) {
            expansion.error = FileError(folder.empty() ? "." : folder, FileOperation::List, SystemMessage(error));
            return expansion;
        }
    } else {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
            if (WildcardMatches(pattern, Upper(name))) expansion.paths.push_back(folder + Narrow(name));
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    if (expansion.paths.empty())
        expansion.error = FileError(path, FileOperation::Open, "no file matches " + path, FileProblem::Missing);
    return expansion;
}

#endif

}  // namespace blevox::batch
