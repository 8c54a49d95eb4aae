// Every file operation of a conversion, the journal's included, is made to
// fail in turn, over real files, with a journal of the file's own and with
// the reused journals of a run of many files. Whatever fails, the files are closed, the
// user is told only what is true, no byte outside a reference changes, and
// a clean second run gives exactly the bytes of one uninterrupted run, even
// where references chain and a plain second conversion would change them
// again.
#include "backup.hpp"
#include "convert_command.hpp"
#include "convert_file.hpp"
#include "file_system.hpp"
#include "forwarding_file_system.hpp"
#include "journal.hpp"
#include "run_records.hpp"
#include "recording_notices.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

namespace blevox {
namespace {

using testing::JournalOf;

using testing::ReadWhole;
using testing::RecordingNotices;
using testing::WriteWhole;

// What kind of step an operation is, so the test can tell it saw them all.
enum class Step { Open, Size, Read, Write, Flush, Close, Create, Remove, SyncFolder, List };
constexpr int kSteps = 10;

const char* Name(Step s)
{
    switch (s) {
    case Step::Open: return "open";
    case Step::Size: return "size";
    case Step::Read: return "read";
    case Step::Write: return "write";
    case Step::Flush: return "flush";
    case Step::Close: return "close";
    case Step::Create: return "create";
    case Step::Remove: return "remove";
    case Step::SyncFolder: return "sync folder";
    case Step::List: return "list folder";
    }
    return "?";
}

// Counts every operation on the real file system and fails the Nth (or,
// with a predicate, every one it picks) with EIO. A look at a path is not
// counted; the program's own files come through the plain calls, counted
// as those are.
class FailingFileSystem final : public testing::ForwardingFileSystem {
public:
    using Picker = std::function<bool(int n, Step step, const std::string& path)>;
    explicit FailingFileSystem(int failAt)
        : pick_([failAt](int n, Step, const std::string&) { return n == failAt; })
    {
    }
    explicit FailingFileSystem(Picker pick) : pick_(std::move(pick)) {}

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
    {
        Fail(path, Step::Open, FileOperation::Open);
        return std::make_unique<File>(*this, inner().OpenExisting(path, access));
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
        Fail(path, Step::Create, FileOperation::Open);
        return std::make_unique<File>(*this, inner().CreateNew(path));
    }
    void Remove(const std::string& path) override
    {
        Fail(path, Step::Remove, FileOperation::Write);
        inner().Remove(path);
    }
    void CreateFolder(const std::string& path) override
    {
        Fail(path, Step::Create, FileOperation::Write);
        inner().CreateFolder(path);
    }
    void RemoveFolder(const std::string& path) override
    {
        Fail(path, Step::Remove, FileOperation::Write);
        inner().RemoveFolder(path);
    }
    void SyncFolderOf(const std::string& path) override
    {
        Fail(path, Step::SyncFolder, FileOperation::Flush);
        inner().SyncFolderOf(path);
    }
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        Fail(path, Step::List, FileOperation::List);
        return inner().ListFolder(path);
    }

    std::optional<OwnPath> UserStateFolder() override { return state; }
    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        Fail(path, Step::Create, FileOperation::Open);
        return std::make_unique<File>(*this, inner().CreateCopyOf(path, original));
    }
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        Fail(path, Step::Open, FileOperation::Open);
        return std::make_unique<File>(*this, inner().OpenCopyOf(path, original));
    }
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override
    {
        Fail(to, Step::Create, FileOperation::Write);
        inner().NameCopy(from, to, original, copy);
    }

    bool partly = false;  // a failing write first writes half of its bytes
    int error = EIO;      // what a failing operation says
    int operations = 0;
    std::optional<OwnPath> state;  // the user's state folder, if the test gives one
    bool failed = false;
    Step failedStep{};
    int liveFiles = 0;

