#pragma once
// The rewrite rule written as plainly as it can be: every check of the fast
// rewriter (tests, fuzzing, the benchmark) compares against this.

#include "reference_window.hpp"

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

// Where the window of the reference whose marker is at k starts in `in`.
inline std::size_t WindowOf(std::size_t k) { return k - ReferenceWindow::kLookBehind; }

// The window at w of `out` written as the rule writes the one at w of `in`.
inline void RewriteWindow(const std::string& in, std::string& out, std::size_t w)
{
    const auto* before = reinterpret_cast<const unsigned char*>(in.data() + w);
    for (std::size_t i = 0; i < ReferenceWindow::kSize; ++i)
        out[w + i] = static_cast<char>(ReferenceWindow::Written(before, i));
}

// Locate first, then rewrite in increasing order.
inline std::string Rewrite(const std::string& in)
{
    std::string out = in;
    for (std::size_t k : References(in)) RewriteWindow(in, out, WindowOf(k));
    return out;
}

// Offsets a conversion of `in` is allowed to change.
inline std::vector<bool> Touched(const std::string& in)
{
    std::vector<bool> touched(in.size());
    for (std::size_t k : References(in))
        for (std::size_t i = 0; i < ReferenceWindow::kSize; ++i)
            if (i != ReferenceWindow::kDot) touched[WindowOf(k) + i] = true;
    return touched;
}

// What a reference's name is shown as: the bytes before it that can be part
// of a file name, at most this many, then its own window.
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
        const std::size_t w = WindowOf(k), end = w + ReferenceWindow::kSize;
        std::size_t start = w;
        while (start > 0 && w - start < kNameLookBehind && IsNameByte(in[start - 1])) --start;
        RewriteWindow(in, out, w);
        listed.push_back({w, in.substr(start, end - start), out.substr(start, end - start)});
    }
    return listed;
}

}  // namespace blevox::model
