// The FileSystem contract, written once and run against each
// implementation the system has: the POSIX layer on Linux, the Win32 layer
// on Windows (under wine here), and on POSIX again where the file system
// has no locks and lock files stand in. What only one system has (named pipes and
// devices, permissions as another user, sharing modes, "\\?\" names) stays
// in posix_file_test.cpp and win32_file_test.cpp.
#include "file_test_support.hpp"
#include "paths.hpp"
#include "texture_refs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "win32_file.hpp"

#include <windows.h>
#include <winioctl.h>
#else
#include "posix_locks.hpp"
#include "posix_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

// What a test needs of the system beside the implementation under test.
#ifdef _WIN32
struct Win32 {
    using System = Win32FileSystem;
    static constexpr const char* kName = "Win32";
    static constexpr int kHandlesPerOpenFile = 1;
    static constexpr bool kReadersShare = true;
    static void Begin() {}
    static void End() {}
    static constexpr const char* kDevice = "NUL";
    // A second name for the file `existing`.
    static bool HardLink(const std::string& existing, const std::string& name)
    {
        return ::CreateHardLinkW(testing::Wide(name).c_str(), testing::Wide(existing).c_str(), nullptr);
    }
    // Marked sparse where the file system allows it (NTFS does; wine accepts
    // the request and leaves it to Linux, whose files are sparse anyway).
    static bool MakeSparse(const std::string& path, std::uint64_t size)
    {
        HANDLE file = ::CreateFileW(testing::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD bytes = 0;
        ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        const bool sized = ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
        ::CloseHandle(file);
        return sized;
    }
    // An OwnFolder's names are reached by their path while the folder is
    // held without delete sharing, which on Windows keeps it from being
    // moved: SwapForLink is refused there. Wine lets such a folder be moved.
    static constexpr bool kNamesByPath = true;
    static bool SwapForLink(const std::string& folder, const std::string& moved, const std::string& target)
    {
        (void)target;
        return ::MoveFileW(testing::Wide(folder).c_str(), testing::Wide(moved).c_str()) != 0;
    }
    // Wine reports success for a symbolic link and makes none: false then.
    static bool SymLink(const std::string& existing, const std::string& name)
    {
        if (!::CreateSymbolicLinkW(testing::Wide(name).c_str(), testing::Wide(existing).c_str(), 0)) return false;
        const DWORD attributes = ::GetFileAttributesW(testing::Wide(name).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    static bool GiveToAnotherUser(const std::string&) { return false; }
    static bool WriteAt(const std::string& path, std::uint64_t offset, const std::string& bytes)
    {
        HANDLE file = ::CreateFileW(testing::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD put = 0;
        const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, &at) && put == bytes.size();
        ::CloseHandle(file);
        return ok;
    }
};
using Implementations = ::testing::Types<Win32>;
#else
struct Posix {
    using System = PosixFileSystem;
    static constexpr const char* kName = "Posix";
    static constexpr int kHandlesPerOpenFile = 1;
    static constexpr bool kReadersShare = true;
    static void Begin() {}
    static void End() {}
    static constexpr const char* kDevice = "/dev/null";
    static bool HardLink(const std::string& existing, const std::string& name)
    {
        return ::link(existing.c_str(), name.c_str()) == 0;
    }
    static bool MakeSparse(const std::string& path, std::uint64_t size)
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) return false;
        const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        return sized;
    }
    static constexpr bool kNamesByPath = false;  // from the held descriptor
    static bool SwapForLink(const std::string& folder, const std::string& moved, const std::string& target)
    {
        return ::rename(folder.c_str(), moved.c_str()) == 0 && ::symlink(target.c_str(), folder.c_str()) == 0;
    }
    static bool SymLink(const std::string& existing, const std::string& name)
    {
        return ::symlink(existing.c_str(), name.c_str()) == 0;
    }
    // Only root can give a file away.
    static bool GiveToAnotherUser(const std::string& path)
    {
        return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
    }
    static bool WriteAt(const std::string& path, std::uint64_t offset, const std::string& bytes)
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return false;
        const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                        static_cast<ssize_t>(bytes.size());
        ::close(fd);
        return ok;
    }
};
// The same layer where the file system has no locks: lock files stand in.
// A file open for a conversion holds its lock file open too, and a lock
// file has one holder at a time, readers included.
struct PosixLockFiles : Posix {
    // These hide the members of the same name in Posix. Nothing is virtual; it works because the
    // tests name the type itself. System, kDevice and the helper functions are inherited.
    static constexpr const char* kName = "PosixLockFiles";
    static constexpr int kHandlesPerOpenFile = 2;
    static constexpr bool kReadersShare = false;
    // The switch belongs to no FileSystem object, so it would outlast the test if End did not turn
    // it off again.
    static void Begin() { RefuseFileLocksForTesting(true); }
    static void End() { RefuseFileLocksForTesting(false); }
};
using Implementations = ::testing::Types<Posix, PosixLockFiles>;
#endif

