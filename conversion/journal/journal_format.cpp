#include "journal_format.hpp"

#include "crc32.hpp"
#include "record_bytes.hpp"
#include "reference_scan.hpp"

#include <algorithm>
#include <cstring>

namespace blevox::journal {
namespace {

constexpr char kHeaderMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '3'};
// The header of the release before, without the file's birth: still read.
constexpr char kUnbornMagic[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '2'};
constexpr char kRecordMagic[4] = {'R', 'E', 'C', '2'};
constexpr char kPageMagic[4] = {'P', 'A', 'G', '1'};
constexpr std::size_t kFixedHeader = 8 + 8 + 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kUnbornFixedHeader = 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kRecordHead = 4 + 4 + 4 + 8;
constexpr std::size_t kDot = ReferenceWindow::kDot;  // the window's byte that a rewrite leaves alone
constexpr std::size_t kSize = ReferenceWindow::kSize;
// A change's distance takes at most ten 7-bit groups, then its four bytes;
// a page, never more than that either.
constexpr std::size_t kMostPerChange = 10 + 4;
// What a change takes in a REC2 where changes are chained.
constexpr std::size_t kChainedEntry = 1 + 4;

// Whether `next` goes on a page after `c`: its window starts on c's last
// byte (then it found there what c wrote) or right after it. Both must be
// windows the rewriter finds as references, or reading the page back
// would not give them; and with no byte between them but their own, it
// finds nothing else there.
// Asked of every change of a dense file: worked out without a branch
// that depends on the bytes.
bool Chains(const FileChange& c, const FileChange& next)
{
    // A smaller offset wraps round to a distance that is neither.
    const std::uint64_t d = next.offset - c.offset;
    const unsigned char* b = next.before;
    const bool shares = (d == ReferenceWindow::kApart) &
                        (b[0] == ReferenceWindow::Written(c.before, ReferenceWindow::kLast));
    const bool upper = (b[3] == 'A') & (b[4] == 'F'), lower = (b[3] == 'a') & (b[4] == 'f');
    return (shares | (d == kSize)) & (b[ReferenceWindow::kDot] == '.') & (upper | lower);
}

void PutHead(const char (&magic)[4], std::uint32_t count, std::uint64_t first, std::vector<unsigned char>& out)
{
    out.insert(out.end(), magic, magic + 4);
    Put32(out, 0);  // the body's length, filled in by PutTail
    Put32(out, count);
    Put64(out, first);
}

void PutTail(std::size_t from, std::uint32_t seed, std::vector<unsigned char>& out)
{
    const auto body = static_cast<std::uint32_t>(out.size() - from - kRecordHead);
    for (int i = 0; i < 4; ++i) out[from + 4 + i] = static_cast<unsigned char>(body >> (8 * i));
    PutCrc(out, from, seed);
}

// Changes that Chains joined, as the bytes the run found under them: a
// shared byte as the window on its left found it, since the one on its
// right found what that one wrote, and reads back so.
void EncodePage(const FileChange* changes, std::size_t count, std::uint32_t seed, std::vector<unsigned char>& out)
{
    const std::size_t from = out.size();
    const std::uint64_t first = changes[0].offset;
    PutHead(kPageMagic, static_cast<std::uint32_t>(count), first, out);
    const std::size_t bodyAt = out.size();
    const auto length = static_cast<std::size_t>(changes[count - 1].offset + kSize - first);
    out.reserve(bodyAt + length + 4);  // the CRC too: growing would copy the page
    out.resize(bodyAt + length);
    unsigned char* const body = out.data() + bodyAt;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* const w = body + (changes[i].offset - first);
        if (i == 0 || changes[i].offset != changes[i - 1].offset + ReferenceWindow::kApart) w[0] = changes[i].before[0];
        std::memcpy(w + 1, changes[i].before + 1, kSize - 1);
    }
    PutTail(from, seed, out);
}


void EncodeRecord(const FileChange* changes, std::size_t count, std::uint32_t seed, std::vector<unsigned char>& out)
{
    const std::size_t from = out.size();
    PutHead(kRecordMagic, static_cast<std::uint32_t>(count), changes[0].offset, out);
    std::uint64_t previous = changes[0].offset;
    // Written through a pointer into room made once, as long as it needs:
    // a record of dense changes holds millions of bytes.
    std::size_t length = 0;
    for (const FileChange* c = changes; c != changes + count; ++c) {
        std::uint64_t d = c->offset - previous;
        for (length += 4 + 1; d > 0x7F; d >>= 7) ++length;
        previous = c->offset;
    }
    previous = changes[0].offset;
    const std::size_t bodyAt = out.size();
    out.reserve(bodyAt + length + 4);
    out.resize(bodyAt + length);
    unsigned char* p = out.data() + bodyAt;
    for (const FileChange* c = changes; c != changes + count; ++c) {
        for (std::uint64_t d = c->offset - previous;; d >>= 7) {
            *p++ = static_cast<unsigned char>((d & 0x7F) | (d > 0x7F ? 0x80 : 0));
            if (d <= 0x7F) break;
        }
        previous = c->offset;
        static_assert(kDot == 1, "the four bytes kept are the window's first and its last three");
        *p++ = c->before[0];
        std::memcpy(p, c->before + 2, 3);
        p += 3;
    }
    PutTail(from, seed, out);
}

