// The real blevox-convert, run as a separate process on a real folder tree:
// what it prints, its exit status, and every file's bytes afterwards.
#include "backup.hpp"
#include "report_lines.hpp"
#include "journal.hpp"
#include "journal_names.hpp"
#include "program_run.hpp"
#include "test_support.hpp"
#include "texture_refs.hpp"
#include "version.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <random>
#include <set>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace blevox {
namespace {

using model::References;
using model::Rewrite;
using testing::Exists;
using testing::JournalOf;
using testing::ReadWhole;
using testing::WriteWhole;

using testing::kNobody;
constexpr int kCannotDropRoot = 125;

struct Ran {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
    bool hung = false;
};

// How the command is started: standard error to a pipe, or to a terminal;
// with root's rights or without; standard output to a pipe of the given
// size (0: the system's), or to a file such as /dev/full.
struct Start {
    bool unprivileged = false;
    bool terminal = false;
    int pipeSize = 0;
    const char* outFile = nullptr;
    std::vector<std::string> environment;  // NAME=value added
    rlim_t descriptors = 0;                 // a soft limit on open descriptors, when not 0
    std::optional<std::string> input;       // standard input from a pipe holding this (at most 64 KiB)
};

// A run of the command in `cwd`, standard input empty unless the test
// gives it, whose output the test reads as it comes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& cwd, const Start& how = {})
    {
        int out[2] = {-1, -1}, err[2], in[2] = {-1, -1};
        if (how.input) {
            if (::pipe(in) != 0 || ::write(in[1], how.input->data(), how.input->size()) !=
                                        static_cast<ssize_t>(how.input->size()))
                return;
            ::close(in[1]);
        }
        if (how.outFile) {
            out[1] = ::open(how.outFile, O_WRONLY);
        } else if (::pipe(out) != 0) {
            return;
        } else if (how.pipeSize > 0) {
            ::fcntl(out[0], F_SETPIPE_SZ, how.pipeSize);
        }
        if (how.terminal) {
            if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return;
        } else if (::pipe(err) != 0) {
            return;
        }
        // One the unprivileged user can reach, wherever the build tree is.
        const std::string program = how.unprivileged ? testing::RunnableCopy(BLEVOX_CONVERT) : BLEVOX_CONVERT;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(how.input ? in[0] : ::open("/dev/null", O_RDONLY), 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (out[0] >= 0) ::close(out[0]);
            ::close(err[0]);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            if (how.unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(kCannotDropRoot);
            // The backups asked for are the test's, whatever the shell that started it says.
            ::unsetenv("VERSION_CONTROL");
            ::unsetenv("SIMPLE_BACKUP_SUFFIX");
            for (const std::string& e : how.environment) ::putenv(const_cast<char*>(e.c_str()));
            rlimit limit{};
            if (how.descriptors != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
                limit.rlim_cur = how.descriptors;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        if (in[0] >= 0) ::close(in[0]);
        fds_[0] = {out[0], POLLIN, 0};
        fds_[1] = {err[0], POLLIN, 0};
        open_ = (out[0] >= 0) + 1;
    }
    ~Child()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        for (pollfd& f : fds_)
            if (f.fd >= 0) ::close(f.fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until the output ends, or until standard output holds `lines`
    // lines (or anything, for 0). False when the run did not get that far
    // within 30 seconds.
    bool ReadUntil(int lines = -1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto reached = [&] {
            if (lines < 0) return false;
            return lines == 0 ? !ran.out.empty() : std::count(ran.out.begin(), ran.out.end(), '\n') >= lines;
        };
        while (open_ > 0 && !reached()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (::poll(fds_, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
            std::string* sinks[2] = {&ran.out, &ran.err};
            for (int i = 0; i < 2; ++i) {
                if (fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char chunk[4096];
                ssize_t n = ::read(fds_[i].fd, chunk, sizeof chunk);
                if (n > 0) sinks[i]->append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) {  // a terminal whose other end closed says EIO
                    ::close(fds_[i].fd);
                    fds_[i].fd = -1;
                    --open_;
                }
            }
        }
        return true;
    }

    // True if the signal found the run still going.
    bool Kill()
    {
        const bool alive = ::kill(pid_, SIGKILL) == 0;
        Wait();
        return alive && killedBySignal_;
    }

    // Reads the rest and waits for the end; a run still going after 30
    // seconds is killed and reported as hung.
    const Ran& Finish()
    {
        if (!ReadUntil()) {
            ran.hung = true;
            ::kill(pid_, SIGKILL);
        }
        Wait();
        return ran;
    }

    Ran ran;

private:
    void Wait()
    {
        if (waited_ || pid_ <= 0) return;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
        killedBySignal_ = WIFSIGNALED(status);
    }

    pid_t pid_ = -1;
    pollfd fds_[2] = {{-1, 0, 0}, {-1, 0, 0}};
    int open_ = 0;
    bool waited_ = false, killedBySignal_ = false;
};

// Runs the command to its end.
Ran RunCommand(const std::vector<std::string>& args, const std::string& cwd, const Start& how)
{
    Child child(args, cwd, how);
    return child.Finish();
}

Ran RunCommand(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged = false,
               bool terminal = false)
{
    Start how;
    how.unprivileged = unprivileged;
    how.terminal = terminal;
    return RunCommand(args, cwd, how);
}

const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kBadName = "bad\xff.mdl";
const std::string kDelName = "del\x7f.mdl";  // DEL: nothing on a terminal shows it

// References that change again when converted a second time, so a file
// converted twice shows it.
std::string Chained(int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += "Z.qAe.FAF";
    return s;
}

// Dense random references; longer than one read block of the scan.
std::string Dense()
{
    std::mt19937 random(6);
    const char alphabet[] = ".AFafx0";
    std::string s(300 * 1024, ' ');
    for (char& c : s) c = alphabet[random() % 7];
    return s;
}

void MakeSocket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // "{dense}" stands for the dense file's reference count
    std::string err;
    std::set<std::string> converted;  // the files rewritten, each exactly once; all others unchanged
    bool unprivileged = false;        // run without root, so permissions bind
    // The suffix of the backups the run is asked for ("~" is looked for
    // when none is), and the files that must have one with their original
    // bytes and permission bits; no other file may have one.
    std::string backup = "~";
    std::set<std::string> backedUp = {};
    std::vector<std::string> environment = {};  // NAME=value
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Every case runs on a fresh copy of one tree:
//   m/a.mdl        chained references; m/hard.mdl is a hard link to it and m/link.mdl a symbolic one
//   m/B.MDL        no reference
//   m/dense.mdl    dense random references
//   m/notes.txt    a reference, but not a model file's name
//   m/.hidden.mdl  hidden
//   m/pipe.mdl     a FIFO, and m/folder.mdl an empty folder: neither is a model file
//   m/sub/c.mdl    in a subfolder; m/sub/up links back to m, m/linkdir links to m/sub
//   m/.hid/d.mdl   in a hidden subfolder
//   -dash.mdl, bad\xff.mdl, del\x7f.mdl, a FIFO p and a socket sock at the top
//   m/sub/c.mdl.orig  an older copy of c.mdl, in the way of a backup by that name
// m/dense.mdl and m/sub/c.mdl have permission bits of their own.
class CommandTest : public testing::ScratchDir, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        for (const char* folder : {"m", "m/sub", "m/.hid", "m/folder.mdl"}) ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
        Add("m/a.mdl", Chained(100));
        Add("m/B.MDL", "no reference here");
        Add("m/dense.mdl", Dense());
        Add("m/notes.txt", "notes.5AF");
        Add("m/.hidden.mdl", "h.3AF");
        Add("m/sub/c.mdl", "c.2af");
        Add("m/.hid/d.mdl", "d.4AF");
        Add("-dash.mdl", "x.6AF");
        Add(kBadName, "n.7AF");
        Add(kDelName, "d.8AF");
        Add("m/sub/c.mdl.orig", "an older copy of c");
        ASSERT_EQ(::chmod(Path("m/dense.mdl").c_str(), 0640), 0);
        ASSERT_EQ(::chmod(Path("m/sub/c.mdl").c_str(), 0604), 0);
        ASSERT_EQ(::link(Path("m/a.mdl").c_str(), Path("m/hard.mdl").c_str()), 0);
        ASSERT_EQ(::symlink("a.mdl", Path("m/link.mdl").c_str()), 0);
        ASSERT_EQ(::symlink("..", Path("m/sub/up").c_str()), 0);
        ASSERT_EQ(::symlink("sub", Path("m/linkdir").c_str()), 0);
        ASSERT_EQ(::mkfifo(Path("m/pipe.mdl").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo(Path("p").c_str(), 0644), 0);
        MakeSocket(Path("sock"));
        denseCount = References(original["m/dense.mdl"]).size();
        // The fixture only shows a second conversion if one changes the bytes again.
        ASSERT_NE(Rewrite(Rewrite(original["m/a.mdl"])), Rewrite(original["m/a.mdl"]));
        ASSERT_NE(Rewrite(Rewrite(original["m/dense.mdl"])), Rewrite(original["m/dense.mdl"]));
    }

    void Add(const std::string& name, const std::string& bytes)
    {
        WriteWhole(Path(name), bytes);
        original[name] = bytes;
    }

    // "{list NAME 20}" stands for the file's line and its references as
    // the plain model lists them, 20 and a count of the rest, or "all".
    std::string Expand(std::string text) const
    {
        for (std::size_t at; (at = text.find("{list ")) != std::string::npos;) {
            const std::size_t end = text.find('}', at);
            const std::string what = text.substr(at + 6, end - at - 6);
            const std::string name = what.substr(0, what.find(' '));
            const bool all = what.substr(what.find(' ') + 1) == "all";
            const std::vector<model::Listed> listed = model::ListedReferences(original.at(name));
            std::string lines = name + ": " + std::to_string(listed.size()) + " references " +
                                (text.find("dry run") != std::string::npos ? "found" : "rewritten") + "\n";
            for (std::size_t i = 0; i < listed.size() && (all || i < 20); ++i) {
                char hex[32];
                std::snprintf(hex, sizeof hex, "0x%06zx", listed[i].offset);
                lines += std::string("  ") + hex + "  " + listed[i].before + " -> " + listed[i].after + "\n";
            }
            if (!all && listed.size() > 20) lines += "  \xE2\x80\xA6 and " + std::to_string(listed.size() - 20) + " more\n";
            text.replace(at, end + 1 - at, lines);
        }
        if (text == "{help}") text = batch::HelpText();
        for (std::size_t at; (at = text.find("{dense}")) != std::string::npos;)
            text.replace(at, 7, std::to_string(denseCount));
        return text;
    }

    void ExpectBackups(const CommandCase& c) const
    {
        const std::string names[] = {"m/a.mdl",      "m/B.MDL",    "m/dense.mdl", "m/notes.txt",
                                     "m/.hidden.mdl", "m/sub/c.mdl", "m/.hid/d.mdl", "-dash.mdl",
                                     kBadName,        "m/hard.mdl", "m/link.mdl"};
        for (const std::string& name : names) {
            const std::string backup = Path(name + c.backup);
            if (c.backedUp.count(name) == 0) {
                if (original.count(name + c.backup) == 0) {
                    EXPECT_FALSE(Exists(backup)) << backup;
                }
                continue;
            }
            EXPECT_EQ(ReadWhole(backup), original.at(name)) << backup;
            struct stat made {}, of {};
            ASSERT_EQ(::lstat(backup.c_str(), &made), 0) << backup;
            ASSERT_EQ(::stat(Path(name).c_str(), &of), 0);
            EXPECT_TRUE(S_ISREG(made.st_mode)) << backup;
            EXPECT_EQ(made.st_mode & 07777, of.st_mode & 07777) << backup;
            EXPECT_NE(made.st_ino, of.st_ino) << backup << " is another name of the file";
        }
        // Nor is any temporary copy left.
        for (const char* folder : {".", "m", "m/sub"}) {
            for (const FolderEntry& entry : SystemFileSystem().ListFolder(Path(folder)))
                EXPECT_EQ(entry.name.rfind(".blevox-backup-", 0), std::string::npos) << folder << "/" << entry.name;
        }
    }

    std::map<std::string, std::string> original;
    std::size_t denseCount = 0;
};

TEST_P(CommandTest, PrintsEachFileOnceAndConvertsItOnce)
{
    const CommandCase& c = GetParam();
    if (c.unprivileged) {
        ASSERT_EQ(::chmod(Path("m/sub").c_str(), 0), 0);
        ASSERT_EQ(::chmod(Path("m/B.MDL").c_str(), 0444), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir + "'").c_str()), 0);
        }
    }
    Start how;
    how.unprivileged = c.unprivileged;
    how.environment = c.environment;
    const Ran ran = RunCommand(c.args, dir, how);
    if (c.unprivileged) ::chmod(Path("m/sub").c_str(), 0755);  // so the folder can be removed
    if (ran.status == kCannotDropRoot) GTEST_SKIP() << "this system cannot drop root, so permissions do not bind";

    ASSERT_FALSE(ran.hung) << "the command did not end";
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.out, Expand(c.out));
    EXPECT_EQ(ran.err, Expand(c.err));
    for (const auto& [name, bytes] : original) {
        const bool converted = c.converted.count(name) > 0;
        EXPECT_EQ(ReadWhole(Path(name)), converted ? Rewrite(bytes) : bytes)
            << name << (converted ? " is not converted exactly once" : " changed");
    }
    ExpectBackups(c);
}

const std::string kNotChanged = " The file was not changed.\n";
const std::string kUsage =
    "Usage: blevox-convert [-n|--dry-run] [-r|--recursive] [-b|--backup[=CONTROL]]\n"
    "                      [-S|--suffix=SUFFIX] [-j|--jobs=N] [-q|--quiet]\n"
    "                      [-l|--list[=all]] [--json] [--files0-from=FILE]\n"
    "                      [-h|--help] [--version] PATH...\n";
const std::string kMe = "blevox-convert: ";
// m holds the subfolder sub (and a folder named folder.mdl), which only -r enters.
const std::string kSubfolders = kMe + "m: subfolders not entered (use -r)\n";
const std::string kTry = "Try 'blevox-convert --help' for more information.\n";

const CommandCase kCases[] = {
    {"AFileIsConvertedWhateverItsName", {"m/notes.txt"}, 0,
     "m/notes.txt: 1 reference rewritten\n"
     "1 file converted, 0 unchanged, 0 failed\n",
     "", {"m/notes.txt"}},
    {"AFolderStandsForItsModelFilesEachOnce", {"m"}, 0,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "2 files converted, 1 unchanged, 0 failed\n",
     kSubfolders, {"m/a.mdl", "m/dense.mdl"}},
    {"RecursionSkipsLinkedAndHiddenFolders", {"-r", "m/"}, 0,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/sub/c.mdl: 1 reference rewritten\n"
     "3 files converted, 1 unchanged, 0 failed\n",
     "", {"m/a.mdl", "m/dense.mdl", "m/sub/c.mdl"}},
    {"DryRunCountsAndChangesNothing", {"m", "--dry-run", "-r"}, 0,
     "m/a.mdl: 100 references found\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references found\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/sub/c.mdl: 1 reference found\n"
     "3 files to convert, 1 unchanged, 0 failed (dry run: nothing was changed)\n",
     "", {}},
    {"AFileNamedTwiceByItsFolderAndAHardLinkIsConvertedOnce",
     {"m/hard.mdl", "m/dense.mdl", "m", "m/dense.mdl", "m/a.mdl"}, 0,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "2 files converted, 1 unchanged, 0 failed\n",
     kSubfolders, {"m/a.mdl", "m/dense.mdl"}},
    {"BadPathsAreToldAndTheRestGoesOn", {"missing.mdl", "p", "m/dense.mdl", "sock", "/dev/null", "m/a.mdl/", "m/pipe.mdl"}, 1,
     "m/dense.mdl: {dense} references rewritten\n"
     "1 file converted, 0 unchanged, 6 failed\n",
     kMe + "/dev/null: Could not open the file: Not a regular file (it is a device)." + kNotChanged + kMe +
         "m/a.mdl/: Could not open the file: Not a directory." + kNotChanged + kMe +
         "m/pipe.mdl: Could not open the file: Not a regular file (it is a named pipe)." + kNotChanged + kMe +
         "missing.mdl: Could not open the file: No such file or directory." + kNotChanged + kMe +
         "p: Could not open the file: Not a regular file (it is a named pipe)." + kNotChanged + kMe +
         "sock: Could not open the file: Not a regular file (it is a socket)." + kNotChanged,
     {"m/dense.mdl"}},
    {"AnEmptyFolderIsNoFailure", {"m/folder.mdl"}, 0, "0 files converted, 0 unchanged, 0 failed\n", "", {}},
    {"ANameThatIsNotUtf8IsShownReadablyAndConverted", {kBadName}, 0,
     "bad" + kFFFD + ".mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n", "", {kBadName}},
    {"ADeleteInANameIsShownReadably", {kDelName}, 0,
     "del" + kFFFD + ".mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n", "", {kDelName}},
    {"ANameBeginningWithADashAfterDoubleDash", {"--", "-dash.mdl"}, 0,
     "-dash.mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n", "", {"-dash.mdl"}},
    {"ANameBeginningWithADashIsAnOptionBeforeDoubleDash", {"-dash.mdl"}, 2, "",
     "blevox-convert: unknown option '-d'\n" + kUsage + kTry, {}},
    {"UnknownOptionIsAUsageErrorAndConvertsNothing", {"--all", "m"}, 2, "",
     "blevox-convert: unknown option '--all'\n" + kUsage + kTry, {}},
    {"NoPathIsAUsageError", {"-r"}, 2, "", "blevox-convert: no PATH given\n" + kUsage + kTry, {}},
    {"VersionNamesTheProgram", {"--version"}, 0, std::string("blevox-convert ") + kVersion + "\n", "", {}},
    {"UnreadableFolderAndFileAreToldAndTheRestGoesOn", {"-r", "m"}, 1,
     "m/a.mdl: 100 references rewritten\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "2 files converted, 0 unchanged, 2 failed\n",
     kMe + "m/B.MDL: Could not open the file: Permission denied." + kNotChanged + kMe +
         "m/sub: Could not list the folder: Permission denied.\n",
     {"m/a.mdl", "m/dense.mdl"}, true},
    {"BackupsKeepTheOriginalsOfTheFilesChangedOnly", {"-b", "-r", "m"}, 0,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/sub/c.mdl: 1 reference rewritten\n"
     "3 files converted, 1 unchanged, 0 failed\n",
     "", {"m/a.mdl", "m/dense.mdl", "m/sub/c.mdl"}, false, "~", {"m/a.mdl", "m/dense.mdl", "m/sub/c.mdl"}},
    {"ATakenBackupNameFailsThatFileOnlyAndLeavesItUnchanged", {"-S", ".orig", "-r", "m"}, 1,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "2 files converted, 1 unchanged, 1 failed\n",
     kMe + "m/sub/c.mdl: Could not make the backup copy: A backup m/sub/c.mdl.orig already exists." + kNotChanged,
     {"m/a.mdl", "m/dense.mdl"}, false, ".orig", {"m/a.mdl", "m/dense.mdl"}},
    {"ADryRunMakesNoBackup", {"-nb", "m"}, 0,
     "m/a.mdl: 100 references found\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references found\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "2 files to convert, 1 unchanged, 0 failed (dry run: nothing was changed)\n",
     kSubfolders, {}},
    {"ShortHelpIsHelp", {"-h"}, 0, "{help}", "", {}},
    {"QuietShowsOnlyFailuresAndTheSummary", {"-q", "m/B.MDL", "missing.mdl", "m/dense.mdl"}, 1,
     "1 file converted, 1 unchanged, 1 failed\n",
     kMe + "missing.mdl: Could not open the file: No such file or directory." + kNotChanged, {"m/dense.mdl"}},
    {"ListShowsEachReferenceWithItsNames", {"-l", "m/sub/c.mdl", "m/notes.txt", "m/B.MDL"}, 0,
     "m/B.MDL: no references found\n"
     "m/notes.txt: 1 reference rewritten\n"
     "  0x000004  notes.5AF -> note5.BMP\n"
     "m/sub/c.mdl: 1 reference rewritten\n"
     "  0x000000  c.2af -> 2.BMP\n"
     "2 files converted, 1 unchanged, 0 failed\n",
     "", {"m/notes.txt", "m/sub/c.mdl"}},
    {"ADryRunListChangesNothing", {"-nl", "m/a.mdl", "m/dense.mdl"}, 0, "{list m/a.mdl 20}{list m/dense.mdl 20}"
     "2 files to convert, 0 unchanged, 0 failed (dry run: nothing was changed)\n", "", {}},
    {"ListAllShowsEveryReference", {"--list=all", "m/a.mdl", "m/dense.mdl"}, 0, "{list m/a.mdl all}{list m/dense.mdl all}"
     "2 files converted, 0 unchanged, 0 failed\n", "", {"m/a.mdl", "m/dense.mdl"}},
    {"ABackupSuffixMustNameAFileBesideTheFile", {"--suffix=/x", "m"}, 2, "",
     "blevox-convert: the backup suffix must not contain a path separator\n" + kUsage + kTry, {}},
    {"SubfoldersAreToldOncePerFolderAndOnlyWhenThereAreAny", {"m/sub", "m", "m/", "m/.hid"}, 0,
     "m/.hid/d.mdl: 1 reference rewritten\n"
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/sub/c.mdl: 1 reference rewritten\n"
     "4 files converted, 1 unchanged, 0 failed\n",
     kSubfolders, {"m/.hid/d.mdl", "m/a.mdl", "m/dense.mdl", "m/sub/c.mdl"}},
    {"QuietStillTellsTheSubfoldersPassedOver", {"-q", "-n", "m"}, 0,
     "2 files to convert, 1 unchanged, 0 failed (dry run: nothing was changed)\n", kSubfolders, {}},
    {"NoBackupForControlNone", {"-b", "--backup=none", "-r", "m"}, 0,
     "m/a.mdl: 100 references rewritten\n"
     "m/B.MDL: no references found\n"
     "m/dense.mdl: {dense} references rewritten\n"
     "m/hard.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/link.mdl: the same file as m/a.mdl, not converted twice\n"
     "m/sub/c.mdl: 1 reference rewritten\n"
     "3 files converted, 1 unchanged, 0 failed\n",
     "", {"m/a.mdl", "m/dense.mdl", "m/sub/c.mdl"}, false, "~", {}},
    {"NoBackupForVersionControlOff", {"-b", "m/sub/c.mdl"}, 0,
     "m/sub/c.mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n", "", {"m/sub/c.mdl"}, false,
     "~", {}, {"VERSION_CONTROL=off"}},
    {"TheSuffixFromTheEnvironmentNamesTheBackup", {"-b", "m/sub/c.mdl", "m/a.mdl"}, 1,
     "m/a.mdl: 100 references rewritten\n1 file converted, 0 unchanged, 1 failed\n",
     kMe + "m/sub/c.mdl: Could not make the backup copy: A backup m/sub/c.mdl.orig already exists." + kNotChanged,
     {"m/a.mdl"}, false, ".orig", {"m/a.mdl"}, {"SIMPLE_BACKUP_SUFFIX=.orig"}},
    {"ABackupControlMustBeOneOfTheWords", {"--backup=.orig", "m"}, 2, "",
     kMe + "invalid argument '.orig' for '--backup'\nValid arguments are:\n  - 'none', 'off'\n  - 'numbered', 't'\n"
           "  - 'existing', 'nil'\n  - 'simple', 'never'\n" + kUsage + kTry,
     {}},
    {"ABackupControlFromTheEnvironmentToo", {"-b", "m"}, 2, "",
     kMe + "ambiguous argument 'n' for '$VERSION_CONTROL'\nValid arguments are:\n  - 'none', 'off'\n"
           "  - 'numbered', 't'\n  - 'existing', 'nil'\n  - 'simple', 'never'\n" + kUsage + kTry,
     {}, false, "~", {}, {"VERSION_CONTROL=n"}},
    {"AShortenedLongOptionIsTheOption", {"--dry", "--rec", "m/sub"}, 0,
     "m/sub/c.mdl: 1 reference found\n1 file to convert, 0 unchanged, 0 failed (dry run: nothing was changed)\n", "",
     {}},
    {"NamesFromAListAndOnTheLineIsAUsageError", {"--files0-from=-", "m"}, 2, "",
     kMe + "extra operand 'm'\nfile operands cannot be combined with --files0-from\n" + kUsage + kTry, {}},
    {"AListThatCannotBeReadConvertsNothing", {"--files0-from=missing", "-r"}, 1, "",
     kMe + "missing: Could not read the list of names: No such file or directory.\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CommandOutputTest : public testing::ScratchDir {};

TEST_F(CommandOutputTest, HelpIsShortAndNamesEveryOption)
{
    const Ran ran = RunCommand({"--help"}, dir);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out.substr(0, kUsage.size()), kUsage);
    for (const char* option :
         {"-n, --dry-run", "-r, --recursive", "-b, --backup[=CONTROL]", "-S, --suffix=SUFFIX", "-j, --jobs=N",
          "-q, --quiet", "-l, --list[=all]", "--json", "--files0-from=FILE", "-h, --help", "--version", "--",
          "Exit status", "$VERSION_CONTROL", "$SIMPLE_BACKUP_SUFFIX"})
        EXPECT_NE(ran.out.find(option), std::string::npos) << option;
    // A screenful, each line short enough for a terminal of 80 columns.
    EXPECT_LE(std::count(ran.out.begin(), ran.out.end(), '\n'), 36);
    for (std::size_t at = 0; at < ran.out.size(); at = ran.out.find('\n', at) + 1)
        EXPECT_LT(ran.out.find('\n', at) - at, 80u) << ran.out.substr(at, ran.out.find('\n', at) - at);
    // Right after the usage: what is done cannot be undone, and how to keep the originals.
    std::string first;
    for (std::size_t at = 0, line = 0; line < 6 && at < ran.out.size(); ++line, at = ran.out.find('\n', at) + 1)
        first += ran.out.substr(at, ran.out.find('\n', at) - at) + " ";
    EXPECT_NE(first.find("cannot be undone"), std::string::npos) << first;
    EXPECT_NE(first.find("-b keeps each original"), std::string::npos) << first;
}

// Every line of --json parses, a name that is not UTF-8 comes back as its
// bytes, the references are the model's, and a failure is on standard
// output with the rest.
TEST_F(CommandOutputTest, JsonLinesParseAndGiveBackTheBytes)
{
    const std::string bad = "bad\xff.mdl";
    WriteWhole(Path(bad), "n.7AF");
    WriteWhole(Path("w.mdl"), "xx\x01WING.0AF/Z.qAe.FAF.1AF");
    const Ran ran = RunCommand({"--json", "-l", bad, "w.mdl", "missing.mdl"}, dir);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "");
    WriteWhole(Path("out.jsonl"), ran.out);
    const std::string check =
        "python3 -c 'import json,sys,base64\n"
        "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
        "name=lambda n: n[\"text\"].encode() if \"text\" in n else base64.b64decode(n[\"bytes\"])\n"
        "assert name(rows[0][\"path\"])==b\"bad\\xff.mdl\", rows[0]\n"
        "assert [(r[\"offset\"],name(r[\"old\"]),name(r[\"new\"])) for r in rows[2][\"references\"]]==["
        "(6,b\"WING.0AF\",b\"WIN0.BMP\"),(16,b\"Z.qAe.FAF\",b\"Z.qAF.BMP\"),(20,b\"Z.qAe.FAF.1AF\",b\"Z.qAF.BM1.BMP\")], rows[2]\n"
        "assert rows[1][\"result\"]==\"failed\" and rows[1][\"state\"]==\"unchanged\", rows[1]\n"
        "assert rows[3][\"summary\"][\"failed\"]==1 and len(rows)==4\n' '" + Path("out.jsonl") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << ran.out;
    // The model lists the same places.
    const auto listed = model::ListedReferences("xx\x01WING.0AF/Z.qAe.FAF.1AF");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].after, "Z.qAF.BM1.BMP");
}

