// "The same command again" after a run that did not convert every file:
// a disk that filled up part way, a standard output closed after the
// first line (`| head -1`). Whatever ended the first run, the second
// converts only what the first did not finish: every file ends with
// exactly one conversion. Only a run that converted every file leaves
// nothing behind. And a refusal's words, followed as they are written,
// give no file a second conversion either.
#include "batch_run.hpp"
#include "forwarding_file_system.hpp"
#include "program_run.hpp"
#include "rewrite_model.hpp"
#include "stop_request.hpp"
#include "test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

// References four bytes apart: converted a second time, each changes again.
std::string Chained(int n)
{
    std::string bytes = "model " + std::to_string(n) + " ";
    for (int i = 0; i < 40 + n; ++i) bytes += "Z.qAe.FAF";
    return bytes;
}

class SameCommandAgain : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        models = Path("models");
        ASSERT_EQ(::mkdir(models.c_str(), 0755), 0);
        for (int n = 0; n < kFiles; ++n) WriteWhole(Model(n), Chained(n));
    }
    std::string Model(int n) const { return models + "/m" + std::to_string(100 + n) + ".mdl"; }
    // Every file converted exactly once, and nothing of the program's left.
    void ExpectEachConvertedOnce()
    {
        for (int n = 0; n < kFiles; ++n) EXPECT_EQ(ReadWhole(Model(n)), model::Rewrite(Chained(n))) << Model(n);
        for (const std::string& name : testing::NamesIn(models))
            EXPECT_EQ(name.find(".blevox"), std::string::npos) << "left behind: " << name;
    }

    // The same command, with its output read to the end.
    testing::ProgramResult RunAgain() const
    {
        testing::ProgramRun run;
        run.args = {models};
        run.cwd = dir;
        run.environment = {"XDG_STATE_HOME=" + dir + "/state", "HOME=" + dir, "TMPDIR=" + dir};
        return testing::RunProgram(BLEVOX_CONVERT, run);
    }

    static constexpr int kFiles = 30;
    std::string models;
};

// The disk is full whenever 12 of the 30 files are written: those fail,
// the rest are converted. Once there is room, the same command converts
// the files that failed and passes over the ones that were finished.
TEST_F(SameCommandAgain, AfterADiskThatFilledUpEachFileIsConvertedOnce)
{
    class FullDisk final : public ForwardingFileSystem {
    public:
        using ForwardingFileSystem::ForwardingFileSystem;
        std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
        {
            auto file = inner().OpenExisting(path, access);
            const char digit = path.size() > 5 ? path[path.size() - 5] : '0';
            if (!Writes(access) || (digit - '0') % 3 != 0) return file;
            class NoRoom final : public ForwardingFile {
            public:
                using ForwardingFile::ForwardingFile;
                void WriteAt(std::uint64_t, const char*, std::size_t) override
                {
                    throw FileError::FromErrno(path(), FileOperation::Write, ENOSPC);
                }
            };
            return std::make_unique<NoRoom>(std::move(file));
        }
    } full(SystemFileSystem());

    std::ostringstream out, err;
    batch::ClearStopRequest();
    EXPECT_EQ(batch::Main(full, {models}, out, err, false, 8), 1);
    EXPECT_NE(err.str().find("No space left on device"), std::string::npos) << err.str();
    std::ostringstream againOut, againErr;
    EXPECT_EQ(batch::Main(SystemFileSystem(), {models}, againOut, againErr, false, 8), 0) << againErr.str();
    EXPECT_NE(againOut.str().find("18 converted by an earlier run"), std::string::npos) << againOut.str();
    ExpectEachConvertedOnce();
}

