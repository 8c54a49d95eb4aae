// The real blevox-convert stopped by SIGINT, SIGTERM and SIGHUP at a spread
// of moments of a run over many files that change again when converted a
// second time: what it printed, every file's bytes, its exit status, what
// it left in the folder, and the same command run again.
#include "journal.hpp"
#include "test_support.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::Rewrite;
using testing::WriteWhole;

constexpr int kFiles = 2000;

std::string Chained() { return "Z.qAe.FAFZ.qAe.FAF"; }

std::string Name(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "m/f%04d.mdl", i);
    return name;
}

struct Ran {
    int status = -1;  // exit status; -1 when a signal ended it
    std::string out;
    std::string err;  // with `terminal` only
};

// Starts the command in `cwd` with standard output on a pipe; once `lines`
// lines are out (or at once, for 0) sends `signals` one after another, and
// reads on to the end.
Ran RunStopped(const std::string& cwd, int lines, const std::vector<int>& signals, bool terminal = false)
{
    Ran ran;
    int out[2];
    if (::pipe(out) != 0) return ran;
    int master = -1, slave = -1;  // standard error, when it is to be a terminal
    if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return ran;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The signals this test sends may be ignored in the test's own
        // process (a background job); the command must see them as a
        // terminal's would reach it.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        const int in = ::open("/dev/null", O_RDWR);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(terminal ? slave : in, 2);
        ::close(out[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execl(BLEVOX_CONVERT, BLEVOX_CONVERT, "m", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (slave >= 0) ::close(slave);
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (!sent && std::count(ran.out.begin(), ran.out.end(), '\n') >= lines) {
            for (int s : signals) ::kill(pid, s);
            sent = true;
        }
        pollfd fd = {out[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(&fd, 1, 1000) < 0 && errno != EINTR) break;
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[8192];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) ran.out.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The few progress lines of a short run fit the terminal's buffer.
    if (master >= 0) {
        char chunk[8192];
        for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) ran.err.append(chunk, static_cast<std::size_t>(n));
        ::close(master);
    }
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    return ran;
}

// The files a run's lines say were converted in this run, and those it says
// an earlier run converted.
struct Told {
    std::set<std::string> converted, earlier;
    std::set<std::string> interrupted;  // of `converted`: a record of a run cut short was finished first
    std::string summary;
};

Told Read(const std::string& out)
{
    Told told;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            told.summary = line;
            continue;
        }
        const std::string path = line.substr(0, colon), rest = line.substr(colon + 2);
        if (rest == "2 references rewritten") told.converted.insert(path);
        else if (rest == "2 references rewritten (an interrupted conversion of this file was finished first)") {
            told.converted.insert(path);
            told.interrupted.insert(path);
        }
        else if (rest == "converted by an earlier run that was stopped; not converted again") told.earlier.insert(path);
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return told;
}

// Everything in the folder's journals folder, as paths below it.
void ListTree(const std::string& folder, const std::string& below, std::set<std::string>& into)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        into.insert(below + name);
        ListTree(folder + "/" + name, below + name + "/", into);
    }
    ::closedir(d);
}

std::set<std::string> Hidden(const std::string& dir)
{
    std::set<std::string> found;
    ListTree(dir + "/m/.blevox-journals", ".blevox-journals/", found);
    return found;
}

struct StopCase {
    const char* what;
    std::vector<int> signals;
    int afterLines;  // sent once this many lines are out
};

class StopSignalsTest : public testing::ScratchDir, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("m").c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i) WriteWhole(Path(Name(i)), Chained());
    }
};

