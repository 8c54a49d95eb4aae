#pragma once
// The scan kernels: texture references found and rewritten in a buffer in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox {

// One reference rewritten in a buffer: its marker's index, and the five
// bytes from three before the marker to the one after it as they were
// just before the rewrite.
struct Rewritten {
    std::size_t marker;
    unsigned char before[5];
};

// Where references were found: 64 marker positions, one bit each.
struct ReferenceGroup {
    std::size_t group;
    std::uint64_t markers;
};

// Where the references of a stretch of a buffer are, found on its bytes as
// read. A rewrite never makes or breaks a reference at a later offset, so
// a block can be located before the references ahead of it are rewritten,
// on another thread too. Keeps its space between calls.
class ReferenceSet {
public:
    // Finds the references whose marker lies at an index in [from, to) of
    // buf; buf[from - 2] up to buf[to] must be valid (the dot before the
    // first marker and the byte after the last).
    void Locate(const unsigned char* buf, std::size_t from, std::size_t to);

private:
    friend class BufferRewriter;
    std::size_t from_ = 0, count_ = 0;
    std::vector<ReferenceGroup> found_;  // only the groups that hold one, the first count_
};

// Finds and rewrites texture references inside a buffer in memory. Keeps
// its scratch space between calls, so streaming a file allocates once.
class BufferRewriter {
public:
    // Rewrites the references whose marker lies at an index in [from, to)
    // of buf; from >= 3, and buf[from - 3] up to buf[to] must be valid (the
    // bytes before the first marker and the byte after the last). Returns
    // how many were rewritten; rewritten() then lists them in order.
    std::uint64_t Rewrite(unsigned char* buf, std::size_t from, std::size_t to);
    // The same, and then the references `later` located in the same buffer
    // at indices from `to` on; buf[k - 3] must be valid for each of them.
    std::uint64_t Rewrite(unsigned char* buf, std::size_t from, std::size_t to, const ReferenceSet& later);

    const std::vector<Rewritten>& rewritten() const { return rewritten_; }

private:
    void Apply(unsigned char* buf, const ReferenceSet& set);
    void Apply(unsigned char* buf, std::size_t k);

    std::vector<Rewritten> rewritten_;
    ReferenceSet located_;
};

// The ways of locating references; each gives the same answer, and the
// fastest one the processor has is used unless a test asks for another.
enum class ScanKernel { Portable, Sse2, Avx2 };

const char* Name(ScanKernel kernel);
std::vector<ScanKernel> SupportedScanKernels();
ScanKernel ActiveScanKernel();
void UseScanKernel(ScanKernel kernel);  // must be one of SupportedScanKernels()

}  // namespace blevox
