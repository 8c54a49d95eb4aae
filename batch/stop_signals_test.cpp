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
#include <sys/stat.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace blevox {
namespace {

// One read of what the program wrote, added to `into`; false at its end or
// on an error, true again after a signal cut the read short.
bool ReadChunk(int fd, std::string& into)
{
    char chunk[8192];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

using testing::ReadWhole;
using testing::Rewrite;
using testing::WriteWhole;

constexpr int kFiles = 2000;

std::string Chained() { return "Z.qAe.FAFZ.qAe.FAF"; }

std::string Repeat(const std::string& part, std::size_t times)
{
    std::string whole;
    whole.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) whole += part;
    return whole;
}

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
        if (!ReadChunk(out[0], ran.out)) break;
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
        else if (rest == "converted by an earlier run that did not finish; not converted again") told.earlier.insert(path);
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
            EXPECT_EQ(Hidden(dir), (std::set<std::string>{".blevox-journals/run", ".blevox-journals/run/record"}));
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

// The command started with its own HOME, XDG_STATE_HOME and TMPDIR under
// `dir`, the signals in `ignored` ignored as nohup or a script's `&` leave
// them (the others as a terminal's would reach it); each of `signals` sent
// that long after the start. How long the run took after the last one is
// measured; it is killed after a minute.
struct Sent {
    std::chrono::milliseconds after;
    int signal;
};
struct Stopped {
    int status = -1;
    std::string out;
    double secondsAfterLast = 0;
};
Stopped Start(const std::string& dir, const std::vector<std::string>& args, const std::vector<Sent>& signals,
              const std::vector<int>& ignored = {})
{
    Stopped ran;
    int out[2];
    if (::pipe(out) != 0) return ran;
    for (const char* sub : {"/home", "/state", "/tmp"}) ::mkdir((dir + sub).c_str(), 0700);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        for (int s : ignored) ::signal(s, SIG_IGN);
        ::setenv("HOME", (dir + "/home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        const int in = ::open("/dev/null", O_RDWR);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(in, 2);
        ::close(out[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(BLEVOX_CONVERT)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(BLEVOX_CONVERT, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::size_t sent = 0;
    auto last = started;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (sent < signals.size() && now >= started + signals[sent].after) {
            ::kill(pid, signals[sent++].signal);
            last = now;
            continue;
        }
        if (now > started + std::chrono::seconds(60)) {
            ::kill(pid, SIGKILL);
            break;
        }
        int wait = 1000;
        if (sent < signals.size())
            wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(started + signals[sent].after - now).count());
        pollfd fd = {out[0], POLLIN, 0};
        if (::poll(&fd, 1, std::max(wait, 0)) < 0 && errno != EINTR) break;
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (!ReadChunk(out[0], ran.out)) break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.secondsAfterLast = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    return ran;
}

// A sparse model: 32 runs of chained references, holes between. Big
// enough to be read under the big files' limit, and a while; smaller
// under the sanitizers, which read it some hundred times slower.
#ifdef BLEVOX_SANITIZE
constexpr std::uint64_t kBigModel = 128ull << 20;
#else
constexpr std::uint64_t kBigModel = 1ull << 30;
#endif
constexpr std::uint64_t kEveryStored = kBigModel / 32;
std::string Stored() { return Repeat("Z.qAe.FAF-", 400); }

void MakeBigModel(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string stored = Stored();
    for (std::uint64_t at = 0; at < kBigModel; at += kEveryStored)
        ASSERT_EQ(::pwrite(fd, stored.data(), stored.size(), static_cast<off_t>(at)), static_cast<ssize_t>(stored.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigModel)), 0);
    ::close(fd);
}

// What a big model holds: every stored run as it was, every one converted,
// or something else (mixed, or a byte out of place).
enum class Held { Original, Converted, Mixed };
Held BigModelHolds(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != kBigModel) {
        if (fd >= 0) ::close(fd);
        return Held::Mixed;
    }
    const std::string original = Stored(), converted = Rewrite(original);
    std::string bytes(original.size(), '\0');
    int originals = 0, conversions = 0, runs = 0;
    for (std::uint64_t at = 0; at < kBigModel; at += kEveryStored, ++runs) {
        if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) break;
        originals += bytes == original;
        conversions += bytes == converted;
    }
    ::close(fd);
    return originals == runs ? Held::Original : conversions == runs ? Held::Converted : Held::Mixed;
}

std::set<std::string> Lines(const std::string& out, const std::string& ending)
{
    std::set<std::string> paths;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.size() > ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            paths.insert(line.substr(0, line.size() - ending.size()));
    }
    return paths;
}

constexpr int kBigModels = 4;
std::string BigName(int i) { return "m/big" + std::to_string(i) + ".mdl"; }

struct BigStop {
    const char* what;
    int signal;
    double at;  // of the time a dry run over the models takes
};

// How long a dry run over the folder `m` takes: only the reading, so a
// conversion takes longer, and a moment within it falls within the run.
std::chrono::milliseconds DryRun(const std::string& dir)
{
    const auto start = std::chrono::steady_clock::now();
    const Stopped dry = Start(dir, {"-n", "m"}, {});
    EXPECT_EQ(dry.status, 0) << dry.out;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class BigFilesStopTest : public testing::ScratchDir, public ::testing::WithParamInterface<BigStop> {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("m").c_str(), 0755), 0);
        for (int i = 0; i < kBigModels; ++i) ASSERT_NO_FATAL_FAILURE(MakeBigModel(Path(BigName(i))));
    }
};

