// The POSIX file layer against the real system, where it differs from the
// contract every file layer keeps (file_system_test.cpp): what it refuses
// to open and why, permissions that hold even for root, and a conversion's
// lock as another process meets it, with the file system's locks and with
// lock files.
#include "posix_locks.hpp"
#include "posix_file.hpp"
#include "texture_refs.hpp"
#include "file_test_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

class PosixFileTest : public testing::ScratchDir {
protected:
    // Runs the open in a child process that has dropped root, so the
    // permission check is real even when the suite runs as root.
    std::string OpenFailureAsUnprivileged(const std::string& path) { return OpenInChild(path, true); }

    // Opens the file for a conversion in another process; "opened", or why not.
    std::string OpenInChild(const std::string& path, bool unprivileged = false)
    {
        return testing::InChild(
            [&] {
                PosixFileSystem().OpenExisting(path, Lock::Exclusive);
                return std::string("opened");
            },
            unprivileged);
    }
};

TEST_F(PosixFileTest, RefusesWhatCannotBeConvertedWithTheSystemsReason)
{
    ASSERT_EQ(::mkdir(Path("folder.mdl").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("pipe.mdl").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(Path("gone.mdl").c_str(), Path("dangling.mdl").c_str()), 0);
    struct Case {
        std::string path, reason;
    } cases[] = {
        {Path("missing.mdl"), "No such file or directory"},
        {Path("dangling.mdl"), "No such file or directory"},
        {Path("folder.mdl"), "Is a directory"},
        {Path("pipe.mdl"), "Not a regular file (it is a named pipe)"},  // and must not hang
        {"/dev/null", "Not a regular file (it is a device)"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            PosixFileSystem().OpenExisting(c.path, Lock::Exclusive);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const FileError& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.path;
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.operation(), FileOperation::Open);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos);
        }
    }
    // Nothing was created in place of the missing files.
    EXPECT_NE(::access(Path("missing.mdl").c_str(), F_OK), 0);
    EXPECT_NE(::access(Path("gone.mdl").c_str(), F_OK), 0);
}

TEST_F(PosixFileTest, PermissionDeniedIsReportedEvenForRoot)
{
    WriteWhole(Path("locked.mdl"), "name.0AF");
    ASSERT_EQ(::chmod(Path("locked.mdl").c_str(), 0444), 0);
    EXPECT_EQ(OpenFailureAsUnprivileged(Path("locked.mdl")), "Permission denied");
    EXPECT_EQ(ReadWhole(Path("locked.mdl")), "name.0AF");
}

// With the file system's own locks, and with lock files where it has none.
class EitherLock : public PosixFileTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PosixFileTest::SetUp();
        RefuseFileLocksForTesting(GetParam());
    }
    void TearDown() override
    {
        RefuseFileLocksForTesting(false);
        PosixFileTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Locks, EitherLock, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "LockFiles" : "FileLocks"); });

// A file being converted is locked: a second conversion of it, from this
// process or another, is refused as in use until the first lets it go. A
// viewer holds the file open, so no lease is granted and the lock alone
// keeps the second conversion out.
TEST_P(EitherLock, AFileOpenForWritingIsInUseForASecondConversion)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, "tex filename.0AF end");
    PosixFileSystem system;
    Descriptor viewer(::open(path.c_str(), O_RDONLY));
    ASSERT_GE(viewer.get(), 0);
    auto held = system.OpenExisting(path, Lock::Exclusive);
    for (Lock lock : {Lock::Exclusive, Lock::Shared, Lock::Claim}) {
        try {
            system.OpenExisting(path, lock);
            ADD_FAILURE() << "opened while held, lock " << static_cast<int>(lock);
        } catch (const FileError& e) {
            EXPECT_EQ(e.problem(), FileProblem::InUse);
            EXPECT_EQ(e.reason(), "Another conversion of this file is running");
            EXPECT_EQ(e.path(), path);
        }
    }
    EXPECT_EQ(OpenInChild(path), "Another conversion of this file is running");
    EXPECT_TRUE(RewriteTextureRefs(*held));
    held->Close();
    EXPECT_EQ(OpenInChild(path), "opened");
    EXPECT_NO_THROW(system.OpenExisting(path, Lock::Exclusive)->Close());
    EXPECT_EQ(ReadWhole(path), "tex filenam0.BMP end");
    EXPECT_EQ(testing::NamesIn(dir), std::vector<std::string>{"m.mdl"});
}

