// The real blevox-convert -b run by root in a folder that another user
// (uid 65534) may write to, with that user working against it: a backup
// name planted in advance, the folder swapped for a link to a folder of
// root's own at the moment the run first reads the model, and the same
// swap over and over during whole runs. Whatever that user does, root's
// file ends converted with its own backup beside it, or unchanged with a
// line that says why, and nothing is made outside the tree.
#include "program_run.hpp"
#include "rewrite_model.hpp"
#include "test_support.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace blevox {
namespace {

using testing::AsNobody;
using testing::StartAsNobody;
using testing::ReadBig;
using testing::NamesIn;
using testing::ReadWhole;
using testing::WriteWhole;

std::string Chained(std::size_t size)
{
    std::string bytes;
    while (bytes.size() + 9 <= size) bytes += "Z.qAe.FAF";
    bytes.resize(size, '-');
    return bytes;
}

// A folder with mode 1777, as /tmp or a shared models folder is, holding
// root's model; beside it a folder only root may enter, whose emptiness
// tells whether anything of the run's went where it should not.
class BackupInASharedFolder : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
        ScratchDir::SetUp();
        shared = Path("shared");
        own = Path("root-only");
        ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    }

    testing::ProgramResult Convert(const std::vector<std::string>& args)
    {
        testing::ProgramRun run;
        run.args = args;
        run.cwd = dir;
        run.environment = {"HOME=" + dir, "XDG_STATE_HOME=" + Path("state"), "TMPDIR=" + dir};
        return testing::RunProgram(BLEVOX_CONVERT, run);
    }

    std::string shared, own;
};

struct Planted {
    const char* name;
    // Makes what is at `backup` before root's run, given the model's bytes.
    std::function<void(const std::string& backup, const std::string& model, const std::string& bytes)> plant;
    const char* why;  // the refusal's reason, or nothing where the backup is taken
    bool reader;      // another program holds the model open for reading, so no lease keeps others out
};

const Planted kPlanted[] = {
    {"ACopyAnotherUserPlanted",
     [](const std::string& backup, const std::string&, const std::string& bytes) {
         ASSERT_TRUE(AsNobody([&] { return WriteWhole(backup, bytes), 0; }));
     },
     "owned by another user", false},
    {"ALinkToAnotherUsersCopy",
     [](const std::string& backup, const std::string&, const std::string& bytes) {
         ASSERT_TRUE(AsNobody([&] {
             WriteWhole(backup + ".theirs", bytes);
             return ::symlink((backup + ".theirs").c_str(), backup.c_str());
         }));
     },
     "a link", false},
    {"AHardLinkToAnotherUsersCopy",
     [](const std::string& backup, const std::string&, const std::string& bytes) {
         ASSERT_TRUE(AsNobody([&] {
             WriteWhole(backup + ".theirs", bytes);
             return ::link((backup + ".theirs").c_str(), backup.c_str());
         }));
     },
     "a file with more than one name", false},
    {"AHardLinkToTheFileItself",
     [](const std::string& backup, const std::string& model, const std::string&) {
         ASSERT_EQ(::link(model.c_str(), backup.c_str()), 0);
     },
     "a file with more than one name", false},
    {"AHardLinkToTheFileItselfWhileAReaderHasItOpen",
     [](const std::string& backup, const std::string& model, const std::string&) {
         ASSERT_EQ(::link(model.c_str(), backup.c_str()), 0);
     },
     "a file with more than one name", true},
    {"ACopyOthersMayWrite",
     [](const std::string& backup, const std::string&, const std::string& bytes) {
         WriteWhole(backup, bytes);
         ASSERT_EQ(::chmod(backup.c_str(), 0666), 0);
     },
     "writable by users who may not write the file", false},
    {"ACopyOfRootsOwnAsAStoppedRunLeavesIt",
     [](const std::string& backup, const std::string&, const std::string& bytes) {
         WriteWhole(backup, bytes);
         ASSERT_EQ(::chmod(backup.c_str(), 0644), 0);
     },
     nullptr, false},
};

class PlantedBackup : public BackupInASharedFolder, public ::testing::WithParamInterface<Planted> {};