// False for a page whose references are not exactly its count, from its
// first offset to its end: they are found as the run found them, by the
// same rewriter, on a copy.
bool DecodePage(const unsigned char* body, const RecordPlace& place, std::vector<FileChange>& changes)
{
    changes.clear();
    if (place.length < kSize || place.length > ~std::uint64_t{0} - place.first) return false;
    std::vector<unsigned char> page(body, body + place.length);
    BufferRewriter rewriter;
    const ReferenceSet none;
    const std::size_t n =
        rewriter.Rewrite(page.data(), place.first, ReferenceWindow::kLookBehind, place.length - 1, none);
    if (n != place.count) return false;
    changes.assign(rewriter.changes(), rewriter.changes() + n);
    return changes.front().offset == place.first && changes.back().offset + kSize == place.first + place.length;
}

// False for a body that does not decode into exactly its changes.
bool Decode(const unsigned char* body, const RecordPlace& place, std::vector<FileChange>& changes)
{
    if (place.page) return DecodePage(body, place, changes);
    changes.clear();
    const unsigned char* p = body;
    const unsigned char* end = body + place.length;
    std::uint64_t offset = place.first;
    for (std::uint32_t n = 0; n < place.count; ++n) {
        std::uint64_t d = 0;
        for (int shift = 0;; shift += 7) {
            if (p == end || shift > 63) return false;
            unsigned char b = *p++;
            d |= std::uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) break;
        }
        if (end - p < 4 || d > ~std::uint64_t{0} - offset) return false;
        offset += d;
        FileChange c{offset, {p[0], '.', p[1], p[2], p[3]}};
        p += 4;
        changes.push_back(c);
    }
    return p == end;
}

}  // namespace

const char kCleared[8] = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '0'};

std::uint32_t SeedOf(std::uint64_t tag)
{
    std::vector<unsigned char> bytes;
    Put64(bytes, tag);
    return Crc32(bytes.data(), bytes.size());
}

std::vector<unsigned char> EncodeHeader(std::uint64_t tag, std::uint64_t index, std::uint64_t size,
                                        const std::vector<unsigned char>& start, std::uint64_t device, std::uint64_t birth)
{
    std::vector<unsigned char> header(kHeaderMagic, kHeaderMagic + 8);
    Put64(header, tag);
    Put64(header, index);
    Put64(header, device);
    Put64(header, birth);
    Put64(header, size);
    Put32(header, static_cast<std::uint32_t>(start.size()));
    header.insert(header.end(), start.begin(), start.end());
    PutCrc(header, 0);
    return header;
}

void EncodeRecords(const std::vector<FileChange>& changes, std::uint32_t seed, std::vector<unsigned char>& out,
                   std::vector<RecordPlace>* places, const std::vector<unsigned char>& prefix)
{
    const FileChange* const c = changes.data();
    const std::size_t n = changes.size();
    const auto put = [&](std::size_t from, std::size_t to, bool page) {
        for (; from < to; from += kMostChanges) {
            out.insert(out.end(), prefix.begin(), prefix.end());
            const std::size_t at = out.size();
            const std::size_t count = std::min(kMostChanges, to - from);
            if (page) EncodePage(c + from, count, seed, out);
            else EncodeRecord(c + from, count, seed, out);
            if (places)
                places->push_back({at, static_cast<std::uint32_t>(out.size() - at - kRecordHead - 4),
                                   static_cast<std::uint32_t>(count), c[from].offset, page});
        }
    };
    // A page pays for its own head and for the REC2 it cuts in two.
    const std::size_t framing = 2 * (prefix.size() + kRecordHead + 4);
    std::size_t compact = 0;  // the first change not yet written
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        if (ReferenceWindow::IsReference(c[i].before))
            while (j < n && Chains(c[j - 1], c[j])) ++j;
        if ((j - i) * kChainedEntry > c[j - 1].offset + kSize - c[i].offset + framing) {
            put(compact, i, false);
            put(i, j, true);
            compact = j;
        }
        i = j;
    }
    put(compact, n, false);
}