// Many files: progress appears on a terminal, drawn over itself and wiped
// at the end, and never in a pipe nor with -q; the files are converted
// once either way.
TEST_F(CommandOutputTest, ProgressOnlyOnATerminal)
{
    ASSERT_EQ(::mkdir(Path("many").c_str(), 0755), 0);
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.mdl", i);
        WriteWhole(Path("many/") + name, Chained(3));
        expected += std::string("many/") + name + ": 3 references rewritten\n";
    }
    expected += "150 files converted, 0 unchanged, 0 failed\n";

    const Ran piped = RunCommand({"many"}, dir);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.err, "");

    int master, slave;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no terminal can be opened here";
    ::close(master);
    ::close(slave);
    const Ran shown = RunCommand({"-n", "many"}, dir, false, true);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find(" of 150 files"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << "progress must stay on one line";
    // Whatever was drawn last is blanked out again.
    const std::size_t lastReturn = shown.err.rfind('\r');
    ASSERT_NE(lastReturn, std::string::npos);
    EXPECT_EQ(lastReturn, shown.err.size() - 1);
    EXPECT_EQ(shown.err.find_first_not_of(" \r", shown.err.rfind('\r', lastReturn - 1) + 1), std::string::npos);

    // -q draws no progress line either, on the same terminal.
    const Ran quiet = RunCommand({"-q", "-n", "many"}, dir, false, true);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "150 files to convert, 0 unchanged, 0 failed (dry run: nothing was changed)\n");
    EXPECT_EQ(quiet.err, "");

    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/f%03d.mdl", i);
        EXPECT_EQ(ReadWhole(Path(name)), Rewrite(Chained(3))) << name;
    }
}

