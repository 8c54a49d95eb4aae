// The digest of a finished file, read from it or told by the rewrite as it
// goes: the two must agree byte for byte, or the next run would take a
// finished file for one changed since, or the reverse.
#include "finished_entries.hpp"
#include "test_support.hpp"
#include "texture_refs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace blevox {
namespace {

std::string Bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 151 + 7 + (i >> 8));
    return s;
}

// Records that earlier runs wrote hold these digests: a different value
// would have the next run convert their finished files again.
TEST(ContentDigest, GivesWhatEarlierRunsRecorded)
{
    const struct {
        std::size_t size;
        std::uint64_t digest;
    } known[] = {
        {0, 0x7EEA6113564056BDull},  {1, 0xA090CEEE53D1C3E0ull},    {31, 0xD9C28E00DC2D272Eull},
        {32, 0x163DE1BD7F36009Dull}, {33, 0xE9D549559379402Aull},   {1000, 0x1DBF8B61DE416203ull},
        {262189, 0xF14EE489E6881200ull},
    };
    for (const auto& k : known) {
        testing::MemoryFile file(Bytes(k.size));
        EXPECT_EQ(ContentDigest(file, k.size), k.digest) << k.size;
        // Told in pieces that split stripes anywhere.
        ContentDigester told;
        for (std::size_t at = 0, piece = 1; at < k.size; at += piece, piece = piece * 3 % 71 + 1)
            told.Converted(reinterpret_cast<const unsigned char*>(file.bytes.data()) + at,
                           std::min(piece, k.size - at));
        EXPECT_EQ(told.told(), k.size);
        EXPECT_EQ(told.Value(k.size), k.digest) << k.size;
    }
}

// What the rewrite tells is the file as it leaves it: each byte once, a
// reference across a block's edge (its bytes carried into the next block
// and rewritten there) as finally written, the last bytes too, and the
// bytes before the first reference, read again from the file once one is
// found. A file without a reference gets no DONE, and is told nothing.
TEST(ContentDigest, TheRewriteTellsTheBytesItLeaves)
{
    std::string chained;
    for (int i = 0; i < 60; ++i) chained += ".xAF";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"a reference alone", "wall.3AF"},
        {"a reference at the end", Bytes(200) + "wall.3af"},
        {"references apart", "ab.cAF " + std::string(40, 'q') + "gear.1AF" + std::string(33, ' ') + "x.yaf tail"},
        {"chained", chained},
        {"no reference", Bytes(1000)},
        {"a first reference many blocks in", Bytes(5000) + "wall.3AF" + Bytes(300)},
    };
    for (const auto& c : cases) {
        for (std::size_t block : {1u, 5u, 16u, 37u, 64u, 4096u}) {
            testing::MemoryFile file(c.bytes);
            ContentDigester told;
            RewriteOptions options;
            options.blockSize = block;
            options.converted = &told;
            RewriteStats stats;
            RewriteTextureRefs(file, stats, options);
            ASSERT_EQ(file.bytes, testing::Rewrite(c.bytes)) << c.name << ", blocks of " << block;
            if (stats.references == 0) {
                EXPECT_EQ(told.told(), 0u) << c.name << ", blocks of " << block;
                continue;
            }
            EXPECT_EQ(told.told(), c.bytes.size()) << c.name << ", blocks of " << block;
            EXPECT_EQ(told.Value(c.bytes.size()), ContentDigest(file, file.bytes.size()))
                << c.name << ", blocks of " << block;
        }
    }
}

}  // namespace
}  // namespace blevox
