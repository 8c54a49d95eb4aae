#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox {

// A byte range of a buffer that a rewrite changed, end exclusive.
struct ChangedSpan {
    std::size_t begin, end;
};

// Finds and rewrites texture references inside a buffer in memory. Keeps
// its scratch space between calls, so streaming a file allocates once.
class BufferRewriter {
public:
    // Changes closer than mergeGap are reported as one span.
    explicit BufferRewriter(std::size_t mergeGap) : mergeGap_(mergeGap) {}

    // Rewrites the references whose marker lies at an index in [from, to)
    // of buf; from >= 3, and buf[from - 3] up to buf[to] must be valid (the
    // bytes before the first marker and the byte after the last). Returns
    // how many were rewritten; spans() then lists the changed bytes.
    std::uint64_t Rewrite(unsigned char* buf, std::size_t from, std::size_t to);

    const std::vector<ChangedSpan>& spans() const { return spans_; }

private:
    void Apply(unsigned char* buf, std::size_t k);

    std::size_t mergeGap_;
    std::vector<ChangedSpan> spans_;
    std::vector<std::uint64_t> found_;  // one bit per marker position, 64 to a word
};

}  // namespace blevox
