// A record names a file, not a number: a stopped conversion's record whose
// file was deleted, and whose number a new file took, is removed rather than
// refused for good; one that may still be the file's is kept and refused,
// with words the user can act on; a record of the release before is still
// finished.
#include "convert_file.hpp"
#include "crc32.hpp"
#include "journal_format.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <cstring>

namespace blevox {
namespace {

using testing::JournalOf;
using testing::ReadWhole;
using testing::WriteWhole;

const std::string kOriginal = "0123456789tex.0AF and more";
// The same length, its reference elsewhere: the record's bytes at 12 do not
// match it, as they would not match any file that merely took the number.
const std::string kNewFile = "other file, wall.0AF here!";

// As the file layer tells it from the open file: with its birth.
FileIdentity IdentityOfFile(const std::string& path)
{
    return SystemFileSystem().OpenExisting(path, Lock::Shared)->Identity();
}

void Put(std::vector<unsigned char>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A header as the release before wrote it: no device, no birth.
std::vector<unsigned char> HeaderOfTheReleaseBefore(std::uint64_t tag, std::uint64_t index, std::uint64_t size,
                                                    const std::string& start)
{
    std::vector<unsigned char> h = {'B', 'L', 'E', 'V', 'O', 'X', 'J', '2'};
    Put(h, tag, 8);
    Put(h, index, 8);
    Put(h, size, 8);
    Put(h, start.size(), 4);
    h.insert(h.end(), start.begin(), start.end());
    Put(h, Crc32(h.data(), h.size()), 4);
    return h;
}

// The record of a run over kOriginal that wrote the change at 12 (or was
// stopped just before), with the header `header`.
void WriteRecord(const std::string& journal, std::vector<unsigned char> header, std::uint64_t tag)
{
    FileChange change{12, {'x', '.', '0', 'A', 'F'}};
    journal::EncodeRecords({change}, journal::SeedOf(tag), header);
    WriteWhole(journal, std::string(header.begin(), header.end()));
}

class RecordIdentity : public testing::ScratchDir {};

// What the header says of the file, against what the file is: only a
// birth of the same kind that differs, with the same device and number,
// says that the record's file is gone.
TEST_F(RecordIdentity, ARecordOfAFileThatIsGoneIsRemovedAndOneThatMayBeItsIsRefused)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kNewFile);
    const FileIdentity file = IdentityOfFile(path);
    if (file.birth == 0) GTEST_SKIP() << "this file system tells no birth";
    const std::uint64_t otherKind = file.birth ^ kBirthIsGeneration;
    const std::string start = kOriginal;  // the record's file began as the original did
    enum class Then { Removed, RefusedMayBeNew, RefusedChanged };
    struct Case {
        const char* name;
        std::vector<unsigned char> header;
        Then then;
    } cases[] = {
        {"a file that had the number before it",
         journal::EncodeHeader(7, file.index, kOriginal.size(), {start.begin(), start.end()}, file.device,
                               file.birth + 1),
         Then::Removed},
        {"the file itself, rewritten since",
         journal::EncodeHeader(7, file.index, kOriginal.size(), {start.begin(), start.end()}, file.device,
                               file.birth),
         Then::RefusedChanged},
        {"a birth of another kind",
         journal::EncodeHeader(7, file.index, kOriginal.size(), {start.begin(), start.end()}, file.device,
                               otherKind),
         Then::RefusedMayBeNew},
        {"another device",
         journal::EncodeHeader(7, file.index, kOriginal.size(), {start.begin(), start.end()}, file.device + 1,
                               file.birth + 1),
         Then::RefusedMayBeNew},
        {"no birth (a file system that gives none)",
         journal::EncodeHeader(7, file.index, kOriginal.size(), {start.begin(), start.end()}, file.device, 0),
         Then::RefusedMayBeNew},
        {"the release before", HeaderOfTheReleaseBefore(7, file.index, kOriginal.size(), start),
         Then::RefusedMayBeNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWhole(path, kNewFile);
        const std::string journal = JournalOf(path);
        WriteRecord(journal, c.header, 7);

        // A dry run changes nothing, and is not held up by a gone file's record.
        ConversionOptions dry;
        dry.dryRun = true;
        ConversionOutcome looked = ConvertFile(SystemFileSystem(), path, dry);
        EXPECT_EQ(looked.result,
                  c.then == Then::Removed ? ConversionOutcome::Result::Converted : ConversionOutcome::Result::Failed);
        EXPECT_TRUE(looked.removedRecords.empty());
        EXPECT_TRUE(testing::Exists(journal));

        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        const std::string text = DescribeFailure(outcome).Text();
        if (c.then == Then::Removed) {
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << text;
            EXPECT_FALSE(outcome.resumed);
            EXPECT_EQ(outcome.removedRecords, std::vector<std::string>{journal});
            EXPECT_EQ(ReadWhole(path), testing::Rewrite(kNewFile));
            EXPECT_FALSE(testing::Exists(journal));
            continue;
        }
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        EXPECT_TRUE(outcome.removedRecords.empty());
        EXPECT_EQ(ReadWhole(path), kNewFile);
        EXPECT_TRUE(testing::Exists(journal));
        EXPECT_NE(text.find("An unfinished conversion's record, " + journal +
                            ", does not match this file and was left alone"),
                  std::string::npos)
            << text;
        const bool saysWhatToDo = text.find("if this file is new since that conversion was stopped, delete " +
                                            journal + " and convert it again") != std::string::npos;
        EXPECT_EQ(saysWhatToDo, c.then == Then::RefusedMayBeNew) << text;
        testing::RemoveFile(journal);
    }
}

// The fault itself, through the real calls: a run stopped with its record
// kept, the file deleted, a new file given the same number.
TEST_F(RecordIdentity, ANewFileThatTookADeletedOnesNumberConverts)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, kOriginal);
    if (IdentityOfFile(path).birth == 0) GTEST_SKIP() << "this file system tells no birth";
    {
        auto file = SystemFileSystem().OpenExisting(path, Lock::Exclusive);
        Journal record(SystemFileSystem(), *file, path);
        FileChange change{12, {}};
        std::memcpy(change.before, kOriginal.data() + 12, 5);
        record.BeforeWrite({change});
        ASSERT_TRUE(record.kept());
    }  // stopped here, as by a kill: the record stays
    const std::string journal = JournalOf(path);
    ASSERT_TRUE(testing::Exists(journal));
    const std::uint64_t number = SystemFileSystem().Inspect(path).identity.index;
    testing::RemoveFile(path);
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        WriteWhole(path, kNewFile);
        reused = SystemFileSystem().Inspect(path).identity.index == number;
        if (!reused) testing::RemoveFile(path);
    }
    if (!reused) GTEST_SKIP() << "the file system gave the number to no new file";
    ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_EQ(outcome.removedRecords, std::vector<std::string>{journal});
    EXPECT_EQ(ReadWhole(path), testing::Rewrite(kNewFile));
    EXPECT_FALSE(testing::Exists(journal));
}

// A conversion of the release before, stopped after its change reached
// the file: finished once, not converted a second time, not refused.
TEST_F(RecordIdentity, AStoppedRunOfTheReleaseBeforeIsFinishedOnce)
{
    const std::string path = Path("m.mdl");
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "its change written" : "stopped before its change");
        WriteWhole(path, kOriginal);
        const FileIdentity file = IdentityOfFile(path);
        FileChange change{12, {}};
        std::memcpy(change.before, kOriginal.data() + 12, 5);
        std::vector<unsigned char> bytes = HeaderOfTheReleaseBefore(3, file.index, kOriginal.size(), kOriginal);
        journal::EncodeRecords({change}, journal::SeedOf(3), bytes);
        WriteWhole(JournalOf(path), std::string(bytes.begin(), bytes.end()));
        if (written) WriteWhole(path, testing::Rewrite(kOriginal));  // its one reference
        ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
        EXPECT_TRUE(outcome.resumed);
        EXPECT_EQ(ReadWhole(path), testing::Rewrite(kOriginal));
        EXPECT_FALSE(testing::Exists(JournalOf(path)));
    }
}

}  // namespace
}  // namespace blevox
