// The journal beside a model: one that belongs to another file is left
// alone and reported, one torn before any change was written is cleared,
// and a dry run never counts a half-converted file.
#include "convert_file.hpp"
#include "crc32.hpp"
#include "forwarding_file_system.hpp"
#include "journal.hpp"
#include "journal_format.hpp"
#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#endif

namespace blevox {
namespace {

using testing::JournalOf;

using testing::ReadWhole;
using testing::WriteWhole;

class JournalTest : public testing::ScratchDir {
protected:
    // A run that recorded the change of the reference at 15 and was then
    // stopped, as by a kill: the journal is on disk, the change never
    // reached the file.
    void LeaveInterruptedRun(const std::string& path)
    {
        auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
        Journal journal(SystemFileSystem(), *file, path);
        FileChange change{12, {}};
        std::string before(5, ' ');
        file->ReadAt(12, before.data(), 5);
        std::memcpy(change.before, before.data(), 5);
        journal.BeforeWrite({change});
        ASSERT_TRUE(journal.kept());
    }
};

// What kinds of record the journal of `path` holds, "P" for a page.
std::string RecordKinds(const std::string& path)
{
    std::string kinds;
    auto kept = SystemFileSystem().OpenExisting(JournalOf(path), Lock::None);
    journal::Header h;
    if (journal::ReadHeader(*kept, kept->Size(), h))
        for (const journal::RecordPlace& place : journal::FindRecords(*kept, kept->Size(), h))
            kinds += place.page ? "P" : "R";
    return kinds;
}

// 100 references, each window on the last byte of the one before.
const std::string kChained = "X" + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += ".0AF";
    return s;
}() + " and the rest";

// What a run of kChained does before it is stopped: records its changes,
// then writes them all.
void RecordAndWriteChained(RandomAccessFile& file, Journal& journal)
{
    for (const std::vector<FileChange>& changes : testing::ChangesOf(kChained)) journal.BeforeWrite(changes);
    const std::string written = testing::Rewrite(kChained);
    file.WriteAt(0, written.data(), written.size());
}

// A byte neither the run's original nor what it writes there.
void Overwrite(const std::string& path, std::size_t at)
{
    std::string bytes = ReadWhole(path);
    bytes[at] = 'Z';
    WriteWhole(path, bytes);
}

TEST_F(JournalTest, OneThatBelongsToAnotherFileIsLeftAloneAndReported)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    } cases[] = {
        {"a different size", [](const std::string& p) { WriteWhole(p, ReadWhole(p) + "!"); }},
        {"a different start",
         [](const std::string& p) {
             std::string bytes = ReadWhole(p);
             bytes[0] = 'X';
             WriteWhole(p, bytes);
         }},
        // Same file, size and start, but a recorded place holds what the run
        // never wrote there: another program saved over it since. Every
        // byte the run changes is compared (the dot at 13 never changes).
        {"other bytes where the run wrote, at 12", [](const std::string& p) { Overwrite(p, 12); }},
        {"other bytes where the run wrote, at 14", [](const std::string& p) { Overwrite(p, 14); }},
        {"other bytes where the run wrote, at 15", [](const std::string& p) { Overwrite(p, 15); }},
        {"other bytes where the run wrote, at 16", [](const std::string& p) { Overwrite(p, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, original);
        LeaveInterruptedRun(path);
        c.change(path);
        const std::string before = ReadWhole(path);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        EXPECT_EQ(outcome.fileState, FileState::Unchanged);
        const std::string text = DescribeFailure(outcome).Text();
        EXPECT_NE(text.find("does not match this file and was left alone"), std::string::npos) << text;
        EXPECT_NE(text.find(JournalOf(path)), std::string::npos) << text;
        EXPECT_EQ(ReadWhole(path), before);
        EXPECT_TRUE(testing::Exists(JournalOf(path)));
        testing::RemoveFile(JournalOf(path));
    }
}

// Another file saved under the name since (a new file, not the old one
// rewritten) is not the interrupted one: it converts as usual, and the old
// record is left as it was.
TEST_F(JournalTest, AFileSavedUnderTheNameSinceConvertsAsUsual)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, original);
    LeaveInterruptedRun(path);
    const std::string old = JournalOf(path);
    WriteWhole(path + ".new", "new.1AF");  // made before the old one goes, so it cannot get its number
    testing::RemoveFile(path);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_FALSE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), "ne1.BMP");
    EXPECT_TRUE(testing::Exists(old));
}

