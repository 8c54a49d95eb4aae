/*
 * Picks the model files out of a folder's entries and puts them in list order. ModelFilesIn
 * filters what ListFolder returns through IsModelFile, then sorts the names with ListsBefore. The
 * name test and the order share Fold, so both ignore case in the same way. No state is kept
 * between calls.
 */
#include "model_files.hpp"

#include <algorithm>

namespace blevox {
namespace {

// ASCII letters only, whatever the locale: the bytes of a UTF-8 sequence pass unchanged.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HasModelFileName(const std::string& name)
{
    static const char kExtension[] = ".mdl";
    constexpr std::size_t n = sizeof kExtension - 1;
    // A shorter name, such as "mdl" (3 < 4), would make the unsigned index below wrap.
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Fold(name[name.size() - n + i]) != kExtension[i]) return false;
    return true;
}

bool IsModelFile(const FolderEntry& entry)
{
    // The target's kind decides, so a link counts as what it leads to.
    return !entry.hidden && entry.target == FolderEntry::Kind::File && HasModelFileName(entry.name);
}

bool ListsBefore(const std::string& a, const std::string& b)
{
    // Bytes compare as unsigned so UTF-8 names sort by code point.
    auto folded = [](char x, char y) {
        return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
    // Only names equal when folded get here: "A.mdl" goes before "a.mdl", as 65 < 97.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::vector<std::string> ModelFilesIn(FileSystem& system, const std::string& folder)
{
    std::vector<std::string> names;
    for (FolderEntry& entry : system.ListFolder(folder))
        if (IsModelFile(entry)) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end(), ListsBefore);
    return names;
}

}  // namespace blevox
