// What other programs and the machine can do to a file during a conversion,
// on real files: a save that cuts it short, a sparse file's holes, and a
// kill at any moment.
#include "convert_command.hpp"
#include "convert_file.hpp"
#include "forwarding_file_system.hpp"
#include "journal.hpp"
#include "recording_notices.hpp"
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace blevox {
namespace {

using testing::JournalOf;

using testing::ReadBig;
using testing::ReadWhole;
using testing::WriteWhole;

// The real file system, except that once the Nth read of the model has
// returned, another program saves a text of its own over the file.
class SaveDuringRead final : public testing::ForwardingFileSystem {
public:
    static constexpr int kLastBlock = -1;  // the read that reaches the end of the file
    SaveDuringRead(int afterRead, std::string text) : afterRead_(afterRead), text_(std::move(text)) {}

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        auto inner = ForwardingFileSystem::OpenExisting(p, a);
        if (p.find("blevox-journal") != std::string::npos) return inner;
        return std::make_unique<File>(*this, std::move(inner));
    }

private:
    class File final : public ForwardingFile {
    public:
        File(SaveDuringRead& owner, std::unique_ptr<RandomAccessFile> inner)
            : ForwardingFile(std::move(inner)), owner_(owner)
        {
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            inner().ReadAt(o, d, n);
            const bool last = owner_.afterRead_ == kLastBlock && !owner_.saved_ && o + n == inner().Size();
            if (++owner_.reads_ == owner_.afterRead_ || last) {
                WriteWhole(path(), owner_.text_);
                owner_.saved_ = true;
            }
        }

    private:
        SaveDuringRead& owner_;
    };

    int afterRead_, reads_ = 0;
    bool saved_ = false;
    std::string text_;
};

class DataSafety : public testing::ScratchDir {};

// A program that has the model open for reading, as a viewer may: while
// it does, the system cannot hold other programs off the file during a
// conversion, and only the conversion's own checks stand between their
// writes and its. The tests of those checks run with one.
class Viewer {
public:
    explicit Viewer(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Viewer()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    bool open() const { return fd_ >= 0; }

private:
    int fd_;
};

// The save lands between a block's read and the write of its changes:
// the stale block must not be written back, which would stretch the new
// short file with old bytes.
TEST_F(DataSafety, AnotherProgramsSaveDuringTheRunIsKept)
{
    const std::string shorter = "a text another program saved over the model\n";
    std::string model;
    for (int i = 0; i < 200; ++i) model += "tex" + std::to_string(i) + ".0AF ";
    // Only the length tells this one apart: the bytes the last changes go
    // over are still as the run read them.
    const std::string longer = model + "and a line another program added\n";
    struct Case {
        const char* name;
        int afterRead;
        const std::string& theirs;
        const char* state;
    } cases[] = {
        {"before anything was written", 1, shorter, "The conversion stopped before writing anything."},
        {"after some blocks were written", 20, shorter, "Parts of the file may already be converted"},
        {"after the last block was read", SaveDuringRead::kLastBlock, longer,
         "Parts of the file may already be converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& theirs = c.theirs;
        WriteWhole(Path("m.mdl"), model);
        Viewer viewer(Path("m.mdl"));
        ASSERT_TRUE(viewer.open());
        SaveDuringRead system(c.afterRead, theirs);
        testing::RecordingNotices notices;
        ConversionOptions options;
        options.blockSize = 64;
        ConvertCommand command(notices, system, options);
        command.selectedFile = Path("m.mdl");
        command.ConvertRequested();
        EXPECT_EQ(ReadWhole(Path("m.mdl")), theirs);
        ASSERT_EQ(notices.failures.size(), 1u);
        EXPECT_NE(notices.failures[0].find("Another program changed the file while it was being converted"),
                  std::string::npos) << notices.failures[0];
        EXPECT_NE(notices.failures[0].find(c.state), std::string::npos) << notices.failures[0];
        // Its record would put old bytes back over the new file.
        EXPECT_NE(::access(JournalOf(Path("m.mdl")).c_str(), F_OK), 0);
    }
}

// The real file system, except that at one moment of the run another
// program writes over the model in place: `theirs` at `at`, or, as `cp`
// does, the whole file truncated and written again. The moments are the
// run's own: after its Nth write to the model, just before it syncs the
// model, and after the first read of the model that follows that sync
// (the run's check of what it wrote is under way by then).
class WriteDuringRun final : public testing::ForwardingFileSystem {
public:
    enum class When { AfterWrite, BeforeSync, AfterFirstReadOnceSynced };
    struct Moment {
        When when;
        int write = 0;  // for AfterWrite: counted from 1
    };

    WriteDuringRun(std::string model, Moment moment, std::uint64_t at, std::string theirs, bool whole)
        : model_(std::move(model)), moment_(moment), at_(at), theirs_(std::move(theirs)), whole_(whole)
    {
    }

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        auto inner = ForwardingFileSystem::OpenExisting(p, a);
        if (p != model_) return inner;
        return std::make_unique<File>(*this, std::move(inner));
    }

    bool wrote = false;  // the other program's write happened
    bool keptOut = false;  // its open would have waited for the conversion to end
    int runWrites = 0;
    // A second write of theirs, of one byte, once the run has synced and
    // begun to read back what it wrote: between windows it then puts back.
    std::uint64_t laterAt = 0;
    bool laterWrote = false;
    // A hole of 4 KiB punched here right after the second read once synced
    // (the putting back's, the check's being the first), before its write.
    off_t holeAt = -1;
    bool punched = false;

private:
    class File final : public ForwardingFile {
    public:
        File(WriteDuringRun& owner, std::unique_ptr<RandomAccessFile> inner)
            : ForwardingFile(std::move(inner)), owner_(owner)
        {
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            inner().ReadAt(o, d, n);
            if (owner_.synced_ && owner_.moment_.when == When::AfterFirstReadOnceSynced) owner_.Write();
            if (owner_.synced_ && owner_.laterAt != 0 && !owner_.laterWrote) owner_.WriteLater();
            if (owner_.synced_ && owner_.holeAt >= 0 && ++owner_.readsSynced_ == 2) owner_.Punch();
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            inner().WriteAt(o, d, n);
            if (++owner_.runWrites == owner_.moment_.write && owner_.moment_.when == When::AfterWrite) owner_.Write();
        }
        void Flush() override
        {
            if (owner_.moment_.when == When::BeforeSync) owner_.Write();
            inner().Flush();
            owner_.synced_ = true;
        }

    private:
        WriteDuringRun& owner_;
    };

    // Their open, which would wait while the conversion holds the file off,
    // does not: the test goes on as if it waited.
    int OpenTheirs(int flags)
    {
        const int fd = ::open(model_.c_str(), O_WRONLY | O_NONBLOCK | flags);
        if (fd < 0 && errno == EWOULDBLOCK) keptOut = true;
        return fd;
    }

    void Write()
    {
        if (wrote || keptOut) return;
        // A whole file is truncated, then written again: the same file.
        int fd = OpenTheirs(whole_ ? O_TRUNC : 0);
        if (keptOut) return;
        ASSERT_GE(fd, 0);
        wrote = true;
        ASSERT_EQ(::pwrite(fd, theirs_.data(), theirs_.size(), static_cast<off_t>(at_)),
                  static_cast<ssize_t>(theirs_.size()));
        ::close(fd);
    }

    void WriteLater()
    {
        int fd = OpenTheirs(0);
        if (keptOut) return;
        laterWrote = true;
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "G", 1, static_cast<off_t>(laterAt)), 1);
        ::close(fd);
    }

    void Punch()
    {
        const int fd = ::open(model_.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, holeAt, 4096) == 0;
        ::close(fd);
    }

    std::string model_;
    Moment moment_;
    std::uint64_t at_;
    std::string theirs_;
    bool whole_;
    bool synced_ = false;
    int readsSynced_ = 0;
};

