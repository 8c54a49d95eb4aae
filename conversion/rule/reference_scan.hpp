#pragma once
// The scan kernels: texture references found and rewritten in a buffer in memory.

#include "reference_window.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox {

// One rewritten reference as the file saw it: the file offset of its first
// changed byte (three before the marker) and the five bytes from there as
// they were just before the rewrite.
struct FileChange {
    std::uint64_t offset;
    unsigned char before[ReferenceWindow::kSize];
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

    // How many references it holds.
    std::size_t Count() const;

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
    // of buf, and then the references `later` located in the same buffer
    // at indices from `to` on; from >= 3, and buf[k - 3] up to buf[k + 1]
    // must be valid for each marker k. buf[0] is at file offset bufStart.
    // Returns how many were rewritten; changes() then lists them in order.
    std::size_t Rewrite(unsigned char* buf, std::uint64_t bufStart, std::size_t from, std::size_t to,
                        const ReferenceSet& later);

    const FileChange* changes() const { return changes_.data(); }

private:
    std::size_t Apply(unsigned char* buf, std::uint64_t bufStart, const ReferenceSet& set, FileChange* out);

    std::vector<FileChange> changes_;  // the first ones of the last call; grows, never shrinks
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