// GoogleTest calls GetName for each type and uses the result in the test names, so a failure shows
// PosixLockFiles instead of a bare index.
struct ImplementationName {
    template <class Platform>
    static std::string GetName(int)
    {
        return Platform::kName;
    }
};

template <class Platform>
class FileSystemContract : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        testing::ScratchDir::SetUp();
        Platform::Begin();
    }
    void TearDown() override
    {
        Platform::End();
        testing::ScratchDir::TearDown();
    }

    typename Platform::System system;
};

TYPED_TEST_SUITE(FileSystemContract, Implementations, ImplementationName);

TYPED_TEST(FileSystemContract, ReadsAndWritesInPlaceWithoutChangingTheLength)
{
    WriteWhole(this->Path("m.mdl"), "0123456789");
    auto file = this->system.OpenExisting(this->Path("m.mdl"), Lock::Exclusive);
    EXPECT_EQ(file->Size(), 10u);
    EXPECT_EQ(file->path(), this->Path("m.mdl"));
    char got[3];
    file->ReadAt(4, got, 3);
    EXPECT_EQ(std::string(got, 3), "456");
    file->WriteAt(8, "xy", 2);
    file->Flush();
    file->Close();
    EXPECT_EQ(ReadWhole(this->Path("m.mdl")), "01234567xy");
}

// Another program cut it short: the read names the file, and says so.
TYPED_TEST(FileSystemContract, AFileThatTurnsOutShorterIsAnErrorNamingTheFile)
{
    WriteWhole(this->Path("short.mdl"), "abc");
    for (Lock lock : {Lock::Exclusive, Lock::Shared}) {
        auto file = this->system.OpenExisting(this->Path("short.mdl"), lock);
        char got[8];
        try {
            file->ReadAt(0, got, 8);
            ADD_FAILURE() << "read past the end succeeded";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), this->Path("short.mdl"));
            EXPECT_EQ(e.operation(), FileOperation::Read);
            EXPECT_EQ(e.problem(), FileProblem::ChangedElsewhere);
        }
    }
}

TYPED_TEST(FileSystemContract, EveryFileIsClosedOnEveryWayOut)
{
    WriteWhole(this->Path("m.mdl"), "abc");
    testing::MakeFolder(this->Path("folder.mdl"));
    const int before = testing::OpenDescriptorCount();
    {
        auto file = this->system.OpenExisting(this->Path("m.mdl"), Lock::Exclusive);
        EXPECT_EQ(testing::OpenDescriptorCount(), before + TypeParam::kHandlesPerOpenFile);
    }
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
    auto closed = this->system.OpenExisting(this->Path("m.mdl"), Lock::Exclusive);
    closed->Close();
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
    closed.reset();  // closes nothing twice
    for (const std::string& refused : {this->Path("folder.mdl"), std::string(TypeParam::kDevice), this->Path("missing.mdl")})
        EXPECT_THROW(this->system.OpenExisting(refused, Lock::Exclusive), FileError) << refused;
    this->system.Inspect(this->Path("m.mdl"));
    this->system.ListFolder(this->dir);
    this->system.SyncFolderOf(this->Path("m.mdl"));
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
}

TYPED_TEST(FileSystemContract, CreateNewNeverReplacesAFileAndRemoveSaysWhatIsMissing)
{
    auto created = this->system.CreateNew(this->Path("journal"));
    created->WriteAt(0, "record", 6);
    created->Flush();
    EXPECT_EQ(created->Size(), 6u);
    try {
        // Tried while the first handle is still open, yet the answer has to be AlreadyExists and
        // not InUse.
        this->system.CreateNew(this->Path("journal"));
        ADD_FAILURE() << "an existing file was created again";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::AlreadyExists);
        EXPECT_EQ(e.path(), this->Path("journal"));
    }
    created->Close();
    EXPECT_EQ(ReadWhole(this->Path("journal")), "record");
    this->system.SyncFolderOf(this->Path("journal"));
    this->system.Remove(this->Path("journal"));
    // The journal is gone by now, but it is its folder that gets synced, so the call must still
    // succeed.
    this->system.SyncFolderOf(this->Path("journal"));
    EXPECT_FALSE(testing::Exists(this->Path("journal")));
    try {
        this->system.Remove(this->Path("journal"));
        ADD_FAILURE() << "removed a missing file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::Missing);
    }
}