// Another program puts the original back over the file in place while it
// is converted, as `cp original model.mdl` does. Every byte it writes is
// one the run read, so no check before a write can tell; the windows the
// run had written before it are what shows. Whatever the moment, the run
// must not say it converted the file, the file must end as the other
// program wrote it, and no record may stay to undo anything later.
TEST_F(DataSafety, AnotherProgramRestoringTheOriginalInPlaceIsNeverTakenForAConversion)
{
    // Chained references, so converting what is left a second time would
    // change it again, and a reference across every 4 KiB block edge.
    std::string original;
    while (original.size() < (320u << 10)) original += "Z.qAe.FAF-";
    const std::string path = Path("m.mdl");
    // How many writes a whole run makes, for the moments in between.
    int writes = 0;
    {
        WriteWhole(path, original);
        WriteDuringRun count(path, {WriteDuringRun::When::AfterWrite, 0}, 0, "", true);
        ConversionOptions options;
        options.blockSize = 4096;
        ConversionOutcome outcome = ConvertFile(count, path, options);
        ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        ASSERT_EQ(ReadWhole(path), testing::Rewrite(original));
        writes = count.runWrites;
        ASSERT_GE(writes, 4) << "too few writes for moments between them";
    }
    using When = WriteDuringRun::When;
    const struct {
        const char* name;
        WriteDuringRun::Moment moment;
    } moments[] = {
        {"after the first write", {When::AfterWrite, 1}},
        {"after the second write", {When::AfterWrite, 2}},
        {"half way", {When::AfterWrite, writes / 2}},
        {"after the last but one write", {When::AfterWrite, writes - 1}},
        {"after the last write", {When::AfterWrite, writes}},
        {"just before the sync", {When::BeforeSync}},
        {"while the run checks what it wrote", {When::AfterFirstReadOnceSynced}},
    };
    for (bool pooled : {false, true}) {
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(m.name) + (pooled ? ", reused journal" : ", own journal"));
            WriteWhole(path, original);
            Viewer viewer(path);
            ASSERT_TRUE(viewer.open());
            WriteDuringRun system(path, m.moment, 0, original, true);
            RunRecords pool(system);
            ConversionOptions options;
            options.blockSize = 4096;
            if (pooled) options.journals = &pool;
            ConversionOutcome outcome = ConvertFile(system, path, options);
            pool.Close();
            ASSERT_TRUE(system.wrote);
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
            EXPECT_EQ(outcome.fileState, FileState::ChangedElsewhere) << DescribeFailure(outcome).Text();
            EXPECT_NE(DescribeFailure(outcome).Text().find(
                          "Another program changed the file while it was being converted"),
                      std::string::npos);
            EXPECT_TRUE(ReadWhole(path) == original) << "the file is neither the other program's nor converted";
            EXPECT_FALSE(testing::HasRecord(path));
        }
    }
}

