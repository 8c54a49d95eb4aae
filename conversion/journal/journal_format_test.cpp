// The journal's records as the rewriter's own changes make them: chained
// changes kept as the page of bytes they cover, the rest one entry each,
// both read back as exactly the changes written and undone to the original;
// pages whose bytes do not give their changes refused; and records of the
// release before, one entry per change however dense, still read.
#include "journal_format.hpp"
#include "record_bytes.hpp"
#include "test_support.hpp"
#include "written_changes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace blevox {
namespace {

using testing::ChangesOf;
using testing::MemoryFile;

constexpr std::uint32_t kSeed = 0x5eed;

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool Same(const std::vector<FileChange>& a, const std::vector<FileChange>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || std::memcmp(a[i].before, b[i].before, ReferenceWindow::kSize) != 0)
            return false;
    return true;
}

// A record's bytes, made to check out again after a change to them.
void Reseal(std::vector<unsigned char>& bytes)
{
    bytes.resize(bytes.size() - 4);
    journal::PutCrc(bytes, 0, kSeed);
}

bool Checks(const std::vector<unsigned char>& bytes, journal::RecordPlace& place)
{
    MemoryFile journal(std::string(bytes.begin(), bytes.end()));
    return journal::CheckRecordAt(journal, bytes.size(), 0, kSeed, place);
}

TEST(JournalFormat, ChainedChangesAreKeptAsTheirPageAndEveryRecordReadsBackAndUndoes)
{
    const std::string sparse = Repeat("wall.3AF and some more text, then ", 40);
    const struct {
        const char* name;
        std::string original;
        std::size_t blockSize;
        const char* kinds;        // of every record, in the order written
        std::size_t recordBytes;  // all of them, heads and CRCs included
    } cases[] = {
        // 100 references, each window on the last byte of the one before:
        // 401 bytes of page, where one entry each would take 500.
        {"chained", "X" + Repeat(".0AF", 100), 65536, "P", 20 + 401 + 4},
        {"chained, both cases", "X" + Repeat(".0AF.1af", 50), 65536, "P", 20 + 401 + 4},
        {"sparse", sparse, 65536, "R", 20 + 40 * 5 + 4},
        {"a chain between sparse ones", sparse + "X" + Repeat(".0AF", 100) + sparse, 65536, "RPR",
         3 * 24 + 40 * 5 + 401 + 40 * 5},
        // Too short to pay for the records a page adds.
        {"a short chain", "X" + Repeat(".0AF", 20), 65536, "R", 20 + 20 * 5 + 4},
        // Windows back to back, sharing no byte: a page would be no smaller.
        {"touching windows", Repeat("x.0AF", 100), 65536, "R", 20 + 100 * 5 + 4},
        // The second batch's first window starts on what the first batch
        // wrote last, and its page keeps that.
        {"a chain across two batches", "X" + Repeat(".0AF", 1000), 256, "PP", 2 * 24 + 4001 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kinds;
        std::vector<unsigned char> bytes;
        std::vector<journal::RecordPlace> written;
        const std::vector<std::vector<FileChange>> lists = ChangesOf(c.original, c.blockSize);
        for (const std::vector<FileChange>& list : lists) journal::EncodeRecords(list, kSeed, bytes, &written);
        EXPECT_EQ(bytes.size(), c.recordBytes);

        MemoryFile journal(std::string(bytes.begin(), bytes.end()));
        std::vector<journal::RecordPlace> found;
        journal::RecordPlace place{};
        for (std::uint64_t at = 0; journal::CheckRecordAt(journal, bytes.size(), at, kSeed, place);
             at += journal::RecordLength(place)) {
            found.push_back(place);
            kinds += place.page ? "P" : "R";
        }
        EXPECT_EQ(kinds, c.kinds);
        ASSERT_EQ(found.size(), written.size());
        std::vector<FileChange> all, read;
        for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].at, written[i].at);
            EXPECT_EQ(found[i].page, written[i].page);
            const std::vector<FileChange> changes = journal::ReadRecord(journal, found[i]);
            read.insert(read.end(), changes.begin(), changes.end());
        }
        EXPECT_TRUE(Same(read, all)) << "read back as other changes";

        MemoryFile file(testing::Rewrite(c.original));
        EXPECT_TRUE(HoldsRecordedChanges(file, journal, found, c.original.size()));
        UndoRecords(file, journal, found);
        EXPECT_TRUE(file.bytes == c.original);
    }
}

TEST(JournalFormat, APageWhoseBytesDoNotGiveItsChangesIsRefused)
{
    const std::string original = "X" + Repeat(".0AF", 100);
    std::vector<unsigned char> page;
    journal::EncodeRecords(ChangesOf(original, 65536).at(0), kSeed, page);
    journal::RecordPlace place{};
    ASSERT_TRUE(Checks(page, place) && place.page);
    constexpr std::size_t kBody = 20, kCount = 8, kFirst = 12;
    const struct {
        const char* name;
        void (*spoil)(std::vector<unsigned char>&);
    } cases[] = {
        {"a marker broken", [](std::vector<unsigned char>& b) { b[kBody + 203] = 'x'; }},
        {"a reference more claimed", [](std::vector<unsigned char>& b) { b[kCount] += 1; }},
        {"a reference fewer claimed", [](std::vector<unsigned char>& b) { b[kCount] -= 1; }},
        {"its first byte no reference's", [](std::vector<unsigned char>& b) { b[kBody + 1] = 'x'; }},
        {"its last byte no reference's", [](std::vector<unsigned char>& b) { b[b.size() - 5] = 'x'; }},
        {"its end past the last offset there is",
         [](std::vector<unsigned char>& b) { std::memset(b.data() + kFirst, 0xFF, 8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = page;
        c.spoil(bytes);
        Reseal(bytes);
        EXPECT_FALSE(Checks(bytes, place));
    }
}

// The release before kept every change as its own entry, however dense:
// written here as it wrote them.
TEST(JournalFormat, ARecordOfTheReleaseBeforeOfChainedChangesIsReadAndUndone)
{
    const std::string original = "X" + Repeat(".0AF", 100);
    const std::vector<FileChange> changes = ChangesOf(original, 65536).at(0);
    std::vector<unsigned char> bytes = {'R', 'E', 'C', '2'};
    journal::Put32(bytes, 100 * 5);
    journal::Put32(bytes, 100);
    journal::Put64(bytes, 0);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        bytes.push_back(i == 0 ? 0 : 4);
        const unsigned char* b = changes[i].before;
        bytes.insert(bytes.end(), {b[0], b[2], b[3], b[4]});
    }
    journal::PutCrc(bytes, 0, kSeed);

    journal::RecordPlace place{};
    ASSERT_TRUE(Checks(bytes, place));
    EXPECT_FALSE(place.page);
    MemoryFile journal(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(Same(journal::ReadRecord(journal, place), changes));
    MemoryFile file(testing::Rewrite(original));
    UndoRecords(file, journal, {place});
    EXPECT_TRUE(file.bytes == original);
}

}  // namespace
}  // namespace blevox
