#include "finished_entries.hpp"

#include "crc32.hpp"

#include <algorithm>
#include <cstring>

namespace blevox {
namespace {

// The list of finished files the release before kept beside its reused
// journals, read so that a run it left stopped is taken up. Slot layout,
// numbers little-endian:
//   "BLVXDONE", u64 device, u64 index, u64 size, u64 digest, 20 zero
//   bytes, u32 CRC of all that.
// 64 bytes divide a sector, so a crash tears a slot only within itself,
// and its CRC then fails: a slot is read whole or not at all. Zeros (the
// grown part) and torn slots are passed over, so entries written at once
// by many conversions may reach storage in any order.
constexpr std::size_t kSlot = 64;
constexpr char kMagic[8] = {'B', 'L', 'V', 'X', 'D', 'O', 'N', 'E'};
constexpr std::size_t kCrcAt = kSlot - 4;
constexpr std::size_t kReadChunk = 256 * 1024;

std::uint64_t Get64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool Decode(const unsigned char* slot, FinishedEntry& e)
{
    if (std::memcmp(slot, kMagic, 8) != 0) return false;
    std::uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | slot[kCrcAt + i];
    if (Crc32(slot, kCrcAt) != crc) return false;
    e.identity = {Get64(slot + 8), Get64(slot + 16)};
    e.size = Get64(slot + 24);
    e.digest = Get64(slot + 32);
    return true;
}

// The entries, and the slot after the last one.
std::vector<FinishedEntry> ReadSlots(RandomAccessFile& file, std::uint64_t size, std::uint64_t& next)
{
    std::vector<FinishedEntry> entries;
    std::vector<unsigned char> bytes;
    next = 0;
    const std::uint64_t slots = size / kSlot;
    for (std::uint64_t first = 0; first < slots;) {
        const std::uint64_t count = std::min<std::uint64_t>(slots - first, kReadChunk / kSlot);
        bytes.resize(static_cast<std::size_t>(count * kSlot));
        file.ReadAt(first * kSlot, reinterpret_cast<char*>(bytes.data()), bytes.size());
        for (std::uint64_t i = 0; i < count; ++i) {
            FinishedEntry e;
            if (!Decode(bytes.data() + i * kSlot, e)) continue;
            entries.push_back(e);
            next = first + i + 1;
        }
        first += count;
    }
    return entries;
}

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

std::uint64_t Rotate(std::uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }

std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

std::uint64_t Avalanche(std::uint64_t v)
{
    v = (v ^ (v >> 33)) * kPrime2;
    v = (v ^ (v >> 29)) * kPrime3;
    return v ^ (v >> 32);
}

}  // namespace

// Four independent lanes over 32-byte stripes keep the multiplier busy, so
// the digest costs far less than reading the bytes did; it only has to
// tell the bytes a run left from bytes written since, not resist anyone.
ContentDigester::ContentDigester() : lane_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void ContentDigester::Stripes(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i + kStripe <= n; i += kStripe)
        for (int k = 0; k < 4; ++k) lane_[k] = Rotate(lane_[k] + Load64(p + i + 8 * k) * kPrime2, 31) * kPrime1;
}

void ContentDigester::Converted(const unsigned char* bytes, std::size_t n)
{
    fed_ += n;
    if (held_ > 0) {
        const std::size_t take = std::min(n, kStripe - held_);
        std::memcpy(part_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        n -= take;
        if (held_ < kStripe) return;
        Stripes(part_, kStripe);
        held_ = 0;
    }
    const std::size_t whole = n / kStripe * kStripe;
    Stripes(bytes, whole);
    held_ = n - whole;
    std::memcpy(part_, bytes + whole, held_);
}

std::uint64_t ContentDigester::Value(std::uint64_t size) const
{
    // Only the bytes after the last whole stripe go through the tail.
    std::uint64_t tail = kPrime3 ^ size;
    for (std::size_t i = 0; i < held_; ++i) tail = Rotate(tail ^ (part_[i] * kPrime3), 11) * kPrime1;
    const std::uint64_t h = Rotate(lane_[0], 1) + Rotate(lane_[1], 7) + Rotate(lane_[2], 12) + Rotate(lane_[3], 18);
    return Avalanche(h ^ Avalanche(tail));
}

std::uint64_t ContentDigest(RandomAccessFile& file, std::uint64_t size)
{
    ContentDigester digest;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadChunk)));
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        file.ReadAt(at, reinterpret_cast<char*>(buffer.data()), n);
        digest.Converted(buffer.data(), n);
        at += n;
    }
    return digest.Value(size);
}

std::vector<FinishedEntry> ReadFinished(RandomAccessFile& file)
{
    std::uint64_t next = 0;
    return ReadSlots(file, file.Size(), next);
}

}  // namespace blevox