// With nothing else holding the file open, the system holds every other
// program off it for as long as the conversion has it: at none of those
// moments can another program so much as open the file, and the run
// converts it whole.
TEST_F(DataSafety, WhileAFileIsConvertedNoOtherProgramGetsIn)
{
    if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
    std::string original;
    while (original.size() < (320u << 10)) original += "Z.qAe.FAF-";
    const std::string path = Path("m.mdl");
    using When = WriteDuringRun::When;
    const struct {
        const char* name;
        WriteDuringRun::Moment moment;
        bool whole;
    } moments[] = {
        {"after the first write, in place", {When::AfterWrite, 1}, false},
        {"after the third write, truncating", {When::AfterWrite, 3}, true},
        {"just before the sync", {When::BeforeSync}, true},
        {"while the run checks what it wrote", {When::AfterFirstReadOnceSynced}, false},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        WriteWhole(path, original);
        WriteDuringRun system(path, m.moment, 4, "another program!", m.whole);
        ConversionOptions options;
        options.blockSize = 4096;
        ConversionOutcome outcome = ConvertFile(system, path, options);
        EXPECT_TRUE(system.keptOut);
        EXPECT_FALSE(system.wrote);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_TRUE(ReadWhole(path) == testing::Rewrite(original));
        EXPECT_FALSE(testing::HasRecord(path));
    }
}