// Names from `find -print0` on standard input, as they are: a newline, a
// leading dash, a DEL, bytes that are not UTF-8, a space, an option's
// spelling, a folder; an empty name fails alone, told by its place in the
// list; the last name needs no NUL after it. Each file is converted once,
// however often it is named, and nothing else is touched.
TEST_F(CommandOutputTest, NamesFromStandardInputAreTakenAsTheyAre)
{
    const std::vector<std::string> names = {"two\nlines.mdl", "-dash.mdl", "del\x7f.mdl", "bad\xff.mdl", "sp ace.mdl",
                                            "--backup=none"};
    for (const std::string& name : names) WriteWhole(Path(name), "t.0AF");
    ASSERT_EQ(::mkdir(Path("m").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("m/sub").c_str(), 0755), 0);
    WriteWhole(Path("m/in.mdl"), "i.1AF");
    WriteWhole(Path("m/sub/deep.mdl"), "d.2AF");
    WriteWhole(Path("not-named.mdl"), "n.3AF");
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    list += std::string("\0", 1) + "m" + '\0' + "-dash.mdl" + '\0' + "missing.mdl";

    Start how;
    how.input = list;
    const Ran ran = RunCommand({"--files0-from=-"}, dir, how);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "--backup=none: 1 reference rewritten\n"
                       "-dash.mdl: 1 reference rewritten\n"
                       "bad" + kFFFD + ".mdl: 1 reference rewritten\n"
                       "del" + kFFFD + ".mdl: 1 reference rewritten\n"
                       "m/in.mdl: 1 reference rewritten\n"
                       "sp ace.mdl: 1 reference rewritten\n"
                       "two" + kFFFD + "lines.mdl: 1 reference rewritten\n"
                       "7 files converted, 0 unchanged, 2 failed\n");
    EXPECT_EQ(ran.err, kMe + "-:7: Could not open the file: invalid zero-length file name." + kNotChanged +
                           kMe + "m: subfolders not entered (use -r)\n" + kMe +
                           "missing.mdl: Could not open the file: No such file or directory." + kNotChanged);
    for (const std::string& name : names) EXPECT_EQ(ReadWhole(Path(name)), Rewrite("t.0AF")) << name;
    EXPECT_EQ(ReadWhole(Path("m/in.mdl")), Rewrite("i.1AF"));
    EXPECT_EQ(ReadWhole(Path("m/sub/deep.mdl")), "d.2AF");
    EXPECT_EQ(ReadWhole(Path("not-named.mdl")), "n.3AF");

    // An empty list is an empty run; -r reaches the subfolder of a listed folder.
    how.input = "";
    const Ran none = RunCommand({"--files0-from", "-"}, dir, how);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "0 files converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(none.err, "");
    WriteWhole(Path("list"), std::string("m/sub\0", 6));
    const Ran deep = RunCommand({"-r", "--files0-from=list"}, dir);
    EXPECT_EQ(deep.out, "m/sub/deep.mdl: 1 reference rewritten\n1 file converted, 0 unchanged, 0 failed\n");
    EXPECT_EQ(deep.err, "");
}

