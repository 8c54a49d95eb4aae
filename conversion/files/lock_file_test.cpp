// Lock files where the file system has no locks: real files and processes,
// with the file layer made to find flock refused (ENOLCK).
#include "convert_file.hpp"
#include "journal_names.hpp"
#include "run_records.hpp"
#include "lock_file.hpp"
#include "posix_file.hpp"
#include "posix_locks.hpp"
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

const char kModel[] = "tex filename.0AF end";
const char kConverted[] = "tex filenam0.BMP end";
const char kRunning[] = "Another conversion of this file is running";

class LockFiles : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        RefuseFileLocksForTesting(true);
        path = Path("m.mdl");
        WriteWhole(path, kModel);
    }
    void TearDown() override
    {
        RefuseFileLocksForTesting(false);
        ScratchDir::TearDown();
    }

    std::string LockFileOf(const std::string& file) const
    {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return dir + "/.blevox-lock-" + HexName(static_cast<std::uint64_t>(st.st_ino));
    }

    // Every name in the folder, lock files and names put aside included.
    std::vector<std::string> Names() const { return testing::NamesIn(dir); }

    // What this process writes into a lock file, taken from a real one.
    std::string OwnLockLine()
    {
        auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
        std::string line = ReadWhole(LockFileOf(path));
        file->Close();
        return line;
    }

    std::string path;
};

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t end; (end = line.find_first_of(" \n", at)) != std::string::npos; at = end + 1)
        fields.push_back(line.substr(at, end - at));
    return fields;
}

std::string Line(const std::vector<std::string>& f) { return f[0] + " " + f[1] + " " + f[2] + " " + f[3] + "\n"; }

// The id of a process that has just ended.
pid_t DeadPid()
{
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void WriteLockFile(const std::string& lockPath, const std::string& text, mode_t mode = 0600)
{
    int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0) << lockPath;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

void MakeOlder(const std::string& p, int seconds)
{
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

// A child process that opens the file for a conversion and holds it until
// told to go on; then converts it, or, `killed`, dies on the spot. Once it
// holds the file it does `meanwhile`, if given, before it says so.
class Holder {
public:
    Holder(const std::string& path, bool killed, void (*meanwhile)() = nullptr)
    {
        if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready_[0]);
            ::close(go_[1]);
            FileConversion conversion(SystemFileSystem(), path);
            const char opened = conversion.Open() ? 'y' : 'n';
            if (meanwhile) meanwhile();
            (void)!::write(ready_[1], &opened, 1);
            char c;
            (void)!::read(go_[0], &c, 1);
            if (killed) ::raise(SIGKILL);
            conversion.Run();
            ::_exit(conversion.outcome().result == ConversionOutcome::Result::Converted ? 0 : 1);
        }
        ::close(ready_[1]);
        ::close(go_[0]);
        char c = 'n';
        (void)!::read(ready_[0], &c, 1);
        opened = c == 'y';
    }
    // How the child ended: its exit code, or -1 when killed.
    int Finish()
    {
        (void)!::write(go_[1], "g", 1);
        ::close(go_[1]);
        ::close(ready_[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    bool opened = false;

private:
    int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
};

TEST_F(LockFiles, ASecondConversionOfAFileBeingConvertedIsRefusedAsInUse)
{
    Holder first(path, false);
    ASSERT_TRUE(first.opened);
    const std::string lockPath = LockFileOf(path);
    const std::vector<std::string> fields = Fields(ReadWhole(lockPath));
    ASSERT_EQ(fields.size(), 4u) << "no lock file";
    EXPECT_EQ(fields[0], std::to_string(first.pid));

    ConversionOutcome second = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(second.result, ConversionOutcome::Result::Failed);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->problem(), FileProblem::InUse);
    EXPECT_EQ(second.error->reason(), kRunning);
    EXPECT_EQ(second.fileState, FileState::Unchanged);
    EXPECT_TRUE(testing::Exists(lockPath)) << "the second run took the first one's lock";

    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(ReadWhole(path), kConverted);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.mdl"});
    EXPECT_EQ(ConvertFile(SystemFileSystem(), path).result, ConversionOutcome::Result::NothingFound);
}

TEST_F(LockFiles, AHolderThatWasKilledDoesNotKeepTheFileLocked)
{
    Holder first(path, true);
    ASSERT_TRUE(first.opened);
    EXPECT_EQ(first.Finish(), -1);
    ASSERT_TRUE(testing::Exists(LockFileOf(path)));
    ConversionOutcome again = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(again.result, ConversionOutcome::Result::Converted) << DescribeFailure(again).Text();
    EXPECT_EQ(ReadWhole(path), kConverted);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.mdl"});
}

// A file under a lock file that notes, when it is closed or destroyed,
// whether its lock file is still there.
class NotingClose final : public RandomAccessFile {
public:
    NotingClose(std::string lockPath, std::vector<bool>& lockedAtClose)
        : lockPath_(std::move(lockPath)), lockedAtClose_(lockedAtClose)
    {
    }
    ~NotingClose() override
    {
        if (!closed_) lockedAtClose_.push_back(testing::Exists(lockPath_));
    }
    std::uint64_t Size() override { return 0; }
    void ReadAt(std::uint64_t, char*, std::size_t) override {}
    void WriteAt(std::uint64_t, const char*, std::size_t) override {}
    void Flush() override {}
    void Close() override
    {
        closed_ = true;
        lockedAtClose_.push_back(testing::Exists(lockPath_));
    }
    FileIdentity Identity() override { return {}; }

private:
    std::string lockPath_;
    std::vector<bool>& lockedAtClose_;
    bool closed_ = false;
};

// The lock file outlives the file it locks, closed or only destroyed: no
// second conversion can take the file while it is still open here.
TEST_F(LockFiles, TheLockFileGoesOnlyOnceTheFileItLocksIsClosed)
{
    const std::string lockPath = LockFileOf(path);
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "destroyed unclosed");
        std::vector<bool> lockedAtClose;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            auto locked = LockWithLockFile(std::make_unique<NotingClose>(lockPath, lockedAtClose), fd, path,
                                           Lock::Exclusive, false);
            ASSERT_TRUE(testing::Exists(lockPath));
            if (closed) locked->Close();
        }
        ::close(fd);
        EXPECT_EQ(lockedAtClose, std::vector<bool>{true});
        EXPECT_FALSE(testing::Exists(lockPath));
    }
}

