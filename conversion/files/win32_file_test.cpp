// The Win32 file layer against the real system (wine, here), where it
// differs from the contract every file layer keeps (file_system_test.cpp):
// devices and pipes, names that are not UTF-8, the read-only attribute,
// other programs' sharing modes, names past MAX_PATH, hidden attributes.
#include "win32_file.hpp"
#include "texture_refs.hpp"
#include "file_test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <iterator>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::Wide;
using testing::WriteWhole;

// The "other program" of the sharing tests is this test program started
// again with BLEVOX_TEST_HOLD set to "ACCESS SHARE PATH" (hex numbers).
// It opens the file that way, says "held" (or why not) on its output, and
// keeps the file open until its input closes; then it ends before any
// test runs.
const bool kStartedAsHolder = [] {
    wchar_t request[4096];
    DWORD n = ::GetEnvironmentVariableW(L"BLEVOX_TEST_HOLD", request, 4096);
    if (n == 0 || n >= 4096) return false;
    wchar_t* rest = nullptr;
    const DWORD access = std::wcstoul(request, &rest, 16);
    const DWORD share = std::wcstoul(rest, &rest, 16);
    HANDLE file = ::CreateFileW(rest + 1, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string answer = file != INVALID_HANDLE_VALUE ? "held\n" : SystemMessage(::GetLastError()) + "\n";
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()), &put, nullptr);
    char byte;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    ::ExitProcess(0);
    return true;
}();

// Another process holding a file open, for as long as this object lives.
class OtherProgram {
public:
    OtherProgram(const std::string& path, DWORD access, DWORD share)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!::CreatePipe(&childIn, &input_, &inherit, 0) || !::CreatePipe(&output_, &childOut, &inherit, 0)) return;
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

        wchar_t request[64];
        std::swprintf(request, 64, L"%lx %lx ", access, share);
        ::SetEnvironmentVariableW(L"BLEVOX_TEST_HOLD", (request + Wide(path)).c_str());
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        if (::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process_)) {
            ::CloseHandle(process_.hThread);
            process_.hThread = nullptr;
        }
        ::SetEnvironmentVariableW(L"BLEVOX_TEST_HOLD", nullptr);
        ::CloseHandle(childIn);
        ::CloseHandle(childOut);
        char c;
        DWORD got = 0;
        while (::ReadFile(output_, &c, 1, &got, nullptr) && got == 1 && c != '\n') answer += c;
    }
    ~OtherProgram()
    {
        if (input_) ::CloseHandle(input_);
        if (process_.hProcess) {
            ::WaitForSingleObject(process_.hProcess, 10000);
            ::CloseHandle(process_.hProcess);
        }
        if (output_) ::CloseHandle(output_);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    std::string answer;  // "held" once it has the file open

private:
    HANDLE input_ = nullptr, output_ = nullptr;
    PROCESS_INFORMATION process_{};
};

class Win32FileTest : public testing::ScratchDir {
protected:
    Win32FileSystem system;
};

// Converts what the rule converts, and leaves the length as it was.
void ExpectConverts(Win32FileSystem& system, const std::string& path)
{
    WriteWhole(path, "tex filename.0AF end");
    auto file = system.OpenExisting(path, Lock::Exclusive);
    EXPECT_TRUE(RewriteTextureRefs(*file));
    file->Close();
    EXPECT_EQ(ReadWhole(path), "tex filenam0.BMP end") << path;
}