// Lets the first block's changes through, with their record, and stops the
// run before the second: what a kill in the middle leaves behind.
class StopAfterFirstBlock : public ChangeGuard {
public:
    explicit StopAfterFirstBlock(ChangeGuard& record) : record_(record) {}
    void BeforeWrite(const std::vector<FileChange>& changes) override
    {
        if (++blocks_ > 1) throw FileError("", FileOperation::Write, "stopped");
        record_.BeforeWrite(changes);
    }

private:
    ChangeGuard& record_;
    int blocks_ = 0;
};

// Stops a run where its record would begin: a kill just after the backup.
class StopAtRecord : public ChangeGuard {
public:
    void BeforeWrite(const std::vector<FileChange>&) override { throw FileError("", FileOperation::Write, "stopped"); }
};

// A run with a backup stopped after making it: before the record of its
// first change, or after the first block's changes. The next run with -b
// finds the backup there; it holds the bytes the file gets back, so it is
// taken, and the file is converted once. A run after that finds the
// converted file different from the backup, and leaves both alone.
TEST_F(CommandOutputTest, ARunStoppedAfterItsBackupIsFinishedOnceAndTheBackupKept)
{
    const std::string original = Chained(100), path = Path("cut.mdl"), backup = Path("cut.mdl~");
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "stopped after the first block" : "stopped before the record");
        WriteWhole(path, original);
        {
            auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
            Journal journal(SystemFileSystem(), *file, path);
            StopAfterFirstBlock afterFirst(journal);
            StopAtRecord atRecord;
            BackupGuard keep(SystemFileSystem(), *file, path, BackupPlan{},
                             changed ? static_cast<ChangeGuard&>(afterFirst) : atRecord);
            RewriteOptions options;
            options.blockSize = 64;
            options.guard = &keep;
            RewriteStats stats;
            EXPECT_THROW(RewriteTextureRefs(*file, stats, options), FileError);
            ASSERT_EQ(stats.wroteAny, changed);
        }
        ASSERT_EQ(ReadWhole(backup), original);

        const Ran ran = RunCommand({"-b", "cut.mdl"}, dir);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, std::string("cut.mdl: 100 references rewritten") +
                               (changed ? " (an interrupted conversion of this file was finished first)" : "") +
                               "\n1 file converted, 0 unchanged, 0 failed\n");
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ReadWhole(path), Rewrite(original));
        EXPECT_EQ(ReadWhole(backup), original);

        const Ran again = RunCommand({"-b", "cut.mdl"}, dir);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, kMe + "cut.mdl: Could not make the backup copy: A backup cut.mdl~ already exists." + kNotChanged);
        EXPECT_EQ(ReadWhole(path), Rewrite(original));
        EXPECT_EQ(ReadWhole(backup), original);
        testing::RemoveFile(backup);
    }
}