private:
    class File final : public ForwardingFile {
    public:
        File(FailingFileSystem& owner, std::unique_ptr<RandomAccessFile> inner)
            : ForwardingFile(std::move(inner)), owner_(owner)
        {
            ++owner_.liveFiles;
        }
        ~File() override { --owner_.liveFiles; }

        std::uint64_t Size() override { return owner_.Fail(path(), Step::Size, FileOperation::Size), inner().Size(); }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            owner_.Fail(path(), Step::Read, FileOperation::Read);
            inner().ReadAt(o, d, n);
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            try {
                owner_.Fail(path(), Step::Write, FileOperation::Write);
            } catch (FileError& e) {
                // A write that stopped partway, as a full disk or a signal can leave one.
                if (owner_.partly && n > 1) {
                    inner().WriteAt(o, d, n / 2);
                    e.MarkPartlyWritten();
                }
                throw;
            }
            inner().WriteAt(o, d, n);
        }
        void Flush() override
        {
            owner_.Fail(path(), Step::Flush, FileOperation::Flush);
            inner().Flush();
        }
        void Close() override
        {
            // A failing close still lets the handle go, as on Linux.
            try {
                owner_.Fail(path(), Step::Close, FileOperation::Close);
            } catch (...) {
                inner().Close();
                throw;
            }
            inner().Close();
        }
        void Extend(std::uint64_t size) override
        {
            owner_.Fail(path(), Step::Write, FileOperation::Write);
            inner().Extend(size);
        }

    private:
        FailingFileSystem& owner_;
    };

    void Fail(const std::string& path, Step step, FileOperation op)
    {
        if (pick_(++operations, step, path)) {
            failed = true;
            failedStep = step;
            throw FileError::FromErrno(path, op, error);
        }
    }

    Picker pick_;
};

bool Exists(const std::string& path)
{
    try {
        SystemFileSystem().Inspect(path);
        return true;
    } catch (const FileError&) {
        return false;
    }
}

ConversionOptions Options(std::size_t blockSize)
{
    ConversionOptions options;
    options.blockSize = blockSize;
    return options;
}

constexpr std::size_t kBlock = 32;
const char kFinishes[] = "Converting it again once the problem is solved finishes it.";
const char kUnchanged[] = "The file was not changed.";
const char kPromisesNothing[] = "converting it again may not finish it correctly";

// References of the usual shape (two four bytes apart, one across a block
// edge, several in one block) and chained ones, which a plain second
// conversion would change again: "Z.qAe.FAF" is "Z.qAF.BMP" once and
// "q.BMP.BMP" twice.
std::string Fixture()
{
    std::string bytes = "HEAD.0AF.1AF----------texture.2AFpad wood.3af pad stone.4AF";
    bytes += std::string(70, '-') + "Z.qAe.FAF" + std::string(20, '-') + "Z.qAe.FAF" + "last.9AF";
    return bytes;
}

// After a failure, one clean run must end with exactly one conversion's
// bytes and no record left.
void ExpectACleanRunFinishes(const std::string& path, const std::string& expected)
{
    RecordingNotices again;
    ConvertCommand retry(again, SystemFileSystem(), Options(kBlock));
    retry.selectedFile = path;
    retry.ConvertRequested();
    EXPECT_TRUE(again.failures.empty()) << again.failures[0];
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_FALSE(testing::HasRecord(path));
}

class FaultInjection : public testing::ScratchDir {};

// One conversion through the convert command, with a batch run's reused
// journals or with one of its own.
void ConvertWith(FileSystem& system, const std::string& path, bool pooled, RecordingNotices& notices)
{
    RunRecords pool(system);
    ConversionOptions options = Options(kBlock);
    if (pooled) options.journals = &pool;
    ConvertCommand command(notices, system, options);
    command.selectedFile = path;
    command.ConvertRequested();
    pool.Close();
}

// With or without the reused journals of a run of many files.
class EveryOperation : public testing::ScratchDir, public ::testing::WithParamInterface<bool> {};