// Starts blevox-convert with `args` in a private home, standard output on a
// pipe: its read end is returned in `out`, or closed at once without one.
pid_t StartOnAPipe(const std::string& dir, const std::vector<const char*>& args, int* out)
{
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    if (!out) ::close(pipe[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        if (out) ::close(pipe[0]);
        ::close(pipe[1]);
        for (const char* name : {"HOME", "TMPDIR"}) ::setenv(name, dir.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(BLEVOX_CONVERT)};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        ::execv(BLEVOX_CONVERT, argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    if (out) *out = pipe[0];
    return pid;
}

// Reads `lines` lines of the program's output, or until it ends.
int ReadLines(int fd, int lines, std::string* read = nullptr)
{
    int told = 0;
    char c = 0;
    while (told < lines && ::read(fd, &c, 1) == 1) {
        if (read) *read += c;
        told += c == '\n';
    }
    return told;
}

// Runs blevox-convert over the models with its standard output on a pipe
// whose reader goes away after `lines` lines (0: before the run starts);
// returns the exit status, or -1 for a signal.
int RunWithReaderGone(const std::string& dir, const std::string& models, int lines, std::string& read)
{
    int out = -1;
    // One file at a time, so that files are still to be started when the
    // reader goes.
    const pid_t pid = StartOnAPipe(dir, {"-j", "1", models.c_str()}, lines > 0 ? &out : nullptr);
    if (lines > 0) {
        ReadLines(out, lines, &read);
        ::close(out);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `blevox-convert models | head -1`, and a reader gone before the first
// line: the lines the run could not tell are lost, so the run stops there,
// with the status a closed pipe gives, and starts no other file. The same
// command again, with all its lines read, converts each file once between
// the two runs.
TEST_F(SameCommandAgain, AfterAStandardOutputThatTookNotAllTheLinesEachFileIsConvertedOnce)
{
    // Converted last and slowly: its line, and the summary, come well after
    // the reader of one line has gone.
    const std::string big = models + "/z.mdl";
    std::string bytes;
    while (bytes.size() < (8 << 20)) bytes += "Z.qAe.FAF";
    for (int lines : {0, 1}) {
        SCOPED_TRACE(lines == 0 ? "no reader" : "a reader of one line");
        for (int n = 0; n < kFiles; ++n) WriteWhole(Model(n), Chained(n));
        WriteWhole(big, bytes);
        std::string read;
        const int status = RunWithReaderGone(dir, models, lines, read);
        EXPECT_EQ(status, 128 + SIGPIPE) << "a run whose lines were lost must say it was stopped";
        // No file is started once a line could not be told: the files
        // before the first line was tried may be done, the big last one,
        // far from its end, is left as it was.
        int converted = 0;
        for (int n = 0; n < kFiles; ++n) converted += ReadWhole(Model(n)) != Chained(n);
        std::printf("[ figures  ] %s: %d of %d small files converted before the stop\n",
                    lines == 0 ? "no reader" : "a reader of one line", converted, kFiles);
        EXPECT_TRUE(ReadWhole(big) == bytes) << "the last file was converted after standard output had closed";
        if (lines == 1) {
            EXPECT_NE(read.find("m100.mdl"), std::string::npos) << read;
        }

        const testing::ProgramResult ran = RunAgain();
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_TRUE(ReadWhole(big) == model::Rewrite(bytes)) << "the big file is not converted exactly once";
        ExpectEachConvertedOnce();
    }
}

// Killed with SIGKILL at a spread of moments after its last file's line,
// in the summary, or while it removes what it kept: the same command again
// converts each file once between the two runs. Only a run killed after
// its list was gone had finished, and is not run again.
TEST_F(SameCommandAgain, AKillAfterTheLastFileLineLeavesEachFileConvertedOnce)
{
    const int delaysUs[] = {0, 0, 50, 200, 500, 1000, 2000, 5000, 10000, 20000, 40000, 80000};
    int again = 0, finished = 0;
    for (int delay : delaysUs) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us after the last file's line");
        for (int n = 0; n < kFiles; ++n) WriteWhole(Model(n), Chained(n));
        int out = -1;
        const pid_t pid = StartOnAPipe(dir, {models.c_str()}, &out);
        const int lines = ReadLines(out, kFiles);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        ASSERT_EQ(lines, kFiles);
        if (!testing::Exists(models + "/.blevox-journals/run/record")) {
            // Nothing left to tell a later run: it had finished (an empty
            // folder of its own may stay, for the next run to remove).
            ++finished;
            for (int n = 0; n < kFiles; ++n) EXPECT_EQ(ReadWhole(Model(n)), model::Rewrite(Chained(n))) << Model(n);
            testing::RemoveAll(models + "/.blevox-journals");
            continue;
        }
        ++again;
        const testing::ProgramResult ran = RunAgain();
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_NE(ran.out.find(std::to_string(kFiles) + " converted by an earlier run"), std::string::npos) << ran.out;
        ExpectEachConvertedOnce();
    }
    std::printf("[ figures  ] %zu kills after the last file's line: %d left their list and were run again, %d had "
                "finished\n",
                std::size(delaysUs), again, finished);
}

// A file system on which the run dies right after the file numbered
// `last` is converted and on storage, before its record can say so.
class DiesAfter final : public ForwardingFileSystem {
public:
    DiesAfter(FileSystem& inner, std::string last) : ForwardingFileSystem(inner), last_(std::move(last)) {}
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
    {
        auto file = inner().OpenExisting(path, access);
        if (!Writes(access) || path.find(last_) == std::string::npos) return file;
        class Dies final : public ForwardingFile {
        public:
            using ForwardingFile::ForwardingFile;
            void Flush() override
            {
                ForwardingFile::Flush();
                ::_exit(9);
            }
        };
        return std::make_unique<Dies>(std::move(file));
    }

private:
    std::string last_;
};

// A run over the models in a child that dies right after `name`'s data
// sync, before its DONE: the file converted, its record's entry open.
void StopAfterTheFlushOf(const std::string& models, const std::string& name)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        DiesAfter dies(SystemFileSystem(), name);
        std::ostringstream out, err;
        batch::ClearStopRequest();
        batch::Main(dies, {"-j", "1", models}, out, err, false, 1);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the first run did not stop where meant";
}

// The record is the folder's, not the file's: its refusal says to remove it
// only once the same command has converted the other files, and then to
// convert the file on its own. Done so, no file is converted twice.
TEST_F(SameCommandAgain, FollowingARefusalsWordsNeverGivesASecondConversion)
{
    ASSERT_NO_FATAL_FAILURE(StopAfterTheFlushOf(models, "m110.mdl"));
    // Another program writes over the stopped file's first reference.
    std::string edited = ReadWhole(Model(10));
    const std::size_t first = edited.find("F.BMP");
    ASSERT_NE(first, std::string::npos);
    edited.replace(first, 5, "#####");
    WriteWhole(Model(10), edited);

    const testing::ProgramResult refused = RunAgain();
    const std::string record = models + "/.blevox-journals/run/record";
    ASSERT_NE(refused.err.find("once the same command has converted the folder's other files, remove " + record +
                               " and convert this file on its own"),
              std::string::npos)
        << refused.err;
    ASSERT_EQ(::unlink(record.c_str()), 0);
    testing::ProgramRun alone;
    alone.args = {Model(10)};
    alone.cwd = dir;
    alone.environment = {"XDG_STATE_HOME=" + dir + "/state", "HOME=" + dir, "TMPDIR=" + dir};
    const testing::ProgramResult converted = testing::RunProgram(BLEVOX_CONVERT, alone);
    EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    EXPECT_EQ(ReadWhole(Model(10)), model::Rewrite(edited));
    for (int n = 0; n < kFiles; ++n) {
        if (n == 10) continue;
        EXPECT_EQ(ReadWhole(Model(n)), model::Rewrite(Chained(n))) << Model(n) << "\n" << refused.out << refused.err;
    }
}


// A file the stopped run left open, moved to another folder of the same
// file system before the same command runs again: the run over its old
// folder cannot finish it, nor tell it from one deleted. So it keeps the
// record and says what to do; a user who puts the file back and runs the
// same command again gets one conversion of it, and nothing left behind.
TEST_F(SameCommandAgain, AFileMovedAwayFromItsStoppedRunKeepsItsRecordUntilItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(StopAfterTheFlushOf(models, "m110.mdl"));
    const std::string elsewhere = Path("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    const std::string moved = elsewhere + "/m110.mdl";
    ASSERT_EQ(::rename(Model(10).c_str(), moved.c_str()), 0);

    const std::string record = models + "/.blevox-journals/run/record";
    const testing::ProgramResult again = RunAgain();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(testing::Exists(record)) << "the record of the moved file's open entry was let go\n" << again.out;
    EXPECT_EQ(again.err, "blevox-convert: " + models + ": 1 file that a stopped run was converting is no longer in "
                         "this folder, so the record " + record + " was kept: put back a file that was moved away "
                         "and run the same command again; if it was deleted, remove the record\n");

    // As the words say.
    ASSERT_EQ(::rename(moved.c_str(), Model(10).c_str()), 0);
    const testing::ProgramResult back = RunAgain();
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    ExpectEachConvertedOnce();
}

}  // namespace
}  // namespace blevox