// Another program writes bytes of its own over windows the run had
// already written: the run says so, its own changes go back everywhere
// else, and the other program's bytes stay as it wrote them.
TEST_F(DataSafety, AnotherProgramsWriteOverAnEarlierWindowStaysAndTheRestGoesBack)
{
    std::string original;
    while (original.size() < (96u << 10)) original += "Z.qAe.FAF-";
    const std::string path = Path("m.mdl");
    const struct {
        const char* name;
        std::uint64_t at;
        std::string theirs;
        WriteDuringRun::Moment moment;
        std::uint64_t laterAt;  // a byte of theirs between two windows the run puts back, as it does
    } cases[] = {
        // The windows are at 4..8, 14..18 and so on.
        {"two whole windows of the first write", 4, "another program!", {WriteDuringRun::When::AfterWrite, 2}, 0},
        {"one byte of a window", 6, "x", {WriteDuringRun::When::AfterWrite, 2}, 0},
        {"a window of the last write, before the sync", original.size() - 6, "12345",
         {WriteDuringRun::When::BeforeSync}, 0},
        {"two windows, then a byte between two the run puts back", 4, "another program!",
         {WriteDuringRun::When::AfterWrite, 2}, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, original);
        Viewer viewer(path);
        ASSERT_TRUE(viewer.open());
        WriteDuringRun system(path, c.moment, c.at, c.theirs, false);
        system.laterAt = c.laterAt;
        ConversionOptions options;
        options.blockSize = 4096;
        ConversionOutcome outcome = ConvertFile(system, path, options);
        ASSERT_TRUE(system.wrote);
        ASSERT_EQ(system.laterWrote, c.laterAt != 0);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        EXPECT_EQ(outcome.fileState, FileState::ChangedElsewhere) << DescribeFailure(outcome).Text();
        std::string expected = original;
        // Every window they wrote any of is theirs: the rest of its bytes
        // stay as the run left them.
        const std::string converted = testing::Rewrite(original);
        for (std::uint64_t w = 4; w + 5 <= original.size(); w += 10)
            if (w < c.at + c.theirs.size() && c.at < w + 5) expected.replace(w, 5, converted, w, 5);
        expected.replace(c.at, c.theirs.size(), c.theirs);
        if (c.laterAt != 0) expected[c.laterAt] = 'G';
        EXPECT_TRUE(ReadWhole(path) == expected);
        EXPECT_FALSE(testing::HasRecord(path));
    }
}

#ifndef BLEVOX_SANITIZE
// References on either side of a hole closer than one merged write: the
// zeros between them must not be written back.
TEST_F(DataSafety, ASparseFileKeepsItsHoles)
{
    const std::string path = Path("sparse.mdl");
    const off_t pages[] = {0, 10 * 4096, 200 * 4096};
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 256 * 4096), 0);
        for (off_t page : pages) ASSERT_EQ(::pwrite(fd, "..wall.0AF..", 12, page + 100), 12);
        ::fsync(fd);
        ::close(fd);
    }
    struct stat before {}, after {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_LT(before.st_blocks * 512, 256 * 4096) << "this file system does not keep holes";

    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_EQ(outcome.references, 3u);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    const std::string bytes = ReadWhole(path);
    for (off_t page : pages) EXPECT_EQ(bytes.substr(page + 100, 12), "..wal0.BMP..");
}

