#pragma once
// What a run knows of a file it finished: which file, its size, and a
// digest of all its bytes.

#include "file_system.hpp"
#include "texture_refs.hpp"

#include <cstddef>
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

// The same digest, told the bytes in order in pieces of any length: a
// conversion tells it the bytes it leaves as it goes (ConvertedBytes), so
// that its DONE needs no second read of the file where nobody else can
// have written it (journal.hpp).
class ContentDigester final : public ConvertedBytes {
public:
    ContentDigester();
    void Converted(const unsigned char* bytes, std::size_t n) override;
    std::uint64_t told() const { return fed_; }  // how many bytes it was told
    // Of a file of `size` bytes, once it was told them all.
    std::uint64_t Value(std::uint64_t size) const;

private:
    static constexpr std::size_t kStripe = 32;
    void Stripes(const unsigned char* p, std::size_t n);

    std::uint64_t lane_[4];
    std::uint64_t fed_ = 0;
    unsigned char part_[kStripe] = {};  // the start of a stripe not yet whole
    std::size_t held_ = 0;
};

// The entries of a list of finished files that the release before kept
// (a run of it that was stopped), in the order found; torn or cleared
// slots are passed over.
std::vector<FinishedEntry> ReadFinished(RandomAccessFile& file);

}  // namespace blevox
