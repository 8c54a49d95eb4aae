// The tests' entry point: the standard streams are made safe before any
// test opens a file, as in the programs themselves, and the whole process
// is sealed from the user's own state: its state folder, home and
// temporary folder are fresh ones of its own, made before any test runs
// and removed at the end. So records that a killed run left in the real
// user's state folder change no test's result, and no test leaves any
// there. Programs the tests start inherit the same.
#include "standard_streams.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <utility>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
class SealedState {
public:
    SealedState()
    {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return;
        for (unsigned attempt = 0; attempt < 100 && base_.empty(); ++attempt) {
            const std::wstring base = std::wstring(temp, n) + L"blevox-tests-" +
                                      std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
            if (::CreateDirectoryW(base.c_str(), nullptr)) base_ = base;
        }
        if (base_.empty()) return;
        // The temporary folder stays the system's (in the run's own wine
        // prefix): the window tests draw the folder list down to their
        // scratch folders, and two folders more would change what they see.
        for (const wchar_t* folder : {L"\\state", L"\\home"}) ::CreateDirectoryW((base_ + folder).c_str(), nullptr);
        for (const auto& [name, folder] : {std::pair{L"LOCALAPPDATA", L"\\state"}, std::pair{L"XDG_STATE_HOME", L"\\state"},
                                           std::pair{L"USERPROFILE", L"\\home"}, std::pair{L"HOME", L"\\home"}}) {
            const std::wstring value = base_ + folder;
            ::SetEnvironmentVariableW(name, value.c_str());
            _wputenv_s(name, value.c_str());
        }
    }
    ~SealedState()
    {
        if (base_.empty()) return;
        // Double-nul-terminated, as the shell's call takes it.
        std::wstring from = base_ + L'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        ::SHFileOperationW(&op);
    }
    bool sealed() const { return !base_.empty(); }

private:
    std::wstring base_;
};
#else
class SealedState {
public:
    SealedState() : owner_(::getpid())
    {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && temp[0] == '/' ? temp : "/tmp") + "/blevox-tests-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        base_ = pattern;
        // The tests' unprivileged helper processes must reach into it, and
        // make files in its temporary folder as in /tmp.
        ::chmod(base_.c_str(), 0755);
        if (::mkdir((base_ + "/state").c_str(), 0700) != 0 || ::mkdir((base_ + "/home").c_str(), 0700) != 0 ||
            ::mkdir((base_ + "/tmp").c_str(), 0700) != 0 || ::chmod((base_ + "/tmp").c_str(), 01777) != 0) {
            Remove();
            return;
        }
        ::setenv("XDG_STATE_HOME", (base_ + "/state").c_str(), 1);
        ::setenv("HOME", (base_ + "/home").c_str(), 1);
        ::setenv("TMPDIR", (base_ + "/tmp").c_str(), 1);
        ::setenv("TEST_TMPDIR", (base_ + "/tmp").c_str(), 1);  // where GoogleTest's TempDir() looks
    }
    // Only the process that made it: a forked child that ends through
    // exit() must not take it from under its parent.
    ~SealedState()
    {
        if (::getpid() == owner_) Remove();
    }
    bool sealed() const { return !base_.empty(); }

private:
    void Remove()
    {
        if (base_.empty()) return;
        // Helpers as other users may have left files of theirs; as root
        // (the tests in CI) all goes, else what this user may remove.
        (void)!std::system(("rm -rf '" + base_ + "' 2>/dev/null").c_str());
        base_.clear();
    }

    pid_t owner_;
    std::string base_;
};
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    // A test that ran against the user's own state could pass or fail by
    // what an earlier run left there: no sealed state, no tests.
    SealedState state;
    if (!state.sealed()) {
        std::fprintf(stderr, "Could not make a private state folder, home and temporary folder for the tests\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