// Another program punches a hole between two windows the run puts back,
// after the run read them and before it writes: the hole stays a hole.
TEST_F(DataSafety, AHolePunchedWhileTheRunPutsItsBytesBackStaysAHole)
{
    const std::string path = Path("m.mdl");
    std::string original(5 * 4096, '-');
    for (std::size_t page : {0, 2, 4}) original.replace(page * 4096 + 100, 12, "..wall.0AF..");
    WriteWhole(path, original);
    Viewer viewer(path);  // no lease, so the other program gets in
    ASSERT_TRUE(viewer.open());
    // Their byte is in the third window: the run puts the other two back.
    WriteDuringRun system(path, {WriteDuringRun::When::AfterWrite, 1}, 4 * 4096 + 106, "x", false);
    system.holeAt = 4096;
    ConversionOutcome outcome = ConvertFile(system, path);
    ASSERT_TRUE(system.wrote);
    ASSERT_TRUE(system.punched) << "this file system cannot punch holes";
    EXPECT_EQ(outcome.fileState, FileState::ChangedElsewhere) << DescribeFailure(outcome).Text();
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::lseek(fd, 4096, SEEK_HOLE), 4096) << "the hole was written";
    ::close(fd);
    std::string expected = original;
    expected.replace(4096, 4096, std::string(4096, '\0'));
    expected.replace(4 * 4096 + 100, 12, "..wal0.BMP..");
    expected[4 * 4096 + 106] = 'x';
    EXPECT_TRUE(ReadWhole(path) == expected);
    EXPECT_FALSE(testing::HasRecord(path));
}

// The kill test: a child converts a file of a few hundred MiB and is
// killed with SIGKILL at a spread of moments; converting again must give
// exactly the model's bytes.
struct KillData {
    const char* name;
    std::string (*make)(std::size_t size);
};

std::string Dense(std::size_t size)
{
    std::mt19937_64 rng(7);
    std::string bytes(size, ' ');
    static const char alphabet[] = ".AFafx0";
    for (char& b : bytes) b = alphabet[rng() % 7];
    return bytes;
}

std::string Chained(std::size_t size)
{
    const std::string unit = "Z.qAe.FAF--";
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() + unit.size() <= size) bytes += unit;
    bytes.resize(size, '-');
    return bytes;
}

// Tells the parent how far the child's scan has got, in thousandths.
void ReportProgress(void* context, std::uint64_t done, std::uint64_t total)
{
    std::uint16_t permille = static_cast<std::uint16_t>(done * 1000 / (total ? total : 1));
    (void)!::write(*static_cast<int*>(context), &permille, sizeof permille);
}