// A power cut can bring back the journal of a run that had finished; its
// record matches the finished bytes, and undoing it and converting again
// changes nothing.
TEST_F(JournalTest, OneThatCameBackAfterTheRunFinishedIsHarmless)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, original);
    LeaveInterruptedRun(path);
    WriteWhole(path, testing::Rewrite(original));  // the run's writes, all of them
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_TRUE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(original));
    EXPECT_FALSE(testing::Exists(JournalOf(path)));
}

TEST_F(JournalTest, OneTornBeforeAnyChangeIsClearedAndTheRunGoesOn)
{
    const std::string path = Path("m.mdl");
    for (const std::string& torn : {std::string(), std::string("BLEVOXJ2\x01\x02", 10), std::string(300, '\0'),
                                    // the magic whole, the rest of the header never written
                                    std::string("BLEVOXJ2") + std::string(300, '\0')}) {
        WriteWhole(path, "wall.0AF");
        WriteWhole(JournalOf(path), torn);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_FALSE(outcome.resumed) << "nothing was finished";
        EXPECT_EQ(ReadWhole(path), "wal0.BMP");
        EXPECT_FALSE(testing::Exists(JournalOf(path)));
    }
}

// A header that keeps fewer of the file's first bytes than the file has
// would switch the check of the start off; such a journal does not match.
TEST_F(JournalTest, AHeaderCannotSwitchOffTheCheckOfTheStart)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, testing::Rewrite(original));
    std::vector<unsigned char> bytes =
        journal::EncodeHeader(5, SystemFileSystem().Inspect(path).identity.index, original.size(), {});
    FileChange change{12, {'x', '.', '0', 'A', 'F'}};
    journal::EncodeRecords({change}, journal::SeedOf(5), bytes);
    WriteWhole(JournalOf(path), std::string(bytes.begin(), bytes.end()));
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_NE(DescribeFailure(outcome).Text().find("does not match this file"), std::string::npos);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(original));
}

TEST_F(JournalTest, ADryRunDoesNotCountAHalfConvertedFile)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, original);
    LeaveInterruptedRun(path);
    ConversionOptions dry;
    dry.dryRun = true;
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, dry);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_NE(DescribeFailure(outcome).Text().find("converting it finishes it"), std::string::npos);
    EXPECT_EQ(ReadWhole(path), original);
    EXPECT_TRUE(testing::Exists(JournalOf(path)));

    // The real run finishes the interrupted one first.
    outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted);
    EXPECT_TRUE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(original));
}

TEST(JournalPath, BesideTheFileHiddenAndNamedForTheFile)
{
    EXPECT_EQ(BesideJournalPath("/m/a b.mdl", {7, 0x1f2e}).Full(), "/m/.blevox-journal-0000000000001f2e");
    EXPECT_EQ(BesideJournalPath("x.mdl", {7, 0xfedcba9876543210}).Full(), ".blevox-journal-fedcba9876543210");
#ifdef _WIN32
    EXPECT_EQ(BesideJournalPath("C:\\m\\x.mdl", {7, 1}).Full(), "C:\\m\\.blevox-journal-0000000000000001");
#endif
}

// A run interrupted under one name is finished under another: the file
// renamed since, or reached through a second hard link.
TEST_F(JournalTest, AnInterruptedRunIsFinishedUnderAnotherName)
{
    const std::string original = "0123456789tex.0AF and more";
    struct Case {
        const char* name;
        void (*rename)(const std::string& from, const std::string& to);
    } cases[] = {
        {"renamed", [](const std::string& from, const std::string& to) {
             ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
         }},
#ifndef _WIN32
        {"a second hard link", [](const std::string& from, const std::string& to) {
             ASSERT_EQ(::link(from.c_str(), to.c_str()), 0);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = Path("a.mdl"), second = Path("b.mdl");
        WriteWhole(first, original);
        LeaveInterruptedRun(first);
        c.rename(first, second);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), second);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_TRUE(outcome.resumed);
        EXPECT_EQ(ReadWhole(second), testing::Rewrite(original));
        EXPECT_FALSE(testing::Exists(JournalOf(second)));
        std::remove(first.c_str());
        std::remove(second.c_str());
    }
}

