#include "convert_command.hpp"
#include "recording_notices.hpp"
#include "test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::RecordingNotices;
using testing::WriteWhole;
using Log = std::vector<std::string>;

const Log kConverted = {"show texpwt", "hide texpwt", "show txtdun"};
const Log kNothingFound = {"show texpwt", "hide texpwt", "show nobmp"};

class ConvertCommandTest : public testing::ScratchDir {
protected:
    RecordingNotices notices;
    ConvertCommand command{notices, SystemFileSystem()};
};

TEST_F(ConvertCommandTest, RequestsWithNothingSelectedOnlyPrompt)
{
    int descriptors = testing::OpenDescriptorCount();
    command.ConvertRequested();
    command.ConvertRequested();
    EXPECT_EQ(notices.log, (Log{"show high", "show high"}));
    EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST_F(ConvertCommandTest, RequestConvertsTheSelectedFile)
{
    WriteWhole(Path("a.mdl"), "tex filename.0AF end");
    command.selectedFile = Path("a.mdl");
    command.ConvertRequested();
    EXPECT_EQ(notices.log, kConverted);
    EXPECT_EQ(ReadWhole(Path("a.mdl")), "tex filenam0.BMP end");
}

// Both windows hand every key of the file list over: only Enter converts,
// and it prompts as a double-click does when nothing was ever selected.
TEST_F(ConvertCommandTest, OnlyEnterInTheFileListConverts)
{
    EXPECT_TRUE(command.File1_KeyPress(13));
    EXPECT_EQ(notices.log, (Log{"show high"}));
    WriteWhole(Path("a.mdl"), "tex filename.0AF end");
    command.selectedFile = Path("a.mdl");
    notices.log.clear();
    for (int key : {int(' '), int('a'), 10, 27, 8, 9, 0}) EXPECT_FALSE(command.File1_KeyPress(key)) << key;
    EXPECT_TRUE(notices.log.empty());
    EXPECT_EQ(ReadWhole(Path("a.mdl")), "tex filename.0AF end");
    EXPECT_TRUE(command.File1_KeyPress(13));
    EXPECT_EQ(notices.log, kConverted);
    EXPECT_EQ(ReadWhole(Path("a.mdl")), "tex filenam0.BMP end");
}

// The long part goes through the front end's runner, between the wait
// notice going up and coming down.
TEST_F(ConvertCommandTest, TheRunnerCarriesOutTheScan)
{
    struct LoggingRunner final : ConversionRunner {
        RecordingNotices* notices;
        void Run(const std::function<void()>& work) override
        {
            notices->log.push_back("runner starts");
            work();
            notices->log.push_back("runner ends");
        }
    } runner;
    runner.notices = &notices;
    command.SetRunner(&runner);
    WriteWhole(Path("a.mdl"), "x.0AF");
    command.selectedFile = Path("a.mdl");
    command.ConvertRequested();
    EXPECT_EQ(notices.log, (Log{"show texpwt", "runner starts", "runner ends", "hide texpwt", "show txtdun"}));
    EXPECT_EQ(ReadWhole(Path("a.mdl")), "0.BMP");
}

TEST_F(ConvertCommandTest, SecondRunFindsNothingAndChangesNoByte)
{
    WriteWhole(Path("a.mdl"), "x filename.0AF y filename.1af");
    command.selectedFile = Path("a.mdl");
    command.ConvertRequested();
    const std::string once = ReadWhole(Path("a.mdl"));
    EXPECT_EQ(once, "x filenam0.BMP y filenam1.BMP");
    // The txtdun from the first run is still up when the second one starts.
    command.ConvertRequested();
    EXPECT_EQ(ReadWhole(Path("a.mdl")), once);
    Log expected = kConverted;
    expected.insert(expected.end(), kNothingFound.begin(), kNothingFound.end());
    EXPECT_EQ(notices.log, expected);
}

TEST_F(ConvertCommandTest, EmptyFileFindsNothing)
{
    WriteWhole(Path("empty.mdl"), "");
    command.selectedFile = Path("empty.mdl");
    command.ConvertRequested();
    EXPECT_EQ(notices.log, kNothingFound);
    EXPECT_EQ(ReadWhole(Path("empty.mdl")), "");
}

TEST_F(ConvertCommandTest, NonAsciiNamesConvert)
{
    const std::string name = Path("Flügel ファイル.mdl");
    WriteWhole(name, "wing.3AF");
    command.selectedFile = name;
    command.ConvertRequested();
    EXPECT_EQ(notices.log, kConverted);
    EXPECT_EQ(ReadWhole(name), "win3.BMP");
}

// Files that cannot be opened: no wait notice, no outcome, a failure
// notice that names the file and the reason, and nothing created.
TEST_F(ConvertCommandTest, FileThatCannotBeOpenedIsReportedPlainly)
{
    testing::MakeFolder(Path("dir.mdl"));
    WriteWhole(Path("removed.mdl"), "filename.0AF");
    struct Case {
        std::string path, reason;
    };
    std::vector<Case> cases = {
        {Path("never.mdl"), testing::MissingFileReason()},
        {Path("removed.mdl"), testing::MissingFileReason()},
#ifdef _WIN32
        {Path("dir.mdl"), "it is a folder"},
#else
        {Path("dir.mdl"), "Is a directory"},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(Path("fifo.mdl").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(Path("nowhere.mdl").c_str(), Path("link.mdl").c_str()), 0);
    cases.push_back({Path("fifo.mdl"), "named pipe"});
    cases.push_back({Path("link.mdl"), "No such file or directory"});
#endif
    for (const Case& c : cases) {
        notices.log.clear();
        notices.failures.clear();
        command.selectedFile = c.path;
        if (c.path == Path("removed.mdl")) testing::RemoveFile(c.path);  // vanished after it was selected
        command.ConvertRequested();
        EXPECT_EQ(notices.log, (Log{"show failure"})) << c.path;
        ASSERT_EQ(notices.failures.size(), 1u);
        const std::string& text = notices.failures[0];
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("The file was not changed."), std::string::npos) << text;
    }
    EXPECT_FALSE(testing::Exists(Path("removed.mdl"))) << "a vanished file came back";
    EXPECT_FALSE(testing::Exists(Path("nowhere.mdl")));
}

ConversionOutcome Failed(const FileError& error, FileState state, bool wrote = true)
{
    ConversionOutcome outcome;
    outcome.path = error.path();
    outcome.error = error;
    outcome.fileState = state;
    outcome.wrote = wrote;
    return outcome;
}

TEST(FailureReport, SaysWhatStateTheFileIsLeftIn)
{
    FileError error = FileError::FromErrno("/m/x.mdl", FileOperation::Write, ENOSPC);
    EXPECT_EQ(DescribeFailure(Failed(error, FileState::Recoverable)).Text(),
              "The file could not be converted.\n\n/m/x.mdl\n\n"
              "Could not write to the file: No space left on device.\n\n"
              "The file may be partly converted. Converting it again once the problem is solved "
              "finishes it.");
    EXPECT_EQ(DescribeFailure(Failed(FileError::FromErrno("/m/x.mdl", FileOperation::Open, EACCES),
                                     FileState::Unchanged, false)).Text(),
              "The file could not be converted.\n\n/m/x.mdl\n\n"
              "Could not open the file: Permission denied.\n\nThe file was not changed.");
    // No record could be kept anywhere: the conversion never started.
    EXPECT_EQ(DescribeFailure(Failed(FileError::FromErrno("/m/x.mdl", FileOperation::Record, EROFS),
                                     FileState::Unchanged, false)).Text(),
              "The file could not be converted.\n\n/m/x.mdl\n\n"
              "Could not keep the record of the conversion's progress: Read-only file system.\n\n"
              "The file was not changed.");
    EXPECT_EQ(DescribeFailure(Failed(FileError::FromErrno("/m/x.mdl", FileOperation::Close, EIO),
                                     FileState::Unrecoverable)).state,
              "The file may be partly converted, and converting it again may not finish it correctly.");
}

}  // namespace
}  // namespace blevox