TEST_P(EveryOperation, EveryFailingOperationLeavesAFileThatASecondRunFinishes)
{
    const bool pooled = GetParam();
    const std::string original = Fixture();
    ASSERT_EQ(original.find(".2AF"), 29u);  // its marker straddles the first block edge
    const std::string expected = testing::Rewrite(original);
    ASSERT_NE(testing::Rewrite(expected), expected) << "the fixture must chain";
    const std::vector<bool> touched = testing::Touched(original);
    const std::string path = Path("model.mdl");

    std::vector<bool> sawStep(kSteps);
    bool sawPartlyConverted = false;
    for (int failAt = 1;; ++failAt) {
        // Each run starts from the same files, so that the Nth operation is
        // the same one every time: a journal left by the run before would
        // add operations and skip others.
        WriteWhole(path, original);
        testing::RemoveAll(JournalFolderFor(path));
        int descriptors = testing::OpenDescriptorCount();
        FailingFileSystem system(failAt);
        RecordingNotices notices;
        ConvertWith(system, path, pooled, notices);

        if (!system.failed) {  // ran past the last operation: one clean run
            EXPECT_EQ(notices.log, (std::vector<std::string>{"show texpwt", "hide texpwt", "show txtdun"}));
            EXPECT_EQ(ReadWhole(path), expected);
            break;
        }
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + ": " + Name(system.failedStep));
        sawStep[static_cast<int>(system.failedStep)] = true;
        EXPECT_EQ(system.liveFiles, 0);
        EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);

        const std::string after = ReadWhole(path);
        ASSERT_EQ(after.size(), original.size());
        for (std::size_t i = 0; i < after.size(); ++i) ASSERT_TRUE(touched[i] || after[i] == original[i]) << "offset " << i;

        if (notices.failures.empty()) {
            // Only the journal's own set-up may fail without failing the run:
            // the conversion goes on without it.
            // With reused journals, so may their removal once the run is over.
            const Step step = system.failedStep;
            EXPECT_TRUE(step == Step::Create || step == Step::Write || step == Step::Flush ||
                        step == Step::SyncFolder || (pooled && (step == Step::Close || step == Step::Remove)))
                << Name(step);
            EXPECT_EQ(notices.log.back(), "show txtdun");
            EXPECT_EQ(after, expected);
            EXPECT_FALSE(testing::HasRecord(path));
            continue;
        }
        ASSERT_EQ(notices.failures.size(), 1u);
        const std::string& text = notices.failures[0];
        EXPECT_EQ(notices.log.back(), "show failure");
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
        // What the notice promises must hold.
        const bool finishes = text.find(kFinishes) != std::string::npos;
        const bool unchanged = text.find(kUnchanged) != std::string::npos;
        sawPartlyConverted = sawPartlyConverted || after != original;
        if (!finishes && !unchanged) {
            // Only a close that fails after the changes were synced and the
            // journal removed leaves nothing to finish from; the notice then
            // promises nothing, and the bytes are those of the whole run.
            EXPECT_EQ(system.failedStep, Step::Close) << text;
            EXPECT_NE(text.find(kPromisesNothing), std::string::npos) << text;
            EXPECT_EQ(after, expected);
            continue;
        }
        if (unchanged) {
            EXPECT_EQ(after, original) << text;
        }

        ExpectACleanRunFinishes(path, expected);
    }
    EXPECT_TRUE(sawPartlyConverted) << "no failure struck after the first write";
    for (int s = 0; s < kSteps; ++s)
        EXPECT_TRUE(sawStep[s]) << Name(static_cast<Step>(s)) << " was never made to fail";
}

