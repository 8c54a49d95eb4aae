#include "file_set.hpp"
#include "progress.hpp"
#include "report_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace blevox::batch {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kMe = "blevox-convert: ";

TEST(DisplayNameTest, KeepsValidUtf8AndReplacesEachBadPiece)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain.mdl", "plain.mdl"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.mdl", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.mdl"},
        {"latin1-\xE9.mdl", "latin1-" + kFFFD + ".mdl"},
        {"\xC0\xAF", kFFFD + kFFFD},                        // overlong "/"
        {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},            // overlong, three bytes
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},            // a surrogate
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
        {"cut\xE2\x82", "cut" + kFFFD + kFFFD},              // sequence cut short at the end
        {"\xE2\x82x", kFFFD + kFFFD + "x"},                  // cut short before an ASCII byte
        {"two\nlines", "two" + kFFFD + "lines"},
        {"esc\x1b[2J", "esc" + kFFFD + "[2J"},
        {"del\x7f.mdl", "del" + kFFFD + ".mdl"},              // DEL, invisible on a terminal
        {"\x01\x1f ~", kFFFD + kFFFD + " ~"},                // the ends of the C0 range, and what is next to them
        {"c1\xC2\x9B", "c1" + kFFFD},                         // C1 escape, U+009B
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(DisplayName(bytes), shown) << bytes;
}

ConversionOutcome Outcome(ConversionOutcome::Result result, std::uint64_t references, bool resumed = false)
{
    ConversionOutcome o;
    o.path = "models/a.mdl";
    o.result = result;
    o.references = references;
    o.resumed = resumed;
    return o;
}

TEST(OutcomeLineTest, TellsThePathAndWhatHappenedInOneLine)
{
    using R = ConversionOutcome::Result;
    struct {
        ConversionOutcome outcome;
        bool dryRun;
        std::string line;
    } cases[] = {
        {Outcome(R::Converted, 16), false, "models/a.mdl: 16 references rewritten"},
        {Outcome(R::Converted, 1), false, "models/a.mdl: 1 reference rewritten"},
        {Outcome(R::NothingFound, 0), false, "models/a.mdl: no references found"},
        {Outcome(R::Converted, 3), true, "models/a.mdl: 3 references found"},
        {Outcome(R::NothingFound, 0), true, "models/a.mdl: no references found"},
        {Outcome(R::Converted, 2, true), false,
         "models/a.mdl: 2 references rewritten (an interrupted conversion of this file was finished first)"},
    };
    for (const auto& c : cases) EXPECT_EQ(OutcomeLine(c.outcome, c.dryRun), c.line);
}

TEST(FailureLineTest, UsesTheFailureNoticesWords)
{
    ConversionOutcome o;
    o.path = "bad\xff.mdl";
    o.result = ConversionOutcome::Result::Failed;
    o.error = FileError(o.path, FileOperation::Write, "No space left on device");
    o.fileState = FileState::Recoverable;
    const FailureReport notice = DescribeFailure(o);
    EXPECT_EQ(FailureLine(o), kMe + "bad" + kFFFD + ".mdl: " + notice.problem + " " + notice.state);
    EXPECT_EQ(FailureLine(o).find('\n'), std::string::npos);
    EXPECT_NE(FailureLine(o).find("Could not write to the file: No space left on device."), std::string::npos);

    EXPECT_EQ(FolderFailureLine(FileError("locked", FileOperation::List, "Permission denied")),
              kMe + "locked: Could not list the folder: Permission denied.");
    EXPECT_EQ(SubfoldersNotEnteredLine("m\x7f"), kMe + "m" + kFFFD + ": subfolders not entered (use -r)");
    EXPECT_EQ(NameListFailureLine("-", "Is a directory"), kMe + "-: Could not read the list of names: Is a directory.");
}

TEST(SummaryLineTest, CountsEachKindAndSaysWhenNothingChanged)
{
    EXPECT_EQ(SummaryLine({3, 2, 1}, false), "3 files converted, 2 unchanged, 1 failed");
    EXPECT_EQ(SummaryLine({1, 0, 0}, false), "1 file converted, 0 unchanged, 0 failed");
    EXPECT_EQ(SummaryLine({4, 0, 2}, true), "4 files to convert, 0 unchanged, 2 failed (dry run: nothing was changed)");
    // Files a stopped run had finished are counted apart, only when there are any.
    EXPECT_EQ(SummaryLine({2, 0, 0, 298}, false), "2 files converted, 0 unchanged, 0 failed, 298 converted by an earlier run");
    EXPECT_EQ(SummaryLine({0, 1, 0, 1}, true),
              "0 files to convert, 1 unchanged, 0 failed, 1 converted by an earlier run (dry run: nothing was changed)");
}

// What a stopped run had finished, and a folder left alone: one line each,
// the folder's with how many of the run's files are in it.
TEST(StoppedRunLinesTest, SayWhatWasDoneBeforeAndWhatWasLeftAlone)
{
    EXPECT_EQ(FinishedEarlierLine("m/a\n.mdl"),
              "m/a\xEF\xBF\xBD.mdl: converted by an earlier run that did not finish; not converted again");
    EXPECT_EQ(LeftAloneLine("m", 300, nullptr),
              kMe + "m: another conversion run is working in this folder; 300 files in it were left to that run, and "
                    "need no second run.");
    EXPECT_EQ(LeftAloneLine(".", 1, nullptr), kMe + ".: another conversion run is working in this folder; 1 file in it "
                                                      "was left to that run, and needs no second run.");
    const FileError full("m/.blevox-journals/run", FileOperation::Record, "No space left on device");
    EXPECT_EQ(LeftAloneLine("m", 2, &full),
              kMe + "m: Could not keep the record of the conversion's progress: No space left on device. 2 files in it were "
              "left alone.");
}

TEST(PathOrderTest, SortsComponentByComponentInListOrder)
{
    std::vector<std::string> paths = {"m/z.mdl", "m/sub/b.mdl", "M.mdl", "m/A.mdl", "m/a.mdl", "m", "m/sub", "/abs/x.mdl",
                                      "m-2/x.mdl"};
    std::sort(paths.begin(), paths.end(), PathBefore);
    // "m" and its contents stay together before "m-2", though '-' sorts before '/'.
    const std::vector<std::string> expected = {"/abs/x.mdl", "m", "m/A.mdl", "m/a.mdl", "m/sub", "m/sub/b.mdl",
                                               "m/z.mdl", "m-2/x.mdl", "M.mdl"};
    EXPECT_EQ(paths, expected);
}

TEST(ProgressTest, ShowsOnlyLongWorkAndFitsTheLine)
{
    EXPECT_FALSE(WorthShowing(kManyFiles - 1, kBigFile - 1));
    EXPECT_TRUE(WorthShowing(kManyFiles, 0));
    EXPECT_TRUE(WorthShowing(1, kBigFile));

    EXPECT_EQ(ProgressText(12, 300, "m/a.mdl", 10, 100), "12 of 300 files");
    EXPECT_EQ(ProgressText(0, 1, "big.mdl", kBigFile / 4, kBigFile), "0 of 1 files, 25% of big.mdl");
    const std::string longName = std::string(100, 'x') + "\xC3\xA9" + "/end.mdl";
    const std::string text = ProgressText(0, 1, longName, 0, kBigFile, 40);
    EXPECT_EQ(Columns(text), 40u);
    EXPECT_EQ(text.substr(text.size() - 8), "/end.mdl");
    EXPECT_NE(text.find("% of ..."), std::string::npos);
}

}  // namespace
}  // namespace blevox::batch
