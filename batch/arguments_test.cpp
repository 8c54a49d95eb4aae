#include "arguments.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace blevox::batch {
namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool dryRun, recursive, help, version;
    std::vector<std::string> paths;
    std::string error;
    std::optional<std::string> backupSuffix = std::nullopt;
    std::optional<unsigned> jobs = std::nullopt;
};

class ArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsTest, ParsesAsTheCommandLineMeans)
{
    const ArgumentCase& c = GetParam();
    const ParsedArguments parsed = ParseArguments(c.args);
    EXPECT_EQ(parsed.error, c.error);
    if (!c.error.empty()) return;
    EXPECT_EQ(parsed.arguments.dryRun, c.dryRun);
    EXPECT_EQ(parsed.arguments.recursive, c.recursive);
    EXPECT_EQ(parsed.arguments.help, c.help);
    EXPECT_EQ(parsed.arguments.version, c.version);
    EXPECT_EQ(parsed.arguments.paths, c.paths);
    EXPECT_EQ(parsed.arguments.backup.has_value(), c.backupSuffix.has_value());
    if (parsed.arguments.backup && c.backupSuffix) {
        EXPECT_EQ(parsed.arguments.backup->suffix, *c.backupSuffix);
    }
    EXPECT_EQ(parsed.arguments.jobs, c.jobs);
}

const ArgumentCase kCases[] = {
    {"PathsOnly", {"a.mdl", "models"}, false, false, false, false, {"a.mdl", "models"}, ""},
    {"ShortOptions", {"-n", "-r", "x"}, true, true, false, false, {"x"}, ""},
    {"LongOptions", {"--dry-run", "--recursive", "x"}, true, true, false, false, {"x"}, ""},
    {"BundledShortOptions", {"-rn", "x"}, true, true, false, false, {"x"}, ""},
    {"OptionsAfterPaths", {"x", "-n", "y"}, true, false, false, false, {"x", "y"}, ""},
    {"DoubleDashEndsOptions", {"-n", "--", "-r", "--help", "--"}, true, false, false, false, {"-r", "--help", "--"}, ""},
    {"LoneDashIsAName", {"-"}, false, false, false, false, {"-"}, ""},
    {"HelpNeedsNoPath", {"--help"}, false, false, true, false, {}, ""},
    {"VersionNeedsNoPath", {"--version"}, false, false, false, true, {}, ""},
    {"NoPath", {}, false, false, false, false, {}, "no PATH given"},
    {"OptionsButNoPath", {"-n", "-r"}, false, false, false, false, {}, "no PATH given"},
    {"DoubleDashAloneIsNoPath", {"--"}, false, false, false, false, {}, "no PATH given"},
    {"UnknownLongOption", {"--force", "x"}, false, false, false, false, {}, "unknown option '--force'"},
    {"LongOptionWithValue", {"--dry-run=yes", "x"}, false, false, false, false, {}, "unknown option '--dry-run=yes'"},
    {"UnknownLetterInBundle", {"-nx", "y"}, false, false, false, false, {}, "unknown option '-x'"},
    {"ShortHelp", {"-h"}, false, false, true, false, {}, ""},
    {"ShortHelpBundled", {"-nh"}, true, false, true, false, {}, ""},
    {"ListTakesOnlyAll", {"--list=some", "x"}, false, false, false, false, {}, "unknown option '--list=some'"},
    {"ShortBackupTakesNoSuffix", {"-b", ".orig"}, false, false, false, false, {".orig"}, "", "~"},
    {"BackupBundled", {"-nbr", "x"}, true, true, false, false, {"x"}, "", "~"},
    {"LongBackup", {"--backup", "x"}, false, false, false, false, {"x"}, "", "~"},
    {"BackupWithASuffix", {"--backup=.orig", "x"}, false, false, false, false, {"x"}, "", ".orig"},
    {"TheLastBackupSuffixCounts", {"--backup=.1", "x", "--backup=.2"}, false, false, false, false, {"x"}, "", ".2"},
    {"BackupSuffixEmpty", {"--backup=", "x"}, false, false, false, false, {}, "the backup suffix must not be empty"},
    {"BackupSuffixWithASeparator", {"--backup=/tmp/x", "x"}, false, false, false, false, {},
     "the backup suffix must not contain a path separator"},
    {"BackupSuffixMakingAModelFilesName", {"--backup=.old.MDL", "x"}, false, false, false, false, {},
     "the backup suffix must not end in .mdl"},
    {"BackupAfterDoubleDashIsAName", {"--", "--backup=.x"}, false, false, false, false, {"--backup=.x"}, ""},
    {"UnknownOptionShownReadably", {"--\xff\n"}, false, false, false, false, {},
     "unknown option '--\xEF\xBF\xBD\xEF\xBF\xBD'"},
    {"JobsShort", {"-j", "3", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 3u},
    {"JobsShortJoined", {"-nj8", "x"}, true, false, false, false, {"x"}, "", std::nullopt, 8u},
    {"JobsLong", {"--jobs=1", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 1u},
    {"JobsLongSeparate", {"--jobs", "2", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 2u},
    {"JobsZero", {"-j0", "x"}, false, false, false, false, {}, "the number of jobs must be a whole number from 1 up, not '0'"},
    {"JobsNotANumber", {"--jobs=many", "x"}, false, false, false, false, {},
     "the number of jobs must be a whole number from 1 up, not 'many'"},
    {"JobsMissing", {"x", "-j"}, false, false, false, false, {}, "option '-j' needs a number"},
};

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blevox::batch