// A journal is claimed while its record is removed; a look at it, which
// another conversion takes to find an interrupted run, neither takes nor
// heeds that lock.
TEST_P(EitherLock, ALookIsNeverKeptFromAClaimedFile)
{
    const std::string path = Path(".blevox-journal-1");
    WriteWhole(path, "a record");
    PosixFileSystem system;
    auto claimed = system.OpenExisting(path, Lock::Claim);
    EXPECT_NO_THROW(system.OpenExisting(path, Lock::None));
}

// Another program's lease on the file, as a program that shares files
// with others may hold: the conversion is refused as in use, in words that
// say so, whether the lease is held or being given up.
TEST_F(PosixFileTest, AFileAnotherProgramHoldsALeaseOnIsInUse)
{
    if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
    const std::string path = Path("m.mdl");
    for (int lease : {F_RDLCK, F_WRLCK}) {
        SCOPED_TRACE(lease == F_RDLCK ? "a read lease" : "a write lease");
        WriteWhole(path, "tex filename.0AF end");
        Descriptor holder(::open(path.c_str(), lease == F_RDLCK ? O_RDONLY : O_RDWR));
        ASSERT_EQ(::fcntl(holder.get(), F_SETSIG, SIGURG), 0);  // asked to give it up, the test must not end
        ASSERT_EQ(::fcntl(holder.get(), F_SETLEASE, lease), 0);
        // The first conversion's open asks the holder to give the lease up;
        // the second meets it being given up.
        for (const char* attempt : {"first", "second"}) {
            try {
                PosixFileSystem().OpenExisting(path, Lock::Exclusive);
                ADD_FAILURE() << attempt << " opened";
            } catch (const FileError& e) {
                EXPECT_EQ(e.reason(), "Another program is using the file") << attempt;
                EXPECT_EQ(e.problem(), FileProblem::InUse);
            }
        }
        holder.reset(-1);
        EXPECT_EQ(ReadWhole(path), "tex filename.0AF end");
    }
}

