#pragma once
// A reference's window: the five bytes its rewrite touches, stated once for
// the model, the scan, the rewriter, the record of a run and its checks.
//
//   marker at k:    k-3  k-2  k-1  k    k+1
//   as found        n    .    c    A    F      ("AF" or "af" after a dot)
//   as written      c    .    B    M    P
//
// The window starts three bytes before the marker. The variant character
// moves over the byte before the dot, the dot stays, and "BMP" follows.
// Windows never overlap but in one way: a reference whose marker is four
// bytes after another's starts on that one's last byte ("X.0AF.1AF"
// becomes "0.BM1.BMP"). That byte is written twice, the later reference's
// variant character over the earlier one's "P", so a window may hold, at
// its first byte, what its left neighbour found or wrote, and at its last,
// what its right neighbour found or wrote.
//
// Which bytes count as a window's own, found or written, is what undoing
// and putting back ask before a byte goes back: rule 4
// (conversion/safety_rules.hpp). Refuses nothing: a caller hands it whole
// windows.

#include <cstddef>

namespace blevox {

struct ReferenceWindow {
    static constexpr std::size_t kSize = 5;
    static constexpr std::size_t kLookBehind = 3;  // from the window's first byte to the marker
    static constexpr std::size_t kDot = 1;         // the one byte of it a rewrite leaves alone
    static constexpr std::size_t kLast = kSize - 1;
    // A window this far after another starts on that one's last byte.
    static constexpr std::size_t kApart = kLast;

    template <typename Offset>
    static constexpr bool ShareAByte(Offset first, Offset second)
    {
        return first + kApart == second;
    }

    // Whether a marker is at `k` as found: "AF" or "af" (never mixed case),
    // with a dot two bytes before it.
    static constexpr bool IsMarker(const unsigned char* k)
    {
        return k[-2] == '.' && ((k[0] == 'A' && k[1] == 'F') || (k[0] == 'a' && k[1] == 'f'));
    }
    // Whether the five bytes at `w`, as found, are a reference's window.
    static constexpr bool IsReference(const unsigned char* w) { return IsMarker(w + kLookBehind); }

    // The variant character is found here, and the extension written from here on.
    static constexpr std::size_t kVariant = 2;
    static constexpr unsigned char kExtension[kSize - kVariant] = {'B', 'M', 'P'};

    // What the rewrite leaves at byte i of a window that held `before`.
    static constexpr unsigned char Written(const unsigned char* before, std::size_t i)
    {
        return i == 0 ? before[kVariant] : i == kDot ? '.' : kExtension[i - kVariant];
    }

    // Rewrites the window at `w` in place.
    static void Rewrite(unsigned char* w)
    {
        w[0] = w[kVariant];
        for (std::size_t i = kVariant; i < kSize; ++i) w[i] = kExtension[i - kVariant];
    }

    // The windows that share a byte with one, by the bytes each held before
    // its rewrite; null where there is none.
    struct Neighbours {
        const unsigned char* left = nullptr;   // the window whose last byte is this one's first
        const unsigned char* right = nullptr;  // the window whose first byte is this one's last
    };

    // Whether `v` at byte i is as a window that held `before` found or
    // wrote it; false without a window.
    static constexpr bool ByteFoundOrWritten(const unsigned char* before, std::size_t i, unsigned char v)
    {
        return before && (v == before[i] || v == Written(before, i));
    }

    // Whether every byte of the window is as it was found or written, a
    // shared byte as either window found or wrote it: so a run stopped
    // anywhere left it.
    static constexpr bool FoundOrWritten(const unsigned char* before, const Neighbours& n, const unsigned char* bytes)
    {
        for (std::size_t i = 0; i < kSize; ++i) {
            const unsigned char v = bytes[i];
            if (!ByteFoundOrWritten(before, i, v) && !(i == 0 && ByteFoundOrWritten(n.left, kLast, v)) &&
                !(i == kLast && ByteFoundOrWritten(n.right, 0, v)))
                return false;
        }
        return true;
    }

    // Whether the window holds what a whole run left there: its own bytes,
    // and where the next window shares its last byte, the one that window
    // wrote later.
    static constexpr bool AsLeft(const unsigned char* before, const Neighbours& n, const unsigned char* bytes)
    {
        for (std::size_t i = 0; i < kLast; ++i)
            if (bytes[i] != Written(before, i)) return false;
        return bytes[kLast] == (n.right ? Written(n.right, 0) : Written(before, kLast));
    }

    // What the window's first byte was before the run: a shared byte was
    // the left window's first, whether or not that one goes back.
    static constexpr unsigned char FoundFirst(const unsigned char* before, const Neighbours& n)
    {
        return n.left ? n.left[kLast] : before[0];
    }
};

}  // namespace blevox