INSTANTIATE_TEST_SUITE_P(Journals, EveryOperation, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Reused" : "OwnJournal"); });

// A run that finishes an interrupted one can fail too, at any step of the
// undo; the run after it must still end exact.
TEST_F(FaultInjection, FailuresWhileFinishingAnInterruptedRunAreRecoverable)
{
    const std::string original = Fixture();
    const std::string expected = testing::Rewrite(original);
    const std::string path = Path("model.mdl");
    for (int failAt = 1;; ++failAt) {
        WriteWhole(path, original);
        int writes = 0;  // leave the file half converted, its journal behind
        FailingFileSystem interrupt([&](int, Step step, const std::string& p) {
            return step == Step::Write && p == path && ++writes == 3;
        });
        RecordingNotices first;
        ConvertCommand cut(first, interrupt, Options(kBlock));
        cut.selectedFile = path;
        cut.ConvertRequested();
        ASSERT_TRUE(Exists(JournalOf(path)));
        const std::string halfway = ReadWhole(path);

        FailingFileSystem system(failAt);
        RecordingNotices notices;
        ConvertCommand command(notices, system, Options(kBlock));
        command.selectedFile = path;
        command.ConvertRequested();
        if (!system.failed) {
            EXPECT_EQ(ReadWhole(path), expected);
            break;
        }
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + ": " + Name(system.failedStep));
        if (notices.failures.empty()) {  // only the new journal failed: the run went on
            EXPECT_EQ(ReadWhole(path), expected);
            continue;
        }
        // A failure before the undo writes anything leaves the file as the
        // interrupted run did; any later one leaves the undo to finish.
        const std::string& text = notices.failures[0];
        if (text.find(kPromisesNothing) != std::string::npos) {  // the close after the end
            EXPECT_EQ(system.failedStep, Step::Close) << text;
            EXPECT_EQ(ReadWhole(path), expected);
            continue;
        }
        if (text.find(kUnchanged) != std::string::npos) {
            EXPECT_EQ(ReadWhole(path), halfway);
        } else {
            EXPECT_NE(text.find(kFinishes), std::string::npos) << text;
        }
        ExpectACleanRunFinishes(path, expected);
    }
}

// A write that failed after part of its bytes went out changed the file:
// its record must stay, so that converting again finishes the run.
TEST_F(FaultInjection, AWriteThatStoppedPartwayLeavesARecordThatFinishesTheRun)
{
    const std::string path = Path("model.mdl");
    WriteWhole(path, Fixture());
    FailingFileSystem system([&](int, Step step, const std::string& p) { return step == Step::Write && p == path; });
    system.partly = true;
    RecordingNotices notices;
    ConvertCommand command(notices, system, Options(kBlock));
    command.selectedFile = path;
    command.ConvertRequested();
    ASSERT_TRUE(system.failed);
    EXPECT_NE(ReadWhole(path), Fixture()) << "half of the first write went out";
    ASSERT_EQ(notices.failures.size(), 1u);
    EXPECT_NE(notices.failures[0].find(kFinishes), std::string::npos) << notices.failures[0];
    EXPECT_TRUE(testing::HasRecord(path));
    ExpectACleanRunFinishes(path, testing::Rewrite(Fixture()));
}

// The run's check of what it wrote, after the file's sync, reads the file
// and its record again: a read of either that fails there leaves the record,
// and converting again gives one conversion.
TEST_F(FaultInjection, AReadFailingInTheCheckAtTheEndLeavesARecordThatFinishesTheRun)
{
    const std::string path = Path("model.mdl");
    const struct {
        const char* name;
        bool ofTheRecord;  // else of the model
    } cases[] = {{"the model's", false}, {"the record's", true}};
    for (bool pooled : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? ", reused journal" : ", own journal"));
            WriteWhole(path, Fixture());
            testing::RemoveAll(JournalFolderFor(path));
            bool synced = false;
            int reads = 0;
            FailingFileSystem system([&](int, Step step, const std::string& p) {
                if (step == Step::Flush && p == path) synced = true;
                const bool ofTheRecord = p != path;
                return synced && step == Step::Read && ofTheRecord == c.ofTheRecord && ++reads == 1;
            });
            RecordingNotices notices;
            ConvertWith(system, path, pooled, notices);
            ASSERT_TRUE(system.failed) << "no such read";
            ASSERT_EQ(notices.failures.size(), 1u);
            EXPECT_NE(notices.failures[0].find(kFinishes), std::string::npos) << notices.failures[0];
            EXPECT_TRUE(testing::HasRecord(path));
            ExpectACleanRunFinishes(path, testing::Rewrite(Fixture()));
        }
    }
}

