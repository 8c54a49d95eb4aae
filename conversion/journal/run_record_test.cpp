// The record of a run of many files: an open entry left in it is found and
// finished by any later conversion, the window's included; a record a
// running run holds is passed over for other files; what a crash left past
// its end never reads as a later writer's; reused journals of the release
// before are still finished or removed; a DONE carries the digest of the
// file as it is; and a run that ends leaves nothing behind.
#include "convert_file.hpp"
#include "crc32.hpp"
#include "forwarding_file_system.hpp"
#include "journal.hpp"
#include "paths.hpp"
#include "run_records.hpp"
#include "test_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace blevox {
namespace {

using testing::Exists;
using testing::ReadWhole;
using testing::WriteWhole;

const std::string kOriginal = "0123456789tex.0AF and more";

// Records in `journal` the change of the reference whose five bytes start
// at `offset`, as a run does just before it writes them.
void RecordChangeAt(Journal& journal, RandomAccessFile& file, std::uint64_t offset)
{
    FileChange change{offset, {}};
    file.ReadAt(offset, reinterpret_cast<char*>(change.before), 5);
    journal.BeforeWrite({change});
}

class RunRecordTest : public testing::ScratchDir {
protected:
    // Records the change of the reference at 12 in `pool`'s journal, as a
    // run of many files does just before writing it, and is stopped there:
    // the change never reaches the file.
    void LeaveInterruptedRun(const std::string& path, RunRecords& pool)
    {
        auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
        Journal journal(SystemFileSystem(), *file, path, &pool);
        RecordChangeAt(journal, *file, 12);
        ASSERT_TRUE(journal.kept());
    }

    std::vector<std::string> Journals() const
    {
        std::vector<std::string> names;
        try {
            for (const FolderEntry& e : SystemFileSystem().ListFolder(JournalFolderFor(Path("x"))))
                names.push_back(e.name);
        } catch (const FileError&) {
        }
        return names;
    }
};

TEST_F(RunRecordTest, ARunThatEndsLeavesNothingBehind)
{
    {
        RunRecords pool(SystemFileSystem());
        ConversionOptions options;
        options.journals = &pool;
        for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) {
            WriteWhole(Path(name), kOriginal);
            ConversionOutcome outcome = ConvertFile(SystemFileSystem(), Path(name), options);
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        }
        EXPECT_EQ(Journals(), std::vector<std::string>{"run"}) << "one record for the folder";
        pool.Close();
    }
    EXPECT_FALSE(Exists(JournalFolderFor(Path("a.mdl"))));
    for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), testing::Rewrite(kOriginal));
}

// The record of a file whose run was stopped after an earlier file of the
// run was finished: the window and a later run of many files both find it
// and finish the file. The later run removes the record; the window only
// says in it that the file is put back, since the record still tells a
// later run which file was finished.
TEST_F(RunRecordTest, AnInterruptedRunIsFinishedByAnyLaterConversion)
{
    for (bool laterPooled : {false, true}) {
        SCOPED_TRACE(laterPooled ? "a later run of many files" : "the window");
        const std::string first = Path("a.mdl"), cut = Path("b.mdl");
        WriteWhole(first, kOriginal);
        WriteWhole(cut, kOriginal);
        {
            RunRecords pool(SystemFileSystem());
            ConversionOptions options;
            options.journals = &pool;
            ASSERT_EQ(ConvertFile(SystemFileSystem(), first, options).result, ConversionOutcome::Result::Converted);
            LeaveInterruptedRun(cut, pool);
        }
        ASSERT_EQ(Journals(), std::vector<std::string>{"run"});

        RunRecords later(SystemFileSystem());
        ConversionOptions options;
        if (laterPooled) options.journals = &later;
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), cut, options);
        later.Close();
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_TRUE(outcome.resumed);
        EXPECT_EQ(ReadWhole(cut), testing::Rewrite(kOriginal));
        EXPECT_EQ(ReadWhole(first), testing::Rewrite(kOriginal));
        EXPECT_EQ(Exists(JournalFolderFor(cut)), !laterPooled);
        EXPECT_FALSE(testing::HasRecord(cut));
        ::system(("rm -rf '" + JournalFolderFor(cut) + "'").c_str());
    }
}

