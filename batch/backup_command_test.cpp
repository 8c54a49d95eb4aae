// The real blevox-convert with -b on real files: a sparse file's backup
// keeps its holes, a run killed with SIGKILL after making its backup is
// finished once by the next, a copy a killed run left half made is
// replaced, and another name of the file itself is no backup.
#include "backup.hpp"
#include "program_run.hpp"
#include "rewrite_model.hpp"
#include "test_support.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace blevox {
namespace {

using testing::Exists;
using testing::ReadBig;
using testing::ReadWhole;
using testing::WriteWhole;

testing::ProgramResult Convert(const std::vector<std::string>& args, const std::string& cwd)
{
    testing::ProgramRun run;
    run.args = args;
    run.cwd = cwd;
    return testing::RunProgram(BLEVOX_CONVERT, run);
}

std::string Chained(std::size_t size)
{
    std::string bytes;
    while (bytes.size() + 9 <= size) bytes += "Z.qAe.FAF";
    bytes.resize(size, '-');
    return bytes;
}

class BackupCommand : public testing::ScratchDir {};

#ifndef BLEVOX_SANITIZE
// Stored data at the start, in the middle and near the end, holes between
// and after: the backup has the same bytes in about the same blocks.
TEST_F(BackupCommand, ASparseFilesBackupKeepsItsHoles)
{
    const std::string path = Path("sparse.mdl");
    constexpr off_t kSize = 16 << 20;
    const off_t pages[] = {0, 3 << 20, 9 << 20, (12 << 20) + 4096};
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        for (off_t page : pages) ASSERT_EQ(::pwrite(fd, "..wall.0AF..", 12, page + 100), 12);
        ::fsync(fd);
        ::close(fd);
    }
    const std::string original = ReadWhole(path);
    struct stat before {}, backup {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    if (before.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system does not keep holes";

    const testing::ProgramResult ran = Convert({"-b", "sparse.mdl"}, dir);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "sparse.mdl: 4 references rewritten\n1 file converted, 0 unchanged, 0 failed\n");
    ASSERT_EQ(::stat((path + "~").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_size, kSize);
    EXPECT_TRUE(ReadWhole(path + "~") == original) << "the backup's bytes differ";
    EXPECT_EQ(ReadWhole(path), model::Rewrite(original));
    std::printf("[ figures  ] a sparse file of %lld KiB: %lld KiB stored, its backup %lld KiB\n",
                static_cast<long long>(kSize / 1024), static_cast<long long>(before.st_blocks / 2),
                static_cast<long long>(backup.st_blocks / 2));
    // A file system may give a copy a block more here and there.
    EXPECT_LE(backup.st_blocks, before.st_blocks + 8 * static_cast<blkcnt_t>(std::size(pages)));
}

// Starts the command on `file`, waits for its backup's name to appear,
// then kills it with SIGKILL `delay` later. True if it was killed before
// it ended.
bool KillAfterBackup(const std::string& cwd, const std::string& file, std::chrono::microseconds delay)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execl(BLEVOX_CONVERT, BLEVOX_CONVERT, "-b", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string backup = cwd + "/" + file + "~";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (!Exists(backup) && std::chrono::steady_clock::now() < giveUp && ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(delay);
    const bool sent = ::kill(pid, SIGKILL) == 0;
    ::waitpid(pid, &status, 0);
    return sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Killed at a spread of moments after its backup was named: with its
// record not yet made, with part of the changes written, or near the end.
// The next run with -b takes the backup, which holds the bytes the file
// gets back, and converts once; the backup stays the original.
TEST_F(BackupCommand, ARunKilledAfterItsBackupIsFinishedOnceByTheNext)
{
    const std::string original = Chained(48 << 20), expected = model::Rewrite(original);
    const std::string path = Path("big.mdl");
    const int delays[] = {0, 0, 300, 1000, 3000, 10000, 30000, 60000, 100000};
    int kills = 0, resumed = 0;
    for (int delay : delays) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us after the backup appeared");
        WriteWhole(path, original);
        ::unlink((path + "~").c_str());
        if (KillAfterBackup(dir, "big.mdl", std::chrono::microseconds(delay))) ++kills;
        ASSERT_TRUE(ReadBig(path + "~") == original) << "the backup is not the original";
        const bool record = testing::HasRecord(path);
        const std::string left = ReadBig(path);
        ASSERT_TRUE(record || left == original || left == expected) << "changed without a record";
        if (left == expected && !record) continue;  // it had finished

        const testing::ProgramResult ran = Convert({"-b", "big.mdl"}, dir);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const bool finishedFirst = ran.out.find("(an interrupted conversion of this file was finished first)") !=
                                   std::string::npos;
        resumed += finishedFirst;
        EXPECT_TRUE(ReadBig(path) == expected) << "not converted exactly once";
        EXPECT_TRUE(ReadBig(path + "~") == original) << "the backup is not the original";
        EXPECT_FALSE(testing::HasRecord(path));
    }
    std::printf("[ figures  ] %d of %zu runs killed after their backup, %d of them partly converted\n", kills,
                std::size(delays), resumed);
    EXPECT_GE(kills, 3);
}
#endif

// A copy a killed run left under the temporary name is replaced; the
// name of the file itself, by a link, is no backup, though its bytes are
// the same.
TEST_F(BackupCommand, ALeftoverCopyIsReplacedAndAnotherNameOfTheFileIsNoBackup)
{
    const std::string original = Chained(900), path = Path("a.mdl");
    WriteWhole(path, original);
    const std::string temporary = BackupTemporaryPath(path, SystemFileSystem().Inspect(path).identity);
    WriteWhole(temporary, original.substr(0, 100));
    const testing::ProgramResult ran = Convert({"-b", "a.mdl"}, dir);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadWhole(path + "~"), original);
    EXPECT_FALSE(Exists(temporary));

    // What stands at the backup's name instead is told in the table of
    // backup_other_user_test.cpp: a link to the file is one of them.
    ::symlink("b.mdl", Path("b.mdl~").c_str());
    WriteWhole(Path("b.mdl"), original);
    const testing::ProgramResult refused = Convert({"-b", "b.mdl"}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "blevox-convert: b.mdl: Could not make the backup copy: A file b.mdl~ already exists and is a link, so it "
                           "was not taken as this file's backup. The file was not changed.\n");
    EXPECT_EQ(ReadWhole(Path("b.mdl")), original);
}

// --backup=numbered through the real program: each run that changes the
// file keeps the file as it found it under the next number, and one with
// nothing to change keeps nothing.
TEST_F(BackupCommand, NumberedBackupsKeepEachRunsOriginal)
{
    const std::string path = Path("n.mdl"), chained = "Z.qAe.FAF";
    WriteWhole(path, chained);
    std::vector<std::string> found;
    for (int run = 0; run < 3; ++run) {
        found.push_back(ReadWhole(path));
        const testing::ProgramResult ran = Convert({"--backup=numbered", "n.mdl"}, dir);
        EXPECT_EQ(ran.status, 0) << ran.err;
    }
    EXPECT_EQ(ReadWhole(path + ".~1~"), found[0]);
    EXPECT_EQ(ReadWhole(path + ".~2~"), found[1]);
    EXPECT_FALSE(Exists(path + ".~3~")) << "a run that changed nothing kept a backup";
}

}  // namespace
}  // namespace blevox