// Whether the run was stopped as the window's (a journal of the file's
// own) or as a run of many files (a reused journal).
TEST_F(CommandOutputTest, AnInterruptedConversionIsFinishedOnceAndSaysSo)
{
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "a reused journal" : "a journal of its own");
        const std::string original = Chained(100);
        WriteWhole(Path("cut.mdl"), original);
        {
            RunRecords pool(SystemFileSystem());
            auto file = SystemFileSystem().OpenExisting(Path("cut.mdl"), Lock::Exclusive);
            Journal journal(SystemFileSystem(), *file, Path("cut.mdl"), pooled ? &pool : nullptr);
            StopAfterFirstBlock stop(journal);
            RewriteOptions options;
            options.blockSize = 64;
            options.guard = &stop;
            RewriteStats stats;
            EXPECT_THROW(RewriteTextureRefs(*file, stats, options), FileError);
            ASSERT_TRUE(stats.wroteAny);
        }
        ASSERT_NE(ReadWhole(Path("cut.mdl")), original);

        const Ran counted = RunCommand({"-n", "cut.mdl"}, dir);
        EXPECT_EQ(counted.status, 1);
        EXPECT_EQ(counted.out, "0 files to convert, 0 unchanged, 1 failed (dry run: nothing was changed)\n");
        EXPECT_EQ(counted.err.rfind(kMe + "cut.mdl: Could not ", 0), 0u) << counted.err;

        const Ran ran = RunCommand({"cut.mdl"}, dir);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out,
                  "cut.mdl: 100 references rewritten (an interrupted conversion of this file was finished first)\n"
                  "1 file converted, 0 unchanged, 0 failed\n");
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ReadWhole(Path("cut.mdl")), Rewrite(original));
        EXPECT_FALSE(Exists(JournalFolderFor(Path("cut.mdl"))));
        EXPECT_FALSE(Exists(JournalOf(Path("cut.mdl"))));
    }
}