// A journal another conversion is writing is of a file that conversion
// holds, so it is not read; one left with no record by a run that was
// stopped is removed by the next conversion in the folder.
TEST_F(RunRecordTest, ARunningRunsJournalIsPassedOverAnAbandonedOneRemoved)
{
    const std::string busy = Path("busy.mdl"), other = Path("other.mdl");
    WriteWhole(busy, kOriginal);
    WriteWhole(other, kOriginal);
    RunRecords running(SystemFileSystem());
    auto held = SystemFileSystem().OpenExisting(busy, Lock::Exclusive);
    Journal journal(SystemFileSystem(), *held, busy, &running);
    RecordChangeAt(journal, *held, 12);
    const std::string abandoned = JoinPath(JournalFolderFor(other), "00000000000000ab");
    WriteWhole(abandoned, std::string(4096, '\0'));
    ASSERT_EQ(Journals().size(), 2u);

    // The window's conversion of another file in the folder.
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), other);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_FALSE(outcome.resumed);
    EXPECT_EQ(ReadWhole(other), testing::Rewrite(kOriginal));
    EXPECT_FALSE(Exists(abandoned));
    EXPECT_EQ(Journals().size(), 1u) << "the running one stays";
    EXPECT_TRUE(journal.kept());
}

// A run of many files killed after the change was written and before its
// record was cleared; the data chains, so converting it again without
// undoing first would change it a second time ("Z.qAF.BMP" into
// "q.BMP.BMP"). Meanwhile another conversion in the folder has the journal
// open for a moment: looking at it, claiming it to remove another record,
// or reading it the way a dry run once did. The conversion of the file
// waits for the journal rather than passing its record over.
TEST_F(RunRecordTest, AJournalHeldForAMomentByAnotherConversionIsWaitedFor)
{
    const std::string path = Path("m.mdl"), original = "0123456789Z.qAe.FAF end";
    const std::string expected = testing::Rewrite(original);
    ASSERT_NE(testing::Rewrite(expected), expected) << "the fixture must chain";
    const struct {
        const char* name;
        Lock access;
    } cases[] = {{"looked at", Lock::None}, {"claimed", Lock::Claim}, {"read", Lock::Shared}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, original);
        {
            RunRecords pool(SystemFileSystem());
            auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
            Journal journal(SystemFileSystem(), *file, path, &pool);
            RecordChangeAt(journal, *file, 14);
            file->WriteAt(14, expected.data() + 14, 5);  // the run's write, then the kill
        }
        ASSERT_EQ(ReadWhole(path), expected);
        ASSERT_EQ(Journals(), std::vector<std::string>{"run"});

        auto held = SystemFileSystem().OpenExisting(RecordIn(RunFolderBeside(path)).Full(), c.access);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held.reset();
        });
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        release.join();
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_TRUE(outcome.resumed);
        EXPECT_EQ(ReadWhole(path), expected);
        EXPECT_FALSE(testing::HasRecord(path));
    }
}

// A run of many files of the release before that was killed leaves its
// cleared journals behind; the next conversion in the folder removes them
// and the folder.
TEST_F(RunRecordTest, JournalsLeftEmptyByAKilledRunGoWithTheirFolder)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    testing::MakeFolder(JournalFolderFor(path));
    const std::string journal = JoinPath(JournalFolderFor(path), "00000000000000cd");
    WriteWhole(journal, "BLEVOXJ0" + std::string(4088, '\0'));  // cleared, as once the file was done
    WriteWhole(Path("other.mdl"), kOriginal);
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), Path("other.mdl"));
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_FALSE(Exists(JournalFolderFor(path)));
    EXPECT_EQ(ReadWhole(path), kOriginal);
}

// Only names a run gives its journals are removed as abandoned: a file the
// user put in the folder stays, empty or carrying the cleared mark.
TEST_F(RunRecordTest, TheUsersOwnFilesInTheJournalsFolderStay)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    testing::MakeFolder(JournalFolderFor(path));
    const std::string empty = JoinPath(JournalFolderFor(path), "keep");
    const std::string marked = JoinPath(JournalFolderFor(path), "0123456789ABCDEF");
    WriteWhole(empty, "");
    WriteWhole(marked, "BLEVOXJ0" + std::string(56, '\0'));
    EXPECT_EQ(ConvertFile(SystemFileSystem(), path).result, ConversionOutcome::Result::Converted);
    EXPECT_TRUE(Exists(empty));
    EXPECT_TRUE(Exists(marked));
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(kOriginal));
}

