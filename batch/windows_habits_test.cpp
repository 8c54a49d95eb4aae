// blevox-convert.exe as Windows users start it, through the system's own
// call (a shell under wine cannot be trusted to leave "*" alone): its own
// wildcards, "/?", its version resource and manifest, and Ctrl+Break.
#include "test_support.hpp"
#include "utf16.hpp"
#include "version.hpp"

#include <windows.h>

#include <algorithm>
#include <set>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::Rewrite;
using testing::WriteWhole;

// The program as the system names it: wine reaches the build tree through drive Z:.
std::wstring Program()
{
    std::string program = BLEVOX_CONVERT;
    if (!program.empty() && program[0] == '/') program = "Z:" + program;
    std::replace(program.begin(), program.end(), '/', '\\');
    return Widen(program);
}

struct Ran {
    DWORD status = 0xFFFFFFFF;
    std::string out;  // standard output and error together
};

// Runs the program in `cwd` with `args` quoted as given; its output on a
// pipe. `flags` go to CreateProcessW; `whileRunning` is called once the
// first line is out.
template <typename During>
Ran Start(const std::string& cwd, const std::vector<std::string>& args, DWORD flags, During whileRunning)
{
    Ran ran;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return ran;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = L"\"" + Program() + L"\"";
    for (const std::string& a : args) line += L" \"" + Widen(a) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nullptr;
    start.hStdOutput = start.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const std::wstring folder = Widen(cwd);  // as given: wine starts nothing in a "\\?\" folder
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, folder.c_str(),
                                          &start, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        ADD_FAILURE() << "could not start the program: " << ::GetLastError();
        return ran;
    }
    bool told = false;
    char chunk[4096];
    DWORD n;
    while (::ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        ran.out.append(chunk, n);
        if (!told && ran.out.find('\n') != std::string::npos) {
            told = true;
            whileRunning(process.dwProcessId);
        }
    }
    ::CloseHandle(readEnd);
    // Standard output is in text mode, as a console program's is.
    for (std::size_t at; (at = ran.out.find("\r\n")) != std::string::npos;) ran.out.erase(at, 1);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &ran.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return ran;
}

Ran Convert(const std::string& cwd, const std::vector<std::string>& args)
{
    return Start(cwd, args, CREATE_NO_WINDOW, [](DWORD) {});
}

struct WildcardCase {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> converted;  // the files rewritten
    std::string out;                  // every line, in order
    DWORD status;
};

class WindowsHabitsTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        testing::MakeFolder(Path("sub"));
        for (const char* name : {"A.MDL", "b.mdl", "ab.mdlx", "notes.txt", "sub\\c.Mdl", "hidden.mdl"})
            WriteWhole(Path(name), "t.0AF");
        ::SetFileAttributesW(testing::Wide(Path("hidden.mdl")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
};

// The program's own wildcards: in the last part only, without regard to
// case, hidden files left out; a pattern that matches nothing fails alone,
// on a line that names the program as it does on Linux, without ".exe".
TEST_F(WindowsHabitsTest, WildcardsAreExpandedByTheProgram)
{
    const std::vector<WildcardCase> cases = {
        {"star", {"*.mdl"}, {"A.MDL", "b.mdl"},
         "A.MDL: 1 reference rewritten\nb.mdl: 1 reference rewritten\n2 files converted, 0 unchanged, 0 failed\n", 0},
        {"question mark, other case", {"?.MdL"}, {"A.MDL", "b.mdl"},
         "A.MDL: 1 reference rewritten\nb.mdl: 1 reference rewritten\n2 files converted, 0 unchanged, 0 failed\n", 0},
        {"a star that takes any name, and a folder matched", {"*b*"}, {"ab.mdlx", "b.mdl", "sub\\c.Mdl"},
         "ab.mdlx: 1 reference rewritten\nb.mdl: 1 reference rewritten\nsub\\c.Mdl: 1 reference rewritten\n"
         "3 files converted, 0 unchanged, 0 failed\n",
         0},
        {"in a folder", {"sub\\*.MDL"}, {"sub\\c.Mdl"},
         "sub\\c.Mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n", 0},
        {"no match fails alone", {"z*.mdl", "b.mdl"}, {"b.mdl"},
         "b.mdl: 1 reference rewritten\n"
         "blevox-convert: z*.mdl: Could not open the file: no file matches z*.mdl. The file was not changed.\n"
         "1 file converted, 0 unchanged, 1 failed\n",
         1},
        {"hidden files are left out", {"h*"}, {},
         "blevox-convert: h*: Could not open the file: no file matches h*. The file was not changed.\n"
         "0 files converted, 0 unchanged, 1 failed\n",
         1},
    };
    const std::vector<std::string> all = {"A.MDL", "b.mdl", "ab.mdlx", "notes.txt", "sub\\c.Mdl", "hidden.mdl"};
    for (const WildcardCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : all) WriteWhole(Path(name), "t.0AF");
        const Ran ran = Convert(dir, c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        for (const std::string& name : all)
            EXPECT_EQ(ReadWhole(Path(name)), c.converted.count(name) ? Rewrite("t.0AF") : "t.0AF") << name;
    }
}

TEST_F(WindowsHabitsTest, SlashQuestionMarkIsHelp)
{
    const Ran ran = Convert(dir, {"/?"});
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(ran.out.rfind("Usage: blevox-convert ", 0), 0u) << ran.out;
    EXPECT_NE(ran.out.find("--dry-run"), std::string::npos);
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"";
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// The same version and icon as blevox.exe, and a console manifest that
// asks for long paths and the UTF-8 code page.
TEST(ConvertProgramResources, VersionIconAndManifest)
{
    const std::wstring program = Program();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"blevox-convert.exe");
    EXPECT_EQ(VersionString(info, L"ProductName"), L"BLEVOX");
    EXPECT_EQ(VersionString(info, L"ProductVersion"), Widen(kVersion));
    EXPECT_EQ(VersionString(info, L"FileVersion"), Widen(kVersion));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = kVersion;
    EXPECT_EQ(std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
                  "." + std::to_string(HIWORD(fixed->dwProductVersionLS)),
              version);

    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    EXPECT_NE(::FindResourceW(module, L"BLEVOX", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_NE(manifest, nullptr);
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
    const std::string text(bytes, ::SizeofResource(module, manifest));
    EXPECT_NE(text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
              std::string::npos);
    EXPECT_NE(text.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"),
              std::string::npos);
    ::FreeLibrary(module);
}

// A list of names read as bytes, NULs and all, from a file whose own name
// is beyond the code page; an empty name fails alone, by its place.
TEST_F(WindowsHabitsTest, NamesFromAList)
{
    const std::string list = "liste-\xC3\xA9";
    WriteWhole(Path(list), std::string("b.mdl\0\0sub", 11));
    const Ran ran = Convert(dir, {"--files0-from=" + list});
    EXPECT_EQ(ran.status, 1u);
    EXPECT_EQ(ran.out, "b.mdl: 1 reference rewritten\n"
                       "blevox-convert: " + list + ":2: Could not open the file: invalid zero-length file name. The file "
                       "was not changed.\n"
                       "sub\\c.Mdl: 1 reference rewritten\n"
                       "2 files converted, 0 unchanged, 1 failed\n");
    EXPECT_EQ(ReadWhole(Path("A.MDL")), "t.0AF");
    EXPECT_EQ(ReadWhole(Path("sub\\c.Mdl")), Rewrite("t.0AF"));
}

// Ctrl+Break as the console sends it, to the program's own process group
// (Ctrl+C cannot be sent to a group other than the whole console's): the
// run stops after the files being converted and says so. Wine may not
// deliver console events; the handler itself is tested in
// stop_request_test.cpp either way.
TEST_F(WindowsHabitsTest, CtrlBreakStopsTheRun)
{
    testing::MakeFolder(Path("many"));
    for (int i = 0; i < 500; ++i) WriteWhole(Path("many\\f" + std::to_string(10000 + i) + ".mdl"), "Z.qAe.FAF");
    if (!::GetConsoleWindow()) ::AllocConsole();
    bool sent = false;
    const Ran ran = Start(dir, {"many"}, CREATE_NEW_PROCESS_GROUP, [&](DWORD process) {
        sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process) != 0;
    });
    if (!sent || ran.status == 0) GTEST_SKIP() << "this system did not deliver the console event (sent: " << sent << ")";
    EXPECT_EQ(ran.status, 130u);
    EXPECT_NE(ran.out.find(" not started (stopped by Ctrl+Break)\n"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace blevox
