// The POSIX file layer against the real system, where it differs from the
// contract every file layer keeps (file_system_test.cpp): what it refuses
// to open and why, and permissions that hold even for root.
#include "posix_file.hpp"
#include "file_test_support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

class PosixFileTest : public testing::ScratchDir {
protected:
    // Runs the open in a child process that has dropped root, so the
    // permission check is real even when the suite runs as root.
    std::string OpenFailureAsUnprivileged(const std::string& path)
    {
        int pipefd[2];
        if (::pipe(pipefd) != 0) return "pipe failed";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            std::string result = "opened";
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) result = "cannot drop root";
            else {
                try {
                    PosixFileSystem().OpenExisting(path, Access::ReadWrite);
                } catch (const FileError& e) {
                    result = e.reason();
                }
            }
            (void)!::write(pipefd[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::string result;
        char chunk[256];
        for (ssize_t n; (n = ::read(pipefd[0], chunk, sizeof chunk)) > 0;) result.append(chunk, n);
        ::close(pipefd[0]);
        ::waitpid(pid, nullptr, 0);
        return result;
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
            PosixFileSystem().OpenExisting(c.path, Access::ReadWrite);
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

}  // namespace
}  // namespace blevox
