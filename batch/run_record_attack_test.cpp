// What can happen to a stopped run's record before the same command comes
// again, and what the user is told to do about it, must never give a file
// a second conversion: a run that kept its record after failures, and the
// user following a refusal's words once another program has changed a
// file the record names.
#include "batch_run.hpp"
#include "forwarding_file_system.hpp"
#include "program_run.hpp"
#include "rewrite_model.hpp"
#include "stop_request.hpp"
#include "test_support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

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

// Every third file meets a full disk: the run converts the others and
// keeps its record for the same command again.
class ThirdFilesFull final : public ForwardingFileSystem {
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
};

class RunRecordAttack : public testing::ScratchDir {
public:
    void SetUp() override
    {
        ScratchDir::SetUp();
        models = Path("models");
        ASSERT_EQ(::mkdir(models.c_str(), 0755), 0);
        for (int n = 0; n < kFiles; ++n) WriteWhole(Model(n), Chained(n));
    }
    std::string Model(int n) const { return models + "/m" + std::to_string(100 + n) + ".mdl"; }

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

// The first run meets a full disk on every third file and keeps its record
// for the rest. Returns how many files the same command again left
// converted twice, having checked that each is its original or whole
// conversions.
int ConvertedTwiceAfter(RunRecordAttack& test)
{
    ThirdFilesFull full(SystemFileSystem());
    std::ostringstream out, err;
    batch::ClearStopRequest();
    EXPECT_EQ(batch::Main(full, {test.models}, out, err, false, 8), 1) << err.str();
    const std::string kept = test.models + "/.blevox-journals/run/record";
    struct stat st {};
    EXPECT_EQ(::lstat(kept.c_str(), &st), 0) << "the first run kept no record beside the models";

    const testing::ProgramResult again = test.RunAgain();
    int twice = 0;
    for (int n = 0; n < RunRecordAttack::kFiles; ++n) {
        const std::string now = ReadWhole(test.Model(n)), once = model::Rewrite(Chained(n));
        EXPECT_TRUE(now == Chained(n) || now == once || now == model::Rewrite(once))
            << test.Model(n) << " is neither its original nor whole conversions";
        if (now == model::Rewrite(once)) ++twice;
    }
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    return twice;
}

TEST_F(RunRecordAttack, WithItsRecordInPlaceTheSameCommandConvertsEachFileOnce)
{
    EXPECT_EQ(ConvertedTwiceAfter(*this), 0);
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

// The record is the folder's, not the file's: its refusal says to remove it
// only once the same command has converted the other files, and then to
// convert the file on its own. Done so, no file is converted twice.
TEST_F(RunRecordAttack, FollowingARefusalsWordsNeverGivesASecondConversion)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        DiesAfter dies(SystemFileSystem(), "m110.mdl");
        std::ostringstream out, err;
        batch::ClearStopRequest();
        batch::Main(dies, {"-j", "1", models}, out, err, false, 1);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the first run did not stop where meant";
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

}  // namespace
}  // namespace blevox