// Whether a lock file is stale is told by its contents: a process of this
// host that has ended, or a start from before this one.
TEST_F(LockFiles, AStaleLockFileIsTakenOverAndOneThatMayBeLiveIsNot)
{
    const std::vector<std::string> own = Fields(OwnLockLine());
    ASSERT_EQ(own.size(), 4u);
    ASSERT_EQ(own[0], std::to_string(::getpid()));
    const std::string dead = std::to_string(DeadPid());
    const bool startsTold = own[3] != "-";  // not in the build without the Linux-only calls
    struct Case {
        const char* name;
        std::string text;
        int age;  // seconds
        bool takenOver;
        std::string reason;
    } cases[] = {
        {"its process has ended", Line({dead, own[1], own[2], own[3]}), 0, true, ""},
        // Told only where the system says when a process started and
        // which boot this is; elsewhere the live id keeps the file held.
        {"its process id belongs to a process started later", Line({own[0], own[1], own[2], "1"}), 0,
         startsTold, startsTold ? "" : kRunning},
        {"made before the machine last started", Line({own[0], own[1], "an-earlier-boot", own[3]}), 0, startsTold,
         startsTold ? "" : kRunning},
        {"never written, a minute ago", "", 60, true, ""},
        {"its process is running", Line(own), 0, false, kRunning},
        {"never written, three seconds ago", "", 3, true, ""},
        {"never written, just now", "", 0, false,
         std::string(kRunning) + ", or " + NamePart(LockFileOf(path)) +
             " is a lock file left by a stopped conversion: converting the file again in two seconds takes it "
             "over"},
        {"made on another host", Line({dead, "elsewhere", own[2], own[3]}), 0, false,
         std::string(kRunning) + " on elsewhere (if none is, remove " + LockFileOf(path) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, kModel);
        const std::string lockPath = LockFileOf(path);
        WriteLockFile(lockPath, c.text);
        if (c.age) MakeOlder(lockPath, c.age);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        if (c.takenOver) {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
            EXPECT_EQ(ReadWhole(path), kConverted);
            EXPECT_EQ(Names(), std::vector<std::string>{"m.mdl"});
        } else {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->problem(), FileProblem::InUse);
            EXPECT_EQ(outcome.error->reason(), c.reason);
            EXPECT_EQ(ReadWhole(path), kModel);
            EXPECT_EQ(ReadWhole(lockPath), c.text);
            ::unlink(lockPath.c_str());
        }
    }
}

