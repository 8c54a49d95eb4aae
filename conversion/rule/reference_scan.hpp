#pragma once
// The scan kernels: texture references found and rewritten in a buffer in memory.

#include "reference_window.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox {

// One reference rewritten in a buffer: its marker's index, and its
// window's bytes as they were just before the rewrite.
struct Rewritten {
    std::size_t marker;
    unsigned char before[ReferenceWindow::kSize];
};

// Where references were found: 64 marker positions, one bit each.
struct ReferenceGroup {
    std::size_t group;
    std::uint64_t markers;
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

    const std::vector<Rewritten>& rewritten() const { return rewritten_; }

private:
    void Apply(unsigned char* buf, std::size_t k);

    std::vector<Rewritten> rewritten_;
    std::vector<ReferenceGroup> found_;  // only the groups that hold one
};

// The ways of locating references; each gives the same answer, and the
// fastest one the processor has is used unless a test asks for another.
enum class ScanKernel { Portable, Sse2, Avx2 };

const char* Name(ScanKernel kernel);
std::vector<ScanKernel> SupportedScanKernels();
ScanKernel ActiveScanKernel();
void UseScanKernel(ScanKernel kernel);  // must be one of SupportedScanKernels()

}  // namespace blevox
