// The folders of a run of many conversions on the operating system's own
// files, POSIX and Win32 alike: a folder one run holds is left alone by
// another, and the record a stopped run left makes the next run pass over
// what it had finished, and goes once that run is through.
#include "batch_folders.hpp"
#include "crc32.hpp"
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "paths.hpp"
#include "test_support.hpp"

namespace blevox {
namespace {

// What a stopped run of the release before left: its list of finished
// files ("BLVXDONE" slots) and its reused journals (a header and records,
// as the journal's format still reads them).
std::string OldListSlot(const std::string& path)
{
    auto file = SystemFileSystem().OpenExisting(path, Lock::Shared);
    const FileIdentity identity = file->Identity();
    const std::uint64_t size = file->Size();
    unsigned char slot[64] = {'B', 'L', 'V', 'X', 'D', 'O', 'N', 'E'};
    const std::uint64_t fields[] = {identity.device, identity.index, size, ContentDigest(*file, size)};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 8; ++i) slot[8 + 8 * f + i] = static_cast<unsigned char>(fields[f] >> (8 * i));
    const std::uint32_t crc = Crc32(slot, 60);
    for (int i = 0; i < 4; ++i) slot[60 + i] = static_cast<unsigned char>(crc >> (8 * i));
    return std::string(reinterpret_cast<const char*>(slot), sizeof slot);
}

// A reused journal naming `path` whose run wrote the changes at `offsets`
// and was killed.
std::string OldPooledJournal(const std::string& path, const std::vector<std::uint64_t>& offsets)
{
    auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
    const FileIdentity identity = file->Identity();
    const std::uint64_t size = file->Size();
    std::vector<unsigned char> start(std::min<std::uint64_t>(size, journal::kStartBytes));
    file->ReadAt(0, reinterpret_cast<char*>(start.data()), start.size());
    std::vector<FileChange> changes;
    for (std::uint64_t at : offsets) {
        FileChange c{at, {}};
        file->ReadAt(at, reinterpret_cast<char*>(c.before), sizeof c.before);
        changes.push_back(c);
    }
    const std::uint64_t tag = 0x5eed;
    std::vector<unsigned char> bytes = journal::EncodeHeader(tag, identity.index, size, start, identity.device, identity.birth);
    journal::EncodeRecords(changes, journal::SeedOf(tag), bytes);
    // The run's writes, which its kill left in the file.
    for (const FileChange& c : changes) {
        const std::string written = {static_cast<char>(c.before[2]), '.', 'B', 'M', 'P'};
        file->WriteAt(c.offset, written.data(), written.size());
    }
    file->Flush();
    bytes.resize(std::max<std::size_t>(bytes.size(), 4096), 0);
    return std::string(bytes.begin(), bytes.end());
}

// The files as a run finds them, each with the identity it has now.
std::vector<BatchFolders::FileFound> Found(const std::vector<std::string>& paths)
{
    std::vector<BatchFolders::FileFound> found;
    for (const std::string& path : paths) found.push_back({path, SystemFileSystem().Inspect(path).identity});
    return found;
}

using testing::Exists;
using testing::ReadWhole;
using testing::Rewrite;
using testing::WriteWhole;

// Converting these a second time changes them again.
const std::string kChained = "Z.qAe.FAF--Z.qAe.FAF--Z.qAe.FAF";

class BatchFoldersTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        for (const char* name : {"a.mdl", "b.mdl"}) {
            files.push_back(Path(name));
            WriteWhole(files.back(), kChained);
        }
        ASSERT_NE(Rewrite(Rewrite(kChained)), Rewrite(kChained));
    }

    BatchFolders::Verdict ConvertOne(BatchFolders& folders, const std::string& path)
    {
        const auto result = folders.Convert(path, SystemFileSystem().Inspect(path).identity, {});
        if (result.verdict == BatchFolders::Verdict::Convert) {
            EXPECT_NE(result.outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(result.outcome).Text();
        }
        return result.verdict;
    }

    // What a run stopped after converting the first file leaves behind: its
    // list, taken just before its end, put back after it.
    void LeaveAStoppedRun()
    {
        std::string list;
        {
            RunRecords journals(SystemFileSystem());
            BatchFolders folders(SystemFileSystem(), journals, false);
            folders.Take(Found(files));
            ASSERT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::Convert);
            list = ReadWhole(ListPath());
            ASSERT_FALSE(list.empty());
        }
        ASSERT_FALSE(Exists(JournalFolderFor(files[0]))) << "a run that ends leaves nothing behind";
        testing::MakeFolder(JournalFolderFor(files[0]));
        testing::MakeFolder(JoinPath(JournalFolderFor(files[0]), "run"));
        WriteWhole(ListPath(), list);
    }

    std::string ListPath() const
    {
        return JoinPath(JoinPath(JournalFolderFor(files[0]), "run"), "record");
    }

    std::vector<std::string> files;
};