TEST_P(StopSignalsTest, EveryFileIsConvertedOnceOverTheStoppedRunAndTheNext)
{
    const StopCase& c = GetParam();
    const Ran first = RunStopped(dir, c.afterLines, c.signals);
    const Told told = Read(first.out);
    const int signal = c.signals.front();
    const bool twice = c.signals.size() > 1;
    ASSERT_FALSE(first.out.empty());

    std::set<std::string> convertedUntold;  // only a second signal may leave these
    // So early on, two thousand files are far from done: the stop is seen.
    if (c.afterLines <= 10) {
        EXPECT_NE(first.status, 0) << "the run ended before the signal reached it";
    }
    if (first.status == 0) {
        // The stop came after the last file was started: the run was whole.
        EXPECT_EQ(told.converted.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(told.summary, "2000 files converted, 0 unchanged, 0 failed");
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadWhole(Path(Name(i))), Rewrite(Chained())) << Name(i);
        EXPECT_FALSE(testing::Exists(Path("m/.blevox-journals")));
        return;  // the same command again would convert every file anew, as it should
    } else {
        // A second signal ends the run at once, by its own number. Two
        // signals sent together may both be pending when the command next
        // runs, and the kernel then hands over the lower number first: the
        // one that ends the run may be either.
        std::set<int> statuses;
        for (int s : c.signals) statuses.insert(128 + s);
        EXPECT_EQ(statuses.count(first.status), 1u) << first.status;
        EXPECT_EQ(told.interrupted, std::set<std::string>{});
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = Name(i), bytes = ReadWhole(Path(name));
            if (told.converted.count(name)) {
                EXPECT_EQ(bytes, Rewrite(Chained())) << name << " was printed as converted";
            } else if (bytes != Chained()) {
                // Cut short by the second signal, or finished with its
                // record still there: the next run says which below.
                EXPECT_TRUE(twice) << name << " was converted but not printed";
                convertedUntold.insert(name);
            }
        }
        if (!twice) {
            const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
            EXPECT_EQ(told.summary, std::to_string(told.converted.size()) + " files converted, 0 unchanged, 0 failed, " +
                                        std::to_string(kFiles - told.converted.size()) + " not started (stopped by " +
                                        name + ")");
            // Only the list of what it finished stays, for the next run.
            EXPECT_EQ(Hidden(dir), (std::set<std::string>{".blevox-journals/run", ".blevox-journals/run/finished"}));
        }
    }

    const Ran again = RunStopped(dir, 1 << 30, {});
    EXPECT_EQ(again.status, 0) << again.out;
    const Told second = Read(again.out);
    // What the stopped run finished is passed over, and said so; the rest
    // is converted now.
    // A file the stopped run changed but did not print is passed over as
    // finished, or its record is finished first: never converted afresh.
    // So after a clean stop every file not printed was the original.
    std::set<std::string> finishedBefore = told.converted;
    // A record is left only by the second signal's exit, changed or not yet.
    for (const std::string& name : second.interrupted) {
        EXPECT_TRUE(twice) << name << ": a record left by a clean stop";
        EXPECT_EQ(told.converted.count(name), 0u) << name << " was printed, yet its record stayed";
        convertedUntold.erase(name);
    }
    for (const std::string& name : convertedUntold) {
        EXPECT_EQ(second.earlier.count(name), 1u) << name << " was changed, without a record, and not listed";
        finishedBefore.insert(name);
    }
    EXPECT_EQ(second.earlier, finishedBefore);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = Name(i);
        EXPECT_NE(second.converted.count(name), finishedBefore.count(name)) << name;
    }
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadWhole(Path(Name(i))), Rewrite(Chained())) << Name(i);
    EXPECT_EQ(Hidden(dir), std::set<std::string>{}) << "nothing is left in the folder";
    EXPECT_FALSE(testing::Exists(Path("m/.blevox-journals")));
}

// On a terminal the progress line says at once that the run is stopping,
// and is wiped before the summary like any progress line.
TEST(StopSignalsProgress, TheProgressLineSaysItIsStopping)
{
    struct Folder : testing::ScratchDir {
        void TestBody() override {}
        using ScratchDir::dir;
        using ScratchDir::Path;
        using ScratchDir::SetUp;
        using ScratchDir::TearDown;
    } folder;
    folder.SetUp();
    ASSERT_EQ(::mkdir(folder.Path("m").c_str(), 0755), 0);
    for (int i = 0; i < kFiles; ++i) WriteWhole(folder.Path(Name(i)), Chained());
    const Ran ran = RunStopped(folder.dir, 1, {SIGINT}, true);
    folder.TearDown();
    ASSERT_EQ(ran.status, 130) << ran.out;
    EXPECT_NE(ran.err.find("\rstopping, no new file started: "), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\n'), std::string::npos) << "progress must stay on one line";
    EXPECT_EQ(ran.err.find_first_not_of(" \r", ran.err.rfind('\r', ran.err.size() - 2) + 1), std::string::npos)
        << "the last thing drawn is the wipe";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopSignalsTest,
    ::testing::Values(StopCase{"IntAtTheFirstLine", {SIGINT}, 1}, StopCase{"TermAtTheFirstLine", {SIGTERM}, 1},
                      StopCase{"IntAfter10", {SIGINT}, 10}, StopCase{"TermAfter100", {SIGTERM}, 100},
                      StopCase{"HupAfter300", {SIGHUP}, 300}, StopCase{"IntAfter700", {SIGINT}, 700},
                      StopCase{"TermAfter1200", {SIGTERM}, 1200}, StopCase{"IntAfter1900", {SIGINT}, 1900},
                      StopCase{"IntTwiceAfter50", {SIGINT, SIGINT}, 50},
                      StopCase{"TermThenIntAfter800", {SIGTERM, SIGINT}, 800}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace blevox
