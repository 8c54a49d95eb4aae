#pragma once
// The rewrite rule written as plainly as it can be: every check of the fast
// rewriter (tests, fuzzing, the benchmark) compares against this.

#include <cstddef>
#include <string>
#include <vector>

namespace blevox::model {

inline bool IsMarker(char a, char b) { return (a == 'A' && b == 'F') || (a == 'a' && b == 'f'); }

// Marker offsets of every reference in the unchanged bytes.
inline std::vector<std::size_t> References(const std::string& in)
{
    std::vector<std::size_t> refs;
    for (std::size_t k = 3; k + 1 < in.size(); ++k)
        if (in[k - 2] == '.' && IsMarker(in[k], in[k + 1])) refs.push_back(k);
    return refs;
}

// Locate first, then rewrite in increasing order.
inline std::string Rewrite(const std::string& in)
{
    std::string out = in;
    for (std::size_t k : References(in)) {
        out[k - 3] = in[k - 1];
        out.replace(k - 1, 3, "BMP");
    }
    return out;
}

// Offsets a conversion of `in` is allowed to change.
inline std::vector<bool> Touched(const std::string& in)
{
    std::vector<bool> touched(in.size());
    for (std::size_t k : References(in))
        for (std::size_t i : {k - 3, k - 1, k, k + 1}) touched[i] = true;
    return touched;
}

// What a reference's name is shown as: the bytes before it that can be part
// of a file name, at most this many, then its own five.
constexpr std::size_t kNameLookBehind = 64;
inline bool IsNameByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F && c != '/' && c != '\\' && c != '"';
}

// Each rewritten reference as a listing shows it: where its first changed
// byte is, the name as the file had it, and the name once this reference
// and those before it are rewritten (a chained one changes the last byte of
// the one before, and that shows on the next one's line).
struct Listed {
    std::size_t offset;
    std::string before, after;
};

inline std::vector<Listed> ListedReferences(const std::string& in)
{
    std::vector<Listed> listed;
    std::string out = in;
    for (std::size_t k : References(in)) {
        std::size_t start = k - 3;
        while (start > 0 && k - 3 - start < kNameLookBehind && IsNameByte(in[start - 1])) --start;
        out[k - 3] = in[k - 1];
        out.replace(k - 1, 3, "BMP");
        listed.push_back({k - 3, in.substr(start, k + 2 - start), out.substr(start, k + 2 - start)});
    }
    return listed;
}

}  // namespace blevox::model