// The reused journals' folder is made once and removed only when nothing
// is left in it; a journal in it is locked while its maker has it open,
// so another conversion looking for a record passes over it.
TYPED_TEST(FileSystemContract, AJournalBeingWrittenIsInUseAndItsFolderRemovedOnlyWhenEmpty)
{
    const std::string folder = this->Path(".journals");
    const std::string slot = JoinPath(folder, "slot");
    this->system.CreateFolder(folder);
    try {
        this->system.CreateFolder(folder);
        ADD_FAILURE() << "a folder was made twice";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::AlreadyExists);
    }
    auto journal = this->system.CreateNew(slot);
    try {
        this->system.OpenExisting(slot, Lock::Shared);
        ADD_FAILURE() << "a journal being written was opened";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::InUse);
    }
    EXPECT_THROW(this->system.RemoveFolder(folder), FileError);
    journal.reset();
    EXPECT_NO_THROW(this->system.OpenExisting(slot, Lock::Shared));
    this->system.Remove(slot);
    this->system.RemoveFolder(folder);
    EXPECT_FALSE(testing::Exists(folder));
}

// The path passed in ends in "journal", but the error has to name the folder, since that is what
// could not be synced.
TYPED_TEST(FileSystemContract, SyncingAFolderThatIsNotThereIsAnErrorNamingIt)
{
    try {
        this->system.SyncFolderOf(JoinPath(this->Path("gone"), "journal"));
        FAIL() << "synced a missing folder";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), this->Path("gone"));
        EXPECT_EQ(e.operation(), FileOperation::Flush);
    }
}

TYPED_TEST(FileSystemContract, IdentityIsTheFileWhateverNameReachesIt)
{
    WriteWhole(this->Path("a.mdl"), "x");
    WriteWhole(this->Path("b.mdl"), "x");
    ASSERT_TRUE(TypeParam::HardLink(this->Path("a.mdl"), this->Path("hard.mdl")));
    auto a = this->system.OpenExisting(this->Path("a.mdl"), Lock::Shared);
    const FileIdentity identity = a->Identity();
    if (!TypeParam::kReadersShare) a.reset();
    for (const std::string& name : {this->Path("hard.mdl"), this->dir + "/./a.mdl"}) {
        EXPECT_EQ(this->system.Inspect(name).identity, identity) << name;
        EXPECT_EQ(this->system.OpenExisting(name, Lock::Shared)->Identity(), identity) << name;
    }
    EXPECT_NE(this->system.Inspect(this->Path("b.mdl")).identity, identity);

    struct Case {
        std::string path;
        FolderEntry::Kind kind;
    } kinds[] = {
        {this->Path("a.mdl"), FolderEntry::Kind::File},
        {this->dir, FolderEntry::Kind::Folder},
        {TypeParam::kDevice, FolderEntry::Kind::Other},
    };
    for (const Case& c : kinds) EXPECT_EQ(this->system.Inspect(c.path).kind, c.kind) << c.path;
    try {
        this->system.Inspect(this->Path("missing.mdl"));
        ADD_FAILURE() << "a missing file was inspected";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::Missing);
    }
}