// A write to standard output that fails (a full disk, a closed pipe) means
// the user never learns what was done: the run fails, says so where it
// can, and still converts.
TEST_F(CommandOutputTest, AFailedWriteToStandardOutputFailsTheRun)
{
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    WriteWhole(Path("a.mdl"), Chained(10));
    Start full;
    full.outFile = "/dev/full";
    Child run({"a.mdl"}, dir, full);
    const Ran& ran = run.Finish();
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "blevox-convert: could not write the list of files to standard output\n");
    EXPECT_EQ(ReadWhole(Path("a.mdl")), Rewrite(Chained(10)));
}

// Folders of many small files with chained references, so that a file
// converted twice shows.
class ManyFilesTest : public testing::ScratchDir {
protected:
    static constexpr int kFiles = 300;

    void Make(const std::string& folder, mode_t mode = 0755)
    {
        testing::RemoveAll(Path(folder));
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
        ASSERT_EQ(::chmod(Path(folder).c_str(), mode), 0);
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%03d.mdl", i);
            Put(folder + name, Chained(40));
        }
    }

    void Put(const std::string& name, const std::string& bytes)
    {
        WriteWhole(Path(name), bytes);
        if (owner != 0) {
            ASSERT_EQ(::chown(Path(name).c_str(), owner, owner), 0);
        }
        original[name] = bytes;
    }

    // Every file of `folder` is exactly one conversion of its original.
    void ExpectEachConvertedOnce(const std::string& folder)
    {
        int wrong = 0;
        for (const auto& [name, bytes] : original)
            if (name.rfind(folder + "/", 0) == 0 && ReadWhole(Path(name)) != Rewrite(bytes)) ++wrong;
        EXPECT_EQ(wrong, 0) << "files in " << folder << " that are not one conversion of their original";
    }

    std::map<std::string, std::string> original;
    uid_t owner = 0;  // of the files Put makes, when not the test's own
};

// What each line of standard output says of its file.
struct Told {
    std::set<std::string> rewritten, resumed, earlier, found;
    int lines = 0;
    std::string summary;
};

Told Parse(const std::string& out)
{
    Told told;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            told.summary = line;
            continue;
        }
        ++told.lines;
        const std::string path = line.substr(0, colon), what = line.substr(colon + 2);
        if (what == "converted by an earlier run that did not finish; not converted again") told.earlier.insert(path);
        else if (what.find(" found") != std::string::npos) told.found.insert(path);
        else if (what.find(" rewritten") != std::string::npos) {
            told.rewritten.insert(path);
            if (what.find("(an interrupted conversion of this file was finished first)") != std::string::npos)
                told.resumed.insert(path);
        }
    }
    return told;
}

std::string Summary(std::size_t converted, std::size_t earlier)
{
    return std::to_string(converted) + (converted == 1 ? " file" : " files") + " converted, 0 unchanged, 0 failed" +
           (earlier > 0 ? ", " + std::to_string(earlier) + " converted by an earlier run" : "");
}

// Where a run keeps the list of what it finished: beside the files, or,
// where it can keep nothing there, in the user's state folder.
struct KillPlace {
    const char* what;
    bool unprivileged;    // run by nobody, over nobody's files in root's folder
    bool othersJournals;  // a journals folder another user made is there first
    bool othersGoes = false;  // and is gone before the same command again
};

