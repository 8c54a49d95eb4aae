#include "texture_refs.hpp"
#include "file_test_support.hpp"
#include "kept_out_file.hpp"
#include "rewrite_model.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace blevox {
namespace {

using testing::MemoryFile;
using model::References;
using model::Rewrite;

// Runs the body once with each scanning kernel this processor has, so the
// vector kernels and the portable one are all held to the same rules.
class EachKernel {
public:
    EachKernel() : saved_(ActiveScanKernel()) {}
    ~EachKernel() { UseScanKernel(saved_); }
    template <class Body> void Run(Body body)
    {
        for (ScanKernel kernel : SupportedScanKernels()) {
            SCOPED_TRACE(std::string("kernel ") + Name(kernel));
            UseScanKernel(kernel);
            body();
        }
    }

private:
    ScanKernel saved_;
};

TEST(ScanKernels, EveryX86ProcessorRunsTheVectorKernel)
{
    std::vector<ScanKernel> kernels = SupportedScanKernels();
    EXPECT_EQ(kernels.front(), ScanKernel::Portable);
#if defined(__x86_64__)
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), ScanKernel::Sse2), kernels.end());
#endif
    EXPECT_EQ(ActiveScanKernel(), kernels.back()) << "the fastest kernel is the default";
}

struct ByteCase {
    const char* name;
    std::string before;
    std::string after;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ByteRules : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteRules, RewritesExactlyAsTheRulesSay)
{
    const ByteCase& c = GetParam();
    EachKernel().Run([&] {
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{5}, kDefaultBlockSize}) {
            MemoryFile file(c.before);
            bool converted = RewriteTextureRefs(file, block);
            EXPECT_EQ(file.bytes, c.after) << "block " << block;
            EXPECT_EQ(converted, c.before != c.after) << "block " << block;
        }
    });
}