bool ReadHeader(RandomAccessFile& journal, std::uint64_t journalSize, Header& h, std::uint64_t at)
{
    if (journalSize < at) return false;
    // One read of as much as the longest header takes.
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(journalSize - at, kFixedHeader + kStartBytes + 4)));
    if (bytes.size() < 8) return false;
    journal.ReadAt(at, reinterpret_cast<char*>(bytes.data()), bytes.size());
    const bool born = std::memcmp(bytes.data(), kHeaderMagic, 8) == 0;
    if (!born && std::memcmp(bytes.data(), kUnbornMagic, 8) != 0) return false;
    const std::size_t fixed = born ? kFixedHeader : kUnbornFixedHeader;
    if (bytes.size() < fixed + 4) return false;
    // After the magic and the tag, the index; then, in this release's
    // header, the device and the birth; then the size and the start's length.
    const std::size_t sizeAt = 16 + (born ? 24 : 8);
    const std::uint64_t n = Get(bytes.data() + sizeAt + 8, 4);
    if (n > kStartBytes || bytes.size() < fixed + n + 4) return false;
    bytes.resize(static_cast<std::size_t>(fixed + n + 4));
    if (!CrcHolds(bytes.data(), bytes.size())) return false;
    h.at = at;
    h.index = Get(bytes.data() + 16, 8);
    h.device = born ? Get(bytes.data() + 24, 8) : 0;
    h.birth = born ? Get(bytes.data() + 32, 8) : 0;
    h.size = Get(bytes.data() + sizeAt, 8);
    h.start.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fixed),
                   bytes.begin() + static_cast<std::ptrdiff_t>(fixed + n));
    h.length = bytes.size();
    h.seed = SeedOf(Get(bytes.data() + 8, 8));
    return true;
}

bool CheckRecordAt(RandomAccessFile& journal, std::uint64_t journalSize, std::uint64_t at, std::uint32_t seed,
                   RecordPlace& place)
{
    std::vector<unsigned char> bytes;
    std::vector<FileChange> changes;
    if (at > journalSize || journalSize - at < kRecordHead + 4) return false;
    bytes.resize(kRecordHead);
    journal.ReadAt(at, reinterpret_cast<char*>(bytes.data()), kRecordHead);
    const bool page = std::memcmp(bytes.data(), kPageMagic, 4) == 0;
    if (!page && std::memcmp(bytes.data(), kRecordMagic, 4) != 0) return false;
    place = RecordPlace{at, static_cast<std::uint32_t>(Get(bytes.data() + 4, 4)),
                        static_cast<std::uint32_t>(Get(bytes.data() + 8, 4)), Get(bytes.data() + 12, 8), page};
    // The claimed sizes are checked before anything is allocated for
    // them: a body never needs more than its changes can take, nor more
    // than the journal still holds.
    if (place.count == 0 || place.count > kMostChanges || place.length > std::uint64_t{place.count} * kMostPerChange ||
        place.length > journalSize - at - kRecordHead - 4)
        return false;
    bytes.resize(kRecordHead + place.length + 4);
    journal.ReadAt(at + kRecordHead, reinterpret_cast<char*>(bytes.data() + kRecordHead), place.length + 4);
    return CrcHolds(bytes.data(), bytes.size(), seed) && Decode(bytes.data() + kRecordHead, place, changes);
}

std::uint64_t RecordLength(const RecordPlace& place) { return kRecordHead + place.length + 4; }

std::vector<RecordPlace> FindRecords(RandomAccessFile& journal, std::uint64_t journalSize, const Header& h)
{
    std::vector<RecordPlace> places;
    RecordPlace place{};
    for (std::uint64_t at = h.at + h.length; CheckRecordAt(journal, journalSize, at, h.seed, place);
         at += RecordLength(place))
        places.push_back(place);
    return places;
}

std::vector<FileChange> ReadRecord(RandomAccessFile& journal, const RecordPlace& place)
{
    std::vector<unsigned char> body(place.length);
    journal.ReadAt(place.at + kRecordHead, reinterpret_cast<char*>(body.data()), body.size());
    std::vector<FileChange> changes;
    Decode(body.data(), place, changes);  // it decoded when it was found
    return changes;
}

bool CarriesClearedMark(RandomAccessFile& journal, std::uint64_t journalSize)
{
    std::vector<char> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(journalSize, kReusedSize)));
    if (!bytes.empty()) journal.ReadAt(0, bytes.data(), bytes.size());
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kCleared, 8) == 0) return true;
    return journalSize <= kReusedSize && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace blevox::journal
