// The rewriter with its blocks read on two threads: the same bytes, names
// and failures as on one, and the file never used at a moment the reader
// rules out.
#include "kept_out_file.hpp"
#include "rewrite_model.hpp"
#include "texture_refs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace blevox {
namespace {

using testing::KeptOutFile;

class AcceptAll final : public ChangeGuard {
public:
    void BeforeWrite(const std::vector<FileChange>&) override {}
};

class Collected final : public ReferenceListener {
public:
    void Rewrote(std::uint64_t offset, const std::string& before, const std::string& after) override
    {
        listed.push_back(std::to_string(offset) + " " + before + " " + after);
    }
    std::vector<std::string> listed;
};

// What a run did: every part of it a second thread could change.
struct Ran {
    std::string bytes;
    RewriteStats stats;
    std::vector<std::string> listed;
    std::string failure;  // empty: none
    int reads = 0, writes = 0;
    std::size_t readers = 0;
    int wrongMoments = 0;
};

Ran Convert(KeptOutFile& file, std::size_t block, bool journal, bool dryRun = false)
{
    AcceptAll guard;
    Collected told;
    RewriteOptions options;
    options.blockSize = block;
    options.dryRun = dryRun;
    options.listener = &told;
    if (journal) options.guard = &guard;
    Ran ran;
    try {
        RewriteTextureRefs(file, ran.stats, options);
    } catch (const FileError& e) {
        ran.failure = e.reason();
    }
    file.ended = true;
    ran.bytes = file.bytes;
    ran.listed = told.listed;
    ran.reads = file.reads;
    ran.writes = file.writes;
    ran.readers = file.Readers();
    ran.wrongMoments = file.wrongMoments;
    return ran;
}

// Random files over the alphabet that makes references dense, with and
// without a journal's batches, written and dry: the model's bytes, and
// the same names, counts, reads and writes as one thread gives.
TEST(TwoThreads, RewriteAsOneThreadDoes)
{
    std::mt19937 rng(20270101);
    const std::string alphabet = ".AFafx0";
    int threaded = 0;
    for (int round = 0; round < 60; ++round) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 2000)(rng), ' ');
        for (char& b : bytes) b = alphabet[rng() % alphabet.size()];
        for (std::size_t block : {1, 3, 7, 64, 100, 1000}) {
            for (int mode = 0; mode < 3; ++mode) {
                const bool journal = mode == 1, dryRun = mode == 2;
                KeptOutFile one(bytes, false), two(bytes);
                const Ran a = Convert(one, block, journal, dryRun), b = Convert(two, block, journal, dryRun);
                const std::string where = "length " + std::to_string(bytes.size()) + " block " + std::to_string(block) +
                                          " mode " + std::to_string(mode);
                ASSERT_EQ(b.bytes, dryRun ? bytes : model::Rewrite(bytes)) << where;
                ASSERT_EQ(b.listed, a.listed) << where;
                ASSERT_EQ(b.stats.references, a.stats.references) << where;
                ASSERT_EQ(b.stats.wroteAny, a.stats.wroteAny) << where;
                ASSERT_EQ(b.reads, static_cast<int>((bytes.size() + block - 1) / block)) << where << ": each block once";
                ASSERT_EQ(b.writes, a.writes) << where;
                ASSERT_EQ(b.wrongMoments, 0) << where;
                ASSERT_EQ(a.readers, 1u);
                threaded += b.readers == 2;
            }
        }
    }
    EXPECT_GT(threaded, 100) << "runs read on two threads";
}

// A failed read, of a block of either thread, the first, the last and
// one in the middle: the run stops where it stops on one thread, with the
// same error and the file left the same, written and with a journal.
// (The run on one thread also reads each write's bytes again first, since
// it cannot tell that nobody else has the file: that reads no block the
// run has not read already.)
TEST(TwoThreads, AFailedReadEndsTheRunWhereOneThreadEndsIt)
{
    std::string bytes;
    while (bytes.size() < 64 * 40) bytes += "wall.0AF-Z.qAe.FAF-";
    for (std::uint64_t failAt : {0, 64, 100, 130, 64 * 9 + 5, 64 * 10, 64 * 39 + 1}) {
        for (bool journal : {false, true}) {
            SCOPED_TRACE("block of byte " + std::to_string(failAt) + (journal ? ", journal" : ""));
            KeptOutFile one(bytes, false, failAt), two(bytes, true, failAt);
            const Ran a = Convert(one, 64, journal), b = Convert(two, 64, journal);
            EXPECT_EQ(a.failure, "Input/output error");
            EXPECT_EQ(b.failure, a.failure);
            EXPECT_TRUE(b.bytes == a.bytes);
            EXPECT_EQ(b.listed, a.listed);
            EXPECT_EQ(b.stats.wroteAny, a.stats.wroteAny);
            EXPECT_EQ(b.writes, a.writes);
            EXPECT_EQ(b.wrongMoments, 0);
        }
    }
}

// Each thread waits for the other long enough to sleep, not only to spin:
// for the file while the run's guard takes its time, for a free block
// while the run's progress call does, for a block while its read does.
TEST(TwoThreads, AThreadThatSleptWakesWhenTheOtherHandsOver)
{
    class Slow final : public ChangeGuard {
    public:
        void BeforeWrite(const std::vector<FileChange>&) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } guard;
    std::string bytes;
    while (bytes.size() < 200000) bytes += "wall.0AF" + std::string(120, '-');
    for (int pause : {0, 1, 2}) {
        SCOPED_TRACE("pause " + std::to_string(pause));
        KeptOutFile file(bytes);
        if (pause == 2) file.readPause = std::chrono::microseconds(500);
        RewriteOptions options;
        options.blockSize = 4096;
        options.guard = pause == 0 ? &guard : nullptr;
        if (pause == 1)
            options.progress = [](void*, std::uint64_t, std::uint64_t) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            };
        RewriteStats stats;
        RewriteTextureRefs(file, stats, options);
        // (Where waking takes long, as under wine, the helper may be let
        // go before it reads; that ends the same.)
        EXPECT_TRUE(file.bytes == model::Rewrite(bytes));
        EXPECT_EQ(file.wrongMoments, 0);
    }
}

// Whatever ends a run early (here the progress call, as a stop does),
// nothing reads the file once the rewriter is gone.
TEST(TwoThreads, NothingReadsTheFileOnceTheRunHasEnded)
{
    struct Stop {};
    std::string bytes(1 << 20, '-');
    for (std::size_t at = 100; at + 8 < bytes.size(); at += 4096) bytes.replace(at, 8, "wall.3AF");
    for (std::uint64_t stopAt : {1, 2, 3, 7, 200}) {
        KeptOutFile file(bytes);
        RewriteOptions options;
        options.blockSize = 4096;
        options.progressContext = &stopAt;
        options.progress = [](void* context, std::uint64_t done, std::uint64_t) {
            if (done >= *static_cast<std::uint64_t*>(context) * 4096) throw Stop{};
        };
        RewriteStats stats;
        EXPECT_THROW(RewriteTextureRefs(file, stats, options), Stop);
        file.ended = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(file.wrongMoments, 0) << "stopped after block " << stopAt;
    }
}

}  // namespace
}  // namespace blevox
