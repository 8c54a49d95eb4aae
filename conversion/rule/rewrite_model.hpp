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

}  // namespace blevox::model