class KilledRunTest : public ManyFilesTest, public ::testing::WithParamInterface<KillPlace> {
protected:
    void SetUp() override
    {
        ManyFilesTest::SetUp();
        const KillPlace& place = GetParam();
        if ((place.unprivileged || place.othersJournals) && ::geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as another user";
        how.unprivileged = place.unprivileged;
        if (place.unprivileged) owner = kNobody;
        ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
        if (place.unprivileged) {
            ASSERT_EQ(::chown(Path("state").c_str(), kNobody, kNobody), 0);
        }
        how.environment = {"XDG_STATE_HOME=" + Path("state")};
    }

    void MakeModels()
    {
        original.clear();
        // A run killed after its summary, while it removed its list, may have
        // left it; such a moment is not checked, and its list names another
        // folder.
        testing::RemoveAll(Path("state/blevox"));
        // A shared folder, where the other user may make the journals folder.
        Make("m", GetParam().othersJournals ? 01777 : 0755);
        if (GetParam().othersJournals) {
            const std::string journals = JournalFolderFor(Path("m/f000.mdl"));
            ASSERT_EQ(::mkdir(journals.c_str(), 0755), 0);
            ASSERT_EQ(::chown(journals.c_str(), kNobody, kNobody), 0);
        }
    }

    // What a finished run leaves: nothing of its own, beside the files or in
    // the state folder; the other user's folder as it was.
    void ExpectNothingLeft()
    {
        const std::string journals = JournalFolderFor(Path("m/f000.mdl"));
        if (GetParam().othersJournals && !GetParam().othersGoes) {
            EXPECT_TRUE(Exists(journals)) << "another user's folder was removed";
            EXPECT_TRUE(SystemFileSystem().ListFolder(journals).empty()) << "written into another user's folder";
        } else {
            EXPECT_FALSE(Exists(journals)) << "left behind";
        }
        const std::string state = Path("state/blevox");
        if (Exists(state)) {
            std::string left;
            for (const FolderEntry& e : SystemFileSystem().ListFolder(state)) {
                left += " " + e.name;
                if (e.kind == FolderEntry::Kind::Folder)
                    for (const FolderEntry& in : SystemFileSystem().ListFolder(state + "/" + e.name))
                        left += "/" + in.name + "(" + std::to_string(ReadWhole(state + "/" + e.name + "/" + in.name).size()) + ")";
            }
            EXPECT_EQ(left, "") << "left in the state folder";
        }
    }

    Start how;
};

// The kill test on the real program: a run over many files is killed with
// SIGKILL at a spread of moments (by how many lines it has printed, which
// trail the work, since lines wait for the files before them), half the
// time the run started again is killed too, and then the same command
// runs to its end. Every file must be one conversion of its original; the
// files the killed runs had finished are passed over and said to be, the
// ones they never got to print as well; and nothing is left behind.
TEST_P(KilledRunTest, KilledAtAnyMomentTheSameCommandAgainConvertsEachFileOnce)
{
    // Lines printed when the kill comes; -1: a moment after the start.
    const int moments[] = {-1, 1, 3, 10, 30, 60, 100, 150, 200, 250, 290, 296};
    int kills = 0, results = 0, passedOver = 0, neverPrinted = 0, resumed = 0, endedRuns = 0;
    for (std::size_t k = 0; k < std::size(moments); ++k) {
        SCOPED_TRACE("killed after " + std::to_string(moments[k]) + " lines");
        std::set<std::string> printed;  // told as finished by a run that was then killed
        bool ended = false;
        // A late kill that came only after the run's end is tried once more:
        // on a busy machine the reader falls behind the run now and then.
        for (int attempt = 0; attempt < 2 && (attempt == 0 || ended); ++attempt) {
            MakeModels();
            printed.clear();
            ended = false;
            for (int stop = 0; stop < (k % 2 ? 2 : 1) && !ended; ++stop) {
                Child run({"m"}, dir, how);
                if (stop == 0 && moments[k] < 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                else ASSERT_TRUE(run.ReadUntil(stop == 0 ? moments[k] : 20));
                if (run.Kill()) ++kills;
                run.ReadUntil();  // what it wrote before the kill
                const Told told = Parse(run.ran.out);
                // A run that printed its summary had ended: running it again
                // is a second conversion on purpose.
                ended = ended || !told.summary.empty();
                results += told.lines;
                printed.insert(told.rewritten.begin(), told.rewritten.end());
                printed.insert(told.earlier.begin(), told.earlier.end());
            }
        }
        if (ended) {
            ++endedRuns;
            continue;
        }
        // A file changed since it was finished is converted as usual: one
        // rewritten where it is, one replaced by a new file.
        std::set<std::string> changed;
        if (moments[k] == 100) {
            const std::string inPlace = "m/f000.mdl", replaced = "m/f001.mdl";
            ASSERT_TRUE(printed.count(inPlace) && printed.count(replaced));
            Put(inPlace, std::string(Chained(40)).replace(0, 9, "Y.pAe.GAF"));
            Put("m/new.tmp", Chained(40).replace(9, 9, "W.rAe.HAF"));
            ASSERT_EQ(::rename(Path("m/new.tmp").c_str(), Path(replaced).c_str()), 0);
            original[replaced] = original["m/new.tmp"];
            original.erase("m/new.tmp");
            changed = {inPlace, replaced};
        }

        // The killed run kept its list in the state folder; now one can be
        // kept beside the files.
        if (GetParam().othersGoes) {
            ASSERT_EQ(::rmdir(JournalFolderFor(Path("m/f000.mdl")).c_str()), 0);
        }
        const Ran counted = RunCommand({"-n", "m"}, dir, how);
        const Ran ran = RunCommand({"m"}, dir, how);
        const Told dry = Parse(counted.out), again = Parse(ran.out);
        results += again.lines;
        EXPECT_EQ(ran.status, 0) << ran.err;
        // The other user's folder is named once, by the first file converted
        // (one passed over looks for no journal), not at every file.
        const bool named = GetParam().othersJournals && !GetParam().othersGoes && !again.rewritten.empty();
        EXPECT_EQ(ran.err.find(": a journal m/.blevox-journals that this user did not write was left alone\n") !=
                      std::string::npos,
                  named)
            << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), named ? 1 : 0) << ran.err;
        EXPECT_EQ(again.lines, kFiles);
        EXPECT_EQ(again.rewritten.size() + again.earlier.size(), std::size_t(kFiles));
        EXPECT_EQ(again.summary, Summary(again.rewritten.size(), again.earlier.size()));
        for (const std::string& path : printed)
            EXPECT_TRUE(again.earlier.count(path) || changed.count(path)) << path << " was finished, yet not passed over";
        for (const std::string& path : changed) EXPECT_TRUE(again.rewritten.count(path)) << path;
        // The dry run just before said the same, and counted none of them as
        // still to convert.
        EXPECT_EQ(dry.earlier, again.earlier);
        for (const std::string& path : dry.found) EXPECT_FALSE(again.earlier.count(path)) << path;
        ExpectEachConvertedOnce("m");
        ExpectNothingLeft();

        passedOver += static_cast<int>(again.earlier.size());
        resumed += static_cast<int>(again.resumed.size());
        for (const std::string& path : again.earlier) neverPrinted += printed.count(path) == 0;
    }
    std::printf("[ figures  ] %s: %d runs of %d files killed with SIGKILL, %d file results; then the same command: "
                "%d files passed over as finished (%d of them never printed by the killed run), %d finished "
                "from their record; every file one conversion (%d killed only after their summary)\n",
                GetParam().what, kills, kFiles, results, passedOver, neverPrinted, resumed, endedRuns);
    EXPECT_GE(kills, 12);
    EXPECT_LE(endedRuns, 2);
}

INSTANTIATE_TEST_SUITE_P(Places, KilledRunTest,
                         ::testing::Values(KillPlace{"OwnFolder", false, false},
                                           KillPlace{"FolderThisUserMayNotWrite", true, false},
                                           KillPlace{"JournalsFolderAnotherUserMade", false, true},
                                           KillPlace{"JournalsFolderAnotherUserMadeGoesBetween", false, true, true}),
                         [](const ::testing::TestParamInfo<KillPlace>& info) { return info.param.what; });

// Where the list must go to the state folder (another user made the
// journals folder beside the files) and something there is not this
// user's to write, the run keeps no list, so its folder is left alone:
// killed and run again, it would convert its finished files a second time.
struct StatePlant {
    const char* what;
    // In the scratch folder; `run` is where the folder's list would go.
    void (*plant)(const std::string& dir, const std::string& run);
};

void Folder(const std::string& path, uid_t owner = 0, mode_t mode = 0700)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