// While a file is converted no other program can write it. One that has
// it open for writing when the conversion would begin keeps the conversion
// out, as on Windows; one that opens it meanwhile waits until the
// conversion lets it go. Only where a reader had it open first can the
// system not hold the others off, and then the checks before each write
// are all there is.
TEST_F(PosixFileTest, NoOtherProgramWritesAFileWhileItIsConverted)
{
    if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
    const std::string path = Path("m.mdl");
    // Another program's open that would wait: "kept out" if it would have.
    const auto otherOpens = [&](int flags) {
        return testing::InChild([&] {
            Descriptor fd(::open(path.c_str(), flags | O_NONBLOCK));
            if (fd.get() >= 0) return std::string("opened");
            return std::string(errno == EWOULDBLOCK ? "kept out" : std::strerror(errno));
        });
    };
    const struct {
        const char* name;
        int heldFlags;        // how another program has the file open first; -1: not at all
        const char* refused;  // why the conversion is refused, or nullptr
        const char* writer;   // what a program that opens it for writing meanwhile meets
    } cases[] = {
        {"nothing else has it open", -1, nullptr, "kept out"},
        {"another program reads it", O_RDONLY, nullptr, "opened"},
        {"another program has it open for writing", O_WRONLY, "Another program has the file open for writing",
         nullptr},
        {"another program has it open for reading and writing", O_RDWR,
         "Another program has the file open for writing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, "tex filename.0AF end");
        Descriptor held(c.heldFlags < 0 ? -1 : ::open(path.c_str(), c.heldFlags));
        ASSERT_TRUE(c.heldFlags < 0 || held.get() >= 0);
        std::unique_ptr<RandomAccessFile> file;
        try {
            file = PosixFileSystem().OpenExisting(path, Lock::Exclusive);
            EXPECT_EQ(c.refused, nullptr) << "opened";
        } catch (const FileError& e) {
            ASSERT_NE(c.refused, nullptr) << e.what();
            EXPECT_EQ(e.reason(), c.refused);
            EXPECT_EQ(e.problem(), FileProblem::InUse);
            EXPECT_EQ(ReadWhole(path), "tex filename.0AF end");
            continue;
        }
        EXPECT_EQ(otherOpens(O_WRONLY), c.writer);
        EXPECT_TRUE(RewriteTextureRefs(*file));
        if (c.heldFlags >= 0) continue;
        EXPECT_EQ(otherOpens(O_RDONLY), "kept out") << "a reader could open it for writing later";
        EXPECT_EQ(otherOpens(O_WRONLY | O_TRUNC), "kept out");
        // An open that waits goes ahead once the conversion is done.
        std::thread other([&] {
            Descriptor fd(::open(path.c_str(), O_WRONLY));
            EXPECT_EQ(::pwrite(fd.get(), "TEX", 3, 0), 3);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string now(20, '\0');
        file->ReadAt(0, now.data(), now.size());
        EXPECT_EQ(now, "tex filenam0.BMP end") << "it wrote while the file was converted";
        file->Close();
        other.join();
        EXPECT_EQ(ReadWhole(path), "TEX filenam0.BMP end");
    }
}

// A conversion is told that nobody else can have opened its file only
// while its lease holds and no other program has tried the file since:
// from the first try on, waited for or not, it is told otherwise for good.
TEST_F(PosixFileTest, AConversionIsToldWhetherAnotherProgramMayHaveOpenedItsFile)
{
    if (!testing::LeasesWorkIn(dir)) GTEST_SKIP() << "no leases on this file system";
    const std::string path = Path("m.mdl");
    const struct {
        const char* name;
        int heldFlags;   // how another program has the file open first; -1: not at all
        int triedFlags;  // how another program then tries it; -1: not at all
        Lock lock;
        bool before, after;  // the answer before the try and after it
    } cases[] = {
        {"nobody else", -1, -1, Lock::Exclusive, true, true},
        {"another program tries to read it", -1, O_RDONLY, Lock::Exclusive, true, false},
        {"another program tries to write it", -1, O_WRONLY, Lock::Exclusive, true, false},
        {"another program tries to truncate it", -1, O_WRONLY | O_TRUNC, Lock::Exclusive, true, false},
        {"a reader had it open first", O_RDONLY, -1, Lock::Exclusive, false, false},
        {"opened to be read only", -1, -1, Lock::Shared, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, "tex filename.0AF end");
        Descriptor held(c.heldFlags < 0 ? -1 : ::open(path.c_str(), c.heldFlags));
        auto file = PosixFileSystem().OpenExisting(path, c.lock);
        EXPECT_EQ(file->OthersKeptOut(), c.before);
        if (c.triedFlags >= 0) {
            const std::string tried = testing::InChild([&] {
                Descriptor fd(::open(path.c_str(), c.triedFlags | O_NONBLOCK));
                return std::string(fd.get() < 0 && errno == EWOULDBLOCK ? "kept out" : "opened");
            });
            EXPECT_EQ(tried, "kept out");
        }
        EXPECT_EQ(file->OthersKeptOut(), c.after);
        EXPECT_EQ(file->OthersKeptOut(), c.after) << "asked again";
    }
    // Where the file system has no leases, nothing says so.
    RefuseFileLocksForTesting(true);
    WriteWhole(path, "tex filename.0AF end");
    try {
        EXPECT_FALSE(PosixFileSystem().OpenExisting(path, Lock::Exclusive)->OthersKeptOut());
    } catch (const FileError& e) {
        ADD_FAILURE() << e.what();
    }
    RefuseFileLocksForTesting(false);
}

}  // namespace
}  // namespace blevox
