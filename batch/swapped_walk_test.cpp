// The real blevox-convert -b -r run by root over a folder with mode 1777,
// while another user (uid 65534) swaps a folder or a file of their own in
// it for a link to a folder only root may enter, the moment root's run has
// listed the folder that holds it. The run takes its files from the
// folders it listed, never from where a link put in their place leads:
// root's own file there is left as it was, and no copy of it appears.
#include "program_run.hpp"
#include "rewrite_model.hpp"
#include "test_support.hpp"

#include <poll.h>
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
using testing::ReadWhole;
using testing::WriteWhole;

struct Swap {
    const char* name;
    // Done by the other user in their folder `mine` once root's run has
    // listed it; `root` is root's own folder.
    std::function<int(const std::string& mine, const std::string& root)> swap;
};

const Swap kSwaps[] = {
    {"AFolderForALinkToRootsFolder",
     [](const std::string& mine, const std::string& root) {
         return ::rename((mine + "/sub").c_str(), (mine + "/sub.real").c_str()) ||
                ::symlink(root.c_str(), (mine + "/sub").c_str());
     }},
    {"AFileForALinkToRootsFile",
     [](const std::string& mine, const std::string&) {
         return ::rename((mine + "/.ready").c_str(), (mine + "/secret.mdl").c_str());
     }},
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class SwappedWalk : public testing::ScratchDir, public ::testing::WithParamInterface<Swap> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
        ScratchDir::SetUp();
    }
};

// Many empty models in the other user's folder give the swap time to land
// between the listing and the conversion, as a slow disk would.
TEST_P(SwappedWalk, RootsOwnFileIsNeverReachedThroughTheSwap)
{
    const std::string shared = Path("shared"), mine = shared + "/a", root = Path("root-only");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const std::string secret = root + "/secret.mdl", bytes = "root's own wing.0AF tail.0AF";
    WriteWhole(secret, bytes);
    ASSERT_TRUE(AsNobody([&] {
        if (::mkdir(mine.c_str(), 0755) != 0 || ::mkdir((mine + "/sub").c_str(), 0755) != 0) return 1;
        WriteWhole(mine + "/secret.mdl", "theirs wing.0AF");
        WriteWhole(mine + "/sub/secret.mdl", "theirs tail.0AF");
        for (int n = 0; n < 2000; ++n) WriteWhole(mine + "/pad" + std::to_string(n) + ".mdl", "");
        return ::symlink(secret.c_str(), (mine + "/.ready").c_str());
    }));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t swapper = StartAsNobody([&] {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, mine.c_str(), IN_CLOSE_NOWRITE) < 0) return 2;
        if (::write(ready[1], "w", 1) != 1) return 2;
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return 3;
        return GetParam().swap(mine, root) == 0 ? 0 : 4;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user could not watch their folder";
    ::close(ready[0]);

    testing::ProgramRun run;
    run.args = {"-b", "-r", "shared"};
    run.cwd = dir;
    run.environment = {"HOME=" + dir, "XDG_STATE_HOME=" + Path("state"), "TMPDIR=" + dir};
    const testing::ProgramResult ran = testing::RunProgram(BLEVOX_CONVERT, run);
    int status = 0;
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swap did not happen: " << status;

    EXPECT_EQ(ReadWhole(secret), bytes) << "root's own file was converted through the swap\n" << ran.out;
    EXPECT_EQ(testing::NamesIn(root), std::vector<std::string>{"secret.mdl"}) << "something was made in root's folder";
    EXPECT_NE(ReadWhole(mine + "/secret.mdl~"), bytes) << "a copy of root's file is in the other's folder";
    EXPECT_NE(ReadWhole(mine + "/sub.real/secret.mdl~"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, SwappedWalk, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

// A name on root's command line that is another user's link to a file
// of root's, in that user's folder: not followed, as a listing would not
// follow it. Root's file stays as it was, and no copy of it appears there.
class NamedPathTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
        ScratchDir::SetUp();
    }
};

TEST_F(NamedPathTest, AnotherUsersLinkToRootsFileIsNotFollowed)
{
    const std::string mine = Path("theirs"), root = Path("root-only");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const std::string secret = root + "/r.mdl", bytes = "root's own wing.0AF";
    WriteWhole(secret, bytes);
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::chown(mine.c_str(), testing::kNobody, testing::kNobody), 0);
    ASSERT_TRUE(AsNobody([&] { return ::symlink(secret.c_str(), (mine + "/y.mdl").c_str()); }));
    testing::ProgramRun run;
    run.args = {"-b", "theirs/y.mdl"};
    run.cwd = dir;
    run.environment = {"HOME=" + dir, "XDG_STATE_HOME=" + Path("state"), "TMPDIR=" + dir};
    const testing::ProgramResult ran = testing::RunProgram(BLEVOX_CONVERT, run);
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("a link another user made"), std::string::npos) << ran.err;
    EXPECT_EQ(ReadWhole(secret), bytes) << "root's file was converted through another user's link";
    EXPECT_EQ(testing::NamesIn(mine), std::vector<std::string>{"y.mdl"}) << "something was made in their folder";
}

}  // namespace
}  // namespace blevox