// Everything of a process that /proc tells and that may change while it
// holds a file: its processor time, its memory, its threads.
void ChangeWhatCanChange()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    static std::vector<char> memory;
    memory.assign(32u << 20, 1);
    std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
}

// A lock file names its holder by process id and start time. A live
// process whose id the holder had (the system gave it on once the holder
// ended) must not keep the file locked, and the live holder must: told
// with real processes, whose start times differ, and whose other figures
// change while they hold the file, so that no other field of what the
// system tells of a process could stand in for the start time.
TEST_F(LockFiles, AProcessThatWasGivenTheHoldersIdIsToldFromTheHolder)
{
    const std::string earlierFile = Path("earlier.mdl"), laterFile = Path("later.mdl");
    WriteWhole(earlierFile, kModel);
    WriteWhole(laterFile, kModel);
    std::vector<std::string> earlier;
    {
        Holder first(earlierFile, false);
        ASSERT_TRUE(first.opened);
        earlier = Fields(ReadWhole(LockFileOf(earlierFile)));
        EXPECT_EQ(first.Finish(), 0);
    }
    ASSERT_EQ(earlier.size(), 4u);
    if (earlier[3] == "-") GTEST_SKIP() << "this build's layer tells a lock file's holder by its process id alone";
    // Start times count in clock ticks, a hundredth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Holder later(laterFile, false, ChangeWhatCanChange);
    ASSERT_TRUE(later.opened);
    const std::vector<std::string> own = Fields(ReadWhole(LockFileOf(laterFile)));
    ASSERT_EQ(own.size(), 4u);
    EXPECT_EQ(own[0], std::to_string(later.pid));
    EXPECT_NE(own[3], earlier[3]) << "two processes started apart are told apart by their start";

    // Its own lock file, its figures changed since: held.
    ConversionOutcome refused = ConvertFile(SystemFileSystem(), laterFile);
    EXPECT_EQ(refused.result, ConversionOutcome::Result::Failed);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->reason(), kRunning);
    EXPECT_EQ(ReadWhole(laterFile), kModel);

    // Its id with the start of a process that ended before it began: the
    // lock file of a holder whose id it was given. Taken over.
    WriteLockFile(LockFileOf(path), Line({own[0], own[1], own[2], earlier[3]}));
    ConversionOutcome taken = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(taken.result, ConversionOutcome::Result::Converted) << DescribeFailure(taken).Text();
    EXPECT_EQ(ReadWhole(path), kConverted);

    EXPECT_EQ(later.Finish(), 0);
    EXPECT_EQ(ReadWhole(laterFile), kConverted);
}

