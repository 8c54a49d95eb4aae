#include "convert_command.hpp"
#include "recording_notices.hpp"
#include "test_support.hpp"

#include <fcntl.h>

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
    ConvertCommand command{notices};
};

TEST_F(ConvertCommandTest, EnterAndDoubleClickWithNothingSelectedOnlyPrompt)
{
    int descriptors = testing::OpenDescriptorCount();
    command.File1_KeyPress(kEnterKey);
    command.File1_DblClick();
    EXPECT_EQ(notices.log, (Log{"show high", "show high"}));
    EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST_F(ConvertCommandTest, EnterAndDoubleClickConvertTheSelectedFile)
{
    using Trigger = void (*)(ConvertCommand&);
    const Trigger triggers[] = {[](ConvertCommand& c) { c.File1_KeyPress(kEnterKey); },
                                [](ConvertCommand& c) { c.File1_DblClick(); }};
    for (Trigger trigger : triggers) {
        notices.log.clear();
        WriteWhole(Path("a.mdl"), "tex filename.0AF end");
        command.selectedFile = Path("a.mdl");
        trigger(command);
        EXPECT_EQ(notices.log, kConverted);
        EXPECT_TRUE(command.converted);
        EXPECT_EQ(ReadWhole(Path("a.mdl")), "tex filenam0.BMP end");
    }
}

TEST_F(ConvertCommandTest, OtherKeysDoNothing)
{
    WriteWhole(Path("a.mdl"), "filename.0AF");
    command.selectedFile = Path("a.mdl");
    for (int key : {0, 10, 27, 32, int{'A'}, 12, 14, 13 + 256, -13}) command.File1_KeyPress(key);
    EXPECT_TRUE(notices.log.empty());
    EXPECT_EQ(ReadWhole(Path("a.mdl")), "filename.0AF");
}

TEST_F(ConvertCommandTest, SecondRunFindsNothingAndChangesNoByte)
{
    WriteWhole(Path("a.mdl"), "x filename.0AF y filename.1af");
    command.selectedFile = Path("a.mdl");
    command.File1_DblClick();
    const std::string once = ReadWhole(Path("a.mdl"));
    EXPECT_EQ(once, "x filenam0.BMP y filenam1.BMP");
    // The txtdun from the first run is still up when the second one starts.
    command.File1_KeyPress(kEnterKey);
    EXPECT_FALSE(command.converted);
    EXPECT_EQ(ReadWhole(Path("a.mdl")), once);
    Log expected = kConverted;
    expected.insert(expected.end(), kNothingFound.begin(), kNothingFound.end());
    EXPECT_EQ(notices.log, expected);
}

TEST_F(ConvertCommandTest, EmptyFileFindsNothing)
{
    WriteWhole(Path("empty.mdl"), "");
    command.selectedFile = Path("empty.mdl");
    command.File1_DblClick();
    EXPECT_EQ(notices.log, kNothingFound);
    EXPECT_EQ(ReadWhole(Path("empty.mdl")), "");
}

TEST_F(ConvertCommandTest, NonAsciiNamesConvert)
{
    const std::string name = Path("Flügel ファイル.mdl");
    WriteWhole(name, "wing.3AF");
    command.selectedFile = name;
    command.File1_DblClick();
    EXPECT_EQ(notices.log, kConverted);
    EXPECT_EQ(ReadWhole(name), "win3.BMP");
}

// Files that cannot be opened: no wait notice, no outcome, a failure
// notice that names the file and the reason, and nothing created.
TEST_F(ConvertCommandTest, FileThatCannotBeOpenedIsReportedPlainly)
{
    ASSERT_EQ(::mkdir(Path("dir.mdl").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("fifo.mdl").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(Path("nowhere.mdl").c_str(), Path("link.mdl").c_str()), 0);
    WriteWhole(Path("removed.mdl"), "filename.0AF");
    struct Case {
        std::string path, reason;
    } cases[] = {
        {Path("never.mdl"), "No such file or directory"},
        {Path("removed.mdl"), "No such file or directory"},
        {Path("dir.mdl"), "Is a directory"},
        {Path("fifo.mdl"), "named pipe"},
        {Path("link.mdl"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        notices.log.clear();
        notices.failures.clear();
        command.selectedFile = c.path;
        if (c.path == Path("removed.mdl")) ::unlink(c.path.c_str());  // vanished after it was selected
        command.File1_KeyPress(kEnterKey);
        EXPECT_EQ(notices.log, (Log{"show failure"})) << c.path;
        ASSERT_EQ(notices.failures.size(), 1u);
        const std::string& text = notices.failures[0];
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("The file was not changed."), std::string::npos) << text;
    }
    EXPECT_NE(::access(Path("removed.mdl").c_str(), F_OK), 0) << "a vanished file came back";
    EXPECT_NE(::access(Path("nowhere.mdl").c_str(), F_OK), 0);
}

TEST(FailureMessage, SaysWhetherTheFileMayBePartlyConverted)
{
    FileError error = FileError::FromErrno("/m/x.mdl", FileOperation::Write, ENOSPC);
    EXPECT_EQ(FailureMessage(error, true),
              "The file could not be converted.\n\n/m/x.mdl\n\n"
              "Could not write to the file: No space left on device.\n\n"
              "The file may be partly converted. Converting it again once the problem is solved "
              "finishes it.");
    EXPECT_EQ(FailureMessage(FileError::FromErrno("/m/x.mdl", FileOperation::Open, EACCES), false),
              "The file could not be converted.\n\n/m/x.mdl\n\n"
              "Could not open the file: Permission denied.\n\nThe file was not changed.");
}

}  // namespace
}  // namespace blevox