// A run that recorded a chained file's changes as one page and wrote them
// all was stopped. Then another program wrote into the page between two of
// the run's changes: the record no longer matches, and its bytes stay.
TEST_F(JournalTest, AnotherProgramsByteInAPageBetweenTwoChangesStays)
{
    const std::string path = Path("m.mdl");
    const struct {
        const char* name;
        std::size_t at;  // where the other program writes, or npos
    } cases[] = {
        {"nobody else", std::string::npos},
        {"the dot of the window at 200, which the run never writes", 201},
        {"the byte the windows at 200 and 204 share", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, kChained);
        {
            auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
            Journal journal(SystemFileSystem(), *file, path);
            RecordAndWriteChained(*file, journal);
        }
        ASSERT_EQ(RecordKinds(path), "P");
        if (c.at != std::string::npos) Overwrite(path, c.at);
        const std::string before = ReadWhole(path);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        if (c.at == std::string::npos) {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
            EXPECT_TRUE(outcome.resumed);
            EXPECT_TRUE(ReadWhole(path) == testing::Rewrite(kChained));
            EXPECT_FALSE(testing::Exists(JournalOf(path)));
        } else {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
            EXPECT_NE(DescribeFailure(outcome).Text().find("does not match this file"), std::string::npos);
            EXPECT_TRUE(ReadWhole(path) == before);
            EXPECT_TRUE(testing::Exists(JournalOf(path)));
            testing::RemoveFile(JournalOf(path));
        }
    }
}

// The run's own put-back, once another program wrote into a page between
// two of its changes: every window that holds only what the run found or
// wrote goes back, the other program's byte stays, and so do the run's
// bytes of its window that no other window shares.
TEST_F(JournalTest, APutBackOverAPageKeepsAnotherProgramsByteBetweenTwoChanges)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kChained);
    auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
    Journal journal(SystemFileSystem(), *file, path);
    RecordAndWriteChained(*file, journal);
    ASSERT_EQ(RecordKinds(path), "P");
    file->WriteAt(201, "Z", 1);  // as another program's write lands: the dot of the window at 200
    journal.PutBackWhereStillWritten();
    journal.Discard();
    // Read through the run's own handle: another open would wait for the
    // lease the run may hold.
    std::string now(kChained.size(), '\0');
    file->ReadAt(0, now.data(), now.size());
    std::string expected = kChained;
    expected.replace(201, 3, "ZBM");
    EXPECT_EQ(now, expected);
}

#ifdef __linux__
// The model as a conversion reaches it, noting how many of its reads come
// after its sync (the check at the end), and, after the run's Nth write,
// letting another program try the file: an open that does not wait, as a
// look does, or one that waits and then writes in place.
class TriedDuringRun final : public testing::ForwardingFileSystem {
public:
    enum class Other { None, Looks, WritesInPlace };
    TriedDuringRun(std::string model, Other other, int afterWrite)
        : model_(std::move(model)), other_(other), afterWrite_(afterWrite)
    {
    }
    ~TriedDuringRun() override
    {
        if (writer_.joinable()) writer_.join();
    }

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        auto inner = ForwardingFileSystem::OpenExisting(p, a);
        if (p != model_) return inner;
        return std::make_unique<File>(*this, std::move(inner));
    }

    void JoinWriter()
    {
        if (writer_.joinable()) writer_.join();
    }

    int readsAfterSync = 0;
    bool keptOut = false;  // the look's open would have waited
    std::atomic<bool> writerDone{false};
    // Whether the writer had written by the time the run let go of the
    // file: after that it may, at once.
    bool doneWhileOpen = false;
    bool leaseHeld = false;  // when another program first tried the file