// Converts in a child process and kills it with SIGKILL once its scan has
// passed `killAt` thousandths of the file (past the end: at the last block,
// as the changes are made durable and the journal removed); true if the
// kill landed before the child was done. Going by progress rather than by
// time keeps the spread of moments on a loaded machine too.
// With `warmUp`, the child converts as a run of many files does: that file
// first, then the watched one in the journal the first one used.
bool ConvertInChild(const std::string& path, int killAt, const std::string& warmUp = "")
{
    int pipefd[2];
    if (::pipe(pipefd) != 0) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        RunRecords pool(SystemFileSystem());
        ConversionOptions options;
        if (!warmUp.empty()) {
            options.journals = &pool;
            if (ConvertFile(SystemFileSystem(), warmUp, options).result != ConversionOutcome::Result::Converted)
                ::_exit(1);
        }
        options.progress = ReportProgress;
        options.progressContext = &pipefd[1];
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, options);
        ::_exit(outcome.result == ConversionOutcome::Result::Failed ? 1 : 0);
    }
    ::close(pipefd[1]);
    bool sent = false;
    std::uint16_t permille = 0;
    while (::read(pipefd[0], &permille, sizeof permille) == sizeof permille) {
        if (permille >= std::min(killAt, 1000)) {
            if (killAt > 1000) std::this_thread::sleep_for(std::chrono::microseconds(200 * (killAt - 1000)));
            sent = ::kill(pid, SIGKILL) == 0;
            break;
        }
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(DataSafety, KilledAtAnyMomentASecondRunGivesOneConversion)
{
    constexpr std::size_t kSize = 160u << 20;
    // Thousandths of the scan; past 1000, a little after the last block.
    const int moments[] = {1, 40, 120, 230, 350, 480, 600, 720, 850, 960, 999, 1000, 1010, 1040};
    const KillData kinds[] = {{"dense", Dense}, {"chained", Chained}};
    const std::string path = Path("big.mdl"), warmUp = Path("first.mdl");
    int kills = 0, tried = 0, exact = 0;
    for (const KillData& kind : kinds) {
        const std::string original = kind.make(kSize);
        const std::string expected = testing::Rewrite(original);
        // Killed as the window converts (a journal of the file's own) and as
        // the batch command does (a reused journal), and finished by the
        // window: it must find the batch command's record too.
        for (bool pooled : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (pooled ? ", reused journal" : ", own journal"));
            for (int at : moments) {
                WriteWhole(path, original);
                WriteWhole(warmUp, "wall.0AF " + std::string(5000, '-') + " brick.1AF");
                ++tried;
                if (ConvertInChild(path, at, pooled ? warmUp : "")) ++kills;
                bool journal = testing::HasRecord(path);
                std::string now = ReadBig(path);
                // With no record left the child had either written nothing or finished.
                if (journal || now != expected) {
                    ASSERT_TRUE(journal || now == original) << "killed at " << at << ": torn without a record";
                    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
                    ASSERT_NE(outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(outcome).Text();
                    EXPECT_EQ(outcome.resumed, journal);
                    now = ReadBig(path);
                }
                ASSERT_EQ(now.size(), expected.size());
                ASSERT_TRUE(now == expected) << "killed at " << at << " thousandths";
                ASSERT_FALSE(testing::HasRecord(path));
                ++exact;
            }
        }
    }
    std::printf("[ figures  ] %d runs killed with SIGKILL (of %d tried), %d of %d exact after the next run\n", kills,
                tried, exact, tried);
    EXPECT_GE(kills, 40);
}
#endif


#ifndef BLEVOX_SANITIZE
// Another program writing in place while the file is converted: 4 KiB of
// its own bytes at a time, anywhere from just behind the scan's read point
// to 4 MiB behind it, where the run's changes may still wait for their
// journal or be going out. It opens the file once the run has begun.
// With nothing else holding the file open, its open waits until the run
// is done, and then every byte it writes stays. With a viewer holding the
// file open from before, the system cannot hold it off: each write of the
// run is then preceded by a read of the same bytes, and only a write of
// theirs that lands in the microseconds between that read and the write
// can be undone (POSIX has no way to write only where the bytes are still
// as read); those are counted apart. Any other undone byte, a run that
// reports success without having made every change, or one that stopped
// and left a change of its own where none of theirs is, fails the test.
struct FileCall {
    bool write;
    std::uint64_t offset;
    std::size_t n;
    std::chrono::steady_clock::time_point begin, end;
};

// The real file system, noting when each read and write of the model began and ended.
class TimedFileSystem final : public testing::ForwardingFileSystem {
public:
    explicit TimedFileSystem(std::string model) : model_(std::move(model)) {}

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock a) override
    {
        auto inner = ForwardingFileSystem::OpenExisting(p, a);
        if (p != model_) return inner;
        return std::make_unique<File>(calls, std::move(inner));
    }

    std::vector<FileCall> calls;

private:
    class File final : public ForwardingFile {
    public:
        File(std::vector<FileCall>& calls, std::unique_ptr<RandomAccessFile> inner)
            : ForwardingFile(std::move(inner)), calls_(calls)
        {
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            const auto begin = std::chrono::steady_clock::now();
            inner().ReadAt(o, d, n);
            calls_.push_back({false, o, n, begin, std::chrono::steady_clock::now()});
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            const auto begin = std::chrono::steady_clock::now();
            inner().WriteAt(o, d, n);
            calls_.push_back({true, o, n, begin, std::chrono::steady_clock::now()});
        }

    private:
        std::vector<FileCall>& calls_;
    };

    std::string model_;
};

