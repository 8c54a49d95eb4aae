#pragma once
// Which writes carry a block's changes, across stored bytes only (never a hole's).
// Keeps rule 12 (conversion/safety_rules.hpp).

#include "file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox {

// A byte range of a file, end exclusive.
struct FileSpan {
    std::uint64_t begin, end;
};

// A write call costs about as much as copying tens of kilobytes, so changes
// closer than this go out in one write, the unchanged bytes between them
// written back with the values just read.
constexpr std::size_t kMergeGap = 65536;

// Groups changed ranges (in increasing order of their start; they may
// overlap) into the writes that carry them. Bytes between two changes are
// only written back when the file really stores them: in a hole of a sparse
// file they would take space the file never had, and on a full disk that
// fails a write that needed no space at all.
void PlanWrites(RandomAccessFile& file, const std::vector<FileSpan>& changed, std::vector<FileSpan>& writes);

}  // namespace blevox
