// How the POSIX layer finds out how a file system locks: once, at the
// first lock asked for there, with flock made to answer as on a file
// system without locks (ENOLCK).
#include "file_test_support.hpp"
#include "lock_file.hpp"
#include "paths.hpp"
#include "posix_file.hpp"
#include "posix_locks.hpp"

#include <functional>
#include <sys/stat.h>

namespace blevox {
namespace {

using testing::WriteWhole;

const char kRunning[] = "Another conversion of this file is running";

class PosixLocks : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        RefuseFileLocksForTesting(true);
    }
    void TearDown() override
    {
        RefuseFileLocksForTesting(false);
        if (!other.empty()) testing::RemoveAll(other);
        ScratchDir::TearDown();
    }

    static std::string LockFileOf(const std::string& file)
    {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return LockFileFor(file, static_cast<std::uint64_t>(st.st_ino));
    }

    // A folder on another file system than the scratch folder's, or
    // nothing where the machine has none to write to.
    std::string OtherFileSystem()
    {
        struct stat here {}, there {};
        std::string pattern = "/dev/shm/blevox-XXXXXX";
        if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
            ::mkdtemp(pattern.data()) == nullptr)
            return "";
        other = pattern;
        return other;
    }

    PosixFileSystem system;
    std::string other;
};

// Every way a file is held goes through the one choice: each is held by
// its lock file, none asks flock again once the file system refused it
// (a look holds nothing), and a folder, which has no lock files, is held
// by nothing there.
TEST_F(PosixLocks, AFileSystemThatRefusesLocksIsFoundOutOnceAndLockFilesHoldItsFiles)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<RandomAccessFile>(const std::string& path)> open;
        bool exists;  // the file is there before it is held
    } cases[] = {
        {"a model converted", [&](const std::string& p) { return system.OpenExisting(p, Lock::Exclusive); }, true},
        {"a model read", [&](const std::string& p) { return system.OpenExisting(p, Lock::Shared); }, true},
        {"a journal claimed", [&](const std::string& p) { return system.OpenExisting(p, Lock::Claim); }, true},
        {"a journal made", [&](const std::string& p) { return system.CreateNew(p); }, false},
        {"a record of the program's own",
         [&](const std::string& p) { return system.OpenOwnFolder({dir, {}}, nullptr, false)->Open(NamePart(p), Lock::Exclusive); },
         true},
        {"a record of the program's own made",
         [&](const std::string& p) { return system.OpenOwnFolder({dir, {}}, nullptr, false)->Create(NamePart(p)); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(".file-" + std::to_string(n++));
        if (c.exists) WriteWhole(path, "tex filename.0AF end");
        auto held = c.open(path);
        const std::string lockPath = LockFileOf(path);
        EXPECT_TRUE(testing::Exists(lockPath));
        try {
            system.OpenExisting(path, Lock::Shared);
            ADD_FAILURE() << "held twice";
        } catch (const FileError& e) {
            EXPECT_EQ(e.reason(), kRunning);
            EXPECT_EQ(e.problem(), FileProblem::InUse);
        }
        EXPECT_NO_THROW(system.OpenExisting(path, Lock::None)->Close());
        held->Close();
        EXPECT_FALSE(testing::Exists(lockPath));
    }
    EXPECT_EQ(system.LockFolder(dir), nullptr);
    EXPECT_EQ(FileLocksRefusedForTesting(), 1);

    // Another file system is found out on its own, once.
    const std::string elsewhere = OtherFileSystem();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system to write to";
    for (int i = 0; i < 3; ++i) {
        const std::string path = JoinPath(elsewhere, "m" + std::to_string(i) + ".mdl");
        WriteWhole(path, "tex filename.0AF end");
        auto held = system.OpenExisting(path, Lock::Exclusive);
        EXPECT_TRUE(testing::Exists(LockFileOf(path)));
    }
    system.OpenExisting(Path(".file-0"), Lock::Exclusive)->Close();
    EXPECT_EQ(FileLocksRefusedForTesting(), 2);
}

// Once a file system granted flock, a refusal there (its lock service
// gone for a while) is the system's error, not a switch to lock files,
// which a conversion holding a flock there would not see.
TEST_F(PosixLocks, AFileSystemThatGrantedLocksIsNeverSwitchedToLockFiles)
{
    RefuseFileLocksForTesting(false);
    const std::string path = Path("m.mdl");
    WriteWhole(path, "tex filename.0AF end");
    system.OpenExisting(path, Lock::Exclusive)->Close();
    RefuseFileLocksForTesting(true, false);
    for (Lock lock : {Lock::Exclusive, Lock::Shared, Lock::Claim}) {
        try {
            system.OpenExisting(path, lock);
            ADD_FAILURE() << "opened unlocked or under a lock file, lock " << static_cast<int>(lock);
        } catch (const FileError& e) {
            EXPECT_EQ(e.reason(), "No locks available");
            EXPECT_EQ(e.path(), path);
        }
        EXPECT_FALSE(testing::Exists(LockFileOf(path)));
    }
    EXPECT_EQ(testing::ReadWhole(path), "tex filename.0AF end");
}

}  // namespace
}  // namespace blevox
