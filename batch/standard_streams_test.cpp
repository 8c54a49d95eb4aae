// The real blevox-convert started with standard streams closed, as a cron
// job or a launcher may start it: the descriptors it opens for models and
// journals must never be the ones its lines are written to.
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "program_run.hpp"

#include <sys/stat.h>
#endif

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

constexpr int kFiles = 300;

#ifndef _WIN32
using testing::ProgramRun;

class ClosedStreamsTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "d/f" + std::to_string(1000 + i) + ".mdl";
            // Chained, so a file converted twice shows it too.
            const std::string bytes = "head" + std::to_string(i) + "Z.qAe.FAF tail.0AF" + std::string(i % 7, 'x');
            WriteWhole(Path(name), bytes);
            original[name] = bytes;
        }
        // The one failing file: named on the command line, but not a regular file.
        ASSERT_EQ(::mkfifo(Path("pipe.mdl").c_str(), 0644), 0);
    }

    std::map<std::string, std::string> original;
};

struct Closing {
    const char* name;
    bool in, out, err;
};

TEST_F(ClosedStreamsTest, NoLineReachesAModelAndEveryFileIsConvertedOnce)
{
    for (const Closing c : {Closing{"stdin", true, false, false}, Closing{"stdout", false, true, false},
                            Closing{"stderr", false, false, true}, Closing{"all three", true, true, true}}) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : original) WriteWhole(Path(name), bytes);
        ProgramRun run;
        run.args = {"d", "pipe.mdl"};
        run.cwd = dir;
        run.closed[0] = c.in;
        run.closed[1] = c.out;
        run.closed[2] = c.err;
        const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, run);
        ASSERT_FALSE(result.hung);
        EXPECT_EQ(result.status, 1) << "the pipe fails";
        if (!c.out) {
            EXPECT_NE(result.out.find(std::to_string(kFiles) + " files converted"), std::string::npos) << result.out;
        }
        if (!c.err) {
            EXPECT_NE(result.err.find("pipe.mdl: "), std::string::npos) << result.err;
        }
        int wrong = 0;
        for (const auto& [name, bytes] : original) {
            const std::string now = ReadWhole(Path(name));
            if (now != testing::Rewrite(bytes)) ++wrong;
            EXPECT_EQ(now.find("rewritten"), std::string::npos) << name << " holds a report line: " << now;
            EXPECT_EQ(now.find("pipe.mdl"), std::string::npos) << name << " holds a report line: " << now;
        }
        EXPECT_EQ(wrong, 0) << "files not converted exactly once";
    }
}

#else
// Windows hands a program started without standard handles none (or
// invalid ones): its lines must go nowhere, without a crash, and every
// file is converted. The program is started through the system's own
// call, since a shell under wine cannot start one so.
TEST(ClosedStandardHandles, NoLineReachesAModelAndEveryFileIsConvertedOnce)
{
    testing::ScratchDir::SetUpTestSuite();
    struct Folder : testing::ScratchDir {
        void TestBody() override {}
        using ScratchDir::Path;
        using ScratchDir::SetUp;
        using ScratchDir::TearDown;
    } folder;
    folder.SetUp();
    testing::MakeFolder(folder.Path("d"));
    std::map<std::string, std::string> original;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = folder.Path("d\\f" + std::to_string(1000 + i) + ".mdl");
        original[name] = "head" + std::to_string(i) + "Z.qAe.FAF tail.0AF";
        WriteWhole(name, original[name]);
    }
    // The program as the system names it: wine reaches the build tree through drive Z:.
    std::string program = BLEVOX_CONVERT;
    if (!program.empty() && program[0] == '/') program = "Z:" + program;
    std::replace(program.begin(), program.end(), '/', '\\');
    for (HANDLE given : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        for (const auto& [name, bytes] : original) WriteWhole(name, bytes);
        std::wstring line = L"\"" + testing::Wide(program) + L"\" \"" + testing::Wide(folder.Path("d")) + L"\"";
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = start.hStdOutput = start.hStdError = given;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                     &start, &process))
            << ::GetLastError();
        ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        EXPECT_LE(status, 1u) << "the program ended by a crash";
        int wrong = 0;
        for (const auto& [name, bytes] : original) {
            const std::string now = ReadWhole(name);
            if (now != testing::Rewrite(bytes)) ++wrong;
            EXPECT_EQ(now.find("rewritten"), std::string::npos) << name << " holds a report line: " << now;
        }
        EXPECT_EQ(wrong, 0) << "files not converted exactly once";
    }
    folder.TearDown();
}
#endif

}  // namespace
}  // namespace blevox
