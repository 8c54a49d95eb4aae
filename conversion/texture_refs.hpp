#pragma once

#include "random_access_file.hpp"

#include <cstddef>
#include <cstdint>

namespace blevox {

// How the scan reads the file: memory use is this much whatever the
// file's size. Tests shrink it to put references across block edges.
constexpr std::size_t kDefaultBlockSize = 256 * 1024;

struct RewriteStats {
    std::uint64_t references = 0;  // texture references rewritten
    bool wroteAny = false;         // a write was attempted, so the file may have changed
};

// Rewrites every texture reference "name.cAF" / "name.caf" in the open file
// into "namc.BMP", in place and with the length unchanged. Returns whether
// anything was rewritten. Throws FileError from the file; bytes already
// written stay written, and a second run over the file finishes the job.
bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats,
                        std::size_t blockSize = kDefaultBlockSize);
bool RewriteTextureRefs(RandomAccessFile& file, std::size_t blockSize = kDefaultBlockSize);

}  // namespace blevox
