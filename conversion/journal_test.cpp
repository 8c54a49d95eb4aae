// The journal beside a model: one that belongs to another file is left
// alone and reported, one torn before any change was written is cleared,
// and a dry run never counts a half-converted file.
#include "convert_file.hpp"
#include "journal.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <cstring>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

class JournalTest : public testing::ScratchDir {
protected:
    // A run that recorded the change of the reference at 15 and was then
    // stopped, as by a kill: the journal is on disk, the change never
    // reached the file.
    void LeaveInterruptedRun(const std::string& path)
    {
        auto file = SystemFileSystem().OpenExisting(path, Access::ReadWrite);
        Journal journal(SystemFileSystem(), *file, path);
        FileChange change{12, {}};
        std::string before(5, ' ');
        file->ReadAt(12, before.data(), 5);
        std::memcpy(change.before, before.data(), 5);
        journal.BeforeWrite({change});
        ASSERT_TRUE(journal.kept());
    }
};

TEST_F(JournalTest, OneThatBelongsToAnotherFileIsLeftAloneAndReported)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    } cases[] = {
        // Made before the old one goes, so it cannot get the old one's number.
        {"another file by that name",
         [](const std::string& p) {
             WriteWhole(p + ".new", ReadWhole(p));
             testing::RemoveFile(p);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         }},
        {"a different size", [](const std::string& p) { WriteWhole(p, ReadWhole(p) + "!"); }},
        {"a different start",
         [](const std::string& p) {
             std::string bytes = ReadWhole(p);
             bytes[0] = 'X';
             WriteWhole(p, bytes);
         }},
        // Same file, size and start, but a recorded place holds what the run
        // never wrote there: another program saved over it since.
        {"other bytes where the run wrote",
         [](const std::string& p) {
             std::string bytes = ReadWhole(p);
             bytes[14] = 'Z';
             WriteWhole(p, bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, original);
        LeaveInterruptedRun(path);
        c.change(path);
        const std::string before = ReadWhole(path);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        EXPECT_EQ(outcome.fileState, FileState::Unchanged);
        const std::string text = DescribeFailure(outcome).Text();
        EXPECT_NE(text.find("does not match this file and was left alone"), std::string::npos) << text;
        EXPECT_NE(text.find(JournalPathFor(path)), std::string::npos) << text;
        EXPECT_EQ(ReadWhole(path), before);
        EXPECT_TRUE(testing::Exists(JournalPathFor(path)));
        testing::RemoveFile(JournalPathFor(path));
    }
}

// A power cut can bring back the journal of a run that had finished; its
// record matches the finished bytes, and undoing it and converting again
// changes nothing.
TEST_F(JournalTest, OneThatCameBackAfterTheRunFinishedIsHarmless)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, original);
    LeaveInterruptedRun(path);
    WriteWhole(path, testing::Rewrite(original));  // the run's writes, all of them
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_TRUE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(original));
    EXPECT_FALSE(testing::Exists(JournalPathFor(path)));
}

TEST_F(JournalTest, OneTornBeforeAnyChangeIsClearedAndTheRunGoesOn)
{
    const std::string path = Path("m.mdl");
    for (const std::string& torn : {std::string(), std::string("BLEVOXJ1\x01\x02", 10), std::string(300, '\0')}) {
        WriteWhole(path, "wall.0AF");
        WriteWhole(JournalPathFor(path), torn);
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_EQ(ReadWhole(path), "wal0.BMP");
        EXPECT_FALSE(testing::Exists(JournalPathFor(path)));
    }
}

TEST_F(JournalTest, ADryRunDoesNotCountAHalfConvertedFile)
{
    const std::string path = Path("m.mdl"), original = "0123456789tex.0AF and more";
    WriteWhole(path, original);
    LeaveInterruptedRun(path);
    ConversionOptions dry;
    dry.dryRun = true;
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, dry);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_NE(DescribeFailure(outcome).Text().find("converting it finishes it"), std::string::npos);
    EXPECT_EQ(ReadWhole(path), original);
    EXPECT_TRUE(testing::Exists(JournalPathFor(path)));

    // The real run finishes the interrupted one first.
    outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted);
    EXPECT_TRUE(outcome.resumed);
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(original));
}

TEST(JournalPath, BesideTheFileAndHidden)
{
    EXPECT_EQ(JournalPathFor("/m/a b.mdl"), "/m/.a b.mdl.blevox-journal");
    EXPECT_EQ(JournalPathFor("x.mdl"), ".x.mdl.blevox-journal");
#ifdef _WIN32
    EXPECT_EQ(JournalPathFor("C:\\m\\x.mdl"), "C:\\m\\.x.mdl.blevox-journal");
#endif
}

}  // namespace
}  // namespace blevox
