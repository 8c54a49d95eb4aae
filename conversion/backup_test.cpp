// The backup through the system's own files, POSIX and Win32 alike: how
// it is named (simple, numbered, numbered where numbered ones exist) and
// the original's times kept.
#include "backup.hpp"
#include "convert_file.hpp"
#include "forwarding_file_system.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/time.h>
#endif

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

const std::string kModel = "tex wing.0AF pad prop.1AF end";

struct NamingCase {
    const char* name;
    BackupPlan plan;
    std::vector<std::string> before;  // backups there already, each holding "older"
    std::string made;                 // the new backup's name
};

const NamingCase kNaming[] = {
    {"SimpleTakesTheSuffix", {BackupControl::Simple, ".orig"}, {}, "m.mdl.orig"},
    {"NumberedStartsAtOne", {BackupControl::Numbered, "~"}, {}, "m.mdl.~1~"},
    {"NumberedFollowsTheHighest", {BackupControl::Numbered, "~"}, {"m.mdl.~1~", "m.mdl.~3~", "m.mdl~"}, "m.mdl.~4~"},
    // Names that only look numbered, or belong to another file, count for nothing.
    {"NumberedPassesOverOtherNames",
     {BackupControl::Numbered, "~"},
     {"m.mdl.~01~", "m.mdl.~x~", "m.mdl.~~", "m.mdl.~7", "mm.mdl.~5~", "m.mdl.~2~.~9~"},
     "m.mdl.~1~"},
    {"NumberedFollowsAHighNumber", {BackupControl::Numbered, "~"}, {"m.mdl.~4294967295~"}, "m.mdl.~4294967296~"},
    {"ExistingIsSimpleWithoutNumberedOnes", {BackupControl::Existing, "~"}, {"m.mdl.orig"}, "m.mdl~"},
    {"ExistingIsNumberedWithNumberedOnes", {BackupControl::Existing, "~"}, {"m.mdl~", "m.mdl.~2~"}, "m.mdl.~3~"},
};

class BackupNaming : public testing::ScratchDir, public ::testing::WithParamInterface<NamingCase> {};

// The new backup holds the original under the name the plan gives; every
// backup that was there before is left as it was.
TEST_P(BackupNaming, TheBackupTakesTheNameThePlanGivesAndLeavesTheOthers)
{
    const NamingCase& c = GetParam();
    const std::string path = Path("m.mdl");
    WriteWhole(path, kModel);
    for (const std::string& name : c.before) WriteWhole(Path(name), "older");
    ConversionOptions options;
    options.backup = c.plan;
    const ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, options);
    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_EQ(ReadWhole(Path(c.made)), kModel);
    for (const std::string& name : c.before) EXPECT_EQ(ReadWhole(Path(name)), "older") << name;
    std::vector<std::string> expected = c.before;
    expected.push_back("m.mdl");
    expected.push_back(c.made);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const FolderEntry& entry : SystemFileSystem().ListFolder(dir)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, BackupNaming, ::testing::ValuesIn(kNaming),
                         [](const auto& info) { return std::string(info.param.name); });

class BackupTimes : public testing::ScratchDir {};

// Converted twice with numbered backups: each backup is the file as that
// run found it, the second the first run's result.
TEST_F(BackupTimes, EachNumberedBackupIsTheFileAsItsRunFoundIt)
{
    const std::string path = Path("m.mdl"), chained = "Z.qAe.FAF-";
    WriteWhole(path, chained);
    ConversionOptions options;
    options.backup = BackupPlan{BackupControl::Numbered, "~"};
    ASSERT_EQ(ConvertFile(SystemFileSystem(), path, options).result, ConversionOutcome::Result::Converted);
    const std::string once = ReadWhole(path);
    ASSERT_EQ(ConvertFile(SystemFileSystem(), path, options).result, ConversionOutcome::Result::Converted);
    EXPECT_EQ(ReadWhole(path + ".~1~"), chained);
    EXPECT_EQ(ReadWhole(path + ".~2~"), once);
}