// Whatever is at FILE~ before the run: only root's own copy with the
// file's bytes is taken as its backup; anything else fails the file,
// unchanged, with a line that says what is there, and stays as it was.
TEST_P(PlantedBackup, OnlyACopyRootCouldHaveMadeIsTaken)
{
    const Planted& c = GetParam();
    const std::string bytes = Chained(64 << 10), model = shared + "/victim.mdl", backup = model + "~";
    WriteWhole(model, bytes);
    ASSERT_EQ(::chmod(model.c_str(), 0644), 0);
    c.plant(backup, model, bytes);
    struct stat plantedBefore {};
    ASSERT_EQ(::lstat(backup.c_str(), &plantedBefore), 0);
    const int reader = c.reader ? ::open(model.c_str(), O_RDONLY) : -1;

    const testing::ProgramResult ran = Convert({"-b", "shared/victim.mdl"});
    if (reader >= 0) ::close(reader);
    if (c.why) {
        EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
        EXPECT_EQ(ran.err, "blevox-convert: shared/victim.mdl: Could not make the backup copy: A file shared/victim.mdl~ already exists "
                           "and is " + std::string(c.why) +
                               ", so it was not taken as this file's backup. The file was not changed.\n");
        EXPECT_EQ(ReadWhole(model), bytes) << "the file was changed";
    } else {
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ReadWhole(model), model::Rewrite(bytes));
    }
    struct stat plantedAfter {};
    ASSERT_EQ(::lstat(backup.c_str(), &plantedAfter), 0);
    EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino) << "what was planted was replaced";
    // Every one of them, followed where it is a link, held the original.
    EXPECT_EQ(ReadWhole(backup), bytes) << "what was planted was changed";
    EXPECT_TRUE(NamesIn(own).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedBackup, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// Waits (as the other user) for the run's first read of `model`, then
// swaps its folder for a link to `target`. Returns at once with status 3
// if the read never came within the time.
int SwapAtFirstRead(const std::string& folder, const std::string& model, const std::string& target)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, model.c_str(), IN_ACCESS) < 0) return 2;
    ::write(STDOUT_FILENO, "w", 1);  // watching: the run may start
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return 3;
    if (::rename(folder.c_str(), (folder + ".real").c_str()) != 0) return 4;
    if (::symlink(target.c_str(), folder.c_str()) != 0) return 5;
    return 0;
}

// The other user's folder inside the shared one, swapped for a link to a
// folder only root may enter the moment root's run first reads the model
// in it: root's run makes no backup, temporary copy or journal there, and
// the model is converted with its own backup, or refused unchanged.
TEST_F(BackupInASharedFolder, AFolderSwappedAtTheFirstReadIsNeverWrittenThrough)
{
    const std::string sub = shared + "/sub";
    ASSERT_TRUE(AsNobody([&] { return ::mkdir(sub.c_str(), 0755); }));
    int converted = 0, refused = 0;
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(10) << 20, std::size_t(50) << 20}) {
        SCOPED_TRACE(std::to_string(size >> 20) + " MiB");
        // Root's model in the other user's folder, as a shared tree has it.
        std::system(("rm -rf '" + sub + ".real'; [ ! -L '" + sub + "' ] || rm '" + sub + "'").c_str());
        if (::access(sub.c_str(), F_OK) != 0) {
            ASSERT_TRUE(AsNobody([&] { return ::mkdir(sub.c_str(), 0755); }));
        }
        const std::string bytes = Chained(size);
        WriteWhole(sub + "/x.mdl", bytes);
        ASSERT_EQ(::chmod((sub + "/x.mdl").c_str(), 0644), 0);

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t swapper = StartAsNobody([&] {
            ::dup2(ready[1], STDOUT_FILENO);
            return SwapAtFirstRead(sub, sub + "/x.mdl", own);
        });
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user could not watch the model";
        ::close(ready[0]);
        const testing::ProgramResult ran = Convert({"-b", "-r", "shared"});
        int status = 0;
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, &status, 0);
        const bool swapped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(swapped) << "the swap did not happen: " << status;

        EXPECT_TRUE(NamesIn(own).empty()) << "something was made in root's own folder: " << NamesIn(own)[0];
        const std::string real = swapped ? sub + ".real" : sub;
        const std::string left = ReadBig(real + "/x.mdl");
        if (left == bytes) {
            ++refused;
            EXPECT_EQ(ran.status, 1) << ran.out;
        } else {
            ++converted;
            EXPECT_TRUE(left == model::Rewrite(bytes)) << "neither the original nor converted once";
            EXPECT_TRUE(ReadBig(real + "/x.mdl~") == bytes) << "converted without its backup";
        }
        // The run's own folder may stay where the folder went, as after any
        // folder renamed away during a run: its path no longer leads there.
        for (const std::string& name : NamesIn(real))
            EXPECT_TRUE(name == "x.mdl" || name == "x.mdl~" || name == ".blevox-journals") << "left: " << name;
    }
    std::printf("[ figures  ] swapped at the first read: %d refused unchanged, %d converted with their backup\n",
                refused, converted);
}

// The other user's folder, holding root's models, traded at the run's
// first read of the second model for a folder of theirs that holds only
// links, each to the model of its name in the folder moved away: in the
// folder's place, or outside the tree with a link to it in the folder's
// place. The names still lead to the very files the run found, but no
// folder the run reaches by them holds those files. No backup may go
// into the other user's folder, where they could remove it, nor outside
// the tree: each model is converted with its backup beside it, or left
// unchanged with a line that says why.
struct TradedFolder {
    const char* name;
    bool outside;  // the folder of links is outside the tree, reached by a link in the folder's place
};

class FolderTradedForOneOfLinks : public BackupInASharedFolder, public ::testing::WithParamInterface<TradedFolder> {};