// A run's record that could not be made durable stops the file before any
// of its bytes change: a journal of its own instead would leave the file
// unknown to the record, and the same command again would convert it a
// second time. The next run converts it once.
TEST_F(FaultInjection, ARecordThatCannotBeStoredStopsTheFileBeforeItChanges)
{
    const std::string path = Path("model.mdl");
    WriteWhole(path, Fixture());
    int journalFlushes = 0;
    FailingFileSystem system([&](int, Step step, const std::string& p) {
        // The first flush makes the new record's header durable; the second
        // is the file's first entry.
        return step == Step::Flush && p.find(".blevox-journals") != std::string::npos && ++journalFlushes == 2;
    });
    RecordingNotices notices;
    {
        RunRecords pool(system);
        ConversionOptions options = Options(kBlock);
        options.journals = &pool;
        ConvertCommand command(notices, system, options);
        command.selectedFile = path;
        command.ConvertRequested();
    }
    ASSERT_TRUE(system.failed);
    ASSERT_EQ(notices.failures.size(), 1u);
    EXPECT_NE(notices.failures[0].find("The file was not changed."), std::string::npos) << notices.failures[0];
    EXPECT_EQ(ReadWhole(path), Fixture());
    ExpectACleanRunFinishes(path, testing::Rewrite(Fixture()));
}

// Where no record can be kept (a read-only folder with a writable file, a
// full disk) and the file system offers no other place, nothing is
// converted: a run that could not be finished after a crash is not started.
TEST_F(FaultInjection, WithoutARecordNothingIsConverted)
{
    const std::string path = Path("model.mdl");
    WriteWhole(path, Fixture());
    FailingFileSystem system([&](int, Step step, const std::string&) { return step == Step::Create; });
    RecordingNotices notices;
    ConvertCommand command(notices, system, Options(kBlock));
    command.selectedFile = path;
    command.ConvertRequested();
    ASSERT_EQ(notices.failures.size(), 1u);
    EXPECT_NE(notices.failures[0].find("Could not keep the record of the conversion's progress: "), std::string::npos)
        << notices.failures[0];
    EXPECT_NE(notices.failures[0].find("The file was not changed."), std::string::npos) << notices.failures[0];
    EXPECT_EQ(ReadWhole(path), Fixture());
}

// Where no record can be kept beside the file (a read-only folder, a name
// another user holds), it goes to the user's state folder; a run stopped
// by a failure is then finished from there.
TEST_F(FaultInjection, WithoutARecordBesideTheFileItIsKeptInTheStateFolder)
{
    const std::string path = Path("model.mdl");
    WriteWhole(path, Fixture());
    testing::MakeFolder(Path("state"));
    const OwnPath state{Path("state"), {"blevox"}};
    int writes = 0;
    FailingFileSystem system([&](int, Step step, const std::string& p) {
        const bool inState = p.compare(0, state.base.size(), state.base) == 0;
        if (step == Step::Create && !inState) return true;
        return step == Step::Write && p == path && ++writes == 2;
    });
    system.state = state;
    RecordingNotices notices;
    ConvertCommand command(notices, system, Options(kBlock));
    command.selectedFile = path;
    command.ConvertRequested();
    ASSERT_EQ(notices.failures.size(), 1u);
    EXPECT_NE(notices.failures[0].find(kFinishes), std::string::npos) << notices.failures[0];
    EXPECT_NE(ReadWhole(path), Fixture()) << "the first write went through";
    EXPECT_FALSE(testing::Exists(JournalOf(path)));

    FailingFileSystem clean([](int, Step, const std::string&) { return false; });
    clean.state = state;
    const ConversionOutcome outcome = ConvertFile(clean, path, Options(kBlock));
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_TRUE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(Fixture()));
    EXPECT_TRUE(clean.ListFolder(state.Full()).empty()) << "the record is gone";
}


