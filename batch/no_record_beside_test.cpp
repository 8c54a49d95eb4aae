// A writable model in a folder its user may not write to: the real command
// keeps its record in the user's state folder, so a run killed at any
// moment is finished exactly by the next one.
#include "journal_names.hpp"
#include "run_records.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

#include <thread>

namespace blevox {
namespace {

using testing::kNobody;
using testing::ReadWhole;
using testing::WriteWhole;

// References that change again when converted a second time.
std::string Chained(std::size_t bytes)
{
    std::string s;
    while (s.size() < bytes) s += "Z.qAe.FAF-";
    return s;
}

std::uint64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The run's record for the models of `folder`, in the state folder under
// `state`, named for that folder.
std::string StateRecordOf(const std::string& state, const std::string& folder)
{
    return RecordIn(StateRunFolder({state, {"blevox"}}, SystemFileSystem().Inspect(folder).identity)).Full();
}

// `program MODEL` started as uid 65534 with `environment` and its output
// thrown away; the program itself, so that a kill reaches it.
pid_t StartAsNobody(const std::string& program, const std::string& model, const std::string& environment)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
        ::putenv(const_cast<char*>(environment.c_str()));
        ::execl(program.c_str(), program.c_str(), model.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

class NoRecordBesideTest : public testing::ScratchDir {};

TEST_F(NoRecordBesideTest, AKilledRunIsFinishedFromTheStateFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user who may not write the folder";
    const std::string program = testing::RunnableCopy(BLEVOX_CONVERT);
    ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
    ASSERT_EQ(::chown(Path("state").c_str(), kNobody, kNobody), 0);
    const std::string model = Path("ro/big.mdl"), original = Chained(24 << 20);
    const std::string environment = "XDG_STATE_HOME=" + Path("state");

    int changedRuns = 0;
    // Killed once its record has reached these sizes: the first record,
    // part of the way, most of the way.
    for (const std::uint64_t killAt : {std::uint64_t{1}, std::uint64_t{4} << 20, std::uint64_t{10} << 20}) {
        SCOPED_TRACE("killed at a record of " + std::to_string(killAt) + " bytes");
        WriteWhole(model, original);
        ASSERT_EQ(::chown(model.c_str(), kNobody, kNobody), 0);
        // The run's record, in the state folder, named for the models' folder.
        const std::string journal = StateRecordOf(Path("state"), Path("ro"));

        pid_t pid = StartAsNobody(program, model, environment);
        bool killed = false;
        for (int wait = 0; wait < 60000 && !killed; ++wait) {
            if (SizeOf(journal) >= killAt) killed = ::kill(pid, SIGKILL) == 0;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(killed) << "the run ended before its record grew that far";
        ASSERT_TRUE(testing::Exists(journal)) << "the record is in the state folder";
        // Killed while its first record was still being written, the run
        // had changed nothing, and a torn record finishes nothing.
        const bool changed = ReadWhole(model) != original;
        changedRuns += changed;
        EXPECT_FALSE(testing::Exists(JournalFolderFor(model)));

        testing::ProgramRun again;
        again.args = {model};
        again.unprivileged = true;
        again.environment = {environment};
        const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, again);
        EXPECT_EQ(result.status, 0) << result.err;
        if (changed) {
            EXPECT_NE(result.out.find("finished first"), std::string::npos) << result.out;
        }
        EXPECT_TRUE(ReadWhole(model) == testing::Rewrite(original)) << "not exactly one conversion";
        EXPECT_FALSE(testing::Exists(journal));
    }
    EXPECT_GE(changedRuns, 2) << "the kills came before the run changed the file";
}

// A killed run's record in the state folder names its file by number; the
// model is then deleted and a new one takes the number. The new model is
// converted, and the record goes with one line, rather than the new model
// being refused for good.
TEST_F(NoRecordBesideTest, ANewModelWithAKilledRunsFileNumberIsConvertedAndTheRecordGoes)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user who may not write the folder";
    const std::string program = testing::RunnableCopy(BLEVOX_CONVERT);
    ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
    ASSERT_EQ(::chown(Path("state").c_str(), kNobody, kNobody), 0);
    const std::string model = Path("ro/big.mdl");
    const std::string environment = "XDG_STATE_HOME=" + Path("state");
    WriteWhole(model, Chained(24 << 20));
    ASSERT_EQ(::chown(model.c_str(), kNobody, kNobody), 0);
    const FileIdentity killed = SystemFileSystem().OpenExisting(model, Lock::Shared)->Identity();
    if (killed.birth == 0) GTEST_SKIP() << "this file system tells no birth";
    const std::string journal = StateRecordOf(Path("state"), Path("ro"));

    const pid_t pid = StartAsNobody(program, model, environment);
    for (int wait = 0; wait < 60000 && SizeOf(journal) < (1u << 20); ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(testing::Exists(journal)) << "the record is in the state folder";

    testing::RemoveFile(model);
    const std::string fresh = "a new model, wall.0AF";
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        WriteWhole(model, fresh);
        reused = SystemFileSystem().Inspect(model).identity == killed;
        if (!reused) testing::RemoveFile(model);
    }
    if (!reused) GTEST_SKIP() << "the file system gave the number to no new file";
    ASSERT_EQ(::chown(model.c_str(), kNobody, kNobody), 0);

    testing::ProgramRun again;
    again.args = {model};
    again.unprivileged = true;
    again.environment = {environment};
    const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, again);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, model + ": the record " + journal +
                              " of a stopped conversion of a file that no longer exists was removed\n");
    EXPECT_EQ(ReadWhole(model), testing::Rewrite(fresh));
    EXPECT_FALSE(testing::Exists(journal));
}

}  // namespace
}  // namespace blevox