TEST_P(FolderTradedForOneOfLinks, GetsNoBackupThere)
{
    const bool outside = GetParam().outside;
    const std::string sub = shared + "/sub", real = shared + "/sub.real";
    const std::string links = outside ? Path("elsewhere") : shared + "/sub.links";
    constexpr int kModels = 8;
    const std::string bytes = Chained(1 << 20);
    auto name = [](int i) { return "m" + std::to_string(i) + ".mdl"; };
    if (outside) {
        // A folder of the other user's own, outside the tree.
        ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
        ASSERT_EQ(::chown(links.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(AsNobody([&] { return ::mkdir(sub.c_str(), 0755) + (outside ? 0 : ::mkdir(links.c_str(), 0755)); }));
    for (int i = 0; i < kModels; ++i) {
        WriteWhole(sub + "/" + name(i), bytes);
        ASSERT_EQ(::chmod((sub + "/" + name(i)).c_str(), 0644), 0);
        ASSERT_TRUE(AsNobody([&] { return ::symlink((real + "/" + name(i)).c_str(), (links + "/" + name(i)).c_str()); }));
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t swapper = StartAsNobody([&] {
        ::dup2(ready[1], STDOUT_FILENO);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, (sub + "/" + name(1)).c_str(), IN_ACCESS) < 0) return 2;
        ::write(STDOUT_FILENO, "w", 1);
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return 3;
        if (::rename(sub.c_str(), real.c_str()) != 0) return 4;
        return (outside ? ::symlink(links.c_str(), sub.c_str()) : ::rename(links.c_str(), sub.c_str())) != 0 ? 5 : 0;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user could not watch the model";
    ::close(ready[0]);
    const testing::ProgramResult ran = Convert({"-b", "-j", "1", "shared/sub"});
    int status = 0;
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the trade did not happen: " << status;

    const std::string theirs = outside ? links : sub;
    for (const std::string& left : NamesIn(theirs)) {
        struct stat st {};
        ASSERT_EQ(::lstat((theirs + "/" + left).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the run made " << left << " in the other user's folder";
    }
    int converted = 0;
    for (int i = 0; i < kModels; ++i) {
        SCOPED_TRACE(name(i));
        const std::string left = ReadBig(real + "/" + name(i));
        if (left == bytes) continue;
        ++converted;
        EXPECT_TRUE(left == model::Rewrite(bytes)) << "neither the original nor converted once";
        EXPECT_TRUE(ReadBig(real + "/" + name(i) + "~") == bytes) << "converted without its backup beside it";
    }
    EXPECT_EQ(ran.status == 0, converted == kModels) << ran.out << ran.err;
}

const TradedFolder kTraded[] = {{"InItsPlace", false}, {"OutsideTheTreeByALink", true}};

INSTANTIATE_TEST_SUITE_P(Table, FolderTradedForOneOfLinks, ::testing::ValuesIn(kTraded),
                         [](const auto& info) { return std::string(info.param.name); });

// The other user swaps their folder for a link to root's own folder and
// back, as fast as they can, while root converts the tree again and
// again: nothing of the run's ever appears in root's folder, and the
// model is each time converted once with its backup, or left as it was.
TEST_F(BackupInASharedFolder, AFolderSwappedBackAndForthIsNeverWrittenThrough)
{
    const std::string sub = shared + "/sub", real = shared + "/sub.real", link = shared + "/sub.link";
    ASSERT_TRUE(AsNobody([&] { return ::mkdir(sub.c_str(), 0755) + ::symlink(own.c_str(), link.c_str()); }));
    const std::string bytes = Chained(4096);
    constexpr int kRuns = 300;
    int converted = 0;
    for (int run = 0; run < kRuns; ++run) {
        WriteWhole(sub + "/x.mdl", bytes);
        ::unlink((sub + "/x.mdl~").c_str());
        const pid_t swapper = StartAsNobody([&] {
            for (;;) {
                // The folder and a ready link trade places: the folder is
                // away for the shortest time the system allows.
                if (::rename(sub.c_str(), real.c_str()) == 0) {
                    ::rename(link.c_str(), sub.c_str());
                    ::rename(sub.c_str(), link.c_str());
                    ::rename(real.c_str(), sub.c_str());
                }
            }
            return 0;
        });
        const testing::ProgramResult ran = Convert({"-b", "-r", "shared"});
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        // Put back as it was, whatever moment the kill came at.
        if (::access((real + "/x.mdl").c_str(), F_OK) == 0) {
            struct stat st {};
            if (::lstat(sub.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::rename(sub.c_str(), link.c_str());
            ::rename(real.c_str(), sub.c_str());
        }
        ASSERT_TRUE(NamesIn(own).empty()) << "run " << run << " made " << NamesIn(own)[0] << " in root's own folder";
        const std::string left = ReadWhole(sub + "/x.mdl");
        if (left != bytes) {
            ++converted;
            ASSERT_EQ(left, model::Rewrite(bytes)) << "run " << run << ": " << ran.out << ran.err;
            ASSERT_EQ(ReadWhole(sub + "/x.mdl~"), bytes) << "run " << run << ": converted without its backup";
        }
    }
    std::printf("[ figures  ] %d runs with the folder swapping: %d converted with their backup, the rest unchanged\n",
                kRuns, converted);
}

}  // namespace
}  // namespace blevox