ConversionOptions WithBackup()
{
    ConversionOptions options = Options(kBlock);
    options.backup = BackupPlan{};
    return options;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const FolderEntry& entry : SystemFileSystem().ListFolder(folder)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A full disk while the original is copied, the write stopping partway:
// no partial backup is left, nor the temporary copy, and the file is not
// changed. Once there is room, the next run makes the backup and converts.
TEST_F(FaultInjection, AFullDiskWhileCopyingLeavesNoPartialBackupAndTheFileUnchanged)
{
    const std::string path = Path("model.mdl");
    WriteWhole(path, Fixture());
    const std::string temporary = BackupTemporaryPath(path, SystemFileSystem().Inspect(path).identity);
    FailingFileSystem system([&](int, Step step, const std::string& p) { return step == Step::Write && p == temporary; });
    system.error = ENOSPC;
    system.partly = true;
    const ConversionOutcome outcome = ConvertFile(system, path, WithBackup());
    ASSERT_TRUE(system.failed);
    const FailureReport report = DescribeFailure(outcome);
    EXPECT_EQ(report.problem + " " + report.state,
              "Could not make the backup copy: No space left on device. The file was not changed.");
    EXPECT_EQ(ReadWhole(path), Fixture());
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"model.mdl"});

    const ConversionOutcome again = ConvertFile(SystemFileSystem(), path, WithBackup());
    EXPECT_EQ(again.result, ConversionOutcome::Result::Converted) << DescribeFailure(again).Text();
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(Fixture()));
    EXPECT_EQ(ReadWhole(path + "~"), Fixture());
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"model.mdl", "model.mdl~"}));
}

// Every operation of a run with a backup fails in turn. No change reaches
// the file before its whole backup does; a backup is never partial; no
// temporary copy stays. The next run with a backup (whatever the failed
// one left: a backup, an interrupted run's record, both) ends with one
// conversion and the original as the backup.
TEST_F(FaultInjection, EveryFailingOperationWithABackupLeavesNoPartialOne)
{
    const std::string original = Fixture(), expected = testing::Rewrite(original);
    const std::string path = Path("model.mdl"), backup = path + "~";
    bool sawCopyFail = false, sawBackupKept = false;
    for (int failAt = 1;; ++failAt) {
        WriteWhole(path, original);
        testing::RemoveAll(backup);
        FailingFileSystem system(failAt);
        const ConversionOutcome outcome = ConvertFile(system, path, WithBackup());
        if (!system.failed) {
            EXPECT_EQ(ReadWhole(path), expected);
            EXPECT_EQ(ReadWhole(backup), original);
            break;
        }
        sawCopyFail = sawCopyFail || (outcome.error && outcome.error->operation() == FileOperation::Backup);
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + ": " + Name(system.failedStep));
        EXPECT_EQ(system.liveFiles, 0);
        for (const std::string& name : NamesIn(dir)) EXPECT_EQ(name.find(".blevox-backup-"), std::string::npos) << name;
        const bool backedUp = testing::Exists(backup);
        if (backedUp) {
            EXPECT_EQ(ReadWhole(backup), original);
        }
        sawBackupKept = sawBackupKept || (backedUp && outcome.result == ConversionOutcome::Result::Failed);
        if (!backedUp || outcome.fileState == FileState::Unchanged) {
            EXPECT_EQ(ReadWhole(path), original) << DescribeFailure(outcome).Text();
        }
        // Only a close after the end leaves the converted file and no record.
        if (ReadWhole(path) == expected) continue;

        const ConversionOutcome again = ConvertFile(SystemFileSystem(), path, WithBackup());
        EXPECT_EQ(again.result, ConversionOutcome::Result::Converted) << DescribeFailure(again).Text();
        EXPECT_EQ(ReadWhole(path), expected);
        EXPECT_EQ(ReadWhole(backup), original);
        EXPECT_FALSE(testing::HasRecord(path));
    }
    EXPECT_TRUE(sawCopyFail) << "no failure struck the copy";
    EXPECT_TRUE(sawBackupKept) << "no failure struck after the backup was made";
}

}  // namespace
}  // namespace blevox