// A run killed while it ended may leave its journals folder empty; the
// next conversion there removes it, a dry run does not.
TEST_F(RunRecordTest, AnEmptyJournalsFolderGoesWithTheNextConversion)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    testing::MakeFolder(JournalFolderFor(path));
    ConversionOptions dry;
    dry.dryRun = true;
    EXPECT_EQ(ConvertFile(SystemFileSystem(), path, dry).result, ConversionOutcome::Result::Converted);
    EXPECT_TRUE(Exists(JournalFolderFor(path)));
    EXPECT_EQ(ConvertFile(SystemFileSystem(), path).result, ConversionOutcome::Result::Converted);
    EXPECT_FALSE(Exists(JournalFolderFor(path)));
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(kOriginal));
}

// Another conversion of a file with an unfinished record kept two ways
// cannot tell which is the later: both are left alone, and so is the file.
TEST_F(RunRecordTest, TwoRecordsOfOneFileAreLeftAlone)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    {
        RunRecords pool(SystemFileSystem());
        LeaveInterruptedRun(path, pool);
    }
    {
        auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
        Journal own(SystemFileSystem(), *file, path);
        RecordChangeAt(own, *file, 12);
    }
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_EQ(outcome.fileState, FileState::Unchanged);
    EXPECT_NE(DescribeFailure(outcome).Text().find("both were left alone"), std::string::npos)
        << DescribeFailure(outcome).Text();
    EXPECT_EQ(ReadWhole(path), kOriginal);
    EXPECT_TRUE(Exists(testing::JournalOf(path)));
    EXPECT_EQ(Journals(), std::vector<std::string>{"run"});
}

// Bytes a crash left past the end of what checks out were written under the
// stopped writer's seed; a later writer's session starts a seed of its own,
// so that they can never be read as its entries, even where its own end
// falls exactly where one of them begins.
TEST_F(RunRecordTest, WhatACrashLeftPastTheEndNeverReadsAsALaterWritersEntry)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    {
        RunRecords pool(SystemFileSystem());
        LeaveInterruptedRun(path, pool);
    }
    const std::string recordPath = RecordIn(RunFolderBeside(path)).Full();
    const std::string stopped = ReadWhole(recordPath);
    constexpr std::size_t kHeader = 20;
    auto put64 = [](std::string& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto putCrc = [](std::string& out, std::size_t from, std::uint32_t seed) {
        const std::uint32_t crc = Crc32(reinterpret_cast<const unsigned char*>(out.data()) + from, out.size() - from, seed);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
    };
    std::uint64_t tag = 0;
    for (int i = 7; i >= 0; --i) tag = (tag << 8) | static_cast<unsigned char>(stopped[8 + i]);
    // A new session at the end of the header, then the stopped writer's
    // entries exactly where the new writer's would go.
    std::string session = "SESS";
    put64(session, 0x1234);
    putCrc(session, 0, journal::SeedOf(tag));
    const struct {
        const char* name;
        std::string bytes;
        std::size_t files;
    } cases[] = {
        {"as the stopped run left it", stopped, 1},
        {"its entries behind a later session", stopped.substr(0, kHeader) + session + stopped.substr(kHeader), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(recordPath, c.bytes);
        auto file = SystemFileSystem().OpenExisting(recordPath, Lock::Shared);
        const RecordContents contents = ReadRunRecord(*file);
        EXPECT_TRUE(contents.whole);
        EXPECT_EQ(contents.files.size(), c.files);
    }
}

#ifndef _WIN32
// (On Windows a held folder can be neither removed nor moved, nor a model
// held open renamed.) A run holds the program's own folders it opened, for
// every model of its folder alike: a folder it holds is where its names stay, one removed
// meanwhile (by another run ending) is opened again, made where it is to
// be, and a model whose folder no longer holds it finds none of them.
TEST_F(RunRecordTest, ARunsFoldersAreHeldOnceOpenedAndOpenedAgainOnceRemoved)
{
    WriteWhole(Path("a.mdl"), kOriginal);
    WriteWhole(Path("b.mdl"), kOriginal);
    auto a = SystemFileSystem().OpenExisting(Path("a.mdl"), Lock::Exclusive);
    auto b = SystemFileSystem().OpenExisting(Path("b.mdl"), Lock::Exclusive);
    RunRecords records(SystemFileSystem());
    const OwnPath run = RunFolderBeside(Path("a.mdl"));
    const std::shared_ptr<OwnFolder> held = records.Folder(run, a.get(), true);
    EXPECT_EQ(records.Folder(run, b.get()), held);
    testing::RemoveAll(JournalFolderFor(Path("a.mdl")));
    const std::shared_ptr<OwnFolder> again = records.Folder(run, b.get(), true);
    EXPECT_NE(again, held);
    again->Create("made")->Close();
    EXPECT_TRUE(Exists(JoinPath(run.Full(), "made")));
    ASSERT_EQ(std::rename(Path("b.mdl").c_str(), Path("b.moved").c_str()), 0);
    try {
        records.Folder(run, b.get());
        ADD_FAILURE() << "a folder that no longer holds the model was used for it";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::Missing) << e.what();
    }
}
#endif