TEST_F(Win32FileTest, RefusesWhatIsNotADiskFileWithoutOpeningIt)
{
    testing::MakeFolder(Path("folder.mdl"));
    // A pipe whose server would see any client connect.
    const std::string pipeName = "\\\\.\\pipe\\blevox-test-" + std::to_string(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(Wide(pipeName).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 64,
                                     64, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << SystemMessage(::GetLastError());

    struct Case {
        std::string path, reason;
        FileProblem problem;
    } cases[] = {
        {Path("missing.mdl"), testing::MissingFileReason(), FileProblem::Missing},
        {Path("gone\\missing.mdl"), testing::MissingFolderReason(), FileProblem::Missing},
        {"", testing::MissingFileReason(), FileProblem::Missing},
        {Path("folder.mdl"), "Not a file (it is a folder)", FileProblem::Other},
        {"NUL", "Not a disk file (it is a device)", FileProblem::Other},
        {"CON", "Not a disk file (it is a device)", FileProblem::Other},  // and must not wait for typing
        {"\\\\.\\NUL", "Not a disk file (it is a device)", FileProblem::Other},
        {"\\\\.\\C:", "Not a disk file (it is a device)", FileProblem::Other},  // the whole volume
        {pipeName, "Not a disk file (it is a device)", FileProblem::Other},
    };
    for (Lock lock : {Lock::Exclusive, Lock::Shared}) {
        for (const Case& c : cases) {
            try {
                system.OpenExisting(c.path, lock);
                ADD_FAILURE() << c.path << " was opened";
            } catch (const FileError& e) {
                EXPECT_EQ(e.reason(), c.reason) << c.path;
                EXPECT_EQ(e.problem(), c.problem) << c.path;
                EXPECT_EQ(e.path(), c.path);
                EXPECT_EQ(e.operation(), FileOperation::Open);
                EXPECT_NE(std::string(e.what()).find(c.path + ": could not open the file: " + c.reason),
                          std::string::npos);
            }
        }
    }
    // The system's words come without the full stop and line break that
    // end them, as the message adds its own.
    for (char end : {'.', '\n', '\r'}) EXPECT_NE(testing::MissingFileReason().back(), end);
    // No client ever connected to the pipe, and nothing was created.
    EXPECT_FALSE(::ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
    ::CloseHandle(pipe);
    EXPECT_FALSE(testing::Exists(Path("missing.mdl")));
    EXPECT_FALSE(testing::Exists(Path("gone")));
}

TEST_F(Win32FileTest, ANameThatIsNotUtf8IsRefusedAndNothingIsCreated)
{
    const std::string bad = Path("bad\xff\xfe.mdl");
    for (auto attempt : {+[](Win32FileSystem& s, const std::string& p) { s.OpenExisting(p, Lock::Exclusive); },
                         +[](Win32FileSystem& s, const std::string& p) { s.CreateNew(p); }}) {
        try {
            attempt(system, bad);
            ADD_FAILURE() << "a name that is not UTF-8 was used";
        } catch (const FileError& e) {
            EXPECT_EQ(e.reason(), "The name is not valid UTF-8");
        }
    }
    // A NUL inside the name would otherwise open "a.mdl".
    WriteWhole(Path("a.mdl"), "x");
    EXPECT_THROW(system.OpenExisting(Path("a.mdl") + std::string(1, '\0') + "b", Lock::Exclusive), FileError);
    EXPECT_EQ(system.ListFolder(dir).size(), 1u);
}

TEST_F(Win32FileTest, TheReadOnlyAttributeRefusesWritingButNotReading)
{
    WriteWhole(Path("locked.mdl"), "name.0AF");
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path("locked.mdl")).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        system.OpenExisting(Path("locked.mdl"), Lock::Exclusive);
        ADD_FAILURE() << "a read-only file was opened for writing";
    } catch (const FileError& e) {
        EXPECT_EQ(e.reason(), SystemMessage(ERROR_ACCESS_DENIED));
        EXPECT_EQ(e.path(), Path("locked.mdl"));
    }
    auto file = system.OpenExisting(Path("locked.mdl"), Lock::Shared);
    char got[8];
    file->ReadAt(0, got, 8);
    file->Flush();  // nothing to write, and no write access to do it with
    file->Close();
    EXPECT_EQ(std::string(got, 8), "name.0AF");
    EXPECT_EQ(ReadWhole(Path("locked.mdl")), "name.0AF");
}

// A real second process, as a viewer, an editor or a second conversion
// would be: whoever already writes, or lets nobody else write, keeps the
// conversion out; a reader that lets others write does not.
TEST_F(Win32FileTest, AFileAnotherProgramHoldsIsReportedInUseAndLeftAlone)
{
    const std::string original = "tex filename.0AF end";
    struct Case {
        const char* holder;
        DWORD access, share;
        bool converts;
    } cases[] = {
        {"a reader that lets others only read", GENERIC_READ, FILE_SHARE_READ, false},
        {"a reader that lets nobody in", GENERIC_READ, 0, false},
        {"a writer that shares everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         false},
        {"a reader that lets others write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        WriteWhole(Path("held.mdl"), original);
        {
            OtherProgram other(Path("held.mdl"), c.access, c.share);
            ASSERT_EQ(other.answer, "held");
            try {
                auto file = system.OpenExisting(Path("held.mdl"), Lock::Exclusive);
                EXPECT_TRUE(c.converts) << "opened while held";
                EXPECT_TRUE(RewriteTextureRefs(*file));
                file->Close();
            } catch (const FileError& e) {
                EXPECT_FALSE(c.converts) << e.what();
                EXPECT_EQ(e.problem(), FileProblem::InUse);
                EXPECT_EQ(e.reason(), SystemMessage(ERROR_SHARING_VIOLATION));
                EXPECT_EQ(e.path(), Path("held.mdl"));
            }
            // Looking at it is still possible while it is held.
            EXPECT_EQ(system.Inspect(Path("held.mdl")).kind, FolderEntry::Kind::File);
        }
        EXPECT_EQ(ReadWhole(Path("held.mdl")), c.converts ? "tex filenam0.BMP end" : original);
    }
}

TEST_F(Win32FileTest, WhileConvertingNoOtherProgramCanWriteOrRename)
{
    WriteWhole(Path("m.mdl"), "tex filename.0AF end");
    auto file = system.OpenExisting(Path("m.mdl"), Lock::Exclusive);
    try {
        system.OpenExisting(Path("m.mdl"), Lock::Exclusive);
        ADD_FAILURE() << "opened twice for writing";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::InUse);
    }
    OtherProgram writer(Path("m.mdl"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(writer.answer, SystemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::MoveFileW(Wide(Path("m.mdl")).c_str(), Wide(Path("moved.mdl")).c_str()));
    OtherProgram reader(Path("m.mdl"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(reader.answer, "held");
    EXPECT_TRUE(RewriteTextureRefs(*file));
    file->Close();
    EXPECT_EQ(ReadWhole(Path("m.mdl")), "tex filenam0.BMP end");
}

TEST_F(Win32FileTest, PathsLongerThanMaxPathWork)
{
    std::string folder = dir;
    std::wstring verbatim = Wide(dir);  // "\\?\" and all, so each folder can be made
    while (folder.size() < 300) {
        folder += "\\a-folder-name-of-forty-characters-long-";
        verbatim += L"\\a-folder-name-of-forty-characters-long-";
        ASSERT_TRUE(::CreateDirectoryW(verbatim.c_str(), nullptr)) << SystemMessage(::GetLastError());
    }
    const std::string path = folder + "\\model.mdl";
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
    ExpectConverts(system, path);
    EXPECT_EQ(system.Inspect(path).kind, FolderEntry::Kind::File);
    EXPECT_EQ(system.ListFolder(folder).size(), 1u);
    auto journal = system.CreateNew(folder + "\\.journal");
    journal->Close();
    system.SyncFolderOf(folder + "\\.journal");
    system.Remove(folder + "\\.journal");
    EXPECT_EQ(system.ListFolder(folder).size(), 1u);
    // The "\\?\" form takes names as they stand, so "/", "." and ".." must
    // be resolved first.
    std::string roundabout = folder + "/../" + folder.substr(folder.find_last_of('\\') + 1) + "/./model.mdl";
    EXPECT_EQ(system.Inspect(roundabout).identity, system.Inspect(path).identity);
}

TEST_F(Win32FileTest, NamesOutsideAsciiAreUtf8HereAndUtf16ToTheSystem)
{
    const std::wstring wideName = L"mod\u00e8le \u65e5\u672c \U0001F600.mdl";
    const std::string name = u8"mod\u00e8le \u65e5\u672c \U0001F600.mdl";
    {
        HANDLE file = ::CreateFileW((Wide(dir) + L"\\" + wideName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                    nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ::WriteFile(file, "tex filename.0AF end", 20, &put, nullptr);
        ::CloseHandle(file);
    }
    auto entries = system.ListFolder(dir);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    auto file = system.OpenExisting(Path(name), Lock::Exclusive);
    EXPECT_TRUE(RewriteTextureRefs(*file));
    file->Close();
    EXPECT_EQ(ReadWhole(Path(name)), "tex filenam0.BMP end");
}

// What the program makes for itself is hidden from the lists by its
// attribute, as a leading dot hides it on POSIX.
TEST_F(Win32FileTest, CreatedFilesAndFoldersAreHidden)
{
    auto created = system.CreateNew(Path("journal"));
    created->Close();
    EXPECT_TRUE(::GetFileAttributesW(Wide(Path("journal")).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const std::string folder = Path(".journals");
    system.CreateFolder(folder);
    EXPECT_TRUE(::GetFileAttributesW(Wide(folder).c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32FileTest, ListFolderTellsKindsAndHiddenEntries)
{
    using Kind = FolderEntry::Kind;
    // (A leading dot is no part of it on Windows, but wine marks such names
    // hidden to match Linux, so they are left out here.)
    for (const char* name : {"plain.mdl", "hidden.mdl", "system.mdl"}) WriteWhole(Path(name), "x");
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path("hidden.mdl")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path("system.mdl")).c_str(), FILE_ATTRIBUTE_SYSTEM));
    testing::MakeFolder(Path("sub"));
    auto entries = system.ListFolder(dir + "\\");
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    struct Expected {
        std::string name;
        Kind kind;
        bool hidden;
    } expected[] = {
        {"hidden.mdl", Kind::File, true},
        {"plain.mdl", Kind::File, false},
        {"sub", Kind::Folder, false},
        {"system.mdl", Kind::File, true},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].kind, expected[i].kind) << expected[i].name;
        EXPECT_EQ(entries[i].target, expected[i].kind) << expected[i].name;
        EXPECT_EQ(entries[i].hidden, expected[i].hidden) << expected[i].name;
    }
    EXPECT_TRUE(system.ListFolder(Path("sub")).empty());
    try {
        system.ListFolder(Path("missing"));
        ADD_FAILURE() << "listed a missing folder";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), Path("missing"));
        EXPECT_EQ(e.reason(), testing::MissingFolderReason());
        EXPECT_EQ(e.operation(), FileOperation::List);
    }
}

// Symbolic links need a right (or developer mode) that a test cannot count
// on, and wine 8 reports success without making one.
TEST_F(Win32FileTest, ListFolderReportsLinksWithWhatTheyLeadTo)
{
    using Kind = FolderEntry::Kind;
    WriteWhole(Path("target.mdl"), "x");
    testing::MakeFolder(Path("sub"));
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ::CreateSymbolicLinkW(Wide(Path("file-link.mdl")).c_str(), Wide(Path("target.mdl")).c_str(), flags);
    ::CreateSymbolicLinkW(Wide(Path("folder-link")).c_str(), Wide(Path("sub")).c_str(),
                          flags | SYMBOLIC_LINK_FLAG_DIRECTORY);
    ::CreateSymbolicLinkW(Wide(Path("dangling.mdl")).c_str(), Wide(Path("gone.mdl")).c_str(), flags);
    if (!testing::Exists(Path("file-link.mdl")) || !testing::Exists(Path("folder-link")))
        GTEST_SKIP() << "this system cannot make symbolic links here";
    for (const FolderEntry& e : system.ListFolder(dir)) {
        if (e.name == "file-link.mdl") EXPECT_EQ(e.target, Kind::File);
        else if (e.name == "folder-link") EXPECT_EQ(e.target, Kind::Folder);
        else if (e.name == "dangling.mdl") EXPECT_EQ(e.target, Kind::Other);
        else continue;
        EXPECT_EQ(e.kind, Kind::Link) << e.name;
    }
    EXPECT_EQ(system.Inspect(Path("file-link.mdl")).identity, system.Inspect(Path("target.mdl")).identity);
}

// Names reach a file as Windows resolves them: in any case, and relative
// to the current folder before the "\\?\" prefix goes on.
TEST_F(Win32FileTest, IdentityIsTheFileWhateverNameReachesIt)
{
    WriteWhole(Path("a.mdl"), "x");
    ASSERT_TRUE(::CreateHardLinkW(Wide(Path("hard.mdl")).c_str(), Wide(Path("a.mdl")).c_str(), nullptr));
    auto a = system.OpenExisting(Path("a.mdl"), Lock::Shared);
    const FileIdentity identity = a->Identity();
    EXPECT_EQ(system.Inspect(Path("A.MDL")).identity, identity);
    EXPECT_EQ(system.OpenExisting(Path("A.MDL"), Lock::Shared)->Identity(), identity);
    wchar_t saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(Wide(dir).substr(4).c_str()));  // without "\\?\"
    EXPECT_EQ(system.Inspect("a.mdl").identity, identity);
    EXPECT_EQ(system.Inspect("..\\" + dir.substr(dir.find_last_of('\\') + 1) + "\\hard.mdl").identity, identity);
    ::SetCurrentDirectoryW(saved);
}

// The core still reports C library failures; their words must come out
// here as they do on POSIX.
TEST(FileErrorOnWindows, ErrnoValuesStillCarryTheirMeaning)
{
    FileError missing = FileError::FromErrno("a.mdl", FileOperation::Open, ENOENT);
    EXPECT_EQ(missing.reason(), "No such file or directory");
    EXPECT_EQ(missing.problem(), FileProblem::Missing);
    EXPECT_EQ(FileError::FromErrno("a.mdl", FileOperation::Open, EEXIST).problem(), FileProblem::AlreadyExists);
    EXPECT_EQ(FileError::FromErrno("a.mdl", FileOperation::Write, EIO).reason(), "Input/output error");
}

// A copy is made hidden, and named only where the name is free: a taken
// name is left as it was, and so is the copy, for its maker to remove.
// Once named, it is visible.
TEST_F(Win32FileTest, ACopyIsNamedOnlyWhereTheNameIsFreeAndThenVisible)
{
    WriteWhole(Path("model.mdl"), "tex filename.0AF end");
    WriteWhole(Path("taken"), "older");
    auto original = system.OpenExisting(Path("model.mdl"), Lock::Exclusive);
    FileIdentity made;
    {
        auto copy = system.CreateCopyOf(Path("copy"), *original);
        made = copy->Identity();
        copy->WriteAt(0, "new", 3);
        copy->Extend(10);
        EXPECT_EQ(copy->Size(), 10u);
        copy->Flush();
        copy->Close();
    }
    EXPECT_TRUE(::GetFileAttributesW(Wide(Path("copy")).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    try {
        system.CreateCopyOf(Path("copy"), *original);
        ADD_FAILURE() << "an existing file was created again";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::AlreadyExists);
    }
    try {
        system.NameCopy(Path("copy"), Path("taken"), *original, made);
        ADD_FAILURE() << "a file was replaced";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::AlreadyExists) << e.what();
    }
    EXPECT_EQ(ReadWhole(Path("taken")), "older");
    EXPECT_EQ(ReadWhole(Path("copy")), std::string("new") + std::string(7, '\0'));

    system.NameCopy(Path("copy"), Path("free"), *original, made);
    EXPECT_FALSE(testing::Exists(Path("copy")));
    EXPECT_EQ(ReadWhole(Path("free")), std::string("new") + std::string(7, '\0'));
    EXPECT_FALSE(::GetFileAttributesW(Wide(Path("free")).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    original->Close();
}

}  // namespace
}  // namespace blevox