// Stopped while big files are read, the run ends at once: each file is
// whole, converted as its line says or as it was, and the same command
// converts the rest once. The bound is only against a hang; the time
// itself is printed (bench/stop_bench measures it).
TEST_P(BigFilesStopTest, EndsAtOnceWithEveryFileWholeOrAsItWas)
{
    const BigStop& c = GetParam();
    const auto reading = DryRun(dir);
    const Stopped first = Start(dir, {"m"}, {{std::chrono::milliseconds(static_cast<int>(c.at * reading.count())), c.signal}});
    std::printf("[ stopped  ] %s: the run ended %.3f s after the signal\n", c.what, first.secondsAfterLast);
    EXPECT_LT(first.secondsAfterLast, 20.0);
    // On a loaded machine the moment can come after the summary: the run
    // had finished, and is right to end with its own status.
    if (first.status == 0 && first.out.find("4 files converted, 0 unchanged, 0 failed\n") != std::string::npos) {
        std::printf("[ note     ] %s: the signal came after the run had finished\n", c.what);
        for (int i = 0; i < kBigModels; ++i) EXPECT_EQ(BigModelHolds(Path(BigName(i))), Held::Converted);
        return;
    }
    ASSERT_EQ(first.status, 128 + c.signal) << first.out;
    const std::string stoppedLine = ": stopped; the file was not changed";
    const std::set<std::string> converted = Lines(first.out, ": 12800 references rewritten"),
                                stopped = Lines(first.out, stoppedLine);
    // On a loaded machine the moment can come after the last file: the
    // run is then right to have converted them all, but shows nothing of
    // a stop during a file.
    if (converted.size() == static_cast<std::size_t>(kBigModels))
        std::printf("[ note     ] %s: the signal came after every file had finished\n", c.what);
    for (int i = 0; i < kBigModels; ++i) {
        const std::string name = BigName(i);
        EXPECT_EQ(BigModelHolds(Path(name)), converted.count(name) ? Held::Converted : Held::Original) << name;
    }
    const char* by = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(first.out.find(std::to_string(converted.size()) + (converted.size() == 1 ? " file" : " files") +
                             " converted, 0 unchanged, 0 failed, " + std::to_string(kBigModels - converted.size()) +
                             " not started (stopped by " + by + ")\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(Hidden(dir), (std::set<std::string>{".blevox-journals/run", ".blevox-journals/run/record"}));

    const Stopped again = Start(dir, {"m"}, {});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(Lines(again.out, ": converted by an earlier run that did not finish; not converted again"), converted);
    EXPECT_EQ(Lines(again.out, ": 12800 references rewritten").size(), kBigModels - converted.size()) << again.out;
    for (int i = 0; i < kBigModels; ++i) EXPECT_EQ(BigModelHolds(Path(BigName(i))), Held::Converted) << BigName(i);
    EXPECT_FALSE(testing::Exists(Path("m/.blevox-journals")));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, BigFilesStopTest,
    ::testing::Values(BigStop{"IntDuringTheFirstFiles", SIGINT, 0.2}, BigStop{"TermLater", SIGTERM, 0.6}),
    [](const ::testing::TestParamInfo<BigStop>& info) { return std::string(info.param.what); });

// Killed while it puts a stopped file back (or just before, or after), the
// run leaves the file's record, and the same command again finishes the
// file from it: one conversion, whatever moment the kill hit. The file is
// dense with chained references, so its put back takes a while and a
// second conversion would show.
TEST(StopThenKill, TheFileIsFinishedFromItsRecord)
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
    const std::string original = Repeat("Z.qAe.FAF-", (64 << 20) / 10), path = folder.Path("m/dense.mdl");
    WriteWhole(path, original);
    const Stopped whole = Start(folder.dir, {"m"}, {});
    ASSERT_EQ(whole.status, 0);
    const auto took = std::chrono::milliseconds(static_cast<int>(whole.secondsAfterLast * 1000));
    int killed = 0, cases = 0;
    for (int kill : {0, 10, 40, 160, 640}) {
        SCOPED_TRACE(kill);
        WriteWhole(path, original);
        const Stopped cut = Start(folder.dir, {"m"}, {{took / 4, SIGINT}, {took / 4 + std::chrono::milliseconds(kill), SIGKILL}});
        killed += cut.status == -1;
        ++cases;
        const Stopped again = Start(folder.dir, {"m"}, {});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(testing::ReadBig(path) == Rewrite(original)) << "not one conversion; first run: " << cut.out;
        EXPECT_FALSE(testing::Exists(folder.Path("m/.blevox-journals")));
    }
    std::printf("[ killed   ] %d of %d runs were killed before they ended (a whole run: %.3f s)\n", killed, cases,
                whole.secondsAfterLast);
    folder.TearDown();
}

// A signal the run was started with ignored (nohup, `&` in a script) stays
// ignored: sent first, it stops nothing, and the one that stops the run
// afterwards is the one the summary and the status name.
TEST(IgnoredStopSignals, AreNotTakenUp)
{
    struct Case {
        int ignored, stops;
        const char* name;
    };
    for (const Case c : {Case{SIGINT, SIGTERM, "SIGTERM"}, Case{SIGHUP, SIGINT, "SIGINT"}, Case{SIGTERM, SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        struct Folder : testing::ScratchDir {
            void TestBody() override {}
            using ScratchDir::dir;
            using ScratchDir::Path;
            using ScratchDir::SetUp;
            using ScratchDir::TearDown;
        } folder;
        folder.SetUp();
        ASSERT_EQ(::mkdir(folder.Path("m").c_str(), 0755), 0);
        for (int i = 0; i < kBigModels; ++i) ASSERT_NO_FATAL_FAILURE(MakeBigModel(folder.Path(BigName(i))));
        const auto reading = DryRun(folder.dir);
        const Stopped ran = Start(folder.dir, {"m"}, {{reading / 10, c.ignored}, {reading * 3 / 10, c.stops}}, {c.ignored});
        EXPECT_EQ(ran.status, 128 + c.stops) << ran.out;
        EXPECT_NE(ran.out.find(std::string(" not started (stopped by ") + c.name + ")\n"), std::string::npos) << ran.out;
        for (int i = 0; i < kBigModels; ++i) EXPECT_NE(BigModelHolds(folder.Path(BigName(i))), Held::Mixed) << BigName(i);
        folder.TearDown();
    }
}

// How many files run at once changes nothing of what they become, nor of
// what is said: one at a time in the order of the list, or many, big ones
// among them.
TEST(JobsTest, OneAtATimeAndManyAtOnceGiveTheSameBytes)
{
    struct Folder : testing::ScratchDir {
        void TestBody() override {}
        using ScratchDir::dir;
        using ScratchDir::Path;
        using ScratchDir::SetUp;
        using ScratchDir::TearDown;
    } folder;
    folder.SetUp();
    std::map<std::string, std::string> files;  // name below each copy, bytes
    for (int i = 0; i < 40; ++i) files["m/small" + std::to_string(i) + ".mdl"] = Repeat(Chained(), 1 + i * 37);
    for (int i = 0; i < 3; ++i) files["m/dense" + std::to_string(i) + ".mdl"] = Repeat("Z.qAe.FAF-", (3 << 20) / 10 + i);
    for (int i = 0; i < 3; ++i) {
        // Big enough to wait for a turn among the big reads.
        std::string big = Repeat("Z.qAe.FAF-", (20 << 20) / 10);
        big[static_cast<std::size_t>(i) * 1000 + 5] = 'x';
        files["m/sub/big" + std::to_string(i) + ".mdl"] = big;
    }
    std::map<std::string, std::string> said;
    for (const char* jobs : {"1", "64"}) {
        const std::string copy = folder.Path(std::string("j") + jobs);
        ASSERT_EQ(::mkdir(copy.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((copy + "/m").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((copy + "/m/sub").c_str(), 0755), 0);
        for (const auto& [name, bytes] : files) WriteWhole(copy + "/" + name, bytes);
        const Stopped ran = Start(copy, {"-r", std::string("-j") + jobs, "m"}, {});
        EXPECT_EQ(ran.status, 0) << ran.out;
        said[jobs] = ran.out;
    }
    EXPECT_EQ(said["1"], said["64"]);
    EXPECT_NE(said["1"].find("46 files converted, 0 unchanged, 0 failed\n"), std::string::npos) << said["1"];
    for (const auto& [name, bytes] : files) {
        const std::string one = testing::ReadBig(folder.Path("j1/" + name));
        EXPECT_TRUE(one == Rewrite(bytes)) << name;
        EXPECT_TRUE(one == testing::ReadBig(folder.Path("j64/" + name))) << name;
    }
    folder.TearDown();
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