struct InPlaceWriter {
    std::atomic<std::uint64_t> readPoint{0};
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point openAsked;
    std::vector<FileCall> writes;
};

void NoteReadPoint(void* context, std::uint64_t done, std::uint64_t)
{
    static_cast<InPlaceWriter*>(context)->readPoint.store(done, std::memory_order_relaxed);
}

// Whether a write of theirs can have been undone by a write of the run
// that came right after a read of its bytes (the same ones, or, where the
// run puts its bytes back, some of them), both within its time.
bool BetweenAReadAndItsWrite(const FileCall& theirs, const std::vector<FileCall>& calls)
{
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const FileCall& write = calls[i];
        if (!write.write) continue;
        // Putting bytes back writes each run of windows of one read apart.
        std::size_t r = i - 1;
        while (r > 0 && calls[r].write) --r;
        const FileCall& read = calls[r];
        if (read.write || write.offset < read.offset || write.offset + write.n > read.offset + read.n) continue;
        if (write.offset >= theirs.offset + theirs.n || theirs.offset >= write.offset + write.n) continue;
        if (read.begin < theirs.end && theirs.begin < write.end) return true;
    }
    return false;
}

TEST_F(DataSafety, AnotherProgramWritingInPlaceStopsTheRunAndKeepsItsBytes)
{
    constexpr std::size_t kSize = 48u << 20, kWrite = 4096, kFarthest = 4u << 20;
    const std::string path = Path("m.mdl");
    const std::string original = Dense(kSize);
    const std::string expected = testing::Rewrite(original);
    const char theirs = 'W';  // never in the data, nor in what the run makes of it
    ASSERT_EQ(original.find(theirs), std::string::npos);
    std::mt19937_64 rng(11);
    int stopped = 0, writes = 0, inTheMoment = 0, heldOffWrites = 0;
    std::vector<double> moments;  // from the start of a read to the end of its write, in microseconds
    // Holding it off needs a lease, which some file systems do not grant.
    const int rounds = 24, heldOffRounds = testing::LeasesWorkIn(dir) ? 6 : 0;
    int heldOffWhileRunning = 0;  // rounds whose open of theirs was asked for during the run
    for (int round = 0; round < rounds + heldOffRounds; ++round) {
        const bool viewed = round < rounds;
        SCOPED_TRACE("round " + std::to_string(round) + (viewed ? ", a viewer has the file open" : ""));
        WriteWhole(path, original);
        Viewer viewer(viewed ? path : std::string());
        ASSERT_EQ(viewer.open(), viewed);
        InPlaceWriter writer;
        // They start somewhere in the file, and write every so often, so
        // that the runs meet them at different moments.
        const std::uint64_t startAt = rng() % (kSize / 2);
        const int pauseMicros = static_cast<int>(rng() % 400);
        std::thread other([&, seed = rng()] {
            std::mt19937_64 pick(seed);
            while (writer.readPoint.load() == 0 && !writer.stop.load()) std::this_thread::yield();
            writer.openAsked = std::chrono::steady_clock::now();
            int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            const std::string bytes(kWrite, theirs);
            // At least once: an open that waited for the run comes back after it.
            for (bool first = true; first || !writer.stop.load(); first = false) {
                const std::uint64_t at = writer.readPoint.load(std::memory_order_relaxed);
                if (at < startAt + kWrite) {
                    std::this_thread::yield();
                    continue;
                }
                const std::uint64_t behind = std::min<std::uint64_t>(pick() % kFarthest, at - kWrite);
                const std::uint64_t offset = at - kWrite - behind;
                const auto begin = std::chrono::steady_clock::now();
                if (::pwrite(fd, bytes.data(), kWrite, static_cast<off_t>(offset)) == static_cast<ssize_t>(kWrite))
                    writer.writes.push_back({true, offset, kWrite, begin, std::chrono::steady_clock::now()});
                if (pauseMicros) std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros));
            }
            ::close(fd);
        });
        TimedFileSystem system(path);
        ConversionOptions options;
        options.progress = NoteReadPoint;
        options.progressContext = &writer;
        ConversionOutcome outcome = ConvertFile(system, path, options);
        writer.stop = true;
        other.join();

        if (!viewed) {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
            heldOffWrites += static_cast<int>(writer.writes.size());
            for (const FileCall& w : writer.writes)
                ASSERT_GE(w.begin, system.calls.back().end) << "a write of theirs came while the file was converted";
            if (writer.openAsked < system.calls.back().end) ++heldOffWhileRunning;
        }
        writes += static_cast<int>(writer.writes.size());
        for (std::size_t i = 1; i < system.calls.size(); ++i)
            if (system.calls[i].write && !system.calls[i - 1].write)
                moments.push_back(
                    std::chrono::duration<double, std::micro>(system.calls[i].end - system.calls[i - 1].begin).count());
        const std::string now = ReadBig(path);
        ASSERT_EQ(now.size(), kSize);
        std::vector<bool> ours(kSize);
        for (const FileCall& w : writer.writes) {
            bool lost = false;
            for (std::size_t i = w.offset; i < w.offset + w.n; ++i) {
                ours[i] = true;
                lost = lost || now[i] != theirs;
            }
            if (!lost) continue;
            ASSERT_TRUE(viewed && BetweenAReadAndItsWrite(w, system.calls))
                << "a write of theirs at " << w.offset << " was undone";
            ++inTheMoment;
        }
        // Every other byte is as it was or as the run makes it; and a run
        // that says it converted the file made all of its changes.
        std::size_t unconverted = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            if (ours[i]) continue;
            ASSERT_TRUE(now[i] == original[i] || now[i] == expected[i]) << "offset " << i;
            unconverted += now[i] != expected[i];
        }
        if (outcome.result == ConversionOutcome::Result::Failed) {
            ++stopped;
            EXPECT_EQ(outcome.fileState, FileState::ChangedElsewhere) << DescribeFailure(outcome).Text();
            EXPECT_FALSE(testing::HasRecord(path));
            // A stopped run puts its bytes back wherever none of theirs is
            // in the same window.
            std::vector<bool> theirWindow(kSize);
            for (std::size_t k : testing::References(original)) {
                bool touched = false;
                for (std::size_t i = k - 3; i <= k + 1; ++i) touched = touched || ours[i];
                if (touched)
                    for (std::size_t i = k - 3; i <= k + 1; ++i) theirWindow[i] = true;
            }
            for (std::size_t i = 0; i < kSize; ++i)
                if (!ours[i] && !theirWindow[i]) {
                    ASSERT_EQ(now[i], original[i]) << "offset " << i << " stays converted";
                }
        } else {
            EXPECT_EQ(unconverted, 0u) << "the run reported success";
        }
    }
    std::sort(moments.begin(), moments.end());
    std::printf("[ figures  ] with a viewer: %d runs, %d of them stopped as changed elsewhere; %d writes of 4 KiB "
                "by another program, %d of them undone in the moment between a read of the run and its write "
                "(median %.1f us, longest %.0f us, of %zu); with none: %d runs (in %d their open was asked for "
                "while the run had the file), %d writes, all after the run, none undone\n",
                rounds, stopped, writes - heldOffWrites, inTheMoment,
                moments.empty() ? 0.0 : moments[moments.size() / 2], moments.empty() ? 0.0 : moments.back(),
                moments.size(), heldOffRounds, heldOffWhileRunning, heldOffWrites);
    EXPECT_GT(stopped, 0) << "no run met the other program's writes";
    EXPECT_GE(heldOffWrites, heldOffRounds);
    if (heldOffRounds > 0) {
        EXPECT_GT(heldOffWhileRunning, 0) << "no open of theirs was asked for during a run";
    }
}
#endif

}  // namespace
}  // namespace blevox