TEST_F(BatchFoldersTest, AFolderOneRunHoldsIsLeftAloneByAnother)
{
    RunRecords firstJournals(SystemFileSystem()), secondJournals(SystemFileSystem());
    BatchFolders first(SystemFileSystem(), firstJournals, false);
    first.Take(Found(files));
    {
        BatchFolders second(SystemFileSystem(), secondJournals, false);
        second.Take(Found(files));
        ASSERT_TRUE(second.folder(0).otherRun);
        EXPECT_EQ(second.folder(0).files, 2u);
        for (const std::string& path : files) {
            const auto result = second.Convert(path, SystemFileSystem().Inspect(path).identity, {});
            EXPECT_EQ(result.verdict, BatchFolders::Verdict::LeftAlone);
            EXPECT_EQ(result.outcome.fileState, FileState::Unchanged);
            EXPECT_EQ(ReadWhole(path), kChained);
        }
        second.Close();
    }
    for (const std::string& path : files) EXPECT_EQ(ConvertOne(first, path), BatchFolders::Verdict::Convert);
    first.Close();
    firstJournals.Close();
    for (const std::string& path : files) EXPECT_EQ(ReadWhole(path), Rewrite(kChained));
    EXPECT_FALSE(Exists(JournalFolderFor(files[0])));
}

TEST_F(BatchFoldersTest, AStoppedRunsFinishedFilesArePassedOverAndItsListGoes)
{
    LeaveAStoppedRun();
    // A dry run says so too, and makes nothing.
    {
        RunRecords journals(SystemFileSystem());
        BatchFolders folders(SystemFileSystem(), journals, true);
        folders.Take(Found(files));
        EXPECT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::FinishedEarlier);
        EXPECT_EQ(ConvertOne(folders, files[1]), BatchFolders::Verdict::Convert);
    }
    EXPECT_EQ(ReadWhole(files[1]), kChained);
    {
        RunRecords journals(SystemFileSystem());
        BatchFolders folders(SystemFileSystem(), journals, false);
        folders.Take(Found(files));
        EXPECT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::FinishedEarlier);
        EXPECT_EQ(ConvertOne(folders, files[1]), BatchFolders::Verdict::Convert);
        folders.Close();
        journals.Close();
    }
    for (const std::string& path : files) EXPECT_EQ(ReadWhole(path), Rewrite(kChained)) << path;
    EXPECT_FALSE(Exists(JournalFolderFor(files[0])));
}

// Rewritten where it is since (same file, same size, other bytes): a file
// like any other.
TEST_F(BatchFoldersTest, AFileChangedSinceTheStoppedRunIsConvertedAsUsual)
{
    LeaveAStoppedRun();
    const std::string theirs = std::string(kChained).replace(0, 9, "Y.pAe.GAF");
    ASSERT_EQ(theirs.size(), kChained.size());
    {
        auto file = SystemFileSystem().OpenExisting(files[0], Lock::Exclusive);
        file->WriteAt(0, theirs.data(), theirs.size());
        file->Close();
    }
    RunRecords journals(SystemFileSystem());
    BatchFolders folders(SystemFileSystem(), journals, false);
    folders.Take(Found(files));
    EXPECT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::Convert);
    folders.Close();
    journals.Close();
    EXPECT_EQ(ReadWhole(files[0]), Rewrite(theirs));
    EXPECT_FALSE(Exists(JournalFolderFor(files[0])));
}

// A run of the release before, stopped with one file finished and listed
// and another cut off under its reused journal: this release passes over
// the first, finishes the second from that journal, and leaves nothing.
TEST_F(BatchFoldersTest, ARunOfTheReleaseBeforeIsTakenUp)
{
    {
        RunRecords journals(SystemFileSystem());
        BatchFolders folders(SystemFileSystem(), journals, false);
        folders.Take(Found({files[0]}));
        ASSERT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::Convert);
        folders.Close();
    }
    const std::string run = JoinPath(JournalFolderFor(files[0]), "run");
    testing::MakeFolder(JournalFolderFor(files[0]));
    testing::MakeFolder(run);
    WriteWhole(JoinPath(run, "finished"), OldListSlot(files[0]));
    WriteWhole(JoinPath(JournalFolderFor(files[1]), "00000000000000ab"), OldPooledJournal(files[1], {4}));
    ASSERT_NE(ReadWhole(files[1]), kChained);
    ASSERT_NE(ReadWhole(files[1]), Rewrite(kChained));
    {
        RunRecords journals(SystemFileSystem());
        BatchFolders folders(SystemFileSystem(), journals, false);
        folders.Take(Found(files));
        EXPECT_EQ(ConvertOne(folders, files[0]), BatchFolders::Verdict::FinishedEarlier);
        const auto second = folders.Convert(files[1], SystemFileSystem().Inspect(files[1]).identity, {});
        EXPECT_EQ(second.verdict, BatchFolders::Verdict::Convert);
        EXPECT_TRUE(second.outcome.resumed) << DescribeFailure(second.outcome).Text();
        folders.Close();
        journals.Close();
    }
    for (const std::string& path : files) EXPECT_EQ(ReadWhole(path), Rewrite(kChained)) << path;
    EXPECT_FALSE(Exists(JournalFolderFor(files[0])));
}

}  // namespace
}  // namespace blevox