#ifndef _WIN32
// The backup says when the model was last changed and read, not when it
// was copied; the converted file has the time of its conversion.
TEST_F(BackupTimes, TheBackupKeepsTheOriginalsTimes)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kModel);
    const timeval times[2] = {{1000000000, 250000}, {1100000000, 500000}};  // 2001 and 2004
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    ConversionOptions options;
    options.backup = BackupPlan{};
    ASSERT_EQ(ConvertFile(SystemFileSystem(), path, options).result, ConversionOutcome::Result::Converted);
    struct stat backup {}, file {};
    ASSERT_EQ(::stat((path + "~").c_str(), &backup), 0);
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(backup.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(backup.st_mtim.tv_nsec, 500000000);
    EXPECT_GE(backup.st_atim.tv_sec, 1000000000);  // a read during the copy may move it on, never back
    EXPECT_GT(file.st_mtim.tv_sec, 1100000000);
}
#else
TEST_F(BackupTimes, TheBackupKeepsTheOriginalsTimes)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kModel);
    FILETIME written{};
    written.dwHighDateTime = 0x01C0FFFF;  // in 2001
    {
        HANDLE file = ::CreateFileW(testing::Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
        ::CloseHandle(file);
    }
    ConversionOptions options;
    options.backup = BackupPlan{};
    ASSERT_EQ(ConvertFile(SystemFileSystem(), path, options).result, ConversionOutcome::Result::Converted);
    WIN32_FILE_ATTRIBUTE_DATA backup{};
    ASSERT_TRUE(::GetFileAttributesExW(testing::Wide(path + "~").c_str(), GetFileExInfoStandard, &backup));
    EXPECT_EQ(backup.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(backup.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
}
#endif

class BackupRefused : public testing::ScratchDir {};

// "x.md" with the suffix "l" would leave the original as "x.mdl", which
// the next run over the folder would take for a model and convert.
TEST_F(BackupRefused, ABackupNamedAsAModelIsNotMade)
{
    const std::string path = Path("x.md");
    WriteWhole(path, kModel);
    ConversionOptions options;
    options.backup = BackupPlan{BackupControl::Simple, "l"};
    const ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, options);
    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_EQ(DescribeFailure(outcome).state, "The file was not changed.");
    EXPECT_NE(DescribeFailure(outcome).problem.find("a model file's name"), std::string::npos)
        << DescribeFailure(outcome).problem;
    EXPECT_EQ(ReadWhole(path), kModel);
    EXPECT_FALSE(testing::Exists(path + "l"));
}

#ifndef _WIN32
// Another program puts a file of its own at the copy's temporary name
// while the copy is filled: that file is not named as the backup, and the
// model is not changed, for want of its backup.
TEST_F(BackupRefused, AFilePutInPlaceOfTheCopyIsNotNamed)
{
    const std::string path = Path("m.mdl"), theirs = Path("theirs");
    WriteWhole(path, kModel);
    class Swapping final : public ForwardingFileSystem {
    public:
        Swapping(const std::string& theirs) : ForwardingFileSystem(SystemFileSystem()), theirs_(theirs) {}
        std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override
        {
            class Copy final : public ForwardingFile {
            public:
                Copy(std::unique_ptr<RandomAccessFile> inner, std::string from, std::string to)
                    : ForwardingFile(std::move(inner)), from_(std::move(from)), to_(std::move(to))
                {
                }
                void Close() override
                {
                    ForwardingFile::Close();
                    ASSERT_EQ(::rename(from_.c_str(), to_.c_str()), 0);
                }

            private:
                std::string from_, to_;
            };
            return std::make_unique<Copy>(ForwardingFileSystem::CreateCopyOf(path, original), theirs_, path);
        }

    private:
        std::string theirs_;
    } system(theirs);
    WriteWhole(theirs, "not the original");
    ConversionOptions options;
    options.backup = BackupPlan{};
    const ConversionOutcome outcome = ConvertFile(system, path, options);
    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_EQ(DescribeFailure(outcome).state, "The file was not changed.") << DescribeFailure(outcome).Text();
    EXPECT_EQ(ReadWhole(path), kModel);
    EXPECT_FALSE(testing::Exists(path + "~")) << "another file was named as the backup";
}
#endif

}  // namespace
}  // namespace blevox