const StatePlant kStatePlants[] = {
    {"AnotherUsersStateFolder", [](const std::string& dir, const std::string&) { Folder(dir + "/state/blevox", kNobody); }},
    {"AStateFolderThatIsALinkToAnotherUsers",
     [](const std::string& dir, const std::string&) {
         Folder(dir + "/theirs", kNobody);
         ASSERT_EQ(::symlink((dir + "/theirs").c_str(), (dir + "/state/blevox").c_str()), 0);
     }},
    {"ARunFolderThatIsALink",
     [](const std::string& dir, const std::string& run) {
         Folder(dir + "/state/blevox");
         Folder(dir + "/target");
         ASSERT_EQ(::symlink((dir + "/target").c_str(), run.c_str()), 0);
     }},
    {"ARunFolderThatIsAFile",
     [](const std::string& dir, const std::string& run) {
         Folder(dir + "/state/blevox");
         WriteWhole(run, "");
     }},
    {"AListThatIsALink",
     [](const std::string& dir, const std::string& run) {
         Folder(dir + "/state/blevox");
         Folder(run);
         ASSERT_EQ(::symlink((dir + "/victim").c_str(), (run + "/record").c_str()), 0);
     }},
    {"AListWithTwoNames",
     [](const std::string& dir, const std::string& run) {
         Folder(dir + "/state/blevox");
         Folder(run);
         ASSERT_EQ(::link((dir + "/victim").c_str(), (run + "/record").c_str()), 0);
     }},
    {"AListThatIsAFolder",
     [](const std::string& dir, const std::string& run) {
         Folder(dir + "/state/blevox");
         Folder(run);
         Folder(run + "/record");
     }},
};

class PlantedStateTest : public testing::ScratchDir, public ::testing::WithParamInterface<StatePlant> {};

TEST_P(PlantedStateTest, LeavesTheFolderAloneAndThePlantAsItWas)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    Folder(Path("m"), 0, 01777);
    Folder(JournalFolderFor(Path("m/a.mdl")), kNobody, 0755);
    Folder(Path("state"));
    for (const char* name : {"m/a.mdl", "m/b.mdl", "m/c.mdl"}) WriteWhole(Path(name), Chained(10));
    WriteWhole(Path("victim"), "the user's own file");
    const std::string run =
        StateRunFolder({Path("state"), {"blevox"}}, SystemFileSystem().Inspect(Path("m")).identity).Full();
    GetParam().plant(dir, run);
    const std::vector<FolderEntry> before = SystemFileSystem().ListFolder(Path("state"));

    Start how;
    how.environment = {"XDG_STATE_HOME=" + Path("state")};
    const Ran ran = RunCommand({"m"}, dir, how);
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "0 files converted, 0 unchanged, 3 failed\n");
    EXPECT_NE(ran.err.find("3 files in it were left alone."), std::string::npos) << ran.err;
    for (const char* name : {"m/a.mdl", "m/b.mdl", "m/c.mdl"}) EXPECT_EQ(ReadWhole(Path(name)), Chained(10)) << name;
    EXPECT_EQ(ReadWhole(Path("victim")), "the user's own file");
    EXPECT_EQ(SystemFileSystem().ListFolder(Path("state")).size(), before.size());
    EXPECT_TRUE(Exists(JournalFolderFor(Path("m/a.mdl"))));
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedStateTest, ::testing::ValuesIn(kStatePlants),
                         [](const ::testing::TestParamInfo<StatePlant>& info) { return info.param.what; });

// Two runs over one folder at once: the one that holds it converts every
// file; the other leaves them all alone, says so in one line, and fails.
// A run holds descriptors for each folder for the whole run: a library of
// more folders than the usual soft limit allows is converted all the same.
TEST_F(ManyFilesTest, ALibraryOfManyFoldersIsConvertedUnderALowDescriptorLimit)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) GTEST_SKIP() << "the hard limit is too low";
    ASSERT_EQ(::mkdir(Path("lib").c_str(), 0755), 0);
    constexpr int kFolders = 400;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = "lib/d" + std::to_string(i);
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
        Put(folder + "/a.mdl", Chained(4));
    }
    Start how;
    how.descriptors = 256;
    const Ran ran = RunCommand({"-r", "lib"}, dir, how);
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 500);
    EXPECT_EQ(Parse(ran.out).summary, Summary(kFolders, 0));
    ExpectEachConvertedOnce("lib");
}

TEST_F(ManyFilesTest, TwoRunsAtOnceNeverBothConvertAFile)
{
    Make("m");
    Start slowReader;
    // A pipe the test does not read keeps the first run from ending, and so
    // holding its folders, however fast the files go.
    slowReader.pipeSize = 4096;
    {
        SCOPED_TRACE("the second run starts while the first is working");
        Child first({"m"}, dir, slowReader);
        ASSERT_TRUE(first.ReadUntil(0));
        const Ran second = RunCommand({"m"}, dir);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, "0 files converted, 0 unchanged, 300 failed\n");
        EXPECT_EQ(second.err, kMe + "m: another conversion run is working in this folder; 300 files in it were left to that run, and need no second run.\n");
        const Ran& done = first.Finish();
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(Parse(done.out).summary, Summary(300, 0));
        ExpectEachConvertedOnce("m");
    }
    {
        SCOPED_TRACE("two runs start together over two folders, named in opposite orders");
        original.clear();
        Make("m");
        Make("n");
        Child a({"m", "n"}, dir, slowReader), b({"n", "m"}, dir, slowReader);
        ASSERT_TRUE(a.ReadUntil(0) && b.ReadUntil(0));
        const Ran& ranA = a.Finish();
        const Ran& ranB = b.Finish();
        for (const char* folder : {"m", "n"}) {
            const std::string alone =
                std::string(folder) + ": another conversion run is working in this folder; 300 files in it were left to that run, and need no second run.\n";
            const bool leftByA = ranA.err.find(alone) != std::string::npos;
            const bool leftByB = ranB.err.find(alone) != std::string::npos;
            EXPECT_NE(leftByA, leftByB) << folder << ": exactly one run must leave it alone";
            const Told converted = Parse(leftByA ? ranB.out : ranA.out);
            int inFolder = 0;
            for (const std::string& path : converted.rewritten) inFolder += path.rfind(std::string(folder) + "/", 0) == 0;
            EXPECT_EQ(inFolder, 300) << folder;
            ExpectEachConvertedOnce(folder);
        }
    }
    if (::geteuid() != 0) return;  // the rest needs two users
    {
        SCOPED_TRACE("two users at once, one keeping its list in its state folder, the other beside the files");
        original.clear();
        owner = kNobody;
        Make("m");
        ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
        ASSERT_EQ(::chown(Path("state").c_str(), kNobody, kNobody), 0);
        Start theirs = slowReader;
        theirs.unprivileged = true;
        theirs.environment = {"XDG_STATE_HOME=" + Path("state")};
        Child first({"m"}, dir, theirs);
        ASSERT_TRUE(first.ReadUntil(0));
        const Ran second = RunCommand({"m"}, dir);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, kMe + "m: another conversion run is working in this folder; 300 files in it were left to that run, and need no second run.\n");
        const Ran& done = first.Finish();
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(Parse(done.out).summary, Summary(300, 0));
        ExpectEachConvertedOnce("m");
    }
}

}  // namespace
}  // namespace blevox