private:
    class File final : public ForwardingFile {
    public:
        File(TriedDuringRun& owner, std::unique_ptr<RandomAccessFile> inner)
            : ForwardingFile(std::move(inner)), owner_(owner)
        {
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            inner().ReadAt(o, d, n);
            if (owner_.synced_) ++owner_.readsAfterSync;
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            inner().WriteAt(o, d, n);
            if (++owner_.writes_ == owner_.afterWrite_) owner_.Try(inner());
        }
        void Flush() override
        {
            if (owner_.afterWrite_ < 0 && !owner_.synced_) owner_.Try(inner());
            inner().Flush();
            owner_.synced_ = true;
        }
        // Nothing of its own is written through it.
        bool OthersKeptOut() override { return inner().OthersKeptOut(); }
        void Close() override
        {
            owner_.doneWhileOpen = owner_.doneWhileOpen || owner_.writerDone;
            closed_ = true;
            inner().Close();
        }
        ~File() override
        {
            if (!closed_) owner_.doneWhileOpen = owner_.doneWhileOpen || owner_.writerDone;
        }

    private:
        TriedDuringRun& owner_;
        bool closed_ = false;
    };

    void Try(RandomAccessFile& file)
    {
        // Without a lease (the system gave none, as under some loads it
        // does not) nothing holds the writer, and only the checks keep its
        // bytes.
        leaseHeld = file.OthersKeptOut();
        if (other_ == Other::Looks) {
            const int fd = ::open(model_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            keptOut = fd < 0 && errno == EWOULDBLOCK;
            if (fd >= 0) ::close(fd);
        } else if (other_ == Other::WritesInPlace) {
            writer_ = std::thread([this] {
                const int fd = ::open(model_.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, "THEIRS", 6, 0), 6);
                ::close(fd);
                writerDone = true;
            });
            // Its open has begun to wait before the run goes on.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (file.OthersKeptOut() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string model_;
    Other other_;
    int afterWrite_, writes_ = 0;
    bool synced_ = false;
    std::thread writer_;
};

// Each byte is read once while nobody else can have opened the file: the
// check at the end reads nothing. From the moment another program first
// tries the file, the check reads back every window, those written before
// too, and a program that writes in place meanwhile loses no byte.
TEST_F(JournalTest, TheCheckAtTheEndReadsBackOnceAnotherProgramHasTriedTheFile)
{
    if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
    std::string original;
    while (original.size() < (320u << 10)) original += "Z.qAe.FAF-";
    const std::string path = Path("m.mdl");
    using Other = TriedDuringRun::Other;
    const struct {
        const char* name;
        Other other;
        int afterWrite;
    } cases[] = {
        {"nobody else", Other::None, 0},
        {"a look after the first write", Other::Looks, 1},
        {"a look just before the sync", Other::Looks, -1},
        {"a program writing in place after the first write", Other::WritesInPlace, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, original);
        TriedDuringRun system(path, c.other, c.afterWrite);
        ConversionOptions options;
        options.blockSize = 4096;
        ConversionOutcome outcome = ConvertFile(system, path, options);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        if (c.other == Other::WritesInPlace && system.leaseHeld) {
            EXPECT_FALSE(system.doneWhileOpen) << "it wrote during the run";
        }
        if (c.other == Other::WritesInPlace && !system.leaseHeld) std::printf("[ note     ] no lease was held\n");
        system.JoinWriter();
        std::string expected = testing::Rewrite(original);
        if (c.other == Other::WritesInPlace) expected.replace(0, 6, "THEIRS");
        EXPECT_TRUE(ReadWhole(path) == expected);
        EXPECT_FALSE(testing::HasRecord(path));
        if (c.other == Other::None) {
            EXPECT_EQ(system.readsAfterSync, 0);
        } else if (c.afterWrite == 1) {
            // The windows of 320 KiB of chained references, in reads of
            // at most 64 KiB each.
            EXPECT_GE(system.readsAfterSync, 5);
        } else {
            EXPECT_GE(system.readsAfterSync, 1);
        }
        if (c.other == Other::Looks) {
            EXPECT_TRUE(system.keptOut);
        }
    }
}
#endif

}  // namespace
}  // namespace blevox