// The model as a conversion sees it: nobody else can have opened it, and,
// with `breaks`, from its data sync on another program may have, and has
// written at its start, outside every window the run writes.
class OthersUntilTheSync final : public testing::ForwardingFileSystem {
public:
    OthersUntilTheSync(std::string model, bool breaks) : model_(std::move(model)), breaks_(breaks) {}

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        auto inner = ForwardingFileSystem::OpenExisting(p, a);
        if (p != model_) return inner;
        return std::make_unique<File>(std::move(inner), breaks_);
    }

private:
    class File final : public ForwardingFile {
    public:
        File(std::unique_ptr<RandomAccessFile> inner, bool breaks) : ForwardingFile(std::move(inner)), breaks_(breaks) {}
        bool OthersKeptOut() override { return !broken_; }
        void Flush() override
        {
            if (breaks_ && !broken_) {
                broken_ = true;
                inner().WriteAt(0, "THEIRS", 6);
            }
            inner().Flush();
        }

    private:
        bool breaks_, broken_ = false;
    };

    std::string model_;
    bool breaks_;
};

// A DONE carries the digest of what the file holds once synced, by which
// the next run tells a finished file: the bytes the rewrite left while
// nobody else can have opened the file, and the file read again once
// someone may have, their bytes included.
TEST_F(RunRecordTest, ADoneCarriesTheDigestOfTheFileAsItIs)
{
    const std::string path = Path("m.mdl");
    for (bool breaks : {false, true}) {
        SCOPED_TRACE(breaks ? "another program wrote from the sync on" : "nobody else");
        WriteWhole(path, kOriginal);
        OthersUntilTheSync system(path, breaks);
        RunRecords pool(SystemFileSystem());
        ConversionOptions options;
        options.journals = &pool;
        ConversionOutcome outcome = ConvertFile(system, path, options);
        ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        std::string expected = testing::Rewrite(kOriginal);
        if (breaks) expected.replace(0, 6, "THEIRS");
        ASSERT_EQ(ReadWhole(path), expected);
        RunRecord* record = pool.Holding(RecordIn(RunFolderBeside(path)));
        ASSERT_NE(record, nullptr);
        const RecordContents contents = ReadRunRecord(record->file());
        ASSERT_EQ(contents.files.size(), 1u);
        EXPECT_EQ(contents.files[0].end, RecordedFile::End::Done);
        auto file = SystemFileSystem().OpenExisting(path, Lock::Shared);
        EXPECT_EQ(contents.files[0].size, expected.size());
        EXPECT_EQ(contents.files[0].digest, ContentDigest(*file, expected.size()));
    }
}

TEST(JournalFolder, BesideTheFileAndHidden)
{
    EXPECT_EQ(JournalFolderFor("/m/a b.mdl"), "/m/.blevox-journals");
    EXPECT_EQ(JournalFolderFor("x.mdl"), ".blevox-journals");
    EXPECT_EQ(JoinPath("/m/.blevox-journals", "0f"), "/m/.blevox-journals/0f");
#ifdef _WIN32
    EXPECT_EQ(JournalFolderFor("C:\\m\\x.mdl"), "C:\\m\\.blevox-journals");
    EXPECT_EQ(JoinPath("C:\\m\\.blevox-journals", "0f"), "C:\\m\\.blevox-journals\\0f");
#endif
}

}  // namespace
}  // namespace blevox
