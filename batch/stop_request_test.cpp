// A run asked to stop: what it tells and leaves, and, on Windows, the
// console control handler called as the system would call it.
#include "batch_run.hpp"
#include "forwarding_file_system.hpp"
#include "stop_request.hpp"
#include "test_support.hpp"

#include <atomic>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace blevox::batch {
namespace {

using testing::ReadWhole;
using testing::Rewrite;
using testing::WriteWhole;

class StopRequestTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) WriteWhole(Path(name), "Z.qAe.FAF");
    }
    void TearDown() override
    {
        ClearStopRequest();
        ScratchDir::TearDown();
    }

    int Run(std::string& out)
    {
        std::ostringstream o, e;
        RunSettings settings;
        settings.workers = 4;
        const int status = RunBatch(SystemFileSystem(), {dir}, settings, o, e);
        out = o.str();
        EXPECT_EQ(e.str(), "");
        return status;
    }
};

// Asked before the first file: nothing is started, and the next run
// converts every file once and leaves nothing behind.
TEST_F(StopRequestTest, StoppedBeforeTheFirstFileStartsNone)
{
    struct Cause {
        StopCause cause;
        int status;
        const char* name;
    };
    for (const Cause c : {Cause{StopCause::Interrupt, 130, "SIGINT"}, Cause{StopCause::Terminate, 143, "SIGTERM"},
                          Cause{StopCause::HangUp, 129, "SIGHUP"}, Cause{StopCause::CtrlBreak, 130, "Ctrl+Break"},
                          Cause{StopCause::ConsoleClosed, 130, "the console closing"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RequestStop(c.cause));
        EXPECT_TRUE(RequestStop(StopCause::Interrupt)) << "the second request is told apart";
        EXPECT_EQ(StopRequested(), c.cause) << "the first cause stays";
        std::string out;
        EXPECT_EQ(Run(out), c.status);
        EXPECT_EQ(out, std::string("0 files converted, 0 unchanged, 0 failed, 3 not started (stopped by ") + c.name + ")\n");
        for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), "Z.qAe.FAF") << name;
        ClearStopRequest();
    }
    std::string out;
    EXPECT_EQ(Run(out), 0);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "3 files converted, 0 unchanged, 0 failed\n");
    for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), Rewrite("Z.qAe.FAF")) << name;
    EXPECT_FALSE(testing::Exists(Path(".blevox-journals")));
}