// The program's own folder, once open, is where its names are made, opened
// and removed, whatever its path leads to since: moved away and a link put
// in its place (on Win32 it cannot be moved while held), nothing goes where
// the link leads.
TYPED_TEST(FileSystemContract, AnOwnFolderKeepsItsNamesWhereItWasOpened)
{
    testing::MakeFolder(this->Path("elsewhere"));
    auto folder = this->system.OpenOwnFolder({this->dir, {".journals", "run"}}, nullptr, true);
    EXPECT_EQ(folder->path(), JoinPath(JoinPath(this->dir, ".journals"), "run"));
    auto made = folder->Create("record");
    made->WriteAt(0, "kept", 4);
    const FileIdentity identity = made->Identity();
    made->Close();
    const bool swapped =
        TypeParam::SwapForLink(this->Path(".journals"), this->Path(".moved"), this->Path("elsewhere"));
    if (swapped && TypeParam::kNamesByPath)
        GTEST_SKIP() << "this system let a folder held without delete sharing be moved (wine does)";
    const std::string now = JoinPath(this->Path(swapped ? ".moved" : ".journals"), "run");
    auto opened = folder->Open("record", Lock::Shared);
    char back[4];
    opened->ReadAt(0, back, 4);
    EXPECT_EQ(std::string(back, 4), "kept");
    opened->Close();
    folder->Create("second")->Close();
    folder->MakeFolder(".child");
    folder->Folder(".child")->Create("inner")->Close();
    folder->Sync();
    auto names = [](const std::vector<FolderEntry>& entries) {
        std::vector<std::string> listed;
        for (const FolderEntry& e : entries) listed.push_back(e.name);
        std::sort(listed.begin(), listed.end());
        return listed;
    };
    const std::vector<std::string> expected{".child", "record", "second"};
    EXPECT_EQ(names(this->system.ListFolder(now)), expected);
    EXPECT_EQ(names(this->system.ListFolder(this->Path("elsewhere"))), std::vector<std::string>{});
    EXPECT_EQ(names(folder->List()), expected);
    folder->Remove("record", identity);
    EXPECT_THROW(folder->RemoveFolder(".child"), FileError);  // not empty
    EXPECT_FALSE(testing::Exists(JoinPath(now, "record")));
}

// What someone else could put at a name in a folder that is already held
// (a link or a second name of the user's file, another user's file) is
// refused as untrusted, neither opened nor removed, and the user's file is
// as it was.
TYPED_TEST(FileSystemContract, ANameInAHeldOwnFolderThatTheProgramDidNotMakeIsRefused)
{
    WriteWhole(this->Path("victim.txt"), "the user's own file");
    auto folder = this->system.OpenOwnFolder({this->dir, {".journals"}}, nullptr, true);
    const std::string name = JoinPath(this->Path(".journals"), "j");
    const struct {
        const char* what;
        std::function<bool()> plant;
    } plants[] = {
        {"a second name of the user's file", [&] { return TypeParam::HardLink(this->Path("victim.txt"), name); }},
        {"a link to the user's file", [&] { return TypeParam::SymLink(this->Path("victim.txt"), name); }},
        {"another user's file",
         [&] {
             WriteWhole(name, "planted");
             return TypeParam::GiveToAnotherUser(name);
         }},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        if (testing::Exists(name)) testing::RemoveFile(name);
        if (!plant.plant()) continue;  // this system cannot make it here
        for (Lock lock : {Lock::None, Lock::Exclusive}) {
            try {
                folder->Open("j", lock);
                ADD_FAILURE() << "opened";
            } catch (const FileError& e) {
                EXPECT_EQ(e.problem(), FileProblem::Untrusted) << e.what();
            }
        }
        EXPECT_THROW(folder->Create("j"), FileError);
        EXPECT_THROW(folder->Remove("j", FileIdentity{}), FileError);
        EXPECT_EQ(ReadWhole(this->Path("victim.txt")), "the user's own file");
    }
}

#ifndef BLEVOX_SANITIZE
// References sit across the 2 GiB and 4 GiB marks, where 32-bit offsets
// would wrap. The file is sparse, so the disk holds almost nothing.
TYPED_TEST(FileSystemContract, ConvertsPastTwoAndFourGibibytes)
{
    const std::uint64_t size = (std::uint64_t{4} << 30) + 4096;
    const std::uint64_t marks[] = {(std::uint64_t{1} << 31) - 2, (std::uint64_t{1} << 32) - 1, size - 4};
    const std::string path = this->Path("big.mdl");
    ASSERT_TRUE(TypeParam::MakeSparse(path, size));
    for (std::uint64_t k : marks) ASSERT_TRUE(TypeParam::WriteAt(path, k - 3, "n.7AF"));
    auto file = this->system.OpenExisting(path, Lock::Exclusive);
    EXPECT_EQ(file->Size(), size);
    for (std::uint64_t k : marks) {
        const std::uint64_t stored = file->StoredUntil(k - 3);
        EXPECT_GT(stored, k - 3) << "a written byte counted as a hole";
        EXPECT_LE(stored, size);
    }
    RewriteStats stats;
    EXPECT_TRUE(RewriteTextureRefs(*file, stats));
    EXPECT_EQ(stats.references, 3u);
    EXPECT_EQ(file->Size(), size);
    for (std::uint64_t k : marks) {
        char got[5];
        file->ReadAt(k - 3, got, 5);
        EXPECT_EQ(std::string(got, 5), "7.BMP") << k;
    }
    file->Close();
}
#endif

}  // namespace
}  // namespace blevox