// Read on two threads, where the file says nobody else can open it.
TEST_P(ByteRules, RewritesTheSameReadOnTwoThreads)
{
    const ByteCase& c = GetParam();
    EachKernel().Run([&] {
        for (std::size_t block : {std::size_t{1}, std::size_t{2}}) {
            testing::KeptOutFile file(c.before);
            bool converted = RewriteTextureRefs(file, block);
            EXPECT_EQ(file.bytes, c.after) << "block " << block;
            EXPECT_EQ(converted, c.before != c.after) << "block " << block;
            EXPECT_EQ(file.wrongMoments, 0) << "block " << block;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRules,
    ::testing::Values(
        ByteCase{"Usual", "filename.0AF", "filenam0.BMP"},
        ByteCase{"InTheMiddle", "xx filename.1AF yy", "xx filenam1.BMP yy"},
        ByteCase{"LowerCaseMarkerGivesUpperCaseExtension", "NAME.3af", "NAM3.BMP"},
        ByteCase{"MixedCaseAfIsNoMarker", "x.0Af", "x.0Af"},
        ByteCase{"MixedCaseaFIsNoMarker", "x.0aF", "x.0aF"},
        ByteCase{"DotThreeBeforeMarker", "x.12AF", "x.12AF"},
        ByteCase{"NothingAfterMarkerIsTested", "x.0AFTER", "0.BMPTER"},
        ByteCase{"AnyVariantByte", "x.#AF", "#.BMP"},
        ByteCase{"VariantMayBeADot", "ab..AF", "a..BMP"},
        ByteCase{"VariantMayBeNul", std::string("ab.\0AF", 6), std::string("a\0.BMP", 6)},
        ByteCase{"HighBitBytes", "\xff\xfe.\x80" "AF", "\xff\x80.BMP"},
        ByteCase{"FourApart", "X.0AF.1AF", "0.BM1.BMP"},
        ByteCase{"FourApartChain", "X.0AF.1AF.2AF", "0.BM1.BM2.BMP"},
        // The copied "F" makes "AF" after a dot behind the scan: not looked at.
        ByteCase{"NoLookBackAtNewMarker", "x.yAz.FAF", "x.yAF.BMP"},
        ByteCase{"MarkerAtEndWithoutDot", "abcAF", "abcAF"},
        ByteCase{"LoneDotAtEnd", "abc.", "abc."},
        // The first three bytes can hold no whole reference.
        ByteCase{"MarkerAtOffset0", "AFxx", "AFxx"},
        ByteCase{"MarkerAtOffset1", ".AFx", ".AFx"},
        ByteCase{"MarkerAtOffset2WithDotAt0", ".0AF", ".0AF"},
        ByteCase{"MarkerAtOffset2WithoutDot", "x0AF", "x0AF"},
        ByteCase{"FirstPossibleReference", "a.0AF", "0.BMP"},
        ByteCase{"Empty", "", ""},
        ByteCase{"OneByte", "A", "A"},
        ByteCase{"TwoBytes", "AF", "AF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rewriter, SecondRunOverUsualReferencesChangesNothing)
{
    const std::string original = "head filename.0AF mid TEX.7af tail brick.2AF";
    MemoryFile file(original);
    ASSERT_TRUE(RewriteTextureRefs(file));
    const std::string once = file.bytes;
    ASSERT_EQ(once, Rewrite(original));
    file.writes = 0;
    EXPECT_FALSE(RewriteTextureRefs(file));
    EXPECT_EQ(file.bytes, once);
    EXPECT_EQ(file.writes, 0);
}

TEST(Rewriter, WritesNothingWhenThereIsNothingToRewrite)
{
    MemoryFile file(std::string(10000, '.') + "xxAFAF.x.AF.Af.aF");
    EXPECT_FALSE(RewriteTextureRefs(file, 64));
    EXPECT_EQ(file.writes, 0);
}

TEST(Rewriter, CountsReferencesAndMemoryDoesNotGrowWithTheFile)
{
    // A reference in every block edge position the scan can meet.
    std::string bytes(5000, 'q');
    for (std::size_t k = 10; k + 1 < bytes.size(); k += 37) bytes.replace(k - 2, 4, ".9AF");
    MemoryFile file(bytes);
    RewriteStats stats;
    EXPECT_TRUE(RewriteTextureRefs(file, stats, 16));
    EXPECT_EQ(stats.references, References(bytes).size());
    EXPECT_TRUE(stats.wroteAny);
    EXPECT_EQ(file.bytes, Rewrite(bytes));
    // Reads are one per block, so the file is streamed, never loaded whole,
    // and one more before each write, of the bytes it goes over.
    EXPECT_EQ(file.reads, static_cast<int>((bytes.size() + 15) / 16) + file.writes);
}

// Many small random files over the alphabet that makes references and
// near-misses dense, against the model, with block sizes that put
// references across every kind of block edge.
TEST(Rewriter, MatchesTheModelOnRandomFiles)
{
    std::mt19937 rng(20261222);
    const std::string alphabet = ".AFafx0";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    const std::size_t blocks[] = {1, 2, 3, 4, 5, 7, 16, 17, 64, 1000, kDefaultBlockSize};
    EachKernel().Run([&] {
        for (int round = 0; round < 3000; ++round) {
            // Lengths past 64 and 128 put whole vector groups in play.
            std::string bytes(length(rng), ' ');
            for (char& b : bytes) b = alphabet[pick(rng)];
            const std::string expected = Rewrite(bytes);
            for (std::size_t block : blocks) {
                MemoryFile file(bytes);
                bool converted = RewriteTextureRefs(file, block);
                ASSERT_EQ(file.bytes, expected) << "input " << bytes << " block " << block;
                ASSERT_EQ(converted, !References(bytes).empty()) << bytes;
            }
        }
    });
}

class Collected final : public ReferenceListener {
public:
    void Rewrote(std::uint64_t offset, const std::string& before, const std::string& after) override
    {
        listed.push_back({static_cast<std::size_t>(offset), before, after});
    }
    std::vector<model::Listed> listed;
};

bool Same(const std::vector<model::Listed>& a, const std::vector<model::Listed>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const model::Listed& x, const model::Listed& y) {
        return x.offset == y.offset && x.before == y.before && x.after == y.after;
    });
}

// The names told are the model's, whatever the block size: names that
// begin blocks before their reference, names cut at 64 bytes, at a byte
// that cannot be in a name, and at the start of the file; chained and
// dense references; a dry run tells the same.
TEST(Rewriter, TellsEachReferenceWithItsNamesAsTheModelDoes)
{
    std::mt19937 rng(15);
    const std::string alphabet = ".AFafx0/\\\"\x01 \xc3\xa9";
    // The third holds a NUL between its two references, so its length is given.
    std::vector<std::string> inputs = {"WING.0AF", std::string(100, 'w') + ".0AF",
                                       std::string("a/b\\c\"d\x7f" "e.1AF\0f.2af", 19),
                                       "Z.qAe.FAF.1AF" + std::string(70, 'n') + "x.3AF"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 400)(rng), ' ');
        for (char& b : bytes) b = alphabet[rng() % alphabet.size()];
        inputs.push_back(bytes);
    }
    for (const std::string& bytes : inputs) {
        const std::vector<model::Listed> expected = model::ListedReferences(bytes);
        for (std::size_t block : {1, 2, 5, 7, 64, 1000}) {
            for (bool dryRun : {false, true}) {
                MemoryFile file(bytes);
                Collected told;
                RewriteOptions options;
                options.blockSize = block;
                options.dryRun = dryRun;
                options.listener = &told;
                RewriteStats stats;
                RewriteTextureRefs(file, stats, options);
                ASSERT_TRUE(Same(told.listed, expected)) << "input " << bytes << " block " << block;
                ASSERT_EQ(stats.references, expected.size());
            }
        }
    }
    EXPECT_EQ(model::ListedReferences("WING.0AF")[0].after, "WIN0.BMP");
    EXPECT_EQ(model::ListedReferences(std::string(100, 'w') + ".0AF")[0].before, std::string(64, 'w') + "w.0AF");
}

TEST(Rewriter, DryRunCountsAndWritesNothing)
{
    const std::string original = "a.0AF b.1af X.0AF.1AF";
    MemoryFile file(original);
    RewriteOptions options;
    options.dryRun = true;
    options.blockSize = 3;
    RewriteStats stats;
    EXPECT_TRUE(RewriteTextureRefs(file, stats, options));
    EXPECT_EQ(stats.references, 4u);
    EXPECT_FALSE(stats.wroteAny);
    EXPECT_EQ(file.writes, 0);
    EXPECT_EQ(file.bytes, original);
}

// Another program writes bytes of its own into the file, in place, once
// the scan has read up to a given offset: right after that read returns.
class MeddledFile final : public RandomAccessFile {
public:
    MeddledFile(std::string bytes, std::uint64_t readUpTo, std::uint64_t at, std::string theirs)
        : bytes(std::move(bytes)), readUpTo_(readUpTo), at_(at), theirs_(std::move(theirs))
    {
    }

    std::uint64_t Size() override { return bytes.size(); }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
    {
        ASSERT_LE(offset + n, bytes.size());
        bytes.copy(data, n, offset);
        if (!meddled && offset + n >= readUpTo_) {
            bytes.replace(at_, theirs_.size(), theirs_);
            meddled = true;
        }
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        ASSERT_LE(offset + n, bytes.size());
        bytes.replace(offset, n, data, n);
    }
    void Flush() override {}
    void Close() override {}
    FileIdentity Identity() override { return {0, 1}; }

    std::string bytes;
    bool meddled = false;

private:
    std::uint64_t readUpTo_, at_;
    std::string theirs_;
};

// Takes every batch of changes, as a journal does once they are recorded.
class AcceptAll final : public ChangeGuard {
public:
    void BeforeWrite(const std::vector<FileChange>&) override {}
};

// Whatever the scan has read and not yet written may be changed meanwhile;
// the run writes over none of it, however near the changes it carries.
TEST(Rewriter, AnotherProgramsBytesWrittenInPlaceAreNeverWrittenOver)
{
    // A reference every 43 bytes, so that one spans the end of the first
    // 64 KiB piece of a long write; and one across the edge of the first
    // two 64-byte blocks.
    std::string original;
    for (int u = 0; original.size() < 200000; ++u)
        original += "-----wall" + std::to_string(u % 10) + ".0AF" + std::string(29, '-');
    original.replace(63, 4, ".3AF");
    const std::vector<std::size_t> refs = References(original);
    ASSERT_EQ(std::vector<std::size_t>(refs.begin(), refs.begin() + 4), (std::vector<std::size_t>{12, 55, 65, 98}));
    ASSERT_NE(std::find(refs.begin(), refs.end(), 65544u), refs.end());  // bytes 65541..65545
    const std::string expected = Rewrite(original);
    const std::vector<bool> touched = model::Touched(original);

    struct Case {
        const char* name;
        bool journal;  // changes wait for the guard, and go out in batches
        std::size_t block;
        std::uint64_t readUpTo, at;  // when they write, and where
        const char* theirs;
        bool stops;
    } cases[] = {
        {"between two references, while their changes wait", true, 64, 300, 22, "THEIRS", true},
        {"over a reference's own bytes", true, 64, 300, 52, "THEIRS", true},
        {"over only the dot in a reference", true, 64, 300, 182, ",", true},
        {"over the part of a reference in the block before, with no journal", false, 64, 128, 58, "THEIRS", true},
        {"between two references of a block just read, with no journal", false, 64, 128, 70, "THEIRS", true},
        {"in a piece of a long write after the first", true, 1 << 20, 200000, 150000, "THEIRS", true},
        {"on the last byte of a reference a piece ends in", true, 1 << 20, 200000, 65545, "f", true},
        {"over bytes already written", true, 64, 2000, 22, "THEIRS", false},
        {"over bytes already written, with no journal", false, 64, 300, 22, "THEIRS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theirs = c.theirs;
        MeddledFile file(original, c.readUpTo, c.at, theirs);
        AcceptAll guard;
        RewriteOptions options;
        options.blockSize = c.block;
        if (c.journal) options.guard = &guard;
        RewriteStats stats;
        bool stopped = false;
        try {
            RewriteTextureRefs(file, stats, options);
        } catch (const FileError& e) {
            stopped = true;
            EXPECT_EQ(e.problem(), FileProblem::ChangedElsewhere);
        }
        ASSERT_TRUE(file.meddled);
        EXPECT_EQ(stopped, c.stops);
        EXPECT_EQ(file.bytes.substr(c.at, theirs.size()), theirs);
        // Everything else is as it was or as the run makes it, and all of
        // it converted when the run went through.
        for (std::size_t i = 0; i < original.size(); ++i) {
            if (i >= c.at && i < c.at + theirs.size()) continue;
            if (!c.stops) {
                ASSERT_EQ(file.bytes[i], expected[i]) << "offset " << i;
            }
            ASSERT_TRUE(file.bytes[i] == original[i] || (touched[i] && file.bytes[i] == expected[i])) << "offset " << i;
        }
    }
}

// A file nobody else can open until a break of its lease begins, after the
// run's Nth write; then another program may write bytes of its own into it
// (it could, once the lease break time is up). It notes, for each of the
// run's writes, whether the same bytes were read just before it.
class LeasedFile final : public RandomAccessFile {
public:
    LeasedFile(std::string bytes, int breakAfterWrite, std::uint64_t at, std::string theirs)
        : bytes(std::move(bytes)), breakAfter_(breakAfterWrite), at_(at), theirs_(std::move(theirs))
    {
    }

    std::uint64_t Size() override { return bytes.size(); }
    // The blocks may be read from two threads at once (no other call is).
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
    {
        ASSERT_LE(offset + n, bytes.size());
        bytes.copy(data, n, offset);
        const std::lock_guard<std::mutex> lock(mutex_);
        lastRead_ = {offset, n};
        ++reads;
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        ASSERT_LE(offset + n, bytes.size());
        const std::lock_guard<std::mutex> lock(mutex_);
        readFirst.push_back(lastRead_ == std::pair<std::uint64_t, std::size_t>{offset, n});
        bytes.replace(offset, n, data, n);
    }
    bool OthersKeptOut() override
    {
        if (static_cast<int>(readFirst.size()) < breakAfter_) return true;
        if (!theirs_.empty() && !meddled) {
            bytes.replace(at_, theirs_.size(), theirs_);
            meddled = true;
        }
        return false;
    }
    void Flush() override {}
    void Close() override {}
    FileIdentity Identity() override { return {0, 2}; }

    std::string bytes;
    std::vector<bool> readFirst;  // one for each write of the run
    int reads = 0;
    bool meddled = false;

private:
    int breakAfter_;
    std::uint64_t at_;
    std::string theirs_;
    std::mutex mutex_;
    std::pair<std::uint64_t, std::size_t> lastRead_{~std::uint64_t{0}, 0};
};

// While nobody else can have opened the file, each byte is read once, by
// the scan; from the moment a break of that begins, every write is read
// and compared first, and another program's bytes are never written over.
TEST(Rewriter, WritesAreReadFirstFromTheMomentOthersMayGetIn)
{
    std::string original;
    for (int u = 0; original.size() < 200000; ++u)
        original += "-----wall" + std::to_string(u % 10) + ".0AF" + std::string(29, '-');
    const std::string expected = Rewrite(original);
    struct Case {
        const char* name;
        std::size_t block;
        int breakAfter;  // writes before the break; -1: none
        std::uint64_t at;
        const char* theirs;  // written by another program once it may
    } cases[] = {
        {"no break", 4096, -1, 0, ""},
        {"a break after the first write", 4096, 1, 0, ""},
        {"a break half way", 4096, 20, 0, ""},
        {"a break between the pieces of one long write", 1 << 20, 1, 0, ""},
        // Read by then (the changes of 8 blocks go out together), not yet written.
        {"a break, then another program's bytes over a later write", 4096, 20, 88000, "THEIRS"},
        {"a break, then another program's bytes in a later piece of a long write", 1 << 20, 1, 150000, "THEIRS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theirs = c.theirs;
        LeasedFile file(original, c.breakAfter < 0 ? 1 << 30 : c.breakAfter, c.at, theirs);
        AcceptAll guard;
        RewriteOptions options;
        options.blockSize = c.block;
        options.guard = &guard;
        RewriteStats stats;
        bool stopped = false;
        try {
            RewriteTextureRefs(file, stats, options);
        } catch (const FileError& e) {
            stopped = true;
            EXPECT_EQ(e.problem(), FileProblem::ChangedElsewhere);
        }
        EXPECT_EQ(stopped, !theirs.empty());
        const int breakAfter = c.breakAfter < 0 ? static_cast<int>(file.readFirst.size()) : c.breakAfter;
        ASSERT_GE(static_cast<int>(file.readFirst.size()), breakAfter);
        for (std::size_t w = 0; w < file.readFirst.size(); ++w)
            EXPECT_EQ(file.readFirst[w], static_cast<int>(w) >= breakAfter) << "write " << w + 1;
        if (c.breakAfter < 0) {
            EXPECT_EQ(file.reads, static_cast<int>((original.size() + c.block - 1) / c.block)) << "read more than once";
        }
        if (stopped) {
            EXPECT_EQ(file.bytes.substr(c.at, theirs.size()), theirs);
        } else {
            EXPECT_TRUE(file.bytes == expected);
        }
    }
}

}  // namespace
}  // namespace blevox