// The program's own file system, but the model named `path` asks for a
// stop at its `at`-th write, or at its first sync.
class StopAtModel final : public ForwardingFileSystem {
public:
    enum class When { Write, Sync };
    StopAtModel(std::string path, When when, int at)
        : ForwardingFileSystem(SystemFileSystem()), path_(std::move(path)), when_(when), at_(at)
    {
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
    {
        auto file = ForwardingFileSystem::OpenExisting(path, access);
        if (path != path_ || !Writes(access)) return file;
        return std::make_unique<Asking>(std::move(file), *this);
    }
    int writes() const { return writes_; }

private:
    class Asking final : public ForwardingFile {
    public:
        Asking(std::unique_ptr<RandomAccessFile> inner, StopAtModel& system)
            : ForwardingFile(std::move(inner)), system_(system)
        {
        }
        void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
        {
            ForwardingFile::WriteAt(offset, data, n);
            if (system_.when_ == When::Write && ++system_.writes_ == system_.at_) RequestStop(StopCause::Interrupt);
        }
        void Flush() override
        {
            if (system_.when_ == When::Sync) RequestStop(StopCause::Interrupt);
            ForwardingFile::Flush();
        }

    private:
        StopAtModel& system_;
    };

    std::string path_;
    When when_;
    int at_;
    std::atomic<int> writes_{0};
};

// Dense chained references, every fifth byte changed: a put back that
// missed or doubled one shows.
std::string Dense(std::size_t bytes)
{
    std::string s;
    while (s.size() < bytes) s += "Z.qAe.FAF-";
    return s;
}

class StopInAFileTest : public StopRequestTest {
protected:
    int RunOn(FileSystem& system, const std::vector<std::string>& paths, std::string& out, unsigned workers = 1)
    {
        std::ostringstream o, e;
        RunSettings settings;
        settings.workers = workers;
        const int status = RunBatch(system, paths, settings, o, e);
        out = o.str();
        EXPECT_EQ(e.str(), "");
        return status;
    }
};

// Stopped after some of its changes reached it, far from its end: the
// file is put back to its very bytes, told as such, and counted with the
// files not started; only the list stays, and the same command converts
// it once.
TEST_F(StopInAFileTest, AFileStoppedAtItsNextWriteIsPutBack)
{
    const std::string original = Dense(12 << 20), path = Path("dense.mdl");
    WriteWhole(path, original);
    StopAtModel system(path, StopAtModel::When::Write, 1);
    std::string out;
    EXPECT_EQ(RunOn(system, {path}, out), 130);
    EXPECT_GE(system.writes(), 1) << "the stop came before anything was written";
    EXPECT_EQ(out, path + ": stopped; the file was not changed\n"
                          "0 files converted, 0 unchanged, 0 failed, 1 not started (stopped by SIGINT)\n");
    EXPECT_TRUE(ReadWhole(path) == original) << "the file is not as it was";
    EXPECT_TRUE(testing::Exists(Path(".blevox-journals/run/record")));
    ClearStopRequest();

    EXPECT_EQ(RunOn(SystemFileSystem(), {path}, out, 4), 0);
    EXPECT_EQ(out, path + ": " + std::to_string(original.size() / 10) +
                       " references rewritten\n1 file converted, 0 unchanged, 0 failed\n");
    EXPECT_TRUE(ReadWhole(path) == Rewrite(original)) << "not one conversion";
    EXPECT_FALSE(testing::Exists(Path(".blevox-journals")));
}

// A stop while the last file syncs stops nothing, yet the run was asked
// to stop: its status says so, and the list stays, so the same command
// again passes over every file rather than convert them a second time.
TEST_F(StopInAFileTest, AStopAfterEveryFileWasStartedStillEndsWithItsStatus)
{
    StopAtModel system(Path("c.mdl"), StopAtModel::When::Sync, 0);
    std::string out;
    EXPECT_EQ(RunOn(system, {dir}, out), 130);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "3 files converted, 0 unchanged, 0 failed, 0 not started (stopped by SIGINT)\n");
    for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), Rewrite("Z.qAe.FAF")) << name;
    ClearStopRequest();

    EXPECT_EQ(RunOn(SystemFileSystem(), {dir}, out), 0);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "0 files converted, 0 unchanged, 0 failed, 3 converted by an earlier run\n");
    for (const char* name : {"a.mdl", "b.mdl", "c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), Rewrite("Z.qAe.FAF")) << name;
    EXPECT_FALSE(testing::Exists(Path(".blevox-journals")));
}

#ifndef _WIN32
// A second signal ends the program at once: by its own number while the
// run is going, by the run's own status once the summary is told, so that
// a script does not run it again over files it finished.
TEST(SecondStop, EndsWithTheRunsStatusOnceItsSummaryIsTold)
{
    struct Case {
        int settled;  // -1: the run is still going
        int status;
    };
    for (const Case c : {Case{-1, 130}, Case{0, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.settled);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGINT, SIG_DFL);
            ClearStopRequest();  // whatever a run before left in this process
            InstallStopHandlers();
            ::raise(SIGINT);  // the first: the run is asked to stop
            if (c.settled >= 0) SettleExitStatus(c.settled);
            ::raise(SIGINT);
            ::_exit(99);  // never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}
#endif

#ifdef _WIN32
// The handler as the console calls it, on its own thread: the events a
// user causes stop the run; the others are left to the next handler.
TEST_F(StopRequestTest, ConsoleControlHandlerStopsOnTheUsersEvents)
{
    EXPECT_FALSE(ConsoleControlHandler(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(ConsoleControlHandler(CTRL_SHUTDOWN_EVENT));
    EXPECT_EQ(StopRequested(), StopCause::None);
    struct Event {
        DWORD event;
        StopCause cause;
        const char* name;
    };
    // A close waits for the run's end, which a run that never began gives
    // only at the system's limit; so it comes last, and is timed apart.
    for (const Event e : {Event{CTRL_C_EVENT, StopCause::CtrlC, "Ctrl+C"}, Event{CTRL_BREAK_EVENT, StopCause::CtrlBreak, "Ctrl+Break"}}) {
        SCOPED_TRACE(e.name);
        BOOL handled = FALSE;
        std::thread console([&] { handled = ConsoleControlHandler(e.event); });
        console.join();
        EXPECT_TRUE(handled);
        EXPECT_EQ(StopRequested(), e.cause);
        std::string out;
        EXPECT_EQ(Run(out), 130);
        EXPECT_EQ(out, std::string("0 files converted, 0 unchanged, 0 failed, 3 not started (stopped by ") + e.name + ")\n");
        ClearStopRequest();
    }
}
#endif

}  // namespace
}  // namespace blevox::batch