// A lock file that someone else may have put there is never removed or
// taken over, however stale it says it is: the file counts as in use.
TEST_F(LockFiles, ALockFileNotToTrustIsLeftAlone)
{
    const std::vector<std::string> own = Fields(OwnLockLine());
    ASSERT_EQ(own.size(), 4u);
    const std::string stale = Line({std::to_string(DeadPid()), own[1], own[2], own[3]});
    const std::string elsewhere = Path("elsewhere");
    struct Case {
        const char* name;
        void (*make)(const std::string& lockPath, const std::string& text, const std::string& elsewhere);
    } cases[] = {
        {"owned by another user",
         [](const std::string& l, const std::string& t, const std::string&) {
             WriteLockFile(l, t);
             ASSERT_EQ(::chown(l.c_str(), 65534, 65534), 0) << "needs root, as the tests run in CI";
         }},
        {"writable by others", [](const std::string& l, const std::string& t, const std::string&) { WriteLockFile(l, t, 0602); }},
        {"writable by its group", [](const std::string& l, const std::string& t, const std::string&) { WriteLockFile(l, t, 0620); }},
        {"a symbolic link",
         [](const std::string& l, const std::string& t, const std::string& e) {
             WriteLockFile(e, t);
             ASSERT_EQ(::symlink(e.c_str(), l.c_str()), 0);
         }},
        {"a second name of another file",
         [](const std::string& l, const std::string& t, const std::string& e) {
             WriteLockFile(e, t);
             ASSERT_EQ(::link(e.c_str(), l.c_str()), 0);
         }},
        {"a folder", [](const std::string& l, const std::string&, const std::string&) { ASSERT_EQ(::mkdir(l.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lockPath = LockFileOf(path);
        c.make(lockPath, stale, elsewhere);
        struct stat before {};
        ASSERT_EQ(::lstat(lockPath.c_str(), &before), 0);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->problem(), FileProblem::InUse);
        EXPECT_NE(outcome.error->reason().find(".blevox-lock-"), std::string::npos) << outcome.error->reason();
        EXPECT_EQ(ReadWhole(path), kModel);
        struct stat after {};
        ASSERT_EQ(::lstat(lockPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode) || S_ISLNK(after.st_mode)) {
            EXPECT_EQ(ReadWhole(lockPath), stale);
        }
        testing::RemoveAll(lockPath);
        ::unlink(elsewhere.c_str());
    }
}

// Processes that find one stale lock file at the same moment all try to
// take it over; at no time may two of them hold the file.
TEST_F(LockFiles, OfManyTakingOverOneStaleLockFileAtOnceOneHoldsTheFileAtATime)
{
    const std::vector<std::string> own = Fields(OwnLockLine());
    ASSERT_EQ(own.size(), 4u);
    const std::string log = Path("log");
    constexpr int kTakers = 8, kRounds = 20;
    int held = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteLockFile(LockFileOf(path), Line({std::to_string(DeadPid()), own[1], own[2], own[3]}));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> takers;
        for (int i = 0; i < kTakers; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);  // all at once
                try {
                    auto file = PosixFileSystem().OpenExisting(path, Lock::Exclusive);
                    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
                    (void)!::write(fd, "+", 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    (void)!::write(fd, "-", 1);
                    ::close(fd);
                    file->Close();
                    ::_exit(0);
                } catch (const FileError& e) {
                    ::_exit(e.problem() == FileProblem::InUse ? 2 : 1);
                }
            }
            takers.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // end of file for every taker: go
        for (pid_t pid : takers) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2));
            held += WEXITSTATUS(status) == 0;
        }
        const std::string entries = ReadWhole(log);
        for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i], i % 2 ? '-' : '+') << entries;
        EXPECT_FALSE(entries.empty()) << "no one took the stale lock file over";
        ::unlink(log.c_str());
        EXPECT_EQ(Names(), std::vector<std::string>{"m.mdl"});
    }
    std::printf("[ figures  ] %d rounds of %d processes taking over one stale lock file: the file was held %d "
                "times, never by two at once\n",
                kRounds, kTakers, held);
}

// Where no lock file can be made (a folder the user may not write to), a
// conversion goes on unlocked, as before; removing a journal, which needs
// a lock that is really held, does not.
TEST_F(LockFiles, WhereNoLockFileCanBeMadeOnlyAClaimIsRefused)
{
    const std::string folder = Path("read-only");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string model = folder + "/m.mdl";
    WriteWhole(model, kModel);
    ASSERT_EQ(::chmod(model.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string result = testing::InChild(
        [&] {
            std::string said;
            for (Lock lock : {Lock::Exclusive, Lock::Claim}) {
                try {
                    PosixFileSystem().OpenExisting(model, lock)->Close();
                    said += "opened;";
                } catch (const FileError& e) {
                    said += e.reason() + ";";
                }
            }
            return said;
        },
        true);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(result, "opened;This file system cannot lock files;");
}

// A run of many files keeps reused journals in a folder of their own, each
// with a lock file beside it there, which a look for journals passes over;
// none is left once the run is over.
TEST_F(LockFiles, ARunOfManyFilesLeavesNoLockFileBehind)
{
    const std::vector<std::string> files = {"a.mdl", "b.mdl", "c.mdl"};
    for (const std::string& f : files) WriteWhole(Path(f), kModel);
    ::unlink(path.c_str());
    {
        RunRecords pool(SystemFileSystem());
        ConversionOptions options;
        options.journals = &pool;
        for (const std::string& f : files) {
            ConversionOutcome outcome = ConvertFile(SystemFileSystem(), Path(f), options);
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        }
    }
    for (const std::string& f : files) EXPECT_EQ(ReadWhole(Path(f)), kConverted);
    EXPECT_EQ(Names(), files);
}

}  // namespace
}  // namespace blevox
