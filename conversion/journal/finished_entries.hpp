#pragma once
// What a run knows of a file it finished: which file, its size, and a
// digest of all its bytes.

#include "file_system.hpp"

#include <cstdint>
#include <vector>

namespace blevox {

// The bytes, not the modification time, tell whether the file changed
// since: a sync of the data alone does not store the time, so after a
// power cut it can be the one from before the run; Windows may set it
// only when the file is closed; and a copy of the original put back over
// the file from a backup brings back its old time as well.
struct FinishedEntry {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

// Reads all `size` bytes of the file and digests them.
std::uint64_t ContentDigest(RandomAccessFile& file, std::uint64_t size);

// The entries of a list of finished files that the release before kept
// (a run of it that was stopped), in the order found; torn or cleared
// slots are passed over.
std::vector<FinishedEntry> ReadFinished(RandomAccessFile& file);

}  // namespace blevox
